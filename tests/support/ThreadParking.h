// Whether another thread of this process is parked in a blocking wait (a
// lock, an event, a read, a connect), for tests that must know it is there
// before they end the wait. A fixed pause proves nothing on a loaded
// machine: the thread may not have got there yet, and the test then passes
// without testing what it claims.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>

namespace varnoth::testing {

// The calling thread's id as the kernel knows it (/proc/self/task/<id>).
pid_t ThreadId();

// Waits until thread `tid` has been asleep in one wait for a while: its state
// is "sleeping" at two looks some milliseconds apart and it did not wake in
// between (a brief sleep on some other lock does not count). False when that
// did not happen within `within`, or the thread ended.
bool WaitUntilParked(pid_t tid, std::chrono::milliseconds within = std::chrono::seconds(30));

// The same for a thread that stores its ThreadId() in `tid` as it starts
// (0 until then): waits for the id first, within the same time.
bool WaitUntilParked(const std::atomic<pid_t>& tid, std::chrono::milliseconds within = std::chrono::seconds(30));

}  // namespace varnoth::testing
