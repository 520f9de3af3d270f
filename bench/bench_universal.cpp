// The universal components' text work against the least work that reads the
// same text: Expand of 4 KB of universal SQL (every construct densely, and a
// report query with a few escapes) against the dialect's lexer reading it
// once with the formatter's settings (the formatter lexes too, so the ratio
// shows what the rewriting adds), and Expand of text with nothing to rewrite
// against a plain scan of its bytes; and Expand followed by the parameter
// scan against the two lexer passes that work makes.
//
// Then, on the private server, 10,000 one-row parameterised opens through a
// universal query, through the provider's record set directly and through
// the reference client (query text with the value in it, store, fetch), with
// the time and allocations per open and the growth of the resident set over
// all the opens (after a warm-up), which should stay flat.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "bench/RatioReporter.h"
#include "bench/ReferenceClient.h"
#include "components/Zov.h"
#include "components/ZovDataSet.h"
#include "mysql/MySQLZovProviderFormatter.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "provider/CRProps.h"
#include "server/StartUp.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

constexpr size_t kTextSize = 4096;

String Repeat(const char* Piece) {
  String text;
  while (text.size() < kTextSize) text += Piece;
  return text;
}

const String& EscapedText() {
  static const String text = Repeat(
      "SELECT \"Id\", {fn CONCAT(a, b)}, {fn DATEDIFF(day, d1, d2)} FROM \"Orders\" -- list\r\n"
      "WHERE {if MYSQL}x = 1{else}x = 2{endif} AND d > {date '2020-01-31'} AND name = 'a{b}' AND k = :k\r\n");
  return text;
}

// A report query as applications write one: a few escapes among plain SQL.
const String& TypicalText() {
  static const String text = Repeat(
      "SELECT o.\"Id\", o.customer_id, o.total, o.created_at, c.name, c.city, c.country\r\n"
      "  FROM orders o JOIN customers c ON c.id = o.customer_id -- open orders\r\n"
      " WHERE o.state = 'open' AND o.created_at > {date '2020-01-31'} AND o.total BETWEEN :low AND :high\r\n"
      "   AND c.country IN ('DE', 'FR', 'IT') {if MYSQL}AND o.shard = 1{endif}\r\n");
  return text;
}

const String& PlainText() {
  static const String text = Repeat(
      "SELECT Id, CONCAT(a, b), d1 FROM Orders /* list */\r\n"
      "WHERE x = 1 AND d > '2020-01-31' AND name = 'ab' AND k = :k\r\n");
  return text;
}

// One lexer pass over Text with the formatter's settings, or with those of
// the parameter scan (comments skipped, keywords looked up).
Integer LexOnce(const String& Text, bool ForScan) {
  TMyZovParser parser(Text);
  parser.OmitBlank = false;
  parser.OmitKeywords = !ForScan;
  parser.OmitComment = ForScan;
  parser.Uppered = false;
  parser.QuotedString = true;
  Integer tokens = 0;
  while (parser.GetNextToken() != lcEnd) ++tokens;
  return tokens;
}

void Lex(benchmark::State& State, const String& Text) {
  for (auto _ : State) benchmark::DoNotOptimize(LexOnce(Text, false));
  State.SetBytesProcessed(Integer(State.iterations()) * Integer(Text.size()));
}

void Expand(benchmark::State& State, const String& Text) {
  TMySqlFormatter formatter;
  formatter.SetParserClass(&TMyZovParser::Create);
  for (auto _ : State) {
    String sql = Text;
    formatter.Expand(sql);
    benchmark::DoNotOptimize(sql.data());
  }
  State.SetBytesProcessed(Integer(State.iterations()) * Integer(Text.size()));
}

String Expanded(const String& Text) {
  TMySqlFormatter formatter;
  formatter.SetParserClass(&TMyZovParser::Create);
  String sql = Text;
  formatter.Expand(sql);
  return sql;
}

// What a universal command does with its text before the provider gets it.
void ExpandAndScan(benchmark::State& State, const String& Text) {
  TMySqlFormatter formatter;
  formatter.SetParserClass(&TMyZovParser::Create);
  TZovParams params(nullptr);
  for (auto _ : State) {
    String sql = Text;
    formatter.Expand(sql);
    benchmark::DoNotOptimize(ParseZovSQL(sql, &params, &TMyZovParser::Create, '`', '`').data());
  }
  State.SetBytesProcessed(Integer(State.iterations()) * Integer(Text.size()));
}

// The two lexer passes of the same work: the text, then the expanded text.
void LexTwice(benchmark::State& State, const String& Text) {
  const String expanded = Expanded(Text);
  for (auto _ : State) {
    benchmark::DoNotOptimize(LexOnce(Text, false));
    benchmark::DoNotOptimize(LexOnce(expanded, true));
  }
  State.SetBytesProcessed(Integer(State.iterations()) * Integer(Text.size()));
}

