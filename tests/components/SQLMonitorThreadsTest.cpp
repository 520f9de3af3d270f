// The registered monitor serves every session's threads while its module
// may destroy it: traces hold the instance, and destruction waits for them.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "components/ZovSQLMonitor.h"

namespace varnoth::test {
namespace {

TEST(SQLMonitorThreads, TracesWhileTheRegisteredMonitorIsRecreated) {
  constexpr int kTracers = 8;
  constexpr int kRounds = 100;
  TComponent owner(nullptr);
  TComponent obj(nullptr);
  obj.SetName("Obj1");
  std::atomic<long> traced{0};
  auto makeMonitor = [&] {
    auto* monitor = new TZovSQLMonitor(&owner);
    monitor->SetOnSQL([&](TObject*, const String& Text, TDATraceFlag) {
      if (!Text.empty()) traced.fetch_add(1, std::memory_order_relaxed);
    });
    // Each trace checks Active; switching it makes tracers activate it.
    monitor->SetActive(false);
    monitor->SetActive(true);
    return monitor;
  };
  TZovSQLMonitor* monitor = makeMonitor();
  std::atomic<bool> stop{false};
  std::vector<std::thread> tracers;
  for (int t = 0; t < kTracers; ++t) {
    tracers.emplace_back([&] {
      TDASQLMonitorClass m = ZovSQLMonitorClass();
      while (!stop.load(std::memory_order_relaxed)) {
        Integer id = 0;
        m->SQLExecute(&obj, "SELECT 1", nullptr, String(), id, true);
        m->SQLExecute(&obj, "SELECT 1", nullptr, String(), id, false);
        m->TRCommit(&obj, id, true);
      }
    });
  }
  // On a busy machine the tracers may not have run yet: let them start, so
  // the recreations below meet traces in flight.
  for (int i = 0; i < 1000 && traced.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int round = 0; round < kRounds; ++round) {
    delete monitor;
    monitor = makeMonitor();
    std::this_thread::yield();
  }
  stop.store(true);
  for (std::thread& t : tracers) t.join();
  delete monitor;
  EXPECT_EQ(ZovSQLMonitorClass()->GetMonitor(), nullptr);
  EXPECT_GT(traced.load(), 0);
}

}  // namespace
}  // namespace varnoth::test
