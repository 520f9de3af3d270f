// Console output as usual, then a closing table of each measured run's real
// time over its reference's, both from the same run (medians when repeated).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace varnoth::bench {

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
      FTimes[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::vector<std::string> names;
    for (const auto& [name, time] : FTimes) names.push_back(name);
    std::printf("\n%-24s %14s %14s %8s\n", "real time", FMeasuredTitle.c_str(), FReferenceTitle.c_str(), "ratio");
    for (const TRow& row : FRows(names)) {
      const auto measured = FTimes.find(row.Measured), reference = FTimes.find(row.Reference);
      if (measured == FTimes.end() || reference == FTimes.end() || reference->second <= 0) continue;
      std::printf("%-24s %14.1f %14.1f %8.2f\n", row.Label.c_str(), measured->second, reference->second,
                  measured->second / reference->second);
    }
  }

 private:
  std::string FMeasuredTitle, FReferenceTitle;
  TRows FRows;
  std::map<std::string, double> FTimes;
};

}  // namespace varnoth::bench
