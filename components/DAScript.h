// The script service: runs a text of several SQL statements from a string
// list, a stream or a file. A provider's processor cuts the text into
// statements with its lexer (delimiter commands, comments, a lone "/",
// provider blocks) and runs each through the script's internal command or
// its dataset, with error actions, events, optional batching and a break
// from another thread.
//
// Positions (StartPos, EndPos, the offsets, ErrorOffset) count bytes of the
// UTF-8 script text, as the lexer does; lines count from 0.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "components/DBAccessMacros.h"
#include "components/DBAccessParams.h"
#include "components/ZovProvider.h"
#include "core/CLRClasses.h"
#include "core/CRParser.h"
#include "platform/Collection.h"
#include "platform/Component.h"
#include "platform/StringList.h"
#include "platform/Threads.h"

namespace varnoth {

class TCustomDASQL;
class TCustomDAConnection;
class TCustomDADataSet;
class TDATransaction;
class TDataSource;
class TStream;
class TDAScript;

constexpr Integer ST_UNKNOWN = 0;
constexpr Integer ST_DELIMETER = 1;
constexpr Integer ST_COMMENT = 2;
constexpr Integer ST_SPECIFIC_SQL = 0x8000;

enum TDelimiterState { dsNone = 0, dsDelimiter = 1, dsBlank = 2, dsValue = 3, dsSet = 4 };
enum TErrorAction { eaAbort = 0, eaFail = 1, eaException = 2, eaContinue = 3 };

using TBeforeStatementExecuteEvent = std::function<void(TObject* Sender, String& SQL, bool& Omit)>;
using TAfterStatementExecuteEvent = std::function<void(TObject* Sender, const String& SQL)>;
using TOnErrorEvent = std::function<void(TObject* Sender, const Exception& E, const String& SQL, TErrorAction& Action)>;

// One statement found in the script, as positions in its text.
class TDAStatement : public TCollectionItem {
 public:
  TDAStatement() = default;
  ~TDAStatement() override;

  TDAScript* Script() const;
  String SQL() const { return GetSQL(); }
  bool Omit() const { return FOmit; }
  void SetOmit(bool Value) { FOmit = Value; }
  Integer StatementType() const { return FStatementType; }
  Integer StartPos() const { return FStartPos; }
  Integer EndPos() const { return FEndPos; }
  Integer StartLine() const { return FStartLine; }
  Integer EndLine() const { return FEndLine; }
  Integer StartOffset() const { return FStartOffset; }
  Integer EndOffset() const { return FEndOffset; }
  TDAParams& Params() { return *GetParams(); }

  // Runs this statement alone (no implicit connect).
  void Execute();

 protected:
  friend class TDAStatements;
  friend class TDAScriptProcessor;
  String GetSQL() const;
  TDAParams* GetParams();

  bool FOmit = false;
  Integer FStatementType = ST_UNKNOWN;
  Integer FStartPos = 0;
  Integer FEndPos = 0;
  Integer FStartLine = 0;
  Integer FEndLine = 0;
  Integer FStartOffset = 0;
  Integer FEndOffset = 0;
  TDAParams* FParams = nullptr;  // owned, made on first use
};

class TDAStatements : public TCollection {
 public:
  explicit TDAStatements(TDAScript* Script);

  TDAScript* Script() const { return FScript; }
  TDAStatement* Items(Integer Index) const { return static_cast<TDAStatement*>(GetItem(Index)); }
  TDAStatement* operator[](Integer Index) const { return Items(Index); }
  TDAStatement* CreateStatement(Integer StatementType, bool Omit, Integer StartPos, Integer EndPos, Integer StartLine,
                                Integer EndLine, Integer StartOffset, Integer EndOffset);

 protected:
  TDAScript* FScript;
};

// The splitter and executor; a provider derives its own and supplies the
// lexer and the hooks.
class TDAScriptProcessor : public TObject {
 public:
  explicit TDAScriptProcessor(TDAScript* Owner);
  ~TDAScriptProcessor() override;
  TDAScriptProcessor(const TDAScriptProcessor&) = delete;
  TDAScriptProcessor& operator=(const TDAScriptProcessor&) = delete;

  TDAScript* Owner() const { return FOwner; }
  const String& CurrDelimiter() const { return FCurrDelimiter; }
  void SetCurrDelimiter(const String& Value);
  TDelimiterState DelimiterState() const { return FDelimiterState; }
  bool StatementsPopulating() const { return FStatementsPopulating; }
  // The lexer running over the script, or null between runs.
  TSQLParser* Parser() const { return FParser.get(); }

