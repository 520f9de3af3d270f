/*
 * Tests of the threading primitives: TEvent, the TThread lifecycle, TCriticalSection and its
 * scoped lock, the interlocked helpers, tick counts, main-thread detection and per-thread message
 * queues. Cross-thread tests wait until the other thread is parked instead of sleeping for a
 * guessed time. Small TThread subclasses report back through atomics, events and return values.
 * The message queue fixture drains the current thread's queue first, because that queue outlives
 * each test.
 */
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

// Rows give manual reset, the initial state and the results of two zero-timeout waits. A manual
// event stays signalled across waits, while an auto-reset event is cleared by the wait that finds
// it. After SetEvent then ResetEvent, every mode times out.
TEST(Event, ResetModesAndInitialState) {
  struct Case {
    bool manual;
    bool initial;
    TWaitResult first;
    TWaitResult second;
  };
  const Case cases[] = {
      {true, false, wrTimeout, wrTimeout},
      {true, true, wrSignaled, wrSignaled},   // manual: stays signalled
      {false, true, wrSignaled, wrTimeout},   // auto: one waiter consumes it
      {false, false, wrTimeout, wrTimeout},
  };
  for (const Case& c : cases) {
    TEvent e(c.manual, c.initial);
    EXPECT_EQ(c.first, e.WaitFor(0)) << c.manual << c.initial;
    EXPECT_EQ(c.second, e.WaitFor(0)) << c.manual << c.initial;
    e.SetEvent();
    e.ResetEvent();
    EXPECT_EQ(wrTimeout, e.WaitFor(0));
  }
}

TEST(Event, TimeoutWaitsAboutAsLongAsAsked) {
  TEvent e;
  UInt64 start = GetTickCount64();
  EXPECT_EQ(wrTimeout, e.WaitFor(40));
  UInt64 elapsed = GetTickCount64() - start;
  // 39 allows one millisecond of tick rounding, and the 2000 ms upper bound leaves room for a slow
  // machine.
  EXPECT_GE(elapsed, 39u);
  EXPECT_LT(elapsed, 2000u);
}

TEST(EventThreads, SetFromAnotherThreadWakesTheWaiter) {
  TEvent e(false, false);
  // Taken on the waiting thread before t starts, so t can check when this thread is blocked in
  // WaitFor.
  const pid_t waiter = testing::ThreadId();
  std::chrono::steady_clock::time_point set;
  std::thread t([&] {
    // A set before the wait would be found at once, with nobody to wake.
    EXPECT_TRUE(testing::WaitUntilParked(waiter));
    set = std::chrono::steady_clock::now();
    e.SetEvent();
  });
  EXPECT_EQ(wrSignaled, e.WaitFor(30000));
  const auto woke = std::chrono::steady_clock::now();
  t.join();
  // Woken by the set, not found signalled when the wait ran out.
  EXPECT_LT(woke - set, std::chrono::seconds(10));
}

// Execute loops until Terminated and then sets 42, so tests can check what WaitFor returns.
class TCounterThread : public TThread {
 public:
  // Execute runs this class's code: stop it before the class is taken apart.
  ~TCounterThread() override {
    Terminate();
    // WaitFor on a thread that never started throws EThread, so the destructor waits only when
    // Started.
    if (Started()) WaitFor();
  }
  std::atomic<int> Loops{0};
  std::atomic<TThreadID> RanOn{0};

 protected:
  void Execute() override {
    RanOn = GetCurrentThreadId();
    while (!Terminated()) {
      ++Loops;
      Sleep(1);
    }
    SetReturnValue(42);
  }
};

// WaitFor before Start throws EThread, and so does a second Start. After Terminate, WaitFor
// returns the value set in Execute. RanOn and terminatedOn show that Execute and the OnTerminate
// handler both ran on the new thread.
TEST(ThreadThreads, WaitForAnswersTheReturnValue) {
  TCounterThread t;
  std::atomic<TThreadID> terminatedOn{0};
  t.OnTerminate = [&](TObject* sender) {
    EXPECT_EQ(&t, sender);
    terminatedOn = GetCurrentThreadId();
  };
  EXPECT_THROW(t.WaitFor(), EThread);  // not started
  t.Start();
  EXPECT_NE(0u, t.ThreadID());
  EXPECT_NE(GetCurrentThreadId(), t.ThreadID());
  EXPECT_THROW(t.Start(), EThread);
  Sleep(5);
  t.Terminate();
  EXPECT_EQ(42, t.WaitFor());
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.ThreadID(), t.RanOn.load());
  EXPECT_EQ(t.ThreadID(), terminatedOn.load());
}

