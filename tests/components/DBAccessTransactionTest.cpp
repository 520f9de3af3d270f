/*
 * Drives the transaction component against a fake server that logs each provider call and a
 * monitor that records trace reports and events. Each test compares those logs, joined with "|",
 * to an expected string. Connections come from NewConnection, which can allow several transactions
 * per connection or use a second server. Tests connect first and clear the server log, so only the
 * steps under test are compared. A parameterized suite replays fixed step sequences on one
 * connection; the other tests cover settings, closed connections, sharing, replacement, implicit
 * use counts, failover and freeing order.
 */
#include <algorithm>
#include <functional>

#include "tests/components/TransactionFixture.h"

namespace varnoth::test {
namespace {

using TransactionTest = TransactionFixture;

// A transaction created with no owner rolls back by default, uses read-committed isolation, is
// writable and native, is inactive, and has no connections.
TEST_F(TransactionTest, NewTransactionDefaultsAndInactive) {
  TransactionPtr transaction(NewObject<TTxnTransaction>(nullptr));
  EXPECT_EQ(transaction->DefaultCloseAction(), taRollback);
  EXPECT_EQ(transaction->IsolationLevel(), ilReadCommitted);
  EXPECT_FALSE(transaction->ReadOnly());
  EXPECT_EQ(transaction->TransactionType(), ttNative);
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(transaction->ConnectionsCount(), 0);
}

// Operations on one connection's own transaction: what reaches the
// provider (the server log) and the monitor reports and events in order.
struct TraceCase {
  // Becomes the test name suffix through the name generator at the end of the instantiation, so it
  // must be a valid identifier and unique among the cases.
  const char* Name;
  // Runs on a connection that is already connected, after the server log has been cleared.
  std::function<void(TCustomDAConnection& C)> Steps;
  // Expected server lines joined with "|"; an empty string means nothing reached the provider.
  const char* ServerLog;
  // Expected monitor lines joined with "|"; savepoints give only before/after pairs, while start,
  // commit, rollback and the retaining ends also fire an On event.
  const char* Trace;
};

// Adds the parameter interface to the fixture, so GetParam() in the test body returns the current
// TraceCase.
class TransactionTraceTest : public TransactionFixture, public ::testing::WithParamInterface<TraceCase> {};

// Connecting and hooking events come before the log is cleared, so connect traffic never appears
// in the compared server log.
TEST_P(TransactionTraceTest, ServerLogAndReports) {
  ConnectionPtr connection = NewConnection();
  connection->Connect();
  TraceEvents(*connection->GetDefaultTransaction());
  Server.Log.clear();
  GetParam().Steps(*connection);
  EXPECT_EQ(Server.Joined(), GetParam().ServerLog);
  EXPECT_EQ(Joined(Monitor.Lines), GetParam().Trace);
}

// Each case runs ServerLogAndReports once; for example, the first is named
// OneConnection/TransactionTraceTest.ServerLogAndReports/StartCommit.
INSTANTIATE_TEST_SUITE_P(
    OneConnection, TransactionTraceTest,
    ::testing::Values(
        TraceCase{"StartCommit",
                  [](TCustomDAConnection& C) {
                    // The provider's autocommit is turned off after the start and set back to on
                    // after the commit.
                    C.StartTransaction();
                    C.Commit();
                  },
                  "start|autocommit off|commit|autocommit on",
                  "TRStart before|TRStart after|OnStart|TRCommit before|TRCommit after|OnCommit"},
        TraceCase{"StartRollback",
                  [](TCustomDAConnection& C) {
                    C.StartTransaction();
                    C.Rollback();
                  },
                  "start|autocommit off|rollback|autocommit on",
                  "TRStart before|TRStart after|OnStart|TRRollback before|TRRollback after|OnRollback"},
        TraceCase{"Savepoints",
                  [](TCustomDAConnection& C) {
                    C.StartTransaction();
                    // Each savepoint call reaches the server under its own name "a" and is
                    // reported as a before/after pair.
                    C.DoSavepoint("a");
                    C.DoRollbackToSavepoint("a");
                    C.DoReleaseSavepoint("a");
                    C.Commit();
                  },
                  "start|autocommit off|savepoint a|rollback to savepoint a|release savepoint a|commit|autocommit on",
                  "TRStart before|TRStart after|OnStart|TRSavepoint a before|TRSavepoint a after|"
                  "TRRollbackToSavepoint a before|TRRollbackToSavepoint a after|TRReleaseSavepoint a before|"
                  "TRReleaseSavepoint a after|TRCommit before|TRCommit after|OnCommit"},
        TraceCase{"Retaining",
                  [](TCustomDAConnection& C) {
                    C.StartTransaction();
                    // A retaining commit or rollback keeps the transaction open, which is why
                    // InTransaction is still true before the final Rollback.
                    C.DoCommitRetaining();
                    C.DoRollbackRetaining();
                    EXPECT_TRUE(C.InTransaction());
                    C.Rollback();
                  },
                  "start|autocommit off|commit retaining|rollback retaining|rollback|autocommit on",
                  "TRStart before|TRStart after|OnStart|TRCommitRetaining before|TRCommitRetaining after|"
                  "OnCommitRetaining|TRRollbackRetaining before|TRRollbackRetaining after|OnRollbackRetaining|"
                  "TRRollback before|TRRollback after|OnRollback"},
        // The connection's AutoCommit is what goes back after the transaction.
        TraceCase{"AutoCommitOffRestored",
                  [](TCustomDAConnection& C) {
                    // Logs "autocommit off" at once; after the commit, off is what is restored,
                    // not on.
                    C.SetAutoCommit(false);
                    C.StartTransaction();
                    C.Commit();
                  },
                  "autocommit off|start|autocommit off|commit|autocommit off",
                  "TRStart before|TRStart after|OnStart|TRCommit before|TRCommit after|OnCommit"},
        TraceCase{"SecondStartRefused",
                  [](TCustomDAConnection& C) {
                    // The refused second start sends nothing to the server and fires no event, so
                    // both logs end after the first start.
                    C.StartTransaction();
                    EXPECT_EQ(RaisedMessage([&] { C.StartTransaction(); }),
                              "Can't perform operation on active transaction");
                  },
                  "start|autocommit off", "TRStart before|TRStart after|OnStart"},
        TraceCase{"RetainingNeedsActive",
                  [](TCustomDAConnection& C) {
                    // With no transaction started, the retaining commit is refused before anything
                    // is logged or traced.
                    EXPECT_EQ(RaisedMessage([&] { C.DoCommitRetaining(); }),
                              "Can't perform operation on inactive transaction");
                  },
                  "", ""}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.Name); });

// While the transaction is inactive, its settings are passed straight to the provider transaction;
// once it is started, each setter raises.
TEST_F(TransactionTest, SettingsRefusedWhileActiveAndPassedToProvider) {
  ConnectionPtr connection = NewConnection();
  connection->Connect();
  TDATransaction* transaction = connection->GetDefaultTransaction();
  transaction->SetIsolationLevel(ilSnapshot);
  transaction->SetReadOnly(true);
  EXPECT_EQ(transaction->ITransaction()->IsolationLevel(), ilSnapshot);
  EXPECT_TRUE(transaction->ITransaction()->ReadOnly());
  transaction->StartTransaction();
  // Each lambda tries one setter, so the refusal is checked for isolation, read-only and
  // transaction type separately.
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { transaction->SetIsolationLevel(ilReadCommitted); }, [&] { transaction->SetReadOnly(false); },
           [&] { transaction->SetTransactionType(ttMTS); }})
    EXPECT_EQ(RaisedMessage(change), "Can't perform operation on active transaction");
  // Rolling back leaves the connection free for later tests.
  transaction->Rollback();
}

