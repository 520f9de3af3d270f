// The component layer's hot paths against a reference doing the same work
// in the same run: BM_<what>_Components over BM_<what>_Reference, medians of
// several runs where a case repeats. Each case keeps its own block; main
// pairs them by name.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "components/ComponentsStartUp.h"
#include "components/DBAccess.h"
#include "components/DBAccessMacros.h"
#include "core/CRParser.h"
#include "net/MySqlApiDirectZov.h"
#include "tests/components/PassThroughConnection.h"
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

// ---- direct statements: ExecSQL of a three-parameter INSERT on the server ------------------
// 10,000 inserts through the connection's ExecSQL on the pass-through
// provider (text set, parameters rebuilt and bound, run, released), against
// the same final text and values sent straight through the direct MySQL API
// as the provider sends them (goal: the components reach >= 0.95 of the
// reference's rate, a time ratio <= 1.05).
namespace exec_sql_case {

constexpr int kInserts = 10'000;
const String kTable = "bench_execsql";
const String kInsert = "INSERT INTO " + kTable + " VALUES (:id, :name, :amount)";
const String kFinal = "INSERT INTO " + kTable + " VALUES (?, ?, ?)";

std::optional<varnoth::testing::TestDbConfig> Config() {
  static const std::optional<varnoth::testing::TestDbConfig> config = varnoth::testing::TestDbFromEnv();
  return config;
}

String Name(int i) { return "name " + std::to_string(i % 997); }

// An empty in-memory table, so that the server's disk takes no part.
void ResetTable(test::TPassThroughConnection& server) {
  server.Query("CREATE TABLE IF NOT EXISTS " + kTable +
               " (id INT, name VARCHAR(32), amount DOUBLE) ENGINE=MEMORY");
  server.Query("TRUNCATE TABLE " + kTable);
}

void BM_ExecSQLInsert_Components(benchmark::State& state) {
  if (!Config()) return state.SkipWithError("no test database (VARNOTH_TEST_DB_*)");
  auto* c = NewObject<test::TPassThroughDAConnection>(nullptr);
  c->Config = *Config();
  c->Connect();
  for (auto _ : state) {
    state.PauseTiming();
    ResetTable(*c->Server());
    state.ResumeTiming();
    for (int i = 0; i < kInserts; ++i) c->ExecSQL(kInsert, {i, Name(i), i * 0.5});
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
  FreeAndNil(c);
}

void BM_ExecSQLInsert_Reference(benchmark::State& state) {
  if (!Config()) return state.SkipWithError("no test database (VARNOTH_TEST_DB_*)");
  test::TPassThroughConnection server;
  server.Open(*Config());
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = static_cast<MYSQL>(server.Handle());
  TParamDescs params;
  const Word types[] = {dtInt32, dtString, dtFloat};
  for (Word type : types) {
    auto* desc = new TParamDesc();
    desc->SetDataType(type);
    desc->SetParamType(pdInput);
    params.Add(desc);
  }
  for (auto _ : state) {
    state.PauseTiming();
    ResetTable(server);
    state.ResumeTiming();
    for (int i = 0; i < kInserts; ++i) {
      params.Items(0)->SetValue(i);
      params.Items(1)->SetValue(Name(i));
      params.Items(2)->SetValue(i * 0.5);
      MYSQL_STMT st = api.mysql_stmt_init(h);
      if (api.mysql_stmt_prepare(st, kFinal.data(), Cardinal(kFinal.size())) != 0 ||
          api.mysql_stmt_param_count(st) != 3 || api._mysql_stmt_execute(st, &params, true) != 0) {
        api.mysql_stmt_close(st);
        return state.SkipWithError("insert failed");
      }
      benchmark::DoNotOptimize(api.mysql_stmt_affected_rows(st));
      benchmark::DoNotOptimize(api.mysql_stmt_field_count(st));
      api.mysql_stmt_close(st);
    }
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
  server.Query("DROP TABLE IF EXISTS " + kTable);
}

BENCHMARK(BM_ExecSQLInsert_Components)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ExecSQLInsert_Reference)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace exec_sql_case
// ---- end of direct statements --------------------------------------------------------------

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
