// The updater's lock, refresh and row checks again, and the refresh of a
// text column, over a universal query with the MySQL provider: its own
// updater and lock text on the server.
#include <gtest/gtest.h>

#include "components/DBAccessUpdater.h"
#include "components/Zov.h"
#include "tests/components/UpdaterServerCases.h"
#include "tests/components/UpdaterTextRefreshCases.h"
#include "tests/mysql/ZovMySqlFixture.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {
namespace {

class ZovMySqlUpdater : public ZovMySqlFixture {
 protected:
  void SetUp() override {
    ZovMySqlFixture::SetUp();
    // A skipped or failed base setup returns before Table is set, and TearDown uses an empty Table
    // to skip the drop and the disconnect.
    if (IsSkipped() || HasFatalFailure()) return;
    Table = testing::UniqueName("zupd");
    Other.Open(Db);
    // The one-second lock wait makes an UPDATE from Other give up quickly while DataSet's session
    // holds row 1 under FOR UPDATE, instead of blocking the test.
    Other.Query("SET SESSION innodb_lock_wait_timeout = 1");
    Other.Query("CREATE TABLE " + Table + " (id INT PRIMARY KEY, name VARCHAR(20), amount DOUBLE) ENGINE=InnoDB");
    // Row 2 has a NULL amount. ServerRow1 and OtherChangesRow1 only touch row 1.
    Other.Query("INSERT INTO " + Table + " VALUES (1, 'one', 1.5), (2, 'two', NULL)");
    DataSet = NewObject<TZovQuery>(nullptr);
    DataSet->SetConnection(Connection);
    DataSet->SQL().SetText("SELECT id, name, amount FROM " + Table);
    DataSet->SetKeyFields("id");
    // The refresh text is only a WHERE clause whose :id matches the key field set above. The lock
    // text is only the FOR UPDATE suffix.
    DataSet->SQLRefresh().SetText("WHERE id = :id");
    DataSet->SQLLock().SetText("FOR UPDATE");
    DataSet->Open();
  }
  void TearDown() override {
    FreeAndNil(DataSet);
    if (!Table.empty()) {
      // An open transaction on Connection still holds locks on the table, so it is rolled back
      // before the other session drops it.
      if (Connection && Connection->InTransaction()) Connection->Rollback();
      // A failed drop is swallowed so the disconnect and the base TearDown still run.
      try {
        Other.Query("DROP TABLE IF EXISTS " + Table);
      } catch (...) {
      }
      Other.Disconnect();
    }
    ZovMySqlFixture::TearDown();
  }

  TDADataSetUpdater& Updater() {
    // The service is made to exist first, so the call below has an updater to return.
    DataSet->CheckDataSetService();
    auto* updater = dynamic_cast<TDADataSetUpdater*>(DataSet->TMemDataSet::DataSetService()->Updater());
    EXPECT_NE(updater, nullptr);
    return *updater;
  }
  String OtherChangesRow1() {
    // Runs the UPDATE of row 1 from the second session and returns what RaisedMessage reports, so
    // a held row lock shows up as a raised message.
    return RaisedMessage([&] { Other.Query("UPDATE " + Table + " SET name = 'other' WHERE id = 1"); });
  }
  String ServerRow1() {
    auto rows = Other.Query("SELECT name, amount FROM " + Table + " WHERE id = 1");
    // For example, the initial row gives "one,1.5". A NULL column reads as the text NULL.
    return rows[0][0].value_or("NULL") + "," + rows[0][1].value_or("NULL");
  }

  String Table;
  TPassThroughConnection Other;
  TZovQuery* DataSet = nullptr;
};

INSTANTIATE_TYPED_TEST_SUITE_P(MySQL, UpdaterServer, ZovMySqlUpdater);

// The same connection and query over a table with a text column.
class ZovMySqlTextRefresh : public ZovMySqlUpdater {
 protected:
  void SetUp() override {
    ZovMySqlUpdater::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The dataset is closed before the ALTER, so it reopens with the two new columns in its field
    // list.
    DataSet->Close();
    Other.Query("ALTER TABLE " + Table + " ADD ver INT, ADD notes TEXT");
    Other.Query("UPDATE " + Table + " SET ver = 1, notes = 'first note' WHERE id = 1");
    DataSet->SQL().SetText("SELECT id, name, amount, ver, notes FROM " + Table);
    // With both texts cleared, these cases run with no refresh or lock SQL given by the test.
    DataSet->SQLRefresh().Clear();
    DataSet->SQLLock().Clear();
    DataSet->Open();
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(MySQL, UpdaterTextRefresh, ZovMySqlTextRefresh);

}  // namespace
}  // namespace varnoth::test
