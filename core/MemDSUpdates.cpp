// The dataset updater, the dataset's forwarding of store change events and its cached updates.
#include "core/MemDS.h"

namespace varnoth {

namespace {

// Puts the dataset's Modified flag back on every path out of a scope: the
// updater's work (and the handlers it calls) must not leave it changed.
class TModifiedGuard {
 public:
  // Records the flag as it stands on entry; the destructor writes that value back on every exit,
  // including when a Perform hook or an event handler throws.
  explicit TModifiedGuard(TMemDataSet* DataSet) : FDataSet(DataSet), FModified(DataSet->Modified()) {}
  ~TModifiedGuard() { FDataSet->SetModified(FModified); }
  TModifiedGuard(const TModifiedGuard&) = delete;
  TModifiedGuard& operator=(const TModifiedGuard&) = delete;

 private:
  TMemDataSet* FDataSet;
  bool FModified;
};

// Restores the store's cache-processing flag after OnUpdateError ran with it cleared.
class TCacheProcessingGuard {
 public:
  // Saves the flag and clears it for the guard's lifetime. With a null store both steps are
  // skipped, and false is saved only so the member has a value.
  explicit TCacheProcessingGuard(TData* Data) : FData(Data), FSaved(Data ? Data->FInCacheProcessing : false) {
    if (FData) FData->FInCacheProcessing = false;
  }
  ~TCacheProcessingGuard() {
    if (FData) FData->FInCacheProcessing = FSaved;
  }
  TCacheProcessingGuard(const TCacheProcessingGuard&) = delete;
  TCacheProcessingGuard& operator=(const TCacheProcessingGuard&) = delete;

