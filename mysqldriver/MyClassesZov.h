// The MySQL provider objects over the client API facade (net/MySqlApiZov.h):
// the connection with its session set-up and SQL literals, the transaction,
// the command with stored-procedure calls, the record set that describes and
// fetches results, and the error class. Bodies are split by class family
// into MyClassesZov*.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mysqldriver/MyClassesZovRecordSetValues.h"
#include "core/CLRClasses.h"
#include "net/CRVio.h"
#include "net/MySqlApiDirectZov.h"
#include "net/MySqlApiZov.h"
#include "net/MySqlErrorsZov.h"
#include "platform/StringList.h"
#include "platform/Threads.h"
#include "provider/CRAccess.h"
#include "provider/DAError.h"

namespace varnoth {

class TMySQLConnection;
class TMySQLCommand;
class TMySQLRecordSet;
class TMySQLTransaction;
// The dialect's lexer, identifier rules and table description (MyParserZov).
class TMyParser;
class TMySQLInfo;
class TMyTableInfo;

// ---- errors -------------------------------------------------------------------------

class EMyError : public EDAError {
 public:
  // For 1064 the line number is the last run of digits of the message.
  EMyError(Integer ErrorCode, String Msg);
  const char* ClassName() const noexcept override { return "EMyError"; }

  // The session is gone: 2003, 2013, 2006, 1053.
  bool IsFatalError() const override;
  // Duplicate entry: 1062.
  bool IsKeyViolation() const override;

  Integer LineNumber() const { return FLineNumber; }

 protected:
  Integer FLineNumber = 0;
};

// ---- unit-wide values and routines --------------------------------------------------

// 0100-01-01 00:00:00, the earliest date of the platform's date-time: a date
// parameter of exactly this value is the MySQL zero date.
inline constexpr double ZeroDate = -657434.0;
// Bit literals for booleans; nothing turns it on.
extern bool __UseNewBooleanParamType;
// Length of a variable string column that reports length 0.
extern Integer SizeForFieldsWithZeroLength;
// A computed VAR_STRING of length 65535 becomes a memo or blob.
extern bool __Strings65535ToMemo;
// Prefix of a relative embedded "--basedir"; nothing sets it.
extern String CurrentProjectOutputDir;

// The process-wide MySQL dialect rules, made by StartUpMyClasses.
TMySQLInfo* MySQLInfo();
// Builds and frees the unit's process-wide objects (server/StartUp.h).
void StartUpMyClasses();
void ShutDownMyClasses();

// The value's text with the user's decimal separator turned into ".".
String ChangeDecimalSeparator(const Variant& Value);

// The internal data type of a column as the wire describes it; an unknown
// type number raises "Unknown MySQL datatype (n)".
void ConvertMySQLTypeToInternalFormat(Byte MySQLType, Integer FieldLengthInBytes, Integer Decimals, Integer CharsetNr,
                                      bool IsBinary, bool IsUnsigned, bool EnableBoolean, bool OptimizedBigInt,
                                      bool BinaryAsString, bool UseUnicode, bool EnableBCD, bool EnableFMTBCD,
                                      bool CheckPrecision, Word& InternalType, bool& Fixed);
// UTF-8 into UTF-16 in a buffer of MaxDestBytes bytes, always terminated;
// answers the bytes of the text (with the terminator when AddNull).
Cardinal Utf8ToWs(WideChar* Dest, Cardinal MaxDestBytes, const char* Source, Cardinal SourceBytes, bool AddNull);
// Normalises a directory parameter of the embedded server's list.
void CheckDirParam(TStrings& EmbParams, const String& ParamName);
bool IsLargeDataTypeUsed(const TParamDesc* ParamDesc);
// "catalog.table" when the catalog is given and not the default, each
// quoted when needed.
String GenerateTableName(const String& CatalogName, const String& TableName, const String& DefaultCatalogName);

// The multi-byte character sets whose second byte may be a quote or a
// backslash, and their cousins: the server's lexer reads a valid character of
// these whole, so escaping must not split it.
enum class MyMultiByteRule : Byte { None, Gbk, Big5, Sjis, EucKr, Gb2312 };
MyMultiByteRule MultiByteRuleOf(const String& Charset);
// 2 for a valid two-byte character at p, 0 otherwise.
Integer MultiByteCharLength(MyMultiByteRule Rule, const Byte* p, const Byte* end);
bool IsMultiByteLead(MyMultiByteRule Rule, Byte b);
// "'" + the escaped bytes + "'" into Dest (room for 2 * Len + 2 bytes);
// answers the length written. Without Backslashes only quotes are doubled.
size_t EscapeMySQLString(const Byte* p, size_t Len, Byte* Dest, bool Backslashes, MyMultiByteRule Rule);
// The same for UTF-16 code units, without the multi-byte rule.
WideString EscapeMySQLWideString(const WideChar* p, size_t Len, bool Backslashes);

// ---- connection ----------------------------------------------------------------------

enum TMyProtocol : Byte { mpDefault = 0, mpTCP = 1, mpPipe = 2, mpMemory = 3, mpSSL = 4, mpHttp = 5, mpSSLHttp = 6 };

using TGetMySQLConnection = std::function<TMySQLConnection*()>;
using TReturnMySQLConnection = std::function<void(TMySQLConnection*& Connection)>;

class TMySQLConnection : public TCRConnection {
 public:
  TMySQLConnection();
  ~TMySQLConnection() override;

