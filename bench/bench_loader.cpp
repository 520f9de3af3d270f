// Bulk load of 1,000,000 rows of bench_fetch's six columns (int, bigint,
// varchar(50), datetime, decimal(12,2), text of about 100 bytes) into an
// empty table, three ways:
// (l) the loader component over the MySQL loader (RowsPerQuery 0: statements
//     of up to 160 KB), the application handing typed values row by row;
// (a) the reference C client sending the same rows as a TSV file with
//     LOAD DATA LOCAL INFILE (the file written before timing);
// (b) the reference C client building multi-row INSERTs of up to 160 KB
//     from the same rows and sending them.
// The rows are generated before timing. Each run is a child process (its CPU
// time, allocations and peak heap are its own); the ways take turns and the
// figures are medians over VARNOTH_BENCH_ROUNDS rounds (default 3), ratios
// taken within a round.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Summary.h"
#include "bench/ReferenceClient.h"
#include "bench/ReferenceFetch.h"
#include "components/DALoader.h"
#include "components/Zov.h"
#include "platform/DateTime.h"
#include "server/StartUp.h"
#include "tests/mysql/LoaderComponents.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/ZovTestConnection.h"

using namespace varnoth;

namespace {

// Every way must end with exactly this many rows in the table, or InChild stops the benchmark with
// status 3.
constexpr long kRows = 1000000;
// InsertsLoad starts a new INSERT before a statement would grow past this many bytes.
constexpr size_t kStatementBytes = 163840;
const std::string kTable = "bench_loader_rows";
// The column list is shared by LOAD DATA and the INSERTs, so both fill the columns in the TSV's
// field order.
const std::string kColumns = "(i, b, v, d, m, t)";

using reference::Server;

// One generated row in plain values; each way turns it into its own form: typed variants, TSV text
// or SQL literals.
struct Row {
  int i;
  long long b;
  std::string v;
  int seconds;  // after 2020-01-01
  long long cents;
  std::string t;
};

// Filled once in main before any fork, so every child reads the same rows through its copy of the
// parent's memory without generating them again.
std::vector<Row> gRows;

// Builds rows 1 to kRows; for s = 7, b = 7,000,049, v = "customer name 7" and t starts as "note 7
// ".
void Generate() {
  gRows.reserve(kRows);
  for (long s = 1; s <= kRows; ++s) {
    Row r;
    r.i = int(s);
    r.b = s * 1000003LL;
    r.v = "customer name " + std::to_string(s);
    r.seconds = int(s);
    r.cents = s;  // seq / 100 with two decimals
    r.t = "note " + std::to_string(s) + " ";
    const std::string fill = "abcdefghij";
    while (r.t.size() < 100) r.t += fill[(r.t.size()) % 10];
    gRows.push_back(std::move(r));
  }
}

// Formats the datetime as text, counting days through a table that gives February 29 days for
// 2020; for 90061 seconds, day 1 and rest 3661 give "2020-01-02 01:01:01".
std::string DateText(int seconds) {
  // 2020-01-01 plus seconds; 1,000,000 s stay within 2020.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int day = seconds / 86400, rest = seconds % 86400, month = 0;
  while (day >= days[month]) day -= days[month++];
  char buf[64];  // room for any int: g++ -O2 checks the widest
  std::snprintf(buf, sizeof buf, "2020-%02d-%02d %02d:%02d:%02d", month + 1, day + 1, rest / 3600, rest / 60 % 60,
                rest % 60);
  return buf;
}

// Writes whole units, a dot and two digits; 12345 gives "123.45" and 5 gives "0.05".
std::string CentsText(long long c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", c / 100, c % 100);
  return buf;
}

Server Env() {
  auto get = [](const char* n) { const char* v = std::getenv(n); return std::string(v ? v : ""); };
  return Server{get("VARNOTH_TEST_DB_HOST"), get("VARNOTH_TEST_DB_USER"), get("VARNOTH_TEST_DB_PASSWORD"),
                get("VARNOTH_TEST_DB_NAME"), unsigned(std::atoi(get("VARNOTH_TEST_DB_PORT").c_str()))};
}

// Local infile is switched on before connecting, which LoadDataLoad needs to send the client-side
// file; a failed connection ends the process with status 2.
st_mysql* RefConnect(const Server& e) {
  st_mysql* h = mysql_init(nullptr);
  const unsigned localInfile = 1;
  mysql_options(h, 8 /* MYSQL_OPT_LOCAL_INFILE */, &localInfile);
  if (!mysql_real_connect(h, e.host.c_str(), e.user.c_str(), e.password.c_str(), e.db.c_str(), e.port, nullptr, 0)) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(h));
    std::exit(2);
  }
  return h;
}

