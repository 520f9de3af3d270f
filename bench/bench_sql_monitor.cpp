// The SQL monitor's costs.
// Sender: bytes/s of the outside-monitor client's sender thread emptying a
// full ring (1000 event starts of a 4 KB statement) into a draining listener
// on 127.0.0.1, against a raw socket writing the same bytes in the same
// sends (ping, ping, message) to the same listener; medians of several
// rounds, each with a fresh connection. Ratio = raw time / client time
// (goal >= 0.8).
// Full ring: the bytes the ring holds when full of typical events (a
// 200-byte statement, three parameters): the budget's count and the heap.
// Caller cost: the calling thread's CPU ns per execute pair (before and after) of a 200-byte
// statement with three parameters on the calling thread: no monitor, OnSQL
// only, the outside client with a draining listener and with none
// listening; the reference builds the same texts alone (the OnSQL text, the
// parameter texts and both descriptions). Medians of several runs; ratio =
// case / reference; allocations per pair beside it.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "components/ComponentsStartUp.h"
#include "components/DBAccessParams.h"
#include "components/TesmerinClient.h"
#include "components/ZovSQLMonitor.h"
#include "platform/System.h"
#include "tests/support/AllocCounter.h"

using namespace varnoth;

namespace {

constexpr int kRounds = 9;
constexpr int kMessages = EventCacheSize - 1;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Accepts connections one at a time and reads everything, counting bytes.
class TDrainingListener {
 public:
  TDrainingListener() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FFd, 8);
    socklen_t len = sizeof a;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  // Ends the connection being read as well: the process-wide client keeps
  // its connection open.
  ~TDrainingListener() {
    FStop = true;
    ::shutdown(FFd, SHUT_RDWR);
    if (const int c = FClient.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
    FThread.join();
    ::close(FFd);
  }
  int Port() const { return FPort; }
  long long Received() const { return FReceived.load(); }
  // Spins until `total` bytes came since the count was last reset.
  void WaitFor(long long total) const {
    while (FReceived.load() < total) std::this_thread::yield();
  }
  void Reset() { FReceived = 0; }

 private:
  void Run() {
    std::vector<char> buf(1 << 16);
    while (!FStop) {
      const int c = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      FClient = c;
      if (FStop) ::shutdown(c, SHUT_RDWR);
      for (;;) {
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        FReceived += n;
      }
      FClient = -1;
      ::close(c);
    }
  }
  int FFd = -1;
  std::atomic<int> FClient{-1};
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<long long> FReceived{0};
  std::thread FThread;
};

// A client whose sender waits at a gate, so the ring can be filled first.
class THeldTesmerin : public TTesmerin {
 public:
  explicit THeldTesmerin(int port) {
    SetHost("127.0.0.1");
    SetPort(port);
    SetCaption("Bench");
    auto gate = FGate;
    FBeforeSend = [gate] { gate->WaitFor(); };
  }
  ~THeldTesmerin() override { FGate->SetEvent(); }
  void Release() { FGate->SetEvent(); }
  size_t QueuedBytes() const { return FQueuedBytes.load(); }

 private:
  std::shared_ptr<TEvent> FGate = std::make_shared<TEvent>(true, false);
};

TMonitorEvent TypicalEvent(size_t sqlBytes) {
  TMonitorEvent e;
  e.EventType = ET_EXECUTE;
  e.ObjectID = 0x1234;
  e.ObjectName = "Query1";
  e.ObjectType = OT_DATAREADER;
  e.ObjectTypeName = "TCustomDADataSet";
  e.ParentID = 0x5678;
  e.ParentName = "Connection1";
  e.ParentType = OT_CONNECTION;
  e.ParentTypeName = "TCustomDAConnection";
  e.Description = "SQL Execute";
  String sql = "SELECT id, name, created FROM customers WHERE id = :id AND name = :name AND created > :since ";
  while (sql.size() < sqlBytes) sql += "/* padding */ ";
  sql.resize(sqlBytes);
  e.SQL = sql;
  e.Params = {{"id", "Integer", "IN", "42"}, {"name", "String[20]", "IN", "'Someone'"},
              {"since", "DateTime", "IN", "2024-01-01 00:00:00"}};
  return e;
}

// The bytes of one message on the wire, and the message itself.
class TMemoryPacker : public TSocketMessagePacker {
 public:
  std::vector<Byte> Bytes;

