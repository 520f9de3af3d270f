// Fetch of 1,000,000 rows x 6 columns (int, bigint, varchar(50), datetime,
// decimal(12,2), text of about 100 bytes) from the test server, four ways:
// (a) the reference C client's text loop (mysql_use_result, mysql_fetch_row),
// (b) the direct API over the text protocol, (c) its prepared statements in
// the binary protocol and (d) the reference client's prepared statements.
// Every value of every row is touched the same way (length plus first byte).
//
// Then the MySQL record set with FetchAll on, every row kept in its store,
// (e) over text and (f) over prepared rows, against the reference client
// doing the same work, (g) text and (h) prepared: each value converted to
// its native type (the text to a string of its own) and every row kept.
//
// Rows/s is mostly the server's, so the client's own CPU time per row
// (getrusage, user + system, over the query and the fetch) is reported too.
// Each run is a child process, so its CPU time and peak memory are its own;
// the variants take turns (a b c d a b c d ...) so that the load of a shared
// machine falls on all of them alike, and the figures are medians over the
// rounds (ratios are taken within a round). VARNOTH_BENCH_ROUNDS sets the
// number of rounds (7); VARNOTH_BENCH_ONLY (letters, e.g. "fh") runs only
// those variants, for profiling one of them. The table should fit the server's buffer pool
// (scripts/mariadb-local.sh: VARNOTH_DB_BUFFER_POOL); the header says whether it does.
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
#include "tests/support/AllocCounter.h"
#include "bench/ReferenceFetch.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "net/MySqlApiDirectZov.h"
#include "net/MySqlStmtZov.h"
#include "provider/CRProps.h"
#include "server/StartUp.h"

using namespace varnoth;

