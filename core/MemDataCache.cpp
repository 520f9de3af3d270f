// Cached updates of the in-memory store: the change list, rollback records,
// apply with suspended and retried runs, commit, cancel, restore and revert.
#include <cstring>

#include "core/MemDataPrivate.h"

namespace varnoth {

using namespace memdata;

namespace {

inline Byte* Rec(TItemHeader* Item) noexcept { return TBlockManager::GetRecordPtr(Item); }

// Scratch record buffers for an apply when the dataset gave none.
class TScratchBuf {
 public:
  // With no buffer given, one is taken from the data and freed by the destructor. That also
  // happens when ApplyUpdates leaves by an exception.
  TScratchBuf(TData& Data, void* Given) : FData(Data), FBuf(Given) {
    if (!FBuf) {
      FData.AllocRecBuf(FBuf);
      FOwned = true;
    }
  }
  ~TScratchBuf() {
    if (FOwned) FData.FreeRecBuf(FBuf);
  }
  TScratchBuf(const TScratchBuf&) = delete;
  TScratchBuf& operator=(const TScratchBuf&) = delete;
  void* Get() const { return FBuf; }

 private:
  TData& FData;
  void* FBuf;
  bool FOwned = false;
};

}  // namespace

// ---- the change list ----------------------------------------------------------------------

void TMemData::AddCacheItem(TCacheItem* CacheItem) {
  // Entries are appended at the tail, so ApplyUpdates meets them in the order they were added.
  CacheItem->Next = nullptr;
  if (LastCacheItem)
    LastCacheItem->Next = CacheItem;
  else
    Cache = CacheItem;
  LastCacheItem = CacheItem;
}

// The search is linear. PrevEntry receives the predecessor, or null for the head, so the caller
// can unlink the entry.
TCacheItem* TMemData::FindCacheItem(TItemHeader* Item, TCacheItem** PrevEntry) const {
  TCacheItem* prev = nullptr;
  for (TCacheItem* e = Cache; e; prev = e, e = e->Next)
    if (e->Item == Item) {
      if (PrevEntry) *PrevEntry = prev;
      return e;
    }
  return nullptr;
}

void TMemData::RemoveItemFromCache(TItemHeader* Item) {
  TCacheItem* prev = nullptr;
  TCacheItem* e = FindCacheItem(Item, &prev);
  if (!e) return;
  if (prev)
    prev->Next = e->Next;
  else
    Cache = e->Next;
  // Removing the tail moves LastCacheItem back to its predecessor.
  if (LastCacheItem == e) LastCacheItem = prev;
  FreeCachedItem(e);
}

void TMemData::FreeCachedItem(TCacheItem* CacheItem) {
  if (TItemHeader* restore = CacheItem->Restore) {
    CacheItem->Restore = nullptr;
    FreeRecordCopy(restore);
  }
  // ApplyUpdates compares this counter before and after a handler runs to learn whether any entry
  // was removed.
  ++FCacheRemovals;
  delete CacheItem;
}

bool TMemData::GetUpdatesPending() {
  for (TCacheItem* e = Cache; e; e = e->Next)
    if (e->Item->UpdateResult != urApplied) return true;
  return false;
}

bool TMemData::HasUpdatedOrDeletedRecords() {
  for (TCacheItem* e = Cache; e; e = e->Next) {
    const TItemStatus status = e->Item->Status;
    if ((status == isUpdated || status == isDeleted) && e->Item->UpdateResult != urApplied) return true;
  }
  return false;
}

TItemStatus TMemData::GetUpdateStatus() { return CurrentItem ? TItemStatus(CurrentItem->Status) : isUnmodified; }

TUpdateRecAction TMemData::GetUpdateResult() {
  return CurrentItem ? TUpdateRecAction(CurrentItem->UpdateResult) : urNone;
}

void TMemData::SetCacheRecBuf(void* NewBuf, void* OldBuf) {
  FNewCacheRecBuf = NewBuf;
  FOldCacheRecBuf = OldBuf;
}

void TMemData::GetOldRecord(void* RecBuf) {
  if (GetBOF() || GetEOF() || !CurrentItem) return;
  // When the current row is hidden, GetNextRecord moves on before the old values are read.
  if (OmitRecord(CurrentItem)) GetNextRecord(RecBuf);
  if (!CurrentItem) return;
  TItemHeader* rb = CurrentItem->Rollback;
  // The rollback copy holds the values from before the first cached change. Without one, the row's
  // own values are the old ones.
  BlockMan->GetRecord(rb ? rb : CurrentItem, RecBuf);
}

// ---- rollback and revert ------------------------------------------------------------------

void TMemData::RollbackItem(TItemHeader* Item) {
  TItemHeader* rb = Item->Rollback;
  if (!rb) return;
  Byte* row = Rec(Item);
  Byte* old = Rec(rb);
  if (FHasBlobFields)
    for (TFieldDesc* f : *FFields) {
      if (!f || !f->FIsBlob || f->FHasParent || f->FFieldDescKind == fdkCalculated) continue;
      auto* rowBlob = static_cast<TBlob*>(InternalGetObject(FieldPtr(row, f)));
      auto* oldBlob = static_cast<TBlob*>(InternalGetObject(FieldPtr(old, f)));
      // When both records share the blob, or one side has none, there is nothing to swap.
      if (rowBlob == oldBlob || !rowBlob || !oldBlob) continue;
      // The row keeps its blob object (buffers of the dataset may hold it)
      // and takes the old content.
      rowBlob->AddRef();
      rowBlob->SetData(oldBlob->GetData());
      // Both records now point at rowBlob, which is why the extra reference was taken. The row
      // drops one reference when its fields are freed below and gets it back through the copy.
      Wr<void*>(FieldPtr(old, f), rowBlob->GetGCHandle());
      oldBlob->Release();
    }
  // The comparison is taken before the copy. Its sign tells MoveItem which way to move the row in
  // index order.
  const Integer d = HasIndexFields() ? CompareRecords(old, row) : 0;
  FreeComplexFields(row, true);
  BlockMan->CopyRecord(rb, Item);
  Item->Rollback = nullptr;
  BlockMan->FreeItem(rb);  // its values now belong to the row
  Item->FilterResult = fsNotChecked;
  // Values have changed, so cached record numbers are no longer valid.
  FRecordNoCache.clear();
  if (d != 0) MoveItem(Item, d);
}

void TMemData::RevertItem(TItemHeader* Item) {
  switch (Item->Status) {
    // An unmodified row only has its results reset.
    case isUnmodified:
      Item->UpdateResult = urNone;
      Item->FilterResult = fsNotChecked;
      break;
    case isUpdated:
      RollbackItem(Item);
      Item->Status = isUnmodified;
      Item->UpdateResult = urNone;
      Item->FilterResult = fsNotChecked;
      break;
    case isAppended: {
      // Visibility is checked before deletion, so the count drops only for a row that was counted.
      const bool visible = !OmitRecord(Item);
      DeleteItem(Item);
      if (visible) --FRecordCount;
      break;
    }
    case isDeleted:
      Item->Status = isUnmodified;
      Item->UpdateResult = urNone;
      Item->FilterResult = fsNotChecked;
      // A row that is undeleted counts again only if it is visible now.
      if (!OmitRecord(Item)) ++FRecordCount;
      break;
  }
  InternalCacheChanged();
}

void TMemData::RevertRecord() {
  if (!CurrentItem) return;
  TCacheItem* prev = nullptr;
  TCacheItem* e = FindCacheItem(CurrentItem, &prev);
  if (!e) return;
  // The entry is unlinked before RevertItem runs. On both paths it is then freed and the numbers
  // rebuilt.
  if (prev)
    prev->Next = e->Next;
  else
    Cache = e->Next;
  if (LastCacheItem == e) LastCacheItem = prev;
  e->Next = nullptr;
  try {
    RevertItem(e->Item);
  } catch (...) {
    FreeCachedItem(e);
    ReorderItems(nullptr, roFull);
    throw;
  }
  FreeCachedItem(e);
  // The row may have come back, gone, or moved: numbers are rebuilt.
  ReorderItems(nullptr, roFull);
}

void TMemData::CancelUpdates() {
  if (!Cache) return;
  InternalCacheCanceled();
  try {
    while (Cache) {
      TCacheItem* e = Cache;
      // Each entry is unlinked and freed before its row is reverted. If a revert throws, the
      // entries not yet reached stay on the list.
      Cache = e->Next;
      if (!Cache) LastCacheItem = nullptr;
      TItemHeader* item = e->Item;
      FreeCachedItem(e);
      RevertItem(item);
    }
  } catch (...) {
    ReorderItems(nullptr, roFull);
    throw;
  }
  LastCacheItem = nullptr;
  ReorderItems(nullptr, roFull);
}

void TMemData::RestoreUpdates() {
  RestoreUpdates([](TItemHeader*) { return true; });
}

void TMemData::RestoreUpdates(const std::function<bool(TItemHeader*)>& Which) {
  if (!FCachedUpdates) return;
  for (TCacheItem* e = Cache; e; e = e->Next) {
    TItemHeader* item = e->Item;
    if (!Which(item)) continue;
    // Restore holds the old values saved the first time the row was applied (see settle). Bringing
    // them back lets the next apply send the original old values again.
    if (TItemHeader* restore = e->Restore) {
      e->Restore = nullptr;
      if (TItemHeader* rb = item->Rollback) {
        // The rollback record gives up its own values before taking the Restore copy.
        FreeComplexFields(Rec(rb), true);
        BlockMan->CopyRecord(restore, rb);
        BlockMan->FreeItem(restore);  // its values now belong to the rollback record
      } else {
        item->Rollback = restore;
      }
    }
    // The row counts as pending again.
    item->UpdateResult = urNone;
  }
}

// ---- apply and commit ---------------------------------------------------------------------

void TMemData::ApplyUpdates(TUpdateRecKinds UpdateRecKinds) {
  if (!FCachedUpdates) return;
  TItemHeader* const savedItem = CurrentItem;
  const bool savedBOF = FBOF, savedEOF = FEOF;
  // A handler that refreshes the data changes FRefreshIteration. From then on rows and entries are
  // no longer touched.
  const Integer iteration = FRefreshIteration;
  FInCacheProcessing = true;
  bool moved = false;
  TCacheItem* prev = nullptr;
  // A run is a sequence of consecutive urSuspended entries. runFirst is its first entry and
  // runPrev the entry before it.
  TCacheItem* runFirst = nullptr;
  TCacheItem* runPrev = nullptr;
  TCacheItem* entry = Cache;
  TScratchBuf newBuf(*this, FNewCacheRecBuf);
  TScratchBuf oldBuf(*this, FOldCacheRecBuf);

  // Whether an entry is still on the list after the handler ran: only when
  // the handler removed entries is the list searched.
  auto listed = [this](TCacheItem* e, Integer removals) {
    if (removals == FCacheRemovals) return true;
    for (TCacheItem* x = Cache; x; x = x->Next)
      if (x == e) return true;
    return false;
  };
  // An applied row's values become the old values of any later apply; a
  // row not (yet) applied keeps its old values for the next attempt.
  auto settle = [this](TCacheItem* e, TUpdateRecAction action) {
    TItemHeader* item = e->Item;
    item->UpdateResult = action;
    TItemHeader* rb = item->Rollback;
    if (action != urApplied || item->Status != isUpdated || !rb) return;
    // Restore is made only once, so it keeps the values from before the first applied run.
    if (!e->Restore) e->Restore = NewRecordCopy(rb);
    FreeComplexFields(Rec(rb), true);
    BlockMan->CopyRecord(item, rb);
    // The rollback record needs its own references to the complex values it now shares with the
    // row.
    AddRefComplexFields(Rec(rb), false);
  };
  auto record = [&](TCacheItem* e, TUpdateRecAction action) {
    // A result that ends a run goes to every suspended entry of the run. For example, A and B
    // suspended, then C urApplied, gives A, B and C urApplied.
    if (action != urSuspended && runFirst)
      for (TCacheItem* x = runFirst; x && x != e; x = x->Next) settle(x, action);
    settle(e, action);
  };

  while (entry) {
    TItemHeader* item = entry->Item;
    // Rows already applied are skipped but stay on the list.
    if (item->UpdateResult == urApplied) {
      prev = entry;
      entry = entry->Next;
      continue;
    }
    // Next is read before the handler runs, because the handler may remove entries.
    TCacheItem* next = entry->Next;
    CurrentItem = item;
    FBOF = false;
    FEOF = false;
    // Rows of a kind not in UpdateRecKinds keep urFail and are recorded with it.
    TUpdateRecAction action = urFail;
    const bool last = next == nullptr;
    const Integer removals = FCacheRemovals;
    try {
      const TItemStatus status = item->Status;
      if (status == isUnmodified) Assert(false);
      const bool requested = (status == isUpdated && UpdateRecKinds.Contains(ukUpdate)) ||
                             (status == isAppended && UpdateRecKinds.Contains(ukInsert)) ||
                             (status == isDeleted && UpdateRecKinds.Contains(ukDelete));
      if (requested) {
        BlockMan->GetRecord(item, newBuf.Get());
        TItemHeader* rb = item->Rollback;
        // The old values are the rollback copy for an updated row; otherwise they are the row
        // itself.
        BlockMan->GetRecord(status == isUpdated && rb ? rb : item, oldBuf.Get());
        const TUpdateRecKind kind = status == isUpdated ? ukUpdate : (status == isAppended ? ukInsert : ukDelete);
        ApplyRecord(kind, action, last);
        // New values go back into the row only when the data is still open, no refresh happened,
        // the entry is still listed and the row is not deleted.
        if (FActive && FRefreshIteration == iteration && listed(entry, removals) && status != isDeleted) {
          // The handler may have changed the new values: they go back into the row.
          const Integer d = HasIndexFields() ? CompareRecords(newBuf.Get(), Rec(item)) : 0;
          BlockMan->PutRecord(item, newBuf.Get());
          item->FilterResult = fsNotChecked;
          FRecordNoCache.clear();
          if (d != 0) {
            FItemMoved = false;
            MoveItem(item, d);
            moved = moved || FItemMoved;
          }
        }
      }
    } catch (...) {
      // The result is recorded only while the row and the list can still be trusted.
      if (FActive && FRefreshIteration == iteration && listed(entry, removals)) {
        record(entry, action);
        CurrentItem = item;
        FBOF = false;
        FEOF = false;
      }
      FInCacheProcessing = false;
      throw;
    }
    if (!FActive || FRefreshIteration != iteration) break;
    if (!listed(entry, removals)) {
      // The handler reverted this row: nothing to record.
      if (next && !listed(next, removals)) break;
      entry = next;
      continue;
    }
    record(entry, action);
    if (action == urRetry) {
      // A retry restarts from the first entry of the run. With no run, the same entry is applied
      // again, because entry was not advanced.
      if (runFirst) {
        entry = runFirst;
        prev = runPrev;
        runFirst = nullptr;
      }
      continue;
    }
    if (action == urSuspended) {
      if (!runFirst) {
        runFirst = entry;
        runPrev = prev;
      }
    } else {
      runFirst = nullptr;
    }
    prev = entry;
    entry = entry->Next;
  }
  (void)runPrev;

  DoAfterApplyUpdates();
  FInCacheProcessing = false;
  // The cursor goes back only when no refresh happened and the saved item still exists.
  if (FRefreshIteration == iteration && (!savedItem || IsLiveItem(savedItem))) {
    CurrentItem = savedItem;
    FBOF = savedBOF;
    FEOF = savedEOF;
  }
  if (moved && FRefreshIteration == iteration) ReorderItems(nullptr, roFull);
  InternalCacheApplied();
}

void TMemData::CommitUpdates() {
  // Pending rows of every kind are applied first.
  if (GetUpdatesPending()) ApplyUpdates(TUpdateRecKinds{ukUpdate, ukInsert, ukDelete});
  FInCacheProcessing = true;
  // The list is detached and rebuilt. Entries not applied are appended back in their order.
  TCacheItem* rest = Cache;
  Cache = nullptr;
  LastCacheItem = nullptr;
  bool changed = false;
  try {
    while (rest) {
      TCacheItem* e = rest;
      rest = e->Next;
      TItemHeader* item = e->Item;
      if (item->UpdateResult != urApplied) {
        AddCacheItem(e);
        continue;
      }
      changed = true;
      // An applied row's rollback copy is no longer needed.
      if (TItemHeader* rb = item->Rollback) {
        item->Rollback = nullptr;
        FreeRecordCopy(rb);
      }
      // Deleted rows that were applied are now removed for good.
      if (item->Status == isDeleted) {
        const bool visible = !OmitRecord(item);
        DeleteItem(item);
        if (visible) --FRecordCount;
      } else {
        item->Status = isUnmodified;
        item->UpdateResult = urNone;
        item->FilterResult = fsNotChecked;
      }
      FreeCachedItem(e);
    }
  } catch (...) {
    // What was not walked stays on the list.
    if (rest) {
      // The entries not walked are joined after the ones already put back.
      if (LastCacheItem)
        LastCacheItem->Next = rest;
      else
        Cache = rest;
      while (rest->Next) rest = rest->Next;
      LastCacheItem = rest;
    }
    FInCacheProcessing = false;
    if (changed) ReorderItems(nullptr, roFull);
    throw;
  }
  FInCacheProcessing = false;
  // Statuses changed: rows may have joined or left the visible item types.
  if (changed) ReorderItems(nullptr, roFull);
}

}  // namespace varnoth
