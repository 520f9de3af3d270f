// A connection's transaction components, the default transaction and its
// shortcuts, and the provider connection's autocommit switch.
#include <functional>

#include "components/DBAccessConnection.h"
#include "components/DBAccessMetaData.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth {

void TCustomDAConnection::InternalAddTransaction(TDATransaction* Transaction) {
  // Adding a transaction that is already in the list does nothing, so each transaction appears at
  // most once.
  if (std::find(FTransactions.begin(), FTransactions.end(), Transaction) == FTransactions.end())
    FTransactions.push_back(Transaction);
}

void TCustomDAConnection::InternalRemoveTransaction(TDATransaction* Transaction) {
  // std::erase removes every occurrence. If the removed transaction was the default, its free
  // notification is dropped and the field is cleared, so GetDefaultTransaction falls back to
  // FInternalDefTransaction.
  std::erase(FTransactions, Transaction);
  if (Transaction == FDefaultTransaction) {
    RemoveFreeNotification(FDefaultTransaction);
    FDefaultTransaction = nullptr;
  }
}

// The link is two-way: the connection lists the transaction, and the transaction lists the
// connection. DoRemoveTransaction undoes the two sides in reverse order.
void TCustomDAConnection::DoAddTransaction(TDATransaction* Transaction) {
  InternalAddTransaction(Transaction);
  if (Transaction) Transaction->InternalAddConnection(this);
}

void TCustomDAConnection::DoRemoveTransaction(TDATransaction* Transaction) {
  if (Transaction) Transaction->InternalRemoveConnection(this);
  InternalRemoveTransaction(Transaction);
}

void TCustomDAConnection::SetDefaultTransaction(TDATransaction* Value) {
  // FDefaultTransaction holds only an explicit transaction. Passing the internal one is turned
  // into nullptr, which GetDefaultTransaction already maps back to the internal transaction.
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
  // When only one transaction can run at a time, the first active transaction in the list is the
  // one in use, even if it is not the default.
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
  // Each transaction is closed with true before the references are cleared.
  for (TDATransaction* transaction : FTransactions) transaction->CloseTransaction(true);
  ClearTransactionRefs();
}

void TCustomDAConnection::StartTransaction() {
  // This shortcut and the ones below do nothing when there is no default transaction, meaning both
  // the explicit and the internal one are null.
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
  // Both switches are no-ops without a provider connection. RestoreAutoCommit sets the value kept
  // in FAutoCommit, not whatever the provider had before SuppressAutoCommit.
  if (FIConnection) FIConnection->SetProp(prAutoCommit, false);
}

void TCustomDAConnection::RestoreAutoCommit() {
  if (FIConnection) FIConnection->SetProp(prAutoCommit, FAutoCommit);
}

TDATransaction* TCustomDAConnection::CreateTransaction() {
  // The transaction has no owner, so the caller must free it. It is bound to this connection as
  // its default connection.
  auto* transaction = NewObject<TDATransaction>(nullptr);
  transaction->SetDefaultConnection(this);
  return transaction;
}

// ---- the internal command and what runs on it ---------------------------------------------

