// Where conditions applied to a dataset: the SQL is always rebuilt from the
// text the dataset had before, and an open dataset is opened again.
#include <gtest/gtest.h>

#include "tests/components/DataSetFixture.h"
#include "tests/components/PropRecordingFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

constexpr const char* kBase = "SELECT id, name, total FROM dept";

class ConditionsDataSetTest : public PropRecordingFixture {
 protected:
  TDAConditions& Conditions() { return DataSet->Conditions(); }
  String SQLText() { return DataSet->SQL().Text(); }
  // What the dataset's own AddWhere makes of the base text and Where.
  String Expected(const String& Where) {
    TObjectPtr<TCustomDADataSet> other(NewObject<TCustomDADataSet>(nullptr));
    other->SQL().SetText(kBase);
    if (!Where.empty()) other->AddWhere(Where);
    return other->SQL().Text();
  }
  String LastExecuted() {
    const std::vector<String> lines = Executed();
    return lines.empty() ? String() : lines.back();
  }
};

TEST_F(ConditionsDataSetTest, EnabledConditionsAreAddedToTheBaseTextEveryTimeAnew) {
  const String base = SQLText();
  Conditions().Add("a", "id > 0", true);
  Conditions().Add("b", "name <> ''", false);
  EXPECT_EQ(SQLText(), base);  // nothing applied before Enable

  Conditions().Enable();
  EXPECT_TRUE(Conditions().Enabled());
  EXPECT_EQ(SQLText(), Expected("(id > 0)"));

  // Each change rebuilds from the base text, never on top of the last WHERE.
  Conditions().Condition("a")->SetValue("id > 1");
  EXPECT_EQ(SQLText(), Expected("(id > 1)"));
  Conditions().Condition("b")->Enable();
  EXPECT_EQ(SQLText(), Expected("(id > 1)\rAND\r(name <> '')"));
  Conditions().Add("c", "total < 5", true);
  EXPECT_EQ(SQLText(), Expected("(id > 1)\rAND\r(name <> '')\rAND\r(total < 5)"));
  Conditions().Delete(0);
  EXPECT_EQ(SQLText(), Expected("(name <> '')\rAND\r(total < 5)"));
  Conditions().Condition("b")->SetName("renamed");  // a name is not part of the text
  EXPECT_EQ(SQLText(), Expected("(name <> '')\rAND\r(total < 5)"));

  // All disabled: the base text again.
  Conditions().Items(0)->Disable();
  Conditions().Items(1)->Disable();
  EXPECT_EQ(SQLText(), base);
  Conditions().Clear();
  EXPECT_EQ(SQLText(), base);
  EXPECT_TRUE(Conditions().Enabled());
}

TEST_F(ConditionsDataSetTest, AnOpenDatasetIsOpenedAgainWithTheNewText) {
  DataSet->Open();
  Conditions().Add("a", "id = 2", true);
  Conditions().Enable();
  EXPECT_TRUE(DataSet->Active());
  EXPECT_NE(LastExecuted().find("(id = 2)"), String::npos) << LastExecuted();

  const size_t runs = Executed().size();
  Conditions().Enable();  // the same text: nothing to do
  EXPECT_EQ(Executed().size(), runs);

  Conditions().Disable();
  EXPECT_FALSE(Conditions().Enabled());
  EXPECT_TRUE(DataSet->Active());
  EXPECT_EQ(SQLText(), Expected(""));
  EXPECT_EQ(LastExecuted().find("id = 2"), String::npos) << LastExecuted();
  EXPECT_EQ(Conditions().BaseSQL(), "");

  Conditions().Disable();  // not enabled: nothing
  EXPECT_EQ(Executed().size(), runs + 1);
}

TEST_F(ConditionsDataSetTest, ChangesWhileDisabledTouchNothing) {
  Conditions().Add("a", "id = 2", true);
  Conditions().Items(0)->SetValue("id = 3");
  Conditions().SetText("x=id = 4");
  EXPECT_EQ(SQLText(), Expected(""));
  EXPECT_FALSE(Conditions().Enabled());
}

TEST_F(ConditionsDataSetTest, CopyingAnEnabledListAppliesNothingToTheOtherDataset) {
  Conditions().Add("a", "id = 2", true);
  Conditions().Enable();
  TObjectPtr<TCustomDADataSet> other(NewObject<TCustomDADataSet>(nullptr));
  other->SQL().SetText("SELECT 1");
  Conditions().AssignTo(&other->Conditions());
  EXPECT_TRUE(other->Conditions().Enabled());
  EXPECT_EQ(other->Conditions().BaseSQL(), Conditions().BaseSQL());
  EXPECT_EQ(other->SQL().Text(), "SELECT 1\r\n");
}

// On a connection whose provider parses the text: a condition its lexer
// refuses (a control character after the macro symbol) leaves the list off and the text as it
// was, whether the list was off or on before; a later change of the SQL is
// not overwritten by a stale base text.
using ConditionsParsedTest = DataSetFixture;

TEST_F(ConditionsParsedTest, RefusedConditionLeavesTheTextAsItWas) {
  ds->SQL().SetText(kBase);
  const String base = ds->SQL().Text();
  TDAConditions& conditions = ds->Conditions();
  const String bad = "id = &\x01";
  conditions.Add("a", bad, true);
  EXPECT_NE(RaisedMessage([&] { conditions.Enable(); }), "");
  EXPECT_FALSE(conditions.Enabled());
  EXPECT_EQ(ds->SQL().Text(), base);

  conditions.Items(0)->SetValue("id > 0");
  conditions.Enable();
  EXPECT_NE(ds->SQL().Text(), base);
  EXPECT_NE(RaisedMessage([&] { conditions.Items(0)->SetValue(bad); }), "");
  EXPECT_FALSE(conditions.Enabled());
  EXPECT_EQ(ds->SQL().Text(), base);

  ds->SQL().SetText("SELECT 2");
  conditions.Items(0)->SetValue("id > 1");
  conditions.Enable();
  conditions.Disable();
  EXPECT_EQ(ds->SQL().Text(), "SELECT 2\r\n");
}

}  // namespace
}  // namespace varnoth::test
