/*
 * Implements the universal dataset over a TZovConnection. Most choices (service class, field type
 * map, parser, update field lists, where and order-by splicing) go to the connection's provider
 * when one can be got, and fall back to the base dataset otherwise. Provider-specific options are
 * pushed into each new command, record set and service, and again on connect when modified. A
 * transaction is pinned on connect and released only once the dataset is neither prepared nor
 * open. Statement entry points recheck the connection's macros first and route every exception
 * through HandleInternalError.
 */
#include "components/DBAccessDataSetPrivate.h"
#include "components/DBAccessDataSetService.h"
#include "components/Zov.h"
#include "components/ZovProvider.h"
#include "core/CRParser.h"
#include "core/MemData.h"
#include "platform/DB.h"
#include "platform/Exceptions.h"
#include "provider/CRProps.h"

namespace varnoth {

using dataset_detail::OnScopeExit;

namespace {

// Null for a missing or non-universal connection, so callers treat a foreign connection as no
// connection.
TZovConnection* AsZov(TCustomDAConnection* Connection) { return dynamic_cast<TZovConnection*>(Connection); }

// The splicer wants a single byte, so a MacroChar of 0x80 or above falls back to '&'.
char MacroCharByte() { return MacroChar < 0x80 ? char(MacroChar) : '&'; }

}  // namespace

// ---- companions -----------------------------------------------------------------------------

TZovDataSetOptions::TZovDataSetOptions(TCustomDADataSet* Owner) : TDADataSetOptions(Owner) {
  // Universal datasets start with SetFieldsReadOnly on.
  SetSetFieldsReadOnly(true);
}

// Null when the stored encryptor is not a TZovEncryptor.
TZovEncryptor* TZovEncryption::Encryptor() const { return dynamic_cast<TZovEncryptor*>(FEncryptor); }

void TZovEncryption::SetEncryptor(TZovEncryptor* Value) { TDAEncryption::SetEncryptor(Value); }

TZovDataSetSpecificOptions::TZovDataSetSpecificOptions(TCustomZovDataSet* Owner, TGetProviderFunc GetProviderFunc)
    : TSpecificOptionsHolder(Owner, std::move(GetProviderFunc)), FDataSet(Owner) {}

void TZovDataSetSpecificOptions::ValuesChanging(TObject* Sender) {
  TSpecificOptionsHolder::ValuesChanging(Sender);
  Assert(FDataSet != nullptr, "dataset options without their dataset");
  // Runs after the base handling, so every option change is checked against the dataset's state;
  // the header's rule is that options change only while closed.
  FDataSet->CheckInactive();
}

// ---- construction -------------------------------------------------------------------------

TCustomZovDataSet::TCustomZovDataSet(TComponent* Owner) : TCustomDADataSet(Owner) {
  // The options ask for the provider only when they need it, so no connection is required at
  // construction. The lambda captures this, and the destructor frees the options before the
  // dataset goes away.
  FSpecificOptions = new TZovDataSetSpecificOptions(this, [this] { return GetProvider(); });
}

void TCustomZovDataSet::AfterConstruction() { TCustomDADataSet::AfterConstruction(); }

TCustomZovDataSet::~TCustomZovDataSet() {
  delete FSpecificOptions;
  FSpecificOptions = nullptr;
  // std::exchange nulls FCursor before the release, so nothing can reach the released cursor
  // through this dataset.
  FreeSharedObject(std::exchange(FCursor, nullptr));
}

void TCustomZovDataSet::CreateCommand() { SetCommand(NewObject<TZovSQL>(nullptr)); }

TDADataSetOptions* TCustomZovDataSet::CreateOptions() { return new TZovDataSetOptions(this); }

TDAEncryption* TCustomZovDataSet::CreateEncryption() { return new TZovEncryption(this); }

void TCustomZovDataSet::AssignTo(TObject* Dest) {
  TCustomDADataSet::AssignTo(Dest);
  // Only a universal destination also receives a copy of the specific options.
  if (auto* dest = dynamic_cast<TCustomZovDataSet*>(Dest)) dest->SetSpecificOptions(SpecificOptions());
}

// ---- provider -----------------------------------------------------------------------------

bool TCustomZovDataSet::CanGetProvider() {
  TZovConnection* connection = AsZov(UsedConnection());
  // False for a missing or foreign connection, or when the connection itself cannot supply a
  // provider.
  return connection && connection->CanGetProvider();
}

TZovProvider* TCustomZovDataSet::GetProvider() {
  TZovConnection* connection = AsZov(UsedConnection());
  // Unlike CanGetProvider, a missing or foreign connection raises here. Callers that must not
  // raise test CanGetProvider first, as every method below does.
  if (!connection) DatabaseError(SConnectionNotDefined);
  return connection->GetProvider();
}

void TCustomZovDataSet::ApplySpecificOptions(TObject* Obj) {
  // A null object, or no provider, skips the push silently.
  if (Obj && CanGetProvider()) GetProvider()->SetObjectProps(Obj, FSpecificOptions->Values());
}

TDataSetServiceClass TCustomZovDataSet::GetDataSetServiceClass() {
  // Provider first, base otherwise: the same pattern the field type map, update field list and
  // parser methods follow.
  return CanGetProvider() ? GetProvider()->GetDataSetServiceClass() : TCustomDADataSet::GetDataSetServiceClass();
}

void TCustomZovDataSet::SetDataSetService(TDataSetService* Value) {
  TCustomDADataSet::SetDataSetService(Value);
  // The service is replaced first, so the options reach the new FDataSetService.
  ApplySpecificOptions(FDataSetService);
}

TFieldTypeMapClass TCustomZovDataSet::GetFieldTypeMapClass() {
  return CanGetProvider() ? GetProvider()->GetFieldTypeMapClass() : TCustomDADataSet::GetFieldTypeMapClass();
}

bool TCustomZovDataSet::NeedComplexUpdateFieldDefList() {
  return CanGetProvider() ? GetProvider()->NeedComplexUpdateFieldDefList()
                          : TCustomDADataSet::NeedComplexUpdateFieldDefList();
}

TSQLParserClass TCustomZovDataSet::GetParserClass() {
  return CanGetProvider() ? GetProvider()->GetParserClass() : TCustomDADataSet::GetParserClass();
}

void TCustomZovDataSet::SetIRecordSet(TData* Value) {
  TCustomDADataSet::SetIRecordSet(Value);
  // The command gets the options even when no record set came with it.
  ApplySpecificOptions(FICommand);
  if (FIRecordSet) {
    // SetLockFetchAll writes only to a record set that exists at that moment, so a new record set
    // is given the current flag here.
    FIRecordSet->SetProp(prLockFetchAll, FLockFetchAll);
    ApplySpecificOptions(FIRecordSet);
  }
}

// ---- typed properties ---------------------------------------------------------------------

TZovConnection* TCustomZovDataSet::Connection() const { return AsZov(FConnection); }

void TCustomZovDataSet::SetConnection(TZovConnection* Value) { TCustomDADataSet::SetConnection(Value); }

TZovTransaction* TCustomZovDataSet::Transaction() { return dynamic_cast<TZovTransaction*>(GetTransaction()); }

void TCustomZovDataSet::SetZovTransaction(TZovTransaction* Value) { SetTransaction(Value); }

TZovTransaction* TCustomZovDataSet::UpdateTransaction() const {
  return dynamic_cast<TZovTransaction*>(FUpdateTransaction);
}

TSpecificOptionsList& TCustomZovDataSet::SpecificOptions() const { return FSpecificOptions->Values(); }

void TCustomZovDataSet::SetSpecificOptions(const TStrings& Value) { FSpecificOptions->Values().Assign(Value); }

TZovUpdateSQL* TCustomZovDataSet::UpdateObject() const { return dynamic_cast<TZovUpdateSQL*>(FUpdateObject); }

TZovParam* TCustomZovDataSet::FindParam(const String& Name) const { return Params().FindParam(Name); }

TZovParam* TCustomZovDataSet::ParamByName(const String& Name) const { return Params().ParamByName(Name); }

// ---- connection and transactions ------------------------------------------------------------

void TCustomZovDataSet::BeginConnection(bool NoConnectCheck) {
  TCustomDADataSet::BeginConnection(NoConnectCheck);
  // Options changed since the last push go to the record set and the service. The flag is then
  // cleared so later connects skip this step.
  if (FSpecificOptions->IsModified()) {
    ApplySpecificOptions(FIRecordSet);
    ApplySpecificOptions(FDataSetService);
    FSpecificOptions->SetIsModified(false);
  }
  // The first connect pins the transaction. Later connects keep it, even if Transaction changes,
  // until EndConnection, CloseCursor or SetTransaction releases it.
  if (!FFixedUsedTransaction) FFixedUsedTransaction = UsedTransaction();
}

void TCustomZovDataSet::EndConnection() {
  TCustomDADataSet::EndConnection();
  // The pin stays while the statement is prepared or its record set is open, so an open cursor
  // keeps using the transaction it began in.
  if (!Prepared() && (!FIRecordSet || !FIRecordSet->Active())) FFixedUsedTransaction = nullptr;
}

TDATransaction* TCustomZovDataSet::UsedTransaction() {
  // The pinned transaction wins over whatever the base would pick now.
  return FFixedUsedTransaction ? FFixedUsedTransaction : TCustomDADataSet::UsedTransaction();
}

TDATransaction* TCustomZovDataSet::GetTransaction() {
  TDATransaction* result = TCustomDADataSet::GetTransaction();
  // A dataset without its own transaction falls back to the connection's default transaction,
  // unless OldTransactionBehaviour is set.
  if (!result && !OldTransactionBehaviour)
    if (TZovConnection* connection = AsZov(UsedConnection())) result = connection->GetDefaultTransaction();
  return result;
}

void TCustomZovDataSet::SetTransaction(TDATransaction* Value) {
  if (FFixedUsedTransaction && Value != FFixedUsedTransaction) {
    TCustomDAConnection* connection = UsedConnection();
    // Only a change away from the pinned transaction, on a connection with multiple transactions,
    // disconnects. The pin is dropped only if the dataset is left unprepared and closed. Otherwise
    // the new value is stored, but the pin still wins in UsedTransaction.
    if (connection && connection->IsMultipleTransactionsSupported()) {
      Disconnect(true);
      if (!Prepared() && (!FIRecordSet || !FIRecordSet->Active())) FFixedUsedTransaction = nullptr;
    }
  }
  TCustomDADataSet::SetTransaction(Value);
}

TDATransaction* TCustomZovDataSet::GetPSTransaction() {
  TDATransaction* result = UsedUpdateTransaction();
  TZovConnection* connection = AsZov(UsedConnection());
  // The connection's internal default transaction is reported as its default transaction instead.
  if (connection && result && result == connection->GetInternalDefTransaction())
    result = connection->GetDefaultTransaction();
  return result;
}

bool TCustomZovDataSet::PSInTransaction() {
  TDATransaction* transaction = GetPSTransaction();
  return transaction && transaction->Active();
}

void TCustomZovDataSet::PSStartTransaction() {
  TDATransaction* transaction = GetPSTransaction();
  // With no update transaction at all, the error names this dataset.
  if (!transaction) DatabaseError(STransactionNotAssigned, this);
  transaction->StartTransaction();
}

// ---- statements ---------------------------------------------------------------------------

void TCustomZovDataSet::Prepare() {
  try {
    // Macros are checked before preparing, so the provider prepares text built from the current
    // macros.
    ZovCommand()->CheckZovMacros();
    TCustomDADataSet::Prepare();
  } catch (...) {
    // Exceptions of any type reach HandleInternalError; whether they propagate is decided there.
    HandleInternalError();
  }
}

void TCustomZovDataSet::UnPrepare() {
  try {
    TCustomDADataSet::UnPrepare();
  } catch (...) {
    HandleInternalError();
  }
}

void TCustomZovDataSet::OpenCursor(bool InfoQuery) {
  try {
    ZovCommand()->CheckZovMacros();
    TCustomDADataSet::OpenCursor(InfoQuery);
  } catch (...) {
    HandleInternalError();
  }
}

void TCustomZovDataSet::CloseCursor() {
  try {
    TCustomDADataSet::CloseCursor();
  } catch (...) {
    HandleInternalError();
  }
  // Runs after the close, even a failed one that HandleInternalError absorbed. A statement that is
  // still prepared keeps its pin.
  if (!Prepared()) FFixedUsedTransaction = nullptr;
}

void TCustomZovDataSet::InternalExecute(Integer Iters, Integer Offset) {
  try {
    ZovCommand()->CheckZovMacros();
    TCustomDADataSet::InternalExecute(Iters, Offset);
  } catch (...) {
    HandleInternalError();
  }
}

String TCustomZovDataSet::SQLAddWhere(const String& SQLText, const String& Condition) {
  // Without a provider the base splicing runs and no macros are expanded.
  if (!CanGetProvider()) return TCustomDADataSet::SQLAddWhere(SQLText, Condition);
  String condition = Condition;
  TZovConnection* connection = AsZov(UsedConnection());
  // Macros in the condition are expanded only when universal SQL is on. The local copy is changed,
  // never the argument.
  if (ZovCommand()->EnableZovSQL() && connection) connection->ExpandMacros(condition);
  return _AddWhere(SQLText, condition, GetProvider()->GetParserClass(), false, MacroCharByte());
}

String TCustomZovDataSet::SQLSetOrderBy(const String& SQLText, const String& Fields) {
  if (!CanGetProvider()) return TCustomDADataSet::SQLSetOrderBy(SQLText, Fields);
  String fields = Fields;
  TZovConnection* connection = AsZov(UsedConnection());
  if (ZovCommand()->EnableZovSQL() && connection) connection->ExpandMacros(fields);
  return _SetOrderBy(SQLText, fields, GetProvider()->GetParserClass());
}

// ---- fetching -----------------------------------------------------------------------------

void TCustomZovDataSet::SetLockFetchAll(bool Value) {
  // An unchanged value skips the record-set write.
  if (Value == FLockFetchAll) return;
  FLockFetchAll = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prLockFetchAll, Value);
}

