// TMemData: the in-memory record store. Rows are items of the block manager
// linked into one list; navigation, record numbers, bookmarks, filters and
// editing live here, sorting in MemDataSort.cpp, cached updates in
// MemDataCache.cpp.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/MemDataPrivate.h"

namespace varnoth {

using namespace memdata;

namespace {
// The process-wide generation of row lists; every InitData takes the next
// value. Process-wide, not per store, so a bookmark of one store never
// matches another's iteration (and so never reaches its item pointer).
// Atomic: stores are opened on many threads at once.
std::atomic<Integer> RefreshIteration{1};

inline Byte* Rec(TItemHeader* Item) noexcept { return TBlockManager::GetRecordPtr(Item); }
}  // namespace

// ---- life cycle ---------------------------------------------------------------------------

TMemData::TMemData() {
  FIndexFields = new TCRObjectList<TSortColumn>;
  BlockMan = new TBlockManager;
  // InitData runs only after BlockMan exists, because it resets BlockMan->FirstFree.
  InitData();
}

TMemData::~TMemData() {
  // ~TData would reach only its own FreeData: the rows are released here.
  try {
    Close();
    ClearFields();
  } catch (...) {
    // A destructor must not throw; the memory below is released regardless.
  }
  // These releases sit outside the try, so a throwing Close or ClearFields still frees the
  // calculated buffers, the index list and the block manager. The block manager goes last, after
  // everything that walks the rows.
  FreeCalcRecBufs();
  delete FIndexFields;
  FIndexFields = nullptr;
  delete BlockMan;
  BlockMan = nullptr;
}

// Only resets heads, counters and the iteration. It frees nothing, so FreeData releases memory
// before it calls this.
void TMemData::InitData() {
  TData::InitData();
  Cache = nullptr;
  LastCacheItem = nullptr;
  FirstItem = nullptr;
  LastItem = nullptr;
  CurrentItem = nullptr;
  FDeadItems = nullptr;
  FRowsFetched = 0;
  FOrderSaved = false;
  // Forgetting the free list matches the blocks only when they were just released, as in FreeData,
  // or none exist yet, as in the constructor.
  BlockMan->FirstFree = nullptr;
  // fetch_add returns the old value, so +1 is the value just stored. With the counter at 1, this
  // store takes 2 and the next InitData anywhere takes 3. Relaxed order is enough because only
  // distinct values matter.
  FRefreshIteration = RefreshIteration.fetch_add(1, std::memory_order_relaxed) + 1;
  FRecordNoCache.clear();
}

void TMemData::FreeData() {
  // String values go with one sweep of the heap unless some of them were
  // taken from the system; other complex values are released row by row.
  bool rowByRow = false;
  // Fields with a parent and calculated fields are skipped. Only the top-level stored complex
  // values decide whether each row must be visited.
  if (FHasComplexFields)
    for (TFieldDesc* f : *FFields) {
      if (!f || !f->FIsComplex || f->FHasParent || f->FFieldDescKind == fdkCalculated) continue;
      // A non-ext complex value always needs its own release. A string also needs one when the
      // heap took memory from the system, since one Clear then cannot drop it.
      if (!IsExtKind(f->FDataType) || FStringHeap->SysGetMem()) rowByRow = true;
    }
  // When the heap holds every string value, one Clear releases them all before any row is visited.
  if (!FStringHeap->SysGetMem()) FStringHeap->Clear();
  if (rowByRow) {
    for (TItemHeader* item = FirstItem; item; item = item->Next) FreeComplexFields(Rec(item), true);
    // Rollback copies of cached rows hold complex values of their own, so they are released along
    // with the list rows.
    for (TCacheItem* e = Cache; e; e = e->Next) {
      TItemHeader* rb = e->Item->Rollback;
      if (rb) FreeComplexFields(Rec(rb), true);
    }
  }
  while (Cache) {
    TCacheItem* e = Cache;
    Cache = e->Next;
    FreeCachedItem(e);
  }
  LastCacheItem = nullptr;
  // Covers the case where the heap took system memory, after the row-by-row releases above.
  FStringHeap->Clear();
  // Also drops the dead items parked by DeleteItem, which no longer sit in the row list.
  BlockMan->FreeAllBlocks();
  // A new iteration makes every bookmark taken so far fall back to its record number.
  InitData();
}

void TMemData::InitFields() {
  TData::InitFields();
  // Must follow TData::InitFields, which supplies FRecordSize. Each item the block manager
  // allocates after this is sized from it.
  BlockMan->RecordSize = FRecordSize;
  UpdateIndexFields();
}

void TMemData::ClearFields() {
  ClearIndexFields();
  TData::ClearFields();
}

void TMemData::Reopen() {
  TData::Reopen();
  FRecordNoCache.clear();
  // Cached filter results and numbers belong to the old rows, so the filter is applied again and
  // the rows renumbered.
  if (!FFilterText.empty()) FilterUpdated();
  if (HasIndexFields()) SortItems();
}

// The rows are all in memory, so nothing is fetched and the result is false. SetRecordNo and
// DeleteRecord still call this at the list end.
bool TMemData::Fetch(bool FetchBack) {
  (void)FetchBack;
  return false;
}

bool TMemData::IsSupportedDataType(Word DataType) {
  (void)DataType;
  return false;
}

bool TMemData::IsSpecificType(TFieldDesc* Field, Word& DataType, String& TypeName, Integer& Length,
                              Integer& Scale) {
  (void)Field;
  // Reports no specific type: a zero type, an empty name, and -1 for unknown length and scale.
  DataType = 0;
  TypeName.clear();
  Length = -1;
  Scale = -1;
  return false;
}

// ---- navigation ---------------------------------------------------------------------------

void TMemData::SetToBegin() {
  CurrentItem = nullptr;
  FBOF = true;
  // With no rows, FEOF keeps its value, so an empty store can be at both ends.
  if (FirstItem) FEOF = false;
}

void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  FEOF = true;
  if (FirstItem) FBOF = false;
}

