// The updater's statement road: which component runs a statement, its text,
// its parameters, running it and reading returned values back, and the
// insert, update and delete entry points.
#include "components/DBAccessUpdater.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "components/DASQLMonitor.h"
#include "components/DBAccessConditions.h"
#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessParams.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUpdateSQL.h"
#include "components/DBAccessUtils.h"
#include "core/MemData.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "provider/DASQLGenerator.h"

namespace varnoth {

namespace {

// Clears the updater's references to update components that go away
// before it does (a user may free one; an owner may free them all).
class TUpdateComponentsWatch : public TComponent {
 public:
  // Has no owner. It holds references to the updater's slot array and current-component field and
  // writes null into them directly.
  TUpdateComponentsWatch(std::array<TComponent*, 11>& Slots, TComponent*& Current)
      : TComponent(nullptr), FSlots(Slots), FCurrent(Current) {}

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == opRemove) {
      for (TComponent*& slot : FSlots)
        if (slot == AComponent) slot = nullptr;
      // The current component is cleared too, so FUpdateQuery never points at a freed component.
      if (FCurrent == AComponent) FCurrent = nullptr;
    }
    TComponent::Notification(AComponent, Operation);
  }

 private:
  std::array<TComponent*, 11>& FSlots;
  TComponent*& FCurrent;
};

bool HasAny(TStatementTypes Types, std::initializer_list<TStatementType> Members) {
  for (TStatementType t : Members)
    if (Types.Contains(t)) return true;
  return false;
}

// The single member of the set, else stCustom.
TStatementType SingleType(TStatementTypes Types) {
  const Cardinal bits = Types.Bits();
  // The set is treated as single only when exactly one bit is set. Example: bits 0b0100 gives 4 &
  // 3 = 0, a single type; bits 0b0110 gives 6 & 5 = 4, so the result is stCustom. An empty set
  // also gives stCustom.
  if (bits == 0 || (bits & (bits - 1)) != 0) return stCustom;
  // Scans upward from stQuery. The loop ends because exactly one member is known to exist.
  TStatementType type = stQuery;
  while (!Types.Contains(type)) type = TStatementType(type + 1);
  return type;
}

// Enumeration names without their "st": the monitor's caption of a set.
String StatementTypesCaption(TStatementTypes Types) {
  static constexpr const char* kNames[] = {"Query",  "Insert",      "Update",              "Delete",
                                           "Lock",   "Refresh",     "Custom",              "RefreshQuick",
                                           "RefreshCheckDeleted", "BatchUpdate", "RecCount"};
  String caption;
  // kNames follows enumeration order up to stRecCount. Example: {stInsert, stUpdate} gives
  // "Insert,Update".
  for (int i = 0; i <= stRecCount; ++i) {
    if (!Types.Contains(TStatementType(i))) continue;
    if (!caption.empty()) caption += ",";
    caption += kNames[i];
  }
  return caption;
}

// "P_" + digits + "_" prefixes that batching puts on parameter names.
String SuppressBatchPrefix(const String& Name) {
  // Example: "P_3_NAME" finds '_' at index 3 and returns "NAME". "P_3" has no second underscore
  // and returns an empty string. "Pname" or "X_1_A" is returned unchanged.
  if (Name.size() < 2 || (Name[0] != 'P' && Name[0] != 'p') || Name[1] != '_') return Name;
  const size_t pos = Name.find('_', 2);
  return pos == String::npos ? String() : Name.substr(pos + 1);
}

bool StartsWithText(const String& S, std::string_view Prefix) {
  // Only S is uppercased, so Prefix must be passed in upper case. The comparison is
  // case-insensitive on S alone: "where id" matches "WHERE".
  if (S.size() < Prefix.size()) return false;
  for (size_t i = 0; i < Prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(S[i])) != Prefix[i]) return false;
  return true;
}

TFieldDesc* FindDescByFieldNo(TData* Data, Integer FieldNo) {
  for (Integer i = 0; i < Data->Fields().Count(); ++i)
    if (Data->Fields()[i]->FieldNo() == FieldNo) return Data->Fields()[i];
  return nullptr;
}

// The record's slot takes Object: one reference for it, the one it held
// given back (after, so that the same object survives being put again).
void ShareObject(TData* Data, TFieldDesc* Desc, void* RecBuf, TSharedObject* Object) {
  Byte* slot = Data->FieldPtr(RecBuf, Desc);
  TSharedObject* held = Data->InternalGetObject(slot);
  // The same object already in the slot needs no reference change, and returning here avoids
  // releasing the object it would keep.
  if (held == Object) return;
  if (Object) Object->AddRef();
  void* handle = Object ? Object->GetGCHandle() : nullptr;
  // The slot stores the object's GC handle rather than the pointer.
  std::memcpy(slot, &handle, sizeof handle);
  if (held) held->Release();
}

// Assigns a statement text; rebuilt parameters stay as they are and the
// statements of a change need no macro scan.
void AssignUpdateText(TCustomDASQL* Command, const String& Text, bool KeepParams, bool LockMacros) {
  (void)LockMacros;
  Command->SetLockScanParams(KeepParams);
  try {
    Command->SetSQLText(Text);
  } catch (...) {
    // The lock flag is reset before the exception leaves, so a failed assignment does not leave
    // parameter scanning locked.
    Command->SetLockScanParams(false);
    throw;
  }
  Command->SetLockScanParams(false);
}

}  // namespace

// ---- construction ------------------------------------------------------------------------

TDADataSetUpdater::TDADataSetUpdater(TDADataSetService* Owner)
    : TDataSetUpdater(Owner),
      FDataSet(static_cast<TCustomDADataSet*>(TDataSetUpdater::FDataSet)),
      FDataSetService(Owner),
      FParamsInfo(std::make_unique<TDAParamsInfo>()) {
  FBatchSQLs.reserve(100);
}

TDADataSetUpdater::~TDADataSetUpdater() {
  // Batch parameters are emptied and then deleted. FUpdateQuery is only a pointer into components
  // owned here or by the user, so it is just nulled.
  ClearBatchParams();
  delete FBatchParams;
  FBatchParams = nullptr;
  FUpdateQuery = nullptr;
  // Kept components are freed while the watch still exists, so their removal notices reach a live
  // watch. The watch is freed last.
  for (TComponent*& component : FUpdateComponents) FreeAndNil(component);
  FreeAndNil(FWatch);
}

