// Dump and restore of bench_fetch's table (1,000,000 rows x 6 columns: int,
// bigint, varchar(50), datetime, decimal(12,2), text of about 100 bytes).
//
// (a) the reference C client writing the same extended INSERT text
//     (mysql_use_result, mysql_real_escape_string, statements cut by the same
//     16384-byte rule) to a file, against (b) the dump component's
//     BackupToFile with Unicode off (8-bit file) and (c) with Unicode on
//     (UTF-16 file, twice the bytes);
// (d) the reference client sending the statements of (b)'s file one by one,
//     against (e) the dump component's RestoreFromFile of the same file.
// Then (f) the dump of a 100,000-row copy of the table, whose peak memory
// against (b)'s shows that memory does not grow with the row count.
//
// Each run is a child process, so its CPU time and peak memory are its own;
// the variants take turns and the figures are medians over the rounds
// (VARNOTH_BENCH_ROUNDS, 3), ratios taken within a round.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Summary.h"
#include "bench/ReferenceClient.h"
#include "components/DADump.h"
#include "components/Zov.h"
#include "server/StartUp.h"
#include "tests/mysql/ScriptDumpComponents.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

// The C client's escape routine, declared with C linkage; ReferenceBackup gives it an output
// buffer of twice the input length plus one, the most it can write for any input.
extern "C" unsigned long mysql_real_escape_string(st_mysql*, char*, const char*, unsigned long);

using namespace varnoth;

namespace {

// DumpBackup, ReferenceRestore and DumpRestore return this count rather than counting rows, so it
// must match the row count main builds the table with and checks it against.
constexpr long kRows = 1000000;
constexpr long kSmallRows = 100000;
const std::string kTable = "bench_fetch_rows";
const std::string kSmallTable = "bench_dump_small";
// Dropped and created again before each restore run, so every restore inserts into an empty table.
const std::string kRestoreDb = "bench_dump_restore";

struct Env {
  std::string host, user, password, db;
  unsigned port = 0;
};

// An unset variable becomes an empty string, and an unset or non-numeric port becomes 0; main
// takes either an empty host or port 0 to mean no server.
Env FromEnv() {
  auto get = [](const char* n) { const char* v = std::getenv(n); return std::string(v ? v : ""); };
  return Env{get("VARNOTH_TEST_DB_HOST"), get("VARNOTH_TEST_DB_USER"), get("VARNOTH_TEST_DB_PASSWORD"),
             get("VARNOTH_TEST_DB_NAME"), unsigned(std::atoi(get("VARNOTH_TEST_DB_PORT").c_str()))};
}

// Any failure prints the client's error and exits with 2; inside a child this makes InChild report
// that the run failed.
st_mysql* RefConnect(const Env& e, const std::string& db) {
  st_mysql* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, e.host.c_str(), e.user.c_str(), e.password.c_str(), db.c_str(), e.port, nullptr, 0)) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(m));
    std::exit(2);
  }
  return m;
}

// Returns the first column of the first row, or an empty string when there is no result set or
// that value is NULL; the remaining rows are drained because a mysql_use_result set must be read
// to the end before the connection can run another query.
std::string RefQuery(st_mysql* m, const std::string& sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    std::fprintf(stderr, "%s: %s\n", sql.substr(0, 200).c_str(), mysql_error(m));
    std::exit(2);
  }
  std::string first;
  if (st_mysql_res* r = mysql_use_result(m)) {
    if (char** row = mysql_fetch_row(r))
      if (row[0]) first = row[0];
    while (mysql_fetch_row(r)) {
    }
    mysql_free_result(r);
  }
  return first;
}

// Writes through a buffer of its own, as the dump does.
class TOut {
 public:
  // Truncates any earlier file of this path and exits with 2 if it cannot be opened.
  explicit TOut(const std::string& Path) : FFd(::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
    if (FFd < 0) std::exit(2);
  }
  // Flushes the tail, so the last partial buffer reaches the file when the object goes out of
  // scope.
  ~TOut() {
    Flush();
    ::close(FFd);
  }
  void Add(const char* p, size_t n) {
    FBuf.append(p, n);
    // The buffer grows until it holds at least 64 KiB, so every write but the last is at least
    // 65536 bytes.
    if (FBuf.size() >= 65536) Flush();
  }
  void Add(const std::string& s) { Add(s.data(), s.size()); }
  void Flush() {
    // A short write is not retried; it exits with 2.
    if (!FBuf.empty() && ::write(FFd, FBuf.data(), FBuf.size()) != ssize_t(FBuf.size())) std::exit(2);
    FBuf.clear();
  }

 private:
  int FFd;
  std::string FBuf;
};