TEST(ThreadThreads, DestroyingARunningThreadStopsIt) {
  auto* t = new TCounterThread;
  t->Start();
  delete t;  // ASan would see a thread left running on freed memory
  // Checks that the destructor also copes with a thread that never started.
  TCounterThread neverStarted;
}

class TFailingThread : public TThread {
 protected:
  void Execute() override { throw EConvertError("bad"); }
};

// The exception escaping Execute does not come out of WaitFor. It is stored, and FatalException
// hands it back for rethrow.
TEST(ThreadThreads, ExceptionFromExecuteIsKept) {
  TFailingThread t;
  t.Start();
  t.WaitFor();
  ASSERT_TRUE(t.FatalException());
  try {
    std::rethrow_exception(t.FatalException());
  } catch (const EConvertError& e) {
    EXPECT_EQ("bad", e.Message());
  }
}

class TSelfFreeing : public TThread {
 public:
  explicit TSelfFreeing(TEvent& gone) : FGone(gone) { FreeOnTerminate = true; }
  // Signals the test that the thread deleted the object.
  ~TSelfFreeing() override { FGone.SetEvent(); }

 protected:
  void Execute() override { Sleep(2); }

 private:
  TEvent& FGone;
};

TEST(ThreadThreads, FreeOnTerminateDeletesItselfAfterExecute) {
  TEvent gone;
  auto* t = new TSelfFreeing(gone);
  // After Start the test must not touch t, since the thread deletes it once Execute returns.
  EXPECT_THROW(t->WaitFor(), EThread);
  t->Start();
  // The object is the thread's now; the leak checker tells if it never went.
  EXPECT_EQ(wrSignaled, gone.WaitFor(5000));
}