// A failed query ends the process at once with status 2, so inside a child the parent sees the
// exit status and reports the way as failed.
void RefQuery(st_mysql* h, const std::string& sql) {
  if (mysql_real_query(h, sql.data(), sql.size()) != 0) {
    std::fprintf(stderr, "query: %s\n", mysql_error(h));
    _exit(2);
  }
  // Any result is stored and freed at once, so the connection is ready for the next statement.
  if (st_mysql_res* r = mysql_store_result(h)) mysql_free_result(r);
}

// Gives each run an empty table on its own connection, before the child starts and outside the
// timing.
void Recreate(const Server& e) {
  st_mysql* h = RefConnect(e);
  RefQuery(h, "DROP TABLE IF EXISTS " + kTable);
  RefQuery(h, "CREATE TABLE " + kTable +
                  " (i INT NOT NULL, b BIGINT, v VARCHAR(50), d DATETIME, m DECIMAL(12,2), t TEXT) CHARSET latin1");
  mysql_close(h);
}

// ---- the three ways: connect (not timed), load (timed), close ----

struct Way {
  const char* name;
  void* (*connect)(const Server&);
  void (*load)(void*);
  void (*close)(void*);
};

struct ComponentRun {
  TZovConnection* connection;
  test::TZovTestLoader* loader;
};

void* ComponentConnect(const Server& e) {
  StartUp();
  varnoth::testing::TestDbConfig db;
  db.host = e.host;
  db.user = e.user;
  db.password = e.password;
  db.database = e.db;
  db.port = e.port;
  auto* run = new ComponentRun;
  run->connection = NewObject<TZovConnection>(nullptr);
  // Sets up the connection from the test configuration; Charset latin1 below matches the table's
  // character set.
  test::PointAtServer(*run->connection, db, e.db, false);
  run->connection->SpecificOptions().SetValue("Charset", "latin1");
  run->connection->Connect();
  run->loader = NewObject<test::TZovTestLoader>(nullptr);
  run->loader->SetConnection(run->connection);
  run->loader->SetTableName(kTable);
  const TDateTime base = EncodeDateTime(2020, 1, 1, 0, 0, 0, 0);
  // The callback runs inside Load and is timed with it; it hands over all of gRows with row
  // numbers starting at 1.
  run->loader->SetOnPutData([base](TDALoader* Sender) {
    Integer row = 1;
    for (const Row& r : gRows) {
      Sender->PutColumnData(0, row, Variant(r.i));
      Sender->PutColumnData(1, row, Variant(Int64(r.b)));
      Sender->PutColumnData(2, row, Variant(String(r.v)));
      // The date is base plus a fraction of days, so 90061 seconds adds about 1.0424 days.
      Sender->PutColumnData(3, row, Variant::FromDate(base + r.seconds / 86400.0));
      Sender->PutColumnData(4, row, Variant(Currency::FromDouble(double(r.cents) / 100)));
      Sender->PutColumnData(5, row, Variant(String(r.t)));
      ++row;
    }
  });
  return run;
}

// Load fills the table through the OnPutData callback set in ComponentConnect.
void ComponentLoad(void* h) { static_cast<ComponentRun*>(h)->loader->Load(); }

void ComponentClose(void* h) {
  auto* run = static_cast<ComponentRun*>(h);
  FreeAndNil(run->loader);
  FreeAndNil(run->connection);
  delete run;
}

// The TSV file is written in main before the rounds start and removed after the last round.
const char* kTsvPath = "/tmp/bench_loader_rows.tsv";

void* RefConnectWay(const Server& e) { return RefConnect(e); }
void RefClose(void* h) { mysql_close(static_cast<st_mysql*>(h)); }

