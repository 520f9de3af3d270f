// The dataset's life cycle, properties, and its binding to the record set
// and the connection.
#include "components/DBAccessDataSet.h"

#include "components/DBAccessConnection.h"
#include "components/DBAccessTransaction.h"

namespace varnoth {


TDACursorField::TDACursorField(TComponent* Owner) : TField(Owner) { SetDataType(ftCursor); }
TCRCursor* TDACursorField::AsCursor() { return nullptr; }

Word TDADataSetMapRules::GetDataType(TFieldType FieldType) const { return Word(FieldType); }
TFieldTypeInfos& TDADataSetMapRules::GetFieldTypeInfos() const { AbstractError(); }
std::unique_ptr<EDataTypeMappingError> TDADataSetMapRules::CheckRule(const String& FieldName, Word DBType,
                                                                     Integer DBLengthMin, Integer DBLengthMax,
                                                                     Integer DBScaleMin, Integer DBScaleMax,
                                                                     TFieldType FieldType, Integer FieldLength,
                                                                     Integer FieldScale) const {
  return TDAMapRules::CheckRule(FieldName, DBType, DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax, FieldType,
                                FieldLength, FieldScale);
}
void TDADataSetMapRules::DoRulesChanged() {}

TCustomDADataSet::TCustomDADataSet(TComponent* Owner) : TMemDataSet(Owner) {}
TCustomDADataSet::~TCustomDADataSet() = default;
void TCustomDADataSet::AfterConstruction() {}
void TCustomDADataSet::BeforeDestruction() { TMemDataSet::BeforeDestruction(); }

void TCustomDADataSet::SetConnection(TCustomDAConnection* Value) { FConnection = Value; }
void TCustomDADataSet::SetUpdateTransaction(TDATransaction* Value) { FUpdateTransaction = Value; }
TStringList& TCustomDADataSet::SQL() const { return FCommand->SQL(); }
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
void TCustomDADataSet::SetFetchRows(Integer Value) { FFetchRows = Value; }
void TCustomDADataSet::SetUniDirectional(bool Value) { FUniDirectional = Value; }
void TCustomDADataSet::SetAutoCommit(bool Value) { FAutoCommit = Value; }
void TCustomDADataSet::SetDMLRefresh(bool Value) { FDMLRefresh = Value; }
void TCustomDADataSet::SetCheckMode(TCheckMode Value) { FCheckMode = Value; }
void TCustomDADataSet::SetOptions(const TDADataSetOptions& Value) { (void)Value; }
void TCustomDADataSet::SetSmartFetchOptions(const TSmartFetchOptions& Value) { (void)Value; }
void TCustomDADataSet::SetDataTypeMap(const TDAMapRules& Value) { (void)Value; }
bool TCustomDADataSet::IsMapRulesStored() const { return FDataTypeMap && FDataTypeMap->Count() > 0; }
void TCustomDADataSet::SetEncryption(const TDAEncryption& Value) { (void)Value; }
void TCustomDADataSet::SetConditions(const TDAConditions& Value) { (void)Value; }
void TCustomDADataSet::SetUpdateSQLIndex(TStatementType Index, const TStrings& Value) {
  if (FUpdateSQL[Index]) FUpdateSQL[Index]->Assign(Value);
}

void TCustomDADataSet::Prepare() { TMemDataSet::Prepare(); }
void TCustomDADataSet::UnPrepare() { TMemDataSet::UnPrepare(); }
void TCustomDADataSet::Execute(Integer Iters, Integer Offset) { (void)Iters, (void)Offset; }
bool TCustomDADataSet::Executing() { return false; }
bool TCustomDADataSet::Fetching() { return false; }
bool TCustomDADataSet::FetchingAll() { return false; }
bool TCustomDADataSet::Fetched() { return false; }
void TCustomDADataSet::BreakExec() {}
String TCustomDADataSet::GetFinalSQL() { return FCommand->FinalSQL(); }
void TCustomDADataSet::SetFilterSQL(const String& Value) { FFilterSQL = Value; }
void TCustomDADataSet::QuickOpen(TQuickOpenInfo& Info, bool Refresh) { (void)Info, (void)Refresh; }
void TCustomDADataSet::Restore(const TQuickOpenInfo& Info, bool RestoreActive) { (void)Info, (void)RestoreActive; }
int TCustomDADataSet::GetRecordCount() { return TMemDataSet::GetRecordCount(); }
void TCustomDADataSet::DoOpenNext() {}

void TCustomDADataSet::GetCurrentKeys(TCRFieldDescArray& KeyFieldDescs, std::vector<TField*>& KeyFields) {
  (void)KeyFieldDescs, (void)KeyFields;
}
void TCustomDADataSet::GetCurrentValues(const TCRFieldDescArray& KeyFieldDescs, Variant& Values) {
  (void)KeyFieldDescs, (void)Values;
}
void TCustomDADataSet::GetCurrentKeysAndValues(TCRFieldDescArray& KeyFieldDescs, std::vector<TField*>& KeyFields,
                                               Variant& Values) {
  (void)KeyFieldDescs, (void)KeyFields, (void)Values;
}
void TCustomDADataSet::GetKeyFieldNames(TStrings& List) { (void)List; }
bool TCustomDADataSet::FindKey(const std::vector<TKeyArg>& KeyValues) {
  (void)KeyValues;
  return false;
}
bool TCustomDADataSet::FindNearest(const std::vector<TKeyArg>& KeyValues) { return FindKey(KeyValues); }
void TCustomDADataSet::GotoCurrent(TCustomDADataSet* DataSet) { (void)DataSet; }
bool TCustomDADataSet::LocateEx(const std::vector<TField*>& KeyFields, const TCRFieldDescArray& KeyFieldDescs,
                                const Variant& KeyValues, TLocateExOptions Options) {
  (void)KeyFields, (void)KeyFieldDescs, (void)KeyValues, (void)Options;
  return false;
}
bool TCustomDADataSet::LocateRecord(std::vector<TFieldDesc*>& KeyFields, const Variant& KeyValues,
                                    TLocateExOptions Options, bool SavePos) {
  return TMemDataSet::LocateRecord(KeyFields, KeyValues, Options, SavePos);
}
void TCustomDADataSet::SetFiltered(bool Value) { TMemDataSet::SetFiltered(Value); }
void TCustomDADataSet::SetIndexFieldNames(const String& Value) { TMemDataSet::SetIndexFieldNames(Value); }

void TCustomDADataSet::AddWhere(const String& Condition) { (void)Condition; }
void TCustomDADataSet::DeleteWhere() {}
void TCustomDADataSet::SetOrderBy(const String& Fields) { (void)Fields; }
String TCustomDADataSet::GetOrderBy() { return {}; }
void TCustomDADataSet::SaveSQL() { FBaseSQL = SQL().Text(); }
void TCustomDADataSet::RestoreSQL() {}
String TCustomDADataSet::GetBaseSQL() { return FBaseSQL; }
String TCustomDADataSet::QuoteName(const String& Name) { return Name; }
TSQLInfo* TCustomDADataSet::GetSQLInfo() { return nullptr; }
void TCustomDADataSet::SaveModifiedSQL(const String& NewSQL) { (void)NewSQL; }
void TCustomDADataSet::AssembleSQL() {}
void TCustomDADataSet::InternalCreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery) {
  (void)Name, (void)NeedDescribe, (void)IsQuery;
}

