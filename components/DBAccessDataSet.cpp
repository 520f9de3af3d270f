// The dataset's life cycle, properties, and its binding to the record set
// and the connection; the internal command's dataset role.
#include "components/DBAccessDataSet.h"

#include <algorithm>
#include <cstring>

#include "components/DBAccessConditions.h"
#include "components/DBAccessConnection.h"
#include "components/DBAccessConnectionUse.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessDataSetPrivate.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUtils.h"
#include "platform/Threads.h"
#include "provider/CRProps.h"

namespace varnoth {

using dataset_detail::OnScopeExit;

// ---- the cursor field ---------------------------------------------------------------------------

TDACursorField::TDACursorField(TComponent* Owner) : TField(Owner) { SetDataType(ftCursor); }

// Reads the active record's raw field data into an 8-byte buffer and takes its leading
// pointer-sized bytes as a shared-object handle. That handle is then cast down to TCRCursor with
// no runtime type check.
TCRCursor* TDACursorField::AsCursor() {
  // The record holds the cursor's handle in its 8-byte native slot.
  void* handle = nullptr;
  // The handle must fit in the 8-byte slot. On a target with wider pointers the build fails
  // instead of reading past the buffer.
  static_assert(sizeof(handle) <= 8);
  // Zeroed so that any byte the read leaves unwritten reads as zero.
  std::byte buffer[8] = {};
  // With no dataset, or when GetFieldData returns false, the result is nil rather than a handle
  // built from the zeroed buffer.
  if (!DataSet() || !DataSet()->GetFieldData(this, buffer, sizeof(buffer), true)) return nullptr;
  // Copies the bytes into the pointer instead of reinterpreting the byte array as a pointer.
  std::memcpy(&handle, buffer, sizeof(handle));
  return static_cast<TCRCursor*>(static_cast<TSharedObject*>(handle));
}

// ---- the dataset's mapping rules -----------------------------------------------------------------

Word TDADataSetMapRules::GetDataType(TFieldType FieldType) const {
  // Goes through the map class the dataset reports, which is the command's when a command exists
  // (see TCustomDADataSet::GetFieldTypeMapClass).
  return FDataSet->GetFieldTypeMapClass()->GetDataType(FieldType, 0);
}

// Any map class that is not a TDAFieldTypeMap fails the dynamic_cast and falls back to the shared
// TDAFieldTypeMap::Instance table.
TFieldTypeInfos& TDADataSetMapRules::GetFieldTypeInfos() const {
  // A plain record-engine map names no field types; the component table answers.
  auto* map = dynamic_cast<const TDAFieldTypeMap*>(FDataSet->GetFieldTypeMapClass());
  return (map ? map : TDAFieldTypeMap::Instance())->GetFieldTypeInfos();
}

// Checks in two stages.
std::unique_ptr<EDataTypeMappingError> TDADataSetMapRules::CheckRule(const String& FieldName, Word DBType,
                                                                     Integer DBLengthMin, Integer DBLengthMax,
                                                                     Integer DBScaleMin, Integer DBScaleMax,
                                                                     TFieldType FieldType, Integer FieldLength,
                                                                     Integer FieldScale) const {
  // The base rule check runs first, and its error is returned as it stands.
  if (auto error = TDAMapRules::CheckRule(FieldName, DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax,
                                          FieldType, FieldLength, FieldScale))
    return error;
  // Reached only when the base check passes. This second check sees only the DB-side type, length
  // and scale bounds.
  return CheckDBTypeRule(FieldName, DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax);
}

// The rules reach the record set at the next open.
void TDADataSetMapRules::DoRulesChanged() { FDataSet->Close(); }

// ---- construction and destruction -----------------------------------------------------------

TCustomDADataSet::TCustomDADataSet(TComponent* Owner) : TMemDataSet(Owner) {}

// Runs the virtual factories after construction so that overrides are reached. FDesignCreate
// records whether the dataset was made in the designer, and Loaded clears it again.
void TCustomDADataSet::AfterConstruction() {
  const TStatementTypes types = GetUpdateSQLStatementTypes();
  // Only the kinds named by the overridable GetUpdateSQLStatementTypes get a list. The other slots
  // of the 11 stay nil, and SetUpdateSQLIndex and the destructor both accept a nil slot.
  for (std::size_t i = 0; i < FUpdateSQL.size(); ++i) {
    if (!types.Contains(TStatementType(i))) continue;
    FUpdateSQL[i] = new TStringList();
    // The handler captures this, so every edit of an update-SQL list rescans macros with that list
    // as Sender.
    FUpdateSQL[i]->OnChange = [this](TObject* Sender) { ScanMacros(Sender); };
  }
  // SetCommand runs here before any record set exists, so the command gets a nil provider command
  // until SetIRecordSet supplies one.
  CreateCommand();
  FDesignCreate = HasState(csDesigning);
  FOptions = CreateOptions();
  FSmartFetchOptions = new TSmartFetchOptions(this);
  FDataTypeMap = CreateDataTypeMap();
  FEncryption = CreateEncryption();
  FCheckMode = cmException;
  FWhereConditions = new TDAConditions(this);
}

// FDestructionDone keeps this teardown to one run and tells the destructor it already happened.
// Close, UnPrepare and UsedConnection are each wrapped so that one failure does not skip the steps
// after it.
void TCustomDADataSet::BeforeDestruction() {
  if (!FDestructionDone) {
    FDestructionDone = true;
    try {
      Close();
    } catch (...) {
    }
    try {
      UnPrepare();
    } catch (...) {
    }
    TCustomDAConnection* connection = nullptr;
    try {
      connection = UsedConnection();
    } catch (...) {
    }
    // Both the dataset and its command leave the connection's client list. The free notification
    // is removed only when the connection is FConnection itself, because an override of
    // UsedConnection may return another connection.
    if (connection) {
      connection->UnRegisterClient(this);
      if (FCommand) connection->UnRegisterClient(FCommand);
      if (connection == FConnection) RemoveFreeNotification(connection);
      connection->SQLMonitorClass()->ObjectDestroyed(this);
    }
    FConnection = nullptr;
    // The service, the record set's hooks and the command's back-reference
    // all reach this dataset's overrides.
    FreeDataSetService();
    FDataSetService = nullptr;
    UnhookIRecordSet();
    FreeIRecordSet();
    if (FCommand) {
      // Detaches the command from the record set's provider command before the command is freed.
      FCommand->FICommand = nullptr;
      FreeAndNil(FCommand);
    }
    // Both collections belonged to the command that was just freed.
    FParams = nullptr;
    FMacros = nullptr;
    SetUpdateObject(nullptr);
  }
  // The base teardown runs whether or not this class's teardown ran now.
  TMemDataSet::BeforeDestruction();
}

// Without BeforeDestruction, a shorter teardown runs here. Virtual calls made during destruction
// no longer reach derived overrides, so Close and UnPrepare are not attempted.
TCustomDADataSet::~TCustomDADataSet() {
  // Deleted without BeforeDestruction: still leave the connection's list.
  if (!FDestructionDone) {
    if (FConnection) {
      FConnection->UnRegisterClient(this);
      if (FCommand) FConnection->UnRegisterClient(FCommand);
    }
    if (FIRecordSet) UnhookIRecordSet();
    // Calls the base FreeIRecordSet by qualified name, not this class's version.
    TMemDataSet::FreeIRecordSet();
    FIRecordSet = nullptr;
    if (FCommand) {
      FCommand->FICommand = nullptr;
      // With FDataSet nil, IsDataSetOwner and OwnerActive answer false for the command while it is
      // being deleted.
      FCommand->FDataSet = nullptr;
      delete FCommand;
    }
  }
  for (TStringList*& list : FUpdateSQL) {
    // The handler captures this, so it is cleared before the list is deleted.
    if (list) list->OnChange = nullptr;
    delete list;
    list = nullptr;
  }
  delete FWhereConditions;
  delete FEncryption;
  delete FDataTypeMap;
  delete FSmartFetchOptions;
  delete FOptions;
}

// FStreamedOpen is true only while the base Loaded runs. The scope guard resets it even when
// Loaded throws.
void TCustomDADataSet::Loaded() {
  FStreamedOpen = true;
  auto done = OnScopeExit([this] { FStreamedOpen = false; });
  TMemDataSet::Loaded();
  FDesignCreate = false;
}

// While the dataset is being loaded at run time, an activation is ignored when the connection
// drops design connections. This applies to false as well as true. With no connection, the base
// SetActive proceeds as usual.
void TCustomDADataSet::SetActive(bool Value) {
  if (FStreamedOpen && !HasState(csDesigning)) {
    // A dataset stored open stays closed while its connection drops design connections.
    TCustomDAConnection* connection = UsedConnection();
    if (connection && !connection->Options()->KeepDesignConnected()) return;
  }
  TMemDataSet::SetActive(Value);
}

// Drops every reference to a component being removed, so no pointer is left to freed memory.
void TCustomDADataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TMemDataSet::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (FTransaction && static_cast<TComponent*>(FTransaction) == AComponent) FTransaction = nullptr;
  if (FUpdateTransaction && static_cast<TComponent*>(FUpdateTransaction) == AComponent)
    FUpdateTransaction = nullptr;
  if (FConnection && static_cast<TComponent*>(FConnection) == AComponent) FConnection = nullptr;
  // The encryptor is compared with the removed component by address, through a void* cast.
  if (FEncryption && FEncryption->Encryptor() &&
      static_cast<TComponent*>(static_cast<void*>(FEncryption->Encryptor())) == AComponent)
    FEncryption->SetEncryptor(nullptr);
}