void TCustomDAConnection::CheckCommand() {
  // The internal command is created on first use only; FDebug is copied into it at that moment.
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

// ---- name lists read from the metadata component ------------------------------------------

namespace {

using TMetaDataPtr = TObjectPtr<TDAMetaData>;

// The field's text, empty for a missing field or NULL.
String FieldText(TField* Field) { return Field && !Field->IsNull() ? Field->AsString() : String(); }

// The name quoted by the provider's dialect when it needs quotes.
String QuoteNameIfNeeded(TCustomDAConnection& Connection, const String& Name) {
  // Without a provider connection there is no dialect to ask, so the name is returned unchanged.
  TSQLInfo* info = Connection.IConnection() ? Connection.IConnection()->GetSQLInfo() : nullptr;
  return info && info->QuotesNeeded(Name) ? info->Quote(Name) : Name;
}

// One line per row of a metadata component that Setup prepares. Bind runs
// once after the open (its field lookups fail there, not at the first row)
// and answers the line of the current row; the list is cleared after the
// open succeeded. ImplicitConnect brackets the work with the connection's
// implicit connect.
using TNameLine = std::function<String()>;
void FillNameList(TCustomDAConnection& Connection, TStrings& List, bool ImplicitConnect,
                  const std::function<void(TDAMetaData& MetaData)>& Setup,
                  const std::function<TNameLine(TDAMetaData& MetaData)>& Bind) {
  // The connect comes before BeginUpdate, so a failing connect leaves the list untouched, with no
  // EndUpdate or disconnect to balance.
  if (ImplicitConnect) Connection.InternalConnect();
  List.BeginUpdate();
  // settle runs on both the success and the failure path. It ends the update before the implicit
  // disconnect.
  auto settle = [&] {
    List.EndUpdate();
    if (ImplicitConnect) Connection.InternalDisconnect();
  };
  try {
    // The metadata component lives inside the try block, so it is freed before settle disconnects.
    TMetaDataPtr metaData(Connection.CreateMetaData());
    Setup(*metaData);
    metaData->Open();
    const TNameLine line = Bind(*metaData);
    // The list is cleared only after Open and Bind have succeeded, so a failure in either keeps
    // the old contents.
    List.Clear();
    for (; !metaData->Eof(); metaData->Next()) List.Add(line());
  } catch (...) {
    settle();
    throw;
  }
  settle();
}

}  // namespace

// Created with new and no owner. The caller owns the component, as FillNameList does through
// TMetaDataPtr.
TDAMetaData* TCustomDAConnection::CreateMetaData() {
  auto* metaData = new TDAMetaData(nullptr);
  metaData->SetConnection(this);
  return metaData;
}

void TCustomDAConnection::GetTableNames(TStrings& List, bool AllTables, bool OnlyTables) {
  const String defaultSchema = DefaultTableSchema();
  FillNameList(
      *this, List, true,
      [&](TDAMetaData& MetaData) {
        MetaData.SetMetaDataKind("tables");
        if (!AllTables) MetaData.Restrictions().Add("SCOPE=LOCAL");
        if (OnlyTables) MetaData.Restrictions().Add("TABLE_TYPE=TABLE");
      },
      [&](TDAMetaData& MetaData) -> TNameLine {
        TField* nameField = MetaData.FieldByName("TABLE_NAME");
        TField* schemaField = MetaData.FieldByName("TABLE_SCHEMA");
        TField* catalogField = MetaData.FieldByName("TABLE_CATALOG");
        // The line is called after Bind has returned, so the field pointers, AllTables and
        // defaultSchema are copied into it rather than referenced.
        return [=, this] {
          String name = QuoteNameIfNeeded(*this, FieldText(nameField));
          const String schema = FieldText(schemaField);
          // With AllTables, each non-empty part is quoted on its own and added in front. For
          // example, catalog "db", schema "dbo" and name "T" give "db.dbo.T".
          if (AllTables) {
            if (!schema.empty()) name = QuoteNameIfNeeded(*this, schema) + "." + name;
            const String catalog = FieldText(catalogField);
            if (!catalog.empty()) name = QuoteNameIfNeeded(*this, catalog) + "." + name;
          } else if (!defaultSchema.empty() && !schema.empty() && LowerCase(schema) != defaultSchema) {
            name = schema + "." + name;
          }
          return name;
        };
      });
}

void TCustomDAConnection::GetDatabaseNames(TStrings& List) {
  // The metadata component's open connects by itself.
  FillNameList(
      *this, List, false, [](TDAMetaData& MetaData) { MetaData.SetMetaDataKind("Databases"); },
      [](TDAMetaData& MetaData) -> TNameLine {
        TField* nameField = MetaData.FieldByName("DATABASE_NAME");
        return [=] { return FieldText(nameField); };
      });
}

void TCustomDAConnection::GetStoredProcNames(TStrings& List, bool AllProcs) {
  FillNameList(
      *this, List, true,
      [&](TDAMetaData& MetaData) {
        MetaData.SetMetaDataKind("procedures");
        if (!AllProcs) MetaData.Restrictions().Add("SCOPE=LOCAL");
      },
      [&](TDAMetaData& MetaData) -> TNameLine {
        TField* nameField = MetaData.FieldByName("PROCEDURE_NAME");
        TField* schemaField = MetaData.FieldByName("PROCEDURE_SCHEMA");
        TField* catalogField = MetaData.FieldByName("PROCEDURE_CATALOG");
        // FindField is used for the package and overload columns, so they may be missing: a null
        // field reads as empty text. The other columns use FieldByName, so a missing one makes
        // Bind fail.
        TField* packageField = MetaData.FindField("PROCEDURE_PACKAGE");
        TField* overloadField = MetaData.FindField("OVERLOAD");
        return [=, this] {
          String name = QuoteNameIfNeeded(*this, FieldText(nameField));
          const String package = FieldText(packageField);
          // A package prefix is added whether or not AllProcs is set. With AllProcs the result
          // reads catalog.schema.package.name.
          if (!package.empty()) name = QuoteNameIfNeeded(*this, package) + "." + name;
          if (AllProcs) {
            const String schema = FieldText(schemaField);
            if (!schema.empty()) name = QuoteNameIfNeeded(*this, schema) + "." + name;
            const String catalog = FieldText(catalogField);
            if (!catalog.empty()) name = QuoteNameIfNeeded(*this, catalog) + "." + name;
          }
          const String overload = FieldText(overloadField);
          // The overload number is appended after the dialect's separator character, and only when
          // a provider connection exists to supply that separator.
          if (!overload.empty() && FIConnection)
            name += String(1, FIConnection->GetSQLInfo()->ProcedureOverloadSeparator()) + overload;
          return name;
        };
      });
}

void TCustomDAConnection::GetFieldNames(const String& TableName, TStrings& List) {
  FillNameList(
      *this, List, true,
      [&](TDAMetaData& MetaData) {
        MetaData.SetMetaDataKind("columns");
        MetaData.Restrictions().Add("SCOPE=LOCAL");
        // TableName is passed into the restriction as given, without quoting.
        MetaData.Restrictions().Add("TABLE_NAME=" + TableName);
      },
      [&](TDAMetaData& MetaData) -> TNameLine {
        TField* nameField = MetaData.FieldByName("COLUMN_NAME");
        return [=, this] { return QuoteNameIfNeeded(*this, FieldText(nameField)); };
      });
}

void TCustomDAConnection::GetKeyFieldNames(const String& TableName, TStrings& List) {
  // Two kinds in turn: the primary key's name, then its columns.
  InternalConnect();
  // This uses the same bracket as FillNameList, but opens one component twice, so the two-step
  // lookup is written out here.
  List.BeginUpdate();
  auto settle = [&] {
    List.EndUpdate();
    InternalDisconnect();
  };
  try {
    TMetaDataPtr metaData(CreateMetaData());
    metaData->SetMetaDataKind("Constraints");
    metaData->Restrictions().Add("SCOPE=LOCAL");
    metaData->Restrictions().SetValues("Table_Name", TableName);
    metaData->SetFilterText("CONSTRAINT_TYPE = \"PRIMARY KEY\"");
    metaData->SetFiltered(true);
    metaData->Open();
    List.Clear();
    // When the table has no primary key, the list stays cleared and empty.
    if (!metaData->Eof()) {
      // The constraint name must be read before the component is reopened on another kind, since
      // reopening replaces the current row.
      const String constraint = FieldText(metaData->FieldByName("CONSTRAINT_NAME"));
      metaData->SetMetaDataKind("ConstraintColumns");
      // Filtering stays switched on; only the filter text changes, now to the quoted constraint
      // name.
      metaData->SetFilterText("CONSTRAINT_NAME = " + QuotedStr(constraint));
      metaData->Open();
      for (; !metaData->Eof(); metaData->Next())
        List.Add(QuoteNameIfNeeded(*this, FieldText(metaData->FieldByName("COLUMN_NAME"))));
    }
  } catch (...) {
    settle();
    throw;
  }
  settle();
}

// ---- implicit connections of commands and datasets ---------------------------------------------

TCRTransaction* TCustomDAConnection::UseImplicitTransaction(TDATransaction* Transaction, bool NoConnectCheck) {
  // A null transaction raises through DatabaseError. With NoConnectCheck the transaction is
  // gained, which EndImplicitConnection pairs with ReleaseTransaction. Otherwise it is started
  // only if it is not already active.
  if (!Transaction) DatabaseError("Transaction not assigned");
  if (NoConnectCheck)
    Transaction->GainTransaction();
  else if (!Transaction->GetActive())
    Transaction->StartTransaction();
  return Transaction->ITransaction();
}

void TCustomDAConnection::EndImplicitConnection(TDATransaction* Transaction) {
  // The transaction is released only when several transactions are supported, the same case in
  // which TDAConnectionUse::Begin takes it. InternalDisconnect then gives back the implicit
  // connect.
  if (IsMultipleTransactionsSupported() && Transaction) Transaction->ReleaseTransaction();
  InternalDisconnect();
}

}  // namespace varnoth