void TDADataSetUpdater::KeepUpdateComponent(TStatementType StatementType, TComponent* Component) {
  // The watch is created lazily on the first kept component and then serves every slot.
  if (!FWatch) FWatch = new TUpdateComponentsWatch(FUpdateComponents, FUpdateQuery);
  FWatch->FreeNotification(Component);
  FUpdateComponents[StatementType] = Component;
}

void TDADataSetUpdater::ClearBatchParams() {
  if (FBatchParams) FBatchParams->Clear();
}

// ---- what the dataset answers ---------------------------------------------------------

TLockMode TDADataSetUpdater::GetLockMode() const { return FDataSet->LockMode(); }
TCustomDAUpdateSQL* TDADataSetUpdater::GetUpdateObject() const { return FDataSet->UpdateObject(); }
TCRRecordSet* TDADataSetUpdater::GetIRecordSet() const { return FDataSet->FIRecordSet; }
TCRCommand* TDADataSetUpdater::GetICommand() const { return FDataSet->FICommand; }
TCustomDAConnection* TDADataSetUpdater::UsedConnection() const { return FDataSet->UsedConnection(); }
TDATransaction* TDADataSetUpdater::UsedTransaction() const { return FDataSet->UsedTransaction(); }
TDATransaction* TDADataSetUpdater::UsedUpdateTransaction() const { return FDataSet->UsedUpdateTransaction(); }
void TDADataSetUpdater::BeginConnection() { FDataSet->BeginConnection(true); }
void TDADataSetUpdater::EndConnection() { FDataSet->EndConnection(); }

// ---- base answers ------------------------------------------------------------------------

bool TDADataSetUpdater::UseParamType(TDAParam* Param) {
  (void)Param;
  // Base answer: a parameter's own type is ignored, so the loops below reset every parameter
  // through SetDefaultParamType.
  return false;
}

void TDADataSetUpdater::SetDefaultParamType(TDAParam* Param) { Param->SetParamType(ptInput); }

// Values come back from a statement when either ReturnParams or DMLRefresh is on.
bool TDADataSetUpdater::NeedReturnParams() { return FDataSet->Options().ReturnParams() || FDataSet->DMLRefresh(); }

bool TDADataSetUpdater::RefreshAfterInsertAllowed() {
  // Refresh after insert is skipped only when DMLRefresh is on and FullRefresh is off. Every other
  // combination allows it.
  return !(FDataSet->DMLRefresh() && !FDataSet->Options().FullRefresh());
}

// A connection is held ahead only for the state being posted: edit with edit preconnect, insert
// with insert preconnect.
bool TDADataSetUpdater::IsPreconnected() {
  return (FDataSet->State() == dsEdit && IsNeedEditPreconnect()) ||
         (FDataSet->State() == dsInsert && IsNeedInsertPreconnect());
}

// Base answer: no identity value. SetIdentityFieldValue therefore does nothing at this level.
bool TDADataSetUpdater::GetIdentityFieldValue(Variant& Value) {
  Value = Variant();
  return false;
}

bool TDADataSetUpdater::GetDefaultExpressionValue(const String& DefExpr, Variant& Value) {
  (void)DefExpr;
  Value = Variant();
  return false;
}

// ---- the update component -----------------------------------------------------------

TDAParams& TDADataSetUpdater::UpdateQueryParams() const {
  // The current component is either a dataset or an SQL command. Anything that is not a dataset is
  // treated as a command.
  if (auto* ds = dynamic_cast<TCustomDADataSet*>(FUpdateQuery)) return ds->Params();
  return static_cast<TCustomDASQL*>(FUpdateQuery)->Params();
}

TStringList& TDADataSetUpdater::UpdateQuerySQL() const {
  if (auto* ds = dynamic_cast<TCustomDADataSet*>(FUpdateQuery)) return ds->SQL();
  return static_cast<TCustomDASQL*>(FUpdateQuery)->SQL();
}

// Only a dataset has rows to close; a command is left as it is.
void TDADataSetUpdater::CloseUpdateQuery() {
  if (auto* ds = dynamic_cast<TCustomDADataSet*>(FUpdateQuery)) ds->Close();
}

// A fixed transaction always wins. Custom and refresh statements use the update transaction only
// when it is set and active, otherwise the dataset's ordinary one. All other types use
// UsedUpdateTransaction.
TDATransaction* TDADataSetUpdater::GetTransactionForUpdate(TStatementType StatementType) {
  if (FFixedTransaction) return FFixedTransaction;
  if (StatementType == stCustom || StatementType == stRefresh) {
    TDATransaction* update = FDataSet->UpdateTransaction();
    if (!(update && update->Active())) return UsedTransaction();
  }
  return UsedUpdateTransaction();
}