 protected:
  Integer WriteOut(const Byte* Data, Integer Count) override {
    Bytes.insert(Bytes.end(), Data, Data + Count);
    return Count;
  }
};

std::vector<Byte> Encoded(const TMonitorMessage& msg) {
  TMemoryPacker packer;
  packer.WriteMessage(msg);
  return packer.Bytes;
}

void SendAll(int fd, const Byte* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

void BM_SenderThroughput(benchmark::State& state) {
  SetTesmerinEnabled(true);
  const TMonitorEvent event = TypicalEvent(4096);
  TDrainingListener listener;

  // The wire form the client produces: startup, the first start, then per
  // start two pings and the start.
  TEventStartMessage sample;
  sample.EventType = event.EventType;
  sample.Description = event.Description;
  sample.ObjectID = event.ObjectID;
  sample.ObjectName = event.ObjectName;
  sample.ObjectType = event.ObjectType;
  sample.ObjectTypeName = event.ObjectTypeName;
  sample.ParentID = event.ParentID;
  sample.ParentName = event.ParentName;
  sample.ParentType = event.ParentType;
  sample.ParentTypeName = event.ParentTypeName;
  sample.SQL = event.SQL;
  sample.Params = event.Params;
  const std::vector<Byte> message = Encoded(sample);
  const Byte ping[4] = {0, 0, 0, MT_PING};
  TStartupMessage startupSample;
  startupSample.Description = "Bench monitoring is started";
  startupSample.ExeName = ExecutableFileName();
  const std::vector<Byte> startupBytes = Encoded(startupSample);
  const long long startup = (long long)startupBytes.size();

  std::vector<double> clientSeconds, rawSeconds;
  long long clientBytes = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // The client.
      listener.Reset();
      {
        THeldTesmerin client(listener.Port());
        for (int i = 0; i < kMessages; ++i) {
          TMonitorEvent e = event;
          client.SendEventStart(e);
        }
        const long long total = startup + (long long)(message.size()) * kMessages + 8LL * (kMessages - 1);
        const auto t0 = std::chrono::steady_clock::now();
        client.Release();
        listener.WaitFor(total);
        clientSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        clientBytes = listener.Received();
      }
      // The raw socket: the same sends on a fresh connection.
      listener.Reset();
      {
        // Connecting is timed on both sides: the client connects after Release.
        const auto t0 = std::chrono::steady_clock::now();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(listener.Port()));
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        SendAll(fd, startupBytes.data(), startupBytes.size());
        for (int i = 0; i < kMessages; ++i) {
          if (i > 0) {
            SendAll(fd, ping, 4);
            SendAll(fd, ping, 4);
          }
          SendAll(fd, message.data(), message.size());
        }
        listener.WaitFor(startup + (long long)(message.size()) * kMessages + 8LL * (kMessages - 1));
        rawSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        ::close(fd);
      }
    }
  }
  const double client = Median(clientSeconds), raw = Median(rawSeconds);
  const double bytes = double(clientBytes);
  state.counters["client_MB_per_s"] = bytes / client / 1e6;
  state.counters["raw_MB_per_s"] = bytes / raw / 1e6;
  state.counters["ratio_client_over_raw"] = raw / client;
  SetTesmerinEnabled(false);
}
BENCHMARK(BM_SenderThroughput)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullRingBytes(benchmark::State& state) {
  SetTesmerinEnabled(true);
  const TMonitorEvent event = TypicalEvent(200);
  for (auto _ : state) {
    THeldTesmerin client(1);  // the sender waits at its gate: nothing leaves the ring
    long long heap = 0;
    {
      const test::TAllocWindow window;
      for (int i = 0; i < kMessages + 10; ++i) {
        TMonitorEvent e = event;
        client.SendEventStart(e);
      }
      heap = window.Live();
    }
    state.counters["budget_bytes"] = double(client.QueuedBytes());
    state.counters["heap_bytes"] = double(heap);
    state.counters["dropped"] = double(client.DroppedCount());
  }
  SetTesmerinEnabled(false);
}
BENCHMARK(BM_FullRingBytes)->Iterations(1)->Unit(benchmark::kMillisecond);


// ---- caller cost ---------------------------------------------------------------------

constexpr int kPairs = 20000;
constexpr int kCallerRuns = 7;

String Statement200() {
  String sql = "SELECT id, name, created FROM customers WHERE id = :id AND name = :name AND created > :since ";
  while (sql.size() < 200) sql += "/* padding */ ";
  sql.resize(200);
  return sql;
}

void FillParams(TDAParams& params) {
  static_cast<TDAParam*>(params.CreateParam(ftInteger, "id", ptInput))->SetAsInteger(42);
  auto* name = static_cast<TDAParam*>(params.CreateParam(ftString, "name", ptInput));
  name->SetAsString("Someone");
  static_cast<TDAParam*>(params.CreateParam(ftDateTime, "since", ptInput))->SetAsDateTime(45000.5);
}

