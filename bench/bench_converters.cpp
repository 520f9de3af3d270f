// Value converters on the mapped-field hot path: int <-> text, BCD <-> text
// and date-time <-> text, each next to a plain reference run in the same
// program. A reference does the converter's work (same input form, same
// output) written plainly with the standard library; each checks once that
// it gives what the converter gives.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bench/RatioReporter.h"
#include "typemap/CRDataTypeMap.h"

using namespace varnoth;

namespace {

TConverterManager& Manager() {
  static TConverterManager manager;
  return manager;
}

TConvertProcedure Get(Word s, Word d) { return Manager().DetectOnDemandConverter(s, d)->GetDataConverter; }

// One call of the converter into `out`; false when it does not succeed.
bool ConvertOnce(Word s, Word d, const void* source, Integer destLen, void* out) {
  TConvertInfo info;
  info.Source = const_cast<void*>(source);
  info.Dest = out;
  info.DestLen = destLen;
  return Get(s, d)(info) == csSuccess;
}

void Convert(benchmark::State& state, Word s, Word d, const void* source, Integer destLen) {
  const TConvertProcedure proc = Get(s, d);
  alignas(8) Byte out[64];
  TConvertInfo info;
  // A failing conversion takes a shorter path: measure only the real one.
  if (!ConvertOnce(s, d, source, destLen, out)) {
    state.SkipWithError("the conversion does not succeed");
    return;
  }
  for (auto _ : state) {
    info.Source = const_cast<void*>(source);
    info.Dest = out;
    info.DestLen = destLen;
    benchmark::DoNotOptimize(proc(info));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

const Int64 kInt = -1234567890123LL;
const char kIntText[] = "-1234567890123";
const Int64 kBcd = 123456789012345LL;  // 12345678901.2345
const char kBcdText[] = "12345678901.2345";
// 2020-05-17 10:30:15.250 as day number x 86,400,000 + milliseconds.
const double kDateTime = 737562.0 * 86400000.0 + 37815250.0;
const char kDateTimeText[] = "2020-05-17 10:30:15";

// ---- references -------------------------------------------------------------

// The stored dtBCD integer (value x 10,000) to its exact decimal text: whole
// part by std::to_chars, the four places with trailing zeros dropped, the
// sign in front, NUL-terminated.
[[gnu::noinline]] void RefBcdToText(Int64 v, char* out, size_t size) {
  char* p = out;
  const UInt64 m = v < 0 ? UInt64(0) - UInt64(v) : UInt64(v);
  if (v < 0) *p++ = '-';
  p = std::to_chars(p, out + size, m / 10000).ptr;
  UInt64 frac = m % 10000;
  if (frac != 0) {
    *p++ = '.';
    int places = 4;
    while (frac % 10 == 0) frac /= 10, --places;
    for (int k = places - 1; k >= 0; --k) p[k] = char('0' + frac % 10), frac /= 10;
    p += places;
  }
  *p = 0;
}

// The NUL-terminated text into the same dtBCD integer: sign, whole digits and
// up to four places by std::from_chars, scaled and combined.
[[gnu::noinline]] Int64 RefTextToBcd(const char* p) {
  const char* end = p + std::strlen(p);
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  UInt64 whole = 0, frac = 0;
  p = std::from_chars(p, end, whole).ptr;
  int places = 0;
  if (p < end && *p == '.') {
    const char* f = ++p;
    p = std::from_chars(p, end, frac).ptr;
    places = int(p - f);
  }
  static constexpr UInt64 kScale[] = {10000, 1000, 100, 10, 1};
  const Int64 m = Int64(whole * 10000 + frac * kScale[places]);
  return negative ? -m : m;
}

// The dtDateTime milliseconds to "yyyy-mm-dd hh:nn:ss" as the default
// settings show it: day and time of day split, the day number (1 =
// 0001-01-01) decoded by the standard civil-from-days arithmetic, the fields
// written as fixed digits.
[[gnu::noinline]] void RefDateTimeToText(double x, char* out) {
  auto two = [](char* p, unsigned v) {
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
  };
  const Int64 ms = Int64(std::nearbyint(x));
  const Int64 dayNo = ms / 86400000;
  const unsigned time = unsigned(ms % 86400000);
  // civil_from_days, counted from 0000-03-01.
  const Int64 z = dayNo + 305;
  const Int64 era = z / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const unsigned y = unsigned(Int64(yoe) + era * 400 + (m <= 2));
  two(out, y / 100);
  two(out + 2, y % 100);
  out[4] = '-';
  two(out + 5, m);
  out[7] = '-';
  two(out + 8, d);
  out[10] = ' ';
  two(out + 11, time / 3600000);
  out[13] = ':';
  two(out + 14, time / 60000 % 60);
  out[16] = ':';
  two(out + 17, time / 1000 % 60);
  out[19] = 0;
}

// ---- benchmarks ---------------------------------------------------------------

void BM_IntToAStr(benchmark::State& s) { Convert(s, dtInt64, dtString, &kInt, 30); }
void BM_IntToText_Reference_to_chars(benchmark::State& state) {
  char out[32];
  for (auto _ : state) {
    Int64 x = kInt;
    benchmark::DoNotOptimize(x);  // keep the reference from folding to a constant
    auto r = std::to_chars(out, out + sizeof out, x);
    *r.ptr = 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_AStrToInt(benchmark::State& s) { Convert(s, dtString, dtInt64, kIntText, 0); }
void BM_TextToInt_Reference_from_chars(benchmark::State& state) {
  Int64 v = 0;
  for (auto _ : state) {
    const char* p = kIntText;
    benchmark::DoNotOptimize(p);
    std::from_chars(p, p + std::strlen(p), v);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BCDToAStr(benchmark::State& s) { Convert(s, dtBCD, dtString, &kBcd, 30); }
void BM_BCDToText_Reference_to_chars(benchmark::State& state) {
  char out[40], expected[64];
  RefBcdToText(kBcd, out, sizeof out);
  if (!ConvertOnce(dtBCD, dtString, &kBcd, 30, expected) || std::strcmp(out, expected) != 0)
    return state.SkipWithError("the reference differs from the converter");
  for (auto _ : state) {
    Int64 v = kBcd;
    benchmark::DoNotOptimize(v);
    RefBcdToText(v, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_AStrToBCD(benchmark::State& s) { Convert(s, dtString, dtBCD, kBcdText, 0); }
void BM_TextToBCD_Reference_from_chars(benchmark::State& state) {
  alignas(8) Byte expected[64];
  if (!ConvertOnce(dtString, dtBCD, kBcdText, 0, expected) || RefTextToBcd(kBcdText) != *(const Int64*)expected)
    return state.SkipWithError("the reference differs from the converter");
  for (auto _ : state) {
    const char* p = kBcdText;
    benchmark::DoNotOptimize(p);
    Int64 v = RefTextToBcd(p);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DateTimeToAStr(benchmark::State& s) { Convert(s, dtDateTime, dtString, &kDateTime, 30); }
void BM_DateTimeToText_Reference_civil(benchmark::State& state) {
  char out[40], expected[64];
  RefDateTimeToText(kDateTime, out);
  if (!ConvertOnce(dtDateTime, dtString, &kDateTime, 30, expected) || std::strcmp(out, expected) != 0)
    return state.SkipWithError("the reference differs from the converter");
  for (auto _ : state) {
    double x = kDateTime;
    benchmark::DoNotOptimize(x);
    RefDateTimeToText(x, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_AStrToDateTime(benchmark::State& s) { Convert(s, dtString, dtDateTime, kDateTimeText, 0); }
void BM_TextToDateTime_Reference_sscanf(benchmark::State& state) {
  int y, mo, d, h, mi, sec;
  for (auto _ : state) {
    std::sscanf(kDateTimeText, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec);
    benchmark::DoNotOptimize(y + mo + d + h + mi + sec);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_IntToAStr);
BENCHMARK(BM_IntToText_Reference_to_chars);
BENCHMARK(BM_AStrToInt);
BENCHMARK(BM_TextToInt_Reference_from_chars);
BENCHMARK(BM_BCDToAStr);
BENCHMARK(BM_BCDToText_Reference_to_chars);
BENCHMARK(BM_AStrToBCD);
BENCHMARK(BM_TextToBCD_Reference_from_chars);
BENCHMARK(BM_DateTimeToAStr);
BENCHMARK(BM_DateTimeToText_Reference_civil);
BENCHMARK(BM_AStrToDateTime);
BENCHMARK(BM_TextToDateTime_Reference_sscanf);

int main(int argc, char** argv) {
  return varnoth::bench::RunPairs(argc, argv, "converter", "reference",
                                  {
                                      {"int to text", "BM_IntToAStr", "BM_IntToText_Reference_to_chars"},
                                      {"text to int", "BM_AStrToInt", "BM_TextToInt_Reference_from_chars"},
                                      {"BCD to text", "BM_BCDToAStr", "BM_BCDToText_Reference_to_chars"},
                                      {"text to BCD", "BM_AStrToBCD", "BM_TextToBCD_Reference_from_chars"},
                                      {"date-time to text", "BM_DateTimeToAStr", "BM_DateTimeToText_Reference_civil"},
                                      {"text to date-time", "BM_AStrToDateTime", "BM_TextToDateTime_Reference_sscanf"},
                                  });
}
