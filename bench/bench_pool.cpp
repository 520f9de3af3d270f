// The connection pool's get + return on a warm pool of fake connections, at 1
// and 8 threads, against a reference pool of the same size (std::mutex,
// std::deque, condition variable) in the same run: ops/s of both, the ratio
// (pool time over reference time, medians of several rounds) and the heap
// allocations per get + return of the pool without a monitor. Then a MySQL
// universal connection's connect + query + disconnect on the private server
// at 8 threads, pooled against the same cycle opening a session each time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "components/Zov.h"
#include "mysqldriver/MyConnectionPoolZov.h"
#include "server/StartUp.h"
#include "tests/provider/PoolFakes.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

using namespace varnoth;

namespace {

constexpr int kPoolSize = 16;
constexpr int kOpsPerThread = 100000;
constexpr int kRounds = 5;

// The reference: the simplest correct bounded pool.
class TReferencePool {
 public:
  TCRConnection* Get() {
    std::unique_lock lock(FMutex);
    FCond.wait(lock, [&] { return !FIdle.empty() || FTotal < kPoolSize; });
    if (FIdle.empty()) {
      ++FTotal;
      lock.unlock();
      return NewObject<fake::TFakePooledConnection>();
    }
    TCRConnection* c = FIdle.front();
    FIdle.pop_front();
    return c;
  }
  void Put(TCRConnection* c) {
    {
      std::lock_guard lock(FMutex);
      FIdle.push_back(c);
    }
    FCond.notify_one();
  }
  ~TReferencePool() {
    for (TCRConnection* c : FIdle) FreeAndNil(c);
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<TCRConnection*> FIdle;
  int FTotal = 0;
};

template <class Body>
double Timed(int threads, Body body) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(body);
  for (std::thread& th : pool) th.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_PoolGetReturn(benchmark::State& state) {
  const int threads = int(state.range(0));
  // Keys hold the network layer's option classes, as in the program.
  TStartUpScope system;
  CRConnectionPool::ValidatePeriod = 3600000;  // no validation inside the timing
  TCRConnectionParameters key;
  key.Username = "bench";
  key.MaxPoolSize = kPoolSize;
  {
    // Warm: every connection the threads can hold at once exists.
    std::vector<TCRConnection*> warm;
    for (int i = 0; i < threads; ++i) warm.push_back(fake::TTestPoolManager::GetConnection(key, nullptr));
    for (TCRConnection* c : warm) c->ReturnToPool();
  }
  TReferencePool reference;
  {
    std::vector<TCRConnection*> warm;
    for (int i = 0; i < threads; ++i) warm.push_back(reference.Get());
    for (TCRConnection* c : warm) reference.Put(c);
  }

  std::vector<double> poolSeconds, refSeconds;
  long long allocs = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      refSeconds.push_back(Timed(threads, [&] {
        for (int i = 0; i < kOpsPerThread; ++i) reference.Put(reference.Get());
      }));
      const test::TAllocWindow window;
      poolSeconds.push_back(Timed(threads, [&] {
        for (int i = 0; i < kOpsPerThread; ++i) fake::TTestPoolManager::GetConnection(key, nullptr)->ReturnToPool();
      }));
      // Thread start-up allocates a little; per operation it rounds to 0.
      allocs += window.Allocs();
    }
  }
  const double ops = double(threads) * kOpsPerThread;
  const double pool = Median(poolSeconds), ref = Median(refSeconds);
  state.counters["pool_ops_per_s"] = ops / pool;
  state.counters["ref_ops_per_s"] = ops / ref;
  state.counters["ratio"] = pool / ref;
  state.counters["allocs_per_op"] = double(allocs) / (ops * kRounds);
  ClearPoolManager();
  CRConnectionPool::ValidatePeriod = 30000;
}
BENCHMARK(BM_PoolGetReturn)->ArgName("threads")->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- MySQL sessions ------------------------------------------------------------------------

constexpr int kMySQLThreads = 8;

// Seconds for Cycles connect + SELECT + disconnect cycles on each thread.
double MySQLCycles(const varnoth::testing::TestDbConfig& Db, bool Pooling, int Cycles) {
  return Timed(kMySQLThreads, [&] {
    TObjectPtr<TZovConnection> c(NewObject<TZovConnection>(nullptr));
    test::PointAtServer(*c, Db, Db.database, false);
    c->SetPooling(Pooling);
    c->PoolingOptions()->SetMaxPoolSize(kMySQLThreads);
    for (int i = 0; i < Cycles; ++i) {
      c->Connect();
      c->ExecSQL("SELECT 1");
      c->Disconnect();
    }
  });
}

void BM_MySQLConnectQueryDisconnect(benchmark::State& state) {
  TStartUpScope system;
  const auto db = varnoth::testing::TestDbFromEnv();
  if (!db) {
    state.SkipWithError("no test database (start scripts/mariadb-local.sh)");
    return;
  }
  CRConnectionPool::ValidatePeriod = 3600000;
  constexpr int kPooledCycles = 2000, kOpenCycles = 200;
  MySQLCycles(*db, true, 10);  // the pool warm
  std::vector<double> pooled, open;
  for (auto _ : state)
    for (int round = 0; round < kRounds; ++round) {
      open.push_back(MySQLCycles(*db, false, kOpenCycles) / kOpenCycles);
      pooled.push_back(MySQLCycles(*db, true, kPooledCycles) / kPooledCycles);
    }
  const double pooledCycle = Median(pooled), openCycle = Median(open);
  state.counters["pooled_cycles_per_s"] = kMySQLThreads / pooledCycle;
  state.counters["unpooled_cycles_per_s"] = kMySQLThreads / openCycle;
  state.counters["ratio"] = pooledCycle / openCycle;
  TMyConnectionPoolManager::Clear();
  CRConnectionPool::ValidatePeriod = 30000;
}
BENCHMARK(BM_MySQLConnectQueryDisconnect)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
