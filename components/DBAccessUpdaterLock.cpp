// The updater's locks with their savepoints, the optimistic comparison, the
// end of an update, refreshing records, batches, the cached-update hooks
// and the platform provider's road.
#include <cmath>

#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessParams.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUpdateSQL.h"
#include "components/DBAccessUpdater.h"
#include "components/DBAccessUtils.h"
#include "core/MemData.h"
#include "core/MemUtils.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

constexpr size_t kMaxSavepointName = 30;

// Tries a release step after a failure; the first error is the one that leaves.
template <class Step>
void TryQuietly(Step step) {
  try {
    step();
  } catch (...) {
  }
}

// The store's own answer: UpdateResult reports a record never applied as applied.
bool UpdateApplied(TCustomDADataSet* DataSet) {
  DataSet->UpdateCursorPos();
  return DataSet->InternalGetUpdateResult() == urApplied;
}

// A record that cached updates changed and did not yet apply is not locked again.
bool LockableInCache(TCustomDADataSet* DataSet) {
  return UpdateApplied(DataSet) || DataSet->UpdateStatus() == usUnmodified;
}

}  // namespace

// ---- savepoints and the lock transaction ------------------------------------------------

String TDADataSetUpdater::GetSavepointName(bool CachedUpdates) {
  // Names differ by prefix so the record-lock savepoint and the cached-updates savepoint can both
  // exist in one transaction; e.g. a dataset named Orders gives LOCK_Orders and LOCK_CU_Orders,
  // and a longer name is cut to kMaxSavepointName characters.
  String name = (CachedUpdates ? "LOCK_CU_" : "LOCK_") + FDataSet->Name();
  if (name.size() > kMaxSavepointName) name.resize(kMaxSavepointName);
  return name;
}

void TDADataSetUpdater::SetSavepoint(const String& SavepointName, bool CachedUpdates) {
  TDATransaction* transaction = UsedUpdateTransaction();
  // Precondition: every lock needs an update transaction; there is no fallback without one.
  Assert(transaction != nullptr, "The dataset has no update transaction");
  // No savepoint is made on a transaction the lock itself starts, because RollbackToSavepoint then
  // rolls the whole transaction back instead.
  if (!transaction->Active()) {
    transaction->StartTransaction();
    FLockTrStarted = CachedUpdates ? ltsOnLockCachedUpdates : ltsOnLock;
  } else {
    if (SavepointAllowed()) transaction->DoSavepoint(SavepointName);
    // Outside cached updates the state is ltsNone. In cached mode a cached-updates savepoint
    // records ltsBeforeLockCachedUpdates, while a plain lock savepoint keeps whatever state the
    // cached-updates savepoint set.
    if (!FDataSet->CachedUpdates())
      FLockTrStarted = ltsNone;
    else if (CachedUpdates)
      FLockTrStarted = ltsBeforeLockCachedUpdates;
  }
  // Rollback and EndUpdate work on this remembered transaction, not on whatever transaction the
  // dataset uses later.
  FFixedTransaction = transaction;
}

void TDADataSetUpdater::RollbackToSavepoint(const String& SavepointName, bool CachedUpdates) {
  // With no fixed transaction, no savepoint or lock transaction was set, so there is nothing to
  // undo.
  if (!FFixedTransaction) return;
  try {
    // Each rollback matches the state SetSavepoint stored: a transaction the lock started is
    // rolled back entirely, and one already running goes back to its savepoint.
    if (!CachedUpdates && FLockTrStarted == ltsOnLock) {
      FFixedTransaction->Rollback();
      FLockTrStarted = ltsNone;
    } else if (CachedUpdates && FLockTrStarted == ltsOnLockCachedUpdates) {
      FFixedTransaction->Rollback();
      FLockTrStarted = ltsNone;
    } else if (SavepointAllowed()) {
      FFixedTransaction->DoRollbackToSavepoint(SavepointName);
      if (CachedUpdates && FLockTrStarted == ltsBeforeLockCachedUpdates) FLockTrStarted = ltsNone;
    } else {
      // Without savepoints, a connection that supports multiple transactions keeps its transaction
      // open by rolling back retaining; any other connection rolls back fully.
      TCustomDAConnection* connection = UsedConnection();
      if (connection && TDBAccessUtils::IsMultipleTransactionsSupported(connection))
        FFixedTransaction->DoRollbackRetaining();
      else
        FFixedTransaction->Rollback();
      FLockTrStarted = ltsNone;
    }
  } catch (...) {
    // Releasing a lock never adds an error of its own.
  }
  // In cached mode a state other than ltsNone keeps the transaction fixed for later locks; e.g. a
  // plain unlock while in ltsOnLockCachedUpdates keeps it.
  if (!FDataSet->CachedUpdates() || FLockTrStarted == ltsNone) FFixedTransaction = nullptr;
}

