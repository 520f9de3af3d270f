/*
 * These tests check DetectActiveMacros, which gives each upper-cased macro name at most one value
 * according to the conditions a callback accepts, and raises on cyclic conditions. They also check
 * that TZovMacros reports changes to its owner, holds them between BeginUpdate and EndUpdate,
 * appends through MacroByName and copies through Assign.
 */
#include "components/Zov.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

struct TMacroDef {
  const char* Name;
  const char* Value;
  const char* Condition;
};

struct TActive {
  std::vector<String> Names, Values;
};

// The formatter's acceptance: its predefined macros, or a name already in
// the list being rebuilt (it holds the connection's lists).
TActive Detect(const std::vector<TMacroDef>& defs, std::set<String> predefined = {"MYSQL"}) {
  // The callback reads active.Names while DetectActiveMacros fills it, so a condition naming an
  // accepted macro holds. The set holds only "MYSQL", so the row with "MySQL" shows that
  // conditions reach the callback upper-cased.
  TZovMacros macros;
  for (const TMacroDef& d : defs) macros.Add(d.Name, d.Value, d.Condition);
  TActive active;
  DetectActiveMacros(
      macros,
      [&](const String& condition) {
        return condition.empty() || predefined.count(condition) > 0 ||
               std::find(active.Names.begin(), active.Names.end(), condition) != active.Names.end();
      },
      active.Names, active.Values);
  return active;
}

String ValueOf(const TActive& active, const String& name) {
  const auto it = std::find(active.Names.begin(), active.Names.end(), name);
  return it == active.Names.end() ? String("<none>") : active.Values[size_t(it - active.Names.begin())];
}

TEST(ZovMacros, ConditionsDecideTheActiveValues) {
  struct TCase {
    const char* Title;
    std::vector<TMacroDef> Defs;
    const char* Name;
    const char* Value;
  };
  // An empty condition sets a default that a later holding condition overrides. Among holding
  // conditions the first wins, so "a" gets 2, not 3. The chain rows define D after C, so the order
  // of definitions does not block resolution.
  const TCase cases[] = {
      {"a condition that holds overrides the default",
       {{"A", "x", ""}, {"A", "y", "B"}, {"B", "", ""}}, "A", "y"},
      {"without the named macro the default stays", {{"A", "x", ""}, {"A", "y", "B"}}, "A", "x"},
      {"otherwise the first definition wins", {{"A", "x", "mysql"}, {"A", "y", " MySQL "}}, "A", "x"},
      {"a default is overridden once", {{"a", "1", ""}, {"A", "2", "MYSQL"}, {"a", "3", "MYSQL"}}, "A", "2"},
      {"names are upper-cased", {{"tab", "emp", ""}}, "TAB", "emp"},
      {"a predefined condition", {{"Lim", "LIMIT 1", "MySQL"}}, "LIM", "LIMIT 1"},
      {"a failing condition drops the macro", {{"Lim", "TOP 1", "MSSQL"}}, "LIM", "<none>"},
      {"a condition through a chain of macros",
       {{"C", "c", "D"}, {"D", "d", "MYSQL"}, {"E", "e", "C"}}, "E", "e"},
      {"a chain ending in a failing condition",
       {{"C", "c", "D"}, {"D", "d", "ORACLE"}, {"E", "e", "C"}}, "E", "<none>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    EXPECT_EQ(ValueOf(Detect(c.Defs), c.Name), c.Value);
  }
}

TEST(ZovMacros, CyclicConditionsRaise) {
  // Both a two-macro loop and a macro naming itself raise instead of looping.
  EXPECT_EQ(test::RaisedMessage([] { Detect({{"A", "a", "B"}, {"B", "b", "A"}}); }), "Cyclic macros conditions");
  EXPECT_EQ(test::RaisedMessage([] { Detect({{"A", "a", "A"}}); }), "Cyclic macros conditions");
}

class TCountingOwner : public TZovMacrosOwner {
 public:
  void ZovMacrosChanged() override { ++Changes; }
  int Changes = 0;
};

TEST(ZovMacros, EveryChangeReachesTheOwner) {
  TCountingOwner owner;
  TZovMacros macros(&owner);
  // Adding notifies at least once; the test fixes no exact count.
  TZovMacro* a = macros.Add("a", "1", "");
  const int afterAdd = owner.Changes;
  EXPECT_GE(afterAdd, 1);
  // Writing the same value sends no notification, while a changed condition sends exactly one.
  a->SetValue("1");  // no change
  EXPECT_EQ(owner.Changes, afterAdd);
  a->SetCondition("MYSQL");
  EXPECT_EQ(owner.Changes, afterAdd + 1);
  // MacroByName finds ignoring case, else appends.
  EXPECT_EQ(macros.MacroByName("A"), a);
  // With no match by name, a macro is appended with the name's case as given, and the owner is
  // notified.
  TZovMacro* b = macros.MacroByName("b");
  EXPECT_EQ(macros.Count(), 2);
  EXPECT_EQ(b->Name(), "b");
  EXPECT_GT(owner.Changes, afterAdd + 1);

  const int before = owner.Changes;
  // Changes made between BeginUpdate and EndUpdate are reported once, at EndUpdate.
  macros.BeginUpdate();
  a->SetValue("2");
  b->SetValue("3");
  EXPECT_EQ(owner.Changes, before);
  macros.EndUpdate();
  EXPECT_EQ(owner.Changes, before + 1);

  TZovMacros copy;
  // The copy keeps order, condition and value, and has no owner.
  copy.Assign(&macros);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0)->Condition(), "MYSQL");
  EXPECT_EQ(copy.Items(1)->Value(), "3");
}

}  // namespace
}  // namespace varnoth
