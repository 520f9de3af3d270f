#include "core/CRTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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
  ASSERT_TRUE(CurrentThreadQueue()->WaitForMessages(3000));
  Sleep(100);                       // more intervals pass while the tick waits
  EXPECT_EQ(c.ticks, 0);            // nothing runs behind the owner's back
  EXPECT_EQ(ProcessMessages(), 1);  // one tick waited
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
  stopped.SetInterval(5);
  stopped.SetInterval(0);  // stops without error
  Sleep(50);               // ten intervals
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

// Each case arms a timer, arms a second one 500 ms later and, 500 ms after
// that, calls the setters on the first. Which one ticks first tells whether
// they restarted it: a late machine delays ticks but never swaps them (at
// worst both wait at the first look, and the case proves nothing).
TEST(TCRTimerThreads, SettersRestartTheIntervalOnlyWhenTheyChangeSomething) {
  struct Case {
    const char* name;
    std::function<void(TCRTimer&, const TNotifyEvent&)> set;
    bool restarts;
  } cases[] = {
      {"same handler", [](TCRTimer& t, const TNotifyEvent& h) { t.SetOnTimer(h); }, true},
      {"unchanged interval and switch",
       [](TCRTimer& t, const TNotifyEvent&) {
         t.SetEnabled(true);
         t.SetInterval(2000);
       },
       false},
  };
  for (const Case& k : cases) {
    Counter c, reference;
    TCRTimer timer(nullptr);
    timer.SetInterval(2000);
    const TNotifyEvent handler = c.Handler();
    timer.SetOnTimer(handler);
    Sleep(500);
    TCRTimer second(nullptr);
    second.SetInterval(2000);
    second.SetOnTimer(reference.Handler());
    Sleep(500);
    k.set(timer, handler);
    ASSERT_TRUE(CurrentThreadQueue()->WaitForMessages(10000)) << k.name;
    ProcessMessages();
    if (k.restarts)
      EXPECT_EQ(reference.ticks, 1) << k.name << ": the timer ticked before the later one";
    else
      EXPECT_EQ(c.ticks, 1) << k.name << ": the timer ticked after the later one";
  }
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