void TDADataSetUpdater::ResetLockCachedUpdatesSavepoint() {
  // Forgets the savepoint without rolling back or committing: the applied changes stay in the
  // transaction.
  FFixedTransaction = nullptr;
  FLockTrStarted = ltsNone;
}

// ---- locking a record --------------------------------------------------------------------

bool TDADataSetUpdater::PerformLock() {
  // At Eof there is no record to lock; this counts as success.
  if (FDataSet->Eof()) return true;
  // Syncs the store's current record with the cursor so the lock statement's parameters come from
  // the visible record.
  FDataSet->UpdateCursorPos();
  SetLockSavepoint();
  // The result of PerformSQL is ignored; a failure arrives only as an exception.
  PerformSQL({}, TStatementTypes{stLock});
  return true;
}

bool TDADataSetUpdater::PerformUnLock() {
  // Unlocking is a rollback to the lock savepoint, or of the lock's own transaction, so it undoes
  // the lock statement's work in the update transaction.
  RollbackToLockSavepoint();
  return true;
}

bool TDADataSetUpdater::CanRefreshByLock() {
  if (!RefreshByLockAllowed()) return false;
  // A lock text may carry a refresh only when it is empty or starts with FOR; e.g. "for update
  // nowait" passes and "SELECT ..." does not.
  const String lock = Trim(GetUpdateStatement(stLock));
  if (!lock.empty() && UpperCase(lock).rfind("FOR", 0) != 0) return false;
  TStrings* refresh = FDataSet->GetUpdateSQLIndex(stRefresh);
  const bool refreshText = refresh && !Trim(refresh->Text()).empty();
  // A refresh before edit that has its own text or needs a full refresh is not folded into the
  // lock.
  return !(FDataSet->RefreshOptions().Contains(roBeforeEdit) &&
           (refreshText || FDataSet->Options().FullRefresh()));
}

// A lock taken for an operation that failed is given back, and the cached
// update it prepared undone; errors of the undoing do not hide the failure.
void TDADataSetUpdater::UndoLockQuietly(bool Cached) {
  // Unlock runs before the cached-updates undo, and each has its own TryQuietly, so a failing
  // unlock still lets the cached savepoint be rolled back.
  TryQuietly([&] { PerformUnLock(); });
  if (Cached) TryQuietly([&] { UnPrepareCachedUpdate(); });
}

void TDADataSetUpdater::PrepareUpdate() {
  const bool cached = FDataSet->CachedUpdates();
  // In this mode neither a lock nor a refresh happens here.
  if (cached && OldCachedUpdateLockMode) return;
  TStatementTypes types;
  bool refreshWanted = FDataSet->RefreshOptions().Contains(roBeforeEdit);
  // A record inserted in the cache and not yet applied is not refreshed before edit.
  if (refreshWanted && cached && !UpdateApplied(FDataSet) && FDataSet->UpdateStatus() == usInserted)
    refreshWanted = false;
  if (refreshWanted) {
    // When allowed, the refresh and the lock go out in one PerformSQL call; otherwise the refresh
    // runs on its own first and only the lock remains.
    if (CanRefreshByLock())
      types.Include(stRefresh);
    else
      PerformRefreshRecord();
  }
  if (GetLockMode() == lmPessimistic && (!cached || LockableInCache(FDataSet))) types.Include(stLock);
  if (types.Empty()) return;
  const bool locking = types.Contains(stLock);
  if (locking) {
    // The cached-updates savepoint is set before the lock savepoint, so undoing in the reverse
    // order unwinds them correctly.
    if (cached) PrepareCachedUpdate();
    SetLockSavepoint();
  }
  try {
    PerformSQL({}, types);
  } catch (...) {
    // A failed refresh-only call set no savepoint, so it only rethrows.
    if (locking) {
      UndoLockQuietly(cached);
    }
    throw;
  }
}

