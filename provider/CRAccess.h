// The abstract provider objects every database provider derives from:
// connection, command with its parameter descriptions, SQL dialect rules,
// transaction, record set, metadata, loader and alerter.
//
// Nothing here calls a layer above it. What higher layers supply (error and
// reconnect hooks, the connection pool, the HTTP and TLS option classes, the
// parameter encryptor) arrives as callbacks or small interfaces declared
// below and set by those layers.
//
// C++ constructors and destructors do not reach overrides, so the classes
// whose creation or destruction calls virtual operations are made by
// NewObject<T>() (which runs AfterConstruction) and freed by FreeAndNil
// (which runs BeforeDestruction).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "core/CRParser.h"
#include "core/CRTypes.h"
#include "core/MemData.h"
#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "platform/Collection.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "platform/Types.h"
#include "platform/Variant.h"
#include "provider/CREncryption.h"
#include "provider/CRProps.h"
#include "typemap/CRDataTypeMap.h"

namespace varnoth {

class TCRConnection;
class TCRCommand;
class TCRRecordSet;
class TCRTransaction;
class TMTSTransaction;
class TCRLoader;
class TCRMetaData;
class TSQLInfo;
class TCRTableInfo;
class TCRTablesInfo;
class TParamDesc;
class TCRCursor;
// The transport's I/O handler: opaque here, defined by the network layer.
class TCRIOHandler;

// Makes an object and runs its post-construction step when it has one.
template <class T, class... Args>
T* NewObject(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  if constexpr (requires { object->AfterConstruction(); }) {
    try {
      object->AfterConstruction();
    } catch (...) {
      delete object;
      throw;
    }
  }
  return object;
}

// Owner of a provider object that frees it the platform's way.
struct TObjectFree {
  template <class T>
  void operator()(T* object) const {
    FreeAndNil(object);
  }
};
template <class T>
using TObjectPtr = std::unique_ptr<T, TObjectFree>;

// ---- shared enumerations ------------------------------------------------------------

enum TCRIsolationLevel : Byte {
  ilReadCommitted = 0,
  ilReadUnCommitted = 1,
  ilRepeatableRead = 2,
  ilIsolated = 3,
  ilSnapshot = 4,
  ilCustom = 5
};

enum TCommandType : Byte { ctUnknown = 0, ctStatement = 1, ctCursor = 2 };

enum TParsedSQLType : Byte {
  qtUnparsed = 0,
  qtUnknown = 1,
  qtSelect = 2,
  qtCursor = 3,
  qtInsert = 4,
  qtUpdate = 5,
  qtDelete = 6,
  qtInsertReturning = 7,
  qtUpdateReturning = 8,
  qtExecuteBlock = 9
};

enum TCursorState : Byte {
  csInactive = 0,
  csOpen = 1,
  csParsed = 2,
  csPrepared = 3,
  csBound = 4,
  csExecuteFetchAll = 5,
  csExecuting = 6,
  csExecuted = 7,
  csFetching = 8,
  csFetchingAll = 9,
  csFetched = 10
};

enum TParamDirection : Byte { pdUnknown = 0, pdInput = 1, pdOutput = 2, pdInputOutput = 3, pdResult = 4 };

enum TIdentCase : Byte { icUpper = 0, icLower = 1, icMixed = 2, icMixedCaseSensitive = 3 };

enum TCRTransactionAction : Byte { taCommit = 0, taRollback = 1 };
enum TTransactionType : Byte { ttNative = 0, ttMTS = 1 };

// Raised after a successful reconnect so the component repeats the operation.
class EFailOver : public Exception {
 public:
  explicit EFailOver(TConnLostCause ConnLostCause) : Exception(String{}), FConnLostCause(ConnLostCause) {}
  const char* ClassName() const noexcept override { return "EFailOver"; }
  TConnLostCause ConnLostCause() const { return FConnLostCause; }

  TConnLostCause FConnLostCause;
};

// ---- hooks filled by higher layers ------------------------------------------------------

using TErrorProc = std::function<void(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                                      Integer ReconnectAttempt, TConnLostCause& ConnLostCause)>;
using TReconnectProc = std::function<void()>;
using TCRErrorProc = std::function<void(Exception& E, bool& Fail)>;
using TAfterExecuteProc = std::function<void(bool Result)>;
using TReadParamsProc = std::function<void()>;
// Encrypts Size bytes of Data of DataType; sets Size to the stored size (0:
// nothing was encrypted) and answers the stored value.
using TParamEncryptor = std::function<Variant(const void* Data, Word DataType, Cardinal& Size)>;

// The HTTP tunnel options of a connection (with the proxy's), read and
// written by property codes 50 to 57. The network layer supplies the class.
class ICRHttpOptions {
 public:
  virtual ~ICRHttpOptions() = default;
  // Value already converted to the code's type (Boolean, integer or string).
  virtual void SetOption(Integer Prop, const Variant& Value) = 0;
  virtual Variant GetOption(Integer Prop) const = 0;
  virtual void Assign(const ICRHttpOptions& Source) = 0;
  // Part of the connection-pool key: every field but Enabled, strings exactly.
  virtual bool Equals(const ICRHttpOptions& Other) const = 0;
};

// The TLS options of a connection, property codes 60 to 64.
class ICRSSLOptions {
 public:
  virtual ~ICRSSLOptions() = default;
  virtual void SetOption(Integer Prop, const Variant& Value) = 0;
  virtual Variant GetOption(Integer Prop) const = 0;
  virtual void Assign(const ICRSSLOptions& Source) = 0;
};

// Where connections get their option objects; the network layer registers
// its classes. Unset members fall back to plain value holders.
struct TCRConnectionOptionsFactory {
  std::function<std::unique_ptr<ICRHttpOptions>()> CreateHttpOptions;
  std::function<std::unique_ptr<ICRSSLOptions>()> CreateSSLOptions;
};
void SetConnectionOptionsFactory(TCRConnectionOptionsFactory Factory);
const TCRConnectionOptionsFactory& GetConnectionOptionsFactory();
// A new HTTP options object of the registered class (a plain holder when none is).
std::unique_ptr<ICRHttpOptions> NewHttpOptions();

// The pool a pooled connection returns to; the pool layer implements it.
class ICRConnectionPool {
 public:
  virtual ~ICRConnectionPool() = default;
  // Keeps or frees the connection.
  virtual void PutConnection(TCRConnection* Connection) = 0;
  // After a fatal error: every connection of the pool is checked with the
  // server before it is handed out or kept again.
  virtual void Invalidate() = 0;
};

// ---- class references -----------------------------------------------------------------

using TSQLInfoClass = TSQLInfo* (*)(TSQLParserClass ParserClass);
using TCRMapRulesClass = TCRMapRules* (*)();
using TCRTableInfoClass = TCRTableInfo* (*)(TCRTablesInfo* Owner);
using TParamDescClass = TParamDesc* (*)();
using TCRConnectionClass = TCRConnection* (*)();
using TCRCommandClass = TCRCommand* (*)();
using TCRRecordSetClass = TCRRecordSet* (*)();
using TCRTransactionClass = TCRTransaction* (*)();
using TCRLoaderClass = TCRLoader* (*)();
using TCRMetaDataClass = TCRMetaData* (*)();

template <class Base, class T>
Base* ClassFactory() {
  return NewObject<T>();
}

// ---- SQL dialect information ---------------------------------------------------------------

struct TSQLObjectInfo {
  String Name;
  String Schema;
  String Catalog;
  String DBLink;
  String Synonym;
  Byte Flag = 0;
};
using TSQLObjectsInfo = std::vector<TSQLObjectInfo>;

class TCRColumnInfo : public TObject {
 public:
  String Name;
  String Table;
  Integer TableIndex = -1;
  String Expr;
  String Alias;
  bool Used = false;
  bool Described = false;
  bool Required = false;
};

class TCRColumnsInfo : public TCRObjectList<TCRColumnInfo> {};

class TSQLInfo : public TObject {
 public:
  explicit TSQLInfo(TSQLParserClass ParserClass);