  TCRCommandClass GetCommandClass() const override;
  TCRRecordSetClass GetRecordSetClass() const override;
  TCRTransactionClass GetTransactionClass() const override;
  TCRLoaderClass GetLoaderClass() const override;
  TCRMetaDataClass GetMetaDataClass() const override;
  TCRMapRulesClass GetMapRulesClass() const override;
  void DoError(Exception& E, bool& Fail) override;
  void Connect(const String& ConnectString) override;
  void Disconnect() override;
  void Ping() override;
  void Assign(TCRConnection* Source) override;
  // Borrows Source's session: this object never closes it.
  void AssignConnect(TCRConnection* Source) override;
  void InitCommandProp(TCRCommand* Command) override;
  void SetIsolationLevel(TCRIsolationLevel Value) override;
  void CheckIsValid() override;
  String GetServerVersion() override;
  String GetServerVersionFull() override;
  String GetClientVersion() override;
  bool SetProp(Integer Prop, const Variant& Value) override;
  bool GetProp(Integer Prop, Variant& Value) override;

  // Raise the session's error through MySQLError on a nil handle, a
  // non-zero status or a non-zero mysql_errno.
  virtual void Check(void* Status, TObject* Component);
  virtual void Check(Integer Status, TObject* Component);
  virtual void Check(TObject* Component);
  virtual void CheckStmt(MYSQL_STMT stmt, Integer Status, TObject* Component);

  // The session's (or statement's) error as EMyError through the failover
  // loop: raised, or a silent abort when the loop cleared Fail.
  [[noreturn]] void MySQLError(TObject* Component);
  [[noreturn]] void MySQLStmtError(MYSQL_STMT stmt, TObject* Component);
  // The same for the direct protocol's own exception: its code and text.
  [[noreturn]] void MySQLError(const EMySqlException& E, TObject* Component);

  // Runs one call of the API whose failure the caller checks. Through the
  // direct protocol the failing call raises and its error becomes EMyError
  // here, once; a client library answers a status instead, for Check.
  template <class Call>
  auto Checked(Call&& call, TObject* Component) -> decltype(call());

  void SetDatabase(const String& Value);
  const String& GetDatabase() const { return FDatabase; }
  Cardinal GetThreadId();
  bool GetIsClient41();
  bool GetIsServer41();
  void TryToApplyUseUnicode();
  // The script's Unicode switch (MyScriptProcessorZov.cpp): mode and
  // character set in one SET NAMES; neither set means the handshake's latin1.
  void SwitchCharset(bool UseUnicode, const String& Charset);
  void CheckNoBackslashEscapesMode();
  void SetMySQLAPI();
  void SetEmbParamsStr(const String& EmbParams);
  void CheckMySQLLib();

