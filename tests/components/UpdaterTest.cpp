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
    // A SELECT with a value answers the rows whose id is the last value.
    Server.Responder = [this](const String& SQL, const std::vector<Variant>& Values) {
      if (SQL.rfind("SELECT", 0) != 0) return TestResult{};
      TestResult result;
      result.Columns = {{"id", dtInt32, 0, "t"}, {"name", dtString, 20, "t"}, {"amount", dtFloat, 0, "t"}};
      for (const auto& row : Table)
        if (Values.empty() || VarEqual(row[0], Values.back())) result.Rows.push_back(row);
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

// Each kind of change as the server receives it: the generated text and
// its values in marker order (old values for the key).
struct KindCase {
  const char* Name;
  std::function<void(TCustomDADataSet& DS, TDADataSetUpdater& U)> Change;
  const char* Log;
};

class UpdaterKindTest : public UpdaterRoadTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(UpdaterKindTest, GeneratedTextAndValues) {
  Open();
  GetParam().Change(*DataSet, Updater());
  ASSERT_FALSE(Server.Log.empty());
  EXPECT_EQ(Server.Log.front(), GetParam().Log);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UpdaterKindTest,
    ::testing::Values(
        KindCase{"update_changed_field_only",
                 [](TCustomDADataSet& DS, TDADataSetUpdater&) {
                   DS.Edit();
                   DS.FieldByName("name")->SetValue(String("uno"));
                   DS.Post();
                 },
                 "execute UPDATE t\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ? [uno, 1]"},
        KindCase{"update_key_uses_old_value",
                 [](TCustomDADataSet& DS, TDADataSetUpdater&) {
                   DS.Next();
                   DS.Edit();
                   DS.FieldByName("id")->SetValue(20);
                   DS.FieldByName("amount")->SetValue(2.5);
                   DS.Post();
                 },
                 "execute UPDATE t\r\nSET\r\n  id = ?, amount = ?\r\nWHERE\r\n  id = ? [20, 2.5, 2]"},
        KindCase{"insert_given_fields",
                 [](TCustomDADataSet& DS, TDADataSetUpdater&) {
                   DS.Append();
                   DS.FieldByName("id")->SetValue(3);
                   DS.FieldByName("name")->SetValue(String("three"));
                   DS.Post();
                 },
                 "execute INSERT INTO t\r\n  (id, name)\r\nVALUES\r\n  (?, ?) [3, three]"},
        KindCase{"delete_by_key",
                 [](TCustomDADataSet& DS, TDADataSetUpdater&) {
                   DS.Last();
                   DS.Delete();
                 },
                 "execute DELETE FROM t\r\nWHERE\r\n  id = ? [2]"},
        KindCase{"refresh_by_key",
                 [](TCustomDADataSet&, TDADataSetUpdater& U) { U.PerformRefreshRecord(); },
                 "execute SELECT id AS _0, name AS _1, amount AS _2 FROM t\r\nWHERE\r\n  id = ? [1]"}),
    [](const ::testing::TestParamInfo<KindCase>& Info) { return String(Info.param.Name); });

TEST_F(UpdaterRoadTest, RefreshCopiesTheServerRowAndCountsIt) {
  Open();
  Table[0][1] = String("ONE");
  Table[0][2] = Variant::FromNull();
  EXPECT_TRUE(Updater().PerformRefreshRecord());
  EXPECT_EQ(DataSet->FieldByName("name")->AsString(), "ONE");
  EXPECT_TRUE(DataSet->FieldByName("amount")->IsNull());
  EXPECT_EQ(DataSet->RowsAffected(), 1);
  // The stored record was refreshed too: moving away and back keeps it.
  DataSet->Next();
  DataSet->Prior();
  EXPECT_EQ(DataSet->FieldByName("name")->AsString(), "ONE");

  Table.push_back({1, String("dup"), 0.0});
  EXPECT_EQ(RaisedMessage([&] { Updater().PerformRefreshRecord(); }), "Refresh failed. Found 2 records");
  Table.clear();
  EXPECT_EQ(RaisedMessage([&] { Updater().PerformRefreshRecord(); }), "Refresh failed. Found 0 records");
  DataSet->Options().SetStrictUpdate(false);
  EXPECT_EQ(RaisedMessage([&] { Updater().PerformRefreshRecord(); }), "");
  EXPECT_EQ(DataSet->RowsAffected(), 0);
}

// StrictUpdate: a count other than one fails, an unknown (negative) count passes.
TEST_F(UpdaterRoadTest, StrictUpdateChecksTheRowsTouched) {
  Open();
  struct Case {
    Integer Rows;
    bool Strict;
    const char* Message;
  } cases[] = {
      {1, true, ""},
      {0, true, "Update failed. Found 0 records"},
      {2, true, "Update failed. Found 2 records"},
      {-1, true, ""},
      {0, false, ""},
      {2, false, ""},
  };
  for (const Case& c : cases) {
    Rows = [&](const String&) { return c.Rows; };
    DataSet->Options().SetStrictUpdate(c.Strict);
    DataSet->Edit();
    DataSet->FieldByName("name")->SetValue(String("n") + std::to_string(c.Rows));
    EXPECT_EQ(RaisedMessage([&] { DataSet->Post(); }), c.Message) << c.Rows << " strict " << c.Strict;
    if (DataSet->State() != dsBrowse) DataSet->Cancel();
    EXPECT_EQ(DataSet->RowsAffected(), c.Rows);
  }
  // A delete is checked the same way.
  Rows = [](const String&) { return 0; };
  DataSet->Options().SetStrictUpdate(true);
  EXPECT_EQ(RaisedMessage([&] { DataSet->Delete(); }), "Update failed. Found 0 records");
  EXPECT_EQ(DataSet->RecordCount(), 2);
}

// The user's own texts: "OLD_" for old values, a field named with the
// prefix wins, a number names a field by FieldNo, and the dataset's
// parameters of the same name are not taken for an update.
TEST_F(UpdaterRoadTest, UserTextParametersByName) {
  Open();
  DataSet->SQLUpdate().SetText("UPDATE t SET name = :name, amount = :3 WHERE id = :OLD_id AND :old_name = :Old_NAME");
  DataSet->Edit();
  DataSet->FieldByName("id")->SetValue(7);
  DataSet->FieldByName("name")->SetValue(String("seven"));
  DataSet->Post();
  EXPECT_EQ(Log(),
            "execute UPDATE t SET name = ?, amount = ? WHERE id = ? AND ? = ? [seven, 1.5, 1, one, one]");
}

TEST_F(UpdaterRoadTest, UnknownParameterNameIsRefused) {
  Open();
  DataSet->SQLDelete().SetText("DELETE FROM t WHERE id = :nothing");
  EXPECT_EQ(RaisedMessage([&] { DataSet->Delete(); }), "Not found field corresponding parameter nothing");
  // A number beyond 32 bits names no field.
  DataSet->SQLDelete().SetText("DELETE FROM t WHERE id = :99999999999");
  EXPECT_EQ(RaisedMessage([&] { DataSet->Delete(); }), "Not found field corresponding parameter 99999999999");
  EXPECT_EQ(DataSet->RecordCount(), 2);
}

TEST_F(UpdaterRoadTest, RefreshAndLockPrefixes) {
  Open();
  DataSet->SQLRefresh().SetText("WHERE id = :id");
  DataSet->SQLLock().SetText("FOR UPDATE");
  // The dataset's own query with the condition added, as its SQLAddWhere writes it.
  EXPECT_EQ(Updater().GetUpdateStatement(stRefresh), "SELECT id, name, amount FROM t\r\nWHERE id = :id ");
  EXPECT_EQ(Updater().GetUpdateStatement(stLock), "SELECT id, name, amount FROM t\r\nWHERE id = :id \r\nFOR UPDATE");
  // Other texts stay as written.
  DataSet->SQLRefresh().SetText("SELECT * FROM t WHERE id = :id");
  EXPECT_EQ(Updater().GetUpdateStatement(stRefresh), "SELECT * FROM t WHERE id = :id\r\n");
}

// The update object's text comes before the dataset's own; its component
// runs with its own text.
TEST_F(UpdaterRoadTest, UpdateObjectTextAndComponent) {
  Open();
  auto* u = new TCustomDAUpdateSQL(nullptr);
  DataSet->SetUpdateObject(u);
  u->SetDataSet(DataSet);
  DataSet->SQLUpdate().SetText("UPDATE own SET name = :name WHERE id = :OLD_id");
  u->ModifySQL().SetText("UPDATE obj SET name = :name WHERE id = :OLD_id");
  DataSet->Edit();
  DataSet->FieldByName("name")->SetValue(String("a"));
  DataSet->Post();
  EXPECT_EQ(Log(), "execute UPDATE obj SET name = ? WHERE id = ? [a, 1]");

  Server.Log.clear();
  TCustomDASQL* command = NewObject<TCustomDASQL>(nullptr);
  command->SetConnection(Connection);
  u->SetModifyObject(command);
  EXPECT_EQ(RaisedMessage([&] {
              DataSet->Edit();
              DataSet->FieldByName("name")->SetValue(String("b"));
              DataSet->Post();
            }),
            "SQL property of InsertObject, ModifyObject, DeleteObject or RefreshObject cannot be empty");
  DataSet->Cancel();
  command->SQL().SetText("UPDATE cmd SET name = 'fixed'");
  DataSet->Edit();
  DataSet->FieldByName("name")->SetValue(String("c"));
  DataSet->Post();
  EXPECT_EQ(Log(), "execute UPDATE cmd SET name = 'fixed'");
  DataSet->SetUpdateObject(nullptr);
  FreeAndNil(u);
  FreeAndNil(command);
}

// Cached changes applied in batches of UpdateBatchSize statements: seven
// changes reach the server as 3, 3 and 1, parameters renamed per statement.
TEST_F(UpdaterRoadTest, BatchesOfThreeThreeAndOne) {
  Table.clear();
  for (int i = 1; i <= 7; ++i) Table.push_back({i, String("r") + std::to_string(i), Variant::FromNull()});
  DataSet->SetCachedUpdates(true);
  DataSet->Options().SetUpdateBatchSize(3);
  Open();
  for (int i = 1; i <= 7; ++i) {
    DataSet->Edit();
    DataSet->FieldByName("name")->SetValue(String("n") + std::to_string(i));
    DataSet->Post();
    DataSet->Next();
  }
  EXPECT_EQ(Log(), "");
  DataSet->ApplyUpdates();
  const String one = "UPDATE t\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ?;";
  EXPECT_EQ(Log(), "execute " + one + "\r\n" + one + "\r\n" + one + " [n1, 1, n2, 2, n3, 3]|" +
                       "execute " + one + "\r\n" + one + "\r\n" + one + " [n4, 4, n5, 5, n6, 6]|" +
                       "execute " + one + " [n7, 7]");
  EXPECT_EQ(Updater().BatchStatements(), 0);
  EXPECT_EQ(Updater().BatchSQL(), "");
}

// A batch whose run fails is cleared all the same; size 1 never batches.
TEST_F(UpdaterRoadTest, FailedBatchIsClearedAndSizeOneNeverBatches) {
  DataSet->SetCachedUpdates(true);
  DataSet->Options().SetUpdateBatchSize(2);
  Open();
  for (int i = 0; i < 2; ++i) {
    DataSet->Edit();
    DataSet->FieldByName("name")->SetValue(String("x"));
    DataSet->Post();
    DataSet->Next();
  }
  auto responder = Server.Responder;
  Server.Responder = [](const String&, const std::vector<Variant>&) -> TestResult {
    throw Exception("batch refused");
  };
  EXPECT_EQ(RaisedMessage([&] { DataSet->ApplyUpdates(); }), "batch refused");
  EXPECT_EQ(Updater().BatchStatements(), 0);
  EXPECT_EQ(Updater().BatchSQL(), "");

  Server.Responder = responder;
  Server.Log.clear();
  DataSet->Options().SetUpdateBatchSize(1);
  DataSet->ApplyUpdates();
  EXPECT_EQ(Server.Log.size(), 2u) << Log();
}

}  // namespace
}  // namespace varnoth::test