void TDADataSetUpdater::PrepareDelete() {
  const bool cached = FDataSet->CachedUpdates();
  if (cached && OldCachedUpdateLockMode) return;
  // Only pessimistic mode locks before a delete; optimistic mode locks in PerformUpdateDelete just
  // before the write.
  if (GetLockMode() != lmPessimistic) return;
  if (cached && !LockableInCache(FDataSet)) return;
  if (cached) PrepareCachedUpdate();
  try {
    // PerformLock sets its own lock savepoint, unlike PrepareUpdate.
    PerformLock();
  } catch (...) {
    UndoLockQuietly(cached);
    throw;
  }
}

void TDADataSetUpdater::UnPrepareAppendUpdateDelete() {
  const bool cached = FDataSet->CachedUpdates();
  if (cached && OldCachedUpdateLockMode) return;
  // An inserted record took no lock in PrepareAppend, so dsInsert is skipped; the other conditions
  // mirror the ones PrepareUpdate and PrepareDelete used to take the lock.
  if (GetLockMode() == lmPessimistic && FDataSet->State() != dsInsert && (!cached || LockableInCache(FDataSet))) {
    PerformUnLock();
    if (cached) UnPrepareCachedUpdate();
  }
}

// ---- the end of an update ---------------------------------------------------------------

bool TDADataSetUpdater::PerformUpdateDelete(TStatementType StatementType) {
  BeginConnection();
  // The guard runs EndConnection on every exit, including when an exception propagates.
  struct EndGuard {
    TDADataSetUpdater* self;
    ~EndGuard() { self->EndConnection(); }
  } endGuard{this};
  const bool cached = FDataSet->CachedUpdates();
  const TLockMode lockMode = GetLockMode();
  // In optimistic mode the lock is taken only now, right before the write, with the same
  // cached-update savepoint handling as in pessimistic mode.
  if (lockMode == lmOptimistic && (!cached || LockableInCache(FDataSet))) {
    if (cached) PrepareCachedUpdate();
    try {
      PerformLock();
    } catch (...) {
      UndoLockQuietly(cached);
      throw;
    }
  }
  bool result = false;
  try {
    result = PerformSQL({}, TStatementTypes{StatementType});
    // Refreshes after an update only with roAfterUpdate, and only when a full refresh is wanted or
    // DMLRefresh is off.
    if (StatementType == stUpdate && result && FDataSet->RefreshOptions().Contains(roAfterUpdate) &&
        (FDataSet->Options().FullRefresh() || !FDataSet->DMLRefresh()))
      PerformRefreshRecordInUpdate();
    EndUpdate(result);
  } catch (...) {
    // Cached pessimistic locks stay in place here; the cached-update hooks release them. Without
    // cached updates, any lock taken is given back.
    if (cached && lockMode == lmOptimistic) {
      UndoLockQuietly(true);
    } else if (!cached && lockMode != lmNone) {
      UndoLockQuietly(false);
    }
    throw;
  }
  return result;
}

void TDADataSetUpdater::EndUpdate(bool Success) {
  // After a failed optimistic write, the lock taken for it is released.
  if (!Success && GetLockMode() == lmOptimistic) PerformUnLock();
  // Commits only a transaction the lock itself started; a transaction the user had already started
  // stays open.
  if (FFixedTransaction && FDataSet->AutoCommit() &&
      (FLockTrStarted == ltsOnLock || FLockTrStarted == ltsOnLockCachedUpdates)) {
    TCustomDAConnection* connection = UsedConnection();
    if (connection && TDBAccessUtils::IsMultipleTransactionsSupported(connection))
      FFixedTransaction->AutoCommitTransaction(TDBAccessUtils::GetAutoCommit(connection) && FDataSet->AutoCommit());
    else
      FFixedTransaction->Commit();
    FFixedTransaction = nullptr;
  }
}

// ---- the optimistic comparison ----------------------------------------------------------

bool TDADataSetUpdater::LockCompare(const Variant& Value1, const Variant& Value2) {
  // Values that differ are still accepted when both have the same date/time type and lie within
  // DateTimeValueDelta of each other. A varDate compared with a varSQLTimeStamp is always unequal
  // unless VarEqual already matched them.
  if (VarEqual(Value1, Value2)) return true;
  const TVarType type = VarType(Value1);
  if (type != VarType(Value2) || (type != varDate && type != varSQLTimeStamp)) return false;
  return std::fabs(VarToDateTime(Value1) - VarToDateTime(Value2)) <= DateTimeValueDelta;
}

// ---- refreshing one record ---------------------------------------------------------------

