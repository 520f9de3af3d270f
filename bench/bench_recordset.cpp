// The provider record set's fetch loop: 1,000,000 rows (int, bigint,
// 50-character string, datetime) through the test provider, whose FetchBlock
// copies prepared records into the blocks, at FetchRows 25 and 1000, normal
// and unidirectional. Reference: the same records copied one by one into a
// preallocated array. Reports time ratios, allocations per row and peak bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "provider/CRAccess.h"
#include "bench/RatioReporter.h"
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

void BM_Fetch_Reference(benchmark::State& state) {
  const Prepared& p = P();
  std::vector<Byte> dest(p.Records.size());
  for (auto _ : state) {
    for (Integer i = 0; i < kRows; ++i) {
      const size_t at = size_t(i) * size_t(p.RecordSize);
      std::memcpy(dest.data() + at, p.Records.data() + at, size_t(p.RecordSize));
    }
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
}

void FetchThrough(benchmark::State& state, Integer FetchRows, bool UniDirectional) {
  P();
  long long allocs = 0, peak = 0, runs = 0;
  Integer rows = 0;
  for (auto _ : state) {
    test::TAllocWindow window;
    auto rs = test::NewTestRecordSet(Server(), "SELECT");
    rs->SetProp(prFetchRows, FetchRows);
    rs->SetProp(prUniDirectional, UniDirectional);
    rs->Open();
    rows = 0;
    for (;;) {
      rs->GetNextRecord(nullptr);
      if (rs->Eof()) break;
      ++rows;
    }
    rs->Close();
    allocs += window.Allocs();
    peak = std::max(peak, window.Peak());
    ++runs;
    rs.reset();
  }
  if (rows != kRows) state.SkipWithError("rows lost");
  Server().Log.clear();
  state.counters["allocs_per_row"] = double(allocs) / double(runs) / double(kRows);
  state.counters["peak_MB"] = double(peak) / (1024.0 * 1024.0);
}

void BM_Fetch_Rows25(benchmark::State& state) { FetchThrough(state, 25, false); }
void BM_Fetch_Rows1000(benchmark::State& state) { FetchThrough(state, 1000, false); }
void BM_Fetch_Rows25Uni(benchmark::State& state) { FetchThrough(state, 25, true); }
void BM_Fetch_Rows1000Uni(benchmark::State& state) { FetchThrough(state, 1000, true); }

}  // namespace

BENCHMARK(BM_Fetch_Reference)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Fetch_Rows25)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Fetch_Rows1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Fetch_Rows25Uni)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Fetch_Rows1000Uni)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  // The reference writes into memory it touched before; freed blocks stay in
  // the process too, so both sides are timed without the system's page
  // faults (in a virtual machine they cost more than the fetch loop itself).
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  bench::TRatioReporter reporter("record set", "reference", [](const std::vector<std::string>& names) {
    std::vector<bench::TRatioReporter::TRow> rows;
    for (const std::string& name : names)
      if (name != "BM_Fetch_Reference") rows.push_back({name, name, "BM_Fetch_Reference"});
    return rows;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