// ---- the internal command -----------------------------------------------------------------------

void TCustomDADataSet::CreateCommand() { SetCommand(NewObject<TCustomDASQL>(nullptr)); }

// FParams and FMacros alias the command's own collections, so they are valid only while that
// command lives. A nil command clears both.
void TCustomDADataSet::SetCommand(TCustomDASQL* Value) {
  FCommand = Value;
  if (!Value) {
    FParams = nullptr;
    FMacros = nullptr;
    return;
  }
  Value->FDataSet = this;
  Value->SetICommand(FICommand);
  FParams = &Value->Params();
  FMacros = &Value->Macros();
}

// Uses the command's map class when there is a command, and the base dataset's otherwise.
TFieldTypeMapClass TCustomDADataSet::GetFieldTypeMapClass() {
  return FCommand ? FCommand->GetFieldTypeMapClass() : TMemDataSet::GetFieldTypeMapClass();
}

// The command defers to its dataset for these; they are its one place.
void TCustomDASQL::DataSetSQLChanged(bool SaveBaseSQL) {
  FDataSet->Close();
  FDataSet->UnPrepare();
  if (!SaveBaseSQL) FDataSet->FBaseSQL.clear();
  FDataSet->FieldDefs().SetUpdated(false);
}
// These forwarders dereference FDataSet without a check, so they need a live owning dataset.
void TCustomDASQL::DataSetScanMacros() { FDataSet->ScanMacros(nullptr); }
void TCustomDASQL::DataSetCheckIRecordSet() { FDataSet->CheckIRecordSet(); }
String TCustomDASQL::DataSetFinalSQL() { return FDataSet->GetFinalSQL(); }
void TCustomDASQL::DataSetDisconnect(bool NeedClose) { FDataSet->Disconnect(NeedClose); }
bool TCustomDASQL::DataSetDisconnectedState() { return FDataSet->Disconnected(); }
void TCustomDASQL::DataSetPrepare() { FDataSet->Prepare(); }
void TCustomDASQL::DataSetUnPrepare() { FDataSet->UnPrepare(); }
TCustomDAConnection* TCustomDASQL::DataSetUsedConnection() { return FDataSet->UsedConnection(); }
TDATransaction* TCustomDASQL::DataSetUsedTransaction() { return FDataSet->UsedTransaction(); }
bool TCustomDASQL::IsDataSetOwner() const { return FDataSet != nullptr; }
bool TCustomDASQL::OwnerActive() const { return FDataSet && FDataSet->Active(); }