namespace {

constexpr long kRows = 1000000;
const std::string kTable = "bench_fetch_rows";
const std::string kSelect = "SELECT i, b, v, d, m, t FROM " + kTable;

using reference::Server;
using reference::Tally;

Server Env() {
  auto get = [](const char* n) { const char* v = std::getenv(n); return std::string(v ? v : ""); };
  return Server{get("VARNOTH_TEST_DB_HOST"), get("VARNOTH_TEST_DB_USER"), get("VARNOTH_TEST_DB_PASSWORD"),
                get("VARNOTH_TEST_DB_NAME"), unsigned(std::atoi(get("VARNOTH_TEST_DB_PORT").c_str()))};
}

MYSQL Connect(TMySQLAPIDirect& api, const Server& e) {
  MYSQL h = api.mysql_init(nullptr);
  if (!api.mysql_real_connect(h, e.host, e.user, e.password, e.db, e.port, "", 0)) {
    std::fprintf(stderr, "connect: %s\n", api.mysql_error(h).c_str());
    std::exit(2);
  }
  return h;
}

void Touch(const TMySqlBinds& b, Tally& t) {
  for (const TMySqlBind& it : b.Items)
    if (!it.IsNull) t.sum += Cardinal(it.Length) + b.Buffer[it.Offset];
  ++t.rows;
}

// One way of fetching: connects (not measured), then fetch runs the query and reads every row.
struct Variant {
  const char* name;
  void* (*connect)(const Server&);
  Tally (*fetch)(void*);
  void (*close)(void*);
};

void* DirectConnect(const Server& e) { return Connect(MyAPIDirect(), e); }
void DirectClose(void* h) { MyAPIDirect().mysql_close(static_cast<MYSQL>(h)); }

Tally DirectText(void* conn) {
  TMySQLAPIDirect& api = MyAPIDirect();
  const MYSQL h = static_cast<MYSQL>(conn);
  Tally t;
  api.mysql_real_query(h, kSelect.data(), Cardinal(kSelect.size()));
  MYSQL_RES r = api.mysql_use_result(h);
  while (MYSQL_ROW row = api.mysql_fetch_row(r)) Touch(*FromHandle<TMySqlBinds>(row), t);
  api.mysql_free_result(r);
  return t;
}

Tally DirectPrepared(void* conn) {
  TMySQLAPIDirect& api = MyAPIDirect();
  const MYSQL h = static_cast<MYSQL>(conn);
  Tally t;
  MYSQL_STMT st = api.mysql_stmt_init(h);
  if (api.mysql_stmt_prepare(st, kSelect.data(), Cardinal(kSelect.size())) != 0 ||
      api._mysql_stmt_execute(st, nullptr, false) != 0 || api._mysql_stmt_bind_result(st) != 0) {
    std::fprintf(stderr, "prepared: %s\n", api.mysql_stmt_error(st).c_str());
    std::exit(2);
  }
  MYSQL_ROW row = nullptr;
  while (api._mysql_stmt_fetch(st, row) == 0) Touch(*FromHandle<TMySqlBinds>(row), t);
  api.mysql_stmt_close(st);
  return t;
}

// A record set and its connection; the rows stay in the store until close.
struct RecordSetRun {
  TMySQLConnection* connection = nullptr;
  TMySQLRecordSet* recordSet = nullptr;
};

void* RecordSetConnect(const Server& e) {
  StartUp();
  auto* run = new RecordSetRun;
  run->connection = NewObject<TMySQLConnection>();
  run->connection->SetServer(e.host);
  run->connection->SetUsername(e.user);
  run->connection->SetPassword(e.password);
  run->connection->SetProp(prPort, Integer(e.port));
  run->connection->SetProp(prDatabase, e.db);
  run->connection->Connect("");
  return run;
}

void RecordSetClose(void* h) {
  auto* run = static_cast<RecordSetRun*>(h);
  FreeAndNil(run->recordSet);
  run->connection->Disconnect();
  FreeAndNil(run->connection);
  delete run;
}

Tally RecordSetFetch(void* h, bool prepared) {
  auto* run = static_cast<RecordSetRun*>(h);
  run->recordSet = NewObject<TMySQLRecordSet>();
  run->recordSet->SetConnection(run->connection);
  run->recordSet->SetSQL(kSelect);
  run->recordSet->SetProp(prFetchAll, true);
  if (prepared) run->recordSet->Prepare();
  run->recordSet->Open();
  Tally t;
  t.rows = run->recordSet->RecordCount();
  t.sum = Cardinal(run->recordSet->Fields().Count());
  return t;
}

const Variant kVariants[] = {
    {"(a) reference C client, text", reference::Connect,
     [](void* c) { return reference::FetchText(c, kSelect); }, reference::Close},
    {"(b) direct API, text", DirectConnect, DirectText, DirectClose},
    {"(c) direct API, prepared binary", DirectConnect, DirectPrepared, DirectClose},
    {"(d) reference C client, prepared", reference::Connect,
     [](void* c) { return reference::FetchPrepared(c, kSelect); }, reference::Close},
    {"(e) record set, text, stored", RecordSetConnect, [](void* c) { return RecordSetFetch(c, false); },
     RecordSetClose},
    {"(f) record set, prepared, stored", RecordSetConnect, [](void* c) { return RecordSetFetch(c, true); },
     RecordSetClose},
    {"(g) reference, text, stored", reference::Connect,
     [](void* c) { return reference::StoreText(c, kSelect); }, reference::Close},
    {"(h) reference, prepared, stored", reference::Connect,
     [](void* c) { return reference::StorePrepared(c, kSelect); }, reference::Close},
};
constexpr int kCount = int(sizeof kVariants / sizeof kVariants[0]);

struct Measure {
  double wallSeconds = 0;
  double userSeconds = 0;
  double sysSeconds = 0;
  long long allocs = 0;
  long long peakBytes = 0;  // highest live heap bytes during the fetch
  long waits = 0;  // voluntary context switches: the client waited for the server
  long peakKb = 0;
  double RowsPerSecond() const { return kRows / wallSeconds; }
  double CpuNsPerRow() const { return (userSeconds + sysSeconds) * 1e9 / kRows; }
};

double Seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

// One run of a variant in a child process.
Measure InChild(const Variant& v, const Server& e) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    void* conn = v.connect(e);
    rusage r0{}, r1{};
    Tally t;
    double wall = 0;
    long long allocs = 0;
    long long peakBytes = 0;
    {
      getrusage(RUSAGE_SELF, &r0);
      const varnoth::test::TAllocWindow window;
      const auto t0 = std::chrono::steady_clock::now();
      t = v.fetch(conn);
      wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      allocs = window.Allocs();
      peakBytes = window.Peak();
      getrusage(RUSAGE_SELF, &r1);
    }
    v.close(conn);
    if (t.rows != kRows) {
      std::fprintf(stderr, "%s read %ld rows (sum %lu)\n", v.name, t.rows, t.sum);
      _exit(3);
    }
    Measure m;
    m.wallSeconds = wall;
    m.userSeconds = Seconds(r1.ru_utime) - Seconds(r0.ru_utime);
    m.sysSeconds = Seconds(r1.ru_stime) - Seconds(r0.ru_stime);
    m.allocs = allocs;
    m.peakBytes = peakBytes;
    m.waits = r1.ru_nvcsw - r0.ru_nvcsw;
    if (write(fds[1], &m, sizeof m) != sizeof m) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  if (read(fds[0], &m, sizeof m) != sizeof m) m.wallSeconds = 0;
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || m.wallSeconds <= 0) {
    std::fprintf(stderr, "%s failed\n", v.name);
    std::exit(1);
  }
  m.peakKb = ru.ru_maxrss;
  return m;
}

