// The dataset updater over the test provider: its small answers, savepoint
// names and the optimistic comparison.
#include "tests/components/UpdaterFixture.h"

#include <iostream>

#include "core/MemUtils.h"
#include "tests/platform/DeltaFixture.h"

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
  // The server log without fetches; a query component's first run also
  // describes it, so a repeated line counts once.
  String Steps() const {
    String steps;
    String last;
    for (const String& line : Server.Log) {
      if (line.rfind("fetch", 0) == 0 || line == last) continue;
      steps += (steps.empty() ? "" : "|") + line;
      last = line;
    }
    return steps;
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

// A record lock starts the update transaction when none runs (and the
// update that follows commits it), or sets a savepoint in a running one.
TEST_F(UpdaterRoadTest, LockTransactionAndSavepoints) {
  DataSet->SQLLock().SetText("SELECT id FROM t WHERE id = :id FOR UPDATE");
  Open();
  const String lock = "execute SELECT id FROM t WHERE id = ? FOR UPDATE [1]";
  TDADataSetUpdater& u = Updater();
  EXPECT_TRUE(u.PerformLock());
  EXPECT_EQ(u.LockTrStarted(), ltsOnLock);
  EXPECT_NE(u.FixedTransaction(), nullptr);
  DataSet->Edit();
  DataSet->FieldByName("name")->SetValue(String("locked"));
  DataSet->Post();
  EXPECT_EQ(u.FixedTransaction(), nullptr);
  EXPECT_EQ(Steps(), "start|autocommit off|" + lock +
                         "|execute UPDATE t\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ? [locked, 1]|commit|autocommit on");
  Server.Log.clear();
  Table[0][1] = String("locked");  // what the server now holds

  EXPECT_TRUE(u.PerformLock());
  EXPECT_TRUE(u.PerformUnLock());
  EXPECT_EQ(u.LockTrStarted(), ltsNone);
  EXPECT_EQ(u.FixedTransaction(), nullptr);
  EXPECT_EQ(Steps(), "start|autocommit off|" + lock + "|rollback|autocommit on");
  Server.Log.clear();

  Connection->StartTransaction();
  EXPECT_TRUE(u.PerformLock());
  EXPECT_EQ(u.LockTrStarted(), ltsNone);
  EXPECT_TRUE(u.PerformUnLock());
  EXPECT_TRUE(Connection->InTransaction());
  EXPECT_EQ(Steps(), "start|autocommit off|savepoint LOCK_Items|" + lock + "|rollback to savepoint LOCK_Items");
}

// Optimistic locking: the lock statement's row must match the record's old
// values; a difference fails the update before it is sent and releases the lock.
TEST_F(UpdaterRoadTest, OptimisticLockComparesTheRow) {
  DataSet->SQLLock().SetText("SELECT id, name, amount FROM t WHERE id = :id FOR UPDATE");
  DataSet->SetLockMode(lmOptimistic);
  Open();
  DataSet->Edit();
  DataSet->FieldByName("amount")->SetValue(9.0);
  DataSet->Post();
  EXPECT_EQ(Steps(), "start|autocommit off|execute SELECT id, name, amount FROM t WHERE id = ? FOR UPDATE [1]|"
                     "execute UPDATE t\r\nSET\r\n  amount = ?\r\nWHERE\r\n  id = ? [9, 1]|commit|autocommit on");
  Table[0][2] = 9.0;
  Server.Log.clear();

  Table[0][1] = String("changed elsewhere");
  DataSet->Edit();
  DataSet->FieldByName("amount")->SetValue(10.0);
  EXPECT_EQ(RaisedMessage([&] { DataSet->Post(); }), "Record was changed by another user");
  EXPECT_EQ(Steps(), "start|autocommit off|execute SELECT id, name, amount FROM t WHERE id = ? FOR UPDATE [1]|"
                     "rollback|autocommit on");
  EXPECT_EQ(Updater().FixedTransaction(), nullptr);
  DataSet->Cancel();

  // cmRefresh takes the server's row instead; cmNone only locks.
  Server.Log.clear();
  DataSet->SetCheckMode(cmRefresh);
  Updater().SetCheckMode(cmRefresh);
  EXPECT_TRUE(Updater().PerformLock());
  EXPECT_EQ(DataSet->FieldByName("name")->AsString(), "changed elsewhere");
  Updater().PerformUnLock();
  Table[0][1] = String("again");
  Updater().SetCheckMode(cmNone);
  EXPECT_TRUE(Updater().PerformLock());
  EXPECT_EQ(DataSet->FieldByName("name")->AsString(), "changed elsewhere");
  Updater().PerformUnLock();
}

// The update components belong to the dataset as components and to the
// updater, which frees them: every order of destruction frees each once.
TEST_F(UpdaterRoadTest, UpdateComponentsHaveOneOwnerInEveryOrder) {
  auto post = [this](const char* Name) {
    DataSet->Edit();
    DataSet->FieldByName("name")->SetValue(String(Name));
    DataSet->Post();
  };
  Open();
  const int before = DataSet->ComponentCount();
  post("a");
  TComponent* update = Updater().UpdateComponent(stUpdate);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->Owner(), DataSet);
  EXPECT_EQ(DataSet->ComponentCount(), before + 1);
  // Made once per kind.
  post("b");
  EXPECT_EQ(Updater().UpdateComponent(stUpdate), update);

  // Freed by someone else: the updater forgets it and makes another.
  TComponent* doomed = update;
  FreeAndNil(doomed);
  EXPECT_EQ(Updater().UpdateComponent(stUpdate), nullptr);
  EXPECT_EQ(Updater().UpdateQuery(), nullptr);
  post("c");
  EXPECT_NE(Updater().UpdateComponent(stUpdate), nullptr);

  // A new service frees the old updater and its components with it.
  DataSet->SetDataSetService(nullptr);
  EXPECT_EQ(DataSet->ComponentCount(), before);
  Updater();  // a new service and updater
  post("d");
  EXPECT_EQ(DataSet->ComponentCount(), before + 1);
}

