// The files of tests/core/data (golden outputs, hand-built inputs), found
// from the source tree whatever folder the test program runs in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace varnoth::test {

inline std::filesystem::path DataDir() {
  namespace fs = std::filesystem;
  const fs::path here(__FILE__);
  if (here.is_absolute()) return here.parent_path() / "data";
  // A build that rewrites paths relative to its own folder: look upward from
  // the test program for the source tree.
  std::error_code ec;
  for (fs::path p = fs::read_symlink("/proc/self/exe", ec).parent_path(); !p.empty() && p != p.root_path();
       p = p.parent_path())
    if (fs::exists(p / "tests" / "core" / "data", ec)) return p / "tests" / "core" / "data";
  return fs::current_path(ec) / here.parent_path() / "data";
}

// The file's bytes; a missing file fails the test and reads as empty.
inline std::string ReadDataFile(const char* name) {
  std::ifstream in(DataDir() / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing data file " << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace varnoth::test
