/*
 * Builds the thread primitives on the C++ standard library. TEvent and TThread each pair a mutex
 * with a condition variable, and Start and Run trade a handshake so Execute cannot begin before
 * the handle is stored. Each TMessageQueue keeps pending closures in sequence order and a stack of
 * running owners, so Cancel can wait for an owner's message to finish. A process-wide registry
 * maps thread ids to queues, and a thread_local holder owns each thread's queue and closes it at
 * thread exit.
 */
#include "platform/Threads.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_map>

#include "platform/Exceptions.h"

namespace varnoth {

// ---- time ---------------------------------------------------------------------------

UInt64 GetTickCount64() {
  using namespace std::chrono;
  return static_cast<UInt64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Truncation keeps the low 32 bits, so the value wraps about every 49.7 days.
Cardinal GetTickCount() { return static_cast<Cardinal>(GetTickCount64()); }

void Sleep(Cardinal milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// ---- main thread ----------------------------------------------------------------------

// The kernel gives the main thread the process id as its thread id.
TThreadID MainThreadID() { return static_cast<TThreadID>(::getpid()); }

bool IsMainThread() { return GetCurrentThreadId() == MainThreadID(); }

// ---- TEvent ---------------------------------------------------------------------------

void TEvent::SetEvent() {
  std::lock_guard lock(FMutex);
  FSignaled = true;
  // An auto-reset event lets only one waiter consume the signal, so waking more would only send
  // them back to sleep.
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard lock(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(Cardinal timeoutMs) {
  std::unique_lock lock(FMutex);
  auto signaled = [this] { return FSignaled; };
  if (timeoutMs == INFINITE)
    FCond.wait(lock, signaled);
  else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled))
    return wrTimeout;
  // Consumed under the lock, so the next waiter of an auto-reset event blocks until another
  // SetEvent.
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

// ---- TThread --------------------------------------------------------------------------

TThread::~TThread() {
  if (!FHandle.joinable()) return;
  // Joining from the thread itself would fail; this happens when Run deletes a FreeOnTerminate
  // object.
  if (FHandle.get_id() == std::this_thread::get_id()) {
    FHandle.detach();  // FreeOnTerminate: the thread is deleting its own object
  } else {
    FTerminated = true;
    FHandle.join();
  }
}

void TThread::Start() {
  // exchange makes the check and the mark one step, so two racing Start calls cannot both create a
  // thread.
  if (FStarted.exchange(true)) throw EThread("Cannot call Start on a running or suspended thread");
  // Held while the thread is created, so Run blocks on the mutex until Start waits and releases
  // it.
  std::unique_lock lock(FMutex);
  try {
    FHandle = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    FStarted = false;
    throw EThread(String("Thread creation error: ") + e.what());
  }
  // The new thread waits for FGo, so it cannot finish (and free itself)
  // before FHandle is stored; it publishes its id first.
  FCond.wait(lock, [this] { return FThreadID != 0; });
  FGo = true;
  FCond.notify_all();
}

void TThread::Run() {
  {
    std::unique_lock lock(FMutex);
    FThreadID = GetCurrentThreadId();
    FCond.notify_all();
    FCond.wait(lock, [this] { return FGo; });
  }
  try {
    Execute();
  } catch (...) {
    // Keeps the exception rather than letting it leave the thread function, where std::terminate
    // would end the process.
    FFatalException = std::current_exception();
  }
  if (OnTerminate) {
    try {
      OnTerminate(this);
    } catch (...) {
      if (!FFatalException) FFatalException = std::current_exception();
    }
  }
  if (FreeOnTerminate) {
    delete this;
    // Returns at once because the members are gone; FFinished is never set for such an object.
    return;
  }
  std::lock_guard lock(FMutex);
  // Set under the mutex so that a WaitFor between its predicate check and its wait cannot miss the
  // notification.
  FFinished = true;
  FCond.notify_all();
}

int TThread::WaitFor() {
  if (FreeOnTerminate) throw EThread("Cannot wait for a thread that frees itself");
  if (!FStarted) throw EThread("Cannot wait for a thread that was not started");
  if (GetCurrentThreadId() == FThreadID) throw EThread("A thread cannot wait for itself");
  std::unique_lock lock(FMutex);
  FCond.wait(lock, [this] { return FFinished.load(); });
  return FReturnValue;
}

// ---- TMessageQueue ----------------------------------------------------------------------

bool TMessageQueue::Post(TMessage message, const void* owner) {
  {
    std::lock_guard lock(FMutex);
    if (FClosed) return false;
    // Sequence numbers start at 1 and let ProcessMessages tell apart messages posted after it
    // began.
    FPending.push_back(Entry{std::move(message), owner, ++FLastSeq});
  }
  FCond.notify_all();
  return true;
}

void TMessageQueue::Cancel(const void* owner) {
  if (!owner) return;
  std::deque<Entry> dropped;  // destroyed after the lock is released
  std::unique_lock lock(FMutex);
  for (auto it = FPending.begin(); it != FPending.end();) {
    if (it->owner == owner) {
      dropped.push_back(std::move(*it));
      it = FPending.erase(it);
    } else {
      ++it;
    }
  }
  // On the queue's own thread a running message of `owner` is the caller
  // (or below it on the stack): waiting would never end.
  if (GetCurrentThreadId() != FThreadID)
    FCond.wait(lock, [&] { return std::find(FRunning.begin(), FRunning.end(), owner) == FRunning.end(); });
}

int TMessageQueue::ProcessMessages() {
  UInt64 last;
  {
    std::lock_guard lock(FMutex);
    // Snapshot: with FLastSeq 5 at the call, messages up to 5 run, while a message 6 posted by one
    // of them waits for the next call.
    last = FLastSeq;
  }
  int ran = 0;
  for (;;) {
    Entry entry;
    {
      std::lock_guard lock(FMutex);
      if (FPending.empty() || FPending.front().seq > last) break;
      entry = std::move(FPending.front());
      FPending.pop_front();
      // Marks the owner as running before the lock is dropped, so a Cancel from another thread
      // cannot slip between removal and run.
      FRunning.push_back(entry.owner);
    }
    auto done = [&] {
      std::lock_guard lock(FMutex);
      // Pops the innermost entry; a message that calls ProcessMessages again pushes and pops above
      // its own.
      FRunning.pop_back();
      FCond.notify_all();
    };
    try {
      entry.message();
    } catch (...) {
      // Runs on an exception too, or a Cancel waiting for this owner would never wake.
      done();
      throw;
    }
    done();
    ++ran;
  }
  return ran;
}

bool TMessageQueue::WaitForMessages(Cardinal timeoutMs) {
  std::unique_lock lock(FMutex);
  auto ready = [this] { return !FPending.empty() || FClosed; };
  if (timeoutMs == INFINITE) {
    FCond.wait(lock, ready);
  } else {
    FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  return !FPending.empty();
}

int TMessageQueue::PendingCount() const {
  std::lock_guard lock(FMutex);
  return static_cast<int>(FPending.size());
}

bool TMessageQueue::Closed() const {
  std::lock_guard lock(FMutex);
  return FClosed;
}

void TMessageQueue::Close() {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(FMutex);
    FClosed = true;
    // The closures are destroyed after the lock is released, as in Cancel.
    dropped.swap(FPending);
  }
  FCond.notify_all();
}

namespace {

struct QueueRegistry {
  std::mutex mutex;
  std::unordered_map<TThreadID, std::weak_ptr<TMessageQueue>> queues;
};

// Never destroyed: threads may end (and unregister) during process exit.
QueueRegistry& Registry() {
  static QueueRegistry* registry = new QueueRegistry;
  return *registry;
}

// Owns the calling thread's queue; closes and unregisters it when the thread ends.
struct ThreadQueueHolder {
  TMessageQueueRef queue;
  ~ThreadQueueHolder() {
    if (!queue) return;
    {
      QueueRegistry& r = Registry();
      std::lock_guard lock(r.mutex);
      auto it = r.queues.find(queue->ThreadID());
      // Erases only an entry that still names this queue, so an entry another queue has put under
      // the same id stays.
      if (it != r.queues.end() && it->second.lock() == queue) r.queues.erase(it);
    }
    queue->Close();
  }
};

thread_local ThreadQueueHolder tThreadQueue;

}  // namespace

TMessageQueueRef CurrentThreadQueue() {
  if (!tThreadQueue.queue) {
    auto queue = std::make_shared<TMessageQueue>(GetCurrentThreadId());
    QueueRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    r.queues[queue->ThreadID()] = queue;
    tThreadQueue.queue = std::move(queue);
  }
  return tThreadQueue.queue;
}

TMessageQueueRef FindThreadQueue(TThreadID thread) {
  QueueRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  auto it = r.queues.find(thread);
  return it == r.queues.end() ? nullptr : it->second.lock();
}

bool PostToThread(TThreadID thread, TMessageQueue::TMessage message, const void* owner) {
  TMessageQueueRef queue = FindThreadQueue(thread);
  return queue && queue->Post(std::move(message), owner);
}

// Creates no queue: a thread without one has nothing to run.
int ProcessMessages() { return tThreadQueue.queue ? tThreadQueue.queue->ProcessMessages() : 0; }

}  // namespace varnoth