void TDADataSetUpdater::CheckUpdateQuery(TStatementType StatementType) {
  TComponent* component = FUpdateComponents[StatementType];
  // A kept component is reused and is only pointed at the dataset's current connection.
  if (component) {
    if (auto* ds = dynamic_cast<TCustomDADataSet*>(component))
      ds->SetConnection(UsedConnection());
    else if (auto* sql = dynamic_cast<TCustomDASQL*>(component))
      sql->SetConnection(UsedConnection());
    else
      Assert(false, "FUpdateQuery is " + ObjectClassName(*component));
  } else {
    TCustomDAConnection* connection = UsedConnection();
    Assert(connection != nullptr, "The dataset has no connection");
    // Owned by the dataset as a component, freed by this updater.
    component = connection->CreateDataSet(FDataSet);
    KeepUpdateComponent(StatementType, component);
  }
  FUpdateQuery = component;

  if (auto* ds = dynamic_cast<TCustomDADataSet*>(component)) {
    ds->SetLockDebug(true);
    // Closed before the transaction and options change, so the new settings take effect for the
    // next run.
    ds->Close();
    ds->SetTransaction(GetTransactionForUpdate(StatementType));
    ds->SetEncryption(FDataSet->Encryption());
    ds->CheckDataSetService();
    ds->CheckIRecordSet();
    if (ds->FIRecordSet) ds->FIRecordSet->SetComponent(ds);
    // A batch run gets its parameters whole from FBatchParams in PerformSQL. Parameter checking is
    // turned off and the old list is dropped so the text does not rebuild them.
    if (StatementType == stBatchUpdate) {
      ds->SetParamCheck(false);
      ds->Params().Clear();
    }
    ds->SetReadOnly(true);
    // Data-handling options follow the owning dataset, so values read back here are trimmed and
    // nulled the same way.
    TDADataSetOptions& own = FDataSet->Options();
    TDADataSetOptions& options = ds->Options();
    options.SetNumberRange(false);
    options.SetTrimFixedChar(own.TrimFixedChar());
    options.SetTrimVarChar(own.TrimVarChar());
    options.SetSetEmptyStrToNull(own.SetEmptyStrToNull());
    options.SetFullRefresh(own.FullRefresh());
    options.SetInsertAllSetFields(own.InsertAllSetFields());
    options.SetCompressBlobMode(own.CompressBlobMode());
    options.SetFlatBuffers(true);
    // Long-string handling only matters for statements whose rows are read back into the record.
    if (StatementType == stRefresh || StatementType == stRefreshQuick || StatementType == stRefreshCheckDeleted)
      options.SetLongStrings(own.LongStrings());
    SetUpdateQueryOptions(StatementType);
  } else if (auto* sql = dynamic_cast<TCustomDASQL*>(component)) {
    sql->SetLockDebug(true);
    sql->SetTransaction(GetTransactionForUpdate(StatementType));
  }
}

String TDADataSetUpdater::GetUpdateStatement(TStatementType StatementType) {
  TStrings* list = FDataSet->GetUpdateSQLIndex(StatementType);
  if (!list) return {};
  String text = list->Text();
  // A refresh text that starts with WHERE is only a condition. Example: "WHERE ID = :ID" drops its
  // first 5 characters, trims to "ID = :ID", and SQLAddWhere adds that to the base SQL (in
  // compatibility mode) or to the final SQL.
  if (StatementType == stRefresh) {
    const String trimmed = Trim(text);
    if (StartsWithText(trimmed, "WHERE")) {
      const String base = SQLGeneratorCompatibility ? FDataSet->BaseSQL() : FDataSet->FinalSQL();
      text = FDataSet->SQLAddWhere(base, Trim(trimmed.substr(5)));
    }
  } else if (StatementType == stLock) {
    const String trimmed = Trim(text);
    // A lock text starting with FOR is a suffix on the refresh statement. Example: "FOR UPDATE"
    // becomes the resolved refresh text, then CRLF, then "FOR UPDATE".
    if (StartsWithText(trimmed, "FOR")) text = GetUpdateStatement(stRefresh) + "\r\n" + trimmed;
  }
  return text;
}

bool TDADataSetUpdater::UseSQLGeneratorParams(TStatementTypes StatementTypes) {
  // Quick refreshes never use generator parameters. Non-refresh sets always do. A refresh does
  // only when the dataset has no parameters and FullRefresh is off.
  if (HasAny(StatementTypes, {stRefreshQuick, stRefreshCheckDeleted})) return false;
  if (!StatementTypes.Contains(stRefresh)) return true;
  if (FDataSet->Params().Count() > 0) return false;
  return !FDataSet->Options().FullRefresh();
}