// From BOF, or with no current row, the walk starts at FirstItem. Hidden rows are skipped. Running
// off the end sets EOF and leaves CurrentItem null. A null RecBuf only moves the position.
void TMemData::GetNextRecord(void* RecBuf) {
  if (GetEOF()) return;
  TItemHeader* item;
  if (GetBOF()) {
    FBOF = false;
    item = FirstItem;
  } else {
    item = CurrentItem ? CurrentItem->Next : FirstItem;
  }
  while (item && OmitRecord(item)) item = item->Next;
  CurrentItem = item;
  if (!item) {
    FEOF = true;
    return;
  }
  if (RecBuf) BlockMan->GetRecord(item, RecBuf);
}

// Mirror of GetNextRecord: it starts from LastItem at EOF and sets BOF when no visible row remains
// before.
void TMemData::GetPriorRecord(void* RecBuf) {
  if (GetBOF()) return;
  TItemHeader* item;
  if (GetEOF()) {
    FEOF = false;
    item = LastItem;
  } else {
    item = CurrentItem ? CurrentItem->Prev : LastItem;
  }
  while (item && OmitRecord(item)) item = item->Prev;
  CurrentItem = item;
  if (!item) {
    FBOF = true;
    return;
  }
  if (RecBuf) BlockMan->GetRecord(item, RecBuf);
}

void TMemData::GetRecord(void* RecBuf) {
  if (GetBOF() || GetEOF()) return;
  // A current row that became hidden, for example after an edit took it out of the filter, is left
  // for the next visible one.
  if (CurrentItem && !OmitRecord(CurrentItem)) {
    if (RecBuf) BlockMan->GetRecord(CurrentItem, RecBuf);
  } else {
    GetNextRecord(RecBuf);
  }
}

// A hidden row has Order 0 after ReorderItems, so its number is just the offset.
Integer TMemData::GetRecordNo() { return CurrentItem ? CurrentItem->Order + FRecordNoOffset : 0; }

