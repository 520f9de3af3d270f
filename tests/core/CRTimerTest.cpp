#include "core/CRTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace varnoth {
namespace {

// Waits until a tick is pending on this thread's queue, then runs what is pending.
int RunWhenPending(Cardinal timeoutMs = 3000) {
  if (!CurrentThreadQueue()->WaitForMessages(timeoutMs)) return 0;
  return ProcessMessages();
}

struct Counter {
  int ticks = 0;
  TThreadID thread = 0;
  TNotifyEvent Handler() {
    return [this](TObject*) {
      ++ticks;
      thread = GetCurrentThreadId();
    };
  }
};

TEST(TCRTimerThreads, TicksRunOnlyWhenTheOwnerProcessesMessages) {
  Counter c;
  TCRTimer timer(nullptr);
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_TRUE(timer.Enabled());
  timer.SetInterval(10);
  timer.SetOnTimer(c.Handler());
  Sleep(100);
  EXPECT_EQ(c.ticks, 0);          // nothing runs behind the owner's back
  EXPECT_EQ(RunWhenPending(), 1);  // several intervals passed, one tick waited
  EXPECT_EQ(c.ticks, 1);
  EXPECT_EQ(c.thread, GetCurrentThreadId());
  RunWhenPending();
  EXPECT_EQ(c.ticks, 2);
}

TEST(TCRTimerThreads, NoTickAfterDisableOrDestruction) {
  Counter c;
  {
    TCRTimer timer(nullptr);
    timer.SetInterval(5);
    timer.SetOnTimer(c.Handler());
    ASSERT_TRUE(CurrentThreadQueue()->WaitForMessages(3000));  // a tick is waiting
    timer.SetEnabled(false);
    EXPECT_EQ(ProcessMessages(), 0);
    timer.SetEnabled(true);
    ASSERT_TRUE(CurrentThreadQueue()->WaitForMessages(3000));
  }
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(c.ticks, 0);

  TCRTimer stopped(nullptr);
  stopped.SetOnTimer(c.Handler());
  stopped.SetInterval(0);  // stops without error
  Sleep(30);
  EXPECT_EQ(ProcessMessages(), 0);
}

TEST(TCRTimerThreads, DestroyedFromAnotherThreadWhileATickWaits) {
  Counter c;
  auto* timer = new TCRTimer(nullptr);
  timer->SetInterval(5);
  timer->SetOnTimer(c.Handler());
  ASSERT_TRUE(CurrentThreadQueue()->WaitForMessages(3000));
  std::thread([timer] { delete timer; }).join();
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(c.ticks, 0);
}

TEST(TCRTimerThreads, SettersRestartTheIntervalOnlyWhenTheyChangeSomething) {
  Counter c;
  // Wide margins: the sanitizer build runs beside other tests on a loaded machine.
  TCRTimer timer(nullptr);
  timer.SetInterval(2000);
  TNotifyEvent handler = c.Handler();
  timer.SetOnTimer(handler);
  Sleep(1200);
  timer.SetOnTimer(handler);  // same handler: the interval starts again
  Sleep(1200);                // 2400 ms after the start, 1200 after the restart
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(RunWhenPending(), 1);

  Counter d;
  TCRTimer other(nullptr);
  other.SetInterval(2000);
  other.SetOnTimer(d.Handler());
  Sleep(1000);
  other.SetEnabled(true);  // unchanged: no restart
  other.SetInterval(2000);
  // Due 1000 ms from here; a restart would put it 2000 ms away.
  EXPECT_TRUE(CurrentThreadQueue()->WaitForMessages(1800));
}

TEST(TCRTimerThreads, HandlerExceptionsGoToTheApplicationAndTicksGoOn) {
  const TApplicationExceptionHandler saved = ApplicationHandleException;
  std::vector<String> reported;
  TObject* sender = nullptr;
  ApplicationHandleException = [&](TObject* s, std::exception_ptr e) {
    sender = s;
    try {
      std::rethrow_exception(e);
    } catch (const Exception& ex) {
      reported.push_back(ex.Message());
    }
  };
  int calls = 0;
  {
    TCRTimer timer(nullptr);
    timer.SetInterval(5);
    timer.SetOnTimer([&](TObject*) {
      ++calls;
      throw EDatabaseError("refresh failed");
    });
    RunWhenPending();
    RunWhenPending();
    EXPECT_EQ(sender, &timer);
  }
  ApplicationHandleException = saved;
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(reported, (std::vector<String>{"refresh failed", "refresh failed"}));
}

class CountingTimer : public TCRTimer {
 public:
  using TCRTimer::TCRTimer;
  int overrides = 0;

 protected:
  void Timer() override { ++overrides; }
};

TEST(TCRTimerThreads, DescendantsReplaceTimer) {
  CountingTimer timer(nullptr);
  timer.SetInterval(5);
  timer.SetOnTimer([](TObject*) { FAIL() << "replaced"; });
  RunWhenPending();
  EXPECT_EQ(timer.overrides, 1);
}

}  // namespace
}  // namespace varnoth