  // ---- literals (MyClassesZovLiterals.cpp) ----
  void AppendValueToSQL(AnsiStringBuilder& SQL, Word DataType, const Variant& Value, bool IsNull, bool UseUnicode,
                        bool SendBlobCompressed);
  void AppendValueToSQL(WideStringBuilder& SQL, Word DataType, const Variant& Value, bool IsNull, bool UseUnicode,
                        bool SendBlobCompressed);
  AnsiString EscapeAndQuoteVar(const Variant& Data, bool UseUnicode, bool SendBlobCompressed);
  AnsiString EscapeAndQuoteStr(const char* p, Integer Len);
  AnsiString EscapeAndQuoteStr(AnsiStringView Value);
  WideString EscapeAndQuoteWideStr(const WideChar* p, Integer Len);
  WideString EscapeAndQuoteWideStr(std::u16string_view Value);
  // Whether literals escape with backslashes now: false while the session's
  // SQL mode has NO_BACKSLASH_ESCAPES.
  bool NeedBackslashes();
  // The character set that the server reads literals in.
  String SessionCharset();

  bool IsClient41() { return GetIsClient41(); }
  bool IsServer41() { return GetIsServer41(); }
  Integer ServerPrimaryVer() const { return FServerPrimaryVer; }
  Integer ServerMinorVer() const { return FServerMinorVer; }
  Integer ServerReleaseVer() const { return FServerReleaseVer; }
  // The server knows utf8mb4 (5.5.3 and later).
  bool ServerHasUtf8mb4() const;
  bool UseUnicode() const { return FUseUnicode; }
  TMySQLAPI* MySQLAPI() const { return FMySQLAPI; }
  MYSQL MySQL() const { return FMySQL; }
  const TGetMySQLConnection& GetMySQLConnection() const { return FGetMySQLConnection; }
  void SetGetMySQLConnection(TGetMySQLConnection Value) { FGetMySQLConnection = std::move(Value); }
  const TReturnMySQLConnection& ReturnMySQLConnection() const { return FReturnMySQLConnection; }
  void SetReturnMySQLConnection(TReturnMySQLConnection Value) { FReturnMySQLConnection = std::move(Value); }
  bool Additional() const { return FAdditional; }
  void SetAdditional(bool Value) { FAdditional = Value; }
  bool Reconnected() const { return FReconnected; }
  bool EnableBCD() const { return FEnableBCD; }
  bool EnableFMTBCD() const { return FEnableFMTBCD; }
  const String& Charset() const { return FCharset; }
  Word DBCharLength() const { return FDBCharLength; }
  bool OptimizedBigInt() const { return FOptimizedBigInt; }
  bool NullForZeroVantorDate() const { return FNullForZeroVantorDate; }
  bool CheckPrecision() const { return FCheckPrecision; }
  Integer ConnectionTimeout() const { return FConnectionTimeout; }

 protected:
  // Session options before the handshake; answers UTF-8 mode.
  bool SetSessionOptions();
  void ConnectSession();

  void SetAPI(TMySQLAPI* Value);

  TMySQLAPI* FMySQLAPI;
  // FMySQLAPI when it is the direct protocol's, else none.
  TMySQLAPIDirect* FDirectAPI = nullptr;
  MYSQL FMySQL = nullptr;
  String FDatabase;
  Integer FPort = 3306;
  bool FCompress = false;
  bool FUseUnicode = false;
  String FCharset;
  Integer FConnectionTimeout = 15;
  TMyProtocol FProtocol = mpDefault;
  bool FOptimizedBigInt = false;
  bool FNullForZeroVantorDate = false;
  bool FEmbedded = false;
  bool FDirect = true;
  TIPVersion FIPVersion = ivIPv4;
  bool FCheckPrecision = false;
  bool FCheckBackslashes = false;
  bool FNeedBackslashes = true;
  bool FInteractive = false;
  std::unique_ptr<TStringList> FEmbParams;
  Word FDBCharLength = 1;
  bool FAdditional = false;
  String FServerVer;
  Integer FServerPrimaryVer = 0;
  Integer FServerMinorVer = 0;
  Integer FServerReleaseVer = 0;
  TGetMySQLConnection FGetMySQLConnection;
  TReturnMySQLConnection FReturnMySQLConnection;
};

template <class Call>
auto TMySQLConnection::Checked(Call&& call, TObject* Component) -> decltype(call()) {
  if (!FDirectAPI) return call();
  try {
    // Ends before the error is raised: the failover may close the session.
    TMySQLAPIDirect::TRaising raising(FMySQL);
    return call();
  } catch (const EMySqlException& e) {
    MySQLError(e, Component);
  }
}

// ---- transaction ---------------------------------------------------------------------

class TMySQLTransaction : public TCRTransaction {
 public:
  TMySQLTransaction() = default;

  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const String& Name) override;
  void ReleaseSavepoint(const String& Name) override;
  void RollbackToSavepoint(const String& Name) override;