// The TSV uses tab between fields and newline between rows, which are LOAD DATA's default
// separators.
void LoadDataLoad(void* h) {
  RefQuery(static_cast<st_mysql*>(h), "LOAD DATA LOCAL INFILE '" + std::string(kTsvPath) + "' INTO TABLE " + kTable +
                                          " " + kColumns);
}

// Escapes quotes and backslashes with a backslash, so O'Neil becomes 'O\'Neil'.
void AppendQuoted(std::string& out, const std::string& s) {
  out += '\'';
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
}

// Builds each row's literal in a reused buffer, then either appends it to the current statement or
// sends the statement first.
void InsertsLoad(void* h) {
  auto* mysql = static_cast<st_mysql*>(h);
  const std::string head = "INSERT INTO " + kTable + " " + kColumns + " VALUES ";
  std::string statement, row;
  statement.reserve(kStatementBytes);
  row.reserve(1000);
  statement = head;
  for (const Row& r : gRows) {
    row.clear();
    row += '(';
    row += std::to_string(r.i);
    row += ", ";
    row += std::to_string(r.b);
    row += ", ";
    AppendQuoted(row, r.v);
    row += ", '";
    row += DateText(r.seconds);
    row += "', ";
    row += CentsText(r.cents);
    row += ", ";
    AppendQuoted(row, r.t);
    row += ')';
    // The current statement is sent only if it already holds a row, so a row larger than the limit
    // is still sent, alone in its own statement.
    if (statement.size() + row.size() + 12 > kStatementBytes && statement.size() > head.size()) {
      RefQuery(mysql, statement);
      statement = head;
    }
    // The comma goes in only after the first row, since the statement at that point is just head.
    if (statement.size() > head.size()) statement += ", ";
    statement += row;
  }
  // Sends the last statement, which holds the rows left over after the final flush.
  if (statement.size() > head.size()) RefQuery(mysql, statement);
}

const Way kWays[] = {
    {"(l) loader component, RowsPerQuery 0", &ComponentConnect, &ComponentLoad, &ComponentClose},
    {"(a) reference LOAD DATA LOCAL INFILE", &RefConnectWay, &LoadDataLoad, &RefClose},
    {"(b) reference INSERTs of 160 KB", &RefConnectWay, &InsertsLoad, &RefClose},
};
constexpr int kCount = 3;

struct Measure {
  double wallSeconds = 0;
  double userSeconds = 0;
  double sysSeconds = 0;
  long long allocs = 0;
  long long peakBytes = 0;  // highest live heap bytes during the load
  // For example, 1,000,000 rows in 4 seconds give 250,000 rows/s.
  double RowsPerSecond() const { return kRows / wallSeconds; }
  double CpuNsPerRow() const { return (userSeconds + sysSeconds) * 1e9 / kRows; }
};

double Seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

// Counts the table's rows on a new connection; it answers -1 when there is no result or the count
// is NULL.
long CountRows(const Server& e) {
  st_mysql* h = RefConnect(e);
  const std::string sql = "SELECT COUNT(*) FROM " + kTable;
  mysql_real_query(h, sql.data(), sql.size());
  st_mysql_res* r = mysql_store_result(h);
  char** row = r ? mysql_fetch_row(r) : nullptr;
  const long n = row && row[0] ? std::atol(row[0]) : -1;
  if (r) mysql_free_result(r);
  mysql_close(h);
  return n;
}

// Recreates the table, runs connect, the timed load and close in a forked child, and reads that
// child's Measure back through a pipe.
Measure InChild(const Way& w, const Server& e) {
  Recreate(e);
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    void* conn = w.connect(e);
    rusage r0{}, r1{};
    Measure m;
    {
      // The CPU times, the allocation window and the wall clock all cover only the load, not
      // connect or close.
      getrusage(RUSAGE_SELF, &r0);
      const test::TAllocWindow window;
      const auto t0 = std::chrono::steady_clock::now();
      w.load(conn);
      m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      m.allocs = window.Allocs();
      m.peakBytes = window.Peak();
      getrusage(RUSAGE_SELF, &r1);
    }
    w.close(conn);
    m.userSeconds = Seconds(r1.ru_utime) - Seconds(r0.ru_utime);
    m.sysSeconds = Seconds(r1.ru_stime) - Seconds(r0.ru_stime);
    if (write(fds[1], &m, sizeof m) != sizeof m) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  // A short read sets the time to zero, and the check below then treats the run as failed.
  if (read(fds[0], &m, sizeof m) != sizeof m) m.wallSeconds = 0;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || m.wallSeconds <= 0) {
    std::fprintf(stderr, "%s failed\n", w.name);
    std::exit(2);
  }
  // Checks the result after the child has exited, so a way that ends cleanly with missing rows
  // still stops the benchmark.
  const long n = CountRows(e);
  if (n != kRows) {
    std::fprintf(stderr, "%s loaded %ld rows\n", w.name, n);
    std::exit(3);
  }
  return m;
}

