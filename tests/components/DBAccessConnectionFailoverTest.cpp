// A connection that loses its server: the operation stack and the error
// handler on their own, then real losses: a dedicated MariaDB instance is
// killed with SIGKILL just before a statement goes out, and restarted on the
// same port where a case wants the server back. The operations are the
// components' own: an SQL command, the connection's direct statement and
// transaction start, a metadata open.
#include <gtest/gtest.h>

#include <string>

#include "components/DBAccessConnection.h"
#include "components/DBAccessMetaData.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "tests/components/FailoverCases.h"
#include "tests/components/KillHarness.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestProvider.h"

namespace varnoth {
namespace {

using test::kLossCases;
using test::KillServer;
using test::TFailoverConnection;
using test::TPassThroughConnection;
using test::TPassThroughTransaction;

// ---- the operation stack and the handler without a server ---------------------------------

class FailoverLoop : public ::testing::Test {
 protected:
  void SetUp() override { connection.reset(NewObject<TFailoverConnection>(nullptr)); }
  TObjectPtr<TFailoverConnection> connection;
};

TEST_F(FailoverLoop, CauseIsTheHeaviestEntryUnlessItForbidsFailover) {
  connection->Options()->SetLocalFailover(true);
  struct Case {
    std::vector<TFailOverOperation> stack;
    TConnLostCause expected;
  } cases[] = {
      {{}, clUnknown},
      {{{clExecute, true}}, clExecute},
      {{{clApply, true}, {clExecute, true}, {clOpen, true}}, clApply},
      // The heaviest entry forbids it: whatever lies below does not count.
      {{{clRefresh, true}, {clApply, false}, {clOpen, true}}, clUnknown},
      {{{clApply, true}, {clOpen, false}}, clApply},
      // A connect after a disconnect that asks for the prompt again retries nothing.
      {{{clExecute, true}, {clConnect, true}}, clUnknown},
  };
  for (const Case& c : cases) {
    for (const TFailOverOperation& entry : c.stack) connection->PushOperation(entry.Operation, entry.AllowFailOver);
    EXPECT_EQ(connection->DetectConnLostCause(connection.get()), c.expected) << int(c.expected);
    while (connection->StackLen() > 0) connection->PopOperation();
  }
}

TEST_F(FailoverLoop, OnlyDatabaseErrorsReachTheHandler) {
  int errors = 0;
  connection->SetOnError([&](TObject*, EDAError&, bool&) { ++errors; });
  Exception other("not a database error");
  bool fail = true, reconnect = true, reexecute = false;
  TConnLostCause cause = clOpen;
  connection->DoError(other, fail, reconnect, reexecute, 0, cause);
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(fail);
  EXPECT_TRUE(reconnect);
  EXPECT_EQ(cause, clOpen);

  EDAError plain(1064, "syntax");
  reconnect = false;
  connection->DoError(plain, fail, reconnect, reexecute, 0, cause);
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(reconnect);
  EXPECT_EQ(cause, clUnknown);
}

TEST_F(FailoverLoop, RepeatLoopPopsOnEveryExitAndRestoresBeforeEachRepeat) {
  connection->Options()->SetLocalFailover(true);
  int runs = 0;
  connection->RunWithFailOver(clOpen, [&] {
    EXPECT_EQ(connection->StackLen(), 1);
    if (++runs < 3) throw EFailOver(clOpen);
  });
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(connection->StackLen(), 0);
  EXPECT_THROW(connection->RunWithFailOver(clExecute, [] { throw EDAError(1, "boom"); }), EDAError);
  EXPECT_EQ(connection->StackLen(), 0);
}

// The test provider's errors take the provider's road: the failover loop
// decides between the error and the silent abort, and the after-execute
// hook hears False first.
TEST(TestProviderErrors, GoThroughTheFailoverLoop) {
  test::TestServer server;
  server.Responder = [](const String&, const std::vector<Variant>&) -> test::TestResult {
    throw EDAError(1064, "syntax");
  };
  TObjectPtr<TPassThroughConnection> provider(NewObject<TPassThroughConnection>());
  TObjectPtr<test::TTestCommand> command(NewObject<test::TTestCommand>());
  command->FServer = &server;
  command->SetConnection(provider.get());
  command->SetSQL("SELECT 1");
  std::vector<bool> afterExecute;
  command->FAfterExecute = [&](bool Result) { afterExecute.push_back(Result); };
  EXPECT_THROW(command->Execute(), EDAError);  // no hook: raised as it is

  for (bool failStays : {true, false}) {
    int hooks = 0;
    provider->FOnError = [&](Exception& E, bool& Fail, bool&, bool&, Integer, TConnLostCause&) {
      ++hooks;
      EXPECT_TRUE(Fail);
      EXPECT_EQ(E.Message(), "syntax");
      Fail = failStays;
    };
    if (failStays)
      EXPECT_THROW(command->Execute(), EDAError);
    else
      EXPECT_THROW(command->Execute(), EAbort);
    EXPECT_EQ(hooks, 1);
  }
  EXPECT_EQ(afterExecute, (std::vector<bool>{false, false, false}));
}

// ---- real losses -------------------------------------------------------------------------------

class FailoverKill : public test::LossSuite<TFailoverConnection> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateTable("fo", "id INT PRIMARY KEY"));
    connection.reset(NewObject<TFailoverConnection>(nullptr));
    connection->Config = KillServer::Config();
    connection->SetLoginPrompt(false);
    connection->BeforeSend = [this](const String& SQL) { trigger.BeforeSend(SQL); };
    meta.reset(connection->CreateMetaData());
    meta->SetMetaDataKind("tables");
    meta->Restrictions().Add("TABLE_NAME=" + table);
  }

  void TearDown() override {
    statement.reset();
    meta.reset();
    LossSuite::TearDown();
  }

  void ForbidRestore() override {
    static_cast<TPassThroughTransaction*>(connection->Provider()->GetInternalTransaction())->FCanRestore = false;
  }
  void MetaOpen() override {
    trigger.Arm({"SELECT"});
    meta->Open();
    EXPECT_EQ(meta->RecordCount(), 1);
    EXPECT_EQ(meta->FieldByName("TABLE_NAME")->AsString(), table);
  }

  TObjectPtr<TDAMetaData> meta;
};

TEST_P(FailoverKill, Loss) { RunRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, FailoverKill, ::testing::ValuesIn(kLossCases), test::CaseName<test::LossCase>);

// A client that fails with a fatal error at every disconnect notice hears
// it once more and no more (the framework's second notice skips it, as it
// has had its one more), and the disconnect still completes.
using DisconnectNoticeKill = FailoverKill;
TEST_F(DisconnectNoticeKill, IsHeardOnceMoreAndTheDisconnectCompletes) {
  connection->Connect();
  int notices = 0;
  TComponent client(nullptr);
  connection->RegisterClient(&client, [&](TObject*, bool Connecting) {
    if (Connecting) return;
    ++notices;
    throw test::EPassThroughError(2013, "Lost connection to MySQL server during query");
  });
  EXPECT_NO_THROW(connection->Disconnect());
  EXPECT_EQ(notices, 2);
  EXPECT_FALSE(connection->GetConnected());
  connection->UnRegisterClient(&client);
}

}  // namespace
}  // namespace varnoth