  // The transaction's one connected connection, or the Part's exception.
  TMySQLConnection* GetConnection();
};

// ---- stored procedures ---------------------------------------------------------------

struct TParamInfo {
  String Name;
  TParamDirection Direction = pdUnknown;
  String ParamType;
  bool Unsigned = false;
  Integer Size = -1;
};
using TParamInfos = std::vector<TParamInfo>;

struct TMyParamBlockResult {
  String Params;
  String Returns;
};

// The parameter list and RETURNS type of a routine's source.
TMyParamBlockResult GetParamBlock(const String& Source);

// ---- command -------------------------------------------------------------------------

using TExecuteProc = std::function<void(const String& NativeSQL)>;

class TMySQLCommand : public TCRCommand {
 public:
  TMySQLCommand();
  ~TMySQLCommand() override;

  String GetBatchSQL(Integer Iters, Integer Offset) override;
  bool NeedBatchTransaction() override { return false; }
  void InternalExecuteBatch(Integer Iters, Integer Offset) override;
  TCRTableInfoClass GetTableInfoClass() const override;
  TSQLInfoClass GetSQLInfoClass() const override;
  TSQLParserClass GetParserClass() const override;
  TCRMapRulesClass GetMapRulesClass() const override;
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override { return FPrepared; }
  void Execute() override;
  void Close() override;
  void SetConnection(TCRConnection* Value) override;
  TCursorState GetCursorState() override { return FCursorState; }
  void SetCursorState(TCursorState Value) override { FCursorState = Value; }
  void SetSQL(const String& Value) override;
  void CreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery) override;
  bool ForceCreateSPParams() override { return true; }
  bool SetProp(Integer Prop, const Variant& Value) override;
  bool GetProp(Integer Prop, Variant& Value) override;
  // May run on another thread while Execute runs.
  void BreakExec() override;

  virtual void Check(void* Status);
  virtual void Check(Integer Status);
  virtual void Check();
  virtual void CheckStmt(Integer Status);
  // One call of the API whose failure is checked (TMySQLConnection::Checked).
  template <class Call>
  auto Checked(Call&& call) -> decltype(call()) {
    return FConnection->Checked(std::forward<Call>(call), FComponent);
  }

  void UseNextResult();
  Integer CalcRowsAffected();
  void SetLimit0();
  void QuerySwapConnection();
  void ReleaseSwapConnection(bool ForbidQueries);

  // ---- stored procedures (MyClassesZovProc.cpp) ----
  void GetSPParams(const String& Name, bool& IsFunc, String& ParamList, String& ReturnParam);
  void DescribeParams(const String& ParamList, bool IsResult, TParamInfos& ParamsInfo, TParamDescs* ParamDescs);
  void CreateProcCallByParams(const String& Name, bool IsFunc, const TParamInfos& ParamsInfo, String& ASQL,
                              String& AUserSQL);

  TMySQLConnection* Connection() const { return FConnection; }
  TMySQLConnection* ConnectionSwap() const { return FConnectionSwap; }
  MYSQL_RES SQLResult() const { return FSQLResult; }
  MYSQL_STMT Stmt() const { return Fstmt; }
  Integer RowsAffected() const { return FRowsAffected; }
  void SetOnExecute(TExecuteProc Value) { FOnExecute = std::move(Value); }

  // Read and written by the record set (MyClassesZovRecordSet*.cpp).
  TMySQLConnection* FConnection = nullptr;
  TMySQLConnection* FConnectionSwap = nullptr;
  Integer FCommandTimeout = 0;
  TCursorState FCursorState = csInactive;
  Integer FRowsAffected = -1;
  Integer FRowsAffectedPrev = 0;
  Integer FRowsAffectedNext = 0;
  MYSQL_RES FSQLResult = nullptr;
  MYSQL_RES FSQLResultNext = nullptr;
  bool FOpenNext = false;
  bool FStoredProc = false;
  bool FCanReadParams = false;
  bool FIsSelectParams = false;
  bool FRequestResultset = false;

 protected:
  // The SQL text cut at its "?" placeholders, once per text.
  void FillCachedSQL();
  // Writes the text with the parameter values placed as literals.
  void PlaceParams(AnsiStringBuilder& SQL);
  TParamDesc* GetParam(Integer Index);
  void TextExecute();
  void PreparedExecute();

  std::unique_ptr<TStringList> FCachedSQL;
  bool FPrepared = false;
  MYSQL_STMT Fstmt = nullptr;
  TExecuteProc FOnExecute;
  // Guards FExecuting and FWaitForBreak against BreakExec.
  std::unique_ptr<TCriticalSection> FBreakExecCS;
  bool FWaitForBreak = false;
};

