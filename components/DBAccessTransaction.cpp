/*
 * Implements the transaction component declared in the header. It keeps a list of connections and
 * binds them to one provider transaction, which it either builds from GetITransactionClass or,
 * when shared, borrows from the default connection's provider connection. Start, commit, rollback,
 * retaining and savepoint calls go through that provider object, and each is reported to the SQL
 * monitor before and after. PrepareTransaction must run before the provider is used: it checks the
 * connections, opens those in disconnected mode and attaches each provider connection, and
 * UnPrepareTransaction undoes this once the provider is out of a transaction. Implicit users go
 * through GainTransaction, AutoCommitTransaction and ReleaseTransaction, which share the start
 * count, the explicit flag and the uncommitted statement count with the explicit calls, while
 * Reset and Restore carry the start count across a failover.
 */
#include "components/DBAccessTransaction.h"

#include <atomic>
#include <vector>

#include "components/DBAccessConnection.h"
#include "components/DBAccessMetaData.h"
#include "components/DBAccessSQL.h"
#include "core/MemData.h"
#include "provider/CRProps.h"

namespace varnoth {

namespace {

constexpr const char* SConnectionsNotActive = "One of the connections in the transaction is not active";
constexpr const char* SMultipleTransactions = "Multiple transactions are not supported by the database";

// A prepared transaction holds one implicit user of each connection in
// disconnected mode (which opens it); the others stay open by themselves,
// and their users' counts are left alone. Preparing takes these users and
// unpreparing, or a start that failed, gives them back.
bool HoldsImplicitUser(TCustomDAConnection* Connection) { return Connection->Options()->DisconnectedMode(); }

}  // namespace

// ---- construction and destruction ------------------------------------------------------

TDATransaction::TDATransaction(TComponent* Owner) : TComponent(Owner) {
  // Set when the component itself or its owner is in the designer; Loaded clears it once streaming
  // is finished.
  FDesignCreate = HasState(csDesigning) || (Owner && Owner->HasState(csDesigning));
}

// The FDestructionDone guard keeps the steps from running a second time when the owner has already
// called BeforeDestruction.
TDATransaction::~TDATransaction() {
  // Freed by plain delete: the steps run with this class's operations.
  if (!FDestructionDone) TDATransaction::BeforeDestruction();
}

void TDATransaction::BeforeDestruction() {
  // The flag is set before any step, so a re-entrant call coming from a notification during the
  // steps returns at once.
  if (FDestructionDone) return;
  FDestructionDone = true;
  Destroying();
  // Each step runs whatever the previous one raised: destruction goes on.
  try {
    // With Force, a failing commit or rollback resets the provider transaction instead of stopping
    // destruction; a fatal error while destroying simply returns.
    CloseTransaction(true);
  } catch (...) {
  }
  try {
    // Detaches the metadata and commands of every connection that still name this transaction,
    // then leaves each connection.
    ClearRefs();
  } catch (...) {
  }
  // A connection that did not let go must not stay listed.
  FConnections.Clear();
  // Reached only when ClearRefs did not clear the default connection; dropping the free
  // notification stops a later removal of that connection from calling back into this object.
  if (FDefaultConnection) {
    RemoveFreeNotification(FDefaultConnection);
    FDefaultConnection = nullptr;
  }
  // An owned provider transaction is freed; a shared one only loses its error callback and
  // component link.
  FreeITransaction();
  if (!FShareTransaction) {
    try {
      SQLMonitorClass()->ObjectDestroyed(this);
    } catch (...) {
    }
  }
  TComponent::BeforeDestruction();
}

void TDATransaction::ClearRefs() {
  for (Integer i = 0; i < FConnections.Count(); ++i) {
    TCustomDAConnection* connection = FConnections[i];
    ClearDataSetRefs(connection);
    // Metadata is picked out of the connection's data sets by type, and only the metadata bound to
    // this transaction is detached.
    for (Integer j = 0; j < connection->DataSetCount(); ++j)
      if (auto* metaData = dynamic_cast<TDAMetaData*>(connection->DataSets(j)))
        if (metaData->GetTransaction() == this) metaData->SetTransaction(nullptr);
    for (TCustomDASQL* sql : connection->SQLs())
      if (sql->GetTransaction() == this) sql->SetTransaction(nullptr);
  }
  // Walked backwards with a recheck against Count, because DoRemoveConnection shrinks FConnections
  // and can leave the index past the end.
  for (Integer i = FConnections.Count() - 1; i >= 0; --i)
    if (i < FConnections.Count()) DoRemoveConnection(FConnections[i]);
}

void TDATransaction::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

void TDATransaction::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent && static_cast<TComponent*>(FDefaultConnection) == AComponent) {
    // Only when the connection went without leaving first: it may be half
    // destroyed, so compare and clear only. A shared provider transaction
    // went with its provider connection.
    FConnections.Remove(FDefaultConnection);
    FDefaultConnection = nullptr;
    if (FShareTransaction) {
      FITransaction = nullptr;
      FITransactionClass = nullptr;
    }
  }
  TComponent::Notification(AComponent, Operation);
}