void BM_EscapesAndParams_Universal(benchmark::State& State) { ExpandAndScan(State, EscapedText()); }
void BM_EscapesAndParams_Reference(benchmark::State& State) { LexTwice(State, EscapedText()); }
void BM_TypicalAndParams_Universal(benchmark::State& State) { ExpandAndScan(State, TypicalText()); }
void BM_TypicalAndParams_Reference(benchmark::State& State) { LexTwice(State, TypicalText()); }

void BM_Escapes_Universal(benchmark::State& State) { Expand(State, EscapedText()); }
void BM_Escapes_Reference(benchmark::State& State) { Lex(State, EscapedText()); }

void BM_Typical_Universal(benchmark::State& State) { Expand(State, TypicalText()); }
void BM_Typical_Reference(benchmark::State& State) { Lex(State, TypicalText()); }

void BM_Plain_Universal(benchmark::State& State) { Expand(State, PlainText()); }
// A copy of the text (Expand works on one too) and a look at every byte.
void BM_Plain_Reference(benchmark::State& State) {
  const String& text = PlainText();
  for (auto _ : State) {
    String sql = text;
    size_t braces = 0;
    for (char c : sql) braces += c == '{';
    benchmark::DoNotOptimize(braces);
  }
  State.SetBytesProcessed(Integer(State.iterations()) * Integer(text.size()));
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The same pairs taking turns every kTurn calls, so that a change of the
// machine's load falls on both sides alike: "ratio" is universal over
// reference in real time, "cpu_ratio" in the thread's CPU time.
constexpr int kTurn = 20;

template <class TUniversal, class TReference>
void Paired(benchmark::State& State, const String& Text, TUniversal&& Universal, TReference&& Reference) {
  double seconds[2] = {0, 0}, cpu[2] = {0, 0};
  const auto side = [&](int Which, auto&& Work) {
    const double c0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kTurn; ++i) Work();
    seconds[Which] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu[Which] += ThreadCpuSeconds() - c0;
  };
  for (auto _ : State) {
    side(0, Universal);
    side(1, Reference);
  }
  State.SetBytesProcessed(Integer(State.iterations()) * kTurn * Integer(Text.size()));
  State.counters["ratio"] = seconds[0] / seconds[1];
  State.counters["cpu_ratio"] = cpu[0] / cpu[1];
}

void PairedExpandAndScan(benchmark::State& State, const String& Text) {
  TMySqlFormatter formatter;
  formatter.SetParserClass(&TMyZovParser::Create);
  TZovParams params(nullptr);
  const String expanded = Expanded(Text);
  Paired(
      State, Text,
      [&] {
        String sql = Text;
        formatter.Expand(sql);
        benchmark::DoNotOptimize(ParseZovSQL(sql, &params, &TMyZovParser::Create, '`', '`').data());
      },
      [&] {
        benchmark::DoNotOptimize(LexOnce(Text, false));
        benchmark::DoNotOptimize(LexOnce(expanded, true));
      });
}

void PairedExpand(benchmark::State& State, const String& Text) {
  TMySqlFormatter formatter;
  formatter.SetParserClass(&TMyZovParser::Create);
  Paired(
      State, Text,
      [&] {
        String sql = Text;
        formatter.Expand(sql);
        benchmark::DoNotOptimize(sql.data());
      },
      [&] { benchmark::DoNotOptimize(LexOnce(Text, false)); });
}

void BM_Paired_TypicalAndParams(benchmark::State& State) { PairedExpandAndScan(State, TypicalText()); }
void BM_Paired_EscapesAndParams(benchmark::State& State) { PairedExpandAndScan(State, EscapedText()); }
void BM_Paired_Typical(benchmark::State& State) { PairedExpand(State, TypicalText()); }
void BM_Paired_Escapes(benchmark::State& State) { PairedExpand(State, EscapedText()); }

BENCHMARK(BM_Paired_TypicalAndParams)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Paired_EscapesAndParams)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Paired_Typical)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Paired_Escapes)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- one-row parameterised opens on the server ----

constexpr int kOpens = 10000;
constexpr int kOpenRows = 100;
constexpr int kWarmUp = 200;
const char* const kOpenTable = "bench_universal_open";

std::optional<testing::TestDbConfig> Db() {
  static const auto config = testing::TestDbFromEnv();
  return config;
}

std::string OpenSelect() { return std::string("SELECT id, name, note, created, amount FROM ") + kOpenTable; }

// A reference session with the table made; null without a server.
st_mysql* ReferenceSession(const testing::TestDbConfig& c) {
  st_mysql* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, c.host.c_str(), c.user.c_str(), c.password.c_str(), c.database.c_str(),
                          unsigned(c.port), nullptr, 0)) {
    std::fprintf(stderr, "reference connect: %s\n", mysql_error(m));
    mysql_close(m);
    return nullptr;
  }
  return m;
}