void TMemData::SetRecordNo(Integer Value) {
  if (!FirstItem || Value <= 0) return;
  // When the cache is filled, cache position i holds record i+1. A number past the end clears
  // CurrentItem and leaves the BOF and EOF flags untouched.
  if (!FRecordNoCache.empty()) {
    if (size_t(Value) > FRecordNoCache.size()) {
      CurrentItem = nullptr;
    } else {
      CurrentItem = FRecordNoCache[size_t(Value) - 1];
      FBOF = false;
      FEOF = false;
    }
    return;
  }
  TItemHeader* last = LastItem;
  while (last && OmitRecord(last)) last = last->Prev;
  if (!last) return;
  // A hidden current row (edited out of the filter, deleted in cached mode)
  // carries no record number: measure from the next visible row instead.
  TItemHeader* cur = CurrentItem ? CurrentItem : FirstItem;
  while (cur && OmitRecord(cur)) cur = cur->Next;
  if (!cur) cur = last;
  auto recNo = [this](TItemHeader* i) { return i->Order + FRecordNoOffset; };
  const Integer dLast = std::abs(recNo(last) - Value);
  const Integer dCur = std::abs(recNo(cur) - Value);
  TItemHeader* item;
  bool forward;
  // The walk starts from the first row when Value is nearer to 1 than to both the last and the
  // current number. Take last 100 and current 50: Value 3 starts at FirstItem, while Value 60
  // (dLast 40, dCur 10) walks forward from the current row.
  if (Value < dLast && Value < dCur) {
    item = FirstItem;
    forward = true;
  } else {
    item = dLast < dCur ? last : cur;
    forward = recNo(item) < Value;
  }
  while (item) {
    if (!OmitRecord(item)) {
      const Integer n = recNo(item);
      if (n == Value) {
        CurrentItem = item;
        FBOF = false;
        FEOF = false;
        return;
      }
      // Numbers grow along the list: the wanted row is not in this direction.
      if (forward ? n > Value : n < Value) return;
    }
    if (forward) {
      // At the list end a forward walk asks Fetch for more rows. Here Fetch adds none, so the walk
      // ends.
      if (!item->Next) Fetch(false);
      item = item->Next;
    } else {
      item = item->Prev;
    }
  }
}

void TMemData::PrepareRecNoCache(Integer& Count) {
  if (FRecordNoCache.empty()) {
    // The reserve uses the visible-row count, with a negative count treated as zero. The vector is
    // rebuilt only after a change has cleared it.
    FRecordNoCache.reserve(size_t(FRecordCount > 0 ? FRecordCount : 0));
    for (TItemHeader* item = FirstItem; item; item = item->Next)
      if (!OmitRecord(item)) FRecordNoCache.push_back(item);
  }
  Count = Integer(FRecordNoCache.size());
}

TItemHeader* TMemData::RecNoCacheItem(Integer RecNo) const {
  // Numbers outside 1..size, including 0 and negatives, give null.
  if (RecNo < 1 || size_t(RecNo) > FRecordNoCache.size()) return nullptr;
  return FRecordNoCache[size_t(RecNo) - 1];
}

// ---- bookmarks ----------------------------------------------------------------------------

bool TMemData::IsLiveItem(TItemHeader* Item) const { return Item && Item->Flag == flUsed; }

void TMemData::GetBookmark(TRecBookmark* Bookmark) {
  Bookmark->RefreshIteration = FRefreshIteration;
  Bookmark->Item = CurrentItem;
  // The record number is stored as a fallback for other iterations. It is -1 when there is no
  // current row.
  Bookmark->Order = CurrentItem ? GetRecordNo() : -1;
}

void TMemData::SetToBookmark(TRecBookmark* Bookmark) {
  if (!Bookmark) return;
  // The iteration is compared first, and && stops there. The item pointer of another iteration is
  // therefore never read. A row deleted in this iteration reads flFree and falls back to the
  // number.
  if (Bookmark->RefreshIteration == FRefreshIteration && IsLiveItem(Bookmark->Item)) {
    CurrentItem = Bookmark->Item;
    FBOF = false;
    FEOF = false;
  } else if (Bookmark->Order != -1) {
    SetRecordNo(Bookmark->Order);
  }
}

bool TMemData::BookmarkValid(TRecBookmark* Bookmark) {
  if (!Bookmark) return false;
  // Items of an earlier iteration may be gone; only this iteration's are read.
  const bool ours = Bookmark->RefreshIteration == FRefreshIteration && IsLiveItem(Bookmark->Item);
  // The saved number is tried first. The item's present Order is read only for a live item of this
  // iteration.
  bool result = Bookmark->Order != -1 && Bookmark->Order <= FRecordCount;
  if (!result && ours) {
    const Integer order = Bookmark->Item->Order;
    result = order != -1 && order <= FRecordCount;
  }
  // Under a filter, a live item of this iteration must also still be visible.
  if (result && ours && Filtered()) result = !OmitRecord(Bookmark->Item);
  return result;
}

