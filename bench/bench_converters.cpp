// Value converters on the mapped-field hot path: int <-> text, BCD <-> text
// and date-time <-> text, each next to a plain reference (std::to_chars /
// from_chars, snprintf / sscanf) run in the same program.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "typemap/CRDataTypeMap.h"

using namespace varnoth;

namespace {

TConverterManager& Manager() {
  static TConverterManager manager;
  return manager;
}

TConvertProcedure Get(Word s, Word d) { return Manager().DetectOnDemandConverter(s, d)->GetDataConverter; }

void Convert(benchmark::State& state, Word s, Word d, const void* source, Integer destLen) {
  const TConvertProcedure proc = Get(s, d);
  alignas(8) Byte out[64];
  TConvertInfo info;
  // A failing conversion takes a shorter path: measure only the real one.
  info.Source = const_cast<void*>(source);
  info.Dest = out;
  info.DestLen = destLen;
  if (proc(info) != csSuccess) {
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
void BM_BCDToText_Reference_snprintf(benchmark::State& state) {
  char out[40];
  for (auto _ : state) {
    std::snprintf(out, sizeof out, "%lld.%04lld", (long long)(kBcd / 10000), (long long)(kBcd % 10000));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_AStrToBCD(benchmark::State& s) { Convert(s, dtString, dtBCD, kBcdText, 0); }
void BM_TextToBCD_Reference_from_chars(benchmark::State& state) {
  double v = 0;
  for (auto _ : state) {
    const char* p = kBcdText;
    benchmark::DoNotOptimize(p);
    std::from_chars(p, p + std::strlen(p), v);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DateTimeToAStr(benchmark::State& s) { Convert(s, dtDateTime, dtString, &kDateTime, 30); }
void BM_DateTimeToText_Reference_snprintf(benchmark::State& state) {
  char out[40];
  for (auto _ : state) {
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", 2020, 5, 17, 10, 30, 15);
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
BENCHMARK(BM_BCDToText_Reference_snprintf);
BENCHMARK(BM_AStrToBCD);
BENCHMARK(BM_TextToBCD_Reference_from_chars);
BENCHMARK(BM_DateTimeToAStr);
BENCHMARK(BM_DateTimeToText_Reference_snprintf);
BENCHMARK(BM_AStrToDateTime);
BENCHMARK(BM_TextToDateTime_Reference_sscanf);
