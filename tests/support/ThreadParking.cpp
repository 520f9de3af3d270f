/*
 * Decides whether another thread of this process is blocked by reading its
 * /proc/self/task/<tid>/status at looks 10 ms apart. ReadStatus pulls out the one-letter state and
 * the voluntary context switch count. WaitUntilParked succeeds when two consecutive looks both
 * show 'S' with an unchanged count. It gives up at the deadline, or as soon as the status file can
 * no longer be opened. The atomic overload first spins until the thread has published its id, then
 * spends only what is left of the same budget.
 */
#include "tests/support/ThreadParking.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace varnoth::testing {

namespace {

struct TThreadStatus {
  bool Exists = false;
  char State = '?';
  unsigned long VoluntarySwitches = 0;
};

// When the file cannot be opened, Exists stays false, which callers read as a thread that has
// ended.
TThreadStatus ReadStatus(pid_t tid) {
  TThreadStatus s;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/status";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return s;
  s.Exists = true;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "State:", 6) == 0)
      std::sscanf(line + 6, " %c", &s.State);
    else if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0)
      std::sscanf(line + 24, " %lu", &s.VoluntarySwitches);
  }
  std::fclose(f);
  return s;
}

}  // namespace

pid_t ThreadId() { return pid_t(::syscall(SYS_gettid)); }

bool WaitUntilParked(pid_t tid, std::chrono::milliseconds within) {
  // Each voluntary switch is a sleep begun: the same count at both looks
  // means one sleep lasted across them.
  constexpr auto kLookApart = std::chrono::milliseconds(10);
  const auto until = std::chrono::steady_clock::now() + within;
  TThreadStatus before = ReadStatus(tid);
  while (before.Exists && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kLookApart);
    const TThreadStatus now = ReadStatus(tid);
    // For example, 'S' with count 42 at both looks returns true; 'S' with 42 and then 43 means the
    // thread woke and slept again, so the later look becomes the new baseline.
    if (before.State == 'S' && now.State == 'S' && now.VoluntarySwitches == before.VoluntarySwitches) return true;
    before = now;
  }
  return false;
}

bool WaitUntilParked(const std::atomic<pid_t>& tid, std::chrono::milliseconds within) {
  const auto start = std::chrono::steady_clock::now();
  while (tid == 0) {
    if (std::chrono::steady_clock::now() - start >= within) return false;
    std::this_thread::yield();
  }
  // The id wait counts against the budget: with 30000 ms given and 120 ms spent waiting for the
  // id, 29880 ms remain for the parking check.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return WaitUntilParked(tid.load(), within - spent);
}

}  // namespace varnoth::testing