// With rounds at least 1 the vector is never empty; {3, 1, 2} gives 2 and {1, 2, 3, 4} gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Reads the first two fields of /proc/loadavg, the 1- and 5-minute averages.
std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five;
  f >> one >> five;
  return one + " " + five;
}

}  // namespace

int main() {
  const Server e = Env();
  if (e.host.empty() || e.port == 0) {
    std::printf("bench_loader: no test server (VARNOTH_TEST_DB_*); skipped\n");
    return 0;
  }
  const char* roundsEnv = std::getenv("VARNOTH_BENCH_ROUNDS");
  // Defaults to 3 rounds and never goes below 1, even if the variable is 0 or not a number.
  const int rounds = std::max(1, roundsEnv ? std::atoi(roundsEnv) : 3);
  // Rows and the TSV are made before any run, so neither is counted in the figures.
  Generate();
  {
    std::ofstream tsv(kTsvPath, std::ios::binary);
    for (const Row& r : gRows)
      tsv << r.i << '\t' << r.b << '\t' << r.v << '\t' << DateText(r.seconds) << '\t' << CentsText(r.cents) << '\t'
          << r.t << '\n';
  }
  const std::string loadBefore = LoadAverage();
  std::vector<Measure> runs[kCount];
  // The ways take turns inside each round, so changing load on the machine falls on each of them
  // alike.
  for (int round = 0; round < rounds; ++round)
    for (int k = 0; k < kCount; ++k) runs[k].push_back(InChild(kWays[k], e));
  std::remove(kTsvPath);
  {
    st_mysql* h = RefConnect(e);
    RefQuery(h, "DROP TABLE IF EXISTS " + kTable);
    mysql_close(h);
  }

  std::printf("bench_loader: %ld rows x 6 columns, %d rounds (l a b taking turns); load average %s -> %s\n", kRows,
              rounds, loadBefore.c_str(), LoadAverage().c_str());
  std::printf("%-40s %10s %8s %12s %11s %12s\n", "method (medians)", "rows/s", "seconds", "CPU ns/row",
              "allocs/row", "peak heap KiB");
  for (int k = 0; k < kCount; ++k) {
    std::vector<double> rate, wall, cpu, allocs, peak;
    for (const Measure& m : runs[k]) {
      rate.push_back(m.RowsPerSecond());
      wall.push_back(m.wallSeconds);
      cpu.push_back(m.CpuNsPerRow());
      allocs.push_back(double(m.allocs) / kRows);
      peak.push_back(double(m.peakBytes) / 1024);
    }
    std::printf("%-40s %10.0f %8.2f %12.0f %11.3f %12.0f\n", kWays[k].name, Median(rate), Median(wall), Median(cpu),
                Median(allocs), Median(peak));
  }
  // Takes the ratio within each round and then the median of those ratios, not a ratio of two
  // medians.
  auto ratio = [&](int x, int y, bool cpu) {
    std::vector<double> v;
    for (int r = 0; r < rounds; ++r)
      v.push_back(cpu ? runs[x][size_t(r)].CpuNsPerRow() / runs[y][size_t(r)].CpuNsPerRow()
                      : runs[x][size_t(r)].RowsPerSecond() / runs[y][size_t(r)].RowsPerSecond());
    return Median(v);
  };
  std::printf("rows/s: (l)/(b) = %.3f (goal >= 0.95), (l)/(a) = %.3f; client CPU per row (l)/(b) = %.3f\n",
              ratio(0, 2, false), ratio(0, 1, false), ratio(0, 2, true));
  bench::Summary("load rows/s", ratio(0, 2, false), "C client INSERTs of 160 KB (speed)");
  return 0;
}
