// Row decoding over the wire: the own session and result set against the
// reference C client's mysql_use_result/mysql_fetch_row on the same query
// and the same server (the test server of scripts/mariadb-local.sh; the
// benchmark skips without one). Both stream rows; neither converts values.
//
// Then the execute packet of a statement with six parameters (integer,
// double, date-time, two strings, NULL), run again as a statement is: the
// encoder over plain values, and the whole way from the command's parameter
// descriptions (conversion included), each against a hand-written encoder
// of the same bytes; with the heap allocations per packet.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "bench/ReferenceClient.h"
#include "core/MemDataTypes.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlParamValuesZov.h"
#include "net/MySqlResultSetZov.h"
#include "net/MySqlSessionZov.h"
#include "platform/DateTime.h"
#include "provider/CRAccessParams.h"
#include "tests/support/AllocCounter.h"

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

// ---- the execute packet ------------------------------------------------------------

constexpr Integer kStmtId = 7;
constexpr Int64 kId = 123456;
constexpr double kAmount = 1234.5;
const std::string kName = "name 123";
const std::string kNote = "a note of forty characters, give or take";

MYSQL_TIME Created() {
  return {.year = 2024, .month = 2, .day = 29, .hour = 23, .minute = 59, .second = 58, .second_part = 250000};
}

// The same packet written by hand, types already sent: what any encoder of
// these values must at least do.
size_t ReferenceExecute(Byte* out, Int64 id, double amount, const MYSQL_TIME& t, const std::string& name,
                        const std::string& note) {
  Byte* p = out;
  auto le = [&p](UInt64 v, int bytes) {
    for (int i = 0; i < bytes; ++i) *p++ = Byte(v >> (8 * i));
  };
  le(Cardinal(kStmtId), 4);
  *p++ = 0;
  le(1, 4);
  *p++ = 0x20;  // the sixth value is NULL
  *p++ = 0;     // types as before
  le(UInt64(id), 4);
  UInt64 bits;
  std::memcpy(&bits, &amount, 8);
  le(bits, 8);
  *p++ = 11;
  le(t.year, 2);
  *p++ = Byte(t.month);
  *p++ = Byte(t.day);
  *p++ = Byte(t.hour);
  *p++ = Byte(t.minute);
  *p++ = Byte(t.second);
  le(t.second_part, 4);
  for (const std::string* s : {&name, &note}) {
    *p++ = Byte(s->size());
    std::memcpy(p, s->data(), s->size());
    p += s->size();
  }
  return size_t(p - out);
}

std::array<TMySqlParamValue, 6> PlainValues() {
  return {TMySqlParamValue::Int(MYSQL_TYPE_LONG, kId), TMySqlParamValue::Float(MYSQL_TYPE_DOUBLE, kAmount),
          TMySqlParamValue::Time(MYSQL_TYPE_DATETIME, Created()),
          TMySqlParamValue::Bytes(MYSQL_TYPE_VAR_STRING, kName.data(), kName.size()),
          TMySqlParamValue::Bytes(MYSQL_TYPE_VAR_STRING, kNote.data(), kNote.size()),
          TMySqlParamValue::Null(MYSQL_TYPE_LONG)};
}

void Describe(TParamDescs& params) {
  const MYSQL_TIME t = Created();
  const std::pair<Word, Variant> values[] = {
      {dtInt32, Integer(kId)},
      {dtFloat, kAmount},
      {dtDateTime, Variant::FromDate(EncodeDate(Word(t.year), Word(t.month), Word(t.day)) +
                                     EncodeTime(Word(t.hour), Word(t.minute), Word(t.second), 250))},
      {dtString, String(kName)},
      {dtString, String(kNote)},
      {dtInt32, Variant::FromNull()},
  };
  for (const auto& [type, value] : values) {
    auto* p = new TParamDesc();
    p->SetDataType(type);
    p->SetParamType(pdInput);
    p->SetValue(value);
    params.Add(p);
  }
}

// Runs one packet per iteration after a first one (the types); checks the
// bytes against the reference's and reports the allocations per packet.
template <class TWrite>
void ExecutePackets(benchmark::State& state, TWrite write) {
  std::array<Byte, 256> want;
  const size_t wantSize = ReferenceExecute(want.data(), kId, kAmount, Created(), kName, kNote);
  TMySqlWriter w;
  write(w);
  w.Clear();
  write(w);
  if (w.Size() != wantSize || std::memcmp(w.Data(), want.data(), wantSize) != 0)
    return state.SkipWithError("not the reference's bytes");
  long long allocs = 0;
  {
    test::TAllocWindow window;
    for (auto _ : state) {
      w.Clear();
      write(w);
      benchmark::DoNotOptimize(w.Data());
    }
    allocs = window.Allocs();
  }
  state.counters["allocs/packet"] = double(allocs) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wantSize));
}

void BM_Reference_Execute(benchmark::State& state) {
  std::array<Byte, 256> out;
  // The inputs pass through memory, as the encoders' do.
  Int64 id = kId;
  double amount = kAmount;
  MYSQL_TIME t = Created();
  for (auto _ : state) {
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(amount);
    benchmark::DoNotOptimize(t);
    benchmark::DoNotOptimize(ReferenceExecute(out.data(), id, amount, t, kName, kNote));
    benchmark::ClobberMemory();
  }
  state.counters["allocs/packet"] = 0;
}

void BM_Varnoth_ExecuteValues(benchmark::State& state) {
  const auto values = PlainValues();
  TBytes sent;
  ExecutePackets(state, [&](TMySqlWriter& w) { WriteExecute(w, kStmtId, values, 6, sent); });
}

void BM_Varnoth_ExecuteParams(benchmark::State& state) {
  TParamDescs params;
  Describe(params);
  TMySqlParamValues values;
  TBytes sent;
  ExecutePackets(state,
                 [&](TMySqlWriter& w) { WriteExecute(w, kStmtId, values.Convert(&params, 6, true), 6, sent); });
}

}  // namespace

BENCHMARK(BM_Reference_Execute);
BENCHMARK(BM_Varnoth_ExecuteValues);
BENCHMARK(BM_Varnoth_ExecuteParams);

// Argument: 0 plain, 1 compressed framing.
BENCHMARK(BM_Reference_MysqlFetchRow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Varnoth_FetchRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return varnoth::bench::RunPairs(
      argc, argv, "session", "reference",
      {
          {"execute, plain values", "BM_Varnoth_ExecuteValues", "BM_Reference_Execute"},
          {"execute, descriptions", "BM_Varnoth_ExecuteParams", "BM_Reference_Execute"},
          {"fetch rows", "BM_Varnoth_FetchRows/0", "BM_Reference_MysqlFetchRow/0"},
          {"fetch rows compressed", "BM_Varnoth_FetchRows/1", "BM_Reference_MysqlFetchRow/1"},
      });
}
