// Update and refresh statements of a 10-field record set: texts per second
// and their parameter descriptions from the statement generator against
// std::string appends of the same text and as many parameter records
// (medians of several runs; goal: ratio <= 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "provider/DASQLGenerator.h"
#include "tests/support/TextOnlyProvider.h"

using namespace varnoth;

namespace {

// The ten field names, in the order both reference texts list them; entry 0, "id", is also the key
// field (FKeyFields) that each WHERE clause compares.
const std::vector<std::string> kNames = {"id",      "customer", "amount", "created", "status",
                                         "comment", "region",   "price",  "quantity", "updated_by"};

// The generator's service for this run: old and new record buffers are the same Buffer, and the
// base, final and filter texts are empty.
class BenchService : public TSQLGeneratorService {
 public:
  // One buffer shared by every BenchService; BM_GeneratedTexts sets it before the first
  // GenerateSQL, because the service hands it out for both records.
  static inline void* Buffer = nullptr;
  void* GetOldRecBuf() override { return Buffer; }
  void* GetNewRecBuf() override { return Buffer; }
  String BaseSQL() override { return {}; }
  String FinalSQL() override { return {}; }
  String FilterSQL() override { return {}; }
  // The factory whose address TDASQLGenerator receives, making a new service on each call.
  static TSQLGeneratorService* Create() { return new BenchService(); }
};

// The same texts written directly, with the same parameter records (field,
// name, place) as the generator writes for its markers, kept in a reused list.
struct ParamRecord {
  // The kNames entry the marker stands for, compared by address, not by text.
  const std::string* Field = nullptr;
  std::string Name;
  const std::string* SB = nullptr;
  // One-based position of the '?' and the position just after it, within the text SB points at.
  int Start = 0, End = 0;
};

// Appends a '?' to s and fills the next free record, growing params only when every record is in
// use, so timed calls reuse the list; e.g. s of 24 bytes gives Start 25, End 26.
void AddMarker(std::vector<ParamRecord>& params, size_t& used, std::string& s, const std::string& field) {
  if (used == params.size()) params.emplace_back();
  ParamRecord& p = params[used++];
  p.Field = &field;
  p.Name = field;
  p.SB = &s;
  p.Start = int(s.size()) + 1;
  s += '?';
  p.End = int(s.size()) + 1;
}

// "UPDATE orders SET" with every field set to a marker, then "WHERE id = ?": eleven markers in
// all.
std::string ReferenceUpdate(std::vector<ParamRecord>& params) {
  size_t used = 0;
  std::string s = "UPDATE orders\r\nSET\r\n  ";
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (i) s += ", ";
    s += kNames[i];
    s += " = ";
    AddMarker(params, used, s, kNames[i]);
  }
  s += "\r\nWHERE\r\n  id = ";
  AddMarker(params, used, s, kNames[0]);
  // Drops records left over from a longer earlier call, so params.size() equals this text's marker
  // count.
  params.resize(used);
  return s;
}

// Selects each field under the alias _0 to _9, with a single marker for the id in WHERE.
std::string ReferenceRefresh(std::vector<ParamRecord>& params) {
  size_t used = 0;
  std::string s = "SELECT ";
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (i) s += ", ";
    s += kNames[i];
    s += " AS _";
    s += std::to_string(i);
  }
  s += " FROM orders\r\nWHERE\r\n  id = ";
  AddMarker(params, used, s, kNames[0]);
  params.resize(used);
  return s;
}

// Taken by value so sorting leaves the caller's list alone; needs at least one value, and with
// seven runs returns the fourth smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Argument 0 times UPDATE texts, 1 REFRESH texts; before timing, the generator's text and
// parameter count must equal the reference's.
void BM_GeneratedTexts(benchmark::State& state) {
  const bool refresh = state.range(0) == 1;
  TObjectPtr<test::TTextOnlyRecordSet> rs(NewObject<test::TTextOnlyRecordSet>());
  rs->FieldNames = kNames;
  rs->SetSQL("SELECT * FROM orders");
  rs->Open();
  rs->TablesInfo()->Add()->SetTableName("orders");
  rs->FKeyFields = "id";
  rs->InitUpdatingTableIdx();
  for (Integer i = 0; i < rs->Fields().Count(); ++i)
    static_cast<TCRFieldDesc*>(rs->Fields().Items(i))->SetTableInfo(rs->GetUpdatingTableInfo());
  void* buf = nullptr;
  rs->AllocRecBuf(buf);
  rs->InitRecord(buf);
  // Field i gets the value i.
  for (Integer i = 0; i < rs->Fields().Count(); ++i) rs->PutFieldAsVariant(rs->Fields().Items(i), buf, i);
  BenchService::Buffer = buf;
  TDASQLGenerator gen(&BenchService::Create);
  gen.SetIRecordSet(rs.get());
  const _TStatementType kind = refresh ? _stRefresh : _stUpdate;
  TDAParamsInfo infos;
  std::vector<ParamRecord> records;
  const std::string want = refresh ? ReferenceRefresh(records) : ReferenceUpdate(records);
  // On a mismatch the run is skipped and the timing loop makes no iteration.
  if (gen.GenerateSQL(infos, kind, false) != want || size_t(infos.Count()) != records.size())
    state.SkipWithError("generated text or parameter count differs from the reference");

  constexpr int kTexts = 20000;
  using Clock = std::chrono::steady_clock;
  // One iteration (see the registration); within each of the seven runs the generator goes first,
  // then the reference.
  for (auto _ : state) {
    std::vector<double> generated, reference;
    for (int run = 0; run < 7; ++run) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kTexts; ++i) benchmark::DoNotOptimize(gen.GenerateSQL(infos, kind, false));
      const auto t1 = Clock::now();
      for (int i = 0; i < kTexts; ++i) benchmark::DoNotOptimize(refresh ? ReferenceRefresh(records) : ReferenceUpdate(records));
      const auto t2 = Clock::now();
      generated.push_back(std::chrono::duration<double>(t1 - t0).count());
      reference.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    const double g = Median(generated), r = Median(reference);
    state.counters["texts_per_s"] = kTexts / g;
    state.counters["reference_per_s"] = kTexts / r;
    // Generator time over reference time; e.g. g = 0.05 s and r = 0.02 s give 400,000 and
    // 1,000,000 texts/s and a ratio of 2.5.
    state.counters["ratio"] = g / r;
    std::printf("%s, 10 fields: generator %.0f texts/s, std::string appends %.0f texts/s (ratio %.2f)\n",
                refresh ? "REFRESH" : "UPDATE", kTexts / g, kTexts / r, g / r);
  }
  rs->FreeRecBuf(buf);
}
BENCHMARK(BM_GeneratedTexts)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