bool TDATransaction::IsInternalTrStored() const {
  return FDefaultConnection && FDefaultConnection->InternalDefTransaction() != this;
}

// ---- connections -----------------------------------------------------------------------------

void TDATransaction::SetDefaultConnection(TCustomDAConnection* Value) {
  if (Value == FDefaultConnection) return;
  // The free notification is dropped before the old connection leaves. InternalRemoveConnection
  // also clears FDefaultConnection, since it still equals old.
  if (TCustomDAConnection* old = FDefaultConnection) {
    RemoveFreeNotification(old);
    DoRemoveConnection(old);
  }
  // The new connection joins before it becomes the default, so InternalAddConnection still sees no
  // default connection.
  if (Value) {
    DoAddConnection(Value);
    FreeNotification(Value);
  }
  FDefaultConnection = Value;
}

// Both sides are updated: this transaction's connection list and the connection's own list of
// transactions.
Integer TDATransaction::DoAddConnection(TCustomDAConnection* Connection) {
  const Integer index = InternalAddConnection(Connection);
  Connection->InternalAddTransaction(this);
  return index;
}

void TDATransaction::DoRemoveConnection(TCustomDAConnection* Connection) {
  InternalRemoveConnection(Connection);
  Connection->InternalRemoveTransaction(this);
}

Integer TDATransaction::InternalAddConnection(TCustomDAConnection* Connection) {
  // Joining an active transaction: an MTS one enlists the new provider connection on the fly, and
  // any other type is first closed with the default close action, passing its errors to the
  // caller.
  if (GetActive()) {
    if (FTransactionType == ttMTS) {
      if (Connection->IConnection()) FITransaction->AddConnection(Connection->IConnection());
    } else {
      CloseTransaction(false);
    }
  }
  // A connection already in the list is not added twice; its existing index is returned.
  const Integer index = FConnections.IndexOf(Connection);
  return index >= 0 ? index : FConnections.Add(Connection);
}

void TDATransaction::InternalRemoveConnection(TCustomDAConnection* Connection) {
  // Leaving ends an active transaction of any type except MTS.
  if (GetActive() && FTransactionType != ttMTS) CloseTransaction(false);
  if (Connection == FDefaultConnection) {
    RemoveFreeNotification(FDefaultConnection);
    FDefaultConnection = nullptr;
    // A shared provider transaction belongs to that connection's provider connection.
    if (FShareTransaction) FreeITransaction();
  }
  FConnections.Remove(Connection);
  // A shared provider transaction is never told to drop a provider connection; an owned one is
  // detached from this one.
  if (!FShareTransaction && FITransaction && Connection->IConnection())
    FITransaction->RemoveConnection(Connection->IConnection());
}

// The default connection comes first, then the first listed one; nullptr when the list is empty.
TCustomDAConnection* TDATransaction::UsedConnection() {
  if (FDefaultConnection) return FDefaultConnection;
  return FConnections.Count() > 0 ? FConnections[0] : nullptr;
}