void RunReference(st_mysql* m, const std::string& SQL) {
  if (mysql_real_query(m, SQL.data(), (unsigned long)SQL.size()) != 0)
    std::fprintf(stderr, "%s: %s\n", SQL.c_str(), mysql_error(m));
}

bool MakeOpenTable() {
  static const bool made = [] {
    const auto db = Db();
    st_mysql* m = db ? ReferenceSession(*db) : nullptr;
    if (!m) return false;
    RunReference(m, std::string("DROP TABLE IF EXISTS ") + kOpenTable);
    RunReference(m, std::string("CREATE TABLE ") + kOpenTable +
                        " (id INT PRIMARY KEY, name VARCHAR(50), note VARCHAR(100), created DATETIME,"
                        " amount DECIMAL(12,2)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    std::string insert = std::string("INSERT INTO ") + kOpenTable + " VALUES ";
    for (int i = 1; i <= kOpenRows; ++i)
      insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'customer " + std::to_string(i) +
                "', 'a note of some length', '2024-01-02 03:04:05', " + std::to_string(i) + ".25)";
    RunReference(m, insert);
    mysql_close(m);
    return true;
  }();
  return made;
}

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The three ways of one open; each answers the id it read.
class TQueryOpens {
 public:
  explicit TQueryOpens(const testing::TestDbConfig& Db) {
    FConnection = NewObject<TZovConnection>(nullptr);
    FConnection->SetLoginPrompt(false);
    FConnection->SetProviderName("MySQL");
    FConnection->SetServer(Db.host);
    FConnection->SetPort(Integer(Db.port));
    FConnection->SetUsername(Db.user);
    FConnection->SetPassword(Db.password);
    FConnection->SetDatabase(Db.database);
    FConnection->SpecificOptions().SetValue("UseUnicode", "True");
    FConnection->SpecificOptions().SetValue("Charset", "utf8mb4");
    FConnection->Connect();
    FQuery = NewObject<TZovQuery>(nullptr);
    FQuery->SetConnection(FConnection);
    FQuery->SQL().SetText(OpenSelect() + " WHERE id = :id");
    FId = FQuery->ParamByName("id");
  }
  ~TQueryOpens() {
    FreeAndNil(FQuery);
    FreeAndNil(FConnection);
  }
  TQueryOpens(const TQueryOpens&) = delete;
  TQueryOpens& operator=(const TQueryOpens&) = delete;

  long long Open(int Id) {
    FId->SetAsInteger(Id);
    FQuery->Open();
    const long long read = FQuery->FieldByName("id")->AsInteger();
    FQuery->Close();
    return read;
  }

 private:
  TZovConnection* FConnection = nullptr;
  TZovQuery* FQuery = nullptr;
  TZovParam* FId = nullptr;
};

class TRecordSetOpens {
 public:
  explicit TRecordSetOpens(const testing::TestDbConfig& Db) {
    FConnection = NewObject<TMySQLConnection>();
    FConnection->SetServer(Db.host);
    FConnection->SetUsername(Db.user);
    FConnection->SetPassword(Db.password);
    FConnection->SetProp(prPort, Integer(Db.port));
    FConnection->SetProp(prDatabase, String(Db.database));
    FConnection->SetProp(prUseUnicode, true);
    FConnection->SetProp(prCharset, String("utf8mb4"));
    FConnection->Connect("");
    FRecordSet = NewObject<TMySQLRecordSet>();
    FRecordSet->SetConnection(FConnection);
    FRecordSet->SetSQL(OpenSelect() + " WHERE id = :id");
    FRecordSet->SetProp(prFetchAll, true);
    FId = FRecordSet->Command()->Params().Items(0);
    FId->SetDataType(dtInt32);
  }
  ~TRecordSetOpens() {
    if (FRecord) FRecordSet->FreeRecBuf(FRecord);
    FreeAndNil(FRecordSet);
    FConnection->Disconnect();
    FreeAndNil(FConnection);
  }
  TRecordSetOpens(const TRecordSetOpens&) = delete;
  TRecordSetOpens& operator=(const TRecordSetOpens&) = delete;

  long long Open(int Id) {
    FId->SetValue(Variant(Integer(Id)));
    FRecordSet->Open();
    if (!FRecord) FRecordSet->AllocRecBuf(FRecord);
    FRecordSet->GetNextRecord(FRecord);
    Variant value;
    FRecordSet->GetFieldAsVariant(FRecordSet->Fields().Items(0), FRecord, value);
    FRecordSet->Close();
    return VarToInteger(value);
  }

 private:
  TMySQLConnection* FConnection = nullptr;
  TMySQLRecordSet* FRecordSet = nullptr;
  TParamDesc* FId = nullptr;
  void* FRecord = nullptr;
};

class TReferenceOpens {
 public:
  explicit TReferenceOpens(const testing::TestDbConfig& Db)
      : FSession(ReferenceSession(Db)), FSelect(OpenSelect() + " WHERE id = ") {}
  ~TReferenceOpens() {
    if (FSession) mysql_close(FSession);
  }
  TReferenceOpens(const TReferenceOpens&) = delete;
  TReferenceOpens& operator=(const TReferenceOpens&) = delete;

  bool Connected() const { return FSession != nullptr; }
  long long Open(int Id) {
    RunReference(FSession, FSelect + std::to_string(Id));
    st_mysql_res* result = mysql_store_result(FSession);
    long long read = 0;
    if (char** row = result ? mysql_fetch_row(result) : nullptr) read = std::atoll(row[0]);
    if (result) mysql_free_result(result);
    return read;
  }

 private:
  st_mysql* FSession;
  std::string FSelect;
};

// Each iteration makes kOpens opens each way, the ways taking turns every
// kChunk opens, so that the load of a shared machine falls on all alike; the
// ratios are those of the iteration (their medians over the repetitions).
constexpr int kChunk = 250;

void BM_Opens(benchmark::State& State) {
  const auto db = Db();
  if (!db || !MakeOpenTable()) return State.SkipWithError("no test database");
  TQueryOpens query(*db);
  TRecordSetOpens recordSet(*db);
  TReferenceOpens reference(*db);
  if (!reference.Connected()) return State.SkipWithError("reference client did not connect");
  struct TSide {
    const char* Name;
    std::function<long long(int)> Open;
    double Seconds = 0, CpuSeconds = 0;
    long long Allocs = 0, Touched = 0;
  };
  TSide sides[] = {{"query", [&](int Id) { return query.Open(Id); }},
                   {"recordset", [&](int Id) { return recordSet.Open(Id); }},
                   {"libmariadb", [&](int Id) { return reference.Open(Id); }}};
  for (TSide& side : sides)
    for (int i = 0; i < kWarmUp; ++i) side.Open(i % kOpenRows + 1);
  const long residentBefore = ResidentKb();
  for (auto _ : State) {
    for (int from = 0; from < kOpens; from += kChunk)
      for (TSide& side : sides) {
        const test::TAllocWindow window;
        const double cpu = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = from; i < from + kChunk; ++i) side.Touched += side.Open(i % kOpenRows + 1);
        side.Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        side.CpuSeconds += ThreadCpuSeconds() - cpu;
        side.Allocs += window.Allocs();
      }
  }
  const double opens = double(kOpens) * double(State.iterations());
  for (const TSide& side : sides) {
    // Every open read its one row: ids 1..kOpenRows in turn.
    if (side.Touched != (long long)opens * (kOpenRows + 1) / 2) State.SkipWithError("rows lost");
    State.counters[std::string(side.Name) + "_us"] = side.Seconds * 1e6 / opens;
    State.counters[std::string(side.Name) + "_cpu_us"] = side.CpuSeconds * 1e6 / opens;
    State.counters[std::string(side.Name) + "_allocs"] = double(side.Allocs) / opens;
  }
  State.counters["query/recordset"] = sides[0].Seconds / sides[1].Seconds;
  State.counters["query/libmariadb"] = sides[0].Seconds / sides[2].Seconds;
  State.counters["recordset/libmariadb"] = sides[1].Seconds / sides[2].Seconds;
  // The client's own work, less exposed to the waits of a loaded machine.
  State.counters["cpu query/recordset"] = sides[0].CpuSeconds / sides[1].CpuSeconds;
  State.counters["rss_growth_KB"] = double(ResidentKb() - residentBefore);
}

BENCHMARK(BM_Opens)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

BENCHMARK(BM_Escapes_Universal)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Escapes_Reference)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Typical_Universal)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Typical_Reference)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EscapesAndParams_Universal)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EscapesAndParams_Reference)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TypicalAndParams_Universal)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TypicalAndParams_Reference)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Plain_Universal)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Plain_Reference)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace varnoth

int main(int argc, char** argv) {
  using namespace varnoth;
  TStartUpScope started;
  benchmark::Initialize(&argc, argv);
  bench::TRatioReporter reporter("universal", "reference", [](const std::vector<std::string>& names) {
    std::vector<bench::TRatioReporter::TRow> rows;
    const std::string side = "_Universal";
    for (const std::string& name : names)
      if (name.size() > side.size() && name.compare(name.size() - side.size(), side.size(), side) == 0) {
        const std::string what = name.substr(0, name.size() - side.size());
        rows.push_back({what, name, what + "_Reference"});
      }
    return rows;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
