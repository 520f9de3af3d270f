// The provider command: SQL text scanned into parameter descriptions,
// prepared and executed by a provider's override, singly or in batches.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "core/CRParser.h"
#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "platform/Component.h"
#include "platform/Types.h"
#include "platform/Variant.h"
#include "provider/CRAccessBase.h"
#include "provider/CRAccessHooks.h"
#include "provider/CRAccessParams.h"
#include "provider/CRAccessSQLInfo.h"

namespace varnoth {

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
  // SetSQL for a text its caller lexed with ScannedWith and found no ':'
  // outside strings and comments in: with the same lexer the parameter scan
  // could find no marker, so it is not run again.
  void SetSQLWithoutMarkers(const String& Value, TSQLParserClass ScannedWith);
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

 private:
  // The text SetSQLWithoutMarkers passes on, while it runs.
  const String* FWithoutMarkers = nullptr;
  // The scan of the last text SetSQL was given: the same text again makes
  // its descriptions and places from this, without lexing it. What an
  // override of ParseSQL sets on the descriptions is kept with them.
  struct TParsedText {
    bool Valid = false;
    TSQLParserClass Parser = nullptr;
    String UserSQL;
    String SQL;
    TParsedSQLType Type = qtUnparsed;
    std::vector<std::unique_ptr<TParamDesc>> Descs;
    std::vector<std::pair<Integer, Integer>> Places;
  };
  void KeepParsed();
  void RestoreParsed();
  bool CanRestoreInPlace() const;
  TParsedText FParsed;
};

}  // namespace varnoth