// ---- provider transaction ---------------------------------------------------------------------

// A connection whose own transaction is of this class still gets its
// provider's class: the connection's answer, when there is a connection.
TCRTransactionClass TDATransaction::GetITransactionClass() {
  // The MTS type ignores the connections and always uses the MTS class; any other type asks the
  // used connection, which must exist.
  if (FTransactionType == ttMTS) return &ClassFactory<TCRTransaction, TMTSTransaction>;
  TCustomDAConnection* connection = UsedConnection();
  Assert(connection != nullptr, "Must be overrided");
  return connection->GetITransactionClass();
}

TCRTransaction* TDATransaction::CreateITransaction() { return GetITransactionClass()(); }

void TDATransaction::CheckITransaction() {
  const TCRTransactionClass transactionClass = GetITransactionClass();
  // An existing provider transaction bound for the same class is reused. After SetTransactionType,
  // FreeITransaction has cleared both, so a new one is built here.
  if (FITransaction && FITransactionClass == transactionClass) {
    // A shared one must still be the provider connection's (it changes on reconnects by a pool).
    if (!FShareTransaction) return;
    if (FDefaultConnection && FDefaultConnection->IConnection() &&
        FDefaultConnection->IConnection()->GetInternalTransaction() == FITransaction)
      return;
  }
  // Otherwise the old one is dropped (freed, or detached if shared) before a new one is bound.
  FreeITransaction();
  if (FShareTransaction) {
    Assert(FDefaultConnection != nullptr, "DBAccess: shared transaction without connection");
    Assert(FDefaultConnection->IConnection() != nullptr, "DBAccess: shared transaction without provider connection");
    SetITransaction(FDefaultConnection->IConnection()->GetInternalTransaction());
  } else {
    SetITransaction(CreateITransaction());
  }
  // Recorded after SetITransaction, because SetITransaction clears it through FreeITransaction.
  FITransactionClass = transactionClass;
}

void TDATransaction::SetITransaction(TCRTransaction* Value) {
  FreeITransaction();
  FITransaction = Value;
  if (!Value) return;
  // Every bound provider transaction receives the current isolation level and read-only flag, and
  // routes its errors to DoError.
  Value->SetProp(prIsolationLevel, Integer(FIsolationLevel));
  Value->SetProp(prTransactionReadOnly, FReadOnly);
  Value->FOnError = [this](Exception& E, bool& Fail) { DoError(E, Fail); };
  Value->FComponent = this;
}

void TDATransaction::FreeITransaction() {
  TCRTransaction* transaction = FITransaction;
  FITransaction = nullptr;
  FITransactionClass = nullptr;
  if (!transaction) return;
  if (FShareTransaction) {
    // It stays with its provider connection: nothing of ours may stay in it.
    if (transaction->FComponent == this) {
      transaction->FOnError = nullptr;
      transaction->FComponent = nullptr;
    }
  } else {
    FreeAndNil(transaction);
  }
}

// ---- settings -------------------------------------------------------------------------------------

void TDATransaction::SetIsolationLevel(TCRIsolationLevel Value) {
  // Allowed only while inactive. The value is pushed to an existing provider transaction and kept
  // so that SetITransaction can apply it to one bound later.
  CheckInactive();
  if (FITransaction) FITransaction->SetProp(prIsolationLevel, Integer(Value));
  FIsolationLevel = Value;
}

void TDATransaction::SetReadOnly(bool Value) {
  CheckInactive();
  if (FITransaction) FITransaction->SetProp(prTransactionReadOnly, Value);
  FReadOnly = Value;
}

void TDATransaction::SetTransactionType(TTransactionType Value) {
  CheckInactive();
  // A different type frees the provider transaction, because its class depends on the type.
  if (Value == FTransactionType) return;
  FreeITransaction();
  FTransactionType = Value;
}

// ---- state ------------------------------------------------------------------------------------------