void TDADataSetUpdater::CheckUpdateSQL(const String& SQL, TStatementTypes StatementTypes, bool UseGenerator) {
  FParamsInfo->Clear();
  FGenerated = false;
  // A lock with refresh runs as the lock alone, so {stLock, stRefresh} resolves to stLock. Any
  // other set of several types resolves to stCustom.
  if (StatementTypes.Contains(stLock) && StatementTypes.Contains(stRefresh)) StatementTypes.Exclude(stRefresh);
  const TStatementType type = SingleType(StatementTypes);

  FUpdateQuery = nullptr;
  TCustomDAUpdateSQL* updateObject = GetUpdateObject();
  // A component the user set on the update object takes precedence. Its own text and parameters
  // are used, so autocommit, text choice and preparing below are all skipped.
  if (TComponent* user = updateObject ? updateObject->GetObjectIndex(type) : nullptr) {
    // A user component runs with its own text and parameters.
    FUpdateQuery = user;
    auto* ds = dynamic_cast<TCustomDADataSet*>(user);
    // An empty text is an error unless the component is a dataset that generates its SQL itself.
    if ((!ds || !ds->SQLAutoGenerated()) && Trim(UpdateQuerySQL().Text()).empty())
      DatabaseError(SUpdateObjectEmptySQL);
    return;
  }
  CheckUpdateQuery(type);
  Assert(FUpdateQuery != nullptr, "FUpdateQuery = nil. StatementTypes = " + std::to_string(StatementTypes.Bits()));
  auto* ds = dynamic_cast<TCustomDADataSet*>(FUpdateQuery);
  auto* command = dynamic_cast<TCustomDASQL*>(FUpdateQuery);

  // Autocommit is on only for data-changing statements, and only when the dataset itself
  // autocommits.
  const bool autoCommit =
      HasAny(StatementTypes, {stInsert, stUpdate, stDelete, stBatchUpdate}) && FDataSet->AutoCommit();
  if (ds)
    ds->SetAutoCommit(autoCommit);
  else
    command->SetAutoCommit(autoCommit);

  // The text is taken from the first non-empty source: the collected batch for stBatchUpdate,
  // otherwise the SQL argument, then the update object's list, then the dataset's own update text
  // with its macros expanded, and finally the generator below.
  String text = type == stBatchUpdate ? PrepareBatch(FBatchSQLs) : SQL;
  if (text.empty() && updateObject) {
    if (TStringList* list = updateObject->GetSQLIndex(type)) text = list->Text();
  }
  if (text.empty()) {
    text = GetUpdateStatement(type);
    if (!text.empty() && FDataSet->Macros().Count() > 0) FDataSet->Macros().Expand(text);
  }
  const bool batching = BatchUpdate();
  TCustomDAConnection* connection = UsedConnection();
  const bool disconnectedMode = connection && connection->Options()->DisconnectedMode();
  const bool prepareUpdateSQL = FDataSet->Options().PrepareUpdateSQL();
  if (text.empty() && UseGenerator) {
    TDASQLGenerator* generator = FDataSetService->SQLGenerator();
    // -1 tells the generator that no batch index applies.
    const Integer batchIndex = batching ? FBatchStatements : -1;
    const bool generatorParams = UseSQLGeneratorParams(StatementTypes);
    generator->SetSubstituteParamName(generatorParams);
    // At run time only modified fields are written unless UpdateAllFields is set. At design time
    // every field is written.
    const bool modifiedOnly =
        !FDataSet->HasState(csDesigning) && !FDataSet->Options().UpdateAllFields();
    text = generator->GenerateSQL(*FParamsInfo, _TStatementType(type), modifiedOnly, batchIndex);
    FGenerated = true;
    if (ds) ds->Encryption().SetFields(generator->RefreshSQLFields());
    TDAParams& params = UpdateQueryParams();
    // Parameters are rebuilt in FParamsInfo order, so WriteUQParams and ReadUQParams can pair
    // parameter i with info i.
    if (generatorParams) {
      params.Clear();
      for (Integer i = 0; i < FParamsInfo->Count(); ++i) {
        TDAParamInfo* info = FParamsInfo->Items(i);
        params.CreateParam(ftUnknown, info->ParamName, TParamType(info->ParamType));
      }
    }
    // An unchanged text is kept on a component that prepares update SQL, so its prepared state
    // survives. Otherwise the text is reassigned, and always in disconnected mode.
    if (UpdateQuerySQL().Text() != text || !prepareUpdateSQL || disconnectedMode) {
      const bool lockMacros = HasAny(StatementTypes, {stInsert, stUpdate, stDelete});
      AssignUpdateText(ds ? ds->Command() : command, text, generatorParams, lockMacros);
    }
  }

  // While batching, each ordinary statement is appended to FBatchSQLs instead of running alone.
  // Lock, refresh and the batch run itself are excluded.
  if (batching && type != stBatchUpdate && type != stLock && type != stRefresh) {
    if (!FGenerated) {
      // A hand-written text gets its parameters renamed with the indexed prefix and the statement
      // number, for example a number of 2 gives the suffix "2_", so names stay distinct across the
      // batch. Generated text already carries the batch index.
      const String prefix = ":" + TDASQLGenerator::IndexedPrefix() + std::to_string(FBatchStatements) + "_";
      text = GetICommand()->ParseSQL(text, nullptr, prefix);
    }
    if (!text.empty()) {
      if (!FBatchSQLs.empty()) FBatchSQLs += "\r\n";
      FBatchSQLs += text;
      FBatchSQLs += GetSQLSeparator();
      // Advancing the count gives the next statement its own prefix. PerformSQL also uses it as
      // the most rows a batch run may touch.
      ++FBatchStatements;
    }
  }

  // A changed hand-written text drops the old parameters before it is set, so the component
  // rebuilds them from the new text.
  if (!FGenerated && UpdateQuerySQL().Text() != text) {
    UpdateQueryParams().Clear();
    UpdateQuerySQL().SetText(text);
  }

  // Preparing is skipped while batching and in disconnected mode. A dataset prepares on its next
  // open through AutoPrepare; a command prepares now.
  if (prepareUpdateSQL && !disconnectedMode && !batching) {
    if (ds)
      ds->Options().SetAutoPrepare(true);
    else
      command->Prepare();
  }
}

// ---- parameters --------------------------------------------------------------------------

TField* TDADataSetUpdater::FieldByParamName(String& ParamName, bool& Old, Integer& FieldNo, bool& Master) {
  TField* field = nullptr;
  const String whole = ParamName;
  String name = ParamName;
  // "OLD_" is stripped first, then "MAS_" (only when a master dataset is active). Example:
  // "OLD_MAS_ID" gives Old and Master and looks up "ID" in the master.
  Old = StartsWithText(name, "OLD_");
  if (Old) name = name.substr(4);
  TDataSet* source = FDataSet;
  Master = false;
  if (FDataSet->IsMasterDatasetActive() && StartsWithText(name, "MAS_")) {
    Master = true;
    name = name.substr(4);
    source = FDataSet->MasterSource()->DataSet();
  }
  if (Old || Master) {
    // A field named with the prefix itself wins over the prefix's meaning.
    field = FDataSet->FindField(whole);
    if (field) {
      Old = false;
      Master = false;
    } else {
      ParamName = name;
    }
  }
  if (field) {
    FieldNo = -1;
    return field;
  }
  FieldNo = -1;
  if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) {
    // Digits only, and within 32 bits: a field number; anything else a name.
    Integer number = 0;
    const char* first = name.data();
    const char* last = first + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // Example: "12" selects field number 12 of the source. "12a" stops early and "99999999999"
    // overflows, so both fall through to a lookup by name. FieldNo keeps the number even when no
    // field has it, and WriteUQParams uses it to find a descriptor.
    if (error == std::errc() && end == last) {
      FieldNo = number;
      for (Integer i = 0; i < source->Fields().Count(); ++i) {
        TField* candidate = source->Fields().Fields(i);
        if (candidate->FieldNo() == number) {
          field = candidate;
          break;
        }
      }
    }
  }
  if (!field) field = source->FindField(name);
  return field;
}

void TDADataSetUpdater::AssignFieldValueEx(TDAParam* Param, TField* Field, bool Old, bool Master) {
  // An output or result parameter, when parameter types count, only takes the field's type and a
  // null value.
  if (UseParamType(Param) && (Param->ParamType() == ptOutput || Param->ParamType() == ptResult)) {
    Param->SetDataType(Field->DataType());
    Param->SetAsVariant(Null());
    return;
  }
  // Master values come from the master's TField, old or current. Record-set descriptors belong to
  // this dataset only.
  if (Master) {
    Param->AssignFieldValue(Field, Old ? Field->OldValue() : Field->Value());
    return;
  }
  TCRRecordSet* recordSet = GetIRecordSet();
  TFieldDesc* desc = FindDescByFieldNo(recordSet, Field->FieldNo());
  // The descriptor is found by field number first, then by name. A missing descriptor raises a
  // no-corresponding-parameter error.
  if (!desc) desc = recordSet->FindField(Field->FieldName());
  if (!desc) DatabaseError(Format(SNoCorrespondParam, Param->Name()));
  FDataSet->AssignFieldValue(Param, desc, Old);
}