bool TDADataSetUpdater::PerformRefreshRecord() {
  // A modified cached record is reverted first so the refresh loads the server row, not the
  // unapplied edit; this is skipped while the cache is being applied.
  if (FDataSet->CachedUpdates() && !FDataSet->InCacheProcessing() && FDataSet->UpdateStatus() == usModified)
    FDataSet->RevertRecord();
  std::byte* buffer = nullptr;
  if (FDataSet->GetActiveRecBuf(buffer) && buffer) FDataSet->FreeRefComplexFields(buffer, true);
  return PerformSQL({}, TStatementTypes{stRefresh});
}

bool TDADataSetUpdater::PerformRefreshRecordInUpdate() {
  // The flag is true only for the nested refresh, and the Reset guard clears it even when an
  // exception is thrown.
  FRefreshInUpdate = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{FRefreshInUpdate};
  return PerformRefreshRecord();
}

// ---- quick refresh of the whole dataset ------------------------------------------------

bool TDADataSetUpdater::PerformRefreshQuick(bool CheckDeleted) {
  // BeforeRefresh fires even when the update-table check below returns early, and AfterRefresh
  // then never fires.
  if (FDataSet->BeforeRefresh) FDataSet->BeforeRefresh(FDataSet);
  BeginConnection();
  struct EndGuard {
    TDADataSetUpdater* self;
    ~EndGuard() { self->EndConnection(); }
  } endGuard{this};
  TCRRecordSet* recordSet = GetIRecordSet();
  Assert(recordSet != nullptr, "The dataset has no record set");
  TCRRecordSet::TFieldDescArray keys;
  recordSet->GetKeyFieldDescs(keys);
  // Matching local rows with server rows needs key fields; without them this raises before
  // anything else runs.
  if (keys.empty()) DatabaseError(SUniqueKeyRequired);
  FDataSet->CheckBrowseMode();
  if (!recordSet->GetUpdatingTableInfo()) return true;

  FDataSet->DisableControls();
  const bool filtered = FDataSet->Filtered();
  const bool strict = FDataSet->Options().StrictUpdate();
  // Filter and strict update are switched off so every record is visible and can be matched.
  // Restore puts them back in order on any exit, and swallows a filter error so it does not mask
  // the first error.
  struct Restore {
    TCustomDADataSet* ds;
    bool filtered;
    bool strict;
    ~Restore() {
      ds->Options().SetStrictUpdate(strict);
      try {
        ds->SetFiltered(filtered);
      } catch (...) {
      }
      ds->EnableControls();
    }
  } restore{FDataSet, filtered, strict};
  FDataSet->SetFiltered(false);
  FDataSet->Options().SetStrictUpdate(false);

  TCRFieldDescArray keyDescs;
  std::vector<TField*> keyFields;
  Variant keyValues;
  // The current record's key is saved so the cursor can return to it after rows are removed and
  // appended.
  FDataSet->GetCurrentKeysAndValues(keyDescs, keyFields, keyValues);
  // FRowsAffected counts the rows removed by the deletion check plus the rows changed by the quick
  // refresh.
  FDataSet->FRowsAffected = 0;
  if (CheckDeleted && !FDataSet->IsEmpty()) PerformSQL({}, TStatementTypes{stRefreshCheckDeleted});
  PerformSQL({}, TStatementTypes{stRefreshQuick});
  // If the dataset has no key fields, or the old row is gone, the cursor falls back to the first
  // record.
  if (keyFields.empty() || !FDataSet->LocateEx(keyFields, keyDescs, keyValues, TLocateExOptions{}))
    FDataSet->First();
  if (FDataSet->AfterRefresh) FDataSet->AfterRefresh(FDataSet);
  return true;
}