// ---- record set ----------------------------------------------------------------------

enum TMyOpenNextState : Byte { osNotChecked = 0, osMoreResults = 1, osNoMoreResults = 2, osError = 3 };

class TMySQLFieldDesc : public TCRFieldDesc {
 public:
  using TCRFieldDesc::TCRFieldDesc;

  Byte FMySQLType = 0;
  bool FIsUnsigned = false;
  bool FIsPrimaryKey = false;
  bool FIsBinary = false;
  bool FIsCurrentTimestamp = false;
};

// The record set's class object: its descriptors are TMySQLFieldDesc.
class TMySQLRecordSetDataClass : public TCRRecordSetDataClass {
 public:
  TFieldDescClass GetFieldDescType() const override;
  static TRecordSetClass Instance();
};

class TMySQLRecordSet : public TCRRecordSet {
 public:
  TMySQLRecordSet();
  ~TMySQLRecordSet() override;
  TRecordSetClass ClassType() const override { return TMySQLRecordSetDataClass::Instance(); }

  // ---- engine slots ----
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool DisableInitFields = false) override;
  void InternalClose() override;
  void CreateFieldDescs() override;
  // Also forgets the tables' timestamp fields among the fields freed.
  void ClearFields() override;
  void Reopen() override;
  void ExplicitInitFields() override;
  void SetToEnd() override;

  // ---- record-set slots ----
  void CreateCommand() override;
  void SetCommand(TCRCommand* Value) override;
  bool CanUseAllKeyFields() override;
  bool IdentityFieldIsData() override;
  void FillKeyFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields) override;
  void FillDataFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields) override;
  void AllocFetchBuffer() override;
  void FetchBlock(TBlockHeader* Block, bool FetchBack, Integer& RowsObtained) override;
  void ProcessFetchedBlock(TBlockHeader* Block, bool FetchBack) override;
  void Disconnect() override;
  void ExecCommand(Integer Iters = 1, Integer Offset = 0) override;
  void BreakFetch() override;
  bool CanDisconnect() override;
  bool RowsReturn() override;
  bool SetProp(Integer Prop, const Variant& Value) override;
  bool GetProp(Integer Prop, Variant& Value) override;
  bool IsCaseSensitive() override { return false; }
  using TCRRecordSet::GetMapOnDemandConverter;
  TOnDemandConverter* GetMapOnDemandConverter(const String& FieldName, Word DataType, Word DBType, Integer DBLength,
                                              Integer DBScale, TCRMapRule*& MapRule) override;

  virtual void Check(void* Status);
  virtual void Check(Integer Status);
  virtual void Check();
  // One call of the API whose failure is checked (TMySQLConnection::Checked).
  template <class Call>
  auto Checked(Call&& call) -> decltype(call()) {
    return FCommand->Connection()->Checked(std::forward<Call>(call), FCommand->Component());
  }

  // ---- description (MyClassesZovRecordSetDescribe.cpp) ----
  void InternalCreateFieldDescs();
  void DescribeFieldDesc(const TMYSQL_FIELD& Column, TMySQLFieldDesc* Desc);
  Integer GetFieldLengthInChars(const TMYSQL_FIELD& Column);
  void ConvertMYSQL_FIELDToInternalFormat(TFetchConverter* Converter, const TMYSQL_FIELD& Column, Integer Chars,
                                          Word& DataType, Word& SubDataType, bool& Fixed);
  // The descriptors of the last description again, when nothing that
  // describing reads has changed since; false leaves the fields untouched.
  bool ReuseKeptDescs(const String& Text);
  // Copies of the descriptors just described, for the next open; the tables
  // too when describing started from an empty list.
  void KeepDescs(const String& Text, bool FromNoTables);

  // ---- execution and fetching (MyClassesZovRecordSetFetch.cpp) ----
  void FreeResult(bool LookAhead, bool ReadRest);
  void DrainResults();
  void GetDataFromRow(void* RecBuf, Integer Index, MYSQL_ROW Row);
  void ReadParams();
  TBlob* CreateBlob(TFieldDesc* Field);
  void SetCompressed(Integer FieldNo, TBlob* Blob);

  // ---- value conversion (MyClassesZovRecordSetValues.cpp) ----
  void ReadFieldValue(TFieldDesc* Field, void* RecBuf, Integer Column, MYSQL_ROW Row);
  // Chooses each fetched field's reader once per description.
  void PrepareReaders();
  // Only one SELECT, SHOW, DESCRIBE, EXPLAIN or a call is run to describe.
  bool DescribableText();

  // ---- tables and key fields (MyClassesZovRecordSetTables.cpp) ----
  Integer AddSQLObjectIfNeed(const String& Name, bool IsView);
  Integer GetSQLObjectIndex(const String& Name, bool& IsAlias);
  Integer GetSQLObjectIndex(const String& Name);
  void FillTablesAliases();
  TCRFieldDesc* GetTimestampField();

  // ---- bound fetch for the client library (MyClassesZovBound.cpp) ----
  Word GetCorrectedDataType(TFieldDesc* Field);
  static bool IsNeedFetchBlock(Word DataType);
  void FillBindingForField(TFieldDesc* Field, MYSQL_BIND& Bind);
  void IncFetchBlockOffset(Integer& Offset, TFieldDesc* Field);
  void GetDataFromRowPrepClient(void* RecBuf);
  void SetZeroDate(TFieldDesc* Field, void* RecBuf);
  // A prepared statement over a client library: rows come through bindings.
  bool UsesBoundFetch();
  void AllocBoundFetchBuffer();
  // Points the fixed-size bindings at the record and binds them.
  void BindFetchBuffers(void* RecBuf);

  // Cached connection values: refreshed from the command's connection when
  // there is one, so they stay readable after it is gone.
  bool GetIsClient41();
  bool GetUseUnicode();
  bool GetOptimizedBigInt();
  bool GetNullForZeroVantorDate();
  Integer GetServerPrimaryVer();
  Integer GetServerMinorVer();

  TMySQLCommand* Command() const { return FCommand; }

 protected:
  bool FIsClient41 = false;
  bool FUseUnicode = false;
  bool FOptimizedBigInt = false;
  bool FNullForZeroVantorDate = false;
  Integer FServerPrimaryVer = 0;
  Integer FServerMinorVer = 0;
  TMySQLAPI* FMySQLAPI = nullptr;
  std::vector<MYSQL_BIND> FFetchBnd;
  std::vector<Byte> FNulls;
  std::vector<Integer> FValueLens;
  std::vector<Byte> FUtf8Buff;
  std::vector<Byte> FWsBuff;
  TMySQLCommand* FCommand = nullptr;
  bool FCreateConnection = true;
  bool FNullForZeroDate = true;
  bool FFieldsAsString = false;
  bool FNumberFieldsAsString = false;
  bool FEnableBoolean = true;
  bool FBinaryAsString = true;
  bool FUseHandler = false;
  TMyOpenNextState FOpenNextState = osNotChecked;
  bool FIsCanFastClose = false;

  // The statement's lexer while fields are described, and what it found.
  std::unique_ptr<TSQLParser> FParser;
  bool FShowMark = false;
  bool FOldExplainMark = false;
  // The keywords the describe looks for, scanned once per text: a record set
  // reopened with the same text (a reused dataset) does not lex it again.
  struct TTextMarks {
    String Text;
    bool Scanned = false;
    bool Show = false;
    bool Explain = false;
    bool Describe = false;
  } FTextMarks;
  // The last description kept per record set: a dataset reopened with the
  // same text, on a connection with the same settings, whose answer brings
  // the same column definitions byte for byte, gets the same descriptors
  // without describing and analysing the FROM list again.
  struct TKeptDescs {
    bool Valid = false;
    String Text;
    // Text with the bodies of its quoted values left out, made when first
    // compared: a text that differs only in those describes the same.
    String Shape;
    bool HasShape = false;
    // The connection's settings, the options describing reads and the
    // server's column definitions of the answer.
    std::string Key;
    std::vector<TObjectPtr<TMySQLFieldDesc>> Descs;
    // Each descriptor's table, by index: valid while the list has TablesCount.
    std::vector<Integer> TableIndexes;
    Integer TablesCount = 0;
    // The tables describing made from an empty list (a dataset clears it at
    // every close): made again from these when the list is empty once more.
    struct TTable {
      String Name, Alias, NameFull;
      bool IsView = false;
    };
    std::vector<TTable> Tables;
    bool HasTables = false;
  } FKept;
  bool SameShape(const String& Text);
  // The key of the answer being described, built in place at every open.
  std::string FDescribeKey;
  // One reader per fetched field, and their shared scratch buffers.
  std::vector<TMyFieldReader> FReaders;
  Integer FReadersFor = -1;
  TMyReadScratch FScratch;
  // Largest TIMESTAMP per field of this fetch, handed to the tables per block.
  std::vector<double> FMaxTimestamps;

  // A transaction is open on the main connection.
  bool MainConnectionInTransaction();
  // The connection speaks the protocol itself (not through the client library).
  bool UsesDirectProtocol();
  // FetchAll off streams on an additional connection, outside transactions.
  bool UseAdditionalConnection();
  void CloseState();
  void PublishMaxTimestamps();
};

