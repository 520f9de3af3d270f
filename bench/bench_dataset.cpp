// The dataset over 1,000,000 rows against raw access to its record store in
// the same run: First/Next/Eof reading three fields per row (with the heap
// allocations per row counted), and Locate by bisection over an index and by
// scan, with the records each search reads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/MemDS.h"
#include "bench/RatioReporter.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/FieldSpecs.h"

using namespace varnoth;

namespace {

// This count also sets the key range for KeyAt and the position of kScanTarget, the key that the
// scan searches for.
constexpr int kRows = 1000000;

// The store counts the records it reads, so a search can say how many it examined.
class BenchStore : public TMemData {
 public:
  // The open flag is ignored; opening only builds the three field descriptions.
  void InternalOpen(bool) override { InitFields(); }
  void CreateFieldDescs() override {
    // The fields are ID (int32), NAME (a string of 20 characters) and AMOUNT (float), in the order
    // Fixture reads them by index.
    const test::FieldSpec specs[] = {{"ID", dtInt32}, {"NAME", dtString, 20}, {"AMOUNT", dtFloat}};
    test::AddFieldDescs(*this, specs);
  }
  // Each of these three read overrides counts one record before delegating, so Reads counts every
  // record fetched through them.
  void GetRecord(void* RecBuf) override {
    ++Reads;
    TMemData::GetRecord(RecBuf);
  }
  void GetNextRecord(void* RecBuf) override {
    ++Reads;
    TMemData::GetNextRecord(RecBuf);
  }
  void GetPriorRecord(void* RecBuf) override {
    ++Reads;
    TMemData::GetPriorRecord(RecBuf);
  }
  // Field access is the engine's, so the dataset reads plain values directly.
  bool ReadsFieldsPlainly() const override { return true; }
  // Reads is reset to zero by the two DataSet Locate benchmarks before their loops; the scans
  // leave it running.
  long long Reads = 0;
};

struct Fixture {
  BenchStore Store;
  std::unique_ptr<TMemDataSet> DS;
  TFieldDesc* Id;
  TFieldDesc* Name;
  TFieldDesc* Amount;