// ---- text, parameters, macros ------------------------------------------------------------------

TStringList& TCustomDADataSet::SQL() const { return FCommand->SQL(); }
// These forwarders need FCommand, which exists from AfterConstruction until BeforeDestruction
// frees it.
void TCustomDADataSet::SetSQL(const TStrings& Value) { FCommand->SetSQL(Value); }
void TCustomDADataSet::SetSQLText(const String& Value) { FCommand->SetSQLText(Value); }
void TCustomDADataSet::SetParams(const TDAParams& Value) { FCommand->SetParams(Value); }
Integer TCustomDADataSet::ParamCount() const { return FCommand->ParamCount(); }
bool TCustomDADataSet::ParamCheck() const { return FCommand->ParamCheck(); }
void TCustomDADataSet::SetParamCheck(bool Value) { FCommand->SetParamCheck(Value); }
void TCustomDADataSet::SetMacros(const TMacros& Value) { FCommand->SetMacros(Value); }
Integer TCustomDADataSet::MacroCount() const { return FCommand->MacroCount(); }
TDAParam* TCustomDADataSet::FindParam(const String& Name) const { return FCommand->FindParam(Name); }
TDAParam* TCustomDADataSet::ParamByName(const String& Name) const { return FCommand->ParamByName(Name); }
TMacro* TCustomDADataSet::FindMacro(const String& Name) const { return FCommand->FindMacro(Name); }
TMacro* TCustomDADataSet::MacroByName(const String& Name) const { return FCommand->MacroByName(Name); }

