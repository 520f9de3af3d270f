// The updater on the private MariaDB: the dataset's statements and its
// transaction run on one session, and a second session shows what the
// locks hold and what other users change.
#include "tests/components/UpdaterFixture.h"

#include "tests/support/PassThroughMySql.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {
namespace {

class UpdaterServerTest : public UpdaterFixture {
 protected:
  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    Table = testing::UniqueName("upd");
    Session.Open(*config);
    Other.Open(*config);
    Other.Query("SET SESSION innodb_lock_wait_timeout = 1");
    Session.Query("CREATE TABLE " + Table + " (id INT PRIMARY KEY, name VARCHAR(20), amount DOUBLE) ENGINE=InnoDB");
    Session.Query("INSERT INTO " + Table + " VALUES (1, 'one', 1.5), (2, 'two', NULL)");

    // Queries answer typed rows; other statements answer none, and the rows
    // they changed come from the session.
    TestResponder query = PassThroughResponder(
        Session, {{"id", dtInt32, 0, Table}, {"name", dtString, 20, Table}, {"amount", dtFloat, 0, Table}});
    Server.Responder = [query](const String& SQL, const std::vector<Variant>& Values) {
      TestResult result = query(SQL, Values);
      if (SQL.rfind("SELECT", 0) != 0) result = TestResult{};
      return result;
    };
    Rows = [this](const String&) { return std::stoi(*Session.Query("SELECT ROW_COUNT()")[0][0]); };
    // The dataset's transaction is the session's.
    Server.OnTransaction = [this](const String& Operation) {
      if (Operation == "start") Session.Query("START TRANSACTION");
      if (Operation == "commit") Session.Query("COMMIT");
      if (Operation == "rollback") Session.Query("ROLLBACK");
      if (Operation.rfind("savepoint ", 0) == 0) Session.Query("SAVEPOINT " + Operation.substr(10));
      if (Operation.rfind("rollback to savepoint ", 0) == 0)
        Session.Query("ROLLBACK TO SAVEPOINT " + Operation.substr(22));
    };
    DataSet->SQL().SetText("SELECT id, name, amount FROM " + Table);
    DataSet->SetKeyFields("id");
    DataSet->SQLRefresh().SetText("WHERE id = :id");
    DataSet->SQLLock().SetText("FOR UPDATE");
    DataSet->Open();
  }
  void TearDown() override {
    if (Table.empty()) return;
    // The dataset goes first: its statements run on the session.
    FreeAndNil(DataSet);
    try {
      Session.Query("ROLLBACK");
      Other.Query("DROP TABLE IF EXISTS " + Table);
    } catch (...) {
    }
    Session.Disconnect();
    Other.Disconnect();
  }

  // What the second session sees of row 1, or the error its change meets.
  String OtherChangesRow1() {
    return RaisedMessage([&] { Other.Query("UPDATE " + Table + " SET name = 'other' WHERE id = 1"); });
  }
  String ServerRow1() {
    auto rows = Other.Query("SELECT name, amount FROM " + Table + " WHERE id = 1");
    return rows[0][0].value_or("NULL") + "," + rows[0][1].value_or("NULL");
  }

  String Table;
  TPassThroughConnection Session;
  TPassThroughConnection Other;
};

TEST_F(UpdaterServerTest, PessimisticLockHoldsTheRowUntilReleased) {
  DataSet->SetLockMode(lmPessimistic);
  Updater().PrepareUpdate();
  EXPECT_EQ(Updater().LockTrStarted(), ltsOnLock);
  EXPECT_NE(OtherChangesRow1().find("Lock wait timeout"), String::npos);
  Updater().UnPrepareAppendUpdateDelete();
  EXPECT_EQ(Updater().FixedTransaction(), nullptr);
  EXPECT_EQ(OtherChangesRow1(), "");
  EXPECT_EQ(ServerRow1(), "other,1.5");
}

TEST_F(UpdaterServerTest, LockInsideARunningTransactionUsesASavepoint) {
  Connection->StartTransaction();
  DataSet->Edit();
  DataSet->FieldByName("amount")->SetValue(7.0);
  DataSet->Post();
  EXPECT_TRUE(Updater().PerformLock());
  EXPECT_NE(OtherChangesRow1().find("Lock wait timeout"), String::npos);
  // Back to the savepoint: the update before it stays in the transaction.
  EXPECT_TRUE(Updater().PerformUnLock());
  EXPECT_TRUE(Connection->InTransaction());
  Connection->Commit();
  EXPECT_EQ(ServerRow1(), "one,7");
}

TEST_F(UpdaterServerTest, OptimisticLockSeesAnotherUsersChange) {
  DataSet->SetLockMode(lmOptimistic);
  EXPECT_EQ(OtherChangesRow1(), "");
  DataSet->Edit();
  DataSet->FieldByName("amount")->SetValue(3.0);
  EXPECT_EQ(RaisedMessage([&] { DataSet->Post(); }), "Record was changed by another user");
  DataSet->Cancel();
  EXPECT_EQ(ServerRow1(), "other,1.5");
  EXPECT_EQ(OtherChangesRow1(), "");  // no lock left behind

  // After a refresh the change goes through and is committed.
  Updater().PerformRefreshRecord();
  EXPECT_EQ(DataSet->FieldByName("name")->AsString(), "other");
  DataSet->Edit();
  DataSet->FieldByName("amount")->SetValue(3.0);
  DataSet->Post();
  EXPECT_EQ(ServerRow1(), "other,3");
  EXPECT_EQ(DataSet->RowsAffected(), 1);
}

TEST_F(UpdaterServerTest, StrictUpdateCountsTheServerRows) {
  // Another user deleted the row: the update finds nothing.
  Other.Query("DELETE FROM " + Table + " WHERE id = 1");
  DataSet->Edit();
  DataSet->FieldByName("name")->SetValue(String("gone"));
  EXPECT_EQ(RaisedMessage([&] { DataSet->Post(); }), "Update failed. Found 0 records");
  DataSet->Cancel();
  DataSet->Last();
  DataSet->Delete();
  EXPECT_EQ(Other.Query("SELECT COUNT(*) FROM " + Table)[0][0].value_or(""), "0");
}

}  // namespace
}  // namespace varnoth::test