// A connection that is closed (and not in disconnected mode) cannot take
// part; savepoints never connect implicitly, even in disconnected mode.
TEST_F(TransactionTest, ClosedConnectionRefusedWithoutImplicitConnect) {
  // The connection is never connected here.
  ConnectionPtr connection = NewConnection();
  TDATransaction* transaction = connection->GetDefaultTransaction();
  const String notActive = "One of the connections in the transaction is not active";
  EXPECT_EQ(RaisedMessage([&] { transaction->Commit(); }), notActive);
  EXPECT_EQ(RaisedMessage([&] { transaction->StartTransaction(); }), notActive);
  // Turning on disconnected mode does not change the savepoint result: it still raises instead of
  // connecting.
  connection->Options()->SetDisconnectedMode(true);
  EXPECT_EQ(RaisedMessage([&] { transaction->DoSavepoint("s"); }), notActive);
  // None of the three refusals reached the server or opened the connection.
  EXPECT_EQ(Server.Joined(), "");
  EXPECT_FALSE(connection->Connected());
}

// With one transaction per connection the connection's transactions take
// turns; with several they run side by side on one server.
TEST_F(TransactionTest, MultipleTransactionsBothWays) {
  // NewConnection(multiple) decides whether the connection allows several transactions at once;
  // the loop runs the single case first.
  for (bool multiple : {false, true}) {
    SCOPED_TRACE(multiple ? "several" : "one");
    ConnectionPtr connection = NewConnection(multiple);
    connection->Connect();
    TransactionPtr other(NewObject<TTxnTransaction>(nullptr));
    // Attaches a second transaction to the connection, which already owns its default one.
    other->DoAddConnection(connection.get());
    // Starts the connection's default transaction.
    connection->StartTransaction();
    if (multiple) {
      other->StartTransaction();
      EXPECT_TRUE(other->Active());
      // While other runs alongside, the connection still reports its default transaction as the
      // one in use.
      EXPECT_EQ(connection->UsedTransaction(), connection->GetDefaultTransaction());
      other->Commit();
    } else {
      // With one transaction per connection, other cannot start while the default is active.
      EXPECT_EQ(RaisedMessage([&] { other->StartTransaction(); }),
                "Multiple transactions are not supported by the database");
      EXPECT_FALSE(other->Active());
      // Committing the default frees the connection, so other can now start.
      connection->Commit();
      other->StartTransaction();
      // The active one is the one in use.
      EXPECT_EQ(connection->UsedTransaction(), other.get());
      other->Commit();
    }
    // Only the multiple branch still has the default open; the single branch committed it earlier.
    if (multiple) connection->Commit();
    EXPECT_FALSE(connection->InTransaction());
  }
}