Integer TMemData::CompareBookmarks(TRecBookmark* B1, TRecBookmark* B2) {
  // A null bookmark sorts after any real one, and two nulls are equal.
  if (!B1 && !B2) return 0;
  if (!B1) return 1;
  if (!B2) return -1;
  auto cmp = [](Integer a, Integer b) { return a < b ? -1 : (a > b ? 1 : 0); };
  // Live items of this iteration compare by their present Order, which follows moves and
  // renumbering. Otherwise the saved numbers are compared.
  if (B1->RefreshIteration == FRefreshIteration && B2->RefreshIteration == FRefreshIteration &&
      IsLiveItem(B1->Item) && IsLiveItem(B2->Item)) {
    if (B1->Item == B2->Item) return 0;
    return cmp(B1->Item->Order, B2->Item->Order);
  }
  return cmp(B1->Order, B2->Order);
}

// ---- items --------------------------------------------------------------------------------

void TMemData::InitItem(TItemHeader* Item) { ResetItemState(Item); }

TItemHeader* TMemData::AppendItem() {
  TItemHeader* item = BlockMan->AllocItem();
  InitItem(item);
  item->Prev = LastItem;
  item->Next = nullptr;
  if (LastItem) {
    // The Order given here is provisional. The callers renumber through ReorderItems or
    // InitFetchedItems.
    item->Order = LastItem->Order + 1;
    LastItem->Next = item;
  } else {
    item->Order = 1;
    FirstItem = item;
  }
  LastItem = item;
  return item;
}

TItemHeader* TMemData::InsertItem() {
  // The new item goes before the current row. EOF appends, BOF inserts before FirstItem, and a
  // null current row in between also appends.
  if (GetEOF()) return AppendItem();
  if (GetBOF()) CurrentItem = FirstItem;
  TItemHeader* item = BlockMan->AllocItem();
  InitItem(item);
  TItemHeader* before = CurrentItem;
  if (before) {
    TItemHeader* prev = before->Prev;
    item->Prev = prev;
    item->Next = before;
    before->Prev = item;
    if (prev)
      prev->Next = item;
    else
      FirstItem = item;
  } else {
    item->Prev = LastItem;
    item->Next = nullptr;
    if (LastItem)
      LastItem->Next = item;
    else
      FirstItem = item;
    LastItem = item;
  }
  return item;
}

void TMemData::DeleteItem(TItemHeader* Item) {
  if (!Item) return;
  FRecordNoCache.clear();
  TItemHeader* prev = Item->Prev;
  TItemHeader* next = Item->Next;
  // The current position moves to the following row, or to the preceding one at the list end.
  if (Item == CurrentItem) CurrentItem = next ? next : prev;
  if (prev)
    prev->Next = next;
  else
    FirstItem = next;
  if (next)
    next->Prev = prev;
  else
    LastItem = prev;
  // Removing the last row puts the store at both ends at once.
  if (!FirstItem) {
    CurrentItem = nullptr;
    FBOF = true;
    FEOF = true;
  }
  // The row's complex values and any rollback copy are released now. Only the item's place is
  // kept.
  FreeComplexFields(Rec(Item), true);
  if (TItemHeader* rb = Item->Rollback) {
    Item->Rollback = nullptr;
    FreeRecordCopy(rb);
  }
  // The place is parked, not reused, until the next FreeData: a bookmark of
  // this iteration may still point here and must read a free mark.
  Item->Flag = flFree;
  Item->Prev = nullptr;
  Item->Next = FDeadItems;
  FDeadItems = Item;
}

TItemHeader* TMemData::NewRecordCopy(TItemHeader* Source) {
  TItemHeader* copy = BlockMan->AllocItem();
  InitItem(copy);
  BlockMan->CopyRecord(Source, copy);
  // The copy shares the source's complex values, so each gains a reference, which FreeRecordCopy
  // gives back.
  AddRefComplexFields(Rec(copy), false);
  return copy;
}

void TMemData::FreeRecordCopy(TItemHeader* Copy) {
  if (!Copy) return;
  FreeComplexFields(Rec(Copy), true);
  // A copy is not in the row list, so unlike DeleteItem its place goes straight back to the block
  // manager.
  BlockMan->FreeItem(Copy);
}

// ---- editing ------------------------------------------------------------------------------

