// The provider record set's fetch loop: 1,000,000 rows (int, bigint,
// 50-character string, datetime) through the test provider, whose FetchBlock
// copies prepared records into the blocks, at FetchRows 25 and 1000, normal
// and unidirectional. Reference: the same records copied one by one into a
// preallocated array. Each iteration times the reference and the fetch back
// to back in CPU time (taking turns at going first, each iteration on the
// next processor), so that both see the same load of a shared machine; the
// figure is the lower quartile of the iterations' ratios. Also reports
// allocations per row and peak bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "provider/CRAccess.h"
#include "bench/Summary.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/TestProvider.h"

using namespace varnoth;

namespace {

constexpr Integer kRows = 1000000;

test::TestResult Layout() {
  test::TestResult r;
  r.Columns = {{.Name = "id", .DataType = dtInt32},
               {.Name = "big", .DataType = dtInt64},
               {.Name = "name", .DataType = dtString, .Length = 50},
               {.Name = "at", .DataType = dtDateTime}};
  return r;
}

// The rows as records of the record set's layout, made once.
struct Prepared {
  Integer RecordSize = 0;
  std::vector<Byte> Records;
  Prepared() {
    test::TestServer server;
    server.Responder = [](const String&, const std::vector<Variant>&) { return Layout(); };
    auto rs = test::NewTestRecordSet(server, "SELECT");
    rs->GetCommand()->Execute();
    rs->InitFields();
    RecordSize = rs->RecordSize();
    Records.resize(size_t(kRows) * size_t(RecordSize));
    TFieldDesc* id = rs->Fields().Items(0);
    TFieldDesc* big = rs->Fields().Items(1);
    TFieldDesc* name = rs->Fields().Items(2);
    TFieldDesc* at = rs->Fields().Items(3);
    char text[51];
    for (Integer i = 0; i < kRows; ++i) {
      Byte* rec = Records.data() + size_t(i) * size_t(RecordSize);
      rs->InitRecord(rec);
      const Int64 b = Int64(i) * 1000003;
      const double t = 45000.0 + i / 86400.0;
      std::memset(text, '.', 50);
      text[50] = 0;
      char number[16];
      const int n = std::snprintf(number, sizeof number, "row %07d ", i);
      std::memcpy(text, number, size_t(n));
      rs->PutField(id, rec, &i);
      rs->PutField(big, rec, &b);
      rs->PutField(name, rec, text);
      std::memcpy(rs->FieldPtr(rec, at), &t, sizeof t);
      *rs->NullPtr(rec, at) = 0;
    }
  }
};

Prepared& P() {
  static Prepared* p = new Prepared;
  return *p;
}

test::TestServer& Server() {
  static test::TestServer* server = [] {
    auto* s = new test::TestServer;
    s->LogFetches = false;
    s->Responder = [](const String&, const std::vector<Variant>&) {
      test::TestResult r = Layout();
      r.RowCount = kRows;
      const Byte* records = P().Records.data();
      const size_t size = size_t(P().RecordSize);
      r.FillRecord = [records, size](Integer Row, Byte* Record) {
        std::memcpy(Record, records + size_t(Row) * size, size);
      };
      return r;
    };
    return s;
  }();
  return *server;
}

// The thread's CPU time: a shared machine preempts a 20 ms run more often
// than not, and the wall clock would count the other programs' turns.
double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The reference: every record copied into memory touched before.
double CopyAll(std::vector<Byte>& Dest) {
  const Prepared& p = P();
  const double start = CpuNow();
  for (Integer i = 0; i < kRows; ++i) {
    const size_t at = size_t(i) * size_t(p.RecordSize);
    std::memcpy(Dest.data() + at, p.Records.data() + at, size_t(p.RecordSize));
  }
  benchmark::DoNotOptimize(Dest.data());
  benchmark::ClobberMemory();
  return CpuNow() - start;
}

struct TFetched {
  double Seconds = 0;
  Integer Rows = 0;
  long long Allocs = 0, Peak = 0;
};

TFetched FetchAll(Integer FetchRows, bool UniDirectional) {
  TFetched f;
  const double start = CpuNow();
  test::TAllocWindow window;
  auto rs = test::NewTestRecordSet(Server(), "SELECT");
  rs->SetProp(prFetchRows, FetchRows);
  rs->SetProp(prUniDirectional, UniDirectional);
  rs->Open();
  for (;;) {
    rs->GetNextRecord(nullptr);
    if (rs->Eof()) break;
    ++f.Rows;
  }
  rs->Close();
  f.Allocs = window.Allocs();
  f.Peak = window.Peak();
  rs.reset();
  f.Seconds = CpuNow() - start;
  return f;
}

// Ratios of the runs, by benchmark name, for the closing table.
std::map<std::string, std::pair<double, double>>& Ratios() {
  static std::map<std::string, std::pair<double, double>> ratios;  // name -> (lower quartile, median)
  return ratios;
}

// The processors this thread may run on, taken in turn by the iterations:
// on a shared machine some cores are slowed by their neighbours far more
// than others, and a whole run on one of them moved the ratio by half.
class TCpuTurns {
 public:
  TCpuTurns() {
    sched_getaffinity(0, sizeof FAllowed, &FAllowed);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &FAllowed)) FCpus.push_back(c);
  }
  ~TCpuTurns() { sched_setaffinity(0, sizeof FAllowed, &FAllowed); }
  void Next() {
    if (FCpus.empty()) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(FCpus[FTurn++ % FCpus.size()], &one);
    sched_setaffinity(0, sizeof one, &one);
  }

 private:
  cpu_set_t FAllowed{};
  std::vector<int> FCpus;
  size_t FTurn = 0;
};

