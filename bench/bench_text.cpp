// The text services on the record engine's hot paths: collation compares
// (sorting, locating), 8-bit <-> UTF-16 conversion (converters) and Format.
// Each group has a plain reference (ordinal compare, byte widening, snprintf)
// to read the figures against.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/RatioReporter.h"
#include "platform/CodePages.h"
#include "platform/Collation.h"
#include "platform/SysUtils.h"

using namespace varnoth;

namespace {

// Both names share a prefix with non-ASCII letters and differ only near the end, so a compare must
// walk most of the text.
const std::u16string kWideA = u"M\u00FCller-L\u00FCdenscheidt, Hans";
const std::u16string kWideB = u"M\u00FCller-L\u00FCdenscheidt, Hanna";
// The same texts in UTF-8 and in code page 1252, so every compare variant sees the same
// characters.
const std::string kUtf8A = WideToUTF8(kWideA);
const std::string kUtf8B = WideToUTF8(kWideB);
const std::string kAnsiA = WideToMultiByte(1252, kWideA);
const std::string kAnsiB = WideToMultiByte(1252, kWideB);

// Ordinal compare, the reference that main reads all three collation compares against.
void BM_CompareOrdinalW(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CompareOrdinalW(kWideA, kWideB));
}
BENCHMARK(BM_CompareOrdinalW);

void BM_CompareStringW(benchmark::State& state) {
  // Argument 1 adds case-insensitive comparing; both runs use string sort.
  const unsigned flags = SORT_STRINGSORT | (state.range(0) ? NORM_IGNORECASE : 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        CompareStringW(kWideA.data(), int(kWideA.size()), kWideB.data(), int(kWideB.size()), flags));
}
BENCHMARK(BM_CompareStringW)->Arg(0)->Arg(1);

void BM_CompareStringUTF8(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CompareStringUTF8(kUtf8A, kUtf8B, SORT_STRINGSORT));
}
BENCHMARK(BM_CompareStringUTF8);

void BM_CompareStringA1252(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        CompareStringA(kAnsiA.data(), int(kAnsiA.size()), kAnsiB.data(), int(kAnsiB.size()), SORT_STRINGSORT));
}
BENCHMARK(BM_CompareStringA1252);

void BM_WidenBytesReference(benchmark::State& state) {
  char16_t out[64];
  for (auto _ : state) {
    // Widens through unsigned char so bytes of 0x80 and above are zero-extended rather than
    // sign-extended; kAnsiA's 25 bytes fit in out.
    for (size_t i = 0; i < kAnsiA.size(); ++i) out[i] = char16_t(static_cast<unsigned char>(kAnsiA[i]));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WidenBytesReference);

void BM_MultiByteToWideChar(benchmark::State& state) {
  const int codePage = int(state.range(0));
  // CP_UTF8 reads the UTF-8 text; any other code page reads the 1252 bytes.
  const std::string& src = codePage == CP_UTF8 ? kUtf8A : kAnsiA;
  char16_t out[64];
  for (auto _ : state) benchmark::DoNotOptimize(MultiByteToWideChar(codePage, src.data(), int(src.size()), out, 64));
}
BENCHMARK(BM_MultiByteToWideChar)->Arg(1252)->Arg(CP_UTF8);

void BM_WideCharToMultiByte(benchmark::State& state) {
  const int codePage = int(state.range(0));
  // Room for the UTF-8 form, in which each non-ASCII letter takes two bytes.
  char out[128];
  for (auto _ : state)
    benchmark::DoNotOptimize(WideCharToMultiByte(codePage, kWideA.data(), int(kWideA.size()), out, 128));
}
BENCHMARK(BM_WideCharToMultiByte)->Arg(1252)->Arg(CP_UTF8);

void BM_SnprintfReference(benchmark::State& state) {
  char buf[128];
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, "Record %d of %s: %.2f", 1234, "customers", 99.5);
    // Building a std::string from the buffer makes the reference also pay for a string.
    benchmark::DoNotOptimize(std::string(buf));
  }
}
BENCHMARK(BM_SnprintfReference);

void BM_Format(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Format("Record %d of %s: %.2f", 1234, "customers", 99.5));
}
BENCHMARK(BM_Format);

}  // namespace

// Each row gives a label, the measured benchmark and its reference; both conversion directions are
// read against byte widening.
int main(int argc, char** argv) {
  return varnoth::bench::RunPairs(argc, argv, "text", "reference",
                                  {
                                      {"compare UTF-16", "BM_CompareStringW", "BM_CompareOrdinalW"},
                                      {"compare UTF-8", "BM_CompareStringUTF8", "BM_CompareOrdinalW"},
                                      {"compare 1252", "BM_CompareStringA1252", "BM_CompareOrdinalW"},
                                      {"8-bit to UTF-16", "BM_MultiByteToWideChar", "BM_WidenBytesReference"},
                                      {"UTF-16 to 8-bit", "BM_WideCharToMultiByte", "BM_WidenBytesReference"},
                                      {"Format", "BM_Format", "BM_SnprintfReference"},
                                  });
}
