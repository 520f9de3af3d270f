// Whether a thread is parked: the waits of the other tests' threads rest on
// it, so a thread that is asleep in a wait must be seen so, and one that
// runs, or has ended, must not.
#include "tests/support/ThreadParking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace varnoth::testing {
namespace {

using namespace std::chrono_literals;

TEST(ThreadParkingThreads, SeesAWaitingThreadButNotARunningOrEndedOne) {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  std::atomic<bool> stopSpinning{false};
  std::atomic<pid_t> waiter{0}, spinner{0};
  std::thread waiting([&] {
    waiter = ThreadId();
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return released; });
  });
  std::thread spinning([&] {
    spinner = ThreadId();
    while (!stopSpinning) {
    }
  });
  while (waiter == 0 || spinner == 0) std::this_thread::yield();

  EXPECT_TRUE(WaitUntilParked(waiter));
  EXPECT_FALSE(WaitUntilParked(spinner, 200ms));
  stopSpinning = true;
  spinning.join();
  {
    std::lock_guard guard(lock);
    released = true;
  }
  changed.notify_all();
  waiting.join();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitUntilParked(waiter));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "an ended thread is not waited for";
  const std::atomic<pid_t> neverStarted{0};
  EXPECT_FALSE(WaitUntilParked(neverStarted, 50ms)) << "a thread that never gave its id";
}

}  // namespace
}  // namespace varnoth::testing
