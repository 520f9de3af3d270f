// Lets one thread close a socket while others are inside a system call on it.
// The closer takes the descriptor out of its slot and shuts the socket down,
// which wakes those calls, but closes it only after the last has left: a
// closed number may be handed to a new file at once, and a reader still
// inside recv() would then read from someone else's file.
#pragma once

#include <atomic>

namespace varnoth {

class TSocketCalls {
 public:
  // One system call's hold on the descriptor in `slot` (-1: closed). The
  // count goes up before the slot is read, so a closer that saw no call
  // inside has already emptied the slot for every later reader.
  template <class T>
  class TCall {
   public:
    TCall(TSocketCalls& calls, const std::atomic<T>& slot) noexcept : FCalls(calls) {
      FCalls.FInside.fetch_add(1);
      FSd = slot.load();
      if (FSd == -1) FCalls.Leave();
    }
    ~TCall() {
      if (FSd != -1) FCalls.Leave();
    }
    TCall(const TCall&) = delete;
    TCall& operator=(const TCall&) = delete;

    T Sd() const noexcept { return FSd; }
    bool Open() const noexcept { return FSd != -1; }

   private:
    TSocketCalls& FCalls;
    T FSd;
  };

  // The closer, after exchanging the slot for -1 and shutting the socket
  // down; the calls inside return promptly, so the wait is short.
  void WaitUntilNoneInside() noexcept {
    for (int n = FInside.load(); n != 0; n = FInside.load()) FInside.wait(n);
  }

 private:
  void Leave() noexcept {
    // notify_all makes no system call while nobody waits.
    if (FInside.fetch_sub(1) == 1) FInside.notify_all();
  }

  std::atomic<int> FInside{0};
};

}  // namespace varnoth
