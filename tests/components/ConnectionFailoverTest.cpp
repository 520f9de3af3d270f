// Connection: what the error handler decides for the provider connection's
// reconnect loop, and the operation stack it reads.
#include <gtest/gtest.h>

#include "support/TestConnection.h"

namespace varnoth {
namespace {

using test::TTestDAConnection;

// One row of the decision table: the setup first, then what DoError should leave in its
// out-parameters, whether OnError runs, whether the connection stays open, and the cause.
struct FailoverCase {
  const char* What;
  bool Fatal;
  bool LocalFailover;
  TConnLostCause Running;     // pushed before the error; clUnknown: nothing
  bool PreparedIdleCommand;   // a prepared SQL command that is not executing
  // What the handler answers and does.
  bool Reconnect;
  bool Reexecute;
  bool Fail;
  bool OnErrorCalled;
  bool StillOpen;
  TConnLostCause Cause;
};

TEST(ConnectionFailover, ErrorHandlerDecisions) {
  // E.g. the fourth row: a fatal error while clOpen is pushed, with local failover, gives
  // reconnect and reexecute, clears fail and skips OnError, so the open is repeated with no error.
  const FailoverCase cases[] = {
      {"non-fatal: reported only", false, false, clUnknown, false, false, false, true, true, true, clUnknown},
      {"fatal, open: one reconnect, error raised", true, false, clUnknown, false, true, false, true, true, true,
       clUnknown},
      {"fatal, a prepared idle command forbids the reconnect: closed", true, false, clUnknown, true, false, false,
       true, true, false, clUnknown},
      {"fatal while opening, local failover: repeated silently", true, true, clOpen, false, true, true, false, false,
       true, clOpen},
      {"fatal while executing, local failover: raised by default", true, true, clExecute, false, false, false, true,
       true, false, clExecute},
  };
  for (const FailoverCase& k : cases) {
    auto* c = NewObject<TTestDAConnection>(nullptr);
    c->SetLoginPrompt(false);
    c->Options()->SetLocalFailover(k.LocalFailover);
    c->Connect();
    TCustomDASQL* sql = nullptr;
    std::unique_ptr<test::TTestCommand> command;
    // A prepared command that is not executing is attached to the connection through sql; its
    // presence makes DoError close the connection instead of reconnecting.
    if (k.PreparedIdleCommand) {
      sql = NewObject<TCustomDASQL>(nullptr);
      sql->SetConnection(c);
      command = std::make_unique<test::TTestCommand>();
      command->FPrepared = true;
      sql->SetICommand(command.get());
    }
    int errors = 0;
    c->SetOnError([&](TObject*, EDAError&, bool&) { ++errors; });
    std::vector<TRetryMode> asked;
    c->SetOnConnectionLost([&](TObject*, TComponent*, TConnLostCause, TRetryMode& mode) { asked.push_back(mode); });
    if (k.Running != clUnknown) c->PushOperation(k.Running);

    test::ETestDBError error(2013, "Lost connection", k.Fatal);
    // fail starts true and cause starts at clConnect, so the expectations show that DoError
    // overwrites both.
    bool fail = true, reconnect = false, reexecute = false;
    TConnLostCause cause = clConnect;
    c->DoError(error, fail, reconnect, reexecute, 0, cause);
    EXPECT_EQ(reconnect, k.Reconnect) << k.What;
    EXPECT_EQ(reexecute, k.Reexecute) << k.What;
    EXPECT_EQ(fail, k.Fail) << k.What;
    EXPECT_EQ(errors, k.OnErrorCalled ? 1 : 0) << k.What;
    EXPECT_EQ(c->Connected(), k.StillOpen) << k.What;
    EXPECT_EQ(cause, k.Cause) << k.What;
    // OnConnectionLost is raised only for a fatal error with local failover and no prepared idle
    // command; the mode it is handed is rmRaise under clExecute and rmReconnectExecute under
    // clOpen.
    if (k.LocalFailover && k.Fatal && !k.PreparedIdleCommand) {
      ASSERT_EQ(asked.size(), 1u) << k.What;
      EXPECT_EQ(asked[0], k.Running == clExecute ? rmRaise : rmReconnectExecute) << k.What;
    } else {
      EXPECT_TRUE(asked.empty()) << k.What;
    }
    if (k.Running != clUnknown) c->PopOperation();
    // The command belongs to the unique_ptr, so it is detached from sql before sql is freed.
    if (sql) sql->SetICommand(nullptr);
    FreeAndNil(sql);
    FreeAndNil(c);
  }
}

TEST(ConnectionFailover, FatalErrorInvalidatesAPooledProviderConnection) {
  auto* c = NewObject<TTestDAConnection>(nullptr);
  test::TRecordingPool pool(c->Trace);
  c->Pool = &pool;
  c->SetPooling(true);
  c->SetLoginPrompt(false);
  c->Connect();
  // Kept for inspection after DoError, since its validity flag decides whether Disconnect returns
  // it to the pool.
  TCRConnection* provider = c->IConnection();
  test::ETestDBError error(2013, "Lost connection", true);
  bool fail = true, reconnect = false, reexecute = false;
  TConnLostCause cause = clUnknown;
  c->DoError(error, fail, reconnect, reexecute, 0, cause);
  EXPECT_FALSE(provider->FIsValid);
  // Cleared so that the trace holds only what Disconnect does.
  c->Trace->clear();
  // Not given back to the pool after a fatal error: disconnected instead.
  c->Disconnect();
  EXPECT_EQ(test::JoinTrace(*c->Trace), "provider disconnect");
  FreeAndNil(c);
}

TEST(ConnectionFailover, OperationStackGrowsByFiftyOnlyWithLocalFailover) {
  auto* c = NewObject<TTestDAConnection>(nullptr);
  // Without local failover, pushes are not recorded, so 51 pushes leave the stack empty.
  for (int i = 0; i < 51; ++i) c->PushOperation(clExecute);
  EXPECT_EQ(c->OperationsStackLen(), 0);
  c->Options()->SetLocalFailover(true);
  for (int i = 0; i < 50; ++i) c->PushOperation(clExecute);
  EXPECT_EQ(c->OperationsStackCapacity(), 50);
  // This 51st push outgrows the 50 slots, and capacity rises by 50 to 100; this clOpen entry,
  // pushed with false, is the one the next check reads.
  c->PushOperation(clOpen, false);
  EXPECT_EQ(c->OperationsStackLen(), 51);
  EXPECT_EQ(c->OperationsStackCapacity(), 100);
  // The heaviest entry forbids failover: the cause is unknown.
  EXPECT_EQ(c->DetectConnLostCause(nullptr), clUnknown);
  // Popping more times than pushed stops at zero, and the capacity is not given back.
  for (int i = 0; i < 60; ++i) c->PopOperation();
  EXPECT_EQ(c->OperationsStackLen(), 0);
  EXPECT_EQ(c->OperationsStackCapacity(), 100);
  FreeAndNil(c);
}

}  // namespace
}  // namespace varnoth