// Ignored for a kind that has no list.
void TCustomDADataSet::SetUpdateSQLIndex(TStatementType Index, const TStrings& Value) {
  TStringList* list = FUpdateSQL[Index];
  if (!list) return;
  // The list is updated inside BeginUpdate and EndUpdate, and the guard calls EndUpdate even when
  // Assign throws.
  list->BeginUpdate();
  auto done = OnScopeExit([list] { list->EndUpdate(); });
  list->Assign(Value);
}

// ---- settings ----------------------------------------------------------------------------------

void TCustomDADataSet::SetFetchRows(Integer Value) {
  // An equal value returns before CheckInactive, so setting the same value on an open dataset does
  // not raise.
  if (Value == FFetchRows) return;
  CheckInactive();
  // Accepts 1 to 65535. For example, 0 or 70000 raises SInvalidFetchRows and leaves FFetchRows as
  // it was.
  if (Value < 1 || Value > 65535) DatabaseError(SInvalidFetchRows);
  FFetchRows = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prFetchRows, Value);
}

// FetchAll and UniDirectional exclude each other. Unlike UniDirectional, FetchAll can change while
// the dataset is open. Turning it on clears unidirectional mode in the record set before
// prFetchAll is set, then fetches the remaining rows and resyncs.
void TCustomDADataSet::SetFetchAll(bool Value) {
  if (Value == FFetchAll) return;
  FFetchAll = Value;
  if (Value) FUniDirectional = false;
  if (!FIRecordSet) return;
  if (Value) FIRecordSet->SetProp(prUniDirectional, false);
  FIRecordSet->SetProp(prFetchAll, Value);
  if (Value && Active()) {
    FIRecordSet->FetchAll();
    Resync(0);
  }
}

// Needs a closed dataset. Turning it on also turns FetchAll off, in the dataset and in the record
// set.
void TCustomDADataSet::SetUniDirectional(bool Value) {
  if (Value == FUniDirectional) return;
  CheckInactive();
  FUniDirectional = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prUniDirectional, Value);
  if (Value) {
    FFetchAll = false;
    if (FIRecordSet) FIRecordSet->SetProp(prFetchAll, false);
  }
}

void TCustomDADataSet::SetNonBlocking(bool Value) {
  if (Value == FNonBlocking) return;
  FNonBlocking = Value;
  if (FICommand) FICommand->SetProp(prNonBlocking, Value);
}

void TCustomDADataSet::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  FReadOnly = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prReadOnly, Value);
}

// Has no equal-value check, so the setting is pushed to the provider command every time.
void TCustomDADataSet::SetAutoCommit(bool Value) {
  FAutoCommit = Value;
  if (FICommand) FICommand->SetProp(prAutoCommit, Value);
}

// Only roAfterUpdate reaches the record set. The other options stay on the dataset.
void TCustomDADataSet::SetRefreshOptions(TRefreshOptions Value) {
  FRefreshOptions = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prRoAfterUpdate, Value.Contains(roAfterUpdate));
}

void TCustomDADataSet::SetKeyFields(const String& Value) {
  if (Value == FKeyFields) return;
  FKeyFields = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prKeyFields, Value);
}