void TDADataSetUpdater::CheckDeletedRecords() {
  // Precondition: the update component is a dataset already filled by the check-deleted statement.
  auto* component = static_cast<TCustomDADataSet*>(FUpdateQuery);
  FDataSet->UpdateCursorPos();
  FDataSet->First();
  TCRFieldDescArray keyDescs;
  std::vector<TField*> keyFields;
  FDataSet->GetCurrentKeys(keyDescs, keyFields);
  String names;
  std::vector<TField*> componentFields;
  for (TField* field : keyFields) {
    if (!names.empty()) names += ";";
    names += field->FieldName();
    componentFields.push_back(component->FindField(field->FieldName()));
  }
  const String oldIndex = component->IndexFieldNames();
  // The component is indexed on the key fields for Locate; RestoreIndex restores the old index and
  // closes the component, ignoring errors.
  component->SetIndexFieldNames(names);
  struct RestoreIndex {
    TCustomDADataSet* component;
    String index;
    ~RestoreIndex() {
      try {
        component->SetIndexFieldNames(index);
        component->Close();
      } catch (...) {
      }
    }
  } restoreIndex{component, oldIndex};
  // Example: local keys 1, 2 and 3 with server keys 1 and 3 remove record 2, leaving FRowsAffected
  // at 1. After a removal there is no Next; the loop reads the record the Resync leaves current.
  while (!FDataSet->Eof()) {
    Variant values;
    FDataSet->GetCurrentValues(keyDescs, values);
    if (component->Locate(componentFields, values, TLocateOptions{})) {
      FDataSet->Next();
      continue;
    }
    static_cast<TMemData*>(FDataSet->Data)->RemoveRecord();
    ++FDataSet->FRowsAffected;
    FDataSet->Resync(0);
  }
  FDataSet->Resync(0);
}

void TDADataSetUpdater::RefreshQuickRecords() {
  auto* component = static_cast<TCustomDADataSet*>(FUpdateQuery);
  // An empty result changes nothing, and the rows, counter and sort order are left as they are.
  if (component->IsEmpty()) return;
  FDataSet->UpdateCursorPos();
  TData* source = component->Data;
  auto* target = static_cast<TMemData*>(FDataSet->Data);
  void* sourceBuf = nullptr;
  source->AllocRecBuf(sourceBuf);
  void* newBuf = nullptr;
  target->AllocRecBuf(newBuf);
  // The target's OnAppend handler is detached while rows are appended. Cleanup restores it and
  // frees both buffers on every exit.
  auto onAppend = std::move(target->FOnAppend);
  target->FOnAppend = nullptr;
  struct Cleanup {
    TData* source;
    void* sourceBuf;
    TMemData* target;
    void* newBuf;
    decltype(onAppend)& saved;
    ~Cleanup() {
      target->FOnAppend = std::move(saved);
      target->FreeRecBuf(newBuf);
      source->FreeRecBuf(sourceBuf);
    }
  } cleanup{source, sourceBuf, target, newBuf, onAppend};

  std::vector<TFieldDesc*> quickFields;
  for (Integer i = 0; i < source->Fields().Count(); ++i)
    if (IsRefreshQuickField(source->Fields()[i])) quickFields.push_back(source->Fields()[i]);
  TCRFieldDescArray keyDescs;
  std::vector<TField*> keyFields;
  FDataSet->GetCurrentKeys(keyDescs, keyFields);

  source->SetToBegin();
  for (;;) {
    source->GetNextRecord(sourceBuf);
    if (source->Eof()) break;
    // A key field missing from the source leaves its slot an empty Variant. One key gives a plain
    // value; several give an array, e.g. keys 3 and 'A' give [3, 'A'].
    std::vector<Variant> keys(keyDescs.size());
    for (size_t k = 0; k < keyDescs.size(); ++k) {
      TFieldDesc* desc = source->FindField(keyDescs[k]->Name());
      if (desc) source->GetMappedFieldAsVariant(desc, sourceBuf, keys[k]);
    }
    const Variant lookup = keys.size() == 1 ? keys[0] : VarArrayOf(keys);
    // A server row with no local match is appended as a new initialized record, and Resync makes
    // it current before CopyRecBuf fills it.
    if (!FDataSet->LocateEx(keyFields, keyDescs, lookup, TLocateExOptions{})) {
      target->InitRecord(newBuf);
      target->CreateComplexFields(newBuf, true);
      target->AppendRecord(newBuf);
      FDataSet->Resync(0);
    }
    bool changed = false;
    CopyRecBuf(TStatementTypes{stRefreshQuick}, source, static_cast<std::byte*>(sourceBuf), changed);
    if (changed) ++FDataSet->FRowsAffected;
    // The values of every fetched row are passed on to SaveMaxRefreshQuickValue, not only the
    // values of changed rows.
    for (TFieldDesc* desc : quickFields) {
      Variant value;
      source->GetMappedFieldAsVariant(desc, sourceBuf, value);
      SaveMaxRefreshQuickValue(desc, value);
    }
  }
  // Appended rows sit at the end, so the store is sorted again before the final resync.
  target->SortItems();
  FDataSet->Resync(0);
}

// ---- batches -------------------------------------------------------------------------------