bool TCustomDADataSet::SetMasterParams(TDAParams* AParams) {
  (void)AParams;
  return false;
}
void TCustomDADataSet::InitMasterParams() {}

TFieldType TCustomDADataSet::GetFieldType(TFieldDesc* FieldDesc, int& FieldSize, int& FieldLength,
                                          int& FieldScale) {
  return TMemDataSet::GetFieldType(FieldDesc, FieldSize, FieldLength, FieldScale);
}
TField* TCustomDADataSet::GetField(TFieldDesc* FieldDesc) {
  (void)FieldDesc;
  return nullptr;
}
TSharedObject* TCustomDADataSet::GetFieldObject(TFieldDesc* FieldDesc, std::byte* RecBuf) {
  (void)FieldDesc, (void)RecBuf;
  return nullptr;
}
TSharedObject* TCustomDADataSet::GetFieldObject(TFieldDesc* FieldDesc) {
  (void)FieldDesc;
  return nullptr;
}
TSharedObject* TCustomDADataSet::GetFieldObject(TField* Field) {
  (void)Field;
  return nullptr;
}
TSharedObject* TCustomDADataSet::GetFieldObject(TField* Field, std::byte* RecBuf) {
  (void)Field, (void)RecBuf;
  return nullptr;
}
TSharedObject* TCustomDADataSet::GetFieldObject(const String& FieldName) {
  (void)FieldName;
  return nullptr;
}
Word TCustomDADataSet::GetDataType(const String& FieldName) {
  (void)FieldName;
  return 0;
}
Integer TCustomDADataSet::GetFieldPrecision(const String& FieldName) {
  (void)FieldName;
  return 0;
}
Integer TCustomDADataSet::GetFieldScale(const String& FieldName) {
  (void)FieldName;
  return 0;
}
std::unique_ptr<TStream> TCustomDADataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return TMemDataSet::CreateBlobStream(Field, Mode);
}
void TCustomDADataSet::AssignTo(TObject* Dest) { TMemDataSet::AssignTo(Dest); }
void TCustomDADataSet::DefineProperties(TFiler* Filer) { TMemDataSet::DefineProperties(Filer); }