// (a): the same statements as the dump's extended syntax.
long ReferenceBackup(const Env& e, const std::string& table, const std::string& path) {
  st_mysql* m = RefConnect(e, e.db);
  TOut out(path);
  const std::string sql = "SELECT * FROM " + table;
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) std::exit(2);
  // Rows are streamed from the server one at a time instead of the whole result being held in
  // memory.
  st_mysql_res* r = mysql_use_result(m);
  const std::string head = "INSERT INTO " + table + " VALUES\r\n";
  // Which columns are quoted: v, d, t.
  const bool quoted[6] = {false, false, true, true, false, true};
  std::string row, esc;
  long rows = 0;
  long long length = 0;
  bool start = true;
  // The next row is fetched before the current one is written, so the loop knows whether the
  // current row is the last and ends the statement with ";".
  char** values = mysql_fetch_row(r);
  while (values) {
    unsigned long* lengths = mysql_fetch_lengths(r);
    if (start) {
      out.Add(head);
      length = Int64(head.size());
      start = false;
    }
    row.assign(" (");
    for (int i = 0; i < 6; ++i) {
      if (i) row += ',';
      if (!values[i]) {
        row += "NULL";
      } else if (quoted[i]) {
        // Two bytes per input byte plus the terminator.
        esc.resize(lengths[i] * 2 + 1);
        const unsigned long n = mysql_real_escape_string(m, esc.data(), values[i], lengths[i]);
        row += '\'';
        row.append(esc.data(), n);
        row += '\'';
      } else {
        row.append(values[i], lengths[i]);
      }
    }
    row += ')';
    // The running statement length counts each row plus two bytes for its line ending.
    length += Int64(row.size()) + 2;
    ++rows;
    values = mysql_fetch_row(r);
    // A statement is cut when the rows run out or its length passes 16384 minus twice the current
    // row. For example, with the 37-byte head and rows of 200 bytes (202 counted), 78 rows give
    // 15793, still under 15984, and the 79th gives 15995, so each statement holds 79 rows.
    if (!values || length > 16384 - 2 * Int64(row.size())) {
      row += ";\r\n";
      start = true;
    } else {
      row += ",\r\n";
    }
    out.Add(row);
  }
  mysql_free_result(r);
  mysql_close(m);
  return rows;
}

// The caller owns the returned connection and frees it with FreeAndNil.
TZovConnection* Connection(const Env& e, const std::string& db, bool unicode) {
  varnoth::testing::TestDbConfig c;
  c.host = e.host;
  c.port = e.port;
  c.user = e.user;
  c.password = e.password;
  auto* connection = NewObject<TZovConnection>(nullptr);
  test::PointAtServer(*connection, c, db, false);
  connection->SpecificOptions().SetValue("UseUnicode", unicode ? "True" : "False");
  // With Unicode off the connection uses latin1, the character set main creates the table with.
  if (!unicode) connection->SpecificOptions().SetValue("Charset", "latin1");
  connection->Connect();
  return connection;
}

long DumpBackup(const Env& e, const std::string& table, const std::string& path, bool unicode) {
  TZovConnection* connection = Connection(e, e.db, unicode);
  {
    test::TTestDump dump(nullptr);
    dump.SetConnection(connection);
    // Header and DROP statements are turned off, so the file holds only INSERT statements, as the
    // reference file does.
    dump.Options().SetGenerateHeader(false);
    dump.Options().SetAddDrop(false);
    dump.Tables().SetText(table);
    dump.BackupToFile(path);
  }
  FreeAndNil(connection);
  return table == kTable ? kRows : kSmallRows;
}

void FreshRestoreDb(const Env& e) {
  st_mysql* m = RefConnect(e, e.db);
  RefQuery(m, "DROP DATABASE IF EXISTS " + kRestoreDb);
  RefQuery(m, "CREATE DATABASE " + kRestoreDb);
  // Only the large table is created; its definition is copied from the source database.
  RefQuery(m, "CREATE TABLE " + kRestoreDb + "." + kTable + " LIKE " + e.db + "." + kTable);
  mysql_close(m);
}

// (d): each statement of the file, ended by ";" at a line's end, sent as it is.
long ReferenceRestore(const Env& e, const std::string& path) {
  st_mysql* m = RefConnect(e, kRestoreDb);
  std::ifstream in(path, std::ios::binary);
  std::string statement, line;
  long statements = 0;
  // A statement ends at a line whose last character is ";". Lines are joined again with "\r\n"
  // because getline drops the "\n" and the "\r" is stripped, so the text sent matches the file.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!statement.empty()) statement += "\r\n";
    statement += line;
    if (!line.empty() && line.back() == ';') {
      if (mysql_real_query(m, statement.data(), statement.size()) != 0) {
        std::fprintf(stderr, "reference restore: %s\n", mysql_error(m));
        std::exit(2);
      }
      ++statements;
      statement.clear();
    }
  }
  mysql_close(m);
  return kRows;
}