void TDADataSetUpdater::WriteUQParams(TStatementTypes StatementTypes) {
  TDAParams& own = UpdateQueryParams();
  const bool batching = BatchUpdate() && !StatementTypes.Contains(stBatchUpdate);
  TDAParams* params = &own;
  Integer start = 0;
  // While batching, this statement's parameters are appended to FBatchParams, which grows across
  // statements. Example: 4 kept plus 3 new makes 7, and start = 7 - 3 = 4 marks the first new one.
  if (batching) {
    if (!FBatchParams) FBatchParams = new TDAParams(nullptr);
    for (Integer i = 0; i < own.Count(); ++i) {
      TDAParam* source = own.Items(i);
      TDAParam* copy = static_cast<TDAParam*>(FBatchParams->Add());
      copy->SetDataType(source->DataType());
      copy->SetName(source->Name());
      copy->SetParamType(source->ParamType());
    }
    params = FBatchParams;
    start = FBatchParams->Count() - own.Count();
  }
  const bool refresh = StatementTypes.Contains(stRefresh);
  const bool quick = HasAny(StatementTypes, {stRefreshQuick, stRefreshCheckDeleted});
  const bool anyRefresh = refresh || quick;
  // Old values are not used while inserting, except during a deferred post.
  const bool inserting = FDataSet->State() == dsInsert && !FDataSet->FInDeferredPost;
  // A detail linked by parameters keeps its own parameters in a refresh.
  const bool paramDetail = refresh && FDataSet->MasterSource() && FDataSet->MasterFields().empty() &&
                           FDataSet->DetailFields().empty() && FDataSet->Params().Count() > 0;
  for (Integer i = start; i < params->Count(); ++i) {
    TDAParam* param = params->Items(i);
    Integer infoIndex = i;
    // For a refresh, the info entries line up with the last parameters. Example: 5 parameters and
    // 3 infos map i = 2 to info 0, while i = 0 gives -2 and falls back to name lookup.
    if (batching)
      infoIndex = i - start;
    else if (refresh && FParamsInfo->Count() > 0)
      infoIndex = i + FParamsInfo->Count() - params->Count();

    bool old = false;
    bool master = false;
    TField* field = nullptr;
    Integer fieldNo = -1;
    String name;
    if (FParamsInfo->Count() > 0 && !quick && (infoIndex >= 0 || !refresh) && infoIndex < FParamsInfo->Count()) {
      TDAParamInfo* info = FParamsInfo->Items(infoIndex);
      old = info->Old;
      field = FDataSet->GetField(info->FieldDesc);
      name = param->Name();
    } else {
      name = FDataSet->GetSQLInfo()->UnQuote(param->Name());
      if (batching) name = SuppressBatchPrefix(name);
      // In a parameter-linked detail refresh, a name the dataset already has as a parameter is not
      // looked up as a field.
      if (!(paramDetail && FDataSet->Params().FindParam(name)))
        field = FieldByParamName(name, old, fieldNo, master);
    }
    const bool oldValue = old && !inserting;
    if (field) {
      AssignFieldValueEx(param, field, oldValue, master);
    } else {
      Assert(!name.empty(), "Parameter without a name");
      TCRRecordSet* recordSet = GetIRecordSet();
      TFieldDesc* desc = fieldNo >= 0 ? FindDescByFieldNo(recordSet, fieldNo) : nullptr;
      if (!desc) desc = recordSet->FindField(name);
      TDAParam* datasetParam = FDataSet->Params().FindParam(name);
      // Object, array and table values always come from the current record. Next, a dataset
      // parameter of the same name is used for refreshes or result parameters. Then the record's
      // descriptor. With none of these and no BeforeUpdateExecute handler, only output and result
      // parameters are allowed. With a handler the parameter is left for it, and PerformSQL later
      // checks its data type.
      if (desc && (desc->DataType() == dtObject || desc->DataType() == dtArray || desc->DataType() == dtTable)) {
        FDataSet->AssignFieldValue(param, desc, false);
      } else if (datasetParam && (anyRefresh || datasetParam->ParamType() == ptResult)) {
        param->Assign(datasetParam);
      } else if (desc) {
        FDataSet->AssignFieldValue(param, desc, oldValue);
      } else if (!FDataSet->AssignedBeforeUpdateExecute()) {
        if (!UseParamType(param)) SetDefaultParamType(param);
        if (param->ParamType() != ptOutput && param->ParamType() != ptResult)
          DatabaseError(Format(SNoCorrespondParam, param->Name()));
      }
    }
    // Each parameter's type is reset unless parameter types are in use.
    if (!UseParamType(param)) SetDefaultParamType(param);
  }
  // Quick refreshes of a detail also get the master's link parameters.
  if (quick && FDataSet->IsMasterDatasetActive()) FDataSet->SetMasterParams(params);
}

// ---- running a statement -------------------------------------------------------------

void TDADataSetUpdater::UpdateExecute(TStatementTypes StatementTypes) {
  TCustomDAConnection* connection = UsedConnection();
  // Monitoring runs unless the dataset's debug lock is set, and needs either an active SQL monitor
  // or the dataset's Debug flag. The before and after calls share messageID, so the monitor can
  // pair them.
  const bool monitor = !FDataSet->FLockDebug &&
                       ((connection && TDBAccessUtils::SQLMonitorClass(connection)->HasMonitor()) || FDataSet->Debug());
  Integer messageID = 0;
  const String caption = monitor ? StatementTypesCaption(StatementTypes) : String();
  if (monitor)
    TDBAccessUtils::SQLMonitorClass(connection)->SQLExecute(FDataSet, UpdateQuerySQL().Text(), &UpdateQueryParams(), caption,
                                              messageID, true);
  if (auto* ds = dynamic_cast<TCustomDADataSet*>(FUpdateQuery))
    ds->Execute();
  else
    static_cast<TCustomDASQL*>(FUpdateQuery)->Execute();
  if (monitor)
    TDBAccessUtils::SQLMonitorClass(connection)->SQLExecute(FDataSet, UpdateQuerySQL().Text(), &UpdateQueryParams(), caption,
                                              messageID, false);
}