void TCustomDADataSet::CreateCommand() {}
TDAMapRules* TCustomDADataSet::CreateDataTypeMap() { return new TDADataSetMapRules(this); }
TDADataSetOptions* TCustomDADataSet::CreateOptions() { return nullptr; }
TDAEncryption* TCustomDADataSet::CreateEncryption() { return nullptr; }
TCustomDAConnection* TCustomDADataSet::UsedConnection() { return FConnection; }
void TCustomDADataSet::CheckConnection() { BeginConnection(false); }
void TCustomDADataSet::BeginConnection(bool NoConnectCheck) { (void)NoConnectCheck; }
void TCustomDADataSet::EndConnection() {}
void TCustomDADataSet::Disconnect(bool NeedClose) { (void)NeedClose; }
void TCustomDADataSet::ConnectChange(TObject* Sender, bool Connecting) { (void)Sender, (void)Connecting; }
void TCustomDADataSet::SetTransaction(TDATransaction* Value) { FTransaction = Value; }
TDATransaction* TCustomDADataSet::UsedTransaction() { return nullptr; }
TDATransaction* TCustomDADataSet::UsedUpdateTransaction() { return nullptr; }
void TCustomDADataSet::SetKeyFields(const String& Value) { FKeyFields = Value; }
void TCustomDADataSet::SetUpdatingTable(const String& Value) { FUpdatingTable = Value; }
TCRCursor* TCustomDADataSet::GetCRCursor() { return nullptr; }
void TCustomDADataSet::SetCRCursor(TCRCursor* Value) { (void)Value; }
void TCustomDADataSet::InternalExecute(Integer Iters, Integer Offset) { (void)Iters, (void)Offset; }
void TCustomDADataSet::SetRefreshOptions(TRefreshOptions Value) { FRefreshOptions = Value; }
void TCustomDADataSet::SetFetchAll(bool Value) { FFetchAll = Value; }
void TCustomDADataSet::SetNonBlocking(bool Value) { FNonBlocking = Value; }
void TCustomDADataSet::SetReadOnly(bool Value) { FReadOnly = Value; }
TStatementTypes TCustomDADataSet::GetUpdateSQLStatementTypes() {
  return TStatementTypes{stInsert, stUpdate, stDelete, stLock, stRefresh, stRecCount};
}
bool TCustomDADataSet::AssignFieldValue(TDAParam* Param, TField* Field, bool Old) {
  (void)Param, (void)Field, (void)Old;
  return false;
}
void TCustomDADataSet::AssignFieldValue(TDAParam* Param, TFieldDesc* FieldDesc, bool Old) {
  (void)Param, (void)FieldDesc, (void)Old;
}
void TCustomDADataSet::AssignFieldType(TDAParam* Param, TFieldDesc* FieldDesc) { (void)Param, (void)FieldDesc; }
bool TCustomDADataSet::NeedDetailRefresh(TDAParam* Param, TSharedObject* SharedObject) {
  (void)Param, (void)SharedObject;
  return false;
}
void TCustomDADataSet::ScanMacros(TObject* Sender) { (void)Sender; }
void TCustomDADataSet::DoBeforeExecute() {}
void TCustomDADataSet::DoAfterExecute(bool Result) { (void)Result; }
void TCustomDADataSet::DoOnBeforeFetch(bool& Cancel) { (void)Cancel; }
void TCustomDADataSet::DoOnAfterFetch() {}
bool TCustomDADataSet::GetIsQuery() { return false; }
void TCustomDADataSet::DoBeforeUpdateExecute(TDataSet* Sender, TStatementTypes StatementTypes, TDAParams* Params) {
  if (FBeforeUpdateExecute) FBeforeUpdateExecute(Sender, StatementTypes, Params);
}
void TCustomDADataSet::DoAfterUpdateExecute(TDataSet* Sender, TStatementTypes StatementTypes, TDAParams* Params) {
  if (FAfterUpdateExecute) FAfterUpdateExecute(Sender, StatementTypes, Params);
}
TSQLParserClass TCustomDADataSet::GetParserClass() { return nullptr; }
String TCustomDADataSet::SQLGetFrom(const String& SQLText) { return SQLText; }
String TCustomDADataSet::SQLGetWhere(const String& SQLText) { return SQLText; }
String TCustomDADataSet::SQLAddWhere(const String& SQLText, const String& Condition) {
  (void)Condition;
  return SQLText;
}
String TCustomDADataSet::SQLDeleteWhere(const String& SQLText) { return SQLText; }
String TCustomDADataSet::SQLGetOrderBy(const String& SQLText) { return SQLText; }
String TCustomDADataSet::SQLSetOrderBy(const String& SQLText, const String& Fields) {
  (void)Fields;
  return SQLText;
}