  // The rows have ascending IDs 0 to 999999 and AMOUNT equal to i * 0.5. NAME is "name" plus seven
  // digits, so i = 42 gives "name0000042". One record buffer is cleared and reused for every row.
  Fixture() {
    Store.Open();
    Id = Store.Fields().Items(0);
    Name = Store.Fields().Items(1);
    Amount = Store.Fields().Items(2);
    void* rec = nullptr;
    Store.AllocRecBuf(rec);
    char text[21];
    for (int i = 0; i < kRows; ++i) {
      Store.InitRecord(rec);
      const Integer id = i;
      const double amount = i * 0.5;
      std::snprintf(text, sizeof text, "name%07d", i);  // short enough for std::string's own buffer
      Store.PutField(Id, rec, &id);
      Store.PutField(Name, rec, text);
      Store.PutField(Amount, rec, &amount);
      Store.AppendRecord(rec);
    }
    Store.FreeRecBuf(rec);
    DS = std::make_unique<TMemDataSet>(nullptr);
    DS->SetIRecordSet(&Store);
    // The ID index is what lets Locate on ID bisect; AMOUNT has no index.
    DS->SetIndexFieldNames("ID");
    DS->Open();
  }
  ~Fixture() { DS.reset(); }
};

Fixture& F() {
  // The fixture is built by whichever benchmark first calls F(), before that benchmark's timed
  // loop. It is never deleted, so the million rows last until exit.
  static Fixture* f = new Fixture;
  return *f;
}

// ---- First/Next/Eof reading three fields -------------------------------------------------

void BM_Scan_Raw(benchmark::State& state) {
  Fixture& f = F();
  void* rec = nullptr;
  f.Store.AllocRecBuf(rec);
  long long rows = 0;
  for (auto _ : state) {
    f.Store.SetToBegin();
    for (;;) {
      f.Store.GetNextRecord(rec);
      // Eof is tested after the fetch, so the read that runs past the last row is not counted.
      // rows should come to 1,000,000 per round.
      if (f.Store.Eof()) break;
      Integer id;
      char name[21];
      double amount;
      bool blank;
      f.Store.GetField(f.Id, rec, &id, false, blank);
      f.Store.GetField(f.Name, rec, name, false, blank);
      f.Store.GetField(f.Amount, rec, &amount, false, blank);
      benchmark::DoNotOptimize(id);
      benchmark::DoNotOptimize(name);
      benchmark::DoNotOptimize(amount);
      ++rows;
    }
  }
  f.Store.FreeRecBuf(rec);
  state.counters["rows"] = double(rows) / double(state.iterations());
}

void BM_Scan_DataSet(benchmark::State& state) {
  Fixture& f = F();
  TField* id = f.DS->FieldByName("ID");
  TField* name = f.DS->FieldByName("NAME");
  TField* amount = f.DS->FieldByName("AMOUNT");
  long long rows = 0, allocs = 0;
  for (auto _ : state) {
    // The window counts heap allocations only inside this scope. allocs_per_row divides the total
    // by all rows of all rounds.
    const test::TAllocWindow window;
    for (f.DS->First(); !f.DS->Eof(); f.DS->Next()) {
      // AsAnsiString: the 8-bit text as stored (AsString adds a code-page conversion).
      benchmark::DoNotOptimize(id->AsInteger());
      benchmark::DoNotOptimize(name->AsAnsiString());
      benchmark::DoNotOptimize(amount->AsFloat());
      ++rows;
    }
    allocs += window.Allocs();
  }
  state.counters["rows"] = double(rows) / double(state.iterations());
  state.counters["allocs_per_row"] = double(allocs) / double(rows);
}

// ---- Locate ---------------------------------------------------------------------------------

// Keys spread over the whole range, the same sequence for both sides.
Integer KeyAt(long long n) { return Integer((n * 7919 + 13) % kRows); }

void BM_LocateBisection_Raw(benchmark::State& state) {
  Fixture& f = F();
  void* rec = nullptr;
  f.Store.AllocRecBuf(rec);
  long long n = 0;
  for (auto _ : state) {
    const Integer key = KeyAt(n++);
    // Record numbers start at 1, and high starts at 0 before PrepareRecNoCache is called. The loop
    // finds the first record whose ID is at least key; because the ID equals the record number
    // minus 1, key 5 ends at record 6. With 1,000,000 records it takes at most 20 reads, since
    // 2^20 = 1048576.
    Integer low = 1, high = 0;
    f.Store.PrepareRecNoCache(high);
    while (low < high) {
      const Integer middle = (low + high) / 2;
      f.Store.SetRecordNo(middle);
      f.Store.GetRecord(rec);
      Integer id;
      bool blank;
      f.Store.GetField(f.Id, rec, &id, false, blank);
      if (id < key)
        low = middle + 1;
      else
        high = middle;
    }
    f.Store.SetRecordNo(low);
    benchmark::DoNotOptimize(low);
  }
  f.Store.FreeRecBuf(rec);
}

void BM_LocateBisection_DataSet(benchmark::State& state) {
  Fixture& f = F();
  long long n = 0, found = 0;
  f.Store.Reads = 0;
  // found is the share of keys Locate reports as found; records_read is the average number of
  // records fetched per Locate, which can be set against the raw bisection's 20 reads or fewer.
  for (auto _ : state) found += f.DS->Locate("ID", Variant(KeyAt(n++)), 0);
  state.counters["found"] = double(found) / double(n);
  state.counters["records_read"] = double(f.Store.Reads) / double(n);
}

// The key sits at 90% of the rows; AMOUNT has no index.
constexpr double kScanTarget = kRows * 0.9 * 0.5;

void BM_LocateScan_Raw(benchmark::State& state) {
  Fixture& f = F();
  void* rec = nullptr;
  f.Store.AllocRecBuf(rec);
  for (auto _ : state) {
    // The target 450000 is at row 900000, so each round reads 900,001 records. The equality test
    // is exact because i * 0.5 is exact in a double.
    f.Store.SetToBegin();
    for (;;) {
      f.Store.GetNextRecord(rec);
      if (f.Store.Eof()) break;
      double amount;
      bool blank;
      f.Store.GetField(f.Amount, rec, &amount, false, blank);
      if (amount == kScanTarget) break;
    }
  }
  f.Store.FreeRecBuf(rec);
}

void BM_LocateScan_DataSet(benchmark::State& state) {
  Fixture& f = F();
  long long n = 0, found = 0;
  f.Store.Reads = 0;
  for (auto _ : state) {
    // First runs in every round so each search starts from the top. Its reads are included in
    // records_read.
    f.DS->First();
    found += f.DS->Locate("AMOUNT", Variant(kScanTarget), 0);
    ++n;
  }
  state.counters["found"] = double(found) / double(n);
  state.counters["records_read"] = double(f.Store.Reads) / double(n);
}

}  // namespace

// These units only affect how times are printed; the ratio reporter compares each DataSet
// benchmark with its Raw counterpart.
BENCHMARK(BM_Scan_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_DataSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateBisection_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateBisection_DataSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateScan_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateScan_DataSet)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // BM_<what>_DataSet against BM_<what>_Raw.
  bench::TRatioReporter reporter("dataset", "raw store", [](const std::vector<std::string>& names) {
    std::vector<bench::TRatioReporter::TRow> rows;
    const std::string side = "_DataSet";
    for (const std::string& name : names)
      if (name.size() > side.size() && name.compare(name.size() - side.size(), side.size(), side) == 0) {
        const std::string what = name.substr(0, name.size() - side.size());
        rows.push_back({what, name, what + "_Raw"});
      }
    return rows;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