// Runs one transaction across two connections on two separate fake servers.
TEST_F(TransactionTest, OneTransactionOverSeveralConnections) {
  TestServer second;
  ConnectionPtr a = NewConnection(true);
  ConnectionPtr b = NewConnection(true, &second);
  a->Connect();
  b->Connect();
  TransactionPtr transaction(NewObject<TTxnTransaction>(nullptr));
  TraceEvents(*transaction);
  transaction->SetDefaultConnection(a.get());
  // Adding b returns 1 both times; b is held only once, as the count of 1 after its removal shows.
  EXPECT_EQ(transaction->DoAddConnection(b.get()), 1);
  EXPECT_EQ(transaction->DoAddConnection(b.get()), 1);
  Server.Log.clear();
  second.Log.clear();
  // Start, savepoint and commit each reach both servers.
  transaction->StartTransaction();
  transaction->DoSavepoint("p");
  transaction->Commit();
  // Several transactions per connection: the connections' autocommit is left alone.
  EXPECT_EQ(Server.Joined(), "start|savepoint p|commit");
  EXPECT_EQ(second.Joined(), "start|savepoint p|commit");
  EXPECT_EQ(Joined(Monitor.Lines),
            "TRStart before|TRStart after|OnStart|TRSavepoint p before|TRSavepoint p after|TRCommit before|"
            "TRCommit after|OnCommit");
  // Leaving a connection closes an active transaction with its default action.
  transaction->StartTransaction();
  // Removing b while the transaction is active ends it with the default close action, which is
  // rollback, so the first server logs "start|rollback".
  transaction->DoRemoveConnection(b.get());
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(transaction->ConnectionsCount(), 1);
  // b still has one transaction, its own default.
  EXPECT_EQ(b->TransactionCount(), 1);
  EXPECT_EQ(Server.Joined(), "start|savepoint p|commit|start|rollback");
}

TEST_F(TransactionTest, DefaultTransactionReplacedAndFreed) {
  ConnectionPtr connection = NewConnection();
  connection->Connect();
  TDATransaction* internal = connection->GetDefaultTransaction();
  TransactionPtr replacement(NewObject<TTxnTransaction>(nullptr));
  // The replacement counts the connection among its own, but its DefaultConnection stays null.
  connection->SetDefaultTransaction(replacement.get());
  EXPECT_EQ(connection->GetDefaultTransaction(), replacement.get());
  EXPECT_EQ(replacement->DefaultConnection(), nullptr);
  EXPECT_EQ(replacement->ConnectionsCount(), 1);
  // The internal transaction given as default means none.
  connection->SetDefaultTransaction(internal);
  EXPECT_EQ(connection->DefaultTransaction(), nullptr);
  EXPECT_EQ(replacement->ConnectionsCount(), 0);

  connection->SetDefaultTransaction(replacement.get());
  connection->StartTransaction();
  EXPECT_TRUE(replacement->Active());
  EXPECT_FALSE(internal->Active());
  Server.Log.clear();
  // Freeing the active replacement rolls back and restores autocommit; the connection then falls
  // back to its internal transaction.
  replacement.reset();  // frees it: its default close action runs
  EXPECT_EQ(Server.Joined(), "rollback|autocommit on");
  EXPECT_EQ(connection->DefaultTransaction(), nullptr);
  EXPECT_EQ(connection->GetDefaultTransaction(), internal);
  // Only the internal transaction remains.
  EXPECT_EQ(connection->TransactionCount(), 1);
  connection->StartTransaction();
  EXPECT_TRUE(internal->Active());
  connection->Commit();
}

