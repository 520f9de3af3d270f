// The component layer's hot paths against a reference doing the same work
// in the same run: BM_<what>_Components over BM_<what>_Reference, medians of
// several runs where a case repeats. Each case keeps its own block; main
// pairs them by name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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

// Times writing every element with Set(i, value) and reading them back with
// Get(i); Build makes the array, whose peak heap use is reported.
template <class Build, class Set, class Get>
void RunElements(benchmark::State& state, Build build, Set set, Get get) {
  long long peak = 0;
  {
    test::TAllocWindow window;
    build();
    peak = window.Peak();
  }
  long long allocs = 0;
  Integer base = 0;
  for (auto _ : state) {
    test::TAllocWindow window;
    for (int i = 0; i < kDMLElements; ++i) set(i, base + i);
    long long sum = 0;
    for (int i = 0; i < kDMLElements; ++i) sum += get(i);
    benchmark::DoNotOptimize(sum);
    allocs += window.Allocs();
    ++base;
  }
  state.counters["allocs_per_element"] = double(allocs) / (double(state.iterations()) * kDMLElements);
  state.counters["array_peak_MB"] = double(peak) / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * kDMLElements);
}

void BM_DMLArrayIntegers_Components(benchmark::State& state) {
  TDAParams params;
  TDAParam* param = params.CreateParam(ftInteger, "P", ptInput);
  RunElements(
      state, [&] { param->SetValueCount(kDMLElements); },
      [&](int i, Integer v) { param->Values(i)->SetAsInteger(v); },
      [&](int i) { return param->Values(i)->GetAsInteger(); });
}
BENCHMARK(BM_DMLArrayIntegers_Components)->Unit(benchmark::kMillisecond);

void BM_DMLArrayIntegers_Reference(benchmark::State& state) {
  std::vector<Variant> values;
  RunElements(
      state, [&] { values.resize(kDMLElements); }, [&](int i, Integer v) { values[size_t(i)] = Variant(v); },
      [&](int i) { return values[size_t(i)].AsInteger(); });
}
BENCHMARK(BM_DMLArrayIntegers_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
// ---- end of parameters --------------------------------------------------------------------

// ---- direct statements: ExecSQL of a three-parameter INSERT on the server ------------------
// 10,000 inserts through the connection's ExecSQL on the pass-through
// provider (text set, parameters rebuilt and bound, run, released), against
// the same final text and values sent straight through the direct MySQL API
// as the provider sends them (goal: the components reach >= 0.95 of the
// reference's rate, a time ratio <= 1.05). The server is shared with other
// work on the machine, so the two sides take turns, seven rounds each, and
// each reports the median of its rounds.
namespace exec_sql_case {

constexpr int kInserts = 10'000;
constexpr int kRounds = 7;
const String kTable = "bench_execsql";
const String kInsert = "INSERT INTO " + kTable + " VALUES (:id, :name, :amount)";
const String kFinal = "INSERT INTO " + kTable + " VALUES (?, ?, ?)";

String Name(int i) { return "name " + std::to_string(i % 997); }

// An empty in-memory table, so that the server's disk takes no part.
void ResetTable(test::TPassThroughConnection& server) {
  server.Query("CREATE TABLE IF NOT EXISTS " + kTable + " (id INT, name VARCHAR(32), amount DOUBLE) ENGINE=MEMORY");
  server.Query("TRUNCATE TABLE " + kTable);
}

void InsertComponents(TCustomDAConnection& c) {
  for (int i = 0; i < kInserts; ++i) c.ExecSQL(kInsert, {i, Name(i), i * 0.5});
}

void InsertReference(test::TPassThroughConnection& server, TParamDescs& params) {
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = static_cast<MYSQL>(server.Handle());
  for (int i = 0; i < kInserts; ++i) {
    params.Items(0)->SetValue(i);
    params.Items(1)->SetValue(Name(i));
    params.Items(2)->SetValue(i * 0.5);
    MYSQL_STMT st = api.mysql_stmt_init(h);
    const bool ok = api.mysql_stmt_prepare(st, kFinal.data(), Cardinal(kFinal.size())) == 0 &&
                    api.mysql_stmt_param_count(st) == 3 && api._mysql_stmt_execute(st, &params, true) == 0;
    benchmark::DoNotOptimize(api.mysql_stmt_affected_rows(st));
    benchmark::DoNotOptimize(api.mysql_stmt_field_count(st));
    api.mysql_stmt_close(st);
    if (!ok) throw Exception("insert failed");
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds of each side's rounds, measured once, turn about; empty without a
// server. Beside the time, the client's own CPU time of each round (the
// server's share of the time varies most on a loaded machine), and the
// allocations of an insert, counted in the first round.
struct Side {
  std::vector<double> Seconds, CpuSeconds;
  double Allocs = 0;
};
struct Rounds {
  Side Components, Reference;
  String Error;
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class Insert>
void TimeRound(int round, Side& side, Insert insert) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const double cpuStart = ThreadCpuSeconds();
  if (round == 0) {
    test::TAllocWindow window;
    insert();
    side.Allocs = double(window.Allocs()) / kInserts;
  } else {
    insert();
  }
  side.CpuSeconds.push_back(ThreadCpuSeconds() - cpuStart);
  side.Seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
}

const Rounds& Measure() {
  static const Rounds rounds = [] {
    Rounds r;
    const auto config = varnoth::testing::TestDbFromEnv();
    if (!config) {
      r.Error = "no test database (VARNOTH_TEST_DB_*)";
      return r;
    }
    auto* c = NewObject<test::TPassThroughDAConnection>(nullptr);
    test::TPassThroughConnection server;
    TParamDescs params;
    try {
      c->Config = *config;
      c->Connect();
      server.Open(*config);
      // The types and direction the command binds for these values.
      const Word types[] = {dtInt32, dtWideString, dtFloat};
      for (Word type : types) {
        auto* desc = new TParamDesc();
        desc->SetDataType(type);
        desc->SetParamType(pdInputOutput);
        params.Add(desc);
      }
      for (int round = 0; round < kRounds; ++round) {
        ResetTable(server);
        TimeRound(round, r.Components, [&] { InsertComponents(*c); });
        ResetTable(server);
        TimeRound(round, r.Reference, [&] { InsertReference(server, params); });
      }
      server.Query("DROP TABLE IF EXISTS " + kTable);
    } catch (const Exception& e) {
      r.Error = e.Message();
      r.Components = r.Reference = Side();
    }
    FreeAndNil(c);
    return r;
  }();
  return rounds;
}

void Report(benchmark::State& state, const Side& side) {
  if (side.Seconds.empty()) return state.SkipWithError(Measure().Error.c_str());
  for (auto _ : state) state.SetIterationTime(Median(side.Seconds));
  state.SetItemsProcessed(state.iterations() * kInserts);
  state.counters["allocs_per_insert"] = side.Allocs;
  state.counters["client_cpu_us_per_insert"] = Median(side.CpuSeconds) * 1e6 / kInserts;
}

void BM_ExecSQLInsert_Components(benchmark::State& state) { Report(state, Measure().Components); }
void BM_ExecSQLInsert_Reference(benchmark::State& state) { Report(state, Measure().Reference); }

BENCHMARK(BM_ExecSQLInsert_Components)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ExecSQLInsert_Reference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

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