TEST_F(UpdaterRoadTest, DataSetOwnedByAnotherComponentGoesWithItsUpdateComponents) {
  auto* owner = new TComponent(nullptr);
  owner->InsertComponent(DataSet);
  Open();
  DataSet->Edit();
  DataSet->FieldByName("name")->SetValue(String("x"));
  DataSet->Post();
  DataSet->Delete();
  EXPECT_NE(Updater().UpdateComponent(stDelete), nullptr);
  FreeAndNil(owner);
  DataSet = nullptr;  // the owner freed it
}

// What the SQL monitor hears of the updater: one pair per statement with
// the dataset, its caption from the statement types, the same message id.
class CaptionMonitor : public TraceMonitor {
 protected:
  void DoSQLExecute(TObject* Obj, const String& SQL, TDAParams*, const String& Caption, Integer& MessageID,
                    bool BeforeEvent) override {
    if (BeforeEvent) MessageID = Integer(Lines.size()) + 100;
    const char* what = BeforeEvent ? "before " : "after ";
    Lines.push_back(what + Caption + " " + std::to_string(MessageID) + (Obj == Sender ? "" : " other") + " " +
                    SQL.substr(0, 6));
  }

 public:
  TObject* Sender = nullptr;
};

TEST_F(UpdaterRoadTest, MonitorHearsCaptionsJoinedByComma) {
  CaptionMonitor monitor;
  monitor.Sender = DataSet;
  CurrentMonitor() = &monitor;
  struct Restore {
    TraceMonitor* saved;
    ~Restore() { CurrentMonitor() = saved; }
  } restore{&Monitor};
  Open();
  monitor.Lines.clear();
  DataSet->Append();
  DataSet->FieldByName("id")->SetValue(5);
  DataSet->Post();
  DataSet->SQLLock().SetText("SELECT id, name, amount FROM t WHERE id = :id");
  DataSet->First();
  Updater().PerformLock();
  Updater().PerformUnLock();
  // Internal statements of the update components themselves send nothing.
  EXPECT_EQ(Joined(monitor.Lines),
            "before Insert 100 INSERT|after Insert 100 INSERT|TRStart before|TRStart after|"
            "before Lock 104 SELECT|after Lock 104 SELECT|TRRollback before|TRRollback after");
  // A set of several types: each name once, in ascending order.
  monitor.Lines.clear();
  Updater().UpdateExecute(TStatementTypes{stRefreshQuick, stInsert});
  EXPECT_EQ(monitor.Lines.front(), "before Insert,RefreshQuick 100 SELECT");
  // With the dataset's LockDebug on, nothing is reported.
  monitor.Lines.clear();
  DataSet->SetLockDebug(true);
  Updater().UpdateExecute(TStatementTypes{stInsert});
  EXPECT_TRUE(monitor.Lines.empty());
}