bool TDATransaction::DetectInTransaction(bool CanActivate) {
  (void)CanActivate;
  // Active means the provider transaction reports that it is in a transaction; with no provider
  // transaction the component is inactive. CanActivate is ignored.
  return FITransaction && FITransaction->GetInTransaction();
}

void TDATransaction::CheckActive() {
  if (!GetActive()) throw Exception("Can't perform operation on inactive transaction");
}

void TDATransaction::CheckInactive() {
  if (GetActive()) throw Exception("Can't perform operation on active transaction");
}

// Reports go where the connection's go.
TDASQLMonitorClass TDATransaction::SQLMonitorClass() {
  TCustomDAConnection* connection = UsedConnection();
  return connection ? connection->SQLMonitorClass() : CustomDASQLMonitorClass();
}

// ---- preparation ------------------------------------------------------------------------------------

void TDATransaction::PrepareTransaction(bool CheckOnly) {
  for (Integer i = 0; i < FConnections.Count(); ++i) {
    TCustomDAConnection* connection = FConnections[i];
    // With CheckOnly every connection must already be connected; otherwise only the connections
    // not in disconnected mode must be, since the others are opened next.
    if ((CheckOnly || !connection->Options()->DisconnectedMode()) && !connection->GetConnected())
      throw Exception(SConnectionsNotActive);
  }
  if (!CheckOnly) {
    Integer i = 0;
    try {
      for (; i < FConnections.Count(); ++i)
        if (HoldsImplicitUser(FConnections[i])) FConnections[i]->InternalConnect();
    } catch (...) {
      // On a failed connect, connections up to and including index i that hold an implicit user
      // and are connected get disconnected, undoing the earlier connects, and then the error is
      // rethrown.
      for (Integer j = 0; j <= i && j < FConnections.Count(); ++j)
        if (HoldsImplicitUser(FConnections[j]) && FConnections[j]->GetConnected()) FConnections[j]->InternalDisconnect();
      throw;
    }
  }
  CheckITransaction();
  // Ends true only when every listed connection is in disconnected mode (also true for an empty
  // list); ReleaseTransaction relies on it to close at the last release.
  FDisconnectedMode = true;
  for (Integer i = 0; i < FConnections.Count(); ++i) {
    TCustomDAConnection* connection = FConnections[i];
    if (connection->IConnection()) FITransaction->AddConnection(connection->IConnection());
    FDisconnectedMode = FDisconnectedMode && connection->Options()->DisconnectedMode();
  }
  // A check-only preparation binds the provider connections but leaves FPrepared false, so a later
  // commit or rollback prepares again with connects.
  FPrepared = !CheckOnly;
}

void TDATransaction::UnPrepareTransaction() {
  // Runs once per preparation: the counters are reset before the connections restore autocommit
  // and give back their implicit users.
  if (!FPrepared) return;
  FPrepared = false;
  FTrStartCount = 0;
  FExplicitlyStarted = false;
  FUnCommitedStatementCount = 0;
  for (Integer i = 0; i < FConnections.Count(); ++i)
    if (!FConnections[i]->IsMultipleTransactionsSupported()) FConnections[i]->RestoreAutoCommit();
  for (Integer i = 0; i < FConnections.Count(); ++i)
    if (HoldsImplicitUser(FConnections[i])) FConnections[i]->InternalDisconnect();
}

// ---- explicit operations ------------------------------------------------------------------------------

