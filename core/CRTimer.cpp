#include "core/CRTimer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/ApplicationHandler.h"

namespace varnoth {

namespace {
void PrintException(TObject*, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.Message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unknown exception\n");
  }
}
}  // namespace

TApplicationExceptionHandler ApplicationHandleException = &PrintException;

bool ApplicationHandlerInstalled() {
  using Printer = void (*)(TObject*, std::exception_ptr);
  if (!ApplicationHandleException) return false;
  const Printer* target = ApplicationHandleException.target<Printer>();
  return !(target && *target == &PrintException);
}

namespace {

using Clock = std::chrono::steady_clock;

// One thread for all timers of the process. It never runs a handler: it posts
// a tick to the owner's queue when an interval has passed and no tick of that
// timer is still waiting there.
class TimerScheduler {
 public:
  static TimerScheduler& Instance() {
    static TimerScheduler scheduler;
    return scheduler;
  }

  // Starts `owner`'s interval from now.
  void Arm(const void* owner, TMessageQueueRef queue, Cardinal interval, std::function<void()> tick) {
    std::lock_guard lock(FMutex);
    if (!FThread.joinable()) {
      try {
        FThread = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        throw EOutOfResources("Not enough timers available");
      }
    }
    Entry& e = FEntries[owner];
    e.queue = std::move(queue);
    e.interval = std::chrono::milliseconds(interval);
    e.due = Clock::now() + e.interval;
    e.tick = std::move(tick);
    e.waiting = false;
    FCond.notify_all();
  }

  // After this returns no new tick of `owner` is posted.
  void Disarm(const void* owner) {
    std::lock_guard lock(FMutex);
    FEntries.erase(owner);
  }

  // The posted tick is about to run: the next one may be posted.
  void TickTaken(const void* owner) {
    std::lock_guard lock(FMutex);
    auto it = FEntries.find(owner);
    if (it != FEntries.end()) it->second.waiting = false;
  }

  ~TimerScheduler() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FCond.notify_all();
    if (FThread.joinable()) FThread.join();
  }

 private:
  struct Entry {
    TMessageQueueRef queue;
    Clock::duration interval{};
    Clock::time_point due{};
    std::function<void()> tick;
    bool waiting = false;
  };

  void Run() {
    std::unique_lock lock(FMutex);
    while (!FStop) {
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      for (auto& [owner, e] : FEntries) {
        if (e.due <= now) {
          // Posting under the lock: Disarm then guarantees no later post.
          if (!e.waiting && e.queue->Post(e.tick, owner)) e.waiting = true;
          e.due = now + e.interval;
        }
        if (e.due < next) next = e.due;
      }
      if (next == Clock::time_point::max()) {
        FCond.wait(lock);
      } else {
        FCond.wait_until(lock, next);
      }
    }
  }

  std::mutex FMutex;
  std::condition_variable FCond;
  std::map<const void*, Entry> FEntries;
  std::thread FThread;
  bool FStop = false;
};

}  // namespace

TCRTimer::TCRTimer(TComponent* AOwner) : TComponent(AOwner), FQueue(CurrentThreadQueue()) {}

TCRTimer::~TCRTimer() {
  // Stops the timer before the component goes: no tick runs after this.
  FEnabled = false;
  UpdateTimer();
}

void TCRTimer::SetInterval(Cardinal value) {
  if (value == FInterval) return;
  FInterval = value;
  UpdateTimer();
}

void TCRTimer::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  UpdateTimer();
}

void TCRTimer::SetOnTimer(TNotifyEvent value) {
  FOnTimer = std::move(value);
  UpdateTimer();
}

void TCRTimer::Timer() {
  if (FOnTimer) FOnTimer(this);
}

void TCRTimer::Tick() {
  TimerScheduler::Instance().TickTaken(this);
  try {
    Timer();
  } catch (...) {
    if (ApplicationHandleException) ApplicationHandleException(this, std::current_exception());
  }
}

void TCRTimer::UpdateTimer() {
  TimerScheduler& scheduler = TimerScheduler::Instance();
  scheduler.Disarm(this);
  FQueue->Cancel(this);
  if (FInterval != 0 && FEnabled && FOnTimer) scheduler.Arm(this, FQueue, FInterval, [this] { Tick(); });
}

}  // namespace varnoth
