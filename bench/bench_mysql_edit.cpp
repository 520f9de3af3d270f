// Posted edits through a MySQL dataset (generated UPDATE, parameters placed
// as literals, the row check) against the same UPDATE texts sent through the
// reference client library, on the private server in the same run; then
// both again on one table, taking turns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "bench/RatioReporter.h"
#include "bench/ReferenceClient.h"
#include "server/StartUp.h"
#include "platform/Fields.h"
#include "tests/mysql/MyDataSetComponents.h"
#include "tests/support/TestDb.h"


using namespace varnoth;

namespace {

// Rows are ids 1 to 1000, and each is edited once per pass.
constexpr int kRows = 1000;
const char* const kTable = "bench_mysql_edit";

// The configuration is read once, and the same optional is returned on every call. It is empty
// when no test database is configured, and the cases then skip.
std::optional<varnoth::testing::TestDbConfig> Db() {
  static const auto config = varnoth::testing::TestDbFromEnv();
  return config;
}

// Opens a session of the reference client library. If the connect fails, the handle is closed and
// null is returned, so callers only ever hold a connected session.
st_mysql* Reference(const varnoth::testing::TestDbConfig& c) {
  st_mysql* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, c.host.c_str(), c.user.c_str(), c.password.c_str(), c.database.c_str(),
                          unsigned(c.port), nullptr, 0)) {
    mysql_close(m);
    return nullptr;
  }
  return m;
}

void Run(st_mysql* m, const std::string& sql) { mysql_real_query(m, sql.data(), (unsigned long)sql.size()); }

// Drops and recreates the table, then fills it with one INSERT of the form (1, 'start'), (2,
// 'start'), up to (1000, 'start'). Each case therefore starts from the same 1000 rows.
void Fill(st_mysql* m) {
  Run(m, std::string("DROP TABLE IF EXISTS ") + kTable);
  Run(m, std::string("CREATE TABLE ") + kTable + " (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB");
  std::string insert = std::string("INSERT INTO ") + kTable + " VALUES ";
  for (int i = 1; i <= kRows; ++i) insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'start')";
  Run(m, insert);
}

// A reference session with the table filled; null (and the case skipped) without a server.
st_mysql* FilledTable(benchmark::State& state, const std::optional<varnoth::testing::TestDbConfig>& db) {
  st_mysql* m = db ? Reference(*db) : nullptr;
  if (!m) {
    state.SkipWithError("no test database");
    return nullptr;
  }
  Fill(m);
  return m;
}

// The dataset is opened on all 1000 rows, in id order, before timing. Only the edit loop is timed,
// through SetIterationTime, so connecting and opening stay out of the figure.
void BM_Edit_DataSet(benchmark::State& state) {
  const auto db = Db();
  st_mysql* m = FilledTable(state, db);
  if (!m) return;
  auto* connection = NewObject<test::TMyTestConnection>(nullptr, *db);
  connection->Connect();
  auto* ds = NewObject<test::TMyTestDataSet>(nullptr);
  ds->SetConnection(connection);
  ds->SQL().SetText(std::string("SELECT id, v FROM ") + kTable + " ORDER BY id");
  ds->Open();
  int round = 0;
  for (auto _ : state) {
    // A new value each round ("r1", "r2", and so on), so every Post changes the row instead of
    // writing the value it already holds.
    const std::string value = "r" + std::to_string(++round);
    const auto start = std::chrono::steady_clock::now();
    for (ds->First(); !ds->Eof(); ds->Next()) {
      ds->Edit();
      ds->FieldByName("v")->SetAsString(value);
      ds->Post();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  FreeAndNil(ds);
  FreeAndNil(connection);
  mysql_close(m);
}

// Sends one UPDATE per id, laid out over CRLF-separated lines. It is timed like the dataset case,
// and the table is dropped at the end.
void BM_Edit_Reference(benchmark::State& state) {
  const auto db = Db();
  st_mysql* m = FilledTable(state, db);
  if (!m) return;
  int round = 0;
  for (auto _ : state) {
    const std::string value = "r" + std::to_string(++round);
    const auto start = std::chrono::steady_clock::now();
    for (int id = 1; id <= kRows; ++id)
      Run(m, std::string("UPDATE ") + kTable + "\r\nSET\r\n  v = '" + value + "'\r\nWHERE\r\n  id = " +
                 std::to_string(id));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Run(m, std::string("DROP TABLE IF EXISTS ") + kTable);
  mysql_close(m);
}

// Counts only this thread's CPU, so time spent waiting on the server's replies is not included.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Both ways on one table, taking turns pass by pass, so that the load of a
// shared machine (and the server's flushes) fall on both alike: "ratio" is
// dataset over reference in real time, "cpu_ratio" in this thread's CPU time.
void BM_Edit_Paired(benchmark::State& state) {
  const auto db = Db();
  st_mysql* m = FilledTable(state, db);
  if (!m) return;
  auto* connection = NewObject<test::TMyTestConnection>(nullptr, *db);
  connection->Connect();
  auto* ds = NewObject<test::TMyTestDataSet>(nullptr);
  ds->SetConnection(connection);
  ds->SQL().SetText(std::string("SELECT id, v FROM ") + kTable + " ORDER BY id");
  ds->Open();
  double seconds[2] = {0, 0}, cpu[2] = {0, 0};
  int round = 0;
  // Adds the wall time and this thread's CPU time of one Work call to slot Which: 0 for the
  // dataset, 1 for the reference.
  const auto timed = [&](int Which, auto&& Work) {
    const double c0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    Work();
    seconds[Which] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu[Which] += ThreadCpuSeconds() - c0;
  };
  for (auto _ : state) {
    const std::string value = "p" + std::to_string(++round);
    timed(0, [&] {
      for (ds->First(); !ds->Eof(); ds->Next()) {
        ds->Edit();
        ds->FieldByName("v")->SetAsString(value);
        ds->Post();
      }
    });
    // The reference writes value plus "r", so its pass also changes every row the dataset pass
    // just set, and the next dataset pass changes them back again.
    const std::string again = value + "r";
    timed(1, [&] {
      for (int id = 1; id <= kRows; ++id)
        Run(m, std::string("UPDATE ") + kTable + "\r\nSET\r\n  v = '" + again + "'\r\nWHERE\r\n  id = " +
                   std::to_string(id));
    });
  }
  // The ratios divide totals over all passes. The ms counters are per pass: for example, three
  // passes totalling 1.5 s of dataset time give dataset_ms 500.
  state.counters["ratio"] = seconds[0] / seconds[1];
  state.counters["cpu_ratio"] = cpu[0] / cpu[1];
  state.counters["dataset_ms"] = seconds[0] * 1e3 / double(state.iterations());
  state.counters["libmariadb_ms"] = seconds[1] * 1e3 / double(state.iterations());
  FreeAndNil(ds);
  FreeAndNil(connection);
  Run(m, std::string("DROP TABLE IF EXISTS ") + kTable);
  mysql_close(m);
}

// Each repetition runs three passes of 1000 edits, and each case runs three repetitions. The two
// one-way cases use the times they set themselves; the paired case uses real time.
BENCHMARK(BM_Edit_DataSet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_Edit_Reference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_Edit_Paired)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const TStartUpScope startUp;
  benchmark::Initialize(&argc, argv);
  // The reporter shows the dataset case beside the reference case. The paired case appears only
  // through its own counters.
  bench::TRatioReporter reporter("dataset", "libmariadb", [](const std::vector<std::string>&) {
    return std::vector<bench::TRatioReporter::TRow>{{"1,000 posted edits", "BM_Edit_DataSet", "BM_Edit_Reference"}};
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
