// Stores and in-memory tables opened, filled and closed on eight threads at
// once, each thread with its own objects: what they share behind the scenes
// (the row-list generation, type tables, converters) must hold under that.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/VirtualTable.h"
#include "platform/Fields.h"
#include "tests/core/MemDataStoreFixture.h"

namespace varnoth::test {
namespace {

constexpr int kThreads = 8;

// Runs body(thread index) on kThreads threads and waits for them.
template <class F>
void OnThreads(F body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (std::thread& th : threads) th.join();
}

TEST(MemDataStress, EveryOpeningTakesAGenerationOfItsOwn) {
  constexpr int kRounds = 200;
  std::vector<std::vector<Integer>> seen(kThreads);
  OnThreads([&](int t) {
    MemStore s({{"ID", dtInt32}, {"TXT", dtExtString, 20}});
    for (int round = 0; round < kRounds; ++round) {
      s.Open();
      s.Add({round, "row"});
      seen[t].push_back(s.GetRefreshIteration());
      s.Close();
    }
  });
  // A generation taken twice would let a bookmark of one list resolve in another.
  std::vector<Integer> all;
  for (const auto& v : seen) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), size_t(kThreads * kRounds));
}

TEST(MemDataStress, TablesFilledSortedAndSearchedOnEveryThread) {
  constexpr int kRounds = 20, kRows = 50;
  std::vector<int> failures(kThreads);
  OnThreads([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      TVirtualTable vt(nullptr);
      vt.AddField("ID", ftInteger);
      vt.AddField("NAME", ftString, 20);
      vt.Open();
      for (int i = kRows; i > 0; --i) {
        vt.Append();
        vt.FieldByName("ID")->SetAsInteger(i);
        vt.FieldByName("NAME")->SetAsString("name " + std::to_string(t * 1000 + i));
        vt.Post();
      }
      vt.SetIndexFieldNames("ID");
      vt.First();
      if (vt.FieldByName("ID")->AsInteger() != 1) ++failures[t];
      if (!vt.Locate("NAME", Variant(String("name " + std::to_string(t * 1000 + 7))), {}) ||
          vt.FieldByName("ID")->AsInteger() != 7)
        ++failures[t];
      vt.Close();
    }
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace varnoth::test