bool TDADataSetUpdater::BatchUpdate() {
  // Batches are used only while the cache is being applied, with no update object, and a batch
  // size above 1; e.g. UpdateBatchSize 1 runs each statement alone.
  return BatchUpdateAllowed() && FDataSet->InCacheProcessing() && FDataSet->Options().UpdateBatchSize() > 1 &&
         !GetUpdateObject();
}

bool TDADataSetUpdater::CanFlushBatch() {
  // Example: with a batch size of 50, the 50th collected statement makes the batch ready to flush.
  return BatchUpdate() && FBatchStatements > 0 && FBatchStatements >= FDataSet->Options().UpdateBatchSize();
}

void TDADataSetUpdater::FlushBatch() {
  // The batch is cleared even when running it throws, so a failed batch is not sent again.
  struct Clear {
    TDADataSetUpdater* self;
    ~Clear() { self->ClearBatch(); }
  } clear{this};
  if (FBatchStatements > 0) PerformSQL({}, TStatementTypes{stBatchUpdate});
}

void TDADataSetUpdater::ClearBatch() {
  FBatchSQLs.clear();
  ClearBatchParams();
  FBatchStatements = 0;
}

// ---- cached-update hooks -------------------------------------------------------------

namespace {

bool CachedLocking(TCustomDADataSet* DataSet) {
  return DataSet->CachedUpdates() && !OldCachedUpdateLockMode && DataSet->LockMode() == lmPessimistic;
}

bool HasChangedRecords(TCustomDADataSet* DataSet) { return DataSet->Data->HasUpdatedOrDeletedRecords(); }

}  // namespace

void TDADataSetUpdater::PrepareCachedUpdate() {
  // The cached-updates savepoint is set only while no record is updated or deleted yet, so the
  // first change of the cache owns it.
  if (CachedLocking(FDataSet) && !HasChangedRecords(FDataSet)) SetLockCachedUpdatesSavepoint();
}

void TDADataSetUpdater::FinishCachedUpdate() {
  // Once no changed records remain, the savepoint is forgotten and the applied changes stay in the
  // transaction.
  if (CachedLocking(FDataSet) && !HasChangedRecords(FDataSet)) ResetLockCachedUpdatesSavepoint();
}

void TDADataSetUpdater::UnPrepareCachedUpdate() {
  // Rolls back to the savepoint only when no other changed record still relies on it.
  if (CachedLocking(FDataSet) && !HasChangedRecords(FDataSet)) RollbackToLockCachedUpdatesSavepoint();
}

void TDADataSetUpdater::UnLockCachedUpdate() {
  // With changed records still present, canceling rolls back to the cached-updates savepoint.
  if (CachedLocking(FDataSet) && HasChangedRecords(FDataSet)) RollbackToLockCachedUpdatesSavepoint();
}

bool TDADataSetUpdater::CacheChanged() {
  UnPrepareCachedUpdate();
  return true;
}

bool TDADataSetUpdater::CacheApplied() {
  FinishCachedUpdate();
  return true;
}

bool TDADataSetUpdater::CacheCanceled() {
  UnLockCachedUpdate();
  return true;
}

// ---- the platform provider's road -----------------------------------------------------

bool TDADataSetUpdater::PerformPSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  const TStatementType type = UpdateKindToStatementType(UpdateKind);
  // Only a text that is already set is used (no generator). Without one this returns false, and
  // the provider's own update runs instead.
  CheckUpdateSQL({}, TStatementTypes{type}, false);
  if (UpdateQuerySQL().Count() == 0) return false;
  TDAParams& params = UpdateQueryParams();
  for (Integer i = 0; i < params.Count(); ++i) {
    TDAParam* param = params.Items(i);
    String name = param->Name();
    // The OLD_ prefix is matched case-insensitively; e.g. parameter old_ID takes the old value of
    // field ID.
    const bool old = name.size() >= 4 && UpperCase(name.substr(0, 4)) == "OLD_";
    if (old) name = name.substr(4);
    // Parameters with no matching Delta field, or any parameter when Delta is null, keep their
    // current values.
    TField* field = Delta ? Delta->FindField(name) : nullptr;
    if (!field) continue;
    if (old) {
      param->AssignFieldValue(field, field->OldValue());
    } else {
      const Variant value = field->NewValue();
      // An empty new value means the field was unchanged in Delta, so the old value is used.
      param->AssignFieldValue(field, VarIsEmpty(value) ? field->OldValue() : value);
    }
  }
  UpdateExecute(TStatementTypes{type});
  return true;
}

}  // namespace varnoth
