// Row decoding over the wire: the own session and result set against the
// reference C client's mysql_use_result/mysql_fetch_row on the same query
// and the same server (the test server of scripts/mariadb-local.sh; the
// benchmark skips without one). Both stream rows; neither converts values.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "bench/ReferenceClient.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlResultSetZov.h"
#include "net/MySqlSessionZov.h"

using namespace varnoth;

namespace {

struct Server {
  std::string host, user, password, db;
  unsigned port = 0;
  bool ok = false;
};

const Server& Env() {
  static const Server s = [] {
    Server e;
    auto get = [](const char* n) {
      const char* v = std::getenv(n);
      return std::string(v ? v : "");
    };
    e.host = get("VARNOTH_TEST_DB_HOST");
    e.user = get("VARNOTH_TEST_DB_USER");
    e.password = get("VARNOTH_TEST_DB_PASSWORD");
    e.db = get("VARNOTH_TEST_DB_NAME");
    e.port = unsigned(std::atoi(get("VARNOTH_TEST_DB_PORT").c_str()));
    e.ok = !e.host.empty() && e.port != 0;
    return e;
  }();
  return s;
}

const std::string kQuery = "SELECT seq, CONCAT('row number ', seq), seq * 1.5, NULL FROM seq_1_to_20000";

void BM_Varnoth_FetchRows(benchmark::State& state) {
  const Server& e = Env();
  if (!e.ok) return state.SkipWithError("no test server (eval \"$(scripts/mariadb-local.sh env)\")");
  TMySqlSession s;
  s.Connect(e.host, e.user, e.password, e.db, Integer(e.port), "", state.range(0) ? CLIENT_COMPRESS : 0);
  int64_t rows = 0, bytes = 0;
  for (auto _ : state) {
    s.SimpleCommand(scQuery, kQuery.data(), Integer(kQuery.size()), true);
    s.ReadQueryResult();
    TMySqlResultSet rs(&s);
    TMySqlBinds binds(s.fieldCount);
    TMySqlBinds* pb = &binds;
    while (rs.Fetch(pb)) {
      for (const auto& b : binds.Items) bytes += b.Length;
      ++rows;
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(rows);
}

void BM_Reference_MysqlFetchRow(benchmark::State& state) {
  const Server& e = Env();
  if (!e.ok) return state.SkipWithError("no test server (eval \"$(scripts/mariadb-local.sh env)\")");
  st_mysql* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, e.host.c_str(), e.user.c_str(), e.password.c_str(), e.db.c_str(), e.port, nullptr,
                          state.range(0) ? CLIENT_COMPRESS : 0)) {
    mysql_close(m);
    return state.SkipWithError("reference client could not connect");
  }
  int64_t rows = 0, bytes = 0;
  for (auto _ : state) {
    mysql_real_query(m, kQuery.data(), kQuery.size());
    st_mysql_res* res = mysql_use_result(m);
    const unsigned n = mysql_num_fields(res);
    while (char** row = mysql_fetch_row(res)) {
      const unsigned long* len = mysql_fetch_lengths(res);
      for (unsigned i = 0; i < n; ++i) bytes += row[i] ? long(len[i]) : 0;
      ++rows;
    }
    mysql_free_result(res);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(rows);
  mysql_close(m);
}

}  // namespace

// Argument: 0 plain, 1 compressed framing.
BENCHMARK(BM_Reference_MysqlFetchRow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Varnoth_FetchRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return varnoth::bench::RunPairs(
      argc, argv, "session", "C client",
      {
          {"fetch rows", "BM_Varnoth_FetchRows/0", "BM_Reference_MysqlFetchRow/0"},
          {"fetch rows compressed", "BM_Varnoth_FetchRows/1", "BM_Reference_MysqlFetchRow/1"},
      });
}