// ---- metadata ------------------------------------------------------------------------

// Metadata of a MySQL server: information_schema queries on servers 5 and
// later, SHOW statements copied into the kind's result on older ones (and
// for indexes and databases on every server). Restriction values reach the
// SQL as the connection's escaped literals, names as back-quoted identifiers.
class TMySQLMetaData : public TCRMetaData {
 public:
  TCRRecordSet* CreateRecordSet() override;
  TData* GetTables(TStrings& Restrictions) override;
  TData* GetColumns(TStrings& Restrictions) override;
  TData* GetProcedures(TStrings& Restrictions) override;
  TData* GetProcedureParameters(TStrings& Restrictions) override;
  TData* GetIndexes(TStrings& Restrictions) override;
  TData* GetIndexColumns(TStrings& Restrictions) override;
  TData* GetConstraints(TStrings& Restrictions) override;
  TData* GetConstraintColumns(TStrings& Restrictions) override;
  TData* GetDatabases(TStrings& Restrictions) override;

  virtual void CopyTablesData(TStrings& Restrictions);
  virtual void CopyColumnsData(TStrings& Restrictions);
  virtual void CopyIndexesData(TStrings& Restrictions);
  virtual void CopyIndexColumnsData(TStrings& Restrictions);

 protected:
  TMySQLConnection* Connection() const;
  TMySQLRecordSet* MyRecordSet() const;
  // A restriction value without the quotes a name may carry.
  String UnquoteName(const String& Value) const;
  // A value as a string literal escaped for the session's current mode.
  String Literal(const String& Value) const;
  // A name as a back-quoted identifier.
  String Identifier(const String& Value) const;
  // " AND Column = 'value'" unless Value is empty.
  void AddCondition(String& Where, const String& Column, const String& Value) const;
  // Column IN (...) over the comma-separated, upper-cased, sorted, unique items.
  void AddTypesCondition(String& Where, const String& Column, const String& Types, bool TableToBaseTable) const;
  // Runs an information_schema query with the clause in place of %s.
  TData* OpenQuery(const char* Format, const String& Where);
  // Runs a SHOW statement and copies its rows into the kind's result.
  void OpenShow(const String& SQL);
  void OpenShowIndex(const String& Table, const String& Schema);
  // The kind's columns over an empty, open result.
  TData* EmptyResult(void (TCRMetaData::*CreateFields)());
  // The restriction's schema, or the connection's database when none.
  String SchemaOrDatabase(const String& Schema) const;
  // The schema and table conditions of the constraint kinds.
  void AddTableConditions(String& Where, TStrings& Restrictions) const;
};

