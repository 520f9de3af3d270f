// The SQL dataset of the component layer: TCustomDADataSet joins the record
// engine's dataset (TMemDataSet), an internal SQL command (TCustomDASQL) that
// holds the text, parameters and macros, the provider record set that is its
// record store, and the connection with its transactions. Every query
// component derives from it.
//
// Make one with NewObject<T>(Owner): the constructor builds only the plain
// state; AfterConstruction calls the virtual factories (CreateCommand,
// CreateOptions, CreateDataTypeMap, CreateEncryption), and BeforeDestruction
// runs the steps that reach overrides (close, UnPrepare, the monitor's
// ObjectDestroyed) while the object is whole.
//
// The code is split by theme: DBAccessDataSet.cpp (life cycle, properties,
// record set and connection binding), DBAccessDataSetOpen.cpp (prepare, open,
// execute, fetch, final SQL), DBAccessDataSetFields.cpp (field types, field
// objects, parameter values, stored properties, copying),
// DBAccessDataSetText.cpp (SQL text operations), DBAccessDataSetKeys.cpp (key
// search), DBAccessDataSetMasterDetail.cpp, DBAccessDataSetProvider.cpp
// (provider support) and DBAccessDataSetEdit.cpp (editing and updates).
#pragma once

#include <array>
#include <functional>
#include <unordered_set>
#include <vector>

#include "components/DBAccessBase.h"
#include "components/DBAccessMacros.h"
#include "components/DBAccessMapRules.h"
#include "components/DBAccessParams.h"
#include "components/DBAccessSQL.h"
#include "core/CRParser.h"
#include "core/MemDS.h"
#include "platform/StringList.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TCustomDAConnection;
class TDATransaction;
class TCustomDADataSet;
class TCustomDAUpdateSQL;
class TDADataSetOptions;
class TSmartFetchOptions;
class TDAEncryption;
class TDAConditions;
class TDADataSetService;
class TDADataSetUpdater;
using TCRFieldDescArray = TCRRecordSet::TFieldDescArray;
class TReader;
class TWriter;

// ---- messages of the dataset ----------------------------------------------------------
inline constexpr const char* SConnectionNotDefined = "Connection is not defined";
inline constexpr const char* SConnectionIsClosed = "Connection is not connected";
inline constexpr const char* STransactionNotAssigned = "Transaction not assigned";
inline constexpr const char* SKeyFieldsRequired = "Key fields required to call FindKey or FindNearest";
inline constexpr const char* SInvalidKeyValue = "Invalid value for field '%s'";
inline constexpr const char* SNotInSmartFetch = "%s cannot be called in the SmartFetch mode";
inline constexpr const char* SIndexFieldNamesWithLiveBlock =
    "IndexFieldNames must be empty when LiveBlock is True in SmartFetch mode";
inline constexpr const char* SUnsupportedDataTypeMapping = "Unsupported data type mapping: \"%s\" to \"%s\"";
inline constexpr const char* SMasterDetailWithCachedUpdates = "Can not use Master/Detail with CachedUpdates";

// ---- small types ---------------------------------------------------------------------
enum TRefreshOption : Byte { roAfterInsert = 0, roAfterUpdate = 1, roBeforeEdit = 2 };
using TRefreshOptions = TEnumSet<TRefreshOption>;
enum TLockMode : Byte { lmNone = 0, lmPessimistic = 1, lmOptimistic = 2 };
enum TCheckMode : Byte { cmNone = 0, cmException = 1, cmRefresh = 2 };
using TStatementTypes = TEnumSet<TStatementType>;

struct TQuickOpenInfo {
  bool OldActive = false;
  bool OldDebug = false;
  bool OldFetchAll = false;
  Integer OldFetchRows = 0;
};


using TDAFetchEvent = std::function<void(TCustomDADataSet* DataSet, bool& Cancel)>;
using TDAAfterFetchEvent = std::function<void(TCustomDADataSet* DataSet)>;
using TUpdateExecuteEvent =
    std::function<void(TDataSet* Sender, TStatementTypes StatementTypes, TDAParams* Params)>;

