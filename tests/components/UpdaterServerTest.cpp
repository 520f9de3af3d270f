// The updater on the private MariaDB: the dataset's statements and its
// transaction run on one session, and a second session shows what the
// locks hold and what other users change.
#include "tests/components/UpdaterFixture.h"
#include "tests/components/UpdaterServerCases.h"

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

// The shared lock, refresh and row checks over the test provider.
using PassThroughUpdater = UpdaterServerTest;
INSTANTIATE_TYPED_TEST_SUITE_P(PassThrough, UpdaterServer, PassThroughUpdater);

}  // namespace
}  // namespace varnoth::test
