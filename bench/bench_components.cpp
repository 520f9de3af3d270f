// The component layer's hot paths against a reference doing the same work
// in the same run: BM_<what>_Components over BM_<what>_Reference, medians of
// several runs where a case repeats. Each case keeps its own block; main
// pairs them by name.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "components/ComponentsStartUp.h"
#include "components/DBAccess.h"
#include "components/DBAccessMacros.h"
#include "core/CRParser.h"
#include "tests/support/AllocCounter.h"

using namespace varnoth;


// ---- macros: scan and expand 64 KB of SQL against one lexer pass ----------------
// The command scans its text for macros and then expands it; the reference
// is one pass of the SQL lexer over the same text (goal: ratio <= 1.5).
namespace macros_case {

const String& MacroSQL() {
  static const String text = [] {
    static const char* const kLines[] = {
        "SELECT o.id, o.customer, &cols FROM &tab o\r\n",
        "  WHERE o.status = 'it''s &not_a_macro' /* &nor_this */ AND o.amount > 10.5\r\n",
        "  AND o.region IN (SELECT r.id FROM regions r WHERE r.name <> &region) -- &comment\r\n",
        "  ORDER BY &order, o.created DESC;\r\n",
    };
    String sql;
    for (size_t i = 0; sql.size() < 64 * 1024; ++i) sql += kLines[i % 4];
    return sql;
  }();
  return text;
}

void BM_MacroScanExpand_Components(benchmark::State& state) {
  const String& sql = MacroSQL();
  TMacros macros;
  macros.Scan(sql);
  for (Integer i = 0; i < macros.Count(); ++i) macros.Items(i)->SetValue("value_" + std::to_string(i));
  for (auto _ : state) {
    macros.Scan(sql);
    String expanded = sql;
    macros.Expand(expanded);
    benchmark::DoNotOptimize(expanded.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sql.size()));
}

void BM_MacroScanExpand_Reference(benchmark::State& state) {
  const String& sql = MacroSQL();
  for (auto _ : state) {
    TSQLParser parser(sql);
    Integer tokens = 0;
    while (parser.GetNextToken() != lcEnd) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sql.size()));
}

BENCHMARK(BM_MacroScanExpand_Components)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MacroScanExpand_Reference)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace macros_case


// ---- parameters: DML array elements ------------------------------------------------------
// A million integer elements written and read back through the element
// accessor, against a std::vector<Variant> written and read in place.
namespace {

constexpr int kDMLElements = 1'000'000;

void BM_DMLArrayIntegers_Components(benchmark::State& state) {
  TDAParams params;
  TDAParam* param = params.CreateParam(ftInteger, "P", ptInput);
  long long peak = 0;
  {
    test::TAllocWindow window;
    param->SetValueCount(kDMLElements);
    peak = window.Peak();
  }
  long long allocs = 0;
  Integer base = 0;
  for (auto _ : state) {
    test::TAllocWindow window;
    for (int i = 0; i < kDMLElements; ++i) param->Values(i)->SetAsInteger(base + i);
    long long sum = 0;
    for (int i = 0; i < kDMLElements; ++i) sum += param->Values(i)->GetAsInteger();
    benchmark::DoNotOptimize(sum);
    allocs += window.Allocs();
    ++base;
  }
  state.counters["allocs_per_element"] = double(allocs) / (double(state.iterations()) * kDMLElements);
  state.counters["array_peak_MB"] = double(peak) / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * kDMLElements);
}
BENCHMARK(BM_DMLArrayIntegers_Components)->Unit(benchmark::kMillisecond);

void BM_DMLArrayIntegers_Reference(benchmark::State& state) {
  long long peak = 0;
  std::vector<Variant> values;
  {
    test::TAllocWindow window;
    values.resize(kDMLElements);
    peak = window.Peak();
  }
  long long allocs = 0;
  Integer base = 0;
  for (auto _ : state) {
    test::TAllocWindow window;
    for (int i = 0; i < kDMLElements; ++i) values[size_t(i)] = Variant(base + i);
    long long sum = 0;
    for (int i = 0; i < kDMLElements; ++i) sum += values[size_t(i)].AsInteger();
    benchmark::DoNotOptimize(sum);
    allocs += window.Allocs();
    ++base;
  }
  state.counters["allocs_per_element"] = double(allocs) / (double(state.iterations()) * kDMLElements);
  state.counters["array_peak_MB"] = double(peak) / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * kDMLElements);
}
BENCHMARK(BM_DMLArrayIntegers_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
// ---- end of parameters --------------------------------------------------------------------

// ---- main: pairs every BM_<what>_Components with its BM_<what>_Reference ------------
int main(int argc, char** argv) {
  StartUpComponents();
  benchmark::Initialize(&argc, argv);
  bench::TRatioReporter reporter("components", "reference", [](const std::vector<std::string>& names) {
    std::vector<bench::TRatioReporter::TRow> rows;
    const std::string side = "_Components";
    for (const std::string& name : names)
      if (name.size() > side.size() && name.compare(name.size() - side.size(), side.size(), side) == 0) {
        const std::string what = name.substr(0, name.size() - side.size());
        rows.push_back({what, name, what + "_Reference"});
      }
    return rows;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ShutDownComponents();
  return 0;
}
