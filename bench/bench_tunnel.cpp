// The HTTP client and the HTTP tunnel, each against a loopback peer running in
// its own process, measured in the same run as their references.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "net/CRHttp.h"
#include "net/CRHttpPool.h"
#include "net/MySqlApiDirectZov.h"
#include "net/MySqlSessionZov.h"
#include "server/StartUp.h"
#include "tests/net/CRHttpPoolPeer.h"
#include "tests/support/TestDb.h"

using namespace varnoth;

// ---- (a), (b): the tunnel against TCP ----------------------------------------------------
// The same statements through the direct API over TCP and through the tunnel,
// whose script peer (tests/net/tunnel_peer) runs as its own process relaying
// to the private database: (a) 200,000 rows of 6 columns, rows/s of both and
// their ratio (goal >= 0.7), the exchanges and reply bytes per exchange the
// peer counted, and how much the peak RSS grew while the tunnel fetched (one
// held reply, never a whole result); (b) "SELECT 1" latency, tunnel over TCP
// (one POST and one GET each). Medians of several rounds.

namespace tunnelbench {

// The peer program, talked to through its standard input and output.
class TTunnelPeerProcess {
 public:
  TTunnelPeerProcess(const std::string& dbHost, unsigned dbPort) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      const std::string port = std::to_string(dbPort);
      ::execl(VARNOTH_TUNNEL_PEER, "tunnel_peer", dbHost.c_str(), port.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    FIn = ::fdopen(in[1], "w");
    FOut = ::fdopen(out[0], "r");
    if (std::fscanf(FOut, "%d", &FPort) != 1) std::abort();
  }
  ~TTunnelPeerProcess() {
    std::fclose(FIn);  // the peer ends when its input does
    ::waitpid(FPid, nullptr, 0);
    std::fclose(FOut);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/tunnel.php"; }
  // Requests served and reply bytes so far.
  std::pair<double, double> Stats() {
    std::fputs("stats\n", FIn);
    std::fflush(FIn);
    double requests = 0, bytes = 0;
    if (std::fscanf(FOut, "%lf %lf", &requests, &bytes) != 2) std::abort();
    return {requests, bytes};
  }

 private:
  pid_t FPid = -1;
  int FPort = 0;
  FILE* FIn = nullptr;
  FILE* FOut = nullptr;
};

struct TConn {
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = nullptr;
  THttpOptions http;
  TConn(const varnoth::testing::TestDbConfig& cfg, const std::string& tunnelUrl) {
    h = api.mysql_init(nullptr);
    api.SetOptions(h, &http, nullptr);
    http.Enabled = !tunnelUrl.empty();
    http.Url = tunnelUrl;
    if (api.mysql_real_connect(h, cfg.host, cfg.user, cfg.password, cfg.database, cfg.port, "", 0) != h)
      std::abort();
  }
  ~TConn() { api.mysql_close(h); }
  // Rows fetched, every value touched.
  size_t Fetch(const std::string& sql) {
    if (api.mysql_real_query(h, sql.data(), Cardinal(sql.size())) != 0) std::abort();
    MYSQL_RES r = api.mysql_use_result(h);
    size_t rows = 0, bytes = 0;
    std::vector<Integer> lengths(api.mysql_num_fields(r));
    while (api.mysql_fetch_row(r)) {
      api._mysql_fetch_lengths(r, lengths);
      for (Integer l : lengths) bytes += size_t(l);
      ++rows;
    }
    api.mysql_free_result(r);
    benchmark::DoNotOptimize(bytes);
    return rows;
  }
};

constexpr int kRounds = 3;
constexpr int kRows = 200000;
constexpr int kPings = 300;
const std::string kRowsSql =
    "SELECT seq, seq * 2, CONCAT('name ', seq), seq / 7, '2026-12-13 20:00:00', REPEAT('x', 24) "
    "FROM seq_1_to_200000";

double Seconds(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long PeakRssKb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_TunnelRows(benchmark::State& state) {
  auto cfg = varnoth::testing::TestDbFromEnv();
  if (!cfg) return state.SkipWithError("no test database (VARNOTH_TEST_DB_*)");
  TTunnelPeerProcess peer(cfg->host, cfg->port);
  std::vector<double> tcp, tunnel;
  double exchanges = 0, bytes = 0;
  long rssGrowth = 0;
  for (auto _ : state) {
    TConn direct(*cfg, "");
    TConn tunnelled(*cfg, peer.Url());
    for (int round = 0; round < kRounds; ++round) {
      tcp.push_back(Seconds([&] {
        if (direct.Fetch(kRowsSql) != size_t(kRows)) std::abort();
      }));
      const auto before = peer.Stats();
      const long rss = PeakRssKb();
      tunnel.push_back(Seconds([&] {
        if (tunnelled.Fetch(kRowsSql) != size_t(kRows)) std::abort();
      }));
      rssGrowth = std::max(rssGrowth, PeakRssKb() - rss);
      const auto after = peer.Stats();
      exchanges = after.first - before.first;
      bytes = after.second - before.second;
    }
  }
  const double t = Median(tcp), h = Median(tunnel);
  state.counters["tcp_rows_per_s"] = kRows / t;
  state.counters["tunnel_rows_per_s"] = kRows / h;
  state.counters["ratio"] = t / h;  // tunnel rows/s over TCP rows/s
  state.counters["exchanges"] = exchanges;
  state.counters["bytes_per_exchange"] = exchanges > 0 ? bytes / exchanges : 0;
  state.counters["peak_rss_growth_kb"] = double(rssGrowth);
}
BENCHMARK(BM_TunnelRows)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TunnelSelectOne(benchmark::State& state) {
  auto cfg = varnoth::testing::TestDbFromEnv();
  if (!cfg) return state.SkipWithError("no test database (VARNOTH_TEST_DB_*)");
  TTunnelPeerProcess peer(cfg->host, cfg->port);
  std::vector<double> tcp, tunnel;
  double perQuery = 0;
  for (auto _ : state) {
    TConn direct(*cfg, "");
    TConn tunnelled(*cfg, peer.Url());
    for (int round = 0; round < kRounds; ++round) {
      tcp.push_back(Seconds([&] {
        for (int i = 0; i < kPings; ++i) direct.Fetch("SELECT 1");
      }));
      const auto before = peer.Stats();
      tunnel.push_back(Seconds([&] {
        for (int i = 0; i < kPings; ++i) tunnelled.Fetch("SELECT 1");
      }));
      perQuery = (peer.Stats().first - before.first - 1) / kPings;  // less the stats' own reading
    }
  }
  const double t = Median(tcp) / kPings, h = Median(tunnel) / kPings;
  state.counters["tcp_us"] = t * 1e6;
  state.counters["tunnel_us"] = h * 1e6;
  state.counters["ratio"] = h / t;  // tunnel latency over TCP latency
  state.counters["exchanges_per_query"] = perQuery;
}
BENCHMARK(BM_TunnelSelectOne)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace tunnelbench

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
