/*
 * Specializes the generic data-access transaction for Zov connections. It narrows the base
 * connection accessors to the Zov type, keeps specific options that are handed to the connection's
 * provider, and puts a guard in front of commit, rollback and savepoint steps. The options object
 * gets a lambda that looks up the provider through GetProvider only when it is called, not at
 * construction. When an internal transaction object is installed, the options are applied to it
 * through that provider. Each finishing or savepoint call first requires an active transaction,
 * but only when the default connection supports multiple transactions, and then defers to the
 * base.
 */
#include "components/Zov.h"
#include "components/ZovProvider.h"
#include "components/ZovSQLMonitor.h"
#include "platform/DB.h"
#include "platform/Exceptions.h"

namespace varnoth {

TZovTransaction::TZovTransaction(TComponent* Owner) : TDATransaction(Owner) {
  // The lambda captures this, so the options object must not outlive the transaction; the
  // destructor frees it.
  FSpecificOptions = new TZovTransactionSpecificOptions(this, [this] { return GetProvider(); });
}

TZovTransaction::~TZovTransaction() {
  // The base steps still reach this class's overrides.
  if (!FDestructionDone) BeforeDestruction();
  // Freed only after BeforeDestruction, so overrides that run during it can still read the
  // options.
  FreeAndNil(FSpecificOptions);
}

TZovConnection* TZovTransaction::DefaultConnection() const {
  return static_cast<TZovConnection*>(TDATransaction::DefaultConnection());
}

TZovConnection* TZovTransaction::Connections(Integer Index) const {
  return static_cast<TZovConnection*>(TDATransaction::Connections(Index));
}

TZovProvider* TZovTransaction::GetProvider() {
  // The cast gives null both when no connection is used and when the connection is not a Zov one,
  // so both cases raise the same error.
  auto* connection = dynamic_cast<TZovConnection*>(UsedConnection());
  if (!connection) DatabaseError("Connection is not defined");
  return connection->GetProvider();
}

TSpecificOptionsList& TZovTransaction::GetSpecificOptions() const { return FSpecificOptions->Values(); }

void TZovTransaction::SetSpecificOptions(const TSpecificOptionsList& Value) {
  FSpecificOptions->Values().Assign(Value);
}

void TZovTransaction::AssignTo(TComponent* Dest) const {
  auto* dest = dynamic_cast<TZovTransaction*>(Dest);
  if (!dest) return;
  // The qualified call reaches the base setter directly, with the untyped base connection.
  dest->TDATransaction::SetDefaultConnection(TDATransaction::DefaultConnection());
  dest->SetIsolationLevel(FIsolationLevel);
  dest->SetSpecificOptions(GetSpecificOptions());
}

TCRTransactionClass TZovTransaction::GetITransactionClass() {
  // MTS transactions take the base class; every other type takes its class from the connection, so
  // one is required.
  if (FTransactionType == ttMTS) return TDATransaction::GetITransactionClass();
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) DatabaseError("Connection is not defined");
  return connection->GetITransactionClass();
}

void TZovTransaction::SetITransaction(TCRTransaction* Value) {
  TDATransaction::SetITransaction(Value);
  // Options are applied only when an internal transaction and a connection both exist; otherwise
  // GetProvider would raise an error.
  if (FITransaction && UsedConnection()) GetProvider()->SetObjectProps(FITransaction, GetSpecificOptions());
}

TDASQLMonitorClass TZovTransaction::SQLMonitorClass() { return ZovSQLMonitorClass(); }

void TZovTransaction::CheckActive() { TDATransaction::CheckActive(); }

void TZovTransaction::CheckInactive() { TDATransaction::CheckInactive(); }

// For example, on a connection without multiple-transaction support, Commit goes straight to the
// base with no active check here.
void TZovTransaction::CheckActiveIfMultiple() {
  TCustomDAConnection* connection = TDATransaction::DefaultConnection();
  if (connection && connection->IsMultipleTransactionsSupported()) CheckActive();
}

void TZovTransaction::DoSavepoint(const String& Name) {
  CheckActiveIfMultiple();
  TDATransaction::DoSavepoint(Name);
}

void TZovTransaction::DoReleaseSavepoint(const String& Name) {
  CheckActiveIfMultiple();
  TDATransaction::DoReleaseSavepoint(Name);
}

void TZovTransaction::DoRollbackToSavepoint(const String& Name) {
  CheckActiveIfMultiple();
  TDATransaction::DoRollbackToSavepoint(Name);
}

void TZovTransaction::Commit() {
  CheckActiveIfMultiple();
  TDATransaction::Commit();
}

void TZovTransaction::Rollback() {
  CheckActiveIfMultiple();
  TDATransaction::Rollback();
}

}  // namespace varnoth