  virtual void ParseExtColumnName(TSQLParser* Parser, Integer& Code, String& St);
  virtual bool FirstCharQuotesNeed(char Ch, TIdentCase IdentCase) const;
  virtual bool NextCharQuotesNeed(char Ch, TIdentCase IdentCase) const;
  virtual bool HasAsLexem() const { return true; }
  virtual bool HasOnlyLexem() const { return false; }
  virtual void ParseExtTableInfo(TSQLParser* Parser, Integer& Code, String& St, String& Name);
  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  virtual bool ParamQuoteAllowed() const { return true; }
  virtual char ProcedureOverloadSeparator() const { return ':'; }
  virtual bool IsCursorSQLType(Integer Code) const;
  virtual bool DetectReturningSQLType() const { return false; }
  virtual String Quote(const String& Value, char LeftQ, char RightQ) const;
  virtual String UnQuote(const String& Value) const;
  virtual bool IsQuoted(const String& Value) const;
  virtual bool QuotesNeeded(const String& Value) const;
  virtual String NormalizeName(const String& Value, bool QuoteNames, bool UnQuoteNames) const;
  virtual String NormalizeName(const String& Value, char LeftQ, char RightQ, bool QuoteNames,
                               bool UnQuoteNames) const;
  virtual void SplitObjectName(const String& Name, TSQLObjectInfo& Info) const;
  virtual void ParseTablesInfo(const String& SQL, TCRTablesInfo* TablesInfo);
  virtual void ParseColumnsInfo(const String& SQL, TCRColumnsInfo* ColumnsInfo);
  virtual String NamesFromList(const TStrings& List) const;
  virtual void NamesToList(const String& Value, TStrings& List) const;

  String Quote(const String& Value) const { return Quote(Value, LeftQuote(), RightQuote()); }
  String QuoteIfNeed(const String& Value) const { return QuotesNeeded(Value) ? Quote(Value) : Value; }
  static String ToStringConst(const String& Value);
  TSQLParserClass ParserClass() const { return FParserClass; }

 protected:
  TSQLParserClass FParserClass;

 private:
  void ParseTableName(TSQLParser& Parser, Integer& Code, String& St, TCRTablesInfo* TablesInfo,
                      bool InBrackets, Integer Depth);
};

// The dialect used where neither a connection nor a command supplies one (no lexer).
TSQLInfo* DefaultSQLInfo();
// The character that marks macros in SQL text.
extern WideChar MacroChar;
// Text from Pos (1-based) to the next ';' or the end, trimmed; Pos moves past the ';'.
// The dataset framework's function (platform/DataSet.cpp defines it), declared here
// because that header cannot be included beside this one.
String ExtractFieldName(const String& Fields, Integer& Pos);

class TCRTableInfo : public TObject {
 public:
  explicit TCRTableInfo(TCRTablesInfo* Owner);

  virtual String GetTableNameFull() const { return FTableName; }
  virtual void SetTableNameFull(const String& Value) { (void)Value; }

  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value);
  const String& TableAlias() const { return FTableAlias; }
  void SetTableAlias(const String& Value);
  bool IsView() const { return FIsView; }
  void SetIsView(bool Value) { FIsView = Value; }
  Integer Index() const { return FIndex; }

  TCRTablesInfo* FOwner;
  Integer FIndex = -1;
  String FTableName;
  String FTableAlias;
  bool FIsView = false;
};

class TCRTablesInfo : public TObject {
 public:
  explicit TCRTablesInfo(TCRTableInfoClass TableInfoClass);
  ~TCRTablesInfo() override;

  virtual void BeginUpdate();
  virtual void EndUpdate();

  TCRTableInfo* Add();
  void Clear();
  Integer Count() const { return Integer(FList.size()); }
  Integer IndexOf(const TCRTableInfo* Item) const;
  TCRTableInfo* FindByName(const String& Name) const;
  Integer IndexByName(const String& Name) const;
  Integer IndexByAlias(const String& Alias) const;
  // The same name with an equal alias, or with an empty alias on either side.
  TCRTableInfo* FindByNameAndAlias(const String& Name, const String& Alias) const;
  // Raises "List index out of bounds (%d)".
  TCRTableInfo* GetItem(Integer Index) const;
  TCRTableInfo* Items(Integer Index) const { return GetItem(Index); }
  // Puts Item at Index and hands the replaced item back to the caller (nil
  // when Item is already there). Item must not be nil nor held elsewhere in
  // the list, which owns and frees its items once.
  TCRTableInfo* SetItem(Integer Index, TCRTableInfo* Item);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  TCRTableInfoClass TableInfoClass() const { return FTableInfoClass; }

 private:
  friend class TCRTableInfo;
  void ReindexNames();
  void ReindexAliases();
  Integer FindIn(const TStringList& Index, const String& Key, bool ByAlias) const;

  bool FCaseSensitive = false;
  std::vector<TCRTableInfo*> FList;
  Integer FUpdateCount = 0;
  TCRTableInfoClass FTableInfoClass;
  TStringList FTableNameList;
  TStringList FTableAliasList;
};

// ---- parameter descriptions --------------------------------------------------------------

// Where a parameter marker stands in rewritten SQL: bytes of the UTF-8 text,
// 1-based, the marker occupying [StartPosition, EndPosition).
class TDAParamInfo : public TCollectionItem {
 public:
  void AssignTo(TCollectionItem* Dest) const override;

  TFieldDesc* FieldDesc = nullptr;
  bool Old = false;
  String ParamName;
  TParamDirection ParamType = pdUnknown;
  TParamDesc* ParamRef = nullptr;
  const String* SB = nullptr;
  Integer StartPosition = 0;
  Integer EndPosition = 0;
};

class TDAParamsInfo : public TCollection {
 public:
  TDAParamsInfo();
  TDAParamInfo* Items(Integer Index) const { return static_cast<TDAParamInfo*>(GetItem(Index)); }
  TDAParamInfo* AddInfo() { return static_cast<TDAParamInfo*>(Add()); }
};

class TParamDesc : public TObject {
 public:
  TParamDesc();
  ~TParamDesc() override;