struct TCallerFigures {
  double NsPerPair;
  double AllocsPerPair;
};

// The calling thread's CPU time: what the caller pays, system calls
// included, without the time other threads of a busy machine take from it.
double ThreadCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Median ns of the caller's CPU and allocations per pair of `pair` over
// several runs.
template <class Pair>
TCallerFigures MeasurePairs(Pair pair) {
  std::vector<double> ns;
  double allocs = 0;
  for (int run = 0; run < kCallerRuns; ++run) {
    const test::TAllocWindow window;
    const double t0 = ThreadCpuNs();
    for (int i = 0; i < kPairs; ++i) pair();
    ns.push_back((ThreadCpuNs() - t0) / kPairs);
    allocs = double(window.Allocs()) / kPairs;
  }
  return {Median(ns), allocs};
}

int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

void BM_CallerCost(benchmark::State& state) {
  StartUpComponents();
  const String sql = Statement200();
  TDAParams params;
  FillParams(params);
  TComponent owner(nullptr);
  TComponent query(nullptr);
  query.SetName("Query1");
  TDASQLMonitorClass m = ZovSQLMonitorClass();
  size_t sink = 0;
  auto executePair = [&] {
    Integer id = 0;
    m->SQLExecute(&query, sql, &params, String(), id, true);
    m->SQLExecute(&query, sql, &params, String(), id, false);
  };
  for (auto _ : state) {
    const TCallerFigures reference = MeasurePairs([&] {
      TMsgSQLParams msgs;
      const String paramText = GetParams(&params, &msgs);
      const String text = sql + "\r\n" + paramText;
      const String before = "SQL Execute: " + sql + "\r\n" + paramText;
      const String after = "SQL Execute: " + sql + "\r\n" + paramText;
      sink += text.size() + before.size() + after.size() + msgs.size();
    });
    const TCallerFigures none = MeasurePairs(executePair);

    TCallerFigures onSQL{}, draining{}, silent{};
    {
      TZovSQLMonitor monitor(&owner);
      monitor.SetOnSQL([&](TObject*, const String& Text, TDATraceFlag) { sink += Text.size(); });
      monitor.SetOptions(TMonitorOptions(monitor.Options() & ~MonitorOption(moTesmerin)));
      onSQL = MeasurePairs(executePair);
    }
    SetTesmerinEnabled(true);
    double drainingDropped = 0, silentDropped = 0;
    {
      TZovSQLMonitor monitor(nullptr);
      const UInt64 dropped0 = GetTesmerin()->DroppedCount();
      {
        TDrainingListener listener;
        monitor.TesmerinOptions()->SetHost("127.0.0.1");
        monitor.TesmerinOptions()->SetPort(listener.Port());
        monitor.SetActive(true);
        draining = MeasurePairs(executePair);
        monitor.SetActive(false);
      }  // the listener ends the client's connection
      const UInt64 dropped1 = GetTesmerin()->DroppedCount();
      monitor.TesmerinOptions()->SetPort(UnusedPort());
      monitor.SetActive(true);
      silent = MeasurePairs(executePair);
      const UInt64 dropped2 = GetTesmerin()->DroppedCount();
      drainingDropped = double(dropped1 - dropped0) / (2.0 * kPairs * kCallerRuns);
      silentDropped = double(dropped2 - dropped1) / (2.0 * kPairs * kCallerRuns);
    }
    SetTesmerinEnabled(false);
    state.counters["reference_ns"] = reference.NsPerPair;
    state.counters["none_ns"] = none.NsPerPair;
    state.counters["onsql_ns"] = onSQL.NsPerPair;
    state.counters["client_draining_ns"] = draining.NsPerPair;
    state.counters["client_no_listener_ns"] = silent.NsPerPair;
    state.counters["ratio_onsql"] = onSQL.NsPerPair / reference.NsPerPair;
    state.counters["ratio_client_draining"] = draining.NsPerPair / reference.NsPerPair;
    state.counters["ratio_client_no_listener"] = silent.NsPerPair / reference.NsPerPair;
    state.counters["reference_allocs"] = reference.AllocsPerPair;
    state.counters["onsql_allocs"] = onSQL.AllocsPerPair;
    state.counters["client_draining_allocs"] = draining.AllocsPerPair;
    state.counters["client_no_listener_allocs"] = silent.AllocsPerPair;
    // Share of the messages dropped because the ring was full.
    state.counters["client_draining_dropped"] = drainingDropped;
    state.counters["client_no_listener_dropped"] = silentDropped;
  }
  benchmark::DoNotOptimize(sink);
  ShutDownComponents();
}
BENCHMARK(BM_CallerCost)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