long DumpRestore(const Env& e, const std::string& path) {
  // Unicode off, matching the 8-bit file that main restores.
  TZovConnection* connection = Connection(e, kRestoreDb, false);
  {
    test::TTestDump dump(nullptr);
    dump.SetConnection(connection);
    dump.RestoreFromFile(path);
  }
  FreeAndNil(connection);
  return kRows;
}

// The child fills wall time, user and system CPU seconds and the allocation count; the parent adds
// the peak memory from wait4.
struct Measure {
  double wall = 0, user = 0, sys = 0;
  long long allocs = 0;
  long peakKb = 0;
};

double Seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

template <class F>
Measure InChild(F&& Run) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  // Runs Run in a forked child, so its rusage and peak resident size cover that run alone; the
  // result comes back to the parent as raw bytes through a pipe.
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measure m;
    {
      TStartUpScope startUp;
      rusage r0{}, r1{};
      getrusage(RUSAGE_SELF, &r0);
      const test::TAllocWindow window;
      const auto t0 = std::chrono::steady_clock::now();
      Run();
      m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      m.allocs = window.Allocs();
      getrusage(RUSAGE_SELF, &r1);
      m.user = Seconds(r1.ru_utime) - Seconds(r0.ru_utime);
      m.sys = Seconds(r1.ru_stime) - Seconds(r0.ru_stime);
    }
    // The struct holds only numbers, so its bytes can be copied through the pipe as they are.
    if (write(fds[1], &m, sizeof m) != sizeof m) _exit(4);
    // _exit keeps the child from running the static destructors and stdio flushes it inherited
    // from the parent.
    _exit(0);
  }
  close(fds[1]);
  Measure m;
  // A short read sets wall to 0, which the check below treats as a failed run.
  if (read(fds[0], &m, sizeof m) != sizeof m) m.wall = 0;
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || m.wall <= 0) {
    std::fprintf(stderr, "bench_dump: a run failed\n");
    std::exit(1);
  }
  // The peak resident size of the child, which getrusage-style structs give in kilobytes on Linux.
  m.peakKb = ru.ru_maxrss;
  return m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // With an even count the two middle values are averaged: {1, 4, 2, 3} sorts to {1, 2, 3, 4} and
  // gives (2 + 3) / 2 = 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long FileSize(const std::string& path) {
  // The stream opens at the end, so tellg is the file's size; a file that does not exist gives -1.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return long(f.tellg());
}

}  // namespace