  virtual void AllocBuffer() {}                                   // 0
  virtual void FreeBuffer() {}                                    // 1
  virtual bool GetItemNull(Integer Index);                        // 2
  virtual void SetItemNull(Integer Index, bool Value);            // 3
  virtual TSharedObject* GetItemObject(Integer Index);            // 4
  virtual void SetItemObject(Integer Index, TSharedObject* Value);  // 5
  virtual Variant GetItemValue(Integer Index);                    // 6
  virtual void SetItemValue(Integer Index, const Variant& Value);  // 7
  virtual void Assign(const TParamDesc* Source);                  // 9
  virtual void Clear();                                           // 10
  virtual Integer GetMaxStringSize(TCRConnection* Connection);    // 11
  virtual void SetDataType(Word Value);                           // 12
  virtual void SetSubDataType(Word Value) { FSubDataType = Value; }  // 13
  virtual void SetParamType(TParamDirection Value) { FParamType = Value; }  // 14
  virtual void SetArraySize(Integer Value);                       // 15
  virtual void SetSize(Integer Value);                            // 16
  virtual Variant GetValue() const;                               // 17
  // A variant array of variants is copied into a holder the description owns.
  virtual void SetValue(const Variant& Value);                    // 18
  virtual Variant* GetItemPtr(Integer Index);                     // 19
  virtual TSharedObject* GetObject() const;                       // 20
  virtual void SetObject(TSharedObject* Value);                   // 21
  virtual bool GetNull() const { return FIsNull; }                // 22
  virtual void SetNull(bool Value);                               // 23
  virtual void SetIsBound(bool Value) { FIsBound = Value; }       // 24
  virtual bool GetNational() const { return FNational; }          // 25
  virtual void SetNational(bool Value) { FNational = Value; }     // 26
  virtual bool NeedAssignScalarValues() const { return false; }   // 27
  virtual bool NeedAssignObjectValues() const { return false; }   // 28

  // Shares the caller's array: element writes reach the caller, and the
  // holder keeps the array alive as long as either side needs it.
  void SetArrayValue(std::shared_ptr<Variant> Array);
  const std::shared_ptr<Variant>& ArrayValue() const { return FArray; }

  const String& GetName() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  Word GetDataType() const { return FDataType; }
  Word GetSubDataType() const { return FSubDataType; }
  TParamDirection GetParamType() const { return FParamType; }
  Integer GetArraySize() const { return FArraySize; }
  Integer GetSize() const { return FSize; }
  Integer GetScale() const { return FScale; }
  void SetScale(Integer Value) { FScale = Value; }
  bool GetIsBound() const { return FIsBound; }
  void SetConvertEOL(bool Value) { FConvertEOL = Value; }
  bool GetConvertEOL() const { return FConvertEOL; }
  void SetEncryptor(TParamEncryptor Value) { FEncryptor = std::move(Value); }
  TCRCommand* GetCommand() const { return FCommand; }
  void SetCommand(TCRCommand* Value) { FCommand = Value; }

  TCRCommand* FCommand = nullptr;
  String FName;
  Word FDataType = dtUnknown;
  Word FSubDataType = 0;
  TParamDirection FParamType = pdUnknown;
  Integer FSize = 0;
  Integer FScale = 0;
  Variant FData;
  bool FIsNull = true;
  bool FIsBound = true;
  bool FConvertEOL = false;
  bool FNational = false;
  TSharedObject* FParamObject = nullptr;
  Integer FArraySize = 0;
  TParamEncryptor FEncryptor;
  TBlob* FEncryptedBlob = nullptr;

 protected:
  void CheckIndex(Integer Index) const;
  Variant EncryptValue(const Variant& Value);
  TSharedObject* EncryptObject(TSharedObject* Value);

  // The array of values when FData is one (FData is then empty).
  std::shared_ptr<Variant> FArray;
};

class TParamDescs : public TCRObjectList<TParamDesc> {
 public:
  TParamDesc* GetItems(Integer Index) const { return Items(Index); }
  TParamDesc* FindParam(const String& Name) const;
  // FindParam; a missing name fails an assertion.
  TParamDesc* ParamByName(const String& Name) const;
};

// The connections of a transaction; they are not owned.
class TCRConnections {
 public:
  Integer Count() const { return Integer(FItems.size()); }
  TCRConnection* Items(Integer Index) const { return FItems.at(size_t(Index)); }
  Integer IndexOf(const TCRConnection* Item) const;
  void Add(TCRConnection* Item) { FItems.push_back(Item); }
  void Delete(Integer Index) { FItems.erase(FItems.begin() + Index); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<TCRConnection*> FItems;
};

// The value of a cursor-typed parameter or field.
class TCRCursor : public TSharedObject {
 public:
  virtual bool CanFetch() = 0;
};

// ---- connection --------------------------------------------------------------------------

class TCRConnection : public TObject {
 public:
  TCRConnection();
  ~TCRConnection() override;
  // Creation steps that call overrides: the internal transaction and the map rules.
  virtual void AfterConstruction();
  // Destruction steps that call overrides: Disconnect.
  void BeforeDestruction() override;

  virtual TSQLInfo* CreateSQLInfo();
  virtual TCRMapRules* CreateDataTypeMap();
  virtual void Enlist(TMTSTransaction* Transaction);
  virtual void UnEnlist(TMTSTransaction* Transaction);
  virtual TCRCommandClass GetCommandClass() const = 0;
  virtual TCRRecordSetClass GetRecordSetClass() const = 0;
  virtual TCRTransactionClass GetTransactionClass() const = 0;
  virtual TCRLoaderClass GetLoaderClass() const = 0;
  virtual TCRMetaDataClass GetMetaDataClass() const = 0;
  virtual TCRMapRulesClass GetMapRulesClass() const;
  virtual TObject* CreateObject(Word DataType, TCRTransaction* Transaction);
  virtual void DoError(Exception& E, bool& Fail);
  virtual void Connect(const String& ConnectString);
  virtual void Disconnect() = 0;
  virtual void Ping() = 0;
  virtual void Assign(TCRConnection* Source);
  virtual void AssignConnect(TCRConnection* Source) = 0;
  virtual void InitCommandProp(TCRCommand* Command) { (void)Command; }
  virtual void InitRecordSetProp(TCRRecordSet* RecordSet);
  virtual TCRTransaction* GetInternalTransaction() const { return FInternalTransaction; }
  virtual void SetIsolationLevel(TCRIsolationLevel Value) { FIsolationLevel = Value; }
  virtual void SetUsername(const String& Value) { FUsername = Value; }
  virtual void SetPassword(const String& Value) { FPassword = Value; }
  virtual void SetServer(const String& Value) { FServer = Value; }
  virtual void CheckIsValid() = 0;
  virtual void ReturnToPool();
  virtual String GetServerVersion() = 0;
  virtual String GetServerVersionFull() = 0;
  virtual String GetClientVersion() = 0;
  virtual bool CanChangeDatabase() { return true; }
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);

  bool GetConnected() const { return FConnected; }
  void SetConnected(bool Value);
  const String& GetUsername() const { return FUsername; }
  const String& GetPassword() const { return FPassword; }
  const String& GetServer() const { return FServer; }
  TSQLInfo* GetSQLInfo();
  void ExecCommand(const String& SQL);
  // The caller owns the result; nil when the statement returned no row.
  TCRRecordSet* OpenRecordSet(const String& SQL);

  ICRHttpOptions& HttpOptions() const { return *FHttpOptions; }
  ICRSSLOptions& SSLOptions() const { return *FSSLOptions; }
  TCRMapRules* DataTypeMap() const { return FDataTypeMap; }
  TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }

  TErrorProc FOnError;
  TReconnectProc FOnReconnectError;
  TReconnectProc FOnReconnectSuccess;
  UInt64 FConnectionTime = 0;  // GetTickCount64 at connect
  TSQLInfo* FSQLinfo = nullptr;
  TCRMapRules* FDataTypeMap = nullptr;
  TCRTransaction* FInternalTransaction = nullptr;
  bool FConnected = false;
  bool FNativeConnection = true;
  String FUsername;
  String FPassword;
  String FServer;
  bool FAutoCommit = false;
  bool FConvertEOL = false;
  bool FIsValid = true;
  ICRConnectionPool* FPool = nullptr;
  Int64 FPoolVersion = 0;  // 64 bits: a pool's counters never wrap
  TObject* FComponent = nullptr;
  bool FDisconnectedMode = false;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FInProcessError = false;
  bool FReconnected = false;
  TSortType FDefaultSortType = stCaseSensitive;
  TCRIOHandler* FIOHandler = nullptr;
  std::unique_ptr<ICRHttpOptions> FHttpOptions;
  std::unique_ptr<ICRSSLOptions> FSSLOptions;

 private:
  bool FDestroying = false;
};