bool TCustomZovDataSet::GetFetchAll() {
  Variant value;
  // False with no record set, when the property is not reported, or when it is false.
  return FIRecordSet && FIRecordSet->GetProp(prFetchAll, value) && VarToBool(value);
}

void TCustomZovDataSet::SetFetchAll(bool Value) {
  const bool locked = FLockFetchAll;
  // The lock is lifted for the base call and put back on scope exit, even when the base throws.
  // Example: locked true becomes false during the call and true again after it.
  SetLockFetchAll(false);
  auto restore = OnScopeExit([this, locked] { SetLockFetchAll(locked); });
  TCustomDADataSet::SetFetchAll(Value);
}

bool TCustomZovDataSet::GetNonBlocking() {
  Variant value;
  return FICommand && FICommand->GetProp(prNonBlocking, value) && VarToBool(value);
}

void TCustomZovDataSet::QuickOpen(TQuickOpenInfo& Info, bool Refresh) {
  const bool locked = FLockFetchAll;
  // QuickOpen and Restore run with fetch-all locked, and the previous state is put back on exit.
  SetLockFetchAll(true);
  auto restore = OnScopeExit([this, locked] { SetLockFetchAll(locked); });
  TCustomDADataSet::QuickOpen(Info, Refresh);
}

void TCustomZovDataSet::Restore(const TQuickOpenInfo& Info, bool RestoreActive) {
  const bool locked = FLockFetchAll;
  SetLockFetchAll(true);
  auto restore = OnScopeExit([this, locked] { SetLockFetchAll(locked); });
  TCustomDADataSet::Restore(Info, RestoreActive);
}

