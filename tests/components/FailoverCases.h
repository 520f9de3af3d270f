// The connection losses that the failover tests run against a server
// killed just before a statement goes out: one table, run by each
// connection kind that has a provider able to lose its server.
#pragma once

#include <optional>
#include <ostream>

#include "components/DBAccessConnection.h"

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

}  // namespace varnoth::test