// ---- loader (MyClassesZovLoader.cpp) -------------------------------------------------

// What happens to rows whose keys exist: INSERT, INSERT IGNORE or REPLACE.
enum _TMyDuplicateKeys : Byte { _dkNone = 0, _dkIgnore = 1, _dkReplace = 2 };

// Collects the rows it is given value by value into multi-row INSERT
// statements and sends one whenever RowsPerQuery rows are in or the next row
// would take the statement past its 163840-byte buffer.
class TMySQLLoader : public TCRLoader {
 public:
  TMySQLLoader();
  ~TMySQLLoader() override;

  void SetConnection(TCRConnection* Value) override;
  // Boolean columns load as integers.
  void FillColumn(TCRLoaderColumn* Column, TFieldDesc* FieldDesc) override;
  bool IsPutColumnDataAllowed() override { return !FInsHeader.empty(); }
  bool SetProp(Integer Prop, const Variant& Value) override;
  bool GetProp(Integer Prop, Variant& Value) override;
  using TCRLoader::Prepare;
  void Prepare() override;
  void Reset() override;
  void DoLoad() override;
  void Finish() override;
  void PutColumnData(Integer Col, Integer Row, const Variant& Value) override;

  // The statement collected so far (header included).
  AnsiString StatementText() const { return FBuffer.ToString(); }