void TCustomDADataSet::SetUpdatingTable(const String& Value) {
  if (Value == FUpdatingTable) return;
  FUpdatingTable = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prUpdatingTable, Value);
  // On an open dataset the service sets up the new updating table at once.
  if (Active() && FDataSetService) FDataSetService->InitUpdatingTable();
}

void TCustomDADataSet::SetDMLRefresh(bool Value) {
  if (Value == FDMLRefresh) return;
  FDMLRefresh = Value;
  if (FDataSetService && FDataSetService->SQLGenerator()) FDataSetService->SQLGenerator()->SetDMLRefresh(Value);
}

void TCustomDADataSet::SetCheckMode(TCheckMode Value) { FCheckMode = Value; }

// Each of these copies into the dataset's own instance, so references already returned by
// Options(), Encryption() and the others stay valid.
void TCustomDADataSet::SetOptions(const TDADataSetOptions& Value) { FOptions->Assign(&Value); }
void TCustomDADataSet::SetSmartFetchOptions(const TSmartFetchOptions& Value) { FSmartFetchOptions->Assign(&Value); }
void TCustomDADataSet::SetDataTypeMap(const TDAMapRules& Value) { Value.AssignTo(*FDataTypeMap); }
// The rules are stored only when there is at least one.
bool TCustomDADataSet::IsMapRulesStored() const { return FDataTypeMap && FDataTypeMap->Count() > 0; }
void TCustomDADataSet::SetEncryption(const TDAEncryption& Value) { FEncryption->Assign(&Value); }
void TCustomDADataSet::SetConditions(const TDAConditions& Value) { FWhereConditions->Assign(&Value); }

TDAMapRules* TCustomDADataSet::CreateDataTypeMap() { return new TDADataSetMapRules(this); }
TDADataSetOptions* TCustomDADataSet::CreateOptions() { return new TDADataSetOptions(this); }
TDAEncryption* TCustomDADataSet::CreateEncryption() { return new TDAEncryption(this); }

// The default set names six of the eleven slots of FUpdateSQL.
TStatementTypes TCustomDADataSet::GetUpdateSQLStatementTypes() {
  return TStatementTypes{stInsert, stUpdate, stDelete, stLock, stRefresh, stRecCount};
}

// False when there is no record set.
bool TCustomDADataSet::GetIsQuery() { return FIRecordSet && FIRecordSet->RowsReturn(); }

// ---- record set binding --------------------------------------------------------------------

TDataSetServiceClass TCustomDADataSet::GetDataSetServiceClass() {
  return DataSetServiceClassOf<TDADataSetService>();
}

// FDataSetService becomes nil when the service is not a TDADataSetService.
void TCustomDADataSet::SetDataSetService(TDataSetService* Value) {
  TMemDataSet::SetDataSetService(Value);
  FDataSetService = dynamic_cast<TDADataSetService*>(Value);
  BindSQLGenerator();
}

// Needs both the service and the record set. It is called from SetDataSetService and from
// SetIRecordSet, so whichever of the two arrives second makes the link.
void TCustomDADataSet::BindSQLGenerator() {
  if (!FDataSetService || !FIRecordSet) return;
  TDASQLGenerator* generator = FDataSetService->SQLGenerator();
  if (!generator) return;
  FIRecordSet->FSQLGenerator = generator;
  generator->SetIRecordSet(FIRecordSet);
}

TDADataSetUpdater* TCustomDADataSet::Updater() const {
  return FDataSetService ? FDataSetService->Updater() : nullptr;
}

// With no connection, the dataset gets a nil record set and FDataOwned turns false.
// FIRecordSetClass records the class so that CheckIRecordSet can compare it later.
void TCustomDADataSet::CreateIRecordSet() {
  TCustomDAConnection* connection = UsedConnection();
  TCRRecordSet* recordSet = connection ? connection->CreateIRecordSet() : nullptr;
  FIRecordSetClass = recordSet ? connection->GetIRecordSetClass() : nullptr;
  try {
    SetIRecordSet(recordSet);
  } catch (...) {
    // If SetIRecordSet throws, the new record set is freed here, unless the base has already taken
    // it as Data.
    if (recordSet && Data != recordSet) FreeAndNil(recordSet);
    throw;
  }
  FDataOwned = recordSet != nullptr;
}

