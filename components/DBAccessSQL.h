// The SQL command component: one statement with its parameters and macros,
// run on a connection through a provider command. It owns the text pipeline
// (text, macro scan and expansion, final SQL, provider parse, parameter
// list), prepare and execute with the SQL monitor's reports and the retry
// after a lost connection, and the transfer of parameter values to and from
// the provider's descriptors. A connection runs its direct statements on
// one of these; every dataset will own one as its internal command.
//
// Make one with NewObject<T>(Owner) (the parameter collection comes from
// the virtual CreateParamsObject in AfterConstruction) and free it with
// FreeAndNil or through its owner.
#pragma once

#include <functional>

#include "components/DBAccessMacros.h"
#include "components/DBAccessParams.h"
#include "platform/Component.h"
#include "platform/StringList.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TCustomDAConnection;
class TCustomDADataSet;
class TDATransaction;
class TFieldTypeMap;
using TFieldTypeMapClass = const TFieldTypeMap*;

using TBeforeExecuteEvent = std::function<void(TObject* Sender)>;
using TAfterExecuteEvent = std::function<void(TObject* Sender, bool Result)>;

class TCustomDASQL : public TComponent, public TMacrosOwner {
 public:
  explicit TCustomDASQL(TComponent* Owner);
  ~TCustomDASQL() override;
  // The parameter collection of the class's own kind.
  virtual void AfterConstruction();
  // Unprepares and leaves the connection while the overrides still answer.
  void BeforeDestruction() override;

  // ---- connection and transaction
  TCustomDAConnection* Connection() const { return FConnection; }
  // Leaves the old connection's clients and registers with the new one.
  virtual void SetConnection(TCustomDAConnection* Value);
  TDATransaction* Transaction() const { return FTransaction; }
  void SetTransaction(TDATransaction* Value);

  // ---- provider command
  // The provider command, or null; owned unless it belongs to a dataset.
  TCRCommand* ICommand() const { return FICommand; }
  // Frees the provider command and makes the connection's kind anew when
  // there is none or it is of another kind.
  void CheckICommand();
  void FreeICommand();

  // ---- text
  TStringList& SQL() const { return *FSQL; }
  // Only a different text is assigned, with one change event.
  void SetSQL(const TStrings& Value);
  void SetSQLText(const String& Value);
  // SetSQLText for a text its caller lexed with ScannedWith and found no ':'
  // outside strings and comments in: the provider does not scan it for
  // parameters again (a script's statement).
  void SetScannedSQLText(const String& Value, TSQLParserClass ScannedWith);
  // Sets the text of a direct statement, so that the parameter list is made
  // anew from it even when it equals the last one; the same text again on
  // an otherwise unchanged command is not read again.
  void SetDirectSQLText(const String& Text);
  String FinalSQL() { return GetFinalSQL(); }
  // The text changed (or the macros): unprepare, rescan the macros unless
  // LockMacros, and re-assemble unless the component itself sets the text.
  void ProcessSQLChanged(bool LockMacros, bool SaveBaseSQL) override;

  // ---- parameters and macros
  TDAParams& Params() const { return *FParams; }
  // Values copied by name.
  void SetParams(const TDAParams& Value) { FParams->AssignValues(&Value); }
  Integer ParamCount() const { return FParams->Count(); }
  TDAParam* FindParam(const String& Name) const { return FParams->FindParam(Name); }
  TDAParam* ParamByName(const String& Name) const { return FParams->ParamByName(Name); }
  Variant ParamValues(const String& Name) const { return FParams->ParamValues(Name); }
  void SetParamValues(const String& Name, const Variant& Value) { FParams->SetParamValues(Name, Value); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value);
  TMacros& Macros() const { return *FMacros; }
  void SetMacros(const TMacros& Value) { FMacros->Assign(&Value); }
  Integer MacroCount() const { return FMacros->Count(); }
  TMacro* FindMacro(const String& Name) const { return FMacros->FindMacro(Name); }
  TMacro* MacroByName(const String& Name) const { return FMacros->MacroByName(Name); }