  // ---- virtual operations, in slot order
  virtual TSQLParserClass GetParserClass();
  virtual bool ExecuteNext();
  virtual void ExecuteStatement(const String& SQL, Integer StatementType, bool& Omit, bool& BreakExec,
                                TDAParams* Params = nullptr);
  virtual void CreateStatement(Integer StatementType, bool Omit, Integer StartPos, Integer EndPos, Integer StartLine,
                               Integer EndLine, Integer StartOffset, Integer EndOffset);
  virtual void BreakExec();
  virtual void Reset() {}
  virtual void CheckLexem(Integer Code, Integer& StatementType, bool& Omit);
  virtual bool GetReady(Integer Code);
  virtual bool IsSpecificSQL(Integer StatementType);
  virtual bool CanOptimize(const String& SQL, Integer StatementType);
  virtual bool IsBlankEndsDelimeter() { return false; }
  virtual bool SlashIsDelimiter() { return false; }
  virtual void DoBeforeStatementExecute(String& SQL, Integer StatementType, bool& Omit);
  virtual void DoAfterStatementExecute(String& SQL, Integer StatementType);
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);

 protected:
  friend class TDAScript;
  friend class TDAScriptUtils;

  // A lexer of the dialect over a stream (the class reference builds from text only).
  virtual std::unique_ptr<TSQLParser> CreateStreamParser(TStream* Stream, Encoding* Encoding);
  TCustomDAConnection* UsedConnection();
  // Statements go into a batch instead of running one by one.
  bool Batching() const;
  void CreateParser(const String& Text);
  void CreateParser(TStream* Stream);
  void FreeParser();
  bool CheckDelimeter(const String& PrevLexem) const;
  // The lexem code of one word, as the script's lexer reads it.
  Integer WordCode(const String& Word);
  bool ExecuteFromCollection();
  bool ScanNext();
  // The lexer over the script's stream or text, made at the first statement.
  void EnsureParser();
  // Steps a DELIMITER command's value by one lexem.
  void ScanDelimiterValue(Integer Code, const String& PrevLexem, String& NewDelimiter);

  TDAScript* FOwner;
  std::unique_ptr<TSQLParser> FParser;
  std::unique_ptr<TSQLParser> FSQLParser;
  String FCurrDelimiter;
  Integer FCurrDelimiterLength = 0;
  TDelimiterState FDelimiterState = dsNone;
  String FSt;
  Integer FCurrentStatementIdx = -1;
  bool FStatementsPopulating = false;
  String FSQL;
  // A lexem other than a blank or a comment was seen in the statement.
  bool FStatementHasCode = false;
  // The statement ScanNext hands on has no ':' outside strings and comments,
  // so the command need not lex it again for parameters.
  bool FStatementWithoutColon = false;
};

class TDAScript : public TComponent {
 public:
  // Make one with NewObject<T>(Owner): the internal command comes from the
  // virtual CreateCommand in AfterConstruction.
  explicit TDAScript(TComponent* Owner);
  ~TDAScript() override;
  // The steps that call overrides (the internal command); NewObject runs it.
  virtual void AfterConstruction();
  void BeforeDestruction() override;

  // ---- text
  TStringList& SQL() const { return *FSQL; }
  void SetSQL(const TStrings& Value);
  void SetSQLText(const String& Value);
  const String& Delimiter() const { return FDelimiter; }
  void SetDelimiter(const String& Value);

