// The universal components' text work against the least work that reads the
// same text: Expand of 4 KB of universal SQL against the dialect's lexer
// reading it once (the formatter lexes too, so the ratio shows what the
// rewriting adds), and Expand of text with nothing to rewrite against a
// plain scan of its bytes.
#include <benchmark/benchmark.h>

#include "bench/RatioReporter.h"
#include "mysql/MyParserZov.h"
#include "mysql/MySQLZovProviderFormatter.h"
#include "server/StartUp.h"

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

const String& PlainText() {
  static const String text = Repeat(
      "SELECT Id, CONCAT(a, b), d1 FROM Orders /* list */\r\n"
      "WHERE x = 1 AND d > '2020-01-31' AND name = 'ab' AND k = :k\r\n");
  return text;
}

void Lex(benchmark::State& State, const String& Text) {
  for (auto _ : State) {
    TMyZovParser parser(Text);
    // The formatter's settings.
    parser.OmitBlank = false;
    parser.OmitKeywords = true;
    parser.Uppered = false;
    parser.QuotedString = true;
    Integer tokens = 0;
    while (parser.GetNextToken() != lcEnd) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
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

void BM_Escapes_Universal(benchmark::State& State) { Expand(State, EscapedText()); }
void BM_Escapes_Reference(benchmark::State& State) { Lex(State, EscapedText()); }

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

BENCHMARK(BM_Escapes_Universal)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Escapes_Reference)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Plain_Universal)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Plain_Reference)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace varnoth

int main(int argc, char** argv) {
  using namespace varnoth;
  TStartUpScope started;
  InitMySQLFormatterLists();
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
  FreeMySQLFormatterLists();
  return 0;
}