void TMemData::PutRecord(void* RecBuf) {
  if (!CurrentItem) Assert(false);  // the message is built only on failure
  // New values invalidate the numbers cache and the remembered filter result. The next OmitRecord
  // judges the row again.
  FRecordNoCache.clear();
  CurrentItem->FilterResult = fsNotChecked;
  BlockMan->PutRecord(CurrentItem, RecBuf);
}

// Blob values of a new row are packed while only the row holds them.
void TMemData::PackBlobs(void* Row, void* RecBuf) {
  for (TFieldDesc* f : *FFields) {
    if (!f || !f->FIsBlob || f->FHasParent || f->FFieldDescKind == fdkCalculated) continue;
    Byte* slot = FieldPtr(Row, f);
    TSharedObject* obj = SlotObject(slot);
    // Only an unpacked blob is handled, held by this row alone and also shown in the buffer. Any
    // other sharer would keep pointing at the blob that is freed below.
    if (!obj || TBlobValue::Is(obj) || obj->RefCount() != 1 || SlotObject(FieldPtr(RecBuf, f)) != obj) continue;
    auto* blob = static_cast<TBlob*>(obj);
    TBlobValue* value = TBlobValue::Pack(blob);
    if (!value) continue;
    // The buffer shares the row's reference: it follows the row.
    Wr<void*>(slot, value->GetGCHandle());
    Wr<void*>(FieldPtr(RecBuf, f), value->GetGCHandle());
    blob->Free();
  }
}

void TMemData::AppendRecord(void* RecBuf) {
  // At EOF, InsertItem appends, so the new row lands after the last one.
  SetToEnd();
  InsertRecord(RecBuf);
}

void TMemData::InsertRecord(void* RecBuf) {
  // In direct mode the append is written out before the row joins the list. If it throws, the list
  // is left as it was.
  if (!FCachedUpdates) InternalAppend(RecBuf);
  AddRecord(RecBuf);
  if (FCachedUpdates && !FLocalUpdate) {
    auto* e = new TCacheItem;
    e->Item = CurrentItem;
    AddCacheItem(e);
  }
}

void TMemData::AddRecord(void* RecBuf) {
  // The row that was current before the insert is the anchor for placing the new row in sort
  // order.
  TItemHeader* was = CurrentItem;
  TItemHeader* item = InsertItem();
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  PutRecord(RecBuf);
  if (FHasBlobFields)
    for (TFieldDesc* f : *FFields)
      if (f && f->FIsBlob && !f->FHasParent && f->FFieldDescKind != fdkCalculated)
        if (auto* blob = static_cast<TBlob*>(InternalGetObject(FieldPtr(Rec(item), f)))) blob->Commit();
  // Blobs are packed only in direct mode. In cached mode they stay as they are until the update is
  // applied or cancelled.
  if (FHasBlobFields && !FCachedUpdates) PackBlobs(Rec(item), RecBuf);
  // The sign of the comparison with the former current row guides the move. With no former row, -1
  // is passed.
  if (HasIndexFields()) MoveSortedRecord(was ? CompareRecords(RecBuf, Rec(was)) : -1);
  if (FCachedUpdates && !FLocalUpdate) {
    item->Status = isAppended;
    item->UpdateResult = urNone;
  }
  // Only a visible row is counted. A hidden one gets Order 0 from ReorderItems.
  if (!OmitRecord(item)) ++FRecordCount;
  ReorderItems(item, roInsert);
}