void TDATransaction::StartTransaction() {
  CheckInactive();
  for (Integer i = 0; i < FConnections.Count(); ++i) {
    TCustomDAConnection* connection = FConnections[i];
    // Fails before anything is prepared when a connection that allows only one transaction already
    // reports being in one.
    if (!connection->IsMultipleTransactionsSupported() && connection->DetectInTransaction(false))
      throw Exception(SMultipleTransactions);
  }
  PrepareTransaction(false);
  Integer messageID = 0;
  const TDASQLMonitorClass monitor = SQLMonitorClass();
  // Each monitor call is made twice, with true before the operation and false after it, both
  // sharing messageID.
  monitor->TRStart(this, messageID, true);

  // Only a start on one connection can be repeated after that connection's failover.
  TCustomDAConnection* single = FConnections.Count() == 1 ? FConnections[0] : nullptr;
  // settle stops the wait and, when the start has not left the transaction active, gives back the
  // implicit users that PrepareTransaction took.
  auto settle = [&] {
    StopWait();
    if (!GetActive())
      for (Integer i = 0; i < FConnections.Count(); ++i)
        if (HoldsImplicitUser(FConnections[i])) FConnections[i]->InternalDisconnect();
  };
  StartWait();
  try {
    auto start = [&] { FITransaction->StartTransaction(); };
    if (single)
      single->RunWithFailOver(clTransStart, start, single->IsFailOverAllowed(), true,
                              [&] { PrepareTransaction(false); });
    else
      start();
  } catch (...) {
    settle();
    throw;
  }
  settle();

  // Connections that allow only one transaction suppress autocommit while it lasts. A count of 1
  // plus the explicit flag mark a caller's start; GainTransaction clears the flag when it starts
  // implicitly.
  for (Integer i = 0; i < FConnections.Count(); ++i)
    if (!FConnections[i]->IsMultipleTransactionsSupported()) FConnections[i]->SuppressAutoCommit();
  FTrStartCount = 1;
  FExplicitlyStarted = true;
  NextRun();
  monitor->TRStart(this, messageID, false);
  if (FOnStart) FOnStart(this);
}

void TDATransaction::EndTransaction(bool IsCommit) {
  // An implicit start or a check-only preparation can leave FPrepared false, so ending a
  // transaction prepares with connects first.
  if (!FPrepared) PrepareTransaction(false);
  Integer messageID = 0;
  const TDASQLMonitorClass monitor = SQLMonitorClass();
  if (IsCommit)
    monitor->TRCommit(this, messageID, true);
  else
    monitor->TRRollback(this, messageID, true);
  StartWait();
  auto settle = [&] {
    // Unprepares only when the provider is no longer in a transaction, so a failed commit that
    // leaves it open keeps its connections and counts.
    if (!FITransaction || !FITransaction->GetInTransaction()) UnPrepareTransaction();
    StopWait();
  };
  try {
    // Data sets, metadata and commands on connections that allow several transactions are closed
    // before the provider commits or rolls back.
    CloseDataSets();
    if (IsCommit) {
      FITransaction->Commit();
      monitor->TRCommit(this, messageID, false);
    } else {
      FITransaction->Rollback();
      monitor->TRRollback(this, messageID, false);
    }
  } catch (...) {
    settle();
    throw;
  }
  // A new run id is taken only on success; a failure keeps the old one.
  NextRun();
  settle();
  const TDATransactionNotifyEvent& event = IsCommit ? FOnCommit : FOnRollback;
  if (event) event(this);
}

void TDATransaction::Commit() { EndTransaction(true); }

void TDATransaction::Rollback() { EndTransaction(false); }

void TDATransaction::DoCommitRetaining() {
  CheckActive();
  Integer messageID = 0;
  const TDASQLMonitorClass monitor = SQLMonitorClass();
  monitor->TRCommitRetaining(this, messageID, true);
  // Ends a stretch of work without leaving the transaction: the start count stays, and only the
  // uncommitted statement count restarts at zero.
  FITransaction->CommitRetaining();
  NextRun();
  FUnCommitedStatementCount = 0;
  monitor->TRCommitRetaining(this, messageID, false);
  if (FOnCommitRetaining) FOnCommitRetaining(this);
}

void TDATransaction::DoRollbackRetaining() {
  CheckActive();
  Integer messageID = 0;
  const TDASQLMonitorClass monitor = SQLMonitorClass();
  monitor->TRRollbackRetaining(this, messageID, true);
  FITransaction->RollbackRetaining();
  NextRun();
  FUnCommitedStatementCount = 0;
  monitor->TRRollbackRetaining(this, messageID, false);
  if (FOnRollbackRetaining) FOnRollbackRetaining(this);
}

