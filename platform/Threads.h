// Threads, locks, events, time and the per-thread message queue.
//
// Message queue: a thread that wants work handed to it (the main loop, a
// session's worker) creates its queue with CurrentThreadQueue(). Any thread
// posts closures to it, by thread id or through the queue handle; the owning
// thread runs them when it calls ProcessMessages(). Each message may carry an
// owner tag: Cancel(owner) drops that owner's pending messages and, when
// called from another thread, waits for one of its messages that is running,
// so after Cancel returns none of them runs again. A timer tags its ticks
// with itself and cancels them when it is disabled or destroyed. The queue
// closes when its thread ends; posting to it then fails.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Component.h"
#include "platform/System.h"
#include "platform/Types.h"

namespace varnoth {

inline constexpr Cardinal INFINITE = 0xFFFFFFFFu;

// ---- time ----------------------------------------------------------------------
// Milliseconds of a monotonic clock; GetTickCount wraps at 2^32 like the
// platform's, so callers subtract in Cardinal arithmetic.
Cardinal GetTickCount();
UInt64 GetTickCount64();
void Sleep(Cardinal milliseconds);

// ---- interlocked helpers -----------------------------------------------------------
// Increment and Decrement answer the new value, Exchange and CompareExchange
// the old one (CompareExchange stores `exchange` only when the value equals
// `comparand`).
template <class T>
T InterlockedIncrement(std::atomic<T>& target) {
  return target.fetch_add(1) + 1;
}
template <class T>
T InterlockedDecrement(std::atomic<T>& target) {
  return target.fetch_sub(1) - 1;
}
template <class T>
T InterlockedExchange(std::atomic<T>& target, T value) {
  return target.exchange(value);
}
template <class T>
T InterlockedCompareExchange(std::atomic<T>& target, T exchange, T comparand) {
  target.compare_exchange_strong(comparand, exchange);
  return comparand;
}

// ---- main thread ---------------------------------------------------------------------
TThreadID MainThreadID();
bool IsMainThread();

// ---- locks and events -------------------------------------------------------------------

// Recursive: the owning thread may enter again, and leaves as often.
class TCriticalSection : public TObject {
 public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

 private:
  std::recursive_mutex FMutex;
};

// Holds a critical section for a scope, also on the way out of an exception.
// A null section (a lock that is optional) is not held.
class TCriticalSectionLock {
 public:
  explicit TCriticalSectionLock(TCriticalSection& CS) : FCS(&CS) { FCS->Enter(); }
  explicit TCriticalSectionLock(TCriticalSection* CS) : FCS(CS) {
    if (FCS) FCS->Enter();
  }
  ~TCriticalSectionLock() {
    if (FCS) FCS->Leave();
  }
  TCriticalSectionLock(const TCriticalSectionLock&) = delete;
  TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

 private:
  TCriticalSection* FCS;
};

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// A manual-reset event stays signalled until ResetEvent; an auto-reset event
// lets one waiter through and resets itself.
class TEvent : public TObject {
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : FManualReset(manualReset), FSignaled(initialState) {}

  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(Cardinal timeoutMs = INFINITE);

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  const bool FManualReset;
  bool FSignaled;
};

// ---- threads ----------------------------------------------------------------------------

// A thread object. It is created suspended (C++ cannot run a subclass's
// Execute before the subclass is built): Start runs Execute on a new thread.
//
// FreeOnTerminate: the thread deletes its object after Execute and
// OnTerminate; after Start nobody else may touch the object, and WaitFor
// raises EThread. Otherwise the owner deletes the object; the destructor
// terminates and waits. A subclass whose Execute uses the subclass's own
// members calls Terminate() and WaitFor() in its destructor, before those
// members go (`Terminate(); if (Started()) WaitFor();`).
//
// An exception escaping Execute ends the thread and is kept in
// FatalException. OnTerminate runs on the thread itself, after Execute.
class TThread : public TObject {
 public:
  TThread() = default;
  ~TThread() override;

  void Start();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // Waits for Execute to end and answers ReturnValue. Raises EThread when the
  // thread frees itself or when called from the thread itself.
  int WaitFor();
  bool Finished() const { return FFinished; }
  bool Started() const { return FStarted; }

  bool FreeOnTerminate = false;
  std::function<void(TObject* Sender)> OnTerminate;

  TThreadID ThreadID() const { return FThreadID; }
  int ReturnValue() const { return FReturnValue; }
  std::exception_ptr FatalException() const { return FFatalException; }

 protected:
  virtual void Execute() = 0;
  void SetReturnValue(int value) { FReturnValue = value; }

 private:
  void Run();

  std::thread FHandle;
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FGo = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FStarted{false};
  std::atomic<TThreadID> FThreadID{0};
  std::atomic<int> FReturnValue{0};
  std::exception_ptr FFatalException;
};

// ---- per-thread message queue ---------------------------------------------------------

class TMessageQueue {
 public:
  using TMessage = std::function<void()>;

  explicit TMessageQueue(TThreadID thread) : FThreadID(thread) {}
  TMessageQueue(const TMessageQueue&) = delete;
  TMessageQueue& operator=(const TMessageQueue&) = delete;

  TThreadID ThreadID() const { return FThreadID; }

  // From any thread. False (the message dropped) once the queue is closed.
  bool Post(TMessage message, const void* owner = nullptr);
  // From any thread: drops `owner`'s pending messages and waits for one that
  // another thread is running. A null owner cancels nothing.
  void Cancel(const void* owner);
  // On the queue's thread: runs the messages pending at the call (ones they
  // post wait for the next call) and answers how many ran. An exception from
  // a message propagates; the messages after it stay queued.
  int ProcessMessages();
  // On the queue's thread: true as soon as a message is pending, false after
  // `timeoutMs` without one.
  bool WaitForMessages(Cardinal timeoutMs);
  int PendingCount() const;
  bool Closed() const;

  // Drops the pending messages and refuses new ones; the thread's exit does it.
  void Close();

 private:
  struct Entry {
    TMessage message;
    const void* owner = nullptr;
    UInt64 seq = 0;
  };

  const TThreadID FThreadID;
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<Entry> FPending;
  std::vector<const void*> FRunning;  // owners of the messages running, innermost last
  UInt64 FLastSeq = 0;
  bool FClosed = false;
};

using TMessageQueueRef = std::shared_ptr<TMessageQueue>;

// The calling thread's queue, created on the first call.
TMessageQueueRef CurrentThreadQueue();
// The queue of `thread`, or null when it has none.
TMessageQueueRef FindThreadQueue(TThreadID thread);
// Posts to the queue of `thread`; false when it has none (or it closed).
bool PostToThread(TThreadID thread, TMessageQueue::TMessage message, const void* owner = nullptr);
// Runs the pending messages of the calling thread's queue; 0 without one.
int ProcessMessages();

}  // namespace varnoth