 private:
  TData* FData;
  bool FSaved;
};

// The store's change kinds and the framework's update kinds share ordinals.
TUpdateKind FrameworkKind(TUpdateRecKind Kind) { return static_cast<TUpdateKind>(Kind); }

}  // namespace

// ---- the updater --------------------------------------------------------------------------

TDataSetUpdater::TDataSetUpdater(TDataSetService* Owner)
    : FDataSet(Owner ? Owner->DataSet() : nullptr), FDataSetService(Owner) {
  // The initializer list already tests Owner before calling DataSet(), so a null owner reaches
  // this assertion instead of failing inside the initializer.
  Assert(Owner != nullptr);
}
TDataSetUpdater::~TDataSetUpdater() = default;
// The default Perform and Cache hooks do nothing and report success. A derived updater overrides
// the ones it needs; the Do* wrappers below never read their return values.
bool TDataSetUpdater::PerformAppend() { return true; }
bool TDataSetUpdater::PerformDelete() { return true; }
bool TDataSetUpdater::PerformUpdate() { return true; }
bool TDataSetUpdater::CacheChanged() { return true; }
bool TDataSetUpdater::CacheApplied() { return true; }
bool TDataSetUpdater::CacheCanceled() { return true; }
// While this returns false, DoApplyRecord never suspends a record and DoAfterApplyUpdates never
// calls FlushBatch.
bool TDataSetUpdater::BatchUpdate() { return false; }
bool TDataSetUpdater::CanFlushBatch() { return false; }
void TDataSetUpdater::FlushBatch() {}

// Runs when the store appends a row. With LocalUpdate set, the change stays in memory and no
// Perform hook runs.
void TDataSetUpdater::DoPerformAppend() {
  TModifiedGuard modified(FDataSet);
  // The guard declared above still restores Modified on this early return.
  if (FDataSet->LocalUpdate()) return;
  // After a deferred post the row already exists in the database.
  if (FDataSet->FInDeferredPost)
    DoPerformUpdate();
  else
    PerformAppend();
}

void TDataSetUpdater::DoPerformDelete() {
  TModifiedGuard modified(FDataSet);
  if (!FDataSet->LocalUpdate()) PerformDelete();
}

void TDataSetUpdater::DoPerformUpdate() {
  TModifiedGuard modified(FDataSet);
  if (!FDataSet->LocalUpdate()) PerformUpdate();
}

// Applies one cached change. OnUpdateRecord, if set, decides the outcome. Only uaDefault lets the
// matching Perform hook run; uaFail raises and uaAbort aborts. A database error from either path
// goes to OnUpdateError, which can still turn it into another outcome. The result reaches the
// store through Action, except when the batch step suspends the record.
void TDataSetUpdater::DoApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem) {
  TModifiedGuard modified(FDataSet);
  // Starts as uaFail, so a handler that leaves it untouched counts as a failure.
  TUpdateAction updateAction = uaFail;
  try {
    bool perform = true;
    if (FDataSet->OnUpdateRecord) {
      FDataSet->OnUpdateRecord(FDataSet, FrameworkKind(UpdateKind), updateAction);
      if (updateAction == uaFail && !DoNotRaiseExcetionOnUaFail) DatabaseError(SUpdateFailed);
      if (updateAction == uaAbort) Abort();
      // Once uaFail and uaAbort are handled, any value other than uaDefault means the handler
      // dealt with the record. The Perform step is then skipped and that value is reported as it
      // stands. This includes uaFail when DoNotRaiseExcetionOnUaFail is set.
      perform = updateAction == uaDefault;
    }
    if (perform) {
      // A kind other than these three performs nothing but is still reported as uaApplied below.
      switch (UpdateKind) {
        case ukUpdate: PerformUpdate(); break;
        case ukInsert: PerformAppend(); break;
        case ukDelete: PerformDelete(); break;
      }
      if (BatchUpdate()) {
        // While the batch cannot be flushed yet and more records follow, the record is marked
        // suspended. The return skips the assignment at the end, so Action stays urSuspended. The
        // last item always forces a flush.
        if (!CanFlushBatch() && !LastItem) {
          Action = urSuspended;
          return;
        }
        FlushBatch();
      }
      // Set only after the Perform call and any flush have returned without raising.
      updateAction = uaApplied;
    }
  } catch (EDatabaseError& E) {
    // Without an error handler, the original exception propagates unchanged.
    if (!FDataSet->OnUpdateError) throw;
    {
      // The inner scope ends before the checks below, so the store's flag is back in place before
      // any rethrow or Abort.
      TCacheProcessingGuard processing(FDataSet->Data);
      FDataSet->OnUpdateError(FDataSet, E, FrameworkKind(UpdateKind), updateAction);
    }
    // uaFail rethrows the original error. Any other value the handler chose becomes the record's
    // Action.
    if (updateAction == uaFail) throw;
    if (updateAction == uaAbort) Abort();
  }
  // TUpdateAction is cast to TUpdateRecAction by ordinal.
  Action = static_cast<TUpdateRecAction>(updateAction);
}

void TDataSetUpdater::DoCacheChanged() { CacheChanged(); }
void TDataSetUpdater::DoCacheApplied() { CacheApplied(); }
void TDataSetUpdater::DoCacheCanceled() { CacheCanceled(); }

// Flushes whatever the batch still holds once the store has finished applying, which covers
// records left urSuspended.
void TDataSetUpdater::DoAfterApplyUpdates() {
  if (BatchUpdate()) FlushBatch();
}

// ---- forwarders of the store's events ---------------------------------------------------

namespace {

// A dataset without a service, or a service without an updater, makes every forwarder below a
// no-op.
TDataSetUpdater* UpdaterOf(TDataSetService* Service) { return Service ? Service->Updater() : nullptr; }

}  // namespace

