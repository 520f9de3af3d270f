#include "components/DBAccessTransaction.h"

#include <algorithm>

#include "components/DBAccessConnection.h"

namespace varnoth {

TDATransaction::~TDATransaction() {
  if (!FLeft) TDATransaction::BeforeDestruction();
}

void TDATransaction::BeforeDestruction() {
  if (!FLeft) {
    FLeft = true;
    try {
      FreeITransaction();
    } catch (...) {
    }
    // Each connection forgets this transaction; it answers by removing itself
    // from FConnections, so take the last until none is left.
    while (!FConnections.empty()) {
      TCustomDAConnection* connection = FConnections.back();
      connection->DoRemoveTransaction(this);
      std::erase(FConnections, connection);
    }
    if (FDefaultConnection) {
      RemoveFreeNotification(FDefaultConnection);
      FDefaultConnection = nullptr;
    }
  }
  TComponent::BeforeDestruction();
}

void TDATransaction::SetDefaultConnection(TCustomDAConnection* Value) {
  if (Value == FDefaultConnection) return;
  if (FDefaultConnection) {
    RemoveFreeNotification(FDefaultConnection);
    FDefaultConnection->DoRemoveTransaction(this);
  }
  FDefaultConnection = Value;
  if (Value) {
    FreeNotification(Value);
    Value->DoAddTransaction(this);
  }
}

void TDATransaction::InternalAddConnection(TCustomDAConnection* Connection) {
  if (std::find(FConnections.begin(), FConnections.end(), Connection) == FConnections.end())
    FConnections.push_back(Connection);
}

void TDATransaction::InternalRemoveConnection(TCustomDAConnection* Connection) {
  std::erase(FConnections, Connection);
  if (Connection == FDefaultConnection) {
    RemoveFreeNotification(FDefaultConnection);
    FDefaultConnection = nullptr;
  }
}

TCRTransactionClass TDATransaction::GetITransactionClass() {
  Assert(FDefaultConnection != nullptr, "DBAccess: transaction without connection");
  return FDefaultConnection->GetITransactionClass();
}

TDASQLMonitorClass TDATransaction::SQLMonitorClass() { return CustomDASQLMonitorClass(); }

void TDATransaction::CheckITransaction() {
  if (FITransaction) return;
  if (FShareTransaction) {
    Assert(FDefaultConnection && FDefaultConnection->IConnection(), "DBAccess: no provider connection to share");
    FITransaction = FDefaultConnection->IConnection()->GetInternalTransaction();
    Assert(FITransaction != nullptr, "DBAccess: provider connection without internal transaction");
  } else {
    FITransaction = GetITransactionClass()();
    for (TCustomDAConnection* connection : FConnections)
      if (connection->IConnection()) FITransaction->AddConnection(connection->IConnection());
  }
}

void TDATransaction::FreeITransaction() {
  TCRTransaction* transaction = FITransaction;
  FITransaction = nullptr;
  if (transaction && !FShareTransaction) FreeAndNil(transaction);
}

bool TDATransaction::GetActive() { return FITransaction && FITransaction->GetInTransaction(); }

void TDATransaction::Reset() {
  if (FITransaction) FITransaction->Reset();
}

void TDATransaction::Restore() {
  if (FWasActive && FITransaction && !FITransaction->GetInTransaction()) FITransaction->StartTransaction();
}

bool TDATransaction::DetectInTransaction(bool CanActivate) {
  return FITransaction && FITransaction->DetectInTransaction(CanActivate);
}

void TDATransaction::CloseTransaction(bool Force) {
  if (!GetActive()) return;
  try {
    FITransaction->Rollback();
  } catch (...) {
    if (!Force) throw;
    if (FITransaction) FITransaction->Reset();
  }
  FWasActive = false;
}

TCRTransaction* TDATransaction::CheckedITransaction() {
  CheckITransaction();
  return FITransaction;
}

void TDATransaction::StartTransaction() {
  CheckedITransaction()->StartTransaction();
  FWasActive = true;
}

void TDATransaction::Commit() {
  CheckedITransaction()->Commit();
  FWasActive = false;
}

void TDATransaction::Rollback() {
  CheckedITransaction()->Rollback();
  FWasActive = false;
}

void TDATransaction::DoCommitRetaining() { CheckedITransaction()->CommitRetaining(); }
void TDATransaction::DoRollbackRetaining() { CheckedITransaction()->RollbackRetaining(); }
void TDATransaction::DoSavepoint(const String& Name) { CheckedITransaction()->Savepoint(Name); }
void TDATransaction::DoReleaseSavepoint(const String& Name) { CheckedITransaction()->ReleaseSavepoint(Name); }
void TDATransaction::DoRollbackToSavepoint(const String& Name) { CheckedITransaction()->RollbackToSavepoint(Name); }

void TDATransaction::PrepareTransaction(bool CheckOnly) {
  (void)CheckOnly;
  CheckITransaction();
  FWasActive = FITransaction->GetInTransaction();
}

bool TDATransaction::CanRestoreAfterFailover() { return !FITransaction || FITransaction->CanRestoreAfterFailover(); }

void TDATransaction::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDefaultConnection) {
    // The connection is going: it has removed (or will remove) this
    // transaction from its list; drop the shared provider transaction,
    // which belongs to its provider connection.
    if (FShareTransaction) FITransaction = nullptr;
    std::erase_if(FConnections, [&](TCustomDAConnection* c) { return static_cast<TComponent*>(c) == AComponent; });
    FDefaultConnection = nullptr;
  }
}

}  // namespace varnoth
