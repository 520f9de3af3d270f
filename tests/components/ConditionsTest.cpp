// Where conditions as a list: the WHERE text, the name=value text form,
// names, and copying. The dataset side (applying, reopening) is in
// ConditionsDataSetTest.cpp.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "components/DBAccessConditions.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::RaisedMessage;

// One condition to add to the list: its name, its value text, and whether it takes part in the
// WHERE text.
struct ConditionSpec {
  String Name;
  String Value;
  bool Enabled;
};

// A list that belongs to no dataset: while it is not enabled nothing reaches one.
class ConditionsTest : public ::testing::Test {
 protected:
  TDAConditions List{nullptr};
  // Adds in the given order, so item indexes follow the spec order; a repeated name replaces the
  // earlier item instead of appending.
  void Fill(const std::vector<ConditionSpec>& Specs) {
    for (const ConditionSpec& spec : Specs) List.Add(spec.Name, spec.Value, spec.Enabled);
  }
};

// Each enabled, non-empty value is wrapped in parentheses, and the values are joined by CR, AND,
// CR; e.g. the three-item case drops the disabled b and gives (x = 1) and (z in (1, 2)) on lines
// split by lone carriage returns.
TEST_F(ConditionsTest, WhereTextJoinsEnabledValuesWithCarriageReturnsOnly) {
  struct Case {
    const char* What;
    std::vector<ConditionSpec> Specs;
    String Where;
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"one", {{"a", "x = 1", true}}, "(x = 1)"},
      {"first and third of three",
       {{"a", "x = 1", true}, {"b", "y = 2", false}, {"c", "z in (1, 2)", true}},
       "(x = 1)\rAND\r(z in (1, 2))"},
      {"all disabled", {{"a", "x = 1", false}, {"b", "y = 2", false}}, ""},
      {"an empty value adds nothing", {{"a", "", true}, {"b", "y = 2", true}}, "(y = 2)"},
  };
  for (const Case& c : cases) {
    // Cleared between cases so only the current case's specs make the text.
    List.Clear();
    Fill(c.Specs);
    EXPECT_EQ(List.WhereSQL(), c.Where) << c.What;
    EXPECT_EQ(List.WhereSQL().find('\n'), String::npos) << c.What;
  }
}

TEST_F(ConditionsTest, TextFormIsOneNameValueLinePerCondition) {
  Fill({{"a", "x = 1", true}, {"b", "y = 'q'", false}});
  // Disabled items still appear here: the text form lists every item as name=value with a CRLF
  // after each, whatever its Enabled flag.
  EXPECT_EQ(List.Text(), "a=x = 1\r\nb=y = 'q'\r\n");
  List.Clear();
  EXPECT_EQ(List.Text(), "");
}

TEST_F(ConditionsTest, SettingTextSplitsEachLineAtItsFirstEqualsSymbol) {
  struct Case {
    const char* What;
    String Text;
    std::vector<std::pair<String, String>> Items;
  };
  // Splitting keeps the spaces around the sign ("'x=y' " and " 1"), drops a line with no unquoted,
  // uncommented sign, and accepts a lone LF as well as CRLF.
  const std::vector<Case> cases = {
      {"two signs, then a line without one", "a=b=c\r\nno sign here", {{"a", "b=c"}}},
      {"a quoted sign does not count", "'x=y' = 1\r\nk=v", {{"'x=y' ", " 1"}, {"k", "v"}}},
      {"a sign in a comment does not count", "/* a=b */ n=1", {{"/* a=b */ n", "1"}}},
      {"an empty name", "=x > 0", {{"", "x > 0"}}},
      {"blank lines are skipped", "\r\n\r\nn=1\n", {{"n", "1"}}},
  };
  for (const Case& c : cases) {
    // This item must not survive: SetText replaces the whole list, so Count equals the parsed
    // lines alone.
    List.Add("old", "x", true);
    List.SetText(c.Text);
    ASSERT_EQ(List.Count(), Integer(c.Items.size())) << c.What;
    for (size_t i = 0; i < c.Items.size(); ++i) {
      EXPECT_EQ(List.Items(Integer(i))->Name(), c.Items[i].first) << c.What;
      EXPECT_EQ(List.Items(Integer(i))->Value(), c.Items[i].second) << c.What;
      EXPECT_TRUE(List.Items(Integer(i))->Enabled()) << c.What;
    }
  }
}

TEST_F(ConditionsTest, TextOfAListReadsBackAsTheSameList) {
  Fill({{"a", "x = 'p=q'", true}, {"b", "y <> 2", false}});
  TDAConditions other(nullptr);
  other.SetText(List.Text());
  ASSERT_EQ(other.Count(), 2);
  // A sign inside quotes in the value survives the round trip, because only the first unquoted
  // sign splits a line.
  EXPECT_EQ(other.Items(0)->Value(), "x = 'p=q'");
  EXPECT_EQ(other.Items(1)->Name(), "b");
  EXPECT_TRUE(other.Items(1)->Enabled());  // the text form holds no flag
}

TEST_F(ConditionsTest, AddByNameReplacesAndAddByValueAlwaysAppends) {
  TDACondition* first = List.Add("Active", "a = 1", true);
  // The name match ignores case: the existing item keeps its spelling "Active" but takes the new
  // value and Enabled flag, and the same object is returned.
  TDACondition* again = List.Add("ACTIVE", "a = 2", false);
  EXPECT_EQ(first, again);
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(List.Items(0)->Name(), "Active");
  EXPECT_EQ(List.Items(0)->Value(), "a = 2");
  EXPECT_FALSE(List.Items(0)->Enabled());

  // Adding by value alone gives an unnamed item, so identical values are both appended.
  List.Add("b = 1");
  List.Add("b = 1");
  EXPECT_EQ(List.Count(), 3);
  EXPECT_EQ(List.Items(1)->Name(), "");
}

TEST_F(ConditionsTest, NamesAreFoundIgnoringCaseAndAnUnknownNameIsAnError) {
  Fill({{"", "unnamed", true}, {"Open", "o = 1", true}});
  EXPECT_EQ(List.IndexOf("open"), 1);
  EXPECT_EQ(List.IndexOf(""), -1);  // unnamed conditions are never found by name
  EXPECT_EQ(List.Find("missing"), nullptr);
  EXPECT_EQ(List.Condition("OPEN")->Value(), "o = 1");

  try {
    // Condition raises a plain Exception for an unknown name, while Find returns null and Remove
    // fails on the -1 index that IndexOf yields.
    List.Condition("missing");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Condition missing not found");
    EXPECT_STREQ(e.ClassName(), "Exception");
  }
  EXPECT_EQ(RaisedMessage([&] { List.Remove("missing"); }), "List index out of bounds (-1)");
  List.Remove("OPEN");
  EXPECT_EQ(List.Count(), 1);
}

TEST_F(ConditionsTest, CopyTakesItemsAndState) {
  Fill({{"a", "x = 1", true}, {"b", "y = 2", false}});
  TDAConditions copy(nullptr);
  copy.Add("stale", "s", true);
  // AssignTo drops the copy's own stale item and takes the source's items with their flags, along
  // with the list's Enabled state.
  List.AssignTo(&copy);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(1)->Name(), "b");
  EXPECT_FALSE(copy.Items(1)->Enabled());
  EXPECT_FALSE(copy.Enabled());
  EXPECT_EQ(copy.WhereSQL(), List.WhereSQL());
}

}  // namespace
}  // namespace varnoth