// ---- command -----------------------------------------------------------------------------

class TCRCommand : public TObject {
 public:
  TCRCommand();
  ~TCRCommand() override;

  virtual TSQLInfo* CreateSQLInfo();
  virtual void CheckSQLParamType(String& SB, TSQLParser& Parser, TParamDesc* Param);
  virtual bool IsValidBatchSQL();
  virtual void CreateBatchCommand();
  virtual String GetBatchSQL(Integer Iters, Integer Offset);
  virtual bool NeedBatchTransaction() { return true; }
  virtual void InternalExecuteBatch(Integer Iters, Integer Offset);
  virtual TCRTableInfoClass GetTableInfoClass() const;
  virtual TSQLInfoClass GetSQLInfoClass() const;
  // A provider must supply its lexer: the base fails an assertion.
  virtual TSQLParserClass GetParserClass() const;
  virtual TParamDescClass GetParamDescClass() const;
  virtual TCRMapRulesClass GetMapRulesClass() const;
  virtual void Prepare();
  virtual void Unprepare();
  virtual bool GetPrepared() = 0;
  virtual void Execute() = 0;
  virtual void ExecuteBatch(Integer Iters, Integer Offset);
  virtual void Close() {}
  virtual void SetConnection(TCRConnection* Value) { FConnection = Value; }
  virtual void SetTransaction(TCRTransaction* Value) { (void)Value; }
  virtual TCRTransaction* GetTransaction() { return nullptr; }
  virtual TCursorState GetCursorState() = 0;
  virtual void SetCursorState(TCursorState Value) = 0;
  virtual void SetSQL(const String& Value);
  virtual String ParseSQL(const String& SQL, TParamDescs* Params, const String& RenamePrefix);
  virtual void ParseSQLType();
  virtual void CreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery) = 0;
  virtual bool ForceCreateSPParams() { return false; }
  virtual bool IsAllowedArrayType(Word DataType) const { return DataType <= dtWideMemo; }
  virtual TParamDesc* AddParam();
  virtual TCRCursor* GetCursor() { return nullptr; }
  virtual void SetCursor(TCRCursor* Value);
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);
  virtual void BreakExec() {}

  TCRConnection* GetConnection() const { return FConnection; }
  TCRCommand* GetBatchCommand() const { return FBatchCommand; }
  void ClearParams() { FParams->Clear(); }
  TSQLInfo* GetSQLInfo();
  // FSQL := the user's SQL scanned into FParams.
  void ParseSQL();
  TDAParamInfo* AddParamPosition(Integer StartPosition, Integer EndPosition, TParamDesc* Param);

  const String& SQL() const { return FSQL; }
  const String& UserSQL() const { return FUserSQL; }
  TParamDescs& Params() const { return *FParams; }
  TDAParamsInfo& ParamsInfo() const { return *FParamsInfo; }
  TParsedSQLType ParsedSQLType() const { return FParsedSQLType; }
  TObject* Component() const { return FComponent; }
  void SetComponent(TObject* Value) { FComponent = Value; }

  TSQLInfo* FSQLInfo = nullptr;
  TCRCommand* FBatchOwner = nullptr;
  TCRCommand* FBatchCommand = nullptr;
  TObject* FComponent = nullptr;
  TCRConnection* FConnection = nullptr;
  TCommandType FCommandType = ctUnknown;
  String FSQL;
  String FUserSQL;
  TParsedSQLType FParsedSQLType = qtUnparsed;
  TParamDescs* FParams;
  TDAParamsInfo* FParamsInfo;
  bool FAutoCommit = false;
  TAfterExecuteProc FAfterExecute;
  bool FScanParams = true;
  bool FDisableParamScan = false;
  bool FQuoteNames = false;
  bool FTrimFixedChar = false;
  TCompressBlobMode FCompressBlob = cbNone;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  TReadParamsProc FReadParams;
  Integer FBatchIters = 1;
  Integer FBatchOffset = 0;
  Integer FParamsProcessed = 0;
  // Read by other threads (a component asks whether a statement runs).
  std::atomic<bool> FExecuting{false};
};

// ---- field descriptor ----------------------------------------------------------------------

// A result column as the provider describes it: the database's type, the
// mapping chosen for it, its encryption and the table it comes from.
class TCRFieldDesc : public TFieldDesc {
 public:
  explicit TCRFieldDesc(TRecordSetClass RecordSetClass);

  // The converter's destination type when a converter is set.
  Word GetMappedDataType() const override;
  // Copies the database and mapping attributes too; Source must be a TCRFieldDesc.
  void Assign(const TFieldDesc* Source) override;
  // The actual name quoted when QuoteNames is set or the dialect needs it;
  // cached per QuoteNames until the actual name changes.
  virtual const String& ActualNameQuoted(const TSQLInfo* SQLInfo, bool QuoteNames);

  Word DBType() const { return FDBType; }
  void SetDBType(Word Value) { FDBType = Value; }
  Integer DBLength() const { return FDBLength; }
  void SetDBLength(Integer Value) { FDBLength = Value; }
  Integer DBScale() const { return FDBScale; }
  void SetDBScale(Integer Value) { FDBScale = Value; }
  TCRTableInfo* TableInfo() const { return FTableInfo; }
  void SetTableInfo(TCRTableInfo* Value) { FTableInfo = Value; }
  TOnDemandConverter* OnDemandConverter() const { return FOnDemandConverter; }
  Integer EncryptState() const { return FEncryptState; }
  bool Encrypted() const { return FEncryptState != -1; }

  Word FDBType = 0;
  Integer FDBLength = 0;
  Integer FDBScale = 0;
  bool FIsImplicityPrefetched = false;
  bool FIsPrefetched = false;
  TCRMapRule* FMapRule = nullptr;                    // not owned
  Integer FMapLength = -1;
  Integer FMapScale = -1;
  TOnDemandConverter* FOnDemandConverter = nullptr;  // not owned
  TEncryptor FEncryptor;
  TDecryptor FDecryptor;
  // -1, or (byte index in the encrypt-state area) * 256 + bit mask.
  Integer FEncryptState = -1;
  bool FIsNational = false;
  TCRTableInfo* FTableInfo = nullptr;  // not owned
  String FActualNameQuoted[2];
  String FQuotedFrom;  // the actual name the cached forms were made from
  String FDefaultExpr;
};

// The class object of the provider record sets: their descriptors are TCRFieldDesc.
class TCRRecordSetDataClass : public TDataClass {
 public:
  TFieldDescClass GetFieldDescType() const override;
  static TRecordSetClass Instance();
};

// ---- smart fetch ---------------------------------------------------------------------------

inline constexpr const char* SKeyFieldsNotFound = "Key fields not found";
inline constexpr const char* SNoDataToFetch = "There is no data to fetch";
inline constexpr const char* SOnlySelectAllowed = "Only SELECT statement is allowed";
inline constexpr const char* SFieldsNotCorrespond =
    "Fields of received result set do not correspond to fields of source dataset";
inline constexpr const char* SRecordNotFound = "Record is not found";

VARNOTH_EXCEPTION(ESmartFetchError, Exception);