// Savepoints never connect implicitly: every connection must be open.
void TDATransaction::DoSavepoint(const String& Name) {
  // A check-only preparation: every connection must already be open. It binds them to the provider
  // without setting FPrepared.
  if (!FPrepared) PrepareTransaction(true);
  Integer messageID = 0;
  const TDASQLMonitorClass monitor = SQLMonitorClass();
  monitor->TRSavepoint(this, Name, messageID, true);
  FITransaction->Savepoint(Name);
  monitor->TRSavepoint(this, Name, messageID, false);
}

void TDATransaction::DoReleaseSavepoint(const String& Name) {
  if (!FPrepared) PrepareTransaction(true);
  Integer messageID = 0;
  const TDASQLMonitorClass monitor = SQLMonitorClass();
  monitor->TRReleaseSavepoint(this, Name, messageID, true);
  FITransaction->ReleaseSavepoint(Name);
  monitor->TRReleaseSavepoint(this, Name, messageID, false);
}

void TDATransaction::DoRollbackToSavepoint(const String& Name) {
  if (!FPrepared) PrepareTransaction(true);
  Integer messageID = 0;
  const TDASQLMonitorClass monitor = SQLMonitorClass();
  monitor->TRRollbackToSavepoint(this, Name, messageID, true);
  FITransaction->RollbackToSavepoint(Name);
  monitor->TRRollbackToSavepoint(this, Name, messageID, false);
}

void TDATransaction::CloseDataSets() {
  for (Integer i = 0; i < FConnections.Count(); ++i) {
    TCustomDAConnection* connection = FConnections[i];
    // A connection with one transaction keeps its data sets open over commit and rollback.
    if (!connection->IsMultipleTransactionsSupported()) continue;
    CloseDataSetsOf(connection);
    // Walked backwards with a bounds check, because ConnectChange may take entries out of the
    // connection's data set list.
    for (Integer j = connection->DataSetCount() - 1; j >= 0; --j) {
      if (j >= connection->DataSetCount()) continue;
      if (auto* metaData = dynamic_cast<TDAMetaData*>(connection->DataSets(j)))
        if (metaData->UsedTransaction() == this) metaData->ConnectChange(connection, false);
    }
    // A copy: a command may leave the connection's list while it closes.
    const std::vector<TCustomDASQL*> commands = connection->SQLs();
    for (TCustomDASQL* sql : commands)
      if (sql->UsedTransaction() == this) sql->ConnectChange(connection, false);
  }
}

void TDATransaction::CloseTransaction(bool Force) {
  // Without Force every error propagates. A fatal EDAError during destruction returns without a
  // reset; with Force, another EDAError resets the provider and any other exception is swallowed.
  if (!GetActive()) return;
  try {
    if (FDefaultCloseAction == taCommit)
      Commit();
    else
      Rollback();
  } catch (EDAError& E) {
    if (HasState(csDestroying) && E.IsFatalError()) return;
    if (!Force) throw;
    if (FITransaction) FITransaction->Reset();
  } catch (...) {
    if (!Force) throw;
  }
}

void TDATransaction::DoError(Exception& E, bool& Fail) {
  // Every error reaches the monitor, but FOnError sees only an EDAError and may change Fail. A
  // fatal one closes the transaction with Force, and FInProcessError keeps errors from that close
  // from closing again.
  SQLMonitorClass()->DBError(E);
  auto* error = dynamic_cast<EDAError*>(&E);
  if (error && FOnError) FOnError(this, *error, Fail);
  if (FInProcessError || !error || !error->IsFatalError()) return;
  FInProcessError = true;
  try {
    CloseTransaction(true);
  } catch (...) {
  }
  FInProcessError = false;
}

// ---- implicit use -------------------------------------------------------------------------------------------

