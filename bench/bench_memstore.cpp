// The in-memory store at scale: appending 1,000,000 rows (heap allocations
// per row and peak memory beside the raw data size), and sorting 1,000,000
// rows on an int and a string field against std::sort over a vector of the
// same pairs with the same comparison, both timed in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/MemData.h"
#include "platform/Collation.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/FieldSpecs.h"

using namespace varnoth;

namespace {

constexpr int kRows = 1000000;

class BenchStore : public TMemData {
 public:
  explicit BenchStore(std::vector<test::FieldSpec> specs) : FSpecs(std::move(specs)) { Open(); }
  void InternalOpen(bool) override { InitFields(); }
  void CreateFieldDescs() override { test::AddFieldDescs(*this, FSpecs); }
  // A fixed-size value written the way a fetch writes it.
  template <class T>
  void Raw(void* rec, Integer field, T value) {
    TFieldDesc* f = Fields().Items(field);
    std::memcpy(FieldPtr(rec, f), &value, sizeof value);
    *NullPtr(rec, f) = 0;
  }

 private:
  std::vector<test::FieldSpec> FSpecs;
};

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Arg 1: blobs as the dataset's buffers make them (an undo copy is taken at
// the first write, one more allocation, freed when the row is stored);
// arg 0: blobs written as a fetch writes them, without an undo copy.
void BM_Append1MRows(benchmark::State& state) {
  const bool undo = state.range(0) != 0;
  // The first run in the process also pays the kernel's first touch of
  // every page (some 125,000 faults); later runs reuse the freed heap.
  static bool coldHeap = true;
  for (auto _ : state) {
    const test::TAllocWindow window;
    {
      BenchStore s({{"I", dtInt32, 0},
                    {"B", dtInt64, 0},
                    {"S", dtExtString, 50},
                    {"D", dtDateTime, 0},
                    {"N", dtBCD, 0},
                    {"T", dtMemo, 0}});
      const long long base = window.Allocs();
      void* rec = nullptr;
      s.AllocRecBuf(rec);
      char text[51];
      std::memset(text, 'a', 50);
      text[50] = 0;
      char blobText[200];
      std::memset(blobText, 'b', sizeof blobText);
      TFieldDesc* str = s.Fields().Items(2);
      TFieldDesc* memo = s.Fields().Items(5);
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kRows; ++i) {
        s.InitRecord(rec);
        s.CreateComplexFields(rec, true);
        s.Raw<Integer>(rec, 0, i);
        s.Raw<Int64>(rec, 1, Int64(i) * 1000003);
        text[i % 50] = char('a' + i % 26);
        s.PutField(str, rec, text);
        s.Raw<double>(rec, 3, 45000.0 + i / 86400.0);
        s.Raw<Int64>(rec, 4, Int64(i) * 10000);
        TBlob* blob = s.GetBlob(memo, rec);
        blob->FNeedRollback = undo;
        blob->Write(0, sizeof blobText, blobText);
        *s.NullPtr(rec, memo) = 0;
        s.AppendRecord(rec);  // the row takes the buffer's values
      }
      const auto t1 = std::chrono::steady_clock::now();
      const long long perRowAll = window.Allocs() - base;
      s.FreeRecBuf(rec);
      const double raw = double(kRows) * (4 + 8 + 50 + 8 + 8 + 200);
      const double peak = double(window.Peak());
      state.counters["append_ms"] = Ms(t0, t1);
      state.counters["allocs_per_row"] = double(perRowAll) / kRows;
      // A blob value is three allocations (object, data object, piece).
      state.counters["allocs_per_row_beyond_blob"] = double(perRowAll) / kRows - 3.0;
      state.counters["peak_MB"] = peak / 1e6;
      state.counters["raw_MB"] = raw / 1e6;
      state.counters["peak_over_raw"] = peak / raw;
      std::printf("append %d rows (%s): %.0f ms (%s heap), %.3f heap allocations per row (%.3f beyond the "
                  "blob's 3), peak %.1f MB for %.1f MB of raw data (%.2fx)\n",
                  kRows, undo ? "blob undo copies" : "fetch-style blobs", Ms(t0, t1), coldHeap ? "cold" : "warm",
                  double(perRowAll) / kRows, double(perRowAll) / kRows - 3.0, peak / 1e6, raw / 1e6, peak / raw);
      coldHeap = false;
    }
  }
}
BENCHMARK(BM_Append1MRows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sort on (K, S) in the store against std::sort of (int, string) pairs with
// the same comparison: int order, then the string comparison the store's
// sort type uses (ordinal for BIN, the locale collation for the default).
void SortCase(benchmark::State& state, bool binary) {
  for (auto _ : state) {
    BenchStore s({{"K", dtInt32, 0}, {"S", dtExtString, 20}});
    std::vector<std::pair<Integer, std::string>> ref;
    ref.reserve(kRows);
    void* rec = nullptr;
    s.AllocRecBuf(rec);
    unsigned x = 2463534242u;
    char text[21];
    for (int i = 0; i < kRows; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const Integer k = Integer(x % 1000);
      const int len = 6 + int((x >> 10) % 10);
      for (int c = 0; c < len; ++c) text[c] = char('a' + (x >> (c % 24)) % 26);
      text[len] = 0;
      s.InitRecord(rec);
      s.Raw<Integer>(rec, 0, k);
      s.PutField(s.Fields().Items(1), rec, text);
      s.AppendRecord(rec);
      ref.emplace_back(k, text);
    }
    s.FreeRecBuf(rec);

    const unsigned flags = SORT_STRINGSORT;
    auto less = [binary, flags](const std::pair<Integer, std::string>& a, const std::pair<Integer, std::string>& b) {
      if (a.first != b.first) return a.first < b.first;
      const int c = binary ? std::strcmp(a.second.c_str(), b.second.c_str())
                           : CompareStringA(a.second.c_str(), -1, b.second.c_str(), -1, flags);
      return c < 0;
    };
    const auto t0 = std::chrono::steady_clock::now();
    std::sort(ref.begin(), ref.end(), less);
    const auto t1 = std::chrono::steady_clock::now();
    s.SetIndexFieldNames(binary ? "K; S BIN" : "K; S");
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ref.data());
    const double ratio = Ms(t1, t2) / Ms(t0, t1);
    state.counters["std_sort_ms"] = Ms(t0, t1);
    state.counters["store_sort_ms"] = Ms(t1, t2);
    state.counters["ratio"] = ratio;
    std::printf("sort %d rows on int + string (%s): store %.0f ms, std::sort %.0f ms, ratio %.2f\n", kRows,
                binary ? "ordinal" : "locale collation", Ms(t1, t2), Ms(t0, t1), ratio);
  }
}

void BM_Sort1MRowsOrdinal(benchmark::State& state) { SortCase(state, true); }
void BM_Sort1MRowsCollation(benchmark::State& state) { SortCase(state, false); }
BENCHMARK(BM_Sort1MRowsOrdinal)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort1MRowsCollation)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