enum TSmartFetchState : Byte { sfNone = 0, sfMetaInfo = 1, sfKeyOnly = 2, sfDataByKey = 3 };
// Per record: only keys and prefetched columns, complete, or complete once
// and released while a record buffer still refers to its data.
enum TFetchedStatus : Byte { fsNotFetched = 0, fsFetched = 1, fsFree = 2 };

// Holders of one record's shared data: Count 0 = none, 101 = one holder,
// each further holder adds one. Wide enough that no number of buffers wraps it.
struct TItemRefCount {
  bool Used = false;
  Integer Count = 0;
};

// The parts of the data-by-key statement: the user's statement split where
// the key condition goes, and its parameters placed in that statement.
class TSmartFetchInfo : public TObject {
 public:
  TSmartFetchInfo();
  ~TSmartFetchInfo() override;

  TDAParamsInfo* FParamsInfo;  // owned
  std::vector<TCRFieldDesc*> KeyFieldDescs;
  String SqlBeforeWhere;
  String SqlAfterWhere;
};

// ---- record set ----------------------------------------------------------------------------

inline constexpr const char* SFetchCanceled = "Query opening was canceled during data fetching";
inline constexpr const char* SInvalidFetchRows = "FetchRows must be 1..65535";

class TSQLGenerator;
inline constexpr const char* SUnknownSmartFetchMode = "Unknown smart fetch mode";

using TAfterExecFetchEvent = std::function<void(bool Result)>;
using TBeforeFetchEvent = std::function<void(bool& Cancel)>;
using TGetKeyValuesSQLEvent = std::function<void(String& SQL)>;

// The provider-level result set: a record engine that owns one command,
// lets the provider describe the columns and pulls the rows into the
// engine's item blocks, FFetchRows rows at a time. Abstract: a provider
// creates its command in CreateCommand and moves rows in FetchBlock.
//
// A record holds, after the data: the engine's null bytes (DataSize +
// FieldNo - 1), the changed bits (only with FInsertAllSetFields), the
// encrypt-state bits, then the fetch-state byte, the reference index and the
// item pointer (those three only in smart fetch); its size is even.
class TCRRecordSet : public TMemData {
 public:
  TRecordSetClass ClassType() const override { return TCRRecordSetDataClass::Instance(); }

  TCRRecordSet();
  // Calls nothing virtual: BeforeDestruction closes the record set.
  ~TCRRecordSet() override;
  // Creates the command (an override), the tables info and the data-type map.
  virtual void AfterConstruction();
  // Close, FreeFetchBuffer and SetCommand(nil) while the overrides still run.
  void BeforeDestruction() override;