int main() {
  const Env e = FromEnv();
  // Without a server the benchmark prints a note and exits with 0, so it is skipped rather than
  // failed.
  if (e.host.empty() || e.port == 0) {
    std::printf("bench_dump: no test server (VARNOTH_TEST_DB_*); skipped\n");
    return 0;
  }
  const char* roundsEnv = std::getenv("VARNOTH_BENCH_ROUNDS");
  // At least one round; "0" or a non-numeric value also gives 1.
  const int rounds = std::max(1, roundsEnv ? std::atoi(roundsEnv) : 3);
  {
    st_mysql* m = RefConnect(e, e.db);
    // The large table is rebuilt only when it is missing or does not hold exactly kRows rows,
    // numbered from 1 to kRows.
    if (std::atol(RefQuery(m, "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()"
                              " AND table_name = '" + kTable + "'").c_str()) == 0 ||
        std::atol(RefQuery(m, "SELECT COUNT(*) FROM " + kTable).c_str()) != kRows) {
      RefQuery(m, "DROP TABLE IF EXISTS " + kTable);
      RefQuery(m, "CREATE TABLE " + kTable +
                      " (i INT NOT NULL, b BIGINT, v VARCHAR(50), d DATETIME, m DECIMAL(12,2), t TEXT) CHARSET latin1");
      RefQuery(m, "INSERT INTO " + kTable +
                      " SELECT seq, seq * 1000003, CONCAT('customer name ', seq), '2020-01-01' + INTERVAL seq SECOND,"
                      " seq / 100, RPAD(CONCAT('note ', seq, ' '), 100, 'abcdefghij') FROM seq_1_to_" +
                      std::to_string(kRows));
    }
    // The small table is rebuilt on every run from kSmallRows rows of the large one.
    RefQuery(m, "DROP TABLE IF EXISTS " + kSmallTable);
    RefQuery(m, "CREATE TABLE " + kSmallTable + " LIKE " + kTable);
    RefQuery(m, "INSERT INTO " + kSmallTable + " SELECT * FROM " + kTable + " LIMIT " + std::to_string(kSmallRows));
    mysql_close(m);
  }
  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string refFile = dir + "/bench_dump_ref.sql", ansiFile = dir + "/bench_dump_ansi.sql",
                    uniFile = dir + "/bench_dump_uni.sql", smallFile = dir + "/bench_dump_small.sql";

  // N is the number of variants and sizes the arrays below.
  enum { A, B, C, D, E, F, N };
  const char* names[N] = {"(a) reference backup", "(b) dump, Unicode off", "(c) dump, Unicode on (UTF-16)",
                          "(d) reference restore", "(e) RestoreFromFile", "(f) dump, 100,000 rows"};
  std::vector<Measure> runs[N];
  // This first backup is run and then discarded.
  InChild([&] { ReferenceBackup(e, kTable, refFile); });  // warms the buffer pool; not counted
  // Within a round both restores read the file that (b) wrote in the same round, and each starts
  // from a fresh restore database.
  for (int r = 0; r < rounds; ++r) {
    runs[A].push_back(InChild([&] { ReferenceBackup(e, kTable, refFile); }));
    runs[B].push_back(InChild([&] { DumpBackup(e, kTable, ansiFile, false); }));
    runs[C].push_back(InChild([&] { DumpBackup(e, kTable, uniFile, true); }));
    runs[F].push_back(InChild([&] { DumpBackup(e, kSmallTable, smallFile, false); }));
    FreshRestoreDb(e);
    runs[D].push_back(InChild([&] { ReferenceRestore(e, ansiFile); }));
    FreshRestoreDb(e);
    runs[E].push_back(InChild([&] { DumpRestore(e, ansiFile); }));
  }
  std::printf("bench_dump: %ld rows x 6 columns, %d rounds; files: reference %ld, 8-bit %ld, UTF-16 %ld bytes\n",
              kRows, rounds, FileSize(refFile), FileSize(ansiFile), FileSize(uniFile));
  std::printf("%-32s %10s %12s %11s %10s\n", "method (medians)", "seconds", "CPU ns/row", "allocs/row",
              "peak KiB");
  for (int k = 0; k < N; ++k) {
    // Per-row figures for (f) are divided by its own smaller row count.
    const double rows = k == F ? kSmallRows : kRows;
    std::vector<double> wall, cpu, allocs, peak;
    for (const Measure& m : runs[k]) {
      wall.push_back(m.wall);
      // For example, 2.0 s user plus 0.5 s system over 1,000,000 rows gives 2500 ns per row.
      cpu.push_back((m.user + m.sys) * 1e9 / rows);
      allocs.push_back(double(m.allocs) / rows);
      peak.push_back(double(m.peakKb));
    }
    std::printf("%-32s %10.2f %12.0f %11.2f %10.0f\n", names[k], Median(wall), Median(cpu), Median(allocs),
                Median(peak));
  }
  // Each round's reference time is divided by ours and the median taken; above 1 means ours is
  // faster. A reference of 10 s against ours of 12.5 s gives 0.8, the backup goal.
  auto ratio = [&](int reference, int ours) {
    std::vector<double> v;
    for (int r = 0; r < rounds; ++r) v.push_back(runs[reference][size_t(r)].wall / runs[ours][size_t(r)].wall);
    return Median(v);
  };
  std::printf("speed against the reference (reference time / ours; goal: backup >= 0.8, restore >= 0.9):\n");
  std::printf("  backup, Unicode off  %.2f\n", ratio(A, B));
  std::printf("  backup, Unicode on   %.2f\n", ratio(A, C));
  std::printf("  restore              %.2f\n", ratio(D, E));
  bench::Summary("backup", ratio(A, B), "C client loop writing the same text (speed)");
  bench::Summary("backup UTF-16", ratio(A, C), "C client loop writing the same text (speed)");
  bench::Summary("restore", ratio(D, E), "C client sending the same statements (speed)");
  // Near 1 means the dump's peak memory stays the same with ten times the rows.
  std::printf("peak memory, 1,000,000 rows / 100,000 rows: %.2f (flat: near 1)\n",
              Median([&] {
                std::vector<double> v;
                for (int r = 0; r < rounds; ++r) v.push_back(double(runs[B][size_t(r)].peakKb) / runs[F][size_t(r)].peakKb);
                return v;
              }()));
  // A failed run exits before this point, which leaves the files in place.
  std::remove(refFile.c_str());
  std::remove(ansiFile.c_str());
  std::remove(uniFile.c_str());
  std::remove(smallFile.c_str());
  return 0;
}