void TMemData::UpdateRecord(void* RecBuf) {
  if (!CurrentItem) Assert(false);  // the message is built only on failure
  TItemHeader* item = CurrentItem;
  // Taken before the status changes: an unchecked row must be judged by the
  // status it had when it was counted.
  const bool wasVisible = !OmitRecord(item);
  if (!FCachedUpdates) {
    InternalUpdate(RecBuf);
  } else if (!FLocalUpdate) {
    // Only the first change to an unmodified row adds a cache entry, so repeated edits never
    // duplicate it.
    if (item->Status == isUnmodified) {
      auto* e = new TCacheItem;
      e->Item = item;
      AddCacheItem(e);
    }
    // A row appended but not yet applied stays isAppended and gets no rollback copy. Cancelling it
    // just removes it.
    if (!(item->Status == isAppended && item->UpdateResult != urApplied)) {
      item->Status = isUpdated;
      // The copy is taken once, so it keeps the values from before the first cached change and
      // later edits do not overwrite it.
      if (!item->Rollback) {
        TItemHeader* rb = NewRecordCopy(item);
        if (FHasBlobFields)
          for (TFieldDesc* f : *FFields) {
            if (!f || !f->FIsBlob || f->FHasParent || f->FFieldDescKind == fdkCalculated) continue;
            Byte* slot = FieldPtr(Rec(rb), f);
            auto* blob = static_cast<TBlob*>(InternalGetObject(slot));
            if (!blob || !blob->CanRollback() || blob != InternalGetObject(FieldPtr(Rec(item), f))) continue;
            // The old content moves to a blob of the rollback record's own;
            // the row's blob keeps the new content.
            TBlob* old = blob->Clone(true, false);
            Wr<void*>(slot, old->GetGCHandle());
            blob->Commit();
            // The copy's reference to the row's blob is dropped, because its slot now holds the
            // clone.
            blob->Release();
          }
        item->Rollback = rb;
      }
    }
    item->UpdateResult = urNone;
  }
  FFilterUseRollBack = false;
  // Measured before PutRecord, while the row still holds its old values. A nonzero result means
  // the new values belong elsewhere in the sort.
  const Integer d = HasIndexFields() ? CompareRecords(RecBuf, Rec(item)) : 0;
  PutRecord(RecBuf);
  if (d != 0) {
    MoveSortedRecord(d);
    // A moved row changes the numbers of everything between its old and new places, so all rows
    // are renumbered.
    ReorderItems(nullptr, roFull);
    return;
  }
  // The row keeps its place; numbers change only when it left or joined the
  // visible rows.
  const bool visible = !OmitRecord(item);
  if (wasVisible && !visible) {
    --FRecordCount;
    ReorderItems(item, roDelete);
  } else if (!wasVisible && visible) {
    ++FRecordCount;
    ReorderItems(item, roInsert);
  }
}

void TMemData::DeleteRecord() {
  // Deleting the last row gives Fetch a chance to bring in further rows first.
  if (CurrentItem && CurrentItem == LastItem) Fetch(false);
  if (!FCachedUpdates) {
    if (CurrentItem) CheckFetched(Rec(CurrentItem), nullptr);
    // The source delete comes first. If it throws, the row stays in the list.
    InternalDelete();
    RemoveRecord();
    return;
  }
  if (FLocalUpdate) {
    RemoveRecord();
    return;
  }
  TItemHeader* item = CurrentItem;
  if (!item) Assert(false);
  const bool wasVisible = !OmitRecord(item);
  bool full = false;
  switch (item->Status) {
    // An already deleted row is left alone, so a second delete changes nothing.
    case isDeleted: return;
    case isUnmodified: {
      auto* e = new TCacheItem;
      e->Item = item;
      AddCacheItem(e);
      // The row stays in the list marked deleted. Whether it is still shown depends on
      // FFilterItemTypes.
      item->Status = isDeleted;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      break;
    }
    case isAppended:
      // The source never saw this row, so it leaves the cache and the list entirely.
      if (item->UpdateResult != urApplied) {
        RemoveItemFromCache(item);
        DeleteItem(item);
        // A hidden row had no number: the others keep theirs.
        if (wasVisible) {
          --FRecordCount;
          // After DeleteItem, CurrentItem is the neighbour, which anchors the renumbering.
          ReorderItems(CurrentItem, roDelete);
        }
        return;
      }
      [[fallthrough]];
    case isUpdated: {
      TItemHeader* next = item->Next;
      TItemHeader* prev = item->Prev;
      FItemMoved = false;
      // Restoring the old values may move the row in sort order. FItemMoved reports this, and then
      // the rows are renumbered from the start.
      if (item->Status == isUpdated) RollbackItem(item);
      full = FItemMoved;
      item->Status = isDeleted;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      // The position is taken again from the saved neighbours. After a move, whatever now precedes
      // the next row becomes current, or the row after the previous one when there is no next row.
      if (next)
        CurrentItem = next->Prev ? next->Prev : FirstItem;
      else
        CurrentItem = (prev && prev->Next) ? prev->Next : LastItem;
      break;
    }
  }
  const bool visible = !OmitRecord(item);
  if (full) {
    ReorderItems(nullptr, roFull);
    return;
  }
  if (wasVisible && !visible) {
    --FRecordCount;
    ReorderItems(CurrentItem, roDelete);
  } else if (!wasVisible && visible) {
    ++FRecordCount;
    ReorderItems(item, roInsert);
  }
}

