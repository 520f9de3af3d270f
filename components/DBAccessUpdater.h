// The updater of an SQL dataset: writes each insert, update and delete back
// to the server through an update component (the update object's, or one
// it makes per statement type and keeps), with a statement text written by
// the user or generated, its parameters filled from the record; checks the
// rows it touched and copies returned values back. It also takes record
// locks (with savepoints in the update transaction), refreshes records,
// collects cached changes into batches and answers the platform provider's
// update requests with the dataset's own statements.
//
// DBAccessUpdater.cpp: the statement road (choice, text, parameters,
// running, results); DBAccessUpdaterLock.cpp: locks, refresh, batches,
// cached-update hooks and the provider road.
#pragma once

#include <array>
#include <memory>

#include "components/DBAccessBase.h"
#include "components/DBAccessDataSet.h"
#include "core/MemDS.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TCustomDADataSet;
class TDADataSetService;
class TDATransaction;
class TCustomDAConnection;
class TCustomDAUpdateSQL;
class TDAParams;
class TDAParam;
class TCRRecordSet;
class TCRCommand;
class TFieldDesc;
class TField;

// How the transaction of a record lock began.
enum TLockTrStarted : Byte {
  ltsNone = 0,                     // no transaction of ours, or one already running
  ltsOnLock = 1,                   // a record lock started it
  ltsOnLockCachedUpdates = 2,      // the first lock while cached changes were collected
  ltsBeforeLockCachedUpdates = 3,  // it ran already when the cached-updates savepoint was set
};

// Messages of the updater.
inline constexpr const char* SUpdateObjectEmptySQL =
    "SQL property of InsertObject, ModifyObject, DeleteObject or RefreshObject cannot be empty";
inline constexpr const char* SNoCorrespondParam = "Not found field corresponding parameter %s";
inline constexpr const char* SUnknownParamDataType = "Unknown data type of parameter %s";
inline constexpr const char* SUpdateFailedCount = "Update failed. Found %d records";
inline constexpr const char* SRefreshFailedCount = "Refresh failed. Found %d records";
inline constexpr const char* SRecordChanged = "Record was changed by another user";
inline constexpr const char* SUniqueKeyRequired = "Unique key fields required";

class TDADataSetUpdater : public TDataSetUpdater {
 public:
  explicit TDADataSetUpdater(TDADataSetService* Owner);
  ~TDADataSetUpdater() override;

  // ---- virtual operations, in slot order after the base's
  bool PerformAppend() override;
  bool PerformDelete() override;
  bool PerformUpdate() override;
  bool CacheChanged() override;
  bool CacheApplied() override;
  bool CacheCanceled() override;
  bool BatchUpdate() override;
  bool CanFlushBatch() override;
  void FlushBatch() override;
  virtual bool UseParamType(TDAParam* Param);
  virtual void SetDefaultParamType(TDAParam* Param);
  virtual bool NeedReturnParams();
  virtual bool ReturnParamsAsFields() { return false; }
  virtual String GetSQLSeparator() { return ";"; }
  virtual bool RefreshAfterInsertAllowed();
  virtual bool IsNeedInsertPreconnect() { return false; }
  virtual bool IsNeedEditPreconnect() { return false; }
  virtual bool IsPreconnected();
  virtual bool RefreshByLockAllowed() { return true; }
  virtual bool GetIdentityFieldValue(Variant& Value);
  virtual bool SavepointAllowed() { return true; }
  virtual void SetSavepoint(const String& SavepointName, bool CachedUpdates);
  virtual void RollbackToSavepoint(const String& SavepointName, bool CachedUpdates);
  // The field a statement parameter names (OLD_ and MAS_ prefixes, a field
  // number); null when none. ParamName comes back without the prefixes.
  virtual TField* FieldByParamName(String& ParamName, bool& Old, Integer& FieldNo, bool& Master);
  virtual String GetUpdateStatement(TStatementType StatementType);
  virtual void CheckUpdateQuery(TStatementType StatementType);
  virtual void SetUpdateQueryOptions(TStatementType StatementType) { (void)StatementType; }
  virtual void CheckUpdateSQL(const String& SQL, TStatementTypes StatementTypes, bool UseGenerator);
  virtual void UpdateExecute(TStatementTypes StatementTypes);
  virtual bool IsRefreshQuickField(TFieldDesc* FieldDesc) {
    (void)FieldDesc;
    return false;
  }
  virtual void SaveMaxRefreshQuickValue(TFieldDesc* FieldDesc, const Variant& Value) { (void)FieldDesc, (void)Value; }
  virtual void PrepareAppend() {}
  virtual void PrepareUpdate();
  virtual void PrepareDelete();
  virtual void UnPrepareAppendUpdateDelete();
  virtual void PrepareCachedUpdate();
  virtual void FinishCachedUpdate();
  virtual void UnPrepareCachedUpdate();
  virtual void UnLockCachedUpdate();
  virtual bool PerformLock();
  virtual bool PerformUnLock();
  // Gives back a lock after a failure, and with Cached the cached update it prepared.
  void UndoLockQuietly(bool Cached);
  virtual bool PerformUpdateDelete(TStatementType StatementType);
  virtual bool PerformRefreshRecord();
  virtual bool PerformRefreshRecordInUpdate();
  virtual bool BatchUpdateAllowed() { return true; }
  virtual String PrepareBatch(const String& SQL) { return SQL; }
  virtual bool LockCompare(const Variant& Value1, const Variant& Value2);
  virtual bool GetDefaultExpressionValue(const String& DefExpr, Variant& Value);
  // Runs one statement for the current record: false without a text.
  virtual bool PerformSQL(const String& SQL, TStatementTypes StatementTypes);