  // ---- engine slots overridden ----
  void SetTrimFixedChar(bool Value) override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool DisableInitFields = false) override;
  void InternalClose() override;
  void FreeData() override;
  void InitRecordSize() override;
  void Prepare() override;
  void UnPrepare() override;
  bool IsFullReopen() override;
  void Reopen() override;
  bool NeedConvertEOL() override;
  void ClearFields() override;
  bool GetChanged(TFieldDesc* Field, void* RecBuf) override;
  void SetChanged(TFieldDesc* Field, void* RecBuf, bool Value) override;
  void InitRecord(void* RecBuf) override;
  void GetNextRecord(void* RecBuf) override;
  void GetPriorRecord(void* RecBuf) override;
  void DeleteRecord() override;
  void PutRecord(void* RecBuf) override;
  void FilterUpdated() override;
  void InitItem(TItemHeader* Item) override;
  void DeleteItem(TItemHeader* Item) override;
  void SetSortDefaults(TSortColumn* SortColumn) override;
  bool Fetch(bool FetchBack = false) override;
  void SortItems() override;

  // ---- mapped field access and decryption (CRAccessRecordSetMapping.cpp) ----
  void InternalInitFieldDescs() override;
  void GetFieldData(TFieldDesc* Field, void* FieldBuf, void* Dest, bool NeedConvert) override;
  void* GetMappedFieldBuf(void* RecBuf, TFieldDesc* Field, Word& DataType, Integer& FieldLength, bool& HasParent,
                          bool& IsFixed, bool& IsBlank, bool& NativeBuffer) override;
  void PutFieldData(TFieldDesc* Field, void* FieldBuf, const void* Source, bool NeedConvert = false,
                    bool IsDatabaseValue = false) override;
  bool GetNull(TFieldDesc* Field, void* RecBuf) override;
  void SetNull(TFieldDesc* Field, void* RecBuf, bool Value) override;

  // The rule for a column: own rules by name, the connection's by name, own
  // rules by database type, the connection's by database type.
  TCRMapRule* GetMapRule(TCRFieldDesc* Field);
  TCRMapRule* GetMapRule(const String& FieldName, Word DBType, Integer DBLength, Integer DBScale);
  TFetchConverter* GetMapFetchConverter(Word DBType, Integer DBLength, Integer DBScale);
  TFetchConverter* GetMapFetchConverter(const String& FieldName, Word DBType, Integer DBLength, Integer DBScale);
  virtual TOnDemandConverter* GetMapOnDemandConverter(TCRFieldDesc* Field, TCRMapRule*& MapRule);
  TOnDemandConverter* GetMapOnDemandConverter(Word DataType, Word DBType, Integer DBLength, Integer DBScale,
                                              TCRMapRule*& MapRule);
  virtual TOnDemandConverter* GetMapOnDemandConverter(const String& FieldName, Word DataType, Word DBType,
                                                      Integer DBLength, Integer DBScale, TCRMapRule*& MapRule);
  bool IsEqualDataTypes(TCRFieldDesc* Field, TCRMapRule* MapRule);
  String GetDataTypeName(TCRFieldDesc* Field);
  bool FieldIsEncrypted(const String& FieldName);
  virtual bool IsEncryptableDataType(Word DataType);
  virtual Word GetDecryptDataType(Word DataType) { return DataType; }
  bool GetEncrypted(TFieldDesc* Field, void* RecBuf);
  void SetEncrypted(TFieldDesc* Field, void* RecBuf, bool Value);
  // Decrypts the encrypted fields of one item's record in place.
  void DecryptBuffer(TItemHeader* Item);
  // Rebinds every encrypted field's delegates to Value, or clears them for nil.
  void SetEncryptor(TCREncryptor* Value);
  // Converters take dates as 32-bit and date-times as 64-bit millisecond
  // values: a new buffer in that form for the date types, Buf otherwise.
  void* GetBufForDataMappingConverter(void* Buf, Word DataType, bool HasParent, bool NeedConvert);
  void PutBufAfterDataMappingConverter(void* Source, void* Dest, Word DataType, bool HasParent);

  // ---- smart fetch (CRAccessRecordSetSmartFetch.cpp) ----
  void CheckFetched(void* RecBuf, TFieldDesc* Field) override;
  void AddRef(void* RecBuf) override;
  void ReleaseRef(void* RecBuf, bool IsResync, bool WithBlob) override;
  // Puts the statement of the current state into the command.
  void SetSmartFetchSQL(TItemHeader* FirstItem, Integer Count);
  void CheckFieldDescs();
  virtual void SyncKeyFields(TFieldDescs& Fields, TFieldDescs& OriginFields);
  virtual void SyncDataFields(TFieldDescs& Fields, TFieldDescs& OriginFields);
  void FetchDataByKey(TItemHeader* FirstItem, Integer Count);
  // Makes sure Item's data are fetched; a vanished Item is replaced by its neighbour.
  void CheckIfFetchedItem(TItemHeader*& Item, bool& DataChanged);
  void SyncBlocks(TItemHeader* FirstItem, Integer Count);
  Integer GetNewRefCountInd();
  void DisposeRefCountInd(Integer Index);
  void ClearDataByKeyParams();
  TFetchedStatus GetFetchedStatus(const void* RecBuf) const;
  void SetFetchedStatus(void* RecBuf, TFetchedStatus Value);
  bool IsRefCountUsed(const void* RecBuf) const;
  void SetIsRefCountUsed(void* RecBuf, bool Value);
  Integer GetRefCountInd(const void* RecBuf) const;
  void WriteRefCountInd(void* RecBuf, Integer Value);
  TItemHeader* GetItemFromRecBuf(const void* RecBuf) const;
  void WriteItemPtrIntoRecBuf(void* RecBuf, TItemHeader* Item);

  // ---- own virtual operations ----
  virtual void CreateCommand() = 0;
  virtual void SetCommand(TCRCommand* Value) { FCommand = Value; }
  virtual bool NeedInitFieldsOnPrepare();
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // Fills up to the block's item count of records in its items; RowsObtained
  // 0 when the cursor is exhausted.
  virtual void FetchBlock(TBlockHeader* Block, bool FetchBack, Integer& RowsObtained);
  virtual void ProcessFetchedBlock(TBlockHeader* Block, bool FetchBack) {
    (void)Block;
    (void)FetchBack;
  }
  virtual void ProcessNoResult(bool FetchBack) { (void)FetchBack; }
  virtual bool ProcessFetchedException(const Exception& E) {
    (void)E;
    return false;
  }
  virtual bool FetchingAccessible(bool FetchBack) {
    (void)FetchBack;
    return true;
  }
  virtual bool InternalFetch(bool FetchBack);
  virtual void InitBlock(TBlockHeader* Block);
  virtual bool CanFetchBack() { return false; }
  virtual void InitFetchedBlock(TBlockHeader* Block, Integer RowsFetched, bool FetchBack);
  virtual void DoBeforeFetch(bool& Cancel);
  virtual void DoAfterFetch();
  virtual bool NeedInitFieldsOnFetch();
  virtual bool NeedUnPrepareAfterFetch() { return false; }
  virtual void Disconnect();
  virtual void ExecCommand(Integer Iters = 1, Integer Offset = 0);
  virtual void ExecFetch(bool DisableInitFields);
  virtual void FetchAll();
  virtual void BreakFetch() { FWaitForFetchBreak = true; }
  virtual void WaitForFetch() {}
  virtual bool CanDisconnect();
  virtual bool RowsReturn();
  virtual void SetConnection(TCRConnection* Value);
  virtual void SetTransaction(TCRTransaction* Value);
  virtual void SetSQL(const String& Value);
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);
  virtual bool IsCaseSensitive() { return true; }

  // ---- other operations ----
  TCRCommand* GetCommand() const { return FCommand; }
  TCRConnection* GetConnection() const { return FCommand ? FCommand->GetConnection() : nullptr; }
  void SetComponent(TObject* Value) { FCommand->SetComponent(Value); }
  TObject* GetComponent() const { return FCommand->Component(); }
  void CloseCommand();
  TCRMapRules* CreateDataTypeMap();
  TCRTableInfoClass GetTableInfoClass() const { return FCommand->GetTableInfoClass(); }
  TCRMapRules* DataTypeMap() const { return FDataTypeMap; }
  // Whether a dataset may copy values straight from the records: smart fetch
  // off, no on-demand converter, no end-of-line conversion. A provider's
  // record set opts into ReadsFieldsPlainly for its exact class through it.
  bool PlainFieldReadsSafe();
  // Clears the changed bits of a record.
  void ClearChangedIndicators(void* RecBuf);
  bool NoCountData() const { return FNoCountData; }
  Integer LastRowsObtained() const { return FLastRowsObtained; }

  // Sizes of the smart-fetch areas of a record: 0 with smart fetch off.
  Integer GetFetchStateSize() const { return FSmartFetchState != sfNone ? 1 : 0; }
  Integer GetRefCountSize() const { return FSmartFetchState != sfNone ? 4 : 0; }
  Integer GetItemPtrSize() const { return FSmartFetchState != sfNone ? Integer(sizeof(void*)) : 0; }
  // Bytes of encrypt-state flags: one bit per field with a decryptor.
  Integer GetEncryptStateSize() const;

  // Fields in declaration order.
  TCRCommand* FCommand = nullptr;
  TSQLGenerator* FSQLGenerator = nullptr;  // not owned
  TFieldDescs* FTmpFields = nullptr;
  bool FUniDirectional = false;
  Integer FFetchRows = 0;
  bool FFetchAll = false;
  bool FLockFetchAll = false;
  std::function<void()> FOnConnectRequest;
  std::function<void()> FOnDisconnectRequest;
  bool FNoCountData = false;
  bool FLongStrings = true;
  bool FFlatBuffers = true;
  bool FExtendedFieldsInfo = false;
  bool FDefaultValues = false;
  bool FFieldsOrigin = false;
  bool FReadOnly = false;
  bool FFullRefresh = false;
  bool FSetFieldsReadOnly = false;
  String FKeyFields;
  void* FFetchBuffer = nullptr;
  Integer FFetchBufferSize = 0;
  TAfterExecFetchEvent FAfterExecFetch;
  std::function<void()> FAfterFetchAll;
  TBeforeFetchEvent FOnBeforeFetch;
  std::function<void()> FOnAfterFetch;
  std::function<void()> FOnDataChanged;
  std::function<void()> FOnReopen;
  bool FWaitForFetchBreak = false;
  Integer FLastRowsObtained = 0;
  bool FInsertAllSetFields = false;
  bool FForceInitFieldsOnFetch = false;
  Integer FChangedIndicatorOffset = 0;
  Integer FEncryptStateOffset = 0;
  Integer FFetchStateOffset = 0;
  Integer FRefCountOffset = 0;
  Integer FItemPtrOffset = 0;
  bool FInFetching = false;
  TConvertInfo FConvertInfo{};
  TCRMapRules* FDataTypeMap = nullptr;
  TCREncryptor* FEncryptor = nullptr;  // not owned
  String FEncryptedFields;
  String FOriginalSQL;
  Integer FOriginalParamsCount = 0;
  TSmartFetchState FSmartFetchState = sfNone;
  TGetKeyValuesSQLEvent FGetKeyValuesSQL;
  String FPrefetchedFields;
  bool FNotFetchPrefetchedFields = false;
  bool FLiveBlockOnSmartFetch = true;
  bool FDataFieldsWasSynchronized = false;
  TSmartFetchInfo* FSmartFetchInfo = nullptr;
  bool FIsFetchingDataByKey = false;
  TBlockHeader* FSmartFetchBlock = nullptr;
  std::vector<TItemRefCount> FItemRefCounts;
  Integer FLastItemRefInd = 0;
  TItemHeader* FFirstFetchedItem = nullptr;

 protected:
  // The items of a filled block linked into the list (or chained alone).
  void CreateBlockStruct(TBlockHeader* Block, Integer Rows, bool FetchBack, bool StandAloneBlock);
  // OmitRecord without its call where nothing can omit a row: no filter and
  // no cached updates leave only a mark set by smart fetch.
  bool Omitted(TItemHeader* Item) {
    if (Item->FilterResult != fsNotChecked) return Item->FilterResult == fsOmitted;
    if (FCachedUpdates || FFilterFunc || FFilterMDFunc || FFilterRangeFunc || FFilterExpression)
      return OmitRecord(Item);
    return false;
  }
  // Frees the complex fields of every record of the block.
  void ClearBlock(TBlockHeader* Block);
  // Takes a failed block's free items off the free list and gives the block back.
  void ReleaseFailedBlock(TBlockHeader* Block);
  // Clears the statement's tables and every address of them.
  void ForgetTables();
  void DecryptItems(TBlockHeader* Block, Integer Rows);
  void FillConvertInfo(TCRFieldDesc* Field, void* Source, Integer SourceLen, Integer SourceScale, void* Dest,
                       Integer DestLen, Integer DestScale);
  // A value's text for a conversion error (time stamps in the rule's format).
  String ValueText(const void* Buf, Word DataType, Word SubDataType, Integer Length, bool HasParent, bool Fixed);
  void CheckFetchRows() const;

  // Key fields, updating table and column origins
 public:
  using TFieldDescArray = std::vector<TCRFieldDesc*>;
  // Answers a key list (names separated by ";") for a table and index.
  using TGetDBKeyListProc = std::function<String(const String& TableName, const String& IndexName)>;
  struct TKeyAndDataFields {
    TFieldDescArray KeyFieldDescs;
    TFieldDescArray DataFieldDescs;
  };
  using TRequestFieldsInfoProc = std::function<void(TSQLObjectsInfo& Tables, TCRColumnsInfo& Columns)>;

  // Cached per open (and per ForceUseAllFields) until cleared.
  void GetKeyFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields = false);
  void GetDataFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields = false);
  void GetKeyAndDataFields(TKeyAndDataFields& KeyAndDataFields, bool ForceUseAllFields);
  virtual void FillKeyFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields);
  virtual void FillDataFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields);
  // The fields of a ";"-separated name list; a missing name raises
  // "Field %s not found" when RaiseError, and is skipped otherwise.
  void FillFieldDescs(TFieldDescArray& Fields, const String& FieldNames, bool RaiseError);
  virtual bool CanUseAllKeyFields() { return false; }
  virtual bool IdentityFieldIsData() { return false; }

  void InitUpdatingTableIdx();
  TCRTableInfo* GetUpdatingTableInfo() const;
  virtual Integer FindTableInfoBySimpleName(const String& Name) {
    (void)Name;
    return -1;
  }
  virtual void DetectIdentityField();
  void SetIdentityField(TCRFieldDesc* Value) { FIdentityField = Value; }
  TCRFieldDesc* IdentityField() const { return FIdentityField; }
  virtual void DetectKeyGeneratorField();
  void ClearKeyGeneratorField() { FKeyGeneratorField = nullptr; }
  TCRFieldDesc* KeyGeneratorField() const { return FKeyGeneratorField; }
  void SetFieldsReadOnly();
  void ClearCachedKeyFieldDescs();
  void ClearCachedFieldDescs();

  void InitExtFieldsInfo();
  void GetExtFieldsInfo(const TRequestFieldsInfoProc& RequestFieldsInfo);
  // A provider may ask the server for the columns' origins here.
  virtual void RequestFieldsInfo(TSQLObjectsInfo& Tables, TCRColumnsInfo& Columns) {
    (void)Tables, (void)Columns;
  }
  // True when the provider knows the origins from the server.
  virtual bool ExtFieldsInfoIsInternal() { return true; }

  TCRTablesInfo* TablesInfo() const { return FTablesInfo; }
  Integer UpdatingTableInfoIdx() const { return FUpdatingTableInfoIdx; }
  bool UpdTableIsArtificial() const { return FUpdTableIsArtificial; }

  String FUpdatingTable;
  TCRTablesInfo* FTablesInfo = nullptr;
  Integer FUpdatingTableInfoIdx = -1;
  bool FUpdTableIsArtificial = false;
  TCRFieldDesc* FIdentityField = nullptr;      // not owned
  TCRFieldDesc* FKeyGeneratorField = nullptr;  // not owned
  TGetDBKeyListProc FGetDBKeyList;
  bool FFillExtFieldsInfo = false;
  bool FExtFieldsInfoInited = false;
  // Indexed by the force-all-fields flag; the descriptors are not owned.
  TFieldDescArray FCachedKeyFieldDescs[2];
  bool FKeyFieldDescsIsCached[2] = {false, false};
  TFieldDescArray FCachedDataFieldDescs[2];
  bool FDataFieldDescsIsCached[2] = {false, false};
};