void TMemDataSet::DoPerformAppend() {
  if (TDataSetUpdater* u = UpdaterOf(FDataSetService)) u->DoPerformAppend();
}
void TMemDataSet::DoPerformDelete() {
  if (TDataSetUpdater* u = UpdaterOf(FDataSetService)) u->DoPerformDelete();
}
void TMemDataSet::DoPerformUpdate() {
  if (TDataSetUpdater* u = UpdaterOf(FDataSetService)) u->DoPerformUpdate();
}
// With no updater, Action keeps whatever value the store passed in.
void TMemDataSet::DoApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem) {
  if (TDataSetUpdater* u = UpdaterOf(FDataSetService)) u->DoApplyRecord(UpdateKind, Action, LastItem);
}
void TMemDataSet::DoCacheChanged() {
  if (TDataSetUpdater* u = UpdaterOf(FDataSetService)) u->DoCacheChanged();
}
void TMemDataSet::DoCacheApplied() {
  if (TDataSetUpdater* u = UpdaterOf(FDataSetService)) u->DoCacheApplied();
}
void TMemDataSet::DoCacheCanceled() {
  if (TDataSetUpdater* u = UpdaterOf(FDataSetService)) u->DoCacheCanceled();
}
void TMemDataSet::DoAfterApplyUpdates() {
  if (TDataSetUpdater* u = UpdaterOf(FDataSetService)) u->DoAfterApplyUpdates();
}

// ---- cached updates ----------------------------------------------------------------------

namespace {

// The two cache buffers live only while the store applies or commits; they
// are freed on every path.
class TCacheRecBufs {
 public:
  // Writes both new buffers straight into the dataset fields it was given by reference, then
  // registers them with the store for the guard's lifetime.
  TCacheRecBufs(TMemDataSet* DataSet, std::byte*& NewBuf, std::byte*& OldBuf,
                std::byte* (TMemDataSet::*Alloc)(), void (TMemDataSet::*Free)(std::byte*&))
      : FDataSet(DataSet), FNew(NewBuf), FOld(OldBuf), FFree(Free) {
    FNew = (FDataSet->*Alloc)();
    FOld = (FDataSet->*Alloc)();
    FDataSet->Data->SetCacheRecBuf(FNew, FOld);
  }
  ~TCacheRecBufs() {
    // Unregisters the buffers from the store before freeing them, then nulls the referenced
    // dataset fields.
    FDataSet->Data->SetCacheRecBuf(nullptr, nullptr);
    if (FNew) (FDataSet->*FFree)(FNew);
    if (FOld) (FDataSet->*FFree)(FOld);
    FNew = nullptr;
    FOld = nullptr;
  }
  TCacheRecBufs(const TCacheRecBufs&) = delete;
  TCacheRecBufs& operator=(const TCacheRecBufs&) = delete;

 private:
  TMemDataSet* FDataSet;
  std::byte*& FNew;
  std::byte*& FOld;
  void (TMemDataSet::*FFree)(std::byte*&);
};

}  // namespace

// The parameterless form applies updates, inserts and deletes.
void TMemDataSet::ApplyUpdates() { ApplyUpdates(TUpdateRecKinds{ukUpdate, ukInsert, ukDelete}); }

void TMemDataSet::ApplyUpdates(TUpdateRecKinds UpdateRecKinds) {
  CheckActive();
  FreeRefBuffers();
  // A pending edit or insert is posted first so it becomes part of the cache being applied.
  if (State() != dsBrowse) Post();
  CheckCachedUpdateMode();
  UpdateCursorPos();
  Assert(Data != nullptr);
  try {
    // bufs is destroyed at the end of the try block, so the buffers are gone before Resync runs on
    // either path.
    TCacheRecBufs bufs(this, FNewCacheRecBuf, FOldCacheRecBuf, &TMemDataSet::AllocRecordBuffer,
                       &TMemDataSet::FreeRecordBuffer);
    Data->ApplyUpdates(UpdateRecKinds);
  } catch (...) {
    // The view is rebuilt before the error is rethrown, so the rows shown match the store after a
    // failed apply too.
    Resync(0);
    throw;
  }
  Resync(0);
}

// Unlike ApplyUpdates, this posts nothing, and Resync runs only when the commit returns normally.
void TMemDataSet::CommitUpdates() {
  CheckActive();
  CheckCachedUpdateMode();
  FreeRefBuffers();
  UpdateCursorPos();
  Assert(Data != nullptr);
  {
    TCacheRecBufs bufs(this, FNewCacheRecBuf, FOldCacheRecBuf, &TMemDataSet::AllocRecordBuffer,
                       &TMemDataSet::FreeRecordBuffer);
    Data->CommitUpdates();
  }
  Resync(0);
}