  // ---- connection, transaction, dataset
  TCustomDAConnection* Connection() const;
  void SetConnection(TCustomDAConnection* Value);
  TDATransaction* Transaction() const;
  void SetTransaction(TDATransaction* Value);
  TCustomDADataSet* DataSet() const;
  void SetDataSet(TCustomDADataSet* Value);
  TCustomDASQL* Command() const { return FCommand; }
  TDATransaction* UsedTransaction();
  bool Debug() const;
  void SetDebug(bool Value);
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value);
  bool ScanParams() const { return FScanParams; }
  void SetScanParams(bool Value) { FScanParams = Value; }
  bool UseOptimization() const { return FUseOptimization; }
  void SetUseOptimization(bool Value) { FUseOptimization = Value; }
  bool NoPreconnect() const { return FNoPreconnect; }
  void SetNoPreconnect(bool Value) { FNoPreconnect = Value; }

  // ---- macros and parameters
  TMacros& Macros() const { return *FMacros; }
  void SetMacros(const TMacros& Value) { FMacros->Assign(&Value); }
  TMacro* FindMacro(const String& Name) const { return FMacros->FindMacro(Name); }
  TMacro* MacroByName(const String& Name) const { return FMacros->MacroByName(Name); }
  TDAParams& Params() const;

  // ---- events
  void SetBeforeExecute(TBeforeStatementExecuteEvent Value) { FBeforeExecute = std::move(Value); }
  void SetAfterExecute(TAfterStatementExecuteEvent Value) { FAfterExecute = std::move(Value); }
  void SetOnError(TOnErrorEvent Value) { FOnError = std::move(Value); }
  const TBeforeStatementExecuteEvent& BeforeExecute() const { return FBeforeExecute; }
  const TAfterStatementExecuteEvent& AfterExecute() const { return FAfterExecute; }
  const TOnErrorEvent& OnError() const { return FOnError; }

  // ---- positions of the statement being collected or run, and results
  Int64 StartPos() const { return FStartPos; }
  Int64 EndPos() const { return FEndPos; }
  Int64 StartLine() const { return FStartLine; }
  Int64 EndLine() const { return FEndLine; }
  Int64 StartOffset() const { return FStartOffset; }
  Int64 EndOffset() const { return FEndOffset; }
  // Byte offset in the script of the statement that failed last.
  Int64 ErrorOffset() const { return FErrorOffset; }
  Integer RowsAffected() const { return FRowsAffected; }
  TDAStatements& Statements() { return *GetStatements(); }

  // ---- execution
  void ExecuteStream(TStream* Stream);
  void ExecuteFile(const String& FileName);
  // The text between two positions of the SQL lines.
  String GetSQLText(Integer StartLine, Integer EndLine, Integer StartOffset, Integer EndOffset, Integer Size) const;
  TDAScriptProcessor* Processor() const { return FProcessor; }
  // Frees the processor unless it is of the answered class, then makes one.
  void CheckProcessor();

  void AssignTo(TObject* Dest) const;
  void DefineProperties(TFiler* Filer) override;

  // ---- virtual operations, in slot order
  virtual TDAScriptProcessorClass GetProcessorClass();
  virtual void SetProcessor(TDAScriptProcessor* Value);
  virtual TCustomDAConnection* UsedConnection();
  virtual TCustomDASQL* CreateCommand();
  virtual void CalculateErrorOffset(const Exception& E);
  virtual TDAStatements* CreateStatementsObject();
  virtual void Execute();
  virtual bool ExecuteNext();
  // May run on another thread: the running statement ends first.
  virtual void BreakExec();

 protected:
  friend class TDAScriptProcessor;
  friend class TDAStatement;
  friend class TDAScriptUtils;

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void SQLChanged(TObject* Sender);
  void CreateProcessor();
  void FreeProcessor();
  TDAStatements* GetStatements();
  // Both answer whether the text ran without an error.
  bool Flush(bool& BreakExec);
  // ScannedWith: the lexer that found no ':' outside strings and comments in SQL, or null.
  bool InternalExecute(const String& SQL, bool& BreakExec, TDAParams* Params, TSQLParserClass ScannedWith = nullptr);

  TDAScriptProcessor* FProcessor = nullptr;  // owned
  TDAScriptProcessorClass FProcessorClass = nullptr;
  TStringList* FSQL = nullptr;  // owned
  bool FSQLActual = true;
  TStream* FStream = nullptr;      // not owned
  TCustomDASQL* FCommand = nullptr;  // owned
  TMacros* FMacros = nullptr;        // owned
  Int64 FErrorOffset = 0;
  Int64 FStartPos = 0;
  Int64 FEndPos = 0;
  Int64 FStartLine = 0;
  Int64 FEndLine = 0;
  Int64 FStartOffset = 0;
  Int64 FEndOffset = 0;
  TDataSource* FDataSource = nullptr;  // owned
  TBeforeStatementExecuteEvent FBeforeExecute;
  TAfterStatementExecuteEvent FAfterExecute;
  TOnErrorEvent FOnError;
  Int64 FStmtOffset = 0;
  bool FDesignCreate = false;
  String FDelimiter = ";";
  TDAStatements* FStatements = nullptr;  // owned
  bool FScanParams = true;
  bool FUseOptimization = false;
  bool FAllowOptimization = false;
  String FBuffer;
  bool FAutoCommit = false;
  std::atomic<bool> FBreakExecution{false};
  TCriticalSection FcsBreakMultiThread;
  bool FNoPreconnect = false;
  Integer FRowsAffected = 0;
};

// Other units' access to the script's protected members.
class TDAScriptUtils {
 public:
  TDAScriptUtils() = delete;
  static void SetDesignCreate(TDAScript* Obj, bool Value) { Obj->FDesignCreate = Value; }
  static bool GetDesignCreate(TDAScript* Obj) { return Obj->FDesignCreate; }
  static void SetCommand(TDAScript* Obj, TCustomDASQL* Value);
  static TCustomDASQL* GetCommand(TDAScript* Obj) { return Obj->FCommand; }
  // Sets the script's stream; one already set fails an assertion.
  static void Open(TDAScript* Obj, TStream* Stream);
  static void Close(TDAScript* Obj) { Obj->FStream = nullptr; }
  static TCustomDAConnection* UsedConnection(TDAScript* Obj) { return Obj->UsedConnection(); }
  static TDATransaction* UsedTransaction(TDAScript* Obj) { return Obj->UsedTransaction(); }
  static TDATransaction* GetTransaction(TDAScript* Obj) { return Obj->Transaction(); }
  static void SetTransaction(TDAScript* Obj, TDATransaction* Value) { Obj->SetTransaction(Value); }
  static TStream* GetStream(TDAScript* Obj) { return Obj->FStream; }
};

}  // namespace varnoth