std::byte* TDADataSetUpdater::CurrentRecBuf() {
  // During cache processing the record being applied is the new cache buffer; otherwise it is the
  // active buffer, which may be null.
  if (FDataSet->InCacheProcessing()) return FDataSet->FNewCacheRecBuf;
  std::byte* buffer = nullptr;
  FDataSet->GetActiveRecBuf(buffer);
  return buffer;
}

bool TDADataSetUpdater::PerformSQL(const String& SQL, TStatementTypes StatementTypes) {
  BeginConnection();
  // EndConnection runs on every exit, including the early false return and exceptions.
  struct EndGuard {
    TDADataSetUpdater* self;
    ~EndGuard() { self->EndConnection(); }
  } endGuard{this};

  CheckUpdateSQL(SQL, StatementTypes, true);
  // An empty statement writes nothing and returns false. PerformAppend turns that into an error
  // under StrictUpdate.
  if (UpdateQuerySQL().Count() == 0) return false;

  // A batch run is the set holding stBatchUpdate alone. Any other set while BatchUpdate is on is
  // only collected.
  const bool batchRun = StatementTypes == TStatementTypes{stBatchUpdate};
  const bool batching = BatchUpdate() && !batchRun;
  auto* ds = dynamic_cast<TCustomDADataSet*>(FUpdateQuery);
  // The component is closed and its parameter objects released on every exit.
  struct ReleaseGuard {
    TDADataSetUpdater* self;
    bool releaseObjects;
    // Declared after endGuard, so it runs first: the component closes, and parameter objects are
    // freed, before the connection ends. A batch run keeps its parameter objects.
    ~ReleaseGuard() {
      if (!self->FUpdateQuery) return;
      try {
        self->CloseUpdateQuery();
      } catch (...) {
        // The statement's own error, if any, is the one that leaves.
      }
      if (releaseObjects) {
        TDAParams& params = self->UpdateQueryParams();
        for (Integer i = 0; i < params.Count(); ++i) params.Items(i)->FreeObject();
      }
    }
  } releaseGuard{this, !batchRun};

  TDAParams& params = UpdateQueryParams();
  if (batchRun) {
    // A batch run takes every parameter collected from the earlier statements at once.
    if (FBatchParams) params.Assign(FBatchParams);
  } else {
    WriteUQParams(StatementTypes);
  }

  // A collected batch statement does not run yet, so neither handler is called for it.
  if (!batching) {
    // The parameters count as user-checked only while the handler runs. The guard restores
    // ctGenerated even if it throws.
    params.SetParamsChangeType(ctUserChecked);
    struct ChangeTypeGuard {
      TDAParams& params;
      ~ChangeTypeGuard() { params.SetParamsChangeType(ctGenerated); }
    } changeTypeGuard{params};
    FDataSet->DoBeforeUpdateExecute(FDataSet, StatementTypes, &params);
    if (FDataSet->AssignedBeforeUpdateExecute()) {
      for (Integer i = 0; i < params.Count(); ++i) {
        TDAParam* param = params.Items(i);
        // A handler must give every non-result parameter a data type. An ftUnknown left behind is
        // an error.
        if (param->DataType() == ftUnknown && param->ParamType() != ptResult)
          DatabaseError(Format(SUnknownParamDataType, param->Name()));
      }
    }
    UpdateExecute(StatementTypes);
  }

  const bool quick = StatementTypes == TStatementTypes{stRefreshQuick} ||
                     StatementTypes == TStatementTypes{stRefreshCheckDeleted};
  if (ds && quick) {
    if (StatementTypes.Contains(stRefreshCheckDeleted))
      CheckDeletedRecords();
    else
      RefreshQuickRecords();
  } else if (ds && HasAny(StatementTypes, {stLock, stRefresh}) && ds->IsQuery()) {
    // A lock or refresh reads rows, so its row count is the rows affected. Under StrictUpdate, any
    // count other than 1 is an error.
    const Integer count = ds->RecordCount();
    FDataSet->FRowsAffected = count;
    if (FDataSet->Options().StrictUpdate() && count != 1) DatabaseError(Format(SRefreshFailedCount, count));
    // Lock results are read back only when the check mode compares or refreshes, and not when the
    // record was refreshed before editing.
    const bool copyLock = (FCheckMode == cmException || FCheckMode == cmRefresh) &&
                          !FDataSet->RefreshOptions().Contains(roBeforeEdit);
    if (StatementTypes.Contains(stRefresh) || copyLock) ReadUQFields(StatementTypes, ds->Data);
  } else if (!batching) {
    const Integer rows = ds ? ds->RowsAffected() : static_cast<TCustomDASQL*>(FUpdateQuery)->RowsAffected();
    FDataSet->FRowsAffected = rows;
    // A batch may touch one row per statement, not one in all.
    const Integer most = batchRun ? std::max<Integer>(FBatchStatements, 1) : 1;
    if (FDataSet->Options().StrictUpdate() && (rows == 0 || rows > most))
      DatabaseError(Format(SUpdateFailedCount, rows));
    if (NeedReturnParams() || StatementTypes.Contains(stRefresh)) {
      if (ReturnParamsAsFields() && ds)
        ReadUQFields(StatementTypes, ds->Data);
      else
        ReadUQParams(ds ? ds->FIRecordSet : nullptr);
    }
  }

  // The record's changed indicators are cleared whatever was written.
  if (std::byte* buffer = CurrentRecBuf()) {
    TData* data = FDataSet->Data;
    for (Integer i = 0; i < data->Fields().Count(); ++i) data->SetChanged(data->Fields()[i], buffer, false);
  }

  // A lock is no change: on a connection of several transactions the fixed
  // transaction's count of uncommitted statements would drop by one here;
  // no provider of this system runs several transactions.

  if (!batching) FDataSet->DoAfterUpdateExecute(FDataSet, StatementTypes, &params);
  return true;
}

// ---- reading results back ------------------------------------------------------------