// One argument of FindKey: a tagged value as an open array of constants
// carries it. Pointers, objects, class references, wide-character pointers
// and interfaces are kinds FindKey refuses unless they are nil.
class TKeyArg {
 public:
  enum TKind : Byte {
    kaInteger, kaBoolean, kaInt64, kaCurrency, kaExtended, kaChar, kaWideChar, kaString, kaPChar,
    kaAnsiString, kaWideString, kaUnicodeString, kaVariant, kaPointer, kaObject, kaClass, kaPWideChar,
    kaInterface
  };
  TKeyArg(int v) : FKind(kaInteger), FValue(Integer(v)) {}
  TKeyArg(bool v) : FKind(kaBoolean), FValue(v) {}
  TKeyArg(Int64 v) : FKind(kaInt64), FValue(v) {}
  TKeyArg(double v) : FKind(kaExtended), FValue(v) {}
  TKeyArg(char v) : FKind(kaChar), FValue(String(1, v)) {}
  TKeyArg(const char* v) : FKind(kaPChar), FPointer(v) {}
  TKeyArg(const String& v) : FKind(kaUnicodeString), FValue(v) {}
  TKeyArg(const Variant& v) : FKind(kaVariant), FValue(v) {}
  TKeyArg(std::nullptr_t) : FKind(kaPointer) {}
  TKeyArg(const void* v) : FKind(kaPointer), FPointer(v) {}
  TKeyArg(TObject* v) : FKind(kaObject), FPointer(v) {}
  TKeyArg(const char16_t* v) : FKind(kaPWideChar), FPointer(v) {}
  // Any other kind with its value or pointer.
  TKeyArg(TKind Kind, Variant Value, const void* Pointer = nullptr)
      : FKind(Kind), FValue(std::move(Value)), FPointer(Pointer) {}

  TKind Kind() const { return FKind; }
  const Variant& Value() const { return FValue; }
  const void* Pointer() const { return FPointer; }

 private:
  TKind FKind;
  Variant FValue{};
  const void* FPointer = nullptr;
};

// ---- the cursor field -------------------------------------------------------------------
class TDACursorField : public TField {
 public:
  explicit TDACursorField(TComponent* Owner);
  // The cursor of the active record, or nil when the field has no data.
  TCRCursor* AsCursor();
};

// ---- the dataset's mapping rules ------------------------------------------------------------
// Field types through the dataset's field-type map; a change closes the
// dataset, so the rules apply from the next open.
class TDADataSetMapRules : public TDAMapRules {
 public:
  explicit TDADataSetMapRules(TCustomDADataSet* DataSet) : FDataSet(DataSet) {}

  Word GetDataType(TFieldType FieldType) const override;
  TFieldTypeInfos& GetFieldTypeInfos() const override;
  std::unique_ptr<EDataTypeMappingError> CheckRule(const String& FieldName, Word DBType, Integer DBLengthMin,
                                                   Integer DBLengthMax, Integer DBScaleMin, Integer DBScaleMax,
                                                   TFieldType FieldType, Integer FieldLength,
                                                   Integer FieldScale) const override;
  void DoRulesChanged() override;

 private:
  TCustomDADataSet* FDataSet;  // not owned: the dataset owns these rules
};

// ---- the dataset ----------------------------------------------------------------------------
class TCustomDADataSet : public TMemDataSet {
 public:
  friend class TCustomDASQL;
  explicit TCustomDADataSet(TComponent* Owner);
  ~TCustomDADataSet() override;
  // The virtual factories: command, options, smart fetch, map rules, encryption, conditions.
  virtual void AfterConstruction();
  // Close, UnPrepare, leave the connection and tell the monitor, while the overrides answer.
  void BeforeDestruction() override;