void FetchAgainstCopy(benchmark::State& state, const char* Name, Integer FetchRows, bool UniDirectional) {
  P();
  Server();
  TCpuTurns turns;
  std::vector<Byte> dest(P().Records.size(), Byte(1));
  std::vector<double> ratios;
  double referenceTotal = 0;
  long long allocs = 0, peak = 0;
  Integer rows = 0;
  bool referenceFirst = false;
  for (auto _ : state) {
    turns.Next();
    referenceFirst = !referenceFirst;
    double reference = referenceFirst ? CopyAll(dest) : 0;
    const TFetched f = FetchAll(FetchRows, UniDirectional);
    if (!referenceFirst) reference = CopyAll(dest);
    state.SetIterationTime(f.Seconds);
    ratios.push_back(f.Seconds / reference);
    referenceTotal += reference;
    allocs += f.Allocs;
    peak = std::max(peak, f.Peak);
    rows = f.Rows;
  }
  if (rows != kRows) state.SkipWithError("rows lost");
  Server().Log.clear();
  std::sort(ratios.begin(), ratios.end());
  // The lower quartile: the load of other programs slows the fetch's
  // instructions more than the reference's memory traffic, and shifts the
  // median with it from run to run; the less disturbed quarter holds still.
  const double ratio = ratios[ratios.size() / 4];
  const double median = ratios[ratios.size() / 2];
  const double runs = double(state.iterations());
  Ratios()[Name] = {ratio, median};
  state.counters["ratio"] = ratio;
  state.counters["median"] = median;
  state.counters["reference_ms"] = referenceTotal / runs * 1e3;
  state.counters["allocs_per_row"] = double(allocs) / runs / double(kRows);
  state.counters["peak_MB"] = double(peak) / (1024.0 * 1024.0);
}

void BM_Fetch_Rows25(benchmark::State& state) { FetchAgainstCopy(state, "BM_Fetch_Rows25", 25, false); }
void BM_Fetch_Rows1000(benchmark::State& state) { FetchAgainstCopy(state, "BM_Fetch_Rows1000", 1000, false); }
void BM_Fetch_Rows25Uni(benchmark::State& state) { FetchAgainstCopy(state, "BM_Fetch_Rows25Uni", 25, true); }
void BM_Fetch_Rows1000Uni(benchmark::State& state) { FetchAgainstCopy(state, "BM_Fetch_Rows1000Uni", 1000, true); }

// The closing table: each run's median and lower-quartile ratio; the
// summary takes the quartile.
class TPairReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-24s %8s %8s\n", "time ratio of pairs", "median", "quartile");
    for (const auto& [name, figures] : Ratios()) {
      std::printf("%-24s %8.2f %8.2f\n", name.c_str(), figures.second, figures.first);
      bench::Summary(name, figures.first, "reference (time ratio)");
    }
  }
};

}  // namespace

// About 30 ms of CPU a pair: 61 pairs a variant keep the whole program near
// 10 s, and their lower quartile moves by a few percent from run to run.
BENCHMARK(BM_Fetch_Rows25)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(61);
BENCHMARK(BM_Fetch_Rows1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(61);
BENCHMARK(BM_Fetch_Rows25Uni)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(61);
BENCHMARK(BM_Fetch_Rows1000Uni)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(61);

int main(int argc, char** argv) {
  // The reference writes into memory it touched before; freed blocks stay in
  // the process too, so both sides are timed without the system's page
  // faults (in a virtual machine they cost more than the fetch loop itself).
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  TPairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