void TMemData::RemoveRecord() {
  TItemHeader* item = CurrentItem;
  if (!item) return;
  if (FCachedUpdates) {
    // Checked before RevertRecord, which removes an appended row from the list itself.
    const bool appended = item->Status == isAppended && FindCacheItem(item) != nullptr;
    RevertRecord();  // renumbers; an appended row is gone with it
    if (appended) return;
    item = CurrentItem;
    if (!item) return;
  }
  const bool visible = !OmitRecord(item);
  DeleteItem(item);
  // A hidden row had no number: the others keep theirs.
  if (visible) {
    --FRecordCount;
    ReorderItems(CurrentItem, roDelete);
  }
}

// The row takes fresh values as unmodified. Its cache entry and rollback copy go, so a later
// cancel has nothing to restore.
void TMemData::RefreshRecord(void* RecBuf) {
  if (!CurrentItem) Assert(false);  // the message is built only on failure
  RemoveItemFromCache(CurrentItem);
  if (TItemHeader* rb = CurrentItem->Rollback) {
    CurrentItem->Rollback = nullptr;
    FreeRecordCopy(rb);
  }
  CurrentItem->Status = isUnmodified;
  CurrentItem->UpdateResult = urNone;
  PutRecord(RecBuf);
}

void TMemData::UpdateCachedBuffer(TItemHeader* FromItem, TItemHeader* ToItem) {
  // Does nothing without the callback or when calculated fields exist.
  if (!FOnGetCachedBuffer || FCalcRecordSize != 0) return;
  // The range is inclusive, and a null end means that end of the list. If ToItem is never reached,
  // the walk runs to the list end.
  TItemHeader* item = FromItem ? FromItem : FirstItem;
  TItemHeader* last = ToItem ? ToItem : LastItem;
  for (; item; item = item->Next) {
    FOnGetCachedBuffer(Rec(item), nullptr);
    if (item == last) break;
  }
}

// ---- filtering and numbering --------------------------------------------------------------

bool TMemData::OmitRecord(TItemHeader* Item) {
  if (!Item) return true;
  const TItemFilterState known = Item->FilterResult;
  // The verdict is remembered per row until PutRecord, a status change or ClearItemsOmittedStatus
  // resets it to fsNotChecked.
  if (known != fsNotChecked) return known == fsOmitted;
  bool omit = false;
  // In cached mode a row whose status is not in the chosen item types is hidden before any filter
  // runs.
  if (FCachedUpdates && !FFilterItemTypes.Contains(Item->Status)) {
    omit = true;
  } else {
    FilterRecBuf = Rec(Item);
    // Filters that may read calculated fields get a scratch record of row size plus calculated
    // size. The callback fills it, or else only the stored part is copied.
    if (FCalcRecordSize > 0 &&
        (FFilterFunc || FFilterMDFunc || (FFilterExpression && FFilterExpression->UseCalculatedFields))) {
      if (!FCalcRecBuf) {
        // Allocated once, zero-filled, and reused for every later row.
        FCalcRecBuf = std::calloc(size_t(FRecordSize + FCalcRecordSize), 1);
        if (!FCalcRecBuf) throw EOutOfMemory("Out of memory");
      }
      if (FOnGetCachedBuffer)
        FOnGetCachedBuffer(FCalcRecBuf, FilterRecBuf);
      else
        std::memcpy(FCalcRecBuf, FilterRecBuf, size_t(FRecordSize));
      FilterRecBuf = FCalcRecBuf;
    }
    // The tests run in this order: filter function, MD function, expression, range. The first that
    // rejects the row hides it.
    if (FFilterFunc && !FFilterFunc(FilterRecBuf))
      omit = true;
    else if (FFilterMDFunc && !FFilterMDFunc(FilterRecBuf))
      omit = true;
    else if (FFilterExpression && !Eval(FFilterExpression))
      omit = true;
    else
      omit = FFilterRangeFunc && !FFilterRangeFunc(FilterRecBuf);
  }
  Item->FilterResult = omit ? fsOmitted : fsNotOmitted;
  return omit;
}

void TMemData::ClearItemsOmittedStatus() {
  for (TItemHeader* item = FirstItem; item; item = item->Next) item->FilterResult = fsNotChecked;
}