void TDADataSetUpdater::ReadUQParams(TCRRecordSet* UpdateRecordSet) {
  TDAParams& params = UpdateQueryParams();
  TCRRecordSet* recordSet = GetIRecordSet();
  for (Integer i = 0; i < params.Count(); ++i) {
    TDAParam* param = params.Items(i);
    const TParamType direction = param->ParamType();
    // When parameter types count, input-only parameters return nothing and are skipped.
    if (UseParamType(param) && direction != ptOutput && direction != ptInputOutput && direction != ptResult) continue;
    TField* field = nullptr;
    bool old = false;
    // With generator info, parameter i pairs with info i, and parameters past the info are
    // skipped. Otherwise the field is found by name, and master-field parameters are never written
    // back.
    if (FParamsInfo->Count() > 0) {
      if (i >= FParamsInfo->Count()) continue;
      TDAParamInfo* info = FParamsInfo->Items(i);
      old = info->Old;
      field = FDataSet->GetField(info->FieldDesc);
    } else {
      String name = FDataSet->GetSQLInfo()->UnQuote(param->Name());
      bool master = false;
      Integer fieldNo = -1;
      field = FieldByParamName(name, old, fieldNo, master);
      if (master) field = nullptr;
    }
    if (!field || old || !FDataSet->CanRefreshField(field)) continue;
    // Field numbers start at 1, so the descriptor index is the number minus 1.
    TFieldDesc* desc = recordSet->Fields()[field->FieldNo() - 1];
    const bool readOnly = field->ReadOnly();
    field->SetReadOnly(false);
    struct ReadOnlyGuard {
      TField* field;
      bool value;
      ~ReadOnlyGuard() { field->SetReadOnly(value); }
    } readOnlyGuard{field, readOnly};
    // In cache processing writes go to the new-value buffer; otherwise to the buffer of the
    // current state. The guard restores the state even on an exception.
    TDataSetState saved = FDataSet->SetTempState(FDataSet->InCacheProcessing() ? dsNewValue : FDataSet->State());
    struct StateGuard {
      TCustomDADataSet* ds;
      TDataSetState saved;
      ~StateGuard() { ds->RestoreState(saved); }
    } stateGuard{FDataSet, saved};
    const Word type = desc->DataType();
    TSharedObject* object = param->IsSharedObject() ? param->ParamObject() : nullptr;
    // Plain values are written through the field. A value that is already equal is left alone, so
    // the field is not marked changed.
    if (!object || !UpdateRecordSet || !desc->IsComplex() || type == dtExtString || type == dtExtWideString ||
        type == dtExtVarBytes || type == dtVariant) {
      if (param->GetIsNull()) {
        if (!field->IsNull()) field->Clear();
      } else if (!VarEqual(field->Value(), param->Value())) {
        field->SetValue(param->Value());
      }
      continue;
    }
    // A blob or object came back in the parameter: the record takes that
    // object itself. The parameter still holds its own reference, so the
    // record's object may be the very same one.
    if (std::byte* buffer = CurrentRecBuf()) {
      ShareObject(FDataSet->Data, desc, buffer, object);
      FDataSet->Data->SetNull(desc, buffer, param->GetIsNull());
      if ((type == dtBlob || type == dtMemo || type == dtWideMemo) &&
          (FDataSet->State() == dsEdit || FDataSet->State() == dsInsert))
        if (auto* blob = dynamic_cast<TBlob*>(object)) blob->EnableRollback();
    }
  }
}

void TDADataSetUpdater::ReadUQFields(TStatementTypes StatementTypes, TData* RecordSet) {
  // Only the first fetched row is read. The guard frees the buffer even when the set is empty.
  if (!RecordSet) return;
  void* buffer = nullptr;
  RecordSet->AllocRecBuf(buffer);
  struct FreeGuard {
    TData* data;
    void* buffer;
    ~FreeGuard() { data->FreeRecBuf(buffer); }
  } freeGuard{RecordSet, buffer};
  RecordSet->SetToBegin();
  RecordSet->GetNextRecord(buffer);
  if (RecordSet->Eof()) return;
  bool changed = false;
  CopyRecBuf(StatementTypes, RecordSet, static_cast<std::byte*>(buffer), changed);
}