// Clears the callbacks and every pointer to the record set and its command before the base frees
// it.
void TCustomDADataSet::FreeIRecordSet() {
  if (FIRecordSet) UnhookIRecordSet();
  // Nothing may reach the record set or its command once it is freed.
  if (FCommand) FCommand->FICommand = nullptr;
  FICommand = nullptr;
  FIRecordSet = nullptr;
  FIRecordSetClass = nullptr;
  TMemDataSet::FreeIRecordSet();
  SetIRecordSet(nullptr);
}

// The record set is kept when no class is required (no connection) or when the class matches.
// Nothing happens when there is neither a record set nor a class. Otherwise, for example after a
// switch to a connection with a different record set class, the record set is rebuilt.
void TCustomDADataSet::CheckIRecordSet() {
  TCustomDAConnection* connection = UsedConnection();
  TCRRecordSetClass cls = connection ? connection->GetIRecordSetClass() : nullptr;
  if (FIRecordSet && (!cls || FIRecordSetClass == cls)) return;
  if (!FIRecordSet && !cls) return;
  FreeIRecordSet();
  CreateIRecordSet();
}

// A record set with no link to the dataset is left alone.
void TCustomDADataSet::UnhookIRecordSet() {
  if (!FIRecordSet) return;
  // Each of these captures this dataset; a record set outliving the link must not call back.
  FIRecordSet->FAfterExecFetch = nullptr;
  FIRecordSet->FAfterFetchAll = nullptr;
  FIRecordSet->FOnBeforeFetch = nullptr;
  FIRecordSet->FOnAfterFetch = nullptr;
  FIRecordSet->FOnDataChanged = nullptr;
  FIRecordSet->FOnReopen = nullptr;
  FIRecordSet->FOnFieldsChanged = nullptr;
  FIRecordSet->FGetKeyValuesSQL = nullptr;
  FIRecordSet->FGetDBKeyList = nullptr;
  FIRecordSet->FFillExtFieldsInfo = false;
  FIRecordSet->FOnConnectRequest = nullptr;
  FIRecordSet->FOnDisconnectRequest = nullptr;
  if (FIRecordSet->GetCommand()) {
    FIRecordSet->GetCommand()->FAfterExecute = nullptr;
    FIRecordSet->GetCommand()->FReadParams = nullptr;
  }
}

// Unhooks the old record set first. The base then takes Value, and the connection, transaction,
// provider command, settings and hooks are set on the new one. A TData that is not a TCRRecordSet
// leaves FIRecordSet and FICommand nil.
void TCustomDADataSet::SetIRecordSet(TData* Value) {
  if (FIRecordSet && FIRecordSet != Value) UnhookIRecordSet();
  auto* recordSet = dynamic_cast<TCRRecordSet*>(Value);
  TMemDataSet::SetIRecordSet(Value);
  FIRecordSet = recordSet;
  if (recordSet) {
    recordSet->SetConnection(FConnection ? FConnection->IConnection() : nullptr);
    recordSet->SetTransaction(FTransaction ? FTransaction->ITransaction() : nullptr);
    FICommand = recordSet->GetCommand();
    // Must follow the assignments to FIRecordSet and FICommand, because PushRecordSetProps reads
    // both.
    PushRecordSetProps();
    recordSet->FAfterExecFetch = [this](bool Result) { DoAfterExecFetch(Result); };
    recordSet->FAfterFetchAll = [this] { DoAfterFetchAll(); };
    recordSet->FOnBeforeFetch = [this](bool& Cancel) { DoOnBeforeFetch(Cancel); };
    recordSet->FOnAfterFetch = [this] { DoOnAfterFetch(); };
    recordSet->FOnDataChanged = [this] { DoOnDataChanged(); };
    recordSet->FOnReopen = [this] { DoOnReopen(); };
    recordSet->FOnFieldsChanged = [this] { DoOnFieldsChanged(); };
    recordSet->FGetKeyValuesSQL = [this](String& SQL) { GetKeyValuesSQL(SQL); };
    recordSet->FGetDBKeyList = [this](const String& TableName, const String& IndexName) {
      // Makes sure the service exists first, and answers an empty string when there still is none.
      CheckDataSetService();
      return FDataSetService ? FDataSetService->GetDBKeyList(TableName, IndexName) : String();
    };
    recordSet->FOnConnectRequest = [this] { ConnectRequest(); };
    recordSet->FOnDisconnectRequest = [this] { DisconnectRequest(); };
  } else {
    FICommand = nullptr;
  }
  if (FCommand) {
    // The command always gets the current provider command, nil included. Only a non-nil one
    // receives AutoCommit and the execute hook.
    FCommand->SetICommand(FICommand);
    if (FICommand) {
      FICommand->SetProp(prAutoCommit, FAutoCommit);
      FICommand->FAfterExecute = [this](bool Result) { DoAfterExecute(Result); };
    }
  }
  if (recordSet) {
    // The component link and the generator binding come last, once the record set is fully set up.
    recordSet->SetComponent(this);
    BindSQLGenerator();
  }
}