void TCustomDADataSet::CreateIRecordSet() { TMemDataSet::CreateIRecordSet(); }
void TCustomDADataSet::SetIRecordSet(TData* Value) { TMemDataSet::SetIRecordSet(Value); }
void TCustomDADataSet::CheckIRecordSet() {}
void TCustomDADataSet::FreeIRecordSet() { TMemDataSet::FreeIRecordSet(); }
void TCustomDADataSet::SetDataSetService(TDataSetService* Value) { TMemDataSet::SetDataSetService(Value); }
TDADataSetUpdater* TCustomDADataSet::Updater() const { return nullptr; }
void TCustomDADataSet::DataReopen() { TMemDataSet::DataReopen(); }
TFieldTypeMapClass TCustomDADataSet::GetFieldTypeMapClass() { return TMemDataSet::GetFieldTypeMapClass(); }

bool TCustomDADataSet::UseLocalMasterDetailFilter() { return false; }
bool TCustomDADataSet::MDLinksRefreshed() { return TMemDataSet::MDLinksRefreshed(); }
void TCustomDADataSet::RefreshDetail(TObject* Sender) { TMemDataSet::RefreshDetail(Sender); }
void TCustomDADataSet::MDPropertiesChanged() { TMemDataSet::MDPropertiesChanged(); }
String TCustomDADataSet::SplitFieldName(const String& Fields, int& Pos) {
  return TMemDataSet::SplitFieldName(Fields, Pos);
}
void TCustomDADataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  TMemDataSet::GetDetailLinkFields(MasterFields, DetailFields);
}
void TCustomDADataSet::SetActive(bool Value) { TMemDataSet::SetActive(Value); }
void TCustomDADataSet::DataEvent(TDataEvent Event, NativeInt Info) { TMemDataSet::DataEvent(Event, Info); }
bool TCustomDADataSet::Monitoring() { return false; }

void TCustomDADataSet::Loaded() { TMemDataSet::Loaded(); }
void TCustomDADataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TMemDataSet::Notification(AComponent, Operation);
}
void TCustomDADataSet::OpenCursor(bool InfoQuery) { TMemDataSet::OpenCursor(InfoQuery); }
void TCustomDADataSet::CloseCursor() { TMemDataSet::CloseCursor(); }
void TCustomDADataSet::InternalOpen() { TMemDataSet::InternalOpen(); }
void TCustomDADataSet::InternalClose() { TMemDataSet::InternalClose(); }
void TCustomDADataSet::DoAfterOpen() { TMemDataSet::DoAfterOpen(); }
void TCustomDADataSet::DoAfterExecFetch(bool Result) { (void)Result; }
void TCustomDADataSet::DoAfterFetchAll() {}
void TCustomDADataSet::DoOnReopen() {}
void TCustomDADataSet::DoOnFieldsChanged() {}
void TCustomDADataSet::GetKeyValuesSQL(String& SQL) { (void)SQL; }
void TCustomDADataSet::UnhookIRecordSet() {}
void TCustomDADataSet::SetCommand(TCustomDASQL* Value) { FCommand = Value; }
void TCustomDADataSet::PushRecordSetProps() {}
void TCustomDADataSet::CheckDetailRecordAfterPost() {}
void TCustomDADataSet::ReadConditions(TReader& Reader) { (void)Reader; }
void TCustomDADataSet::WriteConditions(TWriter& Writer) { (void)Writer; }

}  // namespace varnoth
