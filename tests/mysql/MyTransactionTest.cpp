// TMySQLTransaction against the private server: the statements it sends,
// what it refuses before sending, and its state after failures.
#include <gtest/gtest.h>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyConstsZov.h"
#include "tests/mysql/MySqlFixture.h"

namespace varnoth::test {
namespace {

// Gives the message of a thrown Exception, or "" when Run returns normally. Other exception types
// are not caught.
std::string ErrorOf(const std::function<void()>& Run) {
  try {
    Run();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// The members are built in declaration order, so the observer takes its log offset before the
// connection connects, and Sent then includes the connection's own start-up statements.
struct TTransactionFixture {
  explicit TTransactionFixture(const testing::TestDbConfig& Db)
      : Observer(Db), Connection(NewMyConnection(Db)), Transaction(NewObject<TMySQLTransaction>()) {
    Transaction->AddConnection(Connection.get());
  }
  // Only this connection's thread is picked out of the shared general log.
  std::vector<std::string> Sent() { return Observer.Sent(Connection->GetThreadId()); }

  TSqlObserver Observer;
  TObjectPtr<TMySQLConnection> Connection;
  TObjectPtr<TMySQLTransaction> Transaction;
};

TEST(MyTransaction, StatementsSent) {
  VARNOTH_REQUIRE_DB(db);
  TTransactionFixture fx(db);
  const std::pair<TCRIsolationLevel, const char*> levels[] = {
      {ilReadCommitted, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN"},
      {ilReadUnCommitted, "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; BEGIN"},
      {ilRepeatableRead, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; BEGIN"},
      {ilIsolated, "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; BEGIN"},
  };
  for (const auto& [level, sql] : levels) {
    // The level is written straight into the field, so the next StartTransaction uses it.
    fx.Transaction->FIsolationLevel = level;
    fx.Transaction->StartTransaction();
    EXPECT_TRUE(fx.Transaction->GetInTransaction());
    // The isolation level and BEGIN arrive as a single query text, which is the last entry the
    // thread sent.
    EXPECT_EQ(fx.Sent().back(), sql);
    fx.Transaction->Commit();
    EXPECT_EQ(fx.Sent().back(), "COMMIT");
    EXPECT_FALSE(fx.Transaction->GetInTransaction());
  }

  fx.Transaction->StartTransaction();
  // Savepoint names are one quoted identifier, whatever they hold.
  const std::pair<std::string, std::string> names[] = {{"sp1", "`sp1`"}, {"a`b; COMMIT", "`a``b; COMMIT`"}};
  // Every name goes through SAVEPOINT, ROLLBACK TO and RELEASE with the same quoting. The second
  // name would end the statement and commit if it were left unquoted.
  for (const auto& [name, quoted] : names) {
    fx.Transaction->Savepoint(name);
    EXPECT_EQ(fx.Sent().back(), "SAVEPOINT " + quoted);
    fx.Transaction->RollbackToSavepoint(name);
    EXPECT_EQ(fx.Sent().back(), "ROLLBACK TO SAVEPOINT " + quoted);
    fx.Transaction->ReleaseSavepoint(name);
    EXPECT_EQ(fx.Sent().back(), "RELEASE SAVEPOINT " + quoted);
  }
  fx.Transaction->Rollback();
  EXPECT_EQ(fx.Sent().back(), "ROLLBACK");
  EXPECT_FALSE(fx.Transaction->GetInTransaction());
}

// Refusals come before anything is sent and leave the state as it was.
TEST(MyTransaction, RefusalsSendNothing) {
  VARNOTH_REQUIRE_DB(db);
  TTransactionFixture fx(db);
  // Baseline count. The refusals below must not add to it.
  const size_t before = fx.Sent().size();

  fx.Transaction->FIsolationLevel = ilSnapshot;
  EXPECT_EQ(ErrorOf([&] { fx.Transaction->StartTransaction(); }), SUnsupportedIsolationLevel);
  EXPECT_FALSE(fx.Transaction->GetInTransaction());

  fx.Transaction->FIsolationLevel = ilReadCommitted;
  fx.Transaction->FReadOnly = true;
  EXPECT_EQ(ErrorOf([&] { fx.Transaction->StartTransaction(); }), SReadOnlyTransactionNotSupported);
  // An unchanged count shows that neither refusal reached the server.
  EXPECT_EQ(fx.Sent().size(), before);

  // Read-only is refused first, even on an active transaction.
  fx.Transaction->FReadOnly = false;
  // Here the transaction is active for real, and the second start must still give the read-only
  // message, not some other error.
  fx.Transaction->StartTransaction();
  fx.Transaction->FReadOnly = true;
  EXPECT_EQ(ErrorOf([&] { fx.Transaction->StartTransaction(); }), SReadOnlyTransactionNotSupported);
  // Ends the transaction that is still open so the connection is left idle.
  fx.Transaction->Rollback();
}

TEST(MyTransaction, ConnectionChecks) {
  VARNOTH_REQUIRE_DB(db);
  TObjectPtr<TMySQLTransaction> transaction(NewObject<TMySQLTransaction>());
  EXPECT_EQ(ErrorOf([&] { transaction->StartTransaction(); }), SNoConnectionsInTransaction);
  // Created with Open false, so the transaction has a connection that is not connected.
  auto first = NewMyConnection(db, {}, false);
  transaction->AddConnection(first.get());
  EXPECT_EQ(ErrorOf([&] { transaction->StartTransaction(); }), SConnectionInTransactionNotActive);
  auto second = NewMyConnection(db);
  transaction->AddConnection(second.get());
  // A second connection is refused when the transaction starts, not when it is added.
  EXPECT_EQ(ErrorOf([&] { transaction->StartTransaction(); }), SMultiConnectionsInTransaction);
}

// A COMMIT that fails leaves the transaction active: the work may still be
// there, and only a successful COMMIT or ROLLBACK ends it.
TEST(MyTransaction, FailedCommitLeavesItActive) {
  VARNOTH_REQUIRE_DB(db);
  TTransactionFixture fx(db);
  fx.Transaction->StartTransaction();
  // The kill is sent from the observer's own session, so the transaction's connection learns of it
  // only on its next statement.
  fx.Observer.Session().Query("KILL " + std::to_string(fx.Connection->GetThreadId()));
  EXPECT_THROW(fx.Transaction->Commit(), EMyError);
  EXPECT_TRUE(fx.Transaction->GetInTransaction());
  // Rollback on the dead connection fails as well, and the transaction still counts as active.
  EXPECT_THROW(fx.Transaction->Rollback(), EMyError);
  EXPECT_TRUE(fx.Transaction->GetInTransaction());
}

// The transaction's work is its own until COMMIT: another session does not
// see it, and ROLLBACK takes it back.
TEST(MyTransaction, RollbackUndoesWork) {
  VARNOTH_REQUIRE_DB(db);
  TTransactionFixture fx(db);
  // A name of its own, so test processes running at the same time do not share a table. InnoDB is
  // needed because non-transactional engines ignore ROLLBACK.
  const std::string table = testing::UniqueName("my_tx");
  fx.Connection->ExecCommand("CREATE TABLE " + table + " (id INT) ENGINE=InnoDB");
  fx.Transaction->StartTransaction();
  fx.Connection->ExecCommand("INSERT INTO " + table + " VALUES (1)");
  // The observer is a separate session, so it must not see the uncommitted row.
  EXPECT_TRUE(fx.Observer.Session().Query("SELECT id FROM " + table).empty());
  fx.Transaction->Rollback();
  // After ROLLBACK even the connection's own session finds the table empty.
  EXPECT_TRUE(RawQuery(*fx.Connection, "SELECT id FROM " + table).empty());
  fx.Transaction->StartTransaction();
  fx.Connection->ExecCommand("INSERT INTO " + table + " VALUES (2)");
  fx.Transaction->Commit();
  EXPECT_EQ(fx.Observer.Session().Query("SELECT id FROM " + table).size(), 1u);
  fx.Connection->ExecCommand("DROP TABLE " + table);
}

}  // namespace
}  // namespace varnoth::test