// Needs a non-nil FIRecordSet. The option, encryption and smart-fetch settings are pushed only for
// objects that exist.
void TCustomDADataSet::PushRecordSetProps() {
  TCRRecordSet* rs = FIRecordSet;
  rs->SetProp(prUniDirectional, FUniDirectional);
  rs->SetProp(prFetchRows, FFetchRows);
  rs->SetProp(prFetchAll, FFetchAll);
  rs->SetProp(prReadOnly, FReadOnly);
  rs->SetProp(prRoAfterUpdate, FRefreshOptions.Contains(roAfterUpdate));
  rs->SetProp(prKeyFields, FKeyFields);
  rs->SetProp(prUpdatingTable, FUpdatingTable);
  if (FOptions) {
    rs->SetProp(prLongStrings, FOptions->LongStrings());
    rs->SetProp(prFlatBuffers, FOptions->FlatBuffers());
    rs->SetTrimFixedChar(FOptions->TrimFixedChar());
    rs->SetTrimVarChar(FOptions->TrimVarChar());
    rs->SetSetEmptyStrToNull(FOptions->SetEmptyStrToNull());
    if (FICommand) FICommand->SetProp(prQuoteNames, FOptions->QuoteNames());
    rs->SetProp(prCompressBlobMode, Integer(FOptions->CompressBlobMode()));
    rs->SetProp(prDefaultValues, FOptions->DefaultValues());
    rs->SetProp(prFieldsOrigin, FOptions->FieldsOrigin());
    rs->SetProp(prFullRefresh, FOptions->FullRefresh());
    rs->SetProp(prSetFieldsReadOnly, FOptions->SetFieldsReadOnly());
    rs->SetProp(prExtendedFieldsInfo, FOptions->ExtendedFieldsInfo());
    rs->SetProp(prInsertAllSetFields, FOptions->InsertAllSetFields());
    if (FICommand) {
      FICommand->SetProp(prEnableBCD, FOptions->EnableBCD());
      FICommand->SetProp(prEnableFmtBCD, FOptions->EnableFMTBCD());
    }
  }
  if (FEncryption) {
    rs->SetProp(prEncryptedFields, FEncryption->Fields());
    rs->SetEncryptor(FEncryption->Encryptor());
  }
  if (FSmartFetchOptions) {
    // An enabled smart fetch starts in the meta-info state. A disabled one starts in no
    // smart-fetch state.
    rs->FSmartFetchState = FSmartFetchOptions->Enabled() ? sfMetaInfo : sfNone;
    rs->SetProp(prPrefetchedFields, FSmartFetchOptions->PrefetchedFields());
    rs->SetProp(prLiveBlockOnSmartFetch, FSmartFetchOptions->LiveBlock());
  }
}

void TCustomDADataSet::DoOnFieldsChanged() {
  if (FDataSetService) FDataSetService->ClearFieldDescRefs();
}

void TCustomDADataSet::GetKeyValuesSQL(String& SQL) {
  // SQL stays unchanged when there are no smart-fetch options.
  if (FSmartFetchOptions) SQL = FSmartFetchOptions->SQLGetKeyValues().Text();
}

// ---- connection binding ---------------------------------------------------------------------

TCustomDAConnection* TCustomDADataSet::UsedConnection() { return FConnection; }