  // ---- the statement road
  void WriteUQParams(TStatementTypes StatementTypes);
  bool UseSQLGeneratorParams(TStatementTypes StatementTypes);
  void SetIdentityFieldValue();
  Variant SelectDbValue(const String& OperationName, const String& SQL);
  // Unprepares the update components that are datasets (the dataset closes its cursor).
  void UnprepareUpdateObjects();

  // ---- locks and savepoints
  bool CanRefreshByLock();
  String GetSavepointName(bool CachedUpdates);
  String GetLockSavepointName() { return GetSavepointName(false); }
  String GetLockCachedUpdatesSavepointName() { return GetSavepointName(true); }
  void SetLockSavepoint() { SetSavepoint(GetLockSavepointName(), false); }
  void SetLockCachedUpdatesSavepoint() { SetSavepoint(GetLockCachedUpdatesSavepointName(), true); }
  void RollbackToLockSavepoint() { RollbackToSavepoint(GetLockSavepointName(), false); }
  void RollbackToLockCachedUpdatesSavepoint() { RollbackToSavepoint(GetLockCachedUpdatesSavepointName(), true); }
  void ResetLockCachedUpdatesSavepoint();
  void EndUpdate(bool Success);

  // ---- refresh, batches and the provider road
  bool PerformRefreshQuick(bool CheckDeleted);
  void ClearBatch();
  bool PerformPSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta);

  // ---- accessors
  TCustomDADataSet* DADataSet() const { return FDataSet; }
  TComponent* UpdateQuery() const { return FUpdateQuery; }
  TDAParamsInfo& ParamsInfo() const { return *FParamsInfo; }
  TCheckMode CheckMode() const { return FCheckMode; }
  void SetCheckMode(TCheckMode Value) { FCheckMode = Value; }
  TDATransaction* FixedTransaction() const { return FFixedTransaction; }
  TLockTrStarted LockTrStarted() const { return FLockTrStarted; }
  Integer BatchStatements() const { return FBatchStatements; }
  const String& BatchSQL() const { return FBatchSQLs; }
  // The component made for a statement type, or null.
  TComponent* UpdateComponent(TStatementType StatementType) const { return FUpdateComponents[StatementType]; }

 protected:
  TLockMode GetLockMode() const;
  TCustomDAUpdateSQL* GetUpdateObject() const;
  TCRRecordSet* GetIRecordSet() const;
  TCRCommand* GetICommand() const;
  TCustomDAConnection* UsedConnection() const;
  TDATransaction* UsedTransaction() const;
  TDATransaction* UsedUpdateTransaction() const;
  void BeginConnection();
  void EndConnection();

  TDATransaction* GetTransactionForUpdate(TStatementType StatementType);
  void AssignFieldValueEx(TDAParam* Param, TField* Field, bool Old, bool Master);
  void ReadUQParams(TCRRecordSet* UpdateRecordSet);
  void ReadUQFields(TStatementTypes StatementTypes, TData* RecordSet);
  void CopyRecBuf(TStatementTypes StatementTypes, TData* Source, std::byte* SourceBuf, bool& RecordWasChanged);
  // The parameters of the update component (a dataset's or a command's).
  TDAParams& UpdateQueryParams() const;
  TStringList& UpdateQuerySQL() const;
  void CloseUpdateQuery();
  void CheckDeletedRecords();
  void RefreshQuickRecords();
  // A new cached buffer when cached updates are applied, else the active one.
  std::byte* CurrentRecBuf();
  // Keeps a component made for a statement type and listens for its removal.
  void KeepUpdateComponent(TStatementType StatementType, TComponent* Component);
  void ClearBatchParams();

  // The same object as the base's dataset and service, typed for this layer.
  TCustomDADataSet* FDataSet;
  TDADataSetService* FDataSetService;
  TDATransaction* FFixedTransaction = nullptr;
  TLockTrStarted FLockTrStarted = ltsNone;
  // Made on first use, freed by the destructor: the updater is their one owner.
  std::array<TComponent*, 11> FUpdateComponents{};
  TComponent* FUpdateQuery = nullptr;
  std::unique_ptr<TDAParamsInfo> FParamsInfo;
  String FBatchSQLs;  // a builder: reserved once, appended to
  TDAParams* FBatchParams = nullptr;
  Integer FBatchStatements = 0;
  bool FRefreshInUpdate = false;
  TCheckMode FCheckMode = cmException;
  // Whether the current statement's text came from the generator.
  bool FGenerated = false;
  // Hears of update components freed before the updater.
  TComponent* FWatch = nullptr;
};

}  // namespace varnoth
