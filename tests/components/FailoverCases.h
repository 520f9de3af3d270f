// The connection losses that the failover tests run against a server
// killed just before a statement goes out: one table, and its run, used by
// each connection kind that has a provider able to lose its server.
#pragma once

#include <optional>
#include <ostream>

#include "components/DBAccessConnection.h"
#include "components/DBAccessSQL.h"
#include "tests/components/KillHarness.h"

namespace varnoth::test {

// Statement: an SQL command component's execute; DirectStatement: the
// connection's ExecSQL (its internal command); IdleStatement: the server
// goes while a disconnected-mode connection is closed, so the command's
// implicit connect meets it dead; MetaOpen: a metadata component's open;
// TransStart: the connection's StartTransaction.
enum class TOperation { Statement, DirectStatement, IdleStatement, MetaOpen, TransStart };
enum class TRestart { Never, InOnError, InConnectionLost, OnSecondConnectionLost };

struct LossCase {
  const char* name;
  bool localFailover;
  bool disconnectedMode;
  TOperation operation;
  TRestart restart;
  // The handler's answer; unset: no OnConnectionLost handler at all, or
  // (with a restart in it) a handler that keeps the mode it is given.
  std::optional<TRetryMode> answer;
  bool noHandler;
  bool unrestorableTransaction;
  // Expected.
  bool raised;
  int onErrorCalls;
  int connectionLostCalls;
  TRetryMode firstOfferedMode;  // what the first OnConnectionLost call was given
  bool connectedAfter;
  int rowsAfter;         // rows of the statement's key after the case (0 or 1)
  int reconnectAttempts; // provider connects after the first one
  bool idlePreparedCommand = false;
};

inline std::ostream& operator<<(std::ostream& os, const LossCase& c) { return os << c.name; }

constexpr bool kOn = true, kOff = false;
const LossCase kLossCases[] = {
    // name, failover, disconnected, operation, restart, answer, noHandler, unrestorable,
    //   raised, OnError, lost, offered, connected, rows, reconnects
    {"OffServerBackBeforeReconnect", kOff, kOff, TOperation::Statement, TRestart::InOnError, {}, true, false,
     true, 1, 0, rmRaise, true, 0, 1},
    {"OffServerStaysDown", kOff, kOff, TOperation::Statement, TRestart::Never, {}, true, false,
     true, 2, 0, rmRaise, false, 0, 1},
    {"OnStatementNotRepeatedByDefault", kOn, kOff, TOperation::Statement, TRestart::Never, {}, false, false,
     true, 1, 1, rmRaise, false, 0, 0},
    {"OnStatementRepeatedWhenAsked", kOn, kOff, TOperation::Statement, TRestart::InConnectionLost,
     rmReconnectExecute, false, false, false, 0, 1, rmRaise, true, 1, 1},
    {"OnDirectStatementRepeatedWhenAsked", kOn, kOff, TOperation::DirectStatement, TRestart::InConnectionLost,
     rmReconnectExecute, false, false, false, 0, 1, rmRaise, true, 1, 1},
    {"OnReconnectWithoutRepeatRaises", kOn, kOff, TOperation::Statement, TRestart::InConnectionLost, rmReconnect,
     false, false, true, 1, 1, rmRaise, true, 0, 1},
    {"OnUnrestorableTransactionBlocks", kOn, kOff, TOperation::Statement, TRestart::Never, rmReconnectExecute,
     false, true, true, 1, 0, rmRaise, false, 0, 0},
    {"OnTransactionStartRepeats", kOn, kOff, TOperation::TransStart, TRestart::InConnectionLost, {}, false, false,
     false, 0, 1, rmReconnectExecute, true, 0, 1},
    {"OnMetaDataOpenRepeats", kOn, kOff, TOperation::MetaOpen, TRestart::InConnectionLost, {}, false, false,
     false, 0, 1, rmReconnectExecute, true, 0, 1},
    {"OnDisconnectedModeImplicitConnect", kOn, kOn, TOperation::IdleStatement, TRestart::InConnectionLost, {}, false,
     false, false, 0, 1, rmReconnectExecute, false, 1, 2},
    {"OnIdlePreparedCommandBlocks", kOn, kOff, TOperation::MetaOpen, TRestart::Never, {}, false, false,
     true, 1, 0, rmRaise, false, 0, 0, true},
    // Without a handler a server that stays down is given up after three attempts.
    {"OnNoHandlerGivesUp", kOn, kOff, TOperation::MetaOpen, TRestart::Never, {}, true, false,
     true, 1, 0, rmRaise, false, 0, 3},
    // A reconnect without a repeat, and one that fails once before it
    // succeeds, leave a disconnected-mode connection closed.
    {"OnDisconnectedReconnectWithoutRepeatCloses", kOn, kOn, TOperation::Statement, TRestart::InConnectionLost,
     rmReconnect, false, false, true, 1, 1, rmRaise, false, 0, 2},
    {"OnDisconnectedRepeatAfterFailedAttemptCloses", kOn, kOn, TOperation::Statement,
     TRestart::OnSecondConnectionLost, rmReconnectExecute, false, false, false, 0, 2, rmRaise, false, 1, 3},
};

// ---- the run of one row ---------------------------------------------------------------------

// A suite running the table over one connection kind. TConnection offers
// StackLen() (its operation stack) and ProviderConnects() (its provider
// connection's connects so far); the suite makes it in SetUp and passes
// each statement about to go out to `trigger`.
template <class TConnection>
class LossSuite : public KillSuite, public ::testing::WithParamInterface<LossCase> {
 protected:
  void TearDown() override {
    statement.reset();
    connection.reset();
    KillSuite::TearDown();
  }