// ---- transaction -------------------------------------------------------------------------

class TCRTransaction : public TObject {
 public:
  TCRTransaction() = default;
  ~TCRTransaction() override = default;

  virtual bool AddConnection(TCRConnection* Connection);
  virtual bool RemoveConnection(TCRConnection* Connection);
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);
  virtual bool GetInTransaction() { return FActive; }
  virtual bool DetectInTransaction(bool CanActivate) {
    (void)CanActivate;
    return GetInTransaction();
  }
  virtual void AssignConnect(TCRTransaction* Source);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const String& Name);
  virtual void ReleaseSavepoint(const String& Name);
  virtual void RollbackToSavepoint(const String& Name);
  virtual void Reset() { FActive = false; }
  virtual bool CanRestoreAfterFailover() { return false; }

  void CheckActive();
  void CheckInactive();
  const TCRConnections& Connections() const { return FConnections; }
  TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  bool ReadOnly() const { return FReadOnly; }
  bool NativeTransaction() const { return FNativeTransaction; }

  bool FActive = false;
  TObject* FComponent = nullptr;
  TCRErrorProc FOnError;
  TCRConnections FConnections;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FReadOnly = false;
  bool FNativeTransaction = true;
};

class ICRTransactionDispenserSC;
class ICRTransactionSC;

// A transaction run by the distributed transaction coordinator.
class TMTSTransaction : public TCRTransaction {
 public:
  ~TMTSTransaction() override;

  bool AddConnection(TCRConnection* Connection) override;
  bool RemoveConnection(TCRConnection* Connection) override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const String& Name) override;
  void ReleaseSavepoint(const String& Name) override;
  void RollbackToSavepoint(const String& Name) override;

  virtual void StartMTSTransaction();
  virtual void CompleteMTSTransaction(bool Commit);
  virtual void EnlistLink(TCRConnection* Connection);
  virtual void UnEnlistLink(TCRConnection* Connection);

  ICRTransactionDispenserSC* FMTSGC = nullptr;
  ICRTransactionSC* FMTSTrans = nullptr;
};

// ---- metadata ----------------------------------------------------------------------------

// A cursor of one record buffer over a record store.
class TDataHelper : public TObject {
 public:
  explicit TDataHelper(TData* Data) : FData(Data) {}
  ~TDataHelper() override { FreeBuffer(); }

  void AllocBuffer();
  void FreeBuffer();
  void InitRecord();
  void AppendRecord();
  bool NextRecord();
  // Index counts fields from 1.
  Variant GetFieldValue(Integer Index);
  void SetFieldValue(Integer Index, const Variant& Value);
  void* RecBuf() const { return FRecBuf; }

  TData* FData;
  void* FRecBuf = nullptr;
};

class TCRMetaData : public TObject {
 public:
  TCRMetaData() = default;
  ~TCRMetaData() override;
  // Creates the result table, the record set (an override) and the helpers.
  virtual void AfterConstruction();

