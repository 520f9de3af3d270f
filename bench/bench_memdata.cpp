// Record engine hot paths: field get/set in place and filter evaluation per
// row. References: the same values read and written as members of a plain
// struct (memcpy of the bytes), and the same filter written as C++.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/MemData.h"
#include "tests/support/FieldSpecs.h"

using namespace varnoth;

namespace {

// A TData with four fields: Qty (int32), Price (float), Name (string, 20) and Code (ext string,
// 20). The constructor calls InitFields, so RecordSize and FindField are ready before the first
// InitRecord.
class BenchStore : public TData {
 public:
  BenchStore() { InitFields(); }
  void CreateFieldDescs() override {
    const test::FieldSpec specs[] = {
        {"Qty", dtInt32}, {"Price", dtFloat}, {"Name", dtString, 20}, {"Code", dtExtString, 20}};
    test::AddFieldDescs(*this, specs);
  }
};

// The reference row holds the same three values as plain members. name is sized for Name's 20
// characters plus the terminator.
struct PlainRow {
  Integer qty;
  double price;
  char name[21];
};

const char* const kNames[] = {"Apple", "Banana", "Cherry", "Avocado", "Blueberry", "Apricot"};

// Builds 1000 rows twice, as engine records and as PlainRow, with equal values, so the filter
// cases and their reference test the same data. Row i gets qty i % 10, price (i % 7) * 1.25 and
// name kNames[i % 6]. For i = 9 that is qty 9, price 2.5 and "Avocado", which the numbers filter
// keeps because 9 > 3 and 2.5 < 5.0.
struct Rows {
  BenchStore store;
  std::vector<std::vector<Byte>> recs;
  std::vector<PlainRow> plain;
  Rows() {
    for (int i = 0; i < 1000; ++i) {
      // Each record is its own zeroed buffer of RecordSize bytes and is initialized before any
      // field is written.
      recs.emplace_back(size_t(store.RecordSize()), 0);
      void* r = recs.back().data();
      store.InitRecord(r);
      const Integer qty = i % 10;
      const double price = (i % 7) * 1.25;
      store.PutField(store.FindField("Qty"), r, &qty);
      store.PutField(store.FindField("Price"), r, &price, false, true);
      store.PutField(store.FindField("Name"), r, kNames[i % 6]);
      PlainRow p{qty, price, {}};
      std::strcpy(p.name, kNames[i % 6]);
      plain.push_back(p);
    }
  }
};

// The rows are built on the first call and never destroyed. Every filter case and the plain
// reference share them and pay the setup only once.
Rows& Data() {
  static Rows* rows = new Rows;
  return *rows;
}

void BM_Reference_PlainStructGetSet(benchmark::State& state) {
  PlainRow row{};
  Integer v = 0;
  // v changes each pass and ClobberMemory makes the stored bytes count as read, so neither copy
  // can be dropped or hoisted out of the loop.
  for (auto _ : state) {
    std::memcpy(&row.qty, &v, sizeof v);
    Integer out;
    std::memcpy(&out, &row.qty, sizeof out);
    benchmark::DoNotOptimize(out);
    ++v;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Reference_PlainStructGetSet);

void BM_FieldPutGet_Int32(benchmark::State& state) {
  BenchStore store;
  std::vector<Byte> rec(size_t(store.RecordSize()), 0);
  store.InitRecord(rec.data());
  TFieldDesc* f = store.FindField("Qty");
  Integer v = 0;
  for (auto _ : state) {
    store.PutField(f, rec.data(), &v);
    Integer out;
    bool blank;
    store.GetField(f, rec.data(), &out, false, blank);
    benchmark::DoNotOptimize(out);
    ++v;
  }
}
BENCHMARK(BM_FieldPutGet_Int32);

void BM_FieldPutGet_Float(benchmark::State& state) {
  BenchStore store;
  std::vector<Byte> rec(size_t(store.RecordSize()), 0);
  store.InitRecord(rec.data());
  TFieldDesc* f = store.FindField("Price");
  double v = 0.5;
  for (auto _ : state) {
    store.PutField(f, rec.data(), &v, false, true);
    double out;
    bool blank;
    store.GetField(f, rec.data(), &out, false, blank);
    benchmark::DoNotOptimize(out);
    v += 1;
  }
}
BENCHMARK(BM_FieldPutGet_Float);

void BM_Reference_PlainStructString(benchmark::State& state) {
  PlainRow row{};
  for (auto _ : state) {
    std::strncpy(row.name, "Blueberry", 20);
    char out[21];
    std::memcpy(out, row.name, 21);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Reference_PlainStructString);

void BM_FieldPutGet_String(benchmark::State& state) {
  BenchStore store;
  std::vector<Byte> rec(size_t(store.RecordSize()), 0);
  store.InitRecord(rec.data());
  TFieldDesc* f = store.FindField("Name");
  for (auto _ : state) {
    store.PutField(f, rec.data(), "Blueberry");
    char out[21];
    bool blank;
    store.GetField(f, rec.data(), out, false, blank);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FieldPutGet_String);

void BM_FieldPutGet_ExtString(benchmark::State& state) {
  BenchStore store;
  std::vector<Byte> rec(size_t(store.RecordSize()), 0);
  store.InitRecord(rec.data());
  // The record's complex fields are created before the loop and freed after it, so every put and
  // get on Code falls between the two calls.
  store.CreateComplexFields(rec.data(), true);
  TFieldDesc* f = store.FindField("Code");
  for (auto _ : state) {
    store.PutField(f, rec.data(), "Blueberry");
    char out[64];
    bool blank;
    store.GetField(f, rec.data(), out, false, blank);
    benchmark::DoNotOptimize(out);
  }
  store.FreeComplexFields(rec.data(), true);
}
BENCHMARK(BM_FieldPutGet_ExtString);

void BM_FieldAsVariant_Int32(benchmark::State& state) {
  BenchStore store;
  std::vector<Byte> rec(size_t(store.RecordSize()), 0);
  store.InitRecord(rec.data());
  TFieldDesc* f = store.FindField("Qty");
  Variant out;
  Integer v = 0;
  for (auto _ : state) {
    // The value goes in and out through Variant, which adds the conversion both ways to the plain
    // put and get.
    store.PutFieldAsVariant(f, rec.data(), Variant(v++));
    store.GetFieldAsVariant(f, rec.data(), out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FieldAsVariant_Int32);

void BM_Reference_PlainFilterPerRow(benchmark::State& state) {
  Rows& d = Data();
  for (auto _ : state) {
    int kept = 0;
    // The same condition as BM_FilterEval_Numbers, written as C++ over the plain rows.
    for (const PlainRow& r : d.plain) kept += (r.qty > 3 && r.price < 5.0) || r.qty == 1;
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(Int64(state.iterations()) * Int64(d.plain.size()));
}
BENCHMARK(BM_Reference_PlainFilterPerRow);

// Opens the shared store and sets the filter text. Each pass then evaluates the filter once per
// record, pointing FilterRecBuf at that record before Eval. Afterwards the filter is cleared so
// the next case starts with none. Items processed are the rows evaluated: iterations times 1000.
void FilterRows(benchmark::State& state, const char* text) {
  Rows& d = Data();
  d.store.Open();
  d.store.SetFilterText(text);
  for (auto _ : state) {
    int kept = 0;
    for (auto& r : d.recs) {
      d.store.FilterRecBuf = r.data();
      kept += d.store.Eval(d.store.FilterExpression());
    }
    benchmark::DoNotOptimize(kept);
  }
  d.store.SetFilterText("");
  state.SetItemsProcessed(Int64(state.iterations()) * Int64(d.recs.size()));
}

void BM_FilterEval_Numbers(benchmark::State& state) { FilterRows(state, "(Qty > 3 AND Price < 5.0) OR Qty = 1"); }
BENCHMARK(BM_FilterEval_Numbers);

void BM_FilterEval_Like(benchmark::State& state) { FilterRows(state, "Name LIKE 'A%o%'"); }
BENCHMARK(BM_FilterEval_Like);

void BM_FilterEval_In(benchmark::State& state) { FilterRows(state, "Qty IN (1, 3, 5, 7)"); }
BENCHMARK(BM_FilterEval_In);

}  // namespace

// Runs all cases and reports each engine case beside its plain reference. The int32, float and
// variant cases go against the struct copy, both string cases against the struct string copy, and
// the three filters against the C++ filter.
int main(int argc, char** argv) {
  return varnoth::bench::RunPairs(
      argc, argv, "engine", "plain struct",
      {
          {"field get/set int32", "BM_FieldPutGet_Int32", "BM_Reference_PlainStructGetSet"},
          {"field get/set float", "BM_FieldPutGet_Float", "BM_Reference_PlainStructGetSet"},
          {"field get/set string", "BM_FieldPutGet_String", "BM_Reference_PlainStructString"},
          {"field get/set ext string", "BM_FieldPutGet_ExtString", "BM_Reference_PlainStructString"},
          {"field as variant int32", "BM_FieldAsVariant_Int32", "BM_Reference_PlainStructGetSet"},
          {"filter numbers", "BM_FilterEval_Numbers", "BM_Reference_PlainFilterPerRow"},
          {"filter LIKE", "BM_FilterEval_Like", "BM_Reference_PlainFilterPerRow"},
          {"filter IN", "BM_FilterEval_In", "BM_Reference_PlainFilterPerRow"},
      });
}