// With cached updates and pessimistic locks, the first lock marks the
// cached-updates savepoint and a record changed in the cache is not locked again.
TEST_F(UpdaterRoadTest, CachedUpdatesLockOnceAndKeepTheirSavepoint) {
  DataSet->SetCachedUpdates(true);
  DataSet->SetLockMode(lmPessimistic);
  DataSet->SQLLock().SetText("SELECT id, name, amount FROM t WHERE id = :id");
  Open();
  TDADataSetUpdater& u = Updater();
  DataSet->Edit();  // the first lock starts the transaction for all cached locks
  EXPECT_EQ(u.LockTrStarted(), ltsOnLockCachedUpdates);
  EXPECT_EQ(Steps(), "start|autocommit off|savepoint LOCK_Items|execute SELECT id, name, amount FROM t WHERE id = ? [1]");
  DataSet->FieldByName("name")->SetValue(String("cached"));
  DataSet->Post();
  Server.Log.clear();
  DataSet->Edit();  // changed in the cache: no second lock
  EXPECT_EQ(Steps(), "");
  DataSet->Cancel();
  EXPECT_EQ(u.GetLockCachedUpdatesSavepointName(), "LOCK_CU_Items");
  // Releasing the cached changes' locks rolls back the transaction they started.
  Server.Log.clear();
  u.RollbackToLockCachedUpdatesSavepoint();
  EXPECT_EQ(u.LockTrStarted(), ltsNone);
  EXPECT_EQ(u.FixedTransaction(), nullptr);
  EXPECT_EQ(Steps(), "rollback|autocommit on");
}

TEST_F(UpdaterRoadTest, SelectDbValueReadsOneValue) {
  Open();
  EXPECT_EQ(VarToStr(Updater().SelectDbValue("Default", "SELECT id FROM t")), "1");
  EXPECT_EQ(Steps(), "execute SELECT id FROM t");
  Variant value;
  EXPECT_FALSE(Updater().GetDefaultExpressionValue("now()", value));
  EXPECT_TRUE(VarIsEmpty(value));
}

TEST_F(UpdaterRoadTest, QuickRefreshNeedsKeyFields) {
  DataSet->SetKeyFields("");
  Open();
  EXPECT_EQ(RaisedMessage([&] { Updater().PerformRefreshQuick(false); }), "Unique key fields required");
}

// The platform provider's road: the user's statement with "OLD_" names; a
// field the client left alone gives its old value; no row count is checked.
TEST_F(UpdaterRoadTest, ProviderRoadFillsFromTheDelta) {
  Open();
  testing::TDeltaDataSet delta({{"id", ftInteger}, {"name", ftString, 20}, {"amount", ftFloat}});
  delta.AddRow(usModified, {1, String("one"), 1.5}, {Variant(), String("uno"), Variant()});
  delta.First();
  // Without a statement of the user's the provider writes its own.
  EXPECT_FALSE(Updater().PerformPSUpdateRecord(TUpdateKind::ukModify, &delta));
  EXPECT_EQ(Log(), "");
  DataSet->SQLUpdate().SetText("UPDATE t SET name = :name, amount = :amount WHERE id = :old_id AND :kept = 1");
  Rows = [](const String&) { return 0; };
  EXPECT_TRUE(Updater().PerformPSUpdateRecord(TUpdateKind::ukModify, &delta));
  EXPECT_EQ(Log(), "execute UPDATE t SET name = ?, amount = ? WHERE id = ? AND ? = 1 [uno, 1.5, 1, ]");
}

}  // namespace
}  // namespace varnoth::test

namespace varnoth::test {
namespace {

// A provider's updater: counts the updates that reach it.
class TProviderUpdater : public TDADataSetUpdater {
 public:
  using TDADataSetUpdater::TDADataSetUpdater;
  bool PerformUpdate() override {
    ++Updates;
    return TDADataSetUpdater::PerformUpdate();
  }
  Integer Updates = 0;
};

class TProviderService : public TUpdaterTestService {
 public:
  using TUpdaterTestService::TUpdaterTestService;
  void CreateDataSetUpdater() override { SetDataSetUpdater(new TProviderUpdater(this)); }
};

class TProviderDataSet : public TUpdaterTestDataSet {
 public:
  using TUpdaterTestDataSet::TUpdaterTestDataSet;
  TDataSetServiceClass GetDataSetServiceClass() override { return DataSetServiceClassOf<TProviderService>(); }
};

// A plain dataset edits through the component layer's updater; a provider's
// service that makes its own updater wins, and the dataset posts through it.
TEST_F(UpdaterRoadTest, ProviderServicesMakeTheirOwnUpdater) {
  TObjectPtr<TCustomDADataSet> plain(NewObject<TCustomDADataSet>(nullptr));
  plain->CheckDataSetService();
  TDataSetUpdater* plainUpdater = plain->TMemDataSet::DataSetService()->Updater();
  ASSERT_NE(plainUpdater, nullptr);
  const auto& plainUpdaterObject = *plainUpdater;
  EXPECT_EQ(typeid(plainUpdaterObject), typeid(TDADataSetUpdater));

  FreeAndNil(DataSet);
  DataSet = NewObject<TProviderDataSet>(nullptr);
  DataSet->SetConnection(Connection);
  DataSet->SQL().SetText("SELECT id, name, amount FROM t");
  DataSet->SetKeyFields("id");
  DataSet->SetCheckMode(cmRefresh);
  Open();
  auto* service = static_cast<TDADataSetService*>(DataSet->TMemDataSet::DataSetService());
  auto* updater = dynamic_cast<TProviderUpdater*>(service->Updater());
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(service->TDataSetService::Updater(), updater);
  EXPECT_EQ(updater->CheckMode(), cmRefresh);
  DataSet->Edit();
  DataSet->FieldByName("name")->SetAsString("uno");
  DataSet->Post();
  EXPECT_EQ(updater->Updates, 1);
  EXPECT_EQ(Steps(), "execute UPDATE t\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ? [uno, 1]");
}

}  // namespace
}  // namespace varnoth::test