  virtual TCRRecordSet* CreateRecordSet() = 0;                                        // 0
  virtual TData* InternalGetMetaData(const String& Kind, TStrings& Restrictions);      // 1
  virtual void CreateMetaDataKindsFields();                                            // 2
  virtual void InternalGetMetaDataKindsList(TStringList& List);                        // 3
  virtual TData* GetMetaDataKinds();                                                   // 4
  virtual void CreateRestrictionsFields();                                             // 5
  virtual void InternalGetRestrictionsList(TStringList& List, const String& Kind);     // 6
  virtual TData* GetRestrictions(TStrings& Restrictions);                              // 7
  virtual void CreateTablesFields();                                                   // 8
  virtual TData* GetTables(TStrings& Restrictions) = 0;                                // 9
  virtual void CreateColumnsFields();                                                  // 10
  virtual TData* GetColumns(TStrings& Restrictions) = 0;                               // 11
  virtual void CreateProceduresFields();                                               // 12
  virtual TData* GetProcedures(TStrings& Restrictions) = 0;                            // 13
  virtual void CreateProcedureParametersFields();                                      // 14
  virtual TData* GetProcedureParameters(TStrings& Restrictions) = 0;                   // 15
  virtual void CreateIndexesFields();                                                  // 16
  virtual TData* GetIndexes(TStrings& Restrictions) = 0;                               // 17
  virtual void CreateIndexColumnsFields();                                             // 18
  virtual TData* GetIndexColumns(TStrings& Restrictions) = 0;                          // 19
  virtual void CreateConstraintsFields();                                              // 20
  virtual TData* GetConstraints(TStrings& Restrictions) = 0;                           // 21
  virtual void CreateConstraintColumnsFields();                                        // 22
  virtual TData* GetConstraintColumns(TStrings& Restrictions);                         // 23
  virtual TData* GetDatabases(TStrings& Restrictions);                                 // 24
  virtual void CreateDatabasesFields();                                                // 25
  virtual TData* GetDataTypes(TStrings& Restrictions);                                 // 26
  virtual TData* GetUsers(TStrings& Restrictions);                                     // 27
  virtual TData* GetRoles(TStrings& Restrictions);                                     // 28
  virtual TData* GetUDTs(TStrings& Restrictions);                                      // 29
  virtual TData* GetPackages(TStrings& Restrictions);                                  // 30
  virtual TData* GetMetaData(TCRConnection* Connection, TCRTransaction* Transaction, const String& Kind,
                             TStrings& Restrictions);                                  // 32

  void GetMetaDataKindsList(TStrings& List);
  void GetRestrictionsList(TStrings& List, const String& Kind);

  TMemData* MemData() const { return FMemData; }
  TCRRecordSet* RecordSet() const { return FRecordSet; }

  TMemData* FMemData = nullptr;
  TDataHelper* FMemDataHelper = nullptr;
  TCRRecordSet* FRecordSet = nullptr;
  TDataHelper* FRecordSetHelper = nullptr;
  String FOperator = "=";

 protected:
  // Field numbers count from 1; the arrays must have equal lengths.
  void CopyRecord(const std::vector<Integer>& SourceIndices, const std::vector<Integer>& DestIndices);
  static void ParseTypes(const String& ObjectTypes, TStringList& TypesList);
  void AddWhere(String& WhereClause, const String& Name, const String& Value, bool AddEmpty);
  void AddField(const String& Name, Word DataType, Integer Length = -1);
  // Clears the result table's fields, adds these and initialises them.
  struct TFieldSpec {
    const char* Name;
    Word DataType;
    Integer Length;
  };
  void CreateFields(std::initializer_list<TFieldSpec> Fields);
};

// ---- loader and alerter ------------------------------------------------------------------

class TCRLoaderColumn : public TObject {
 public:
  TCRLoaderColumn() = default;
  virtual void UpdateDataType(Word Value) { FDataType = Value; }

  Integer FActualFieldNo = -1;
  String FName;
  Word FDataType = dtUnknown;
  Word FSubDataType = 0;
  Integer FSize = 0;
  Integer FDataSize = 0;
  Integer FPrecision = 0;
  Integer FScale = 0;
};
using TCRLoaderColumnClass = TCRLoaderColumn* (*)();

class TCRLoaderColumns : public TCRObjectList<TCRLoaderColumn> {
 public:
  TCRLoaderColumn* Column(Integer Index) const { return Items(Index); }
  Integer GetColumnIndexByName(const String& Name) const;
  TCRLoaderColumn* FindColumnByName(const String& Name) const;
  // Raises "Invalid column name".
  TCRLoaderColumn* GetColumnByName(const String& Name) const;
};

class TCRLoader : public TObject {
 public:
  TCRLoader();
  ~TCRLoader() override;

  virtual void SetConnection(TCRConnection* Value) { FConnection = Value; }            // 0
  virtual void SetTransaction(TCRTransaction* Value) { FTransaction = Value; }         // 1
  virtual void FillColumn(TCRLoaderColumn* Column, TFieldDesc* FieldDesc);            // 2
  virtual void DoPrepare() {}                                                          // 3
  virtual void DoPutColumnData(Integer Col, Integer Row, const Variant& Value) {       // 4
    (void)Col, (void)Row, (void)Value;
  }
  virtual bool IsPutColumnDataAllowed() { return true; }                               // 5
  virtual bool SetProp(Integer Prop, const Variant& Value);                            // 7
  virtual bool GetProp(Integer Prop, Variant& Value);                                  // 8
  virtual TCRLoaderColumnClass GetColumnClass() const;                                 // 9
  virtual void Prepare();                                                              // 10
  virtual void Prepare(Integer RecordCount);                                           // 11
  virtual void Reset();                                                                // 12
  virtual void DoLoad() {}                                                             // 13
  virtual void Finish() {}                                                             // 14
  virtual void PutColumnData(Integer Col, Integer Row, const Variant& Value);         // 15

  void CreateColumns();
  void CheckColumnsInfo();
  void DiscardRow();
  void DoAddObjectRef(const Variant& Value);
  void DoReleaseObjectRef(const Variant& Value);

  TCRLoaderColumns& Columns() const { return *FColumns; }
  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value) { FTableName = Value; }

  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  String FTableName;
  TCRLoaderColumns* FColumns;
  Integer FLastRow = -1;
  Integer FLoadedRows = 0;
  bool FSkipReadOnlyFieldDescs = true;
  bool FObjectReleaseNeeded = false;
  bool FQuoteNames = false;

 protected:
  void CheckTableName();
  // The empty result set of the target table, freed by the caller.
  TObjectPtr<TCRRecordSet> OpenColumnQuery();
};

using TCRAlerterEventCallback = std::function<void(const String& EventName, const String& Message)>;
using TCRAlerterErrorCallback = std::function<void(Exception& E)>;

class TCRAlerter : public TObject {
 public:
  TCRAlerter() = default;
  virtual void SetConnection(TCRConnection* Value) { FConnection = Value; }     // 0
  virtual void SetTransaction(TCRTransaction* Value) { FTransaction = Value; }  // 1
  virtual bool SetProp(Integer Prop, const Variant& Value);                     // 3
  virtual bool GetProp(Integer Prop, Variant& Value);                           // 4
  virtual void SendEvent(const String& EventName, const String& Message) = 0;  // 5
  virtual void Start() = 0;                                                     // 6
  virtual void Stop() = 0;                                                      // 7
  virtual bool IsActive() { return FActive; }                                   // 8

  TStringList& EventNames() { return FEventNames; }

  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  TStringList FEventNames;
  bool FActive = false;
  TCRAlerterEventCallback FOnEvent;
  TCRAlerterErrorCallback FOnError;
};

}  // namespace varnoth