TEST_F(TransactionTest, ImplicitUseCountsGainsAndCommits) {
  ConnectionPtr connection = NewConnection(true);
  // In disconnected mode the connection starts closed.
  connection->Options()->SetDisconnectedMode(true);
  TransactionPtr transaction(NewObject<TTxnTransaction>(nullptr));
  transaction->SetDefaultConnection(connection.get());

  // In disconnected mode the first gain connects and starts, the last
  // release with nothing uncommitted closes and disconnects.
  transaction->GainTransaction();
  transaction->GainTransaction();
  EXPECT_EQ(transaction->TrStartCount(), 2);
  EXPECT_FALSE(transaction->ExplicitlyStarted());
  // Releasing to one user keeps the transaction; releasing the last one rolls back and
  // disconnects.
  transaction->ReleaseTransaction();
  EXPECT_TRUE(transaction->Active());
  transaction->ReleaseTransaction();
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(Server.Joined(), "connect|start|rollback|disconnect");
  EXPECT_FALSE(connection->Connected());

  // Auto-commit: with two users a retaining commit, with one a commit.
  Server.Log.clear();
  transaction->GainTransaction();
  transaction->GainTransaction();
  // With two users, auto-commit commits retaining, so the transaction stays active.
  transaction->AutoCommitTransaction(true);
  EXPECT_TRUE(transaction->Active());
  transaction->ReleaseTransaction();
  // Passing false records one uncommitted statement instead of committing.
  transaction->AutoCommitTransaction(false);
  EXPECT_EQ(transaction->UnCommitedStatementCount(), 1);
  // With one user left, auto-commit commits for real, ends the transaction and disconnects.
  transaction->AutoCommitTransaction(true);
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(Server.Joined(), "connect|start|commit retaining|commit|disconnect");
}

// A lost connection during the start that the connection's failover repairs:
// the start is repeated once, and reported and raised once.
TEST_F(TransactionTest, StartRepeatedAfterRepairedConnectionLoss) {
  ConnectionPtr connection = NewConnection();
  // Local failover lets the connection repair a lost connection during a call.
  connection->Options()->SetLocalFailover(true);
  connection->Connect();
  TraceEvents(*connection->GetDefaultTransaction());
  // Only the first start fails: 1 <= 0 is false, so the loss fires and losses drops to 0; later
  // starts see 0 <= 0 and return.
  Integer losses = 1;
  Server.OnTransaction = [&](const String& operation) {
    if (operation != "start" || losses-- <= 0) return;
    EFatalTestError error;
    bool fail = true;
    // The connection's error handler may clear fail; the thrown error reaches the caller only if
    // fail is still set.
    connection->IConnection()->DoError(error, fail);
    if (fail) throw error;
  };
  Server.Log.clear();
  connection->StartTransaction();
  EXPECT_TRUE(connection->InTransaction());
  // The reset gives the provider connection its autocommit back; the
  // repeated start takes it again.
  EXPECT_EQ(Server.Joined(), "autocommit on|disconnect|connect|start|autocommit off");
  // Although the start ran twice, the monitor reports it only once.
  EXPECT_EQ(Joined(Monitor.Lines), "TRStart before|TRStart after|OnStart");
  connection->Rollback();
}

// A fatal error resets the transactions; a reconnect restores only those
// whose provider transaction can be restored, and those that cannot keep
// the connection from failing over meanwhile.
TEST_F(TransactionTest, ResetAndRestoreAfterFailover) {
  for (bool restorable : {false, true}) {
    SCOPED_TRACE(restorable ? "restorable" : "not restorable");
    // This fake server flag decides whether the provider transaction can be restored after a
    // reconnect.
    Server.CanRestoreTransaction = restorable;
    ConnectionPtr connection = NewConnection();
    connection->Connect();
    EXPECT_TRUE(connection->IsFailOverAllowed());
    connection->StartTransaction();
    // An active transaction that cannot be restored forbids failover.
    EXPECT_EQ(connection->IsFailOverAllowed(), restorable);
    Server.Log.clear();
    // The reset rolls back and restores autocommit, leaving no transaction.
    connection->ResetOnFatalError();
    EXPECT_FALSE(connection->InTransaction());
    // Restarts the transaction only when it is restorable, which adds "start" to the log.
    connection->RestoreAfterFailOver();
    EXPECT_EQ(connection->InTransaction(), restorable);
    EXPECT_EQ(Server.Joined(), restorable ? "rollback|autocommit on|start" : "rollback|autocommit on");
    if (restorable) {
      // The restored transaction counts a single start, not one added to the count it had before
      // the reset.
      EXPECT_EQ(connection->GetDefaultTransaction()->TrStartCount(), 1);
    }
  }
}