void TDATransaction::GainTransaction() {
  const Integer count = FTrStartCount;
  // Starts only for the first user of an inactive transaction and marks the start implicit.
  // Example: count 0 and inactive, so StartTransaction sets 1, then 0 + 1 stores 1; a second user
  // makes it 2.
  if (count == 0 && !GetActive()) {
    StartTransaction();
    FExplicitlyStarted = false;
  }
  FTrStartCount = count + 1;
}

void TDATransaction::AutoCommitTransaction(bool NeedCommit) {
  // Statements that need no commit, or run in an explicit transaction this class will not
  // autocommit, are only counted. With one user a full commit follows; with several users a
  // retaining commit keeps it open for the others; a count of 0 does nothing.
  if (!NeedCommit || (FExplicitlyStarted && !CanAutoCommitExplicitTransaction())) {
    ++FUnCommitedStatementCount;
  } else if (FTrStartCount == 1) {
    Commit();
  } else if (FTrStartCount > 1) {
    DoCommitRetaining();
  }
}

void TDATransaction::ReleaseTransaction() {
  // Drops one user. The last user in disconnected mode closes the transaction when no statement is
  // left uncommitted; otherwise only the count is zeroed and the transaction stays open. Outside
  // disconnected mode a count of 1 is left unchanged.
  if (FTrStartCount > 1) {
    --FTrStartCount;
  } else if (FTrStartCount == 1 && FDisconnectedMode) {
    if (FUnCommitedStatementCount == 0)
      CloseTransaction(false);
    else
      FTrStartCount = 0;
  }
}

// ---- failover ---------------------------------------------------------------------------------------------------

void TDATransaction::Reset() {
  if (GetActive()) {
    // The start count is saved for Restore only when the provider says it can be restored after
    // failover; 0 makes Restore do nothing.
    FFailOverSatus = FITransaction->CanRestoreAfterFailover() ? FTrStartCount : 0;
    for (Integer i = 0; i < FConnections.Count(); ++i) {
      RestoreLostAppliesOf(FConnections[i]);
      DisconnectDataSetsOf(FConnections[i]);
      // Their server-side statements went with the lost connection.
      const std::vector<TCustomDASQL*> commands = FConnections[i]->SQLs();
      for (TCustomDASQL* sql : commands) {
        try {
          if (sql->UsedTransaction() == this) sql->Disconnect(true);
        } catch (const Exception&) {
        }
      }
    }
    // Closed directly on the provider rather than through Commit or Rollback, so there is no
    // monitor report, data-set close or event; a failure resets the provider.
    try {
      if (FDefaultCloseAction == taCommit)
        FITransaction->Commit();
      else
        FITransaction->Rollback();
    } catch (...) {
      if (FITransaction) FITransaction->Reset();
    }
    // Tested against the start count before it is zeroed below.
    if (FTrStartCount == 1)
      for (Integer i = 0; i < FConnections.Count(); ++i)
        if (HoldsImplicitUser(FConnections[i])) FConnections[i]->InternalDisconnect();
  } else {
    FFailOverSatus = 0;
  }
  // Counters reset and a new run begins even when the transaction was inactive.
  FTrStartCount = 0;
  FExplicitlyStarted = false;
  FUnCommitedStatementCount = 0;
  NextRun();
  UnPrepareTransaction();
}

void TDATransaction::NextRun() {
  // A single atomic counter for the whole process, so ids never repeat across transactions or
  // threads; the first id handed out is 1.
  static std::atomic<Int64> lastRun{0};
  FRunId = ++lastRun;
}

void TDATransaction::Restore() {
  // Does nothing when Reset saved 0. Otherwise it rebinds and restarts the provider directly, with
  // no monitor report or event, and brings back the saved user count.
  if (FFailOverSatus <= 0) return;
  if (!GetActive()) {
    CheckITransaction();
    FITransaction->StartTransaction();
  }
  FTrStartCount = FFailOverSatus;
}

// The data-set walks (ClearDataSetRefs, CloseDataSetsOf, DisconnectDataSetsOf)
// are in DBAccessDataSetConnection.cpp.

}  // namespace varnoth
