// Core hot paths: the SQL lexer over a 1 MB script, against a plain byte scan
// of the same text as the reference; the string builders, against
// std::basic_string appends of the same pieces.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "bench/RatioReporter.h"
#include "core/CLRClasses.h"
#include "core/CRParser.h"

using namespace varnoth;

namespace {

const String& Script() {
  static const String script = [] {
    String s;
    int i = 0;
    while (s.size() < (1u << 20)) {
      s += "SELECT a.id, b.name AS \"Name\", COUNT(*) FROM orders a\r\n"
           "  JOIN customers b ON b.id = a.customer_id -- join\n"
           "WHERE a.total > 100.5 AND b.city = 'Z\xC3\xBCrich' /* filter */ AND a.n = " +
           std::to_string(i++) + "\nGROUP BY a.id, b.name ORDER BY 3 DESC;\n";
    }
    return s;
  }();
  return script;
}

// Reference: one pass over the bytes that counts word starts, the least any lexer must do.
void BM_Reference_ByteScan(benchmark::State& state) {
  const String& text = Script();
  for (auto _ : state) {
    size_t words = 0;
    bool in = false;
    for (char c : text) {
      const bool w = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      words += w && !in;
      in = w;
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(Int64(state.iterations()) * Int64(text.size()));
}
BENCHMARK(BM_Reference_ByteScan);

void BM_SQLLexer_1MB(benchmark::State& state) {
  const String& text = Script();
  Int64 tokens = 0;
  for (auto _ : state) {
    TSQLParser p(text);
    p.OmitComment = true;
    while (p.GetNextToken() != lcEnd) ++tokens;
  }
  state.SetBytesProcessed(Int64(state.iterations()) * Int64(text.size()));
  state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SQLLexer_1MB);

const std::u16string kPiece = u"column_name = :param, ";

void BM_Reference_U16StringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string s;
    for (int i = 0; i < 10000; ++i) {
      s += kPiece;
      s += u'\n';
    }
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_Reference_U16StringAppend);

void BM_WideStringBuilder_Append(benchmark::State& state) {
  for (auto _ : state) {
    WideStringBuilder sb(16);
    for (int i = 0; i < 10000; ++i) {
      sb.Append(kPiece);
      sb.Append(u'\n');
    }
    benchmark::DoNotOptimize(sb.ToString());
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_WideStringBuilder_Append);

void BM_Reference_StringAppend(benchmark::State& state) {
  const std::string piece = "column_name = :param, ";
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 10000; ++i) {
      s += piece;
      s += '\n';
    }
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_Reference_StringAppend);

void BM_AnsiStringBuilder_Append(benchmark::State& state) {
  const AnsiString piece("column_name = :param, ");
  for (auto _ : state) {
    AnsiStringBuilder sb(16);
    for (int i = 0; i < 10000; ++i) {
      sb.Append(piece);
      sb.Append('\n');
    }
    benchmark::DoNotOptimize(sb.ToString());
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_AnsiStringBuilder_Append);

}  // namespace

int main(int argc, char** argv) {
  // Large buffers would otherwise go to fresh mmap pages in whichever case runs
  // first, and the page faults, not the code, would decide the ratios.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  return varnoth::bench::RunPairs(argc, argv, "core", "reference",
                                  {
                                      {"SQL lexer", "BM_SQLLexer_1MB", "BM_Reference_ByteScan"},
                                      {"UTF-16 builder", "BM_WideStringBuilder_Append", "BM_Reference_U16StringAppend"},
                                      {"8-bit builder", "BM_AnsiStringBuilder_Append", "BM_Reference_StringAppend"},
                                  });
}
