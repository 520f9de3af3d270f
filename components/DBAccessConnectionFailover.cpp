// A connection's side of a lost server connection: the stack of running
// operations that tells which kind of work was cut off, the error handler
// that the provider connection calls once per reconnect attempt, and the
// loop that repeats an operation after a reconnect.
#include <algorithm>

#include "components/DBAccessConnection.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"

namespace varnoth {

void TCustomDAConnection::PushOperation(TConnLostCause Operation, bool AllowFailOver) {
  if (!FOptions->LocalFailover()) return;
  if (Integer(FOperationsStack.size()) == FOperationsStackLen)
    FOperationsStack.resize(FOperationsStack.size() + OperationsStackDelta);
  FOperationsStack[size_t(FOperationsStackLen)] = {Operation, AllowFailOver};
  ++FOperationsStackLen;
}

void TCustomDAConnection::PopOperation() {
  if (!FOptions->LocalFailover() || FOperationsStackLen == 0) return;
  --FOperationsStackLen;
}

void TCustomDAConnection::ResetOnFatalError() {
  for (TDATransaction* transaction : FTransactions) transaction->Reset();
}

void TCustomDAConnection::RestoreAfterFailOver() {
  // The users that kept the connection open while the failed run unwound
  // have served: the repeat takes its own. (A no-op after RunWithFailOver,
  // which gives them back itself.)
  ReleaseFailOverUsers();
  for (TDATransaction* transaction : FTransactions) transaction->Restore();
}

bool TCustomDAConnection::IsFailOverAllowed() {
  for (TDATransaction* transaction : FTransactions) {
    TCRTransaction* provider = transaction->ITransaction();
    if (provider && provider->GetInTransaction() && !provider->CanRestoreAfterFailover()) return false;
  }
  return true;
}

void TCustomDAConnection::ReleaseFailOverUsers(Integer Floor) {
  if (FFailOverUsers == 0) return;
  // A disconnect in between has already dropped every user.
  const Integer excess = std::max<Integer>(0, FConnectCount - std::max<Integer>(0, Floor));
  FConnectCount -= std::min(FFailOverUsers, excess);
  FFailOverUsers = 0;
}

void TCustomDAConnection::RunWithFailOver(TConnLostCause Operation, const std::function<void()>& Body,
                                          bool AllowFailOver, bool OwnCauseOnly,
                                          const std::function<void()>& AfterRestore) {
  PushOperation(Operation, AllowFailOver);
  // A repeat asked for an enclosing operation: the users that keep the
  // connection open belong to that operation's repeat.
  bool passedOn = false;
  try {
    while (true) {
      const Integer runUsers = FConnectCount;
      try {
        Body();
        break;
      } catch (EFailOver& E) {
        if (OwnCauseOnly && E.ConnLostCause() != Operation) {
          passedOn = true;
          throw;
        }
        // The failed run has unwound and the repeat starts with the users
        // it started with. A body that holds its implicit connection gave
        // it back itself; a command whose caller holds it across the
        // repeats gave it back through its after-execute step, using up
        // one of the users that kept the connection open meanwhile.
        ReleaseFailOverUsers(runUsers);
        RestoreAfterFailOver();
        if (AfterRestore) AfterRestore();
      }
    }
  } catch (...) {
    if (!passedOn) ReleaseFailOverUsers();
    PopOperation();
    throw;
  }
  PopOperation();
}

TConnLostCause TCustomDAConnection::DetectConnLostCause(TObject* Component) {
  TConnLostCause cause = clUnknown;
  bool allowed = true;
  FLostCauseUsers = 0;
  for (Integer i = FOperationsStackLen - 1; i >= 0; --i) {
    const TFailOverOperation& entry = FOperationsStack[size_t(i)];
    if (entry.Operation > cause) {
      cause = entry.Operation;
      allowed = entry.AllowFailOver;
    }
    if (cause == clExecute || cause == clOpen) {
      // One implicit user per visited entry, so that the unwinding of the
      // failed operation does not close the reconnected connection. Only
      // counted here: DoError adds them when the operation is repeated.
      if (IsNonQueryDataSet(Component) || dynamic_cast<TCustomDASQL*>(Component)) ++FLostCauseUsers;
    }
    if (cause == clConnect) {
      auto* connection = dynamic_cast<TCustomDAConnection*>(Component);
      if (connection && connection->FShouldShowPrompt) cause = clUnknown;
      break;
    }
  }
  if (!allowed) cause = clUnknown;
  if ((cause == clExecute || cause == clOpen || cause == clServiceQuery || cause == clTransStart) &&
      !IsFailOverAllowed())
    cause = clUnknown;
  return cause;
}

void TCustomDAConnection::DoError(Exception& Error, bool& Fail, bool& Reconnect, bool& Reexecute,
                                  Integer ReconnectAttempt, TConnLostCause& ConnLostCause) {
  auto* daError = dynamic_cast<EDAError*>(&Error);
  if (!daError) return;
  EDAError& E = *daError;
  // Called again: the previous attempt's reconnect failed, nothing repeats yet.
  ReleaseFailOverUsers();
  FLostCauseUsers = 0;

  ConnLostCause = clUnknown;
  SQLMonitorClass()->DBError(E);
  const bool fatal = E.IsFatalError();
  if (fatal) {
    ConnLostCause = DetectConnLostCause(E.Component());
    Reconnect = ((GetConnected() && ReconnectAttempt == 0) || (FOptions->LocalFailover() && ReconnectAttempt > 0) ||
                 (FOptions->DisconnectedMode() && ConnLostCause == clConnect)) &&
                (IsFailOverAllowed() || ConnLostCause == clConnectionApply);
    // A reconnect would lose a server-side cursor or prepared statement.
    if (Reconnect && !DataSetsAllowReconnect(E.Component(), ConnLostCause)) Reconnect = false;
    if (Reconnect) {
      for (TCustomDASQL* sql : FSQLs)
        if (sql->GetPrepared() && !sql->Executing()) {
          Reconnect = false;
          break;
        }
    }
  }
  if (Reconnect && FOptions->LocalFailover()) {
    TRetryMode retryMode = (ConnLostCause == clUnknown || ConnLostCause == clExecute) ? rmRaise : rmReconnectExecute;
    if (FOnConnectionLost)
      FOnConnectionLost(this, E.Component(), ConnLostCause, retryMode);
    else if (ReconnectAttempt >= MaxReconnectAttemptsWithoutHandler)
      // Nobody to ask: a server that stays down must not hold the caller forever.
      retryMode = rmRaise;
    Reconnect = retryMode == rmReconnect || retryMode == rmReconnectExecute;
    Reexecute = (retryMode == rmReconnectExecute && ConnLostCause != clUnknown) ||
                (ConnLostCause == clConnect && retryMode != rmRaise);
    Fail = !Reexecute;
  }
  if (Reexecute && FLostCauseUsers > 0) {
    FFailOverUsers = FLostCauseUsers;
    FConnectCount += FFailOverUsers;
  }
  if (!Reexecute && FOnError) FOnError(this, E, Fail);
  if (fatal && FIConnection) {
    // Before the disconnect below: an invalid connection is closed in
    // place, never handed back to its pool while the failing operation
    // still runs on it.
    FIConnection->FIsValid = false;
    if (FIConnection->FPool) FIConnection->FPool->Invalidate();
  }
  if (fatal && ReconnectAttempt == 0) ResetOnFatalError();
  if (!FInProcessError && !Reconnect && fatal && ReconnectAttempt == 0) {
    FInProcessError = true;
    try {
      Disconnect();
    } catch (...) {
    }
    FInProcessError = false;
  }
}

}  // namespace varnoth
