// Fetch speed of 1,000,000 rows x 6 columns (int, bigint, varchar(50),
// datetime, decimal(12,2), text of about 100 bytes) from the test server:
// (a) the reference C client (mysql_real_query + mysql_use_result +
// mysql_fetch_row), (b) the direct API over the text protocol and (c) its
// prepared statements in the binary protocol. Every value of every row is
// touched. Each method runs in a child process so its peak memory is its own;
// the best of three runs counts. Prints rows/s, (b)/(a), (c)/(a).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/MySqlApiDirectZov.h"
#include "net/MySqlStmtZov.h"
#include "bench/ReferenceClient.h"

using namespace varnoth;

namespace {

constexpr long kRows = 1000000;
const std::string kTable = "bench_fetch_rows";
const std::string kSelect = "SELECT i, b, v, d, m, t FROM " + kTable;

struct Server {
  std::string host, user, password, db;
  unsigned port = 0;
};

Server Env() {
  auto get = [](const char* n) { const char* v = std::getenv(n); return std::string(v ? v : ""); };
  Server e{get("VARNOTH_TEST_DB_HOST"), get("VARNOTH_TEST_DB_USER"), get("VARNOTH_TEST_DB_PASSWORD"),
           get("VARNOTH_TEST_DB_NAME"), unsigned(std::atoi(get("VARNOTH_TEST_DB_PORT").c_str()))};
  return e;
}

struct Tally {
  long rows = 0;
  unsigned long sum = 0;  // keeps the touches from being optimised away
};

Tally RunReference(const Server& e) {
  st_mysql* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, e.host.c_str(), e.user.c_str(), e.password.c_str(), e.db.c_str(), e.port, nullptr, 0)) {
    std::fprintf(stderr, "reference connect: %s\n", mysql_error(m));
    std::exit(2);
  }
  Tally t;
  mysql_real_query(m, kSelect.data(), kSelect.size());
  st_mysql_res* r = mysql_use_result(m);
  const unsigned n = mysql_num_fields(r);
  while (char** row = mysql_fetch_row(r)) {
    unsigned long* len = mysql_fetch_lengths(r);
    for (unsigned k = 0; k < n; ++k)
      if (row[k]) t.sum += len[k] + static_cast<unsigned char>(row[k][0]);
    ++t.rows;
  }
  mysql_free_result(r);
  mysql_close(m);
  return t;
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

Tally RunDirectText(const Server& e) {
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = Connect(api, e);
  Tally t;
  api.mysql_real_query(h, kSelect.data(), Cardinal(kSelect.size()));
  MYSQL_RES r = api.mysql_use_result(h);
  while (MYSQL_ROW row = api.mysql_fetch_row(r)) Touch(*static_cast<TMySqlBinds*>(row), t);
  api.mysql_free_result(r);
  api.mysql_close(h);
  return t;
}

Tally RunPrepared(const Server& e) {
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = Connect(api, e);
  Tally t;
  MYSQL_STMT st = api.mysql_stmt_init(h);
  if (api.mysql_stmt_prepare(st, kSelect.data(), Cardinal(kSelect.size())) != 0 ||
      api._mysql_stmt_execute(st, nullptr, false) != 0 || api._mysql_stmt_bind_result(st) != 0) {
    std::fprintf(stderr, "prepared: %s\n", api.mysql_stmt_error(st).c_str());
    std::exit(2);
  }
  MYSQL_ROW row = nullptr;
  while (api._mysql_stmt_fetch(st, row) == 0) Touch(*static_cast<TMySqlBinds*>(row), t);
  api.mysql_stmt_close(st);
  api.mysql_close(h);
  return t;
}

void EnsureTable(const Server& e) {
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = Connect(api, e);
  auto run = [&](const std::string& sql) {
    if (api.mysql_real_query(h, sql.data(), Cardinal(sql.size())) != 0) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), api.mysql_error(h).c_str());
      std::exit(2);
    }
  };
  auto count = [&]() -> long {
    const std::string q = "SELECT COUNT(*) FROM " + kTable;
    if (api.mysql_real_query(h, q.data(), Cardinal(q.size())) != 0) return -1;
    MYSQL_RES r = api.mysql_use_result(h);
    long n = -1;
    if (MYSQL_ROW row = api.mysql_fetch_row(r)) n = std::atol(api._mysql_fetch_value_str(row, 0).c_str());
    api.mysql_free_result(r);
    return n;
  };
  if (count() != kRows) {
    run("DROP TABLE IF EXISTS " + kTable);
    run("CREATE TABLE " + kTable +
        " (i INT NOT NULL, b BIGINT, v VARCHAR(50), d DATETIME, m DECIMAL(12,2), t TEXT) CHARSET latin1");
    run("INSERT INTO " + kTable +
        " SELECT seq, seq * 1000003, CONCAT('customer name ', seq), '2020-01-01' + INTERVAL seq SECOND,"
        " seq / 100, RPAD(CONCAT('note ', seq, ' '), 100, 'abcdefghij') FROM seq_1_to_" +
        std::to_string(kRows));
  }
  api.mysql_close(h);
}

struct Measure {
  double rowsPerSecond = 0;
  long peakKb = 0;
};

// Runs fn three times in a child process; the best rate and the child's peak.
template <class Fn>
Measure InChild(Fn fn, const Server& e) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double best = 0;
    for (int k = 0; k < 3; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      const Tally t = fn(e);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (t.rows != kRows) {
        std::fprintf(stderr, "read %ld rows (sum %lu)\n", t.rows, t.sum);
        _exit(3);
      }
      if (t.rows / s > best) best = t.rows / s;
    }
    if (write(fds[1], &best, sizeof best) != sizeof best) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  if (read(fds[0], &m.rowsPerSecond, sizeof m.rowsPerSecond) != sizeof m.rowsPerSecond) m.rowsPerSecond = 0;
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  m.peakKb = ru.ru_maxrss;
  return m;
}

}  // namespace

int main() {
  const Server e = Env();
  if (e.host.empty() || e.port == 0) {
    std::printf("bench_fetch: no test server (VARNOTH_TEST_DB_*); skipped\n");
    return 0;
  }
  EnsureTable(e);
  const Measure a = InChild(RunReference, e);
  const Measure b = InChild(RunDirectText, e);
  const Measure c = InChild(RunPrepared, e);
  std::printf("%-32s %14s %12s\n", "method", "rows/s", "peak KiB");
  std::printf("%-32s %14.0f %12ld\n", "(a) reference C client, text", a.rowsPerSecond, a.peakKb);
  std::printf("%-32s %14.0f %12ld\n", "(b) direct API, text", b.rowsPerSecond, b.peakKb);
  std::printf("%-32s %14.0f %12ld\n", "(c) direct API, prepared binary", c.rowsPerSecond, c.peakKb);
  if (a.rowsPerSecond > 0) {
    std::printf("(b)/(a) = %.3f\n", b.rowsPerSecond / a.rowsPerSecond);
    std::printf("(c)/(a) = %.3f\n", c.rowsPerSecond / a.rowsPerSecond);
  }
  return a.rowsPerSecond > 0 && b.rowsPerSecond > 0 && c.rowsPerSecond > 0 ? 0 : 1;
}