// Runs sql on a direct-API connection; the first column of the first row, or "".
std::string Query(TMySQLAPIDirect& api, MYSQL h, const std::string& sql) {
  if (api.mysql_real_query(h, sql.data(), Cardinal(sql.size())) != 0) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), api.mysql_error(h).c_str());
    std::exit(2);
  }
  MYSQL_RES r = api.mysql_use_result(h);
  if (!r) return {};
  std::string first;
  if (MYSQL_ROW row = api.mysql_fetch_row(r)) {
    const AnsiString v = api._mysql_fetch_value_str(row, 0);
    first.assign(v.data(), v.size());
  }
  while (api.mysql_fetch_row(r)) {
  }
  api.mysql_free_result(r);
  return first;
}

// Creates the table unless it holds its rows; answers the buffer pool and the table's size in MiB.
void EnsureTable(const Server& e, long& poolMb, long& tableMb) {
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = Connect(api, e);
  if (std::atol(Query(api, h, "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()"
                              " AND table_name = '" + kTable + "'").c_str()) == 0 ||
      std::atol(Query(api, h, "SELECT COUNT(*) FROM " + kTable).c_str()) != kRows) {
    Query(api, h, "DROP TABLE IF EXISTS " + kTable);
    Query(api, h, "CREATE TABLE " + kTable +
                      " (i INT NOT NULL, b BIGINT, v VARCHAR(50), d DATETIME, m DECIMAL(12,2), t TEXT) CHARSET latin1");
    Query(api, h, "INSERT INTO " + kTable +
                      " SELECT seq, seq * 1000003, CONCAT('customer name ', seq), '2020-01-01' + INTERVAL seq SECOND,"
                      " seq / 100, RPAD(CONCAT('note ', seq, ' '), 100, 'abcdefghij') FROM seq_1_to_" +
                      std::to_string(kRows));
    Query(api, h, "ANALYZE TABLE " + kTable);  // the size below comes from the statistics
  }
  poolMb = std::atol(Query(api, h, "SELECT @@innodb_buffer_pool_size DIV 1048576").c_str());
  tableMb = std::atol(Query(api, h, "SELECT (data_length + index_length) DIV 1048576 FROM information_schema.tables"
                                    " WHERE table_schema = DATABASE() AND table_name = '" + kTable + "'").c_str());
  api.mysql_close(h);
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five;
  f >> one >> five;
  return one + " " + five;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main() {
  const Server e = Env();
  if (e.host.empty() || e.port == 0) {
    std::printf("bench_fetch: no test server (VARNOTH_TEST_DB_*); skipped\n");
    return 0;
  }
  const char* roundsEnv = std::getenv("VARNOTH_BENCH_ROUNDS");
  const int rounds = std::max(1, roundsEnv ? std::atoi(roundsEnv) : 7);
  long poolMb = 0, tableMb = 0;
  EnsureTable(e, poolMb, tableMb);
  const std::string loadBefore = LoadAverage();
  InChild(kVariants[0], e);  // warms the server's buffer pool; not counted

  const char* onlyEnv = std::getenv("VARNOTH_BENCH_ONLY");
  const std::string only = onlyEnv ? onlyEnv : "";
  auto selected = [&](int k) { return only.empty() || only.find(char('a' + k)) != std::string::npos; };
  std::vector<Measure> runs[kCount];
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < kCount; ++k)
      runs[k].push_back(selected(k) ? InChild(kVariants[k], e) : Measure{1, 1, 1});

  std::printf("bench_fetch: %ld rows x 6 columns, %d rounds (a to h taking turns); load average %s -> %s;"
              " buffer pool %ld MiB, table %ld MiB%s\n",
              kRows, rounds, loadBefore.c_str(), LoadAverage().c_str(), poolMb, tableMb,
              poolMb > tableMb ? "" : " (does not fit: rows/s measures the disk)");
  std::printf("%-34s %12s %12s %10s %10s %11s %10s %11s %10s\n", "method (medians)", "rows/s", "CPU ns/row",
              "user ns", "sys ns", "allocs/row", "bytes/row", "waits/1000", "peak KiB");
  for (int k = 0; k < kCount; ++k) {
    std::vector<double> rate, cpu, user, sys, allocs, bytes, waits, peak;
    for (const Measure& m : runs[k]) {
      rate.push_back(m.RowsPerSecond());
      cpu.push_back(m.CpuNsPerRow());
      user.push_back(m.userSeconds * 1e9 / kRows);
      sys.push_back(m.sysSeconds * 1e9 / kRows);
      allocs.push_back(double(m.allocs) / kRows);
      bytes.push_back(double(m.peakBytes) / kRows);
      waits.push_back(double(m.waits) * 1000 / kRows);
      peak.push_back(double(m.peakKb));
    }
    std::printf("%-34s %12.0f %12.0f %10.0f %10.0f %11.3f %10.0f %11.2f %10.0f\n", kVariants[k].name, Median(rate),
                Median(cpu), Median(user), Median(sys), Median(allocs), Median(bytes), Median(waits), Median(peak));
  }
  // Ratios within each round, then their median.
  auto ratio = [&](int x, int y, bool cpu) {
    std::vector<double> v;
    for (int r = 0; r < rounds; ++r)
      v.push_back(cpu ? runs[x][size_t(r)].CpuNsPerRow() / runs[y][size_t(r)].CpuNsPerRow()
                      : runs[x][size_t(r)].RowsPerSecond() / runs[y][size_t(r)].RowsPerSecond());
    return Median(v);
  };
  std::printf("client CPU per row: (b)/(a) = %.3f (goal <= 0.8), (c)/(d) = %.3f (goal <= 0.7)\n",
              ratio(1, 0, true), ratio(2, 3, true));
  std::printf("rows/s: (b)/(a) = %.3f, (c)/(a) = %.3f, (c)/(d) = %.3f\n", ratio(1, 0, false), ratio(2, 0, false),
              ratio(2, 3, false));
  std::printf("record set into the store: rows/s (e)/(g) = %.3f (goal >= 0.9), (f)/(h) = %.3f (goal >= 1.0);"
              " client CPU per row (e)/(g) = %.3f (goal <= 1.1), (f)/(h) = %.3f (goal <= 1.0)\n",
              ratio(4, 6, false), ratio(5, 7, false), ratio(4, 6, true), ratio(5, 7, true));
  bench::Summary("direct text CPU/row", ratio(1, 0, true), "C client, text (CPU ratio)");
  bench::Summary("direct prepared CPU/row", ratio(2, 3, true), "C client, prepared (CPU ratio)");
  bench::Summary("record set text rows/s", ratio(4, 6, false), "C client, stored text (speed)");
  bench::Summary("record set prepared rows/s", ratio(5, 7, false), "C client, stored prepared (speed)");
  return 0;
}
