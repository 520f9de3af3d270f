// The dataset updater over the test provider: its small answers, savepoint
// names and the optimistic comparison.
#include "tests/components/UpdaterFixture.h"

#include <iostream>

#include "core/MemUtils.h"

namespace varnoth::test {
namespace {

using UpdaterTest = UpdaterFixture;

TEST_F(UpdaterTest, SavepointNamesAreCutTo30Characters) {
  EXPECT_EQ(Updater().GetLockSavepointName(), "LOCK_Items");
  EXPECT_EQ(Updater().GetLockCachedUpdatesSavepointName(), "LOCK_CU_Items");
  const String forty = "D123456789012345678901234567890123456789";
  ASSERT_EQ(forty.size(), 40u);
  DataSet->SetName(forty);
  EXPECT_EQ(Updater().GetLockSavepointName(), "LOCK_" + forty.substr(0, 25));
  EXPECT_EQ(Updater().GetLockCachedUpdatesSavepointName(), "LOCK_CU_" + forty.substr(0, 22));
}

TEST_F(UpdaterTest, LockCompareAllowsAMillisecondForDateTimes) {
  const double ms = 1.0 / 86400000.0;
  const TDateTime t = EncodeDateTime(2024, 5, 17, 10, 30, 0, 0);
  struct Case {
    const char* Name;
    Variant A, B;
    bool Equal;
  } cases[] = {
      {"same integers", Variant(5), Variant(5), true},
      {"different integers", Variant(5), Variant(6), false},
      {"texts differ by case", Variant("a"), Variant("A"), false},
      {"null and null", Variant::FromNull(), Variant::FromNull(), true},
      {"null and a value", Variant::FromNull(), Variant(0), false},
      {"dates 0.5 ms apart", Variant::FromDate(t), Variant::FromDate(t + 0.5 * ms), true},
      {"dates 2 ms apart", Variant::FromDate(t), Variant::FromDate(t + 2 * ms), false},
      // The delta is for date-times only: plain numbers that close still differ.
      {"doubles 0.5 ms apart", Variant(double(t)), Variant(double(t) + 0.5 * ms), false},
      {"a date and a double", Variant::FromDate(t), Variant(double(t) + 0.5 * ms), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Updater().LockCompare(c.A, c.B), c.Equal) << c.Name;
}

TEST_F(UpdaterTest, BaseAnswers) {
  TDADataSetUpdater& u = Updater();
  EXPECT_EQ(u.GetSQLSeparator(), ";");
  EXPECT_EQ(u.PrepareBatch("a;\r\nb;"), "a;\r\nb;");
  EXPECT_TRUE(u.RefreshByLockAllowed());
  EXPECT_TRUE(u.SavepointAllowed());
  EXPECT_TRUE(u.BatchUpdateAllowed());
  EXPECT_FALSE(u.ReturnParamsAsFields());
  EXPECT_EQ(u.CheckMode(), cmException);
  Variant value(1);
  EXPECT_FALSE(u.GetIdentityFieldValue(value));
  EXPECT_TRUE(VarIsEmpty(value));
  EXPECT_FALSE(u.NeedReturnParams());
  DataSet->SetDMLRefresh(true);
  EXPECT_TRUE(u.NeedReturnParams());
  EXPECT_FALSE(u.RefreshAfterInsertAllowed());
  DataSet->Options().SetFullRefresh(true);
  EXPECT_TRUE(u.RefreshAfterInsertAllowed());
}

}  // namespace
}  // namespace varnoth::test

namespace varnoth::test {
namespace {

class UpdaterRoadTest : public UpdaterFixture {
 protected:
  void SetUp() override {
    Server.Responder = [this](const String& SQL, const std::vector<Variant>&) {
      if (SQL.rfind("SELECT", 0) != 0) return TestResult{};
      TestResult result;
      result.Columns = {{"id", dtInt32, 0, "t"}, {"name", dtString, 20, "t"}, {"amount", dtFloat, 0, "t"}};
      result.Rows = Table;
      return result;
    };
    DataSet->SQL().SetText("SELECT id, name, amount FROM t");
    DataSet->SetKeyFields("id");
  }
  void Open() {
    DataSet->Open();
    Server.Log.clear();
  }
  std::vector<std::vector<Variant>> Table = {{1, String("one"), 1.5}, {2, String("two"), Variant::FromNull()}};
};

TEST_F(UpdaterRoadTest, Probe) {
  Open();
  DataSet->Edit();
  DataSet->FieldByName("name")->SetValue(String("uno"));
  DataSet->Post();
  std::cerr << Log() << "\n";
}

}  // namespace
}  // namespace varnoth::test