void TDADataSetUpdater::CopyRecBuf(TStatementTypes StatementTypes, TData* Source, std::byte* SourceBuf,
                                   bool& RecordWasChanged) {
  TData* data = FDataSet->Data;
  std::byte* target = CurrentRecBuf();
  if (!target) return;
  // Compare mode (lock with cmException, no refresh before edit) writes nothing. It checks each
  // fetched value against the record and raises SRecordChanged on the first difference.
  const bool compare = StatementTypes.Contains(stLock) && FCheckMode == cmException &&
                       !FDataSet->RefreshOptions().Contains(roBeforeEdit);
  const bool refresh = HasAny(StatementTypes, {stRefresh, stRefreshQuick});
  TDASQLGenerator* generator = FDataSetService->SQLGenerator();
  // A buffer that holds references of its own gives them back while its
  // objects are replaced, and takes them again for what it holds after.
  const bool ownReferences = !FDataSet->InCacheProcessing() && !compare;
  // The record's complex-field references are given back here and taken again by the guard, so
  // replacing objects does not leak or double-count.
  if (ownReferences) FDataSet->FreeRefComplexFields(target, true);
  struct AddRefGuard {
    TCustomDADataSet* ds;
    std::byte* target;
    bool on;
    ~AddRefGuard() {
      if (on) ds->AddRefComplexFields(target);
    }
  } addRefGuard{FDataSet, target, ownReferences};
  for (Integer i = 0; i < Source->Fields().Count(); ++i) {
    TFieldDesc* sourceDesc = Source->Fields()[i];
    // Child fields are skipped; their parent carries them.
    if (sourceDesc->ParentField()) continue;
    TFieldDesc* targetDesc = nullptr;
    // A generated alias differs from the actual name and is decoded to a field index. An index out
    // of range falls back to lookup by name.
    if (sourceDesc->Name() != sourceDesc->ActualName()) {
      const Integer index = generator ? generator->DecodeFieldIndex(sourceDesc->Name()) : -1;
      if (index >= 0 && index < data->Fields().Count()) targetDesc = data->Fields()[index];
    }
    if (!targetDesc) targetDesc = data->FindField(sourceDesc->Name());
    if (!targetDesc) continue;
    const Word type = sourceDesc->DataType();
    const bool simple = !sourceDesc->IsComplex() || type == dtExtString || type == dtExtWideString ||
                        type == dtExtVarBytes;
    if (simple) {
      TField* field = FDataSet->GetField(targetDesc);
      Variant fetched;
      Source->GetMappedFieldAsVariant(sourceDesc, SourceBuf, fetched);
      if (compare) {
        if (!field) continue;
        // While editing, inserting, setting a key or with cached updates, the comparison is made
        // against the old buffer.
        const bool useOld = FDataSet->State() == dsEdit || FDataSet->State() == dsInsert ||
                            FDataSet->State() == dsSetKey || FDataSet->CachedUpdates();
        Variant current;
        data->GetMappedFieldAsVariant(targetDesc, useOld ? FDataSet->GetOldRecBuf() : target, current);
        if (!LockCompare(current, fetched)) DatabaseError(SRecordChanged);
        continue;
      }
      // Quick-refresh fields only mark the record as changed when their value moved; the value is
      // still copied.
      if (IsRefreshQuickField(targetDesc)) {
        Variant current;
        data->GetMappedFieldAsVariant(targetDesc, target, current);
        if (!LockCompare(current, fetched)) RecordWasChanged = true;
      }
      data->PutFieldAsVariant(targetDesc, target, fetched, true);
    } else if (refresh && !compare && targetDesc->IsComplex() && targetDesc->DataType() == type) {
      // Blobs and objects are shared with the fetched row, not copied: the
      // record keeps them after the update component lets its rows go.
      TSharedObject* object = Source->InternalGetObject(Source->FieldPtr(SourceBuf, sourceDesc));
      if (object) ShareObject(data, targetDesc, target, object);
      data->SetNull(targetDesc, target, !object || Source->GetNull(sourceDesc, SourceBuf));
      if ((type == dtBlob || type == dtMemo || type == dtWideMemo) &&
          (FDataSet->State() == dsEdit || FDataSet->State() == dsInsert))
        if (auto* blob = dynamic_cast<TBlob*>(object)) blob->EnableRollback();
    }
  }
  // Cursor and record are refreshed only for a plain refresh that runs outside cache processing
  // and outside a refresh made during an update.
  if (refresh && !compare && !FDataSet->InCacheProcessing() && !FRefreshInUpdate) {
    FDataSet->UpdateCursorPos();
    static_cast<TMemData*>(data)->RefreshRecord(target);
  }
}

// ---- identity values and one-value queries ---------------------------------------

void TDADataSetUpdater::SetIdentityFieldValue() {
  TCRFieldDesc* identity = FDataSetService->IdentityField();
  Variant value;
  // Nothing happens without an identity field or a value. At this level GetIdentityFieldValue
  // always returns false.
  if (!identity || !GetIdentityFieldValue(value)) return;
  if (TField* field = FDataSet->GetField(identity)) {
    const bool readOnly = field->ReadOnly();
    field->SetReadOnly(false);
    // The value is written as a new value with read-only lifted. State and read-only are restored
    // on both the normal and the exception path.
    const TDataSetState saved = FDataSet->SetTempState(dsNewValue);
    try {
      field->SetNewValue(value);
    } catch (...) {
      FDataSet->RestoreState(saved);
      field->SetReadOnly(readOnly);
      throw;
    }
    FDataSet->RestoreState(saved);
    field->SetReadOnly(readOnly);
  } else {
    // An identity with no TField is written straight into the new record buffer.
    FDataSet->Data->PutFieldAsVariant(identity, FDataSet->GetNewRecBuf(), value);
  }
}

Variant TDADataSetUpdater::SelectDbValue(const String& OperationName, const String& SQL) {
  CheckUpdateQuery(stCustom);
  // The stCustom slot is only filled by CheckUpdateQuery through CreateDataSet, so the component
  // there is a dataset.
  auto* ds = static_cast<TCustomDADataSet*>(FUpdateQuery);
  ds->SQL().SetText(SQL);
  BeginConnection();
  struct EndGuard {
    TDADataSetUpdater* self;
    ~EndGuard() { self->EndConnection(); }
  } endGuard{this};
  TCustomDAConnection* connection = UsedConnection();
  Integer messageID = 0;
  const bool monitor = connection && TDBAccessUtils::SQLMonitorClass(connection)->HasMonitor();
  if (monitor) TDBAccessUtils::SQLMonitorClass(connection)->SQLExecute(FDataSet, SQL, &ds->Params(), OperationName, messageID, true);
  ds->Execute();
  // The result is the first field of the first row. With no fields it is an empty Variant.
  Variant value = ds->Fields().Count() > 0 ? ds->Fields().Fields(0)->Value() : Variant();
  ds->Close();
  if (monitor) TDBAccessUtils::SQLMonitorClass(connection)->SQLExecute(FDataSet, SQL, &ds->Params(), OperationName, messageID, false);
  return value;
}

void TDADataSetUpdater::UnprepareUpdateObjects() {
  // Only kept dataset components are unprepared; empty slots and commands are passed over.
  for (TComponent* component : FUpdateComponents)
    if (auto* ds = dynamic_cast<TCustomDADataSet*>(component)) ds->UnPrepare();
}

// ---- the three entry points ------------------------------------------------------------

bool TDADataSetUpdater::PerformAppend() {
  const bool result = PerformSQL({}, TStatementTypes{stInsert});
  // A false result means no insert statement. Under StrictUpdate it is reported as zero rows
  // updated.
  if (!result) {
    if (FDataSet->Options().StrictUpdate()) DatabaseError(Format(SUpdateFailedCount, 0));
    return false;
  }
  SetIdentityFieldValue();
  // The last insert id comes only from a dataset component; a command leaves it unchanged.
  if (auto* ds = dynamic_cast<TCustomDADataSet*>(FUpdateQuery)) FDataSet->FLastInsertId = ds->LastInsertId();
  if (FDataSet->RefreshOptions().Contains(roAfterInsert) && RefreshAfterInsertAllowed())
    PerformRefreshRecordInUpdate();
  return true;
}

bool TDADataSetUpdater::PerformUpdate() { return PerformUpdateDelete(stUpdate); }

bool TDADataSetUpdater::PerformDelete() { return PerformUpdateDelete(stDelete); }

}  // namespace varnoth