// The owner can enter twice, and another thread's TryEnter fails until both Leave calls are made.
// Four threads each doing 10000 increments reach exactly 40000 only if Acquire and Release exclude
// each other.
TEST(CriticalSectionThreads, RecursiveAndExclusive) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();
  bool otherGot = true;
  std::thread([&] { otherGot = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  cs.Leave();
  cs.Leave();
  std::thread([&] {
    otherGot = cs.TryEnter();
    if (otherGot) cs.Leave();
  }).join();
  EXPECT_TRUE(otherGot);

  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 10000; ++j) {
        cs.Acquire();
        ++counter;
        cs.Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(40000, counter);
}

// The guard holds the section for its scope and leaves it however the scope ends.
TEST(CriticalSectionThreads, LockHoldsForItsScope) {
  TCriticalSection cs;
  // Probes from another thread because the section is recursive: a TryEnter on this thread would
  // succeed even while the section is held.
  auto heldElsewhere = [&] {
    bool got = false;
    std::thread([&] {
      got = cs.TryEnter();
      if (got) cs.Leave();
    }).join();
    return !got;
  };
  {
    TCriticalSectionLock lock(cs);
    EXPECT_TRUE(heldElsewhere());
  }
  EXPECT_FALSE(heldElsewhere());
  // The lock also takes a pointer, and it leaves the section when an exception unwinds its scope.
  EXPECT_THROW(
      {
        TCriticalSectionLock lock(&cs);
        EXPECT_TRUE(heldElsewhere());
        throw Exception("step failed");
      },
      Exception);
  EXPECT_FALSE(heldElsewhere());
  // An optional section that is not there: nothing held, nothing left.
  { TCriticalSectionLock none(static_cast<TCriticalSection*>(nullptr)); }
  EXPECT_FALSE(heldElsewhere());
}

// Increment and Decrement return the new value, and Exchange returns the old one.
// CompareExchange(v, new, comparand) stores new only when v equals comparand and returns the old
// value either way. The Int64 overload behaves the same.
TEST(Interlocked, AnswerNewOrOldValues) {
  std::atomic<Integer> v{5};
  EXPECT_EQ(6, InterlockedIncrement(v));
  EXPECT_EQ(5, InterlockedDecrement(v));
  EXPECT_EQ(5, InterlockedExchange(v, 9));
  EXPECT_EQ(9, InterlockedCompareExchange(v, 1, 7));  // no match: unchanged
  EXPECT_EQ(9, v.load());
  EXPECT_EQ(9, InterlockedCompareExchange(v, 1, 9));
  EXPECT_EQ(1, v.load());
  std::atomic<Int64> big{-1};
  EXPECT_EQ(0, InterlockedIncrement(big));
}

TEST(Time, TickCountIsTheLow32BitsOfTheMonotonicClock) {
  UInt64 before = GetTickCount64();
  Cardinal ticks = GetTickCount();
  UInt64 after = GetTickCount64();
  // Subtracting in 32-bit wraparound arithmetic keeps this check valid even when the low 32 bits
  // roll over.
  EXPECT_LE(Cardinal(ticks - Cardinal(before)), Cardinal(after - before));
  Sleep(3);
  EXPECT_GE(GetTickCount64(), after + 3);
}

TEST(TimeThreads, MainThreadIsRecognised) {
  EXPECT_TRUE(IsMainThread());
  // The thread running the tests is recognised as the main thread.
  EXPECT_EQ(MainThreadID(), GetCurrentThreadId());
  bool elsewhere = true;
  std::thread([&] { elsewhere = IsMainThread(); }).join();
  EXPECT_FALSE(elsewhere);
}

// The test thread's queue lives as long as the process; start each test empty.
class MessageQueueTest : public ::testing::Test {
 protected:
  // Runs until ProcessMessages reports nothing run, so messages left by an earlier test do not run
  // here.
  void SetUp() override {
    queue = CurrentThreadQueue();
    while (queue->ProcessMessages() > 0) {
    }
  }
  TMessageQueueRef queue;
};
// The same, for the cases that start threads.
using MessageQueueThreads = MessageQueueTest;

// PostToThread only enqueues. Messages run when the owner calls ProcessMessages, on the owner
// thread and in posting order. WaitForMessages(0) reports pending messages without blocking, and
// with an empty queue a 5 ms wait returns false.
TEST_F(MessageQueueThreads, MessagesRunInOrderOnTheOwningThread) {
  std::vector<int> ran;
  std::vector<TThreadID> on;
  const TThreadID self = GetCurrentThreadId();
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(PostToThread(self, [&, i] {
        ran.push_back(i);
        on.push_back(GetCurrentThreadId());
      }));
  });
  poster.join();
  EXPECT_TRUE(ran.empty()) << "nothing runs until the owner processes";
  EXPECT_TRUE(queue->WaitForMessages(0));
  EXPECT_EQ(3, ProcessMessages());
  EXPECT_EQ((std::vector<int>{0, 1, 2}), ran);
  EXPECT_EQ((std::vector<TThreadID>{self, self, self}), on);
  EXPECT_FALSE(queue->WaitForMessages(5));
}

// The message reposts itself. Each ProcessMessages call runs one message and leaves the repost
// pending. Cancel removes the last repost so it does not stay in the long-lived queue.
TEST_F(MessageQueueTest, MessagesPostedWhileProcessingWaitForTheNextCall) {
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    queue->Post(again, &runs);
  };
  queue->Post(again, &runs);
  EXPECT_EQ(1, ProcessMessages());
  EXPECT_EQ(1, queue->PendingCount());
  EXPECT_EQ(1, ProcessMessages());
  EXPECT_EQ(2, runs);
  queue->Cancel(&runs);
  EXPECT_EQ(0, queue->PendingCount());
}

