// The in-memory store at scale: appending 1,000,000 rows (heap allocations
// per row, peak memory beside the raw data size, bytes per row by part), and
// sorting 1 and 3 million rows on an int and a string field against
// std::stable_sort and std::sort of the same pairs with the same comparison,
// all timed in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <time.h>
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
  bool ComparesValuesPlainly() const override { return true; }
  void CreateFieldDescs() override { test::AddFieldDescs(*this, FSpecs); }
  // A fixed-size value written the way a fetch writes it.
  // Usable heap bytes of the item blocks, of every row's blob and data
  // objects (or packed value), and of the pieces that are allocations of
  // their own.
  struct Parts {
    double Items = 0, BlobObjects = 0, BlobPieces = 0;
  };
  Parts Measure(TFieldDesc* blobField) {
    Parts p;
    for (TBlockHeader* b = BlockMan->FirstBlock; b; b = b->Next) p.Items += double(malloc_usable_size(b));
    for (TItemHeader* i = FirstItem; i; i = i->Next) {
      // Read as stored: opening a packed value would grow the heap.
      TSharedObject* obj = SlotObject(FieldPtr(TBlockManager::GetRecordPtr(i), blobField));
      if (!obj) continue;
      if (TBlobValue::Is(obj)) {
        p.BlobObjects += double(malloc_usable_size(obj));
        continue;
      }
      auto* blob = static_cast<TBlob*>(obj);
      TCRBlobData* data = blob->GetData();
      p.BlobObjects += double(malloc_usable_size(blob) + malloc_usable_size(data));
      const Byte* lo = reinterpret_cast<const Byte*>(data);
      const Byte* hi = lo + malloc_usable_size(data);
      for (TPieceHeader* q = data->FirstPiece(); q; q = q->Next) {
        const Byte* at = reinterpret_cast<const Byte*>(q);
        if (at < lo || at >= hi) p.BlobPieces += double(malloc_usable_size(q));  // not inside the data object
      }
    }
    return p;
  }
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

// This thread's CPU time in ms: on a shared machine the wall clock also
// counts the time other programs hold the core.
double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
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
      const BenchStore::Parts parts = s.Measure(memo);
      const double raw = double(kRows) * (4 + 8 + 50 + 8 + 8 + 200);
      const double peak = double(window.Peak());
      state.counters["append_ms"] = Ms(t0, t1);
      state.counters["allocs_per_row"] = double(perRowAll) / kRows;
      // A blob value is four allocations: the object, the empty data object
      // it is made with, the data object with room for the first piece that
      // replaces it at the first write, and the packed value the row keeps.
      state.counters["allocs_per_row_beyond_blob"] = double(perRowAll) / kRows - 4.0;
      state.counters["peak_MB"] = peak / 1e6;
      state.counters["raw_MB"] = raw / 1e6;
      state.counters["peak_over_raw"] = peak / raw;
      std::printf("append %d rows (%s): %.0f ms (%s heap), %.3f heap allocations per row (%.3f beyond the "
                  "blob's 4), peak %.1f MB for %.1f MB of raw data (%.2fx)\n",
                  kRows, undo ? "blob undo copies" : "fetch-style blobs", Ms(t0, t1), coldHeap ? "cold" : "warm",
                  double(perRowAll) / kRows, double(perRowAll) / kRows - 4.0, peak / 1e6, raw / 1e6, peak / raw);
      std::printf("  bytes per row: peak %.1f (raw %.0f) = item blocks %.1f + blob and data objects %.1f + "
                  "separate blob pieces %.1f + string heap and the rest %.1f\n",
                  peak / kRows, raw / kRows, parts.Items / kRows, parts.BlobObjects / kRows, parts.BlobPieces / kRows,
                  (peak - parts.Items - parts.BlobObjects - parts.BlobPieces) / kRows);
      coldHeap = false;
    }
  }
}
BENCHMARK(BM_Append1MRows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sort on (K, S) in the store against std::stable_sort (the reference: a
// stable sort, as the store's) and std::sort of (int, string) pairs with the
// same comparison: int order, then the string comparison the store's sort
// type uses (ordinal for BIN, the locale collation for the default). Each
// reference sorts its own copy of the pairs, made before the clock starts.
void SortCase(benchmark::State& state, bool binary) {
  const int rows = int(state.range(0));
  for (auto _ : state) {
    BenchStore s({{"K", dtInt32, 0}, {"S", dtExtString, 20}});
    std::vector<std::pair<Integer, std::string>> ref;
    ref.reserve(size_t(rows));
    void* rec = nullptr;
    s.AllocRecBuf(rec);
    unsigned x = 2463534242u;
    char text[21];
    for (int i = 0; i < rows; ++i) {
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
    std::vector<std::pair<Integer, std::string>> ref2 = ref;

    constexpr unsigned flags = SORT_STRINGSORT;
    auto less = [binary](const std::pair<Integer, std::string>& a, const std::pair<Integer, std::string>& b) {
      if (a.first != b.first) return a.first < b.first;
      const int c = binary ? std::strcmp(a.second.c_str(), b.second.c_str())
                           : CompareStringA(a.second.c_str(), -1, b.second.c_str(), -1, flags);
      return c < 0;
    };
    const double c0 = CpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    std::stable_sort(ref.begin(), ref.end(), less);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = CpuMs();
    s.SetIndexFieldNames(binary ? "K; S BIN" : "K; S");
    const auto t2 = std::chrono::steady_clock::now();
    const double c2 = CpuMs();
    std::sort(ref2.begin(), ref2.end(), less);
    const auto t3 = std::chrono::steady_clock::now();
    const double c3 = CpuMs();
    benchmark::DoNotOptimize(ref.data());
    benchmark::DoNotOptimize(ref2.data());
    const double ratio = Ms(t1, t2) / Ms(t0, t1);
    state.counters["stable_sort_ms"] = Ms(t0, t1);
    state.counters["std_sort_ms"] = Ms(t2, t3);
    state.counters["store_sort_ms"] = Ms(t1, t2);
    state.counters["ratio"] = ratio;
    state.counters["ratio_std_sort"] = Ms(t1, t2) / Ms(t2, t3);
    state.counters["cpu_ratio"] = (c2 - c1) / (c1 - c0);
    std::printf("sort %d rows on int + string (%s): store %.0f ms, std::stable_sort %.0f ms (ratio %.2f), "
                "std::sort %.0f ms (ratio %.2f); thread CPU: store %.0f ms, std::stable_sort %.0f ms (ratio %.2f), "
                "std::sort %.0f ms (ratio %.2f)\n",
                rows, binary ? "ordinal" : "locale collation", Ms(t1, t2), Ms(t0, t1), ratio, Ms(t2, t3),
                Ms(t1, t2) / Ms(t2, t3), c2 - c1, c1 - c0, (c2 - c1) / (c1 - c0), c3 - c2, (c2 - c1) / (c3 - c2));
  }
}

void BM_SortRowsOrdinal(benchmark::State& state) { SortCase(state, true); }
void BM_SortRowsCollation(benchmark::State& state) { SortCase(state, false); }
BENCHMARK(BM_SortRowsOrdinal)->Arg(kRows)->Arg(3 * kRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortRowsCollation)->Arg(kRows)->Arg(3 * kRows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