  // ---- connection and transactions (DBAccessDataSet.cpp)
  TCustomDAConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomDAConnection* Value);
  TDATransaction* Transaction() { return GetTransaction(); }
  TDATransaction* UpdateTransaction() const { return FUpdateTransaction; }
  void SetUpdateTransaction(TDATransaction* Value);
  bool IsTransactionStored() const { return FTransaction != nullptr; }

  // ---- text, parameters, macros
  TStringList& SQL() const;
  void SetSQL(const TStrings& Value);
  void SetSQLText(const String& Value);
  TDAParams& Params() const { return *FParams; }
  void SetParams(const TDAParams& Value);
  Integer ParamCount() const;
  bool ParamCheck() const;
  void SetParamCheck(bool Value);
  TMacros& Macros() const { return *FMacros; }
  void SetMacros(const TMacros& Value);
  Integer MacroCount() const;
  TDAParam* FindParam(const String& Name) const;
  TDAParam* ParamByName(const String& Name) const;
  TMacro* FindMacro(const String& Name) const;
  TMacro* MacroByName(const String& Name) const;
  TCustomDASQL* Command() const { return FCommand; }
  TCRRecordSet* IRecordSet() const { return FIRecordSet; }
  TCRCommand* ICommand() const { return FICommand; }

  // ---- settings
  Integer FetchRows() const { return FFetchRows; }
  void SetFetchRows(Integer Value);
  bool FetchAll() { return GetFetchAll(); }
  bool UniDirectional() const { return FUniDirectional; }
  void SetUniDirectional(bool Value);
  bool NonBlocking() { return GetNonBlocking(); }
  bool ReadOnly() const { return FReadOnly; }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value);
  TRefreshOptions RefreshOptions() const { return FRefreshOptions; }
  const String& KeyFields() const { return FKeyFields; }
  const String& UpdatingTable() const { return FUpdatingTable; }
  bool DMLRefresh() const { return FDMLRefresh; }
  void SetDMLRefresh(bool Value);
  bool Debug() const { return FDebug; }
  void SetDebug(bool Value) { FDebug = Value; }
  bool Disconnected() const { return FDisconnected; }
  void SetDisconnected(bool Value) { FDisconnected = Value; }
  TLockMode LockMode() const { return FLockMode; }
  void SetLockMode(TLockMode Value) { FLockMode = Value; }
  TCheckMode CheckMode() const { return FCheckMode; }
  void SetCheckMode(TCheckMode Value);
  TDADataSetOptions& Options() const { return *FOptions; }
  void SetOptions(const TDADataSetOptions& Value);
  TSmartFetchOptions& SmartFetch() const { return *FSmartFetchOptions; }
  void SetSmartFetchOptions(const TSmartFetchOptions& Value);
  TDAMapRules& DataTypeMap() const { return *FDataTypeMap; }
  void SetDataTypeMap(const TDAMapRules& Value);
  bool IsMapRulesStored() const;
  TDAEncryption& Encryption() const { return *FEncryption; }
  void SetEncryption(const TDAEncryption& Value);
  TDAConditions& Conditions() const { return *FWhereConditions; }
  void SetConditions(const TDAConditions& Value);
  TCustomDAUpdateSQL* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TCustomDAUpdateSQL* Value);
  Integer RowsAffected() const { return FRowsAffected; }
  Integer ParamsProcessed() const { return FParamsProcessed; }
  Int64 LastInsertId() const { return FLastInsertId; }
  bool IsQuery() { return GetIsQuery(); }
  const String& FilterSQL() const { return FFilterSQL; }
  String FinalSQL() { return GetFinalSQL(); }
  bool DesignCreate() const { return FDesignCreate; }
  bool LockDebug() const { return FLockDebug; }
  void SetLockDebug(bool Value) { FLockDebug = Value; }

  // ---- update SQL lists (6.122)
  TStrings* GetUpdateSQLIndex(TStatementType Index) const { return FUpdateSQL[Index]; }
  void SetUpdateSQLIndex(TStatementType Index, const TStrings& Value);
  TStrings& SQLInsert() const { return *FUpdateSQL[stInsert]; }
  TStrings& SQLUpdate() const { return *FUpdateSQL[stUpdate]; }
  TStrings& SQLDelete() const { return *FUpdateSQL[stDelete]; }
  TStrings& SQLLock() const { return *FUpdateSQL[stLock]; }
  TStrings& SQLRefresh() const { return *FUpdateSQL[stRefresh]; }
  TStrings& SQLRecCount() const { return *FUpdateSQL[stRecCount]; }

  // ---- events
  const TBeforeExecuteEvent& BeforeExecute() const { return FBeforeExecute; }
  void SetBeforeExecute(TBeforeExecuteEvent Value) { FBeforeExecute = std::move(Value); }
  const TAfterExecuteEvent& AfterExecute() const { return FAfterExecute; }
  void SetAfterExecute(TAfterExecuteEvent Value) { FAfterExecute = std::move(Value); }
  const TDAFetchEvent& BeforeFetch() const { return FBeforeFetch; }
  void SetBeforeFetch(TDAFetchEvent Value) { FBeforeFetch = std::move(Value); }
  const TDAAfterFetchEvent& AfterFetch() const { return FAfterFetch; }
  void SetAfterFetch(TDAAfterFetchEvent Value) { FAfterFetch = std::move(Value); }
  const TUpdateExecuteEvent& BeforeUpdateExecute() const { return FBeforeUpdateExecute; }
  void SetBeforeUpdateExecute(TUpdateExecuteEvent Value) { FBeforeUpdateExecute = std::move(Value); }
  const TUpdateExecuteEvent& AfterUpdateExecute() const { return FAfterUpdateExecute; }
  void SetAfterUpdateExecute(TUpdateExecuteEvent Value) { FAfterUpdateExecute = std::move(Value); }

  // ---- prepare, open, execute, fetch (DBAccessDataSetOpen.cpp)
  void Prepare() override;
  void UnPrepare() override;
  void Execute() { Execute(1, 0); }
  virtual void Execute(Integer Iters, Integer Offset);
  void ExecSQL() { Execute(); }
  bool Executing();
  bool Fetching();
  bool FetchingAll();
  virtual bool Fetched();
  virtual void BreakExec();
  virtual String GetFinalSQL();
  virtual void SetFilterSQL(const String& Value);
  virtual void QuickOpen(TQuickOpenInfo& Info, bool Refresh = false);
  virtual void Restore(const TQuickOpenInfo& Info, bool RestoreActive = true);
  int GetRecordCount() override;
  bool DoOpenNext();

  // ---- editing, refresh, locking (6.122, DBAccessDataSetEdit.cpp)
  void ApplyUpdates() override { ApplyUpdates(TUpdateRecKinds{ukUpdate, ukInsert, ukDelete}); }
  void ApplyUpdates(TUpdateRecKinds UpdateRecKinds) override;
  void RefreshRecord();
  virtual void Lock();
  void UnLock();
  virtual bool CanRefreshField(TField* Field);
  bool GetCanModify();
  bool CanModify() const override;

  // ---- key search (DBAccessDataSetKeys.cpp)
  void GetCurrentKeys(TCRFieldDescArray& KeyFieldDescs, std::vector<TField*>& KeyFields);
  void GetCurrentValues(const TCRFieldDescArray& KeyFieldDescs, Variant& Values);
  void GetCurrentKeysAndValues(TCRFieldDescArray& KeyFieldDescs, std::vector<TField*>& KeyFields, Variant& Values);
  void GetKeyFieldNames(TStrings& List);
  bool FindKey(const std::vector<TKeyArg>& KeyValues);
  bool FindNearest(const std::vector<TKeyArg>& KeyValues);
  void GotoCurrent(TCustomDADataSet* DataSet);
  bool LocateEx(const std::vector<TField*>& KeyFields, const TCRFieldDescArray& KeyFieldDescs,
                const Variant& KeyValues, TLocateExOptions Options);
  using TMemDataSet::LocateEx;
  using TMemDataSet::LocateRecord;
  bool LocateRecord(std::vector<TFieldDesc*>& KeyFields, const Variant& KeyValues, TLocateExOptions Options,
                    bool SavePos) override;
  void SetFiltered(bool Value) override;
  void SetIndexFieldNames(const String& Value) override;

  // ---- SQL text operations (DBAccessDataSetText.cpp)
  void AddWhere(const String& Condition);
  void DeleteWhere();
  void SetOrderBy(const String& Fields);
  String GetOrderBy();
  void SaveSQL();
  void RestoreSQL();
  bool SQLSaved() const { return !FBaseSQL.empty(); }
  String GetBaseSQL();
  String BaseSQL() { return GetBaseSQL(); }
  String QuoteName(const String& Name);
  TSQLInfo* GetSQLInfo();
  void SaveModifiedSQL(const String& NewSQL);
  void AssembleSQL();
  void InternalCreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery = false);

  // ---- master/detail (DBAccessDataSetMasterDetail.cpp)
  bool SetMasterParams(TDAParams* AParams);
  bool HasMaster() const;
  void InitMasterParams();

  // ---- fields, field objects, parameter values (DBAccessDataSetFields.cpp)
  using TMemDataSet::GetFieldType;
  TFieldType GetFieldType(TFieldDesc* FieldDesc, int& FieldSize, int& FieldLength, int& FieldScale) override;
  TField* GetField(TFieldDesc* FieldDesc);
  TSharedObject* GetFieldObject(TFieldDesc* FieldDesc, std::byte* RecBuf);
  TSharedObject* GetFieldObject(TFieldDesc* FieldDesc);
  TSharedObject* GetFieldObject(TField* Field);
  TSharedObject* GetFieldObject(TField* Field, std::byte* RecBuf);
  TSharedObject* GetFieldObject(const String& FieldName);
  Word GetDataType(const String& FieldName);
  Integer GetFieldPrecision(const String& FieldName);
  Integer GetFieldScale(const String& FieldName);
  TCRCursor* GetCursor() { return GetCRCursor(); }
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  void AssignTo(TObject* Dest) override;
  void DefineProperties(TFiler* Filer) override;

  // ---- provider support (6.121, DBAccessDataSetProvider.cpp)
  int PSExecuteStatement(const String& ASQL, TParams* AParams) override;
  int PSExecuteStatement(const String& ASQL, TParams* AParams, TDataSet*& ResultSet) override;
  // ResultSet nil: as the first form.
  int PSExecuteStatement(const String& ASQL, TParams* AParams, void* ResultSet) override;
  String PSGetKeyFields() override;
  String PSGetQuoteChar() override;
  String PSGetTableName() override;
  void PSSetCommandText(const String& CommandText) override;
  void PSEndTransaction(bool Commit) override;
  void PSExecute() override;
  TIndexDef* PSGetDefaultOrder() override;
  TParams* PSGetParams() override;
  bool PSInTransaction() override;
  bool PSIsSQLBased() override;
  bool PSIsSQLSupported() override;
  void PSReset() override;
  void PSSetParams(TParams* AParams) override;
  void PSStartTransaction() override;
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;

  // ---- the dataset's own virtual operations, in slot order
  virtual void CreateCommand();
  virtual TDAMapRules* CreateDataTypeMap();
  virtual TDADataSetOptions* CreateOptions();
  virtual TDAEncryption* CreateEncryption();
  virtual TCustomDAConnection* UsedConnection();
  virtual void CheckConnection();
  virtual void BeginConnection(bool NoConnectCheck = true);
  virtual void EndConnection();
  virtual void Disconnect(bool NeedClose = true);
  virtual void ConnectChange(TObject* Sender, bool Connecting);
  virtual TDATransaction* GetTransaction() { return FTransaction; }
  virtual void SetTransaction(TDATransaction* Value);
  virtual TDATransaction* UsedTransaction();
  virtual TDATransaction* UsedUpdateTransaction();
  virtual void SetKeyFields(const String& Value);
  virtual void SetUpdatingTable(const String& Value);
  virtual void BeforeOpenCursor(bool InfoQuery) { (void)InfoQuery; }
  virtual void AfterOpenCursor(bool InfoQuery) { (void)InfoQuery; }
  virtual TCRCursor* GetCRCursor();
  virtual void SetCRCursor(TCRCursor* Value);
  virtual void InternalRefreshQuick(bool CheckDeleted);
  virtual void InternalExecute(Integer Iters, Integer Offset);
  virtual void SetRefreshOptions(TRefreshOptions Value);
  virtual bool GetFetchAll() { return FFetchAll; }
  virtual void SetFetchAll(bool Value);
  virtual bool GetNonBlocking() { return FNonBlocking; }
  virtual void SetNonBlocking(bool Value);
  virtual bool SQLAutoGenerated() { return false; }
  virtual void SetReadOnly(bool Value);
  virtual TStatementTypes GetUpdateSQLStatementTypes();
  virtual bool AssignFieldValue(TDAParam* Param, TField* Field, bool Old);
  virtual void AssignFieldValue(TDAParam* Param, TFieldDesc* FieldDesc, bool Old);
  virtual void AssignFieldType(TDAParam* Param, TFieldDesc* FieldDesc);
  virtual bool NeedDetailRefresh(TDAParam* Param, TSharedObject* SharedObject);
  virtual void ScanMacros(TObject* Sender = nullptr);
  virtual void DoBeforeExecute();
  virtual void DoAfterExecute(bool Result);
  virtual void DoOnBeforeFetch(bool& Cancel);
  virtual void DoOnAfterFetch();
  virtual bool GetIsQuery();
  virtual bool AssignedBeforeUpdateExecute() { return static_cast<bool>(FBeforeUpdateExecute); }
  virtual void DoBeforeUpdateExecute(TDataSet* Sender, TStatementTypes StatementTypes, TDAParams* Params);
  virtual bool AssignedAfterUpdateExecute() { return static_cast<bool>(FAfterUpdateExecute); }
  virtual void DoAfterUpdateExecute(TDataSet* Sender, TStatementTypes StatementTypes, TDAParams* Params);
  virtual TSQLParserClass GetParserClass();
  virtual String SQLGetFrom(const String& SQLText);
  virtual String SQLGetWhere(const String& SQLText);
  virtual String SQLAddWhere(const String& SQLText, const String& Condition);
  virtual String SQLDeleteWhere(const String& SQLText);
  virtual String SQLGetOrderBy(const String& SQLText);
  virtual String SQLSetOrderBy(const String& SQLText, const String& Fields);
  virtual void CheckSQL() {}

  // ---- record set binding (DBAccessDataSet.cpp)
  void CreateIRecordSet() override;
  void SetIRecordSet(TData* Value) override;
  void CheckIRecordSet();
  void FreeIRecordSet();
  TDataSetServiceClass GetDataSetServiceClass() override;
  void SetDataSetService(TDataSetService* Value) override;
  // The service's generator and the record set know each other.
  void BindSQLGenerator();
  TDADataSetService* DataSetService() const { return FDataSetService; }
  TDADataSetUpdater* Updater() const;
  void DataReopen() override;
  TFieldTypeMapClass GetFieldTypeMapClass() override;

  // ---- master/detail overrides
  bool UseLocalMasterDetailFilter() override;
  bool MDLinksRefreshed() override;
  void RefreshDetail(TObject* Sender) override;
  void MDPropertiesChanged() override;
  String SplitFieldName(const String& Fields, int& Pos) override;
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;

  void SetActive(bool Value) override;
  void DataEvent(TDataEvent Event, NativeInt Info) override;
  void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) override;
  void InternalDeferredPost() override;
  void SetDefaultExpressionValues() override;
  // The default-value literal of Expression when it is a simple one (6.122).
  bool ExtractSimpleValue(TField* Field, const String& Expression, String& StrValue);
  // Notices go to the SQL monitor: FLockDebug off and a monitor or Debug.
  bool Monitoring();

  // The implicit connection an open cursor keeps: taken by the open (and by
  // a refresh that reopens), given back once the record set can disconnect,
  // or when the cursor closes. Counted, so that every take is given back
  // exactly once on every path.
  void BeginCursorConnection();
  void EndCursorConnection();
  void EndCursorConnections();

 protected:
  // The owned option, condition and encryption objects and the service act
  // on the dataset's protected state as parts of it.
  friend class TDADataSetOptions;
  friend class TSmartFetchOptions;
  friend class TDAConditions;
  friend class TDAEncryption;
  friend class TDADataSetService;
  friend class TDASQLGeneratorService;
  // The updater writes the rows affected and the last insert id and reads
  // the record engine's cached-update buffers.
  friend class TDADataSetUpdater;

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // ---- framework slots
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalRefresh() override;
  void DoAfterOpen() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalPost() override;
  void DoAfterScroll() override;
  // A live window (UniDirectional or a smart fetch's live block) keeps no
  // references of the record that left it.
  bool GetNextRecord() override;
  bool GetPriorRecord() override;

  // ---- record set hooks
  void DoAfterExecFetch(bool Result);
  void DoAfterFetchAll();
  void DoOnReopen();
  void DoOnFieldsChanged();
  void GetKeyValuesSQL(String& SQL);
  void ConnectRequest() { BeginConnection(true); }
  void DisconnectRequest() { EndConnection(); }
  void UnhookIRecordSet();

  // Provider support helpers (DBAccessDataSetProvider.cpp).
  int InternalPSExecuteStatement(const String& ASQL, TParams* AParams, TCustomDADataSet* Query);
  String DescribedKeyFields();
  // The component layer's updater, else "Operation not supported".
  TDADataSetUpdater* DAUpdater();
  bool PSOwnsTransactions();
  // Setting the command: back-reference, provider command, params and macros.
  void SetCommand(TCustomDASQL* Value);
  // Pushes the settings into the record set in SetIRecordSet's order.
  void PushRecordSetProps();
  // Record sets and the master/detail check after a post (6.123).
  void CheckDetailRecordAfterPost();
  // The default values of complex expressions in one statement (6.122).
  void SelectDbValues(const String& OperationName, const String& SQL, const std::vector<TField*>& Fields);
  // Stored properties.
  void ReadConditions(TReader& Reader);
  void WriteConditions(TWriter& Writer);
  void SetUpdateSQLChanged(TObject* Sender) { ScanMacros(Sender); }

  // Fields in declaration order
  TCustomDAConnection* FConnection = nullptr;     // not owned (client registration)
  TDATransaction* FTransaction = nullptr;         // not owned (free notification)
  TDATransaction* FUpdateTransaction = nullptr;   // not owned (free notification)
  TDAParams* FParams = nullptr;                   // the command's
  TMacros* FMacros = nullptr;                     // the command's
  Integer FFetchRows = 25;
  bool FDebug = false;
  bool FReadOnly = false;
  bool FUniDirectional = false;
  bool FAutoCommit = true;
  TCustomDAUpdateSQL* FUpdateObject = nullptr;  // not owned
  TRefreshOptions FRefreshOptions{};
  TDADataSetOptions* FOptions = nullptr;             // owned
  TSmartFetchOptions* FSmartFetchOptions = nullptr;  // owned
  String FBaseSQL;
  TLockMode FLockMode = lmNone;
  String FKeyFields;
  bool FDMLRefresh = false;
  TLocateExOptions FFindKeyOptions{};
  bool FDisconnected = false;
  TCheckMode FCheckMode = cmException;
  TDAMapRules* FDataTypeMap = nullptr;       // owned
  TDAEncryption* FEncryption = nullptr;      // owned
  TDAConditions* FWhereConditions = nullptr;  // owned
  TBeforeExecuteEvent FBeforeExecute;
  TAfterExecuteEvent FAfterExecute;
  TDAFetchEvent FBeforeFetch;
  TDAAfterFetchEvent FAfterFetch;
  TUpdateExecuteEvent FBeforeUpdateExecute;
  TUpdateExecuteEvent FAfterUpdateExecute;
  String FOldKeyFields;
  String FOldTableName;
  TCRRecordSet* FIRecordSet = nullptr;  // the dataset's Data
  TCRCommand* FICommand = nullptr;      // the record set's
  TCustomDASQL* FCommand = nullptr;     // owned
  TDADataSetService* FDataSetService = nullptr;
  String FFilterSQL;
  String FUpdatingTable;
  bool FDesignCreate = false;
  bool FNonBlocking = false;
  bool FLockDebug = false;
  std::array<TStringList*, 11> FUpdateSQL{};  // owned; by statement kind, nil for kinds without a list
  Integer FRowsAffected = -1;
  Integer FRecordCount = 0;
  Int64 FLastInsertId = 0;
  Integer FParamsProcessed = 0;
  bool FFetchAll = false;
  bool FFetchCanceled = false;
  bool FStreamedOpen = false;

 private:
  // A lost update transaction takes back what its run applied.
  friend class TDATransaction;
  // Called with the apply transaction's run before each apply that runs inside it.
  void NoteApplyRun(Int64 Run, const std::unordered_set<const void*>& AppliedBefore);
  // The run was lost: the rows applied in it are pending again.
  void RestoreLostApplies(Int64 Run);

  bool FDestructionDone = false;
  Integer FCursorConnections = 0;
  // The update transaction's run that this data set's applies left rows
  // in (0: none), and the rows already applied before that run began.
  Int64 FApplyRun = 0;
  std::unordered_set<const void*> FSettledBeforeRun;
  // The class FIRecordSet was made of: one of another class is made anew.
  TCRRecordSetClass FIRecordSetClass = nullptr;
};

}  // namespace varnoth
