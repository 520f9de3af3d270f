// The HTTP client and the HTTP tunnel, each against a loopback peer running in
// its own process, measured in the same run as their references.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "net/CRHttp.h"
#include "net/CRHttpPool.h"
#include "server/StartUp.h"
#include "tests/net/CRHttpPoolPeer.h"

using namespace varnoth;

// ---- (a), (b): the tunnel against TCP ----------------------------------------------------
// (the tunnel's benchmarks go here)

// ---- (c): keep-alive GETs, pooled against a new connection each ---------------------------
// 10,000 small GETs to a keep-alive peer in a child process, with a group
// name (the connection is pooled) and without (each request connects):
// requests/s of both, their ratio (goal >= 2) and the connects the peer
// counted for each (1 pooled). Medians of several rounds.

namespace {

// The peer runs in a child so its work does not share the client's threads;
// it counts the connections it accepts in memory both processes see.
class TPeerProcess {
 public:
  TPeerProcess() {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    FAccepted = new (shared) std::atomic<int>(0);
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    FPid = ::fork();
    if (FPid == 0) {
      ::close(fds[0]);
      pooltest::TKeepAlivePeer peer({}, FAccepted);
      const int port = peer.Port();
      if (::write(fds[1], &port, sizeof port) != sizeof port) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    if (::read(fds[0], &FPort, sizeof FPort) != sizeof FPort) std::abort();
    ::close(fds[0]);
  }
  ~TPeerProcess() {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    ::munmap(FAccepted, sizeof(std::atomic<int>));
  }
  int Port() const { return FPort; }
  int Accepted() const { return FAccepted->load(); }

 private:
  pid_t FPid = -1;
  int FPort = 0;
  std::atomic<int>* FAccepted = nullptr;
};

constexpr int kGets = 10000;
constexpr int kGetRounds = 3;

// Seconds for kGets GETs, each read to its end.
double Gets(const String& Url, const String& Group) {
  const auto t0 = std::chrono::steady_clock::now();
  char body[64];
  for (int i = 0; i < kGets; ++i) {
    TCRHttpWebRequest request(Url);
    request.SetConnectionGroupName(Group);
    std::unique_ptr<TCRHttpWebResponse> response = request.GetResponse();
    while (response->Read(body, 0, Integer(sizeof body)) > 0) {
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_KeepAliveGets(benchmark::State& state) {
  // Forked before the system starts any thread.
  TPeerProcess peer;
  TStartUpScope system;
  const String url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  std::vector<double> pooled, unpooled;
  int pooledConnects = 0, unpooledConnects = 0;
  for (auto _ : state) {
    for (int round = 0; round < kGetRounds; ++round) {
      int before = peer.Accepted();
      unpooled.push_back(Gets(url, ""));
      unpooledConnects = peer.Accepted() - before;
      CRHttpPool::ClearPoolManager();  // each round connects once
      before = peer.Accepted();
      pooled.push_back(Gets(url, "bench"));
      pooledConnects = peer.Accepted() - before;
    }
  }
  const double p = MedianOf(pooled), u = MedianOf(unpooled);
  state.counters["pooled_req_per_s"] = kGets / p;
  state.counters["unpooled_req_per_s"] = kGets / u;
  state.counters["ratio"] = u / p;  // pooled requests/s over unpooled
  state.counters["pooled_connects"] = pooledConnects;
  state.counters["unpooled_connects"] = unpooledConnects;
  CRHttpPool::ClearPoolManager();
}
BENCHMARK(BM_KeepAliveGets)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