// ---- cursors and structured values ----------------------------------------------------------

TFieldClass TCustomZovDataSet::GetFieldClass(TFieldType FieldType, Word DataType) {
  // ftCursor columns get TDACursorField whatever the DataType; every other type goes to the base.
  if (FieldType == ftCursor) return [](TComponent* Owner) -> TField* { return new TDACursorField(Owner); };
  return TCustomDADataSet::GetFieldClass(FieldType, DataType);
}

// A cursor set through SetCRCursor takes precedence over the base's.
TCRCursor* TCustomZovDataSet::GetCRCursor() { return FCursor ? FCursor : TCustomDADataSet::GetCRCursor(); }

void TCustomZovDataSet::SetCRCursor(TCRCursor* Value) {
  // Setting the same cursor returns early, so its reference is not released and then taken again.
  if (Value == FCursor) return;
  // The old reference is released before the new one is taken.
  FreeSharedObject(std::exchange(FCursor, nullptr));
  FCursor = Value;
  if (Value) Value->AddRef();
  auto* zov = dynamic_cast<TZovCursor*>(Value);
  // The base receives a TZovCursor's native cursor, so the provider works on its own object while
  // this dataset holds the wrapper.
  TCustomDADataSet::SetCRCursor(zov ? zov->GetNativeCursor() : Value);
}

TDBObject* TCustomZovDataSet::GetObject(const String& FieldName) {
  std::byte* rec = nullptr;
  // No active record buffer, or no record set, gives null rather than an error.
  if (!GetActiveRecBuf(rec) || !FIRecordSet) return nullptr;
  TFieldDesc* desc = FIRecordSet->FieldByName(FieldName);
  if (!desc->IsObject()) DatabaseError("Field type should be Object", this);
  // Null when the record set's object is not a TDBObject.
  return dynamic_cast<TDBObject*>(FIRecordSet->GetObject(desc, rec));
}

TDBObject* TCustomZovDataSet::GetArray(const String& FieldName) {
  std::byte* rec = nullptr;
  if (!GetActiveRecBuf(rec) || !FIRecordSet) return nullptr;
  TFieldDesc* desc = FIRecordSet->FieldByName(FieldName);
  // Only dtArray passes; object fields are refused here and are read through GetObject.
  if (desc->DataType() != dtArray) DatabaseError("Field type should be Array", this);
  return dynamic_cast<TDBObject*>(FIRecordSet->GetObject(desc, rec));
}

}  // namespace varnoth