// The second Post argument is an owner tag. Cancel drops only messages with that tag, and the
// rest, untagged ones included, keep their order.
TEST_F(MessageQueueTest, CancelDropsOnlyThatOwnersMessages) {
  int timerA = 0, timerB = 0;
  std::vector<String> ran;
  queue->Post([&] { ran.push_back("a1"); }, &timerA);
  queue->Post([&] { ran.push_back("b1"); }, &timerB);
  queue->Post([&] { ran.push_back("plain"); }, nullptr);
  queue->Post([&] { ran.push_back("a2"); }, &timerA);
  queue->Cancel(&timerA);
  EXPECT_EQ(2, ProcessMessages());
  EXPECT_EQ((std::vector<String>{"b1", "plain"}), ran);
}

// Cancel on another thread must wait for a running message of that owner. finishedWhenCancelled
// shows that the message had completed before Cancel returned.
TEST_F(MessageQueueThreads, CancelFromAnotherThreadWaitsForARunningMessage) {
  int owner = 0;
  std::atomic<bool> running{false}, finished{false}, finishedWhenCancelled{false};
  std::atomic<pid_t> cancellerId{0};
  queue->Post(
      [&] {
        running = true;
        // Runs on until the canceller waits in Cancel; a Cancel that does
        // not wait ends the canceller instead.
        testing::WaitUntilParked(cancellerId);
        finished = true;
      },
      &owner);
  std::thread canceller([&] {
    cancellerId = testing::ThreadId();
    while (!running) std::this_thread::yield();
    queue->Cancel(&owner);
    finishedWhenCancelled = finished.load();
  });
  EXPECT_EQ(1, ProcessMessages());
  canceller.join();
  EXPECT_TRUE(finishedWhenCancelled);
}

// The exception propagates out of ProcessMessages and stops the run. The later message stays
// queued and runs on the next call.
TEST_F(MessageQueueTest, ExceptionLeavesLaterMessagesQueued) {
  int later = 0;
  queue->Post([] { throw EAbort("stop"); });
  queue->Post([&] { ++later; });
  EXPECT_THROW(ProcessMessages(), EAbort);
  EXPECT_EQ(0, later);
  EXPECT_EQ(1, ProcessMessages());
  EXPECT_EQ(1, later);
}

// When its thread ends the queue is closed: Post returns false, FindThreadQueue no longer finds
// it, and PostToThread fails. A thread that never called CurrentThreadQueue has no queue, so
// posting to it fails too.
TEST(ThreadQueueThreads, QueueClosesWhenItsThreadEnds) {
  TMessageQueueRef other;
  TThreadID otherId = 0;
  std::thread([&] {
    other = CurrentThreadQueue();
    otherId = GetCurrentThreadId();
    EXPECT_EQ(other, FindThreadQueue(otherId));
  }).join();
  EXPECT_TRUE(other->Closed());
  EXPECT_FALSE(other->Post([] {}));
  EXPECT_EQ(nullptr, FindThreadQueue(otherId));
  EXPECT_FALSE(PostToThread(otherId, [] {}));

  TThreadID noQueue = 0;
  std::thread([&] { noQueue = GetCurrentThreadId(); }).join();
  EXPECT_FALSE(PostToThread(noQueue, [] {}));
}

TEST(ThreadQueueThreads, WorkerThreadServesItsOwnQueue) {
  class TWorker : public TThread {
   public:
    TEvent Ready;
    std::atomic<int> Served{0};

   protected:
    void Execute() override {
      // The first call creates this thread's queue. Doing it before Ready is set ensures
      // PostToThread finds the queue.
      CurrentThreadQueue();
      Ready.SetEvent();
      while (!Terminated()) {
        // Waiting at most 5 ms at a time lets the loop notice Terminate soon after it is called.
        if (CurrentThreadQueue()->WaitForMessages(5)) Served += ProcessMessages();
      }
    }
  };
  TWorker worker;
  worker.Start();
  ASSERT_EQ(wrSignaled, worker.Ready.WaitFor(5000));
  TEvent done;
  EXPECT_TRUE(PostToThread(worker.ThreadID(), [&] {
    EXPECT_FALSE(IsMainThread());
    done.SetEvent();
  }));
  EXPECT_EQ(wrSignaled, done.WaitFor(5000));
  worker.Terminate();
  worker.WaitFor();
  EXPECT_EQ(1, worker.Served.load());
}

}  // namespace
}  // namespace varnoth
