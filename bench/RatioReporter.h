// Console output as usual, then a closing table of each measured run's real
// time over its reference's, both from the same run (medians when repeated).
// Every figure also goes to bench.sh's summary (bench/Summary.h).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/Summary.h"

namespace varnoth::bench {

// For programs whose runs carry their own figures: counters named "ratio",
// "ratio_<what>" or "<a>_over_<b>" go to the summary under the run's name.
class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      for (const auto& [name, counter] : r.counters) {
        if (name == "ratio")
          Summary(r.benchmark_name(), double(counter.value), "same-run reference");
        else if (name.rfind("ratio_", 0) == 0)
          Summary(r.benchmark_name() + " " + name.substr(6), double(counter.value), "same-run reference");
        else if (name.find("_over_") != std::string::npos)
          Summary(r.benchmark_name() + " " + name, double(counter.value), "same-run reference");
      }
    }
  }
};

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  struct TRow {
    std::string Label, Measured, Reference;  // benchmark function names
  };
  // Rows from the names of the benchmarks that ran.
  using TRows = std::function<std::vector<TRow>(const std::vector<std::string>& Names)>;

  TRatioReporter(std::string MeasuredTitle, std::string ReferenceTitle, TRows Rows)
      : FMeasuredTitle(std::move(MeasuredTitle)), FReferenceTitle(std::move(ReferenceTitle)), FRows(std::move(Rows)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // With repetitions, the medians stand for their runs.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      // Rows name a run by its function, or with its arguments ("BM_X/1").
      FTimes[r.run_name.function_name] = r.GetAdjustedRealTime();
      FTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::vector<std::string> names;
    for (const auto& [name, time] : FTimes)
      if (name.find('/') == std::string::npos) names.push_back(name);
    std::printf("\n%-24s %14s %14s %8s\n", "real time", FMeasuredTitle.c_str(), FReferenceTitle.c_str(), "ratio");
    for (const TRow& row : FRows(names)) {
      const auto measured = FTimes.find(row.Measured), reference = FTimes.find(row.Reference);
      if (measured == FTimes.end() || reference == FTimes.end() || reference->second <= 0) continue;
      const double ratio = measured->second / reference->second;
      std::printf("%-24s %14.1f %14.1f %8.2f\n", row.Label.c_str(), measured->second, reference->second, ratio);
      Summary(row.Label, ratio, FReferenceTitle + " (time ratio)");
    }
  }

 private:
  std::string FMeasuredTitle, FReferenceTitle;
  TRows FRows;
  std::map<std::string, double> FTimes;
};

// The main of a program whose benchmarks come in fixed pairs.
inline int RunPairs(int argc, char** argv, std::string measuredTitle, std::string referenceTitle,
                    std::vector<TRatioReporter::TRow> rows) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter(std::move(measuredTitle), std::move(referenceTitle),
                          [rows = std::move(rows)](const std::vector<std::string>&) { return rows; });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace varnoth::bench
