// The component layer's hot paths against plain C++ doing the same work in
// the same run. The closing table pairs BM_<what>_Components with
// BM_<what>_Reference.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "components/DBAccess.h"
#include "tests/support/AllocCounter.h"

using namespace varnoth;

// ---- parameters: DML array elements ------------------------------------------------------
// A million integer elements written and read back through the element
// accessor, against a std::vector<Variant> written and read in place.
namespace {

constexpr int kDMLElements = 1'000'000;

// Times writing every element with Set(i, value) and reading them back with
// Get(i); Build makes the array, whose peak heap use is reported.
template <class Build, class Set, class Get>
void RunElements(benchmark::State& state, Build build, Set set, Get get) {
  long long peak = 0;
  {
    test::TAllocWindow window;
    build();
    peak = window.Peak();
  }
  long long allocs = 0;
  Integer base = 0;
  for (auto _ : state) {
    test::TAllocWindow window;
    for (int i = 0; i < kDMLElements; ++i) set(i, base + i);
    long long sum = 0;
    for (int i = 0; i < kDMLElements; ++i) sum += get(i);
    benchmark::DoNotOptimize(sum);
    allocs += window.Allocs();
    ++base;
  }
  state.counters["allocs_per_element"] = double(allocs) / (double(state.iterations()) * kDMLElements);
  state.counters["array_peak_MB"] = double(peak) / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * kDMLElements);
}

void BM_DMLArrayIntegers_Components(benchmark::State& state) {
  TDAParams params;
  TDAParam* param = params.CreateParam(ftInteger, "P", ptInput);
  RunElements(
      state, [&] { param->SetValueCount(kDMLElements); },
      [&](int i, Integer v) { param->Values(i)->SetAsInteger(v); },
      [&](int i) { return param->Values(i)->GetAsInteger(); });
}
BENCHMARK(BM_DMLArrayIntegers_Components)->Unit(benchmark::kMillisecond);

void BM_DMLArrayIntegers_Reference(benchmark::State& state) {
  std::vector<Variant> values;
  RunElements(
      state, [&] { values.resize(kDMLElements); }, [&](int i, Integer v) { values[size_t(i)] = Variant(v); },
      [&](int i) { return values[size_t(i)].AsInteger(); });
}
BENCHMARK(BM_DMLArrayIntegers_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
// ---- end of parameters --------------------------------------------------------------------

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::TRatioReporter reporter("components", "reference", [](const std::vector<std::string>& names) {
    std::vector<bench::TRatioReporter::TRow> rows;
    const std::string side = "_Components";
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
