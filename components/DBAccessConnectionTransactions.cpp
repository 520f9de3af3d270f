// A connection's transaction components, the default transaction and its
// shortcuts, and the provider connection's autocommit switch.
#include "components/DBAccessConnection.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "provider/CRProps.h"

namespace varnoth {

void TCustomDAConnection::InternalAddTransaction(TDATransaction* Transaction) {
  if (std::find(FTransactions.begin(), FTransactions.end(), Transaction) == FTransactions.end())
    FTransactions.push_back(Transaction);
}

void TCustomDAConnection::InternalRemoveTransaction(TDATransaction* Transaction) {
  std::erase(FTransactions, Transaction);
  if (Transaction == FDefaultTransaction) {
    RemoveFreeNotification(FDefaultTransaction);
    FDefaultTransaction = nullptr;
  }
}

void TCustomDAConnection::DoAddTransaction(TDATransaction* Transaction) {
  InternalAddTransaction(Transaction);
  if (Transaction) Transaction->InternalAddConnection(this);
}

void TCustomDAConnection::DoRemoveTransaction(TDATransaction* Transaction) {
  if (Transaction) Transaction->InternalRemoveConnection(this);
  InternalRemoveTransaction(Transaction);
}

void TCustomDAConnection::SetDefaultTransaction(TDATransaction* Value) {
  if (Value == FInternalDefTransaction) Value = nullptr;
  if (Value == FDefaultTransaction) return;
  if (TDATransaction* old = FDefaultTransaction) {
    RemoveFreeNotification(old);
    DoRemoveTransaction(old);
  }
  if (Value) {
    DoAddTransaction(Value);
    FreeNotification(Value);
  }
  FDefaultTransaction = Value;
}

TDATransaction* TCustomDAConnection::GetDefaultTransaction() const {
  return FDefaultTransaction ? FDefaultTransaction : FInternalDefTransaction;
}

TDATransaction* TCustomDAConnection::UsedTransaction() {
  if (!IsMultipleTransactionsSupported())
    for (TDATransaction* transaction : FTransactions)
      if (transaction->GetActive()) return transaction;
  return GetDefaultTransaction();
}

bool TCustomDAConnection::DetectInTransaction(bool CanActivate) {
  for (TDATransaction* transaction : FTransactions)
    if (transaction->DetectInTransaction(CanActivate && transaction == FInternalDefTransaction)) return true;
  return false;
}

void TCustomDAConnection::DisconnectTransaction() {
  for (TDATransaction* transaction : FTransactions) transaction->CloseTransaction(true);
  ClearTransactionRefs();
}

void TCustomDAConnection::StartTransaction() {
  if (TDATransaction* transaction = GetDefaultTransaction()) transaction->StartTransaction();
}

void TCustomDAConnection::Commit() {
  if (TDATransaction* transaction = GetDefaultTransaction()) transaction->Commit();
}

void TCustomDAConnection::Rollback() {
  if (TDATransaction* transaction = GetDefaultTransaction()) transaction->Rollback();
}

void TCustomDAConnection::DoCommitRetaining() {
  if (TDATransaction* transaction = GetDefaultTransaction()) transaction->DoCommitRetaining();
}

void TCustomDAConnection::DoRollbackRetaining() {
  if (TDATransaction* transaction = GetDefaultTransaction()) transaction->DoRollbackRetaining();
}

void TCustomDAConnection::DoSavepoint(const String& Name) {
  if (TDATransaction* transaction = GetDefaultTransaction()) transaction->DoSavepoint(Name);
}

void TCustomDAConnection::DoRollbackToSavepoint(const String& Name) {
  if (TDATransaction* transaction = GetDefaultTransaction()) transaction->DoRollbackToSavepoint(Name);
}

void TCustomDAConnection::DoReleaseSavepoint(const String& Name) {
  if (TDATransaction* transaction = GetDefaultTransaction()) transaction->DoReleaseSavepoint(Name);
}

void TCustomDAConnection::SuppressAutoCommit() {
  if (FIConnection) FIConnection->SetProp(prAutoCommit, false);
}

void TCustomDAConnection::RestoreAutoCommit() {
  if (FIConnection) FIConnection->SetProp(prAutoCommit, FAutoCommit);
}

TDATransaction* TCustomDAConnection::CreateTransaction() {
  auto* transaction = NewObject<TDATransaction>(nullptr);
  transaction->SetDefaultConnection(this);
  return transaction;
}

// ---- the internal command and what runs on it ---------------------------------------------

void TCustomDAConnection::CheckCommand() {
  if (FCommand) return;
  FCommand = CreateSQL();
  FCommand->SetDebug(FDebug);
}

TCustomDASQL* TCustomDAConnection::InternalGetSQL() {
  CheckCommand();
  return FCommand;
}

TCustomDASQL* TCustomDAConnection::CreateSQL() {
  auto* sql = NewObject<TCustomDASQL>(nullptr);
  sql->SetConnection(this);
  return sql;
}

// Metadata and the name lists read from it run on the metadata component,
// which comes with its own family; until then these raise.

TDAMetaData* TCustomDAConnection::CreateMetaData() { AbstractError(); }

void TCustomDAConnection::GetTableNames(TStrings& List, bool AllTables, bool OnlyTables) {
  (void)List, (void)AllTables, (void)OnlyTables;
  AbstractError();
}

void TCustomDAConnection::GetDatabaseNames(TStrings& List) {
  (void)List;
  AbstractError();
}

void TCustomDAConnection::GetStoredProcNames(TStrings& List, bool AllProcs) {
  (void)List, (void)AllProcs;
  AbstractError();
}

void TCustomDAConnection::GetFieldNames(const String& TableName, TStrings& List) {
  (void)TableName, (void)List;
  AbstractError();
}

void TCustomDAConnection::GetKeyFieldNames(const String& TableName, TStrings& List) {
  (void)TableName, (void)List;
  AbstractError();
}

}  // namespace varnoth