// Commands that use the transaction: with several transactions per
// connection a commit closes them, with one they stay prepared; after a
// fatal error they lose their server-side statement either way.
TEST_F(TransactionTest, CommandsOfTheTransactionOnCommitAndReset) {
  for (bool multiple : {false, true}) {
    SCOPED_TRACE(multiple ? "several" : "one");
    ConnectionPtr connection = NewConnection(multiple);
    connection->Connect();
    TObjectPtr<TCustomDASQL> sql(connection->CreateSQL());
    sql->SetSQLText("UPDATE t SET a = 1");
    // With several transactions the prepare itself takes the transaction.
    sql->Prepare();
    if (!multiple) connection->StartTransaction();
    EXPECT_TRUE(connection->InTransaction());
    connection->Commit();
    // Commit unprepares the command only when several transactions are allowed.
    EXPECT_EQ(sql->Prepared(), !multiple);

    sql->Prepare();
    if (!multiple) connection->StartTransaction();
    // A fatal reset unprepares the command in both modes.
    connection->ResetOnFatalError();
    EXPECT_FALSE(sql->Prepared());
    EXPECT_FALSE(connection->InTransaction());
  }
}

TEST_F(TransactionTest, UtilitiesReachTheTransactionsInternals) {
  ConnectionPtr connection = NewConnection(true);
  connection->Connect();
  TransactionPtr transaction(NewObject<TTxnTransaction>(nullptr));
  transaction->SetDefaultConnection(connection.get());
  EXPECT_EQ(TDBAccessUtils::GetConnectionCount(transaction.get()), 1);
  EXPECT_EQ(TDBAccessUtils::GetConnection(transaction.get(), 0), connection.get());
  // An index past the last connection returns null.
  EXPECT_EQ(TDBAccessUtils::GetConnection(transaction.get(), 1), nullptr);
  // GetFDefaultTransaction returns the assigned field, which is null here, while
  // GetDefaultTransaction falls back to the internal transaction.
  EXPECT_EQ(TDBAccessUtils::GetFDefaultTransaction(connection.get()), nullptr);
  EXPECT_EQ(TDBAccessUtils::GetDefaultTransaction(connection.get()), connection->InternalDefTransaction());
  TDBAccessUtils::GainTransaction(transaction.get());
  EXPECT_NE(TDBAccessUtils::GetITransaction(transaction.get()), nullptr);
  TDBAccessUtils::Savepoint(transaction.get(), "u");
  TDBAccessUtils::AutoCommitTransaction(transaction.get(), true);
  EXPECT_FALSE(transaction->Active());
  // The connect line comes from the Connect call at the start of the test, because the log was
  // never cleared; with one user, auto-commit does a full commit.
  EXPECT_EQ(Server.Joined(), "connect|start|savepoint u|commit");
}

// Components freed in every order: the references between them go both
// ways, so each must leave the others whole (the sanitizer checks).
TEST_F(TransactionTest, DestructionInAnyOrder) {
  // next_permutation visits all six orders only if the sequence starts sorted.
  std::vector<int> order = {0, 1, 2};
  do {
    ConnectionPtr connection = NewConnection(true);
    connection->Connect();
    TransactionPtr transaction(NewObject<TTxnTransaction>(nullptr));
    transaction->SetDefaultConnection(connection.get());
    connection->SetDefaultTransaction(transaction.get());
    transaction->StartTransaction();
    connection->GetDefaultTransaction();
    // Gives the fake server one row for the "databases" metadata kind.
    Server.MetaData["databases"] = {{"one"}};
    TObjectPtr<TDAMetaData> metaData(connection->CreateMetaData());
    metaData->SetTransaction(transaction.get());
    metaData->SetMetaDataKind("databases");
    metaData->Open();
    // Frees the three objects in the order of this permutation.
    for (int which : order) {
      if (which == 0) connection.reset();
      if (which == 1) transaction.reset();
      if (which == 2) metaData.reset();
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
}  // namespace varnoth::test