// Shared path for CancelUpdates and RestoreUpdates. A pending edit is cancelled rather than posted
// before the store's operation runs, and the view is rebuilt afterwards.
void TMemDataSet::RunCacheUndo(void (TData::*Operation)()) {
  CheckActive();
  FreeRefBuffers();
  Cancel();
  CheckCachedUpdateMode();
  UpdateCursorPos();
  Assert(Data != nullptr);
  (Data->*Operation)();
  Resync(0);
}

void TMemDataSet::CancelUpdates() { RunCacheUndo(&TData::CancelUpdates); }
void TMemDataSet::RestoreUpdates() { RunCacheUndo(&TData::RestoreUpdates); }

// Reverts only the current row. Its complex-field references are released and any open edit is
// dropped before the store reverts that row.
void TMemDataSet::RevertRecord() {
  CheckActive();
  if (std::byte* buffer = ActiveBuffer()) FreeRefComplexFields(buffer, true);
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
  CheckCachedUpdateMode();
  UpdateCursorPos();
  Assert(Data != nullptr);
  Data->RevertRecord();
  Resync(0);
}

TUpdateStatus TMemDataSet::UpdateStatus() {
  // Outside cached-updates mode, or on an empty dataset, every row reads as unmodified.
  if (!FCachedUpdates || IsEmpty()) return usUnmodified;
  // During calculated-field handling, the status is read from the record being calculated rather
  // than the active one.
  std::byte* buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return buffer ? RecInfo(buffer).UpdateStatus : usUnmodified;
}

TUpdateAction TMemDataSet::UpdateResult() {
  UpdateCursorPos();
  Assert(Data != nullptr);
  const TUpdateRecAction result = Data->GetUpdateResult();
  // urNone maps to uaApplied; every other value maps by ordinal.
  return result == urNone ? uaApplied : static_cast<TUpdateAction>(result);
}

// Unlike UpdateResult, this neither syncs the cursor nor maps urNone.
TUpdateRecAction TMemDataSet::InternalGetUpdateResult() {
  Assert(Data != nullptr);
  return Data->GetUpdateResult();
}

void TMemDataSet::CheckCachedUpdateMode() {
  if (!FCachedUpdates) DatabaseError(SNotCachedUpdate, this);
}

bool TMemDataSet::InCacheProcessing() {
  Assert(Data != nullptr);
  return Data->InCacheProcessing();
}

// Allowed only on a closed dataset. Switching resets the record-type filter to modified, inserted
// and unmodified. The store follows, and it cancels its pending updates when cached mode is
// switched off.
void TMemDataSet::SetCachedUpdates(bool Value) {
  if (Value == FCachedUpdates) return;
  CheckInactive();
  FCachedUpdates = Value;
  FUpdateRecordTypes = rtModified | rtInserted | rtUnmodified;
  if (Data) Data->SetCachedUpdates(Value);
}

// Unlike SetCachedUpdates, this may change while the dataset is open.
void TMemDataSet::SetLocalUpdate(bool Value) {
  if (Value == FLocalUpdate) return;
  FLocalUpdate = Value;
  if (Data) Data->SetLocalUpdate(Value);
}

bool TMemDataSet::UpdatesPending() { return Data && Data->UpdatesPending(); }

TUpdateRecordTypes TMemDataSet::UpdateRecordTypes() {
  CheckCachedUpdateMode();
  return FUpdateRecordTypes;
}

// On an open dataset, the cursor is synced and browse mode is required before the store's item
// filter changes. The view is then rebuilt, so rows outside the new types drop out of sight.
void TMemDataSet::SetUpdateRecordTypes(TUpdateRecordTypes Value) {
  CheckCachedUpdateMode();
  if (Active()) {
    UpdateCursorPos();
    CheckBrowseMode();
  }
  FUpdateRecordTypes = Value;
  if (Data) Data->SetFilterItemTypes(ItemTypesOf(Value));
  if (Active()) Resync(0);
}

}  // namespace varnoth