  // The transaction just started may not be restored after a reconnect.
  virtual void ForbidRestore() = 0;
  virtual void MetaOpen() { FAIL() << "no metadata open over this connection kind"; }
  // More checks of each error the handler hears and the operation raises.
  virtual void CheckError(EDAError&) {}

  void RunRow(const LossCase& c) {
    connection->Options()->SetLocalFailover(c.localFailover);
    connection->Options()->SetDisconnectedMode(c.disconnectedMode);
    statement.reset(connection->CreateSQL());

    int onErrorCalls = 0, lostCalls = 0;
    TRetryMode offered = rmRaise;
    connection->SetOnError([&](TObject*, EDAError& E, bool&) {
      ++onErrorCalls;
      CheckError(E);
      EXPECT_TRUE(E.IsFatalError()) << E.ErrorCode() << " " << E.Message();
      if (c.restart == TRestart::InOnError && onErrorCalls == 1) KillServer::Start();
    });
    if (!c.noHandler) {
      connection->SetOnConnectionLost([&](TObject*, TComponent*, TConnLostCause, TRetryMode& Mode) {
        if (++lostCalls == 1) offered = Mode;
        if (c.answer) Mode = *c.answer;
        if ((c.restart == TRestart::InConnectionLost && lostCalls == 1) ||
            (c.restart == TRestart::OnSecondConnectionLost && lostCalls == 2))
          KillServer::Start();
      });
    }

    const int id = 1;
    if (c.disconnectedMode) {
      // An earlier implicit cycle, then the server goes while nobody is connected.
      Exec(*statement, "SELECT 1");
      ASSERT_FALSE(connection->GetConnected());
    } else {
      connection->Connect();
    }
    const int connectsBefore = connection->ProviderConnects();
    const int countBefore = connection->ConnectCount();
    TObjectPtr<TCustomDASQL> idle;
    if (c.idlePreparedCommand) {
      idle.reset(connection->CreateSQL());
      idle->SQL().SetText("SELECT 1");
      idle->Prepare();
    }
    if (c.unrestorableTransaction) {
      connection->StartTransaction();
      ASSERT_NO_FATAL_FAILURE(ForbidRestore());
    }

    bool raised = false;
    try {
      switch (c.operation) {
        case TOperation::Statement:
          trigger.Arm({"INSERT"});
          Exec(*statement, Insert(id));
          break;
        case TOperation::DirectStatement:
          trigger.Arm({"INSERT"});
          connection->ExecSQL(Insert(id));
          break;
        case TOperation::IdleStatement:
          KillServer::Kill();
          Exec(*statement, Insert(id));
          break;
        case TOperation::MetaOpen:
          MetaOpen();
          break;
        case TOperation::TransStart:
          trigger.Arm({"START TRANSACTION"});
          connection->StartTransaction();
          break;
      }
    } catch (EDAError& E) {
      raised = true;
      CheckError(E);
      EXPECT_TRUE(E.IsFatalError()) << E.ErrorCode() << " " << E.Message();
    }
    trigger.Disarm();

    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(onErrorCalls, c.onErrorCalls);
    EXPECT_EQ(lostCalls, c.connectionLostCalls);
    if (lostCalls > 0) {
      EXPECT_EQ(offered, c.firstOfferedMode);
    }
    EXPECT_EQ(connection->GetConnected(), c.connectedAfter);
    EXPECT_EQ(connection->StackLen(), 0);
    EXPECT_EQ(connection->ProviderConnects() - connectsBefore, c.reconnectAttempts);
    // Every operation leaves the implicit users as it found them; a close
    // drops the explicit one too.
    EXPECT_EQ(connection->ConnectCount(), c.connectedAfter ? countBefore : 0);
    // The lost transaction is gone with its session.
    if (c.unrestorableTransaction) {
      EXPECT_FALSE(connection->InTransaction());
    }

    if (c.operation == TOperation::TransStart && !c.raised) {
      EXPECT_TRUE(connection->InTransaction());
      connection->Commit();
    }
    if (!KillServer::Up()) {
      ASSERT_TRUE(KillServer::Start());
    }
    if (c.operation == TOperation::Statement || c.operation == TOperation::DirectStatement ||
        c.operation == TOperation::IdleStatement) {
      EXPECT_EQ(Rows(id), c.rowsAfter);
    }
    // Usable afterwards, and what it runs runs once.
    Exec(*statement, Insert(2));
    EXPECT_EQ(Rows(2), 1);
    EXPECT_EQ(connection->StackLen(), 0);
  }

  TObjectPtr<TConnection> connection;
  TObjectPtr<TCustomDASQL> statement;
};

}  // namespace varnoth::test