// Bind does the work and gets three callbacks. The second captures used, the previous connection,
// by reference: it disconnects the dataset and takes the command off that connection's client
// list. A property-change event is sent only when the binding changed.
void TCustomDADataSet::SetConnection(TCustomDAConnection* Value) {
  TCustomDAConnection* used = UsedConnection();
  const bool changed = TDAConnectionUse::Bind(
      *this, FConnection, used, Value, FIRecordSet,
      [this](TObject* Sender, bool Connecting) { ConnectChange(Sender, Connecting); },
      [&] {
        Disconnect(true);
        if (FCommand) used->UnRegisterClient(FCommand);
      },
      [this] { CheckIRecordSet(); });
  if (changed) DataEvent(dePropertyChange, 0);
}

// On disconnect, the dataset closes unless the connection is in disconnected mode or the dataset
// is Disconnected. In that case only the record set disconnects. On connect, a notice sent by a
// connection object is ignored, and any other sender gives the record set the connection's
// provider connection again.
void TCustomDADataSet::ConnectChange(TObject* Sender, bool Connecting) {
  if (!Connecting) {
    Disconnect(!(TDAConnectionUse::DisconnectedMode(UsedConnection()) || FDisconnected));
    return;
  }
  if (dynamic_cast<TCustomDAConnection*>(Sender) || !FIRecordSet) return;
  if (TCustomDAConnection* connection = UsedConnection()) FIRecordSet->SetConnection(connection->IConnection());
}

// NeedClose closes, unprepares and marks the field defs stale. Otherwise an open record set only
// drops its connection. In both cases the parameters disconnect.
void TCustomDADataSet::Disconnect(bool NeedClose) {
  if (NeedClose) {
    Close();
    UnPrepare();
    FieldDefs().SetUpdated(false);
  } else if (FIRecordSet) {
    FIRecordSet->Disconnect();
  }
  if (FParams) FParams->Disconnect();
  // The stored-procedure info is reset unless the connection is in disconnected mode.
  if (FCommand && !TDAConnectionUse::DisconnectedMode(UsedConnection())) FCommand->FIsSPInit = false;
}

void TCustomDADataSet::SetTransaction(TDATransaction* Value) { TDAConnectionUse::Link(*this, FTransaction, Value); }

void TCustomDADataSet::SetUpdateTransaction(TDATransaction* Value) {
  TDAConnectionUse::Link(*this, FUpdateTransaction, Value);
}

TDATransaction* TCustomDADataSet::UsedTransaction() {
  return TDAConnectionUse::Transaction(UsedConnection(), [this] { return GetTransaction(); });
}

// Gives nil without a connection. FUpdateTransaction is used only when the connection supports
// multiple transactions, and UsedTransaction is used otherwise.
TDATransaction* TCustomDADataSet::UsedUpdateTransaction() {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return nullptr;
  if (FUpdateTransaction && connection->IsMultipleTransactionsSupported()) return FUpdateTransaction;
  return UsedTransaction();
}

void TCustomDADataSet::CheckConnection() { BeginConnection(false); }

void TCustomDADataSet::BeginConnection(bool NoConnectCheck) {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) DatabaseError(SConnectionNotDefined);
  if (!connection->GetConnected() && !connection->Options()->AllowImplicitConnect())
    throw Exception(SConnectionIsClosed);
  TCriticalSectionLock lock(connection->ClientLock());
  if (TDBAccessUtils::InProcessDisconnecting(connection)) throw Exception(SConnectionIsClosed);
  TDAConnectionUse::Begin(
      *this, *connection, NoConnectCheck, FIRecordSet,
      [this](TObject* Sender, bool Connecting) { ConnectChange(Sender, Connecting); },
      [&] {
        bool listed = false;
        // The dataset counts as registered when FConnection is set or when the connection lists
        // it. The scan stops at the first match.
        for (Integer i = 0; i < connection->DataSetCount() && !listed; ++i) listed = connection->DataSets(i) == this;
        return FConnection || listed;
      },
      [this] {
        CheckIRecordSet();
        CheckDataSetService();
      },
      [this] { return UsedTransaction(); });
}

void TCustomDADataSet::EndConnection() {
  TDAConnectionUse::End(UsedConnection(), [this] { return UsedTransaction(); });
}

// FLockDebug turns monitoring off even when Debug is set or a monitor exists.
bool TCustomDADataSet::Monitoring() {
  if (FLockDebug) return false;
  TCustomDAConnection* connection = UsedConnection();
  return connection && (FDebug || connection->SQLMonitorClass()->HasMonitor());
}

}  // namespace varnoth