namespace varnoth::test {
namespace {

// Parameter names: "OLD_" and "MAS_" prefixes (any case), a field named
// with the prefix itself, and decimal field numbers within 32 bits.
TEST_F(UpdaterRoadTest, FieldByParamNameReadsPrefixesAndNumbers) {
  Server.Responder = [](const String& SQL, const std::vector<Variant>&) {
    TestResult result;
    if (SQL.find("FROM m") != String::npos) {
      result.Columns = {{"id", dtInt32, 0, "m"}, {"title", dtString, 20, "m"}};
      result.Rows = {{7, String("boss")}};
    } else {
      result.Columns = {{"id", dtInt32, 0, "t"}, {"name", dtString, 20, "t"}, {"OLD_name", dtString, 20, "t"},
                        {"amount", dtFloat, 0, "t"}};
      result.Rows = {{1, String("one"), String("was"), 1.5}};
    }
    return result;
  };
  TObjectPtr<TCustomDADataSet> master(NewObject<TCustomDADataSet>(nullptr));
  master->SetConnection(Connection);
  master->SQL().SetText("SELECT id, title FROM m");
  master->Open();
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  DataSet->SQL().SetText("SELECT id, name, OLD_name, amount FROM t");
  Open();
  DataSet->SetMasterSource(&source);
  struct Unlink {
    TCustomDADataSet* ds;
    ~Unlink() { ds->SetMasterSource(nullptr); }
  } unlink{DataSet};

  struct Case {
    const char* Param;
    const char* Field;  // "m." for the master's, "" for none
    bool Old, Master;
    Integer FieldNo;
    const char* Rest;
  } cases[] = {
      {"name", "name", false, false, -1, "name"},
      {"OLD_amount", "amount", true, false, -1, "amount"},
      {"old_amount", "amount", true, false, -1, "amount"},
      {"OLD_name", "OLD_name", false, false, -1, "OLD_name"},  // the whole name wins
      {"MAS_title", "m.title", false, true, -1, "title"},
      {"mas_id", "m.id", false, true, -1, "id"},
      {"OLD_MAS_title", "m.title", true, true, -1, "title"},
      {"2", "name", false, false, 2, "2"},
      {"MAS_2", "m.title", false, true, 2, "2"},
      {"0004", "amount", false, false, 4, "0004"},
      {"4294967298", "", false, false, -1, "4294967298"},  // beyond 32 bits: a name
      {"2x", "", false, false, -1, "2x"},
      {"OLD_", "", true, false, -1, ""},
      {"nothing", "", false, false, -1, "nothing"},
  };
  for (const Case& c : cases) {
    String name = c.Param;
    bool old = !c.Old, isMaster = !c.Master;
    Integer fieldNo = 99;
    TField* field = Updater().FieldByParamName(name, old, fieldNo, isMaster);
    String found;
    if (field) found = (field->DataSet() == master.get() ? "m." : "") + field->FieldName();
    EXPECT_EQ(found, c.Field) << c.Param;
    EXPECT_EQ(old, c.Old) << c.Param;
    EXPECT_EQ(isMaster, c.Master) << c.Param;
    EXPECT_EQ(fieldNo, c.FieldNo) << c.Param;
    EXPECT_EQ(name, c.Rest) << c.Param;
  }

  // Without an active master "MAS_" is part of the name.
  master->Close();
  String name = "MAS_title";
  bool old = false, isMaster = true;
  Integer fieldNo = 0;
  EXPECT_EQ(Updater().FieldByParamName(name, old, fieldNo, isMaster), nullptr);
  EXPECT_FALSE(isMaster);
  EXPECT_EQ(name, "MAS_title");
}

}  // namespace
}  // namespace varnoth::test
