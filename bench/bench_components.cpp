// The component layer's text work against a reference doing the same reading
// in the same run: BM_<what>_Components over BM_<what>_Reference, medians of
// several runs. Each case keeps its own block; main pairs them by name.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "components/ComponentsStartUp.h"
#include "components/DBAccessMacros.h"
#include "core/CRParser.h"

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