void TMemData::FilterUpdated() {
  ClearItemsOmittedStatus();
  ReorderItems(nullptr, roFull);
  // The full renumbering recounts the visible rows. EOF is raised when none remain.
  FEOF = FRecordCount == 0;
}

void TMemData::SetFilterItemTypes(TItemTypes Value) {
  // Setting the same types changes nothing. A new value is applied at once only while the store is
  // active.
  if (Value == FFilterItemTypes) return;
  TData::SetFilterItemTypes(Value);
  if (FActive) FilterUpdated();
}

void TMemData::ReorderItems(TItemHeader* Item, TReorderOption ReorderOption) {
  FRecordNoCache.clear();
  const bool full = ReorderOption == roFull;
  if (full) {
    if (!FirstItem) {
      FRecordCount = 0;
      FRecordNoOffset = 0;
      return;
    }
    Item = FirstItem;
  }
  if (!Item) return;
  Integer n;
  // A full pass numbers from 1. A partial pass takes its anchor from the neighbouring row's
  // number.
  if (full) {
    n = 1;
  } else if (Item->Next) {
    n = Item->Next->Order;
  } else if (Item->Prev) {
    n = Item->Prev->Order;
  } else {
    // The only row in the list gets 1, or 0 when hidden.
    Item->Order = OmitRecord(Item) ? 0 : 1;
    FRecordNoOffset = 0;
    return;
  }
  // An anchor past the middle rewrites the rows after Item, and an earlier one rewrites the rows
  // before it. Either way, the shorter side is touched.
  if (full || n > (FRecordCount + FRecordNoOffset) / 2) {
    TItemHeader* p = full ? nullptr : Item->Prev;
    while (p && OmitRecord(p)) p = p->Prev;
    if (p) {
      n = p->Order + 1;
    } else {
      n = 1;
      FRecordNoOffset = 0;
    }
    // Hidden rows get 0. Visible rows get consecutive numbers from the last visible row before
    // Item.
    for (TItemHeader* i = Item; i; i = i->Next) i->Order = OmitRecord(i) ? 0 : n++;
  } else {
    // Backward numbering counts down from the next visible row and moves the offset instead. Take
    // rows 1..10 with a row inserted before row 3: the count is 11, the anchor is 3, and 3 > 5 is
    // false. So old row 3 keeps Order 3, the new row gets 2, the rows before get 1 and 0, and the
    // offset becomes 1, giving record numbers 1, 2, 3, 4.
    TItemHeader* q = Item->Next;
    while (q && OmitRecord(q)) q = q->Next;
    if (q) {
      n = q->Order - 1;
      if (ReorderOption == roInsert && !OmitRecord(Item))
        ++FRecordNoOffset;
      else if (ReorderOption == roDelete)
        --FRecordNoOffset;
    } else {
      // With no visible row after Item, numbering counts down from the visible count with no
      // offset.
      n = FRecordCount;
      FRecordNoOffset = 0;
    }
    for (TItemHeader* i = Item; i; i = i->Prev) i->Order = OmitRecord(i) ? 0 : n--;
  }
  // After a full pass, n is one past the last number, so n-1 is the visible count.
  if (full) FRecordCount = n - 1;
}

void TMemData::InitFetchedItems(TItemHeader* FirstFetched, bool NoCount, bool FetchBack) {
  if (!FirstFetched) return;
  FRecordNoCache.clear();
  if (!FetchBack) {
    TItemHeader* p = FirstFetched->Prev;
    while (p && OmitRecord(p)) p = p->Prev;
    // Forward-fetched rows continue the numbering after the last visible row before them. Only
    // visible rows are counted, unless NoCount is set.
    Integer n = p ? p->Order + 1 : 1;
    for (TItemHeader* i = FirstFetched; i; i = i->Next) {
      if (OmitRecord(i)) continue;
      i->Order = n++;
      if (!NoCount) ++FRecordCount;
    }
  } else {
    // Backward-fetched rows count down from FirstFetched's own Order, which must already hold its
    // number.
    Integer n = FirstFetched->Order;
    for (TItemHeader* i = FirstFetched; i; i = i->Prev) {
      if (OmitRecord(i)) continue;
      i->Order = n--;
      if (!NoCount) ++FRecordCount;
    }
  }
}

}  // namespace varnoth
