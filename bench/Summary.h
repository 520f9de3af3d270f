// The figures bench.sh gathers into its closing table. Each program appends
// one line a figure, "program key<TAB>value<TAB>reference", to the file that
// VARNOTH_BENCH_SUMMARY names; unset, nothing is written, so a program run by
// hand prints only what it always printed. bench/goals.tsv holds each key's
// goal.
#pragma once

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace varnoth::bench {

inline void Summary(std::string_view key, double value, std::string_view reference) {
  const char* path = std::getenv("VARNOTH_BENCH_SUMMARY");
  if (path == nullptr || *path == '\0') return;
  std::string line = program_invocation_short_name;
  line.append(" ").append(key).append("\t");
  char number[32];
  std::snprintf(number, sizeof number, "%.3f", value);
  line.append(number).append("\t").append(reference).append("\n");
  // One write of the whole line: the scripts append to the same file.
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace varnoth::bench