  static constexpr Integer kBufferSize = 163840;

 protected:
  void Clear();
  void Flush();
  void ExecSQL(AnsiStringView Text);
  void CalculateRowBuffer();
  void AppendRowBufferToBuffer();
  // Moves the finished row Row - 1 into the statement, sending first or
  // after as RowsPerQuery and the buffer size say.
  void AppendRow(Integer Row);
  // Gives back the references of the values held and empties them.
  void ReleaseValues();

  TMySQLConnection* FMyConnection = nullptr;  // the base's connection, typed
  String FInsHeader;
  // The header as the statement carries it (UTF-8 or the 8-bit code page).
  AnsiString FInsHeaderBytes;
  Integer FInsHeaderLen = 0;
  AnsiStringBuilder FBuffer{kBufferSize};
  AnsiStringBuilder FRowBuffer{1000};
  std::vector<Variant> FValues;
  // Text values of the current row, kept apart from FValues so that their
  // strings' room is reused (FIsText: the column's value is in FTexts).
  std::vector<String> FTexts;
  std::vector<bool> FIsText;
  // Room for one escaped text, reused.
  std::string FEscaped;
  bool FLock = false;
  bool FDelayed = false;
  Integer FRowsPerQuery = 0;
  bool FDebug = false;
  _TMyDuplicateKeys FDuplicateKeys = _dkNone;
};

}  // namespace varnoth