  // ---- execution
  bool Prepared() { return GetPrepared(); }
  void SetPrepared(bool Value) {
    if (Value)
      Prepare();
    else
      UnPrepare();
  }
  virtual bool GetPrepared() { return FICommand && FICommand->GetPrepared(); }
  void BreakExec() {
    if (FICommand) FICommand->BreakExec();
  }
  // The provider command's flag; other threads read it (a break request
  // asks whether a statement runs).
  bool Executing() const { return FICommand && FICommand->FExecuting.load(std::memory_order_acquire); }
  // Pumps the thread's messages until the statement ends or TimeOut seconds
  // (0: no limit) pass; answers whether it ended.
  bool WaitExecuting(Integer TimeOut = 0);
  Integer RowsAffected();
  Integer ParamsProcessed();
  Int64 LastInsertId() const { return FLastInsertId; }

  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value);
  bool NonBlocking() { return GetNonBlocking(); }
  bool ChangeCursor() const { return FChangeCursor; }
  void SetChangeCursor(bool Value) { FChangeCursor = Value; }
  bool Debug() const { return FDebug; }
  void SetDebug(bool Value) { FDebug = Value; }
  // Internal statements: no monitor reports.
  void SetLockDebug(bool Value) { FLockDebug = Value; }
  // The provider must not scan parameters; the list is kept as it is.
  void SetLockScanParams(bool Value) { FLockScanParams = Value; }

  const TBeforeExecuteEvent& BeforeExecute() const { return FBeforeExecute; }
  void SetBeforeExecute(TBeforeExecuteEvent Value) { FBeforeExecute = std::move(Value); }
  const TAfterExecuteEvent& AfterExecute() const { return FAfterExecute; }
  void SetAfterExecute(TAfterExecuteEvent Value) { FAfterExecute = std::move(Value); }

  // ---- stored procedures
  const String& StoredProcName() const { return FStoredProcName; }
  void SetStoredProcName(const String& Value);
  bool StoredProcIsQuery() const { return FStoredProcIsQuery; }
  void SetStoredProcIsQuery(bool Value) { FStoredProcIsQuery = Value; }

  // ---- copying: connection, text, macros, parameters and settings
  virtual void AssignTo(TObject* Dest) const;

  // The stored procedure's name and kind as stored properties. The stored
  // parameter and macro collections ("ParamData", "MacroData") wait for a
  // filer that stores collections.
  void DefineProperties(TFiler* Filer) override;

  // ---- own virtual operations, in slot order
  virtual void CreateICommand();
  virtual void SetICommand(TCRCommand* Value);
  virtual TDAParams* CreateParamsObject();
  virtual TFieldTypeMapClass GetFieldTypeMapClass();
  virtual bool GetNonBlocking() { return FNonBlocking; }
  virtual void SetNonBlocking(bool Value);
  virtual TCustomDAConnection* UsedConnection();
  virtual void CheckConnection() { BeginConnection(false); }
  virtual void BeginConnection(bool NoConnectCheck = true);
  virtual void EndConnection();
  virtual void Disconnect(bool NeedClose = true);
  virtual void ConnectChange(TObject* Sender, bool Connecting);
  virtual TDATransaction* GetTransaction() { return FTransaction; }
  virtual TDATransaction* UsedTransaction();
  virtual void InternalPrepare();
  virtual void InternalUnPrepare();
  virtual void InternalExecute(Integer Iters, Integer Offset);
  virtual void InternalCreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery = false);
  virtual void DoBeforeExecute();
  virtual void DoAfterExecute(bool Result);
  virtual String ParseSQL(const String& SQL, TDAParams* Params);
  virtual void ScanMacros();
  virtual String GetFinalSQL();
  virtual void AssembleSQL();
  virtual bool NeedRecreateProcCall() { return false; }
  virtual void CheckSQL(Integer Iters = 1);
  virtual bool IsInOutParamSupported() { return true; }
  virtual bool NeedConvertEOLForBlob() { return false; }
  virtual void AssignParam(TParamDesc* Desc, TDAParam* Param);
  virtual void AssignParamValue(TParamDesc* Desc, TDAParam* Param);
  virtual void AssignParamDesc(TDAParam* Param, TParamDesc* Desc);
  virtual void AssignParamDescValue(TDAParam* Param, TParamDesc* Desc);
  virtual void CreateParams();
  virtual void CreateParams(TDAParams* Params, TParamDescs* ParamDescs);
  virtual void WriteParams(bool WriteValue = true);
  virtual void ReadParams();
  // The last parameter of type ptResult, or null.
  virtual TDAParam* FindResultParam();
  virtual void Prepare();
  virtual void UnPrepare();
  void Execute() { Execute(1, 0); }
  virtual void Execute(Integer Iters, Integer Offset);

  // After a prepare that described the parameters: the list follows the
  // provider's descriptors.
  void UpdateParams();
  // True when the procedure's parameters were never described and the
  // provider wants them described first.
  bool GetForceSPInit();

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // ---- the macro collection's owner
  TComponent* MacrosComponent() override { return this; }
  bool IsDataSetOwner() const override;
  bool OwnerActive() const override;
  String OwnerSQLText() const override { return FSQL->Text(); }

  // Hands the current text to the provider command.
  void SetICommandSQL();
  // The command's own text change (a procedure call): no re-assembly.
  void SetTextLocked(const String& Text);
  void SQLChanged();
  // Monitor reports before and after a prepare or an execute, one
  // MessageID per pair; nothing for internal statements or when no monitor
  // listens and Debug is off.
  bool NeedMonitor();

  // ---- the internal command of a dataset
  // A dataset's command takes its connection and transaction from the
  // dataset and hands several steps to it (DBAccessDataSet.cpp); FDataSet
  // is null for a command of its own.
  TCustomDADataSet* FDataSet = nullptr;
  friend class TCustomDADataSet;
  bool IsDataSetCommand() const { return FDataSet != nullptr; }
  virtual void DataSetSQLChanged(bool SaveBaseSQL);
  virtual void DataSetScanMacros();
  virtual void DataSetCheckIRecordSet();
  virtual String DataSetFinalSQL();
  virtual void DataSetDisconnect(bool NeedClose);
  virtual bool DataSetDisconnectedState();
  virtual void DataSetPrepare();
  virtual void DataSetUnPrepare();
  virtual TCustomDAConnection* DataSetUsedConnection();
  virtual TDATransaction* DataSetUsedTransaction();

  TCustomDAConnection* FConnection = nullptr;  // not owned (free notification)
  TDATransaction* FTransaction = nullptr;      // not owned (free notification)
  TStringList* FSQL = nullptr;
  TDAParams* FParams = nullptr;
  bool FParamCheck = true;
  TMacros* FMacros = nullptr;
  bool FDebug = false;
  bool FChangeCursor = true;
  bool FSQLModified = false;
  Integer FBatchIters = 1;
  Integer FBatchOffset = 0;
  TBeforeExecuteEvent FBeforeExecute;
  TAfterExecuteEvent FAfterExecute;
  bool FAutoCommit = false;
  TCRCommand* FICommand = nullptr;
  bool FDesignCreate = false;
  bool FNonBlocking = false;
  bool FLockDebug = false;
  bool FLockAssembleSQL = false;
  bool FLockMacros = false;
  bool FLockScanParams = false;
  String FStoredProcName;
  bool FStoredProcIsQuery = false;
  bool FIsSPInit = false;
  Int64 FLastInsertId = 0;

 private:
  // The class FICommand was made from: a command of another class is made anew.
  TCRCommandClass FICommandClass = nullptr;
  // A macro scan that changes the collection reports back; the scan's
  // caller re-assembles anyway, so the report is dropped.
  bool FInScanMacros = false;
  // Counts the provider's after-execute calls, so an execute that fails
  // before the provider ran still releases its implicit connection.
  Integer FAfterExecuteCount = 0;
  // The last direct statement's text, while nothing else changed the command.
  bool CanKeepDirectSQL();
  // The list reset in place to the provider's descriptions of an unchanged
  // text; false when it has to be made anew.
  bool RefillParams();
  String FDirectSQL;
  String FDirectFinalSQL;
  TCRCommand* FDirectICommand = nullptr;
  bool FDirectSQLKept = false;
  bool FDestructionDone = false;
  // FSQL's text, joined once per change of the list rather than at each use.
  const String& SQLText();
  String FSQLText;
  bool FSQLTextValid = false;
  // The lexer SetScannedSQLText's caller used, while it runs.
  TSQLParserClass FScannedWith = nullptr;
};

}  // namespace varnoth
