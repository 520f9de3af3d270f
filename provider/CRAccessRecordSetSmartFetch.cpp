// Smart fetch: the record set learns the columns, fetches the keys (and the
// prefetched columns) of every row, and fetches the rest of a record only
// when it is read, a run of FFetchRows records at a time selected by key.
// Rows whose key finds nothing any more are removed.
#include <cstring>

#include "platform/SysUtils.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/DASQLGenerator.h"

namespace varnoth {

namespace {

inline Byte* Rec(TItemHeader* Item) noexcept { return TBlockManager::GetRecordPtr(Item); }
// The high bit of the fetch-state byte marks a buffer that holds a reference entry; the low seven
// bits hold the TFetchedStatus.
constexpr Byte kRefFlag = 0x80;
// An entry's Count is 0 while it has no holder, equals this with one holder, and rises by one for
// each further holder.
constexpr Integer kOneHolder = 101;

TCRFieldDesc* AsCR(TFieldDesc* Field) { return dynamic_cast<TCRFieldDesc*>(Field); }

bool IsDataField(const TFieldDesc* Field) {
  // Top-level data columns; calculated, cached and child fields are left out.
  return Field->FFieldDescKind == fdkData && !Field->FHasParent;
}

// Scanning stays off while a smart-fetch statement is set, and comes back on in every case.
struct ScanOff {
  TCRCommand* Command;
  explicit ScanOff(TCRCommand* C) : Command(C) { Command->FScanParams = false; }
  ~ScanOff() { Command->FScanParams = true; }
};

}  // namespace

// ---- the extra areas of a record ----------------------------------------------------------

TFetchedStatus TCRRecordSet::GetFetchedStatus(const void* RecBuf) const {
  // Without smart fetch every record reads as fetched, and the extra areas are never touched.
  if (FSmartFetchState == sfNone) return fsFetched;
  return TFetchedStatus(static_cast<const Byte*>(RecBuf)[FFetchStateOffset] & 0x7F);
}

void TCRRecordSet::SetFetchedStatus(void* RecBuf, TFetchedStatus Value) {
  if (FSmartFetchState == sfNone) return;
  Byte& b = static_cast<Byte*>(RecBuf)[FFetchStateOffset];
  // Replaces the status and keeps the reference bit.
  b = Byte((b & kRefFlag) | Value);
}

bool TCRRecordSet::IsRefCountUsed(const void* RecBuf) const {
  if (FSmartFetchState == sfNone) return false;
  return (static_cast<const Byte*>(RecBuf)[FFetchStateOffset] & kRefFlag) != 0;
}

void TCRRecordSet::SetIsRefCountUsed(void* RecBuf, bool Value) {
  if (FSmartFetchState == sfNone) return;
  Byte& b = static_cast<Byte*>(RecBuf)[FFetchStateOffset];
  b = Value ? Byte(b | kRefFlag) : Byte(b & ~kRefFlag);
}

Integer TCRRecordSet::GetRefCountInd(const void* RecBuf) const {
  // -1 means no reference entry; it is also the value outside smart fetch.
  if (FSmartFetchState == sfNone) return -1;
  Integer v;
  std::memcpy(&v, static_cast<const Byte*>(RecBuf) + FRefCountOffset, sizeof v);
  return v;
}

void TCRRecordSet::WriteRefCountInd(void* RecBuf, Integer Value) {
  if (FSmartFetchState == sfNone) return;
  std::memcpy(static_cast<Byte*>(RecBuf) + FRefCountOffset, &Value, sizeof Value);
}

// Each record buffer stores a pointer back to its item, so a copy can be refreshed from the item
// later.
TItemHeader* TCRRecordSet::GetItemFromRecBuf(const void* RecBuf) const {
  if (FSmartFetchState == sfNone) return nullptr;
  TItemHeader* item;
  std::memcpy(&item, static_cast<const Byte*>(RecBuf) + FItemPtrOffset, sizeof item);
  return item;
}

void TCRRecordSet::WriteItemPtrIntoRecBuf(void* RecBuf, TItemHeader* Item) {
  if (FSmartFetchState == sfNone) return;
  std::memcpy(static_cast<Byte*>(RecBuf) + FItemPtrOffset, &Item, sizeof Item);
}

// ---- statements and fields ----------------------------------------------------------------

void TCRRecordSet::SetSmartFetchSQL(TItemHeader* FirstItem, Integer Count) {
  // Builds the statement for the current phase: metadata only, the keys and prefetched columns of
  // every row, or the data for Count items starting at FirstItem. Parameter scanning is off while
  // it runs.
  Assert(FSQLGenerator != nullptr, "CRAccess: smart fetch needs a statement generator");
  ScanOff scan(FCommand);
  switch (FSmartFetchState) {
    case sfMetaInfo: FCommand->SetSQL(FSQLGenerator->GenerateSmartFetchMetaInfoSQL()); break;
    case sfKeyOnly: {
      String sql;
      // A provider hook can supply the key statement; only an empty result falls back to the
      // generator.
      if (FGetKeyValuesSQL) FGetKeyValuesSQL(sql);
      if (sql.empty()) {
        TFieldDescArray prefetched;
        FillFieldDescs(prefetched, FPrefetchedFields, true);
        sql = FSQLGenerator->GenerateSmartFetchKeyOnlySQL(prefetched);
      }
      FCommand->SetSQL(sql);
      break;
    }
    case sfDataByKey:
      // Once prepared, the data template is reused, so only the key parameters added by the last
      // run are removed.
      if (FDataFieldsWasSynchronized) {
        ClearDataByKeyParams();
      } else {
        if (!FSmartFetchInfo) FSmartFetchInfo = new TSmartFetchInfo();
        // Keys come from the normal key cache slot; with no keys, rows cannot be found again.
        GetKeyFieldDescs(FSmartFetchInfo->KeyFieldDescs, false);
        if (FSmartFetchInfo->KeyFieldDescs.empty()) throw ESmartFetchError(SKeyFieldsNotFound);
        FCommand->SetSQL(FOriginalSQL);
        // The original statement's parameters are saved so that ClearDataByKeyParams can tell them
        // from the added ones.
        FSmartFetchInfo->FParamsInfo->Assign(&FCommand->ParamsInfo());
        FSQLGenerator->PrepareSmartFetchDataByKeySQL(FCommand->SQL(), *FSmartFetchInfo);
      }
      if (!FirstItem || Count == 0) throw ESmartFetchError(SNoDataToFetch);
      // The final text: the generator adds one parameter per non-null key value.
      FCommand->FSQL = FSQLGenerator->GenerateSmartFetchDataByKeySQL(*FSmartFetchInfo, FCommand->ParamsInfo(),
                                                                      FirstItem, Count);
      break;
    default: Assert(false, SUnknownSmartFetchMode);
  }
  // An empty result means the generator could not handle the statement.
  if (FCommand->SQL().empty()) throw ESmartFetchError(SOnlySelectAllowed);
}

void TCRRecordSet::ClearDataByKeyParams() {
  if (!FSmartFetchInfo) return;
  TDAParamsInfo& infos = FCommand->ParamsInfo();
  const TDAParamsInfo& kept = *FSmartFetchInfo->FParamsInfo;
  // Walks backward so the remaining indexes stay valid. An info is kept only when the saved entry
  // at the same position has the same parameter.
  for (Integer i = infos.Count() - 1; i >= 0; --i) {
    TDAParamInfo* info = infos.Items(i);
    if (i < kept.Count() && kept.Items(i)->ParamRef == info->ParamRef) continue;
    if (info->ParamRef) FCommand->Params().Remove(info->ParamRef);
    infos.Delete(i);
  }
}

void TCRRecordSet::CheckFieldDescs() {
  // Sets up descriptors for each phase. The metadata phase and plain fetching initialize the full
  // list. The key phase, and the first data-by-key fetch, describe the statement's narrower
  // columns into FTmpFields and adjust the record set's FFields to them. Data fields are
  // synchronized once, until the next metadata phase.
  auto withStatementFields = [this](void (TCRRecordSet::*Sync)(TFieldDescs&, TFieldDescs&)) {
    // The provider describes the statement's columns into the scratch list;
    // the record set's own list is put back in every case.
    std::swap(FFields, FTmpFields);
    try {
      FFields->Clear();
      CreateFieldDescs();
    } catch (...) {
      // Restores the record set's list and drops the partial descriptors.
      std::swap(FFields, FTmpFields);
      FTmpFields->Clear();
      throw;
    }
    // After this swap, FTmpFields holds the statement's columns and FFields the record set's own.
    std::swap(FFields, FTmpFields);
    try {
      (this->*Sync)(*FTmpFields, *FFields);
    } catch (...) {
      FTmpFields->Clear();
      throw;
    }
    FTmpFields->Clear();
  };
  switch (FSmartFetchState) {
    case sfNone: InitFields(); break;
    case sfMetaInfo:
      FDataFieldsWasSynchronized = false;
      InitFields();
      // Key lookup depends on the updating table, so the table is resolved in this phase.
      InitUpdatingTableIdx();
      break;
    case sfKeyOnly: withStatementFields(&TCRRecordSet::SyncKeyFields); break;
    case sfDataByKey:
      if (!FDataFieldsWasSynchronized) {
        withStatementFields(&TCRRecordSet::SyncDataFields);
        FDataFieldsWasSynchronized = true;
      }
      break;
    default: Assert(false, SUnknownSmartFetchMode);
  }
}

namespace {
bool SameField(TCRFieldDesc* F, TCRFieldDesc* O, bool CaseSensitive) {
  // Fields match when their database type, length, scale, data type and actual name agree; the
  // name comparison follows the record set's case sensitivity.
  const bool sameName = CaseSensitive ? F->FActualName == O->FActualName
                                      : AnsiCompareText(F->FActualName, O->FActualName) == 0;
  return F->FDBType == O->FDBType && F->FDBLength == O->FDBLength && F->FDBScale == O->FDBScale &&
         F->FDataType == O->FDataType && sameName;
}
}  // namespace

void TCRRecordSet::SyncKeyFields(TFieldDescs& Fields, TFieldDescs& OriginFields) {
  // Key phase: records which full-list fields the key statement supplies, and at which position,
  // in FActualFieldNo. All marks are cleared first, so a field missing from the statement gets -1
  // and is fetched later by key.
  if (Fields.Count() == 0) throw ESmartFetchError(SKeyFieldsNotFound);
  for (TFieldDesc* o : OriginFields) {
    TCRFieldDesc* origin = AsCR(o);
    if (!origin) continue;
    origin->FIsPrefetched = false;
    origin->FIsImplicityPrefetched = false;
    if (origin->FFieldDescKind != fdkCalculated) origin->FActualFieldNo = -1;
  }
  for (TFieldDesc* f : Fields) {
    TCRFieldDesc* field = AsCR(f);
    if (!field) continue;
    TCRFieldDesc* origin = AsCR(OriginFields.FindField(field->FName));
    // A statement column is taken unless it is hidden and belongs to a table that is not its
    // match's table. Visible columns, table-less columns and hidden columns of the same table are
    // taken.
    const bool taken = !field->FTableInfo || !field->FHidden ||
                       (origin && origin->FTableInfo &&
                        AnsiCompareText(origin->FTableInfo->TableName(), field->FTableInfo->TableName()) == 0);
    if (!taken) continue;
    if (!origin) throw ESmartFetchError(SKeyFieldsNotFound);
    if (!SameField(field, origin, IsCaseSensitive())) throw ESmartFetchError(SFieldsNotCorrespond);
    // Explicitly prefetched only when a prefetch list exists; every taken column is implicitly
    // prefetched.
    origin->FIsPrefetched = !FPrefetchedFields.empty();
    origin->FIsImplicityPrefetched = true;
    origin->FActualFieldNo = field->FActualFieldNo;
  }
}

void TCRRecordSet::SyncDataFields(TFieldDescs& Fields, TFieldDescs& OriginFields) {
  // Data phase: the statement's columns must equal the first fields of the full list, position by
  // position. Extra trailing fields are allowed only when calculated or cached. Example: 5 columns
  // and 6 fields pass only if the sixth field is calculated or cached.
  if (OriginFields.Count() < Fields.Count()) throw ESmartFetchError(SFieldsNotCorrespond);
  for (Integer i = 0; i < Fields.Count(); ++i) {
    TCRFieldDesc* field = AsCR(Fields.Items(i));
    TCRFieldDesc* origin = AsCR(OriginFields.Items(i));
    if (!field || !origin || !SameField(field, origin, IsCaseSensitive())) throw ESmartFetchError(SFieldsNotCorrespond);
    origin->FActualFieldNo = field->FActualFieldNo;
  }
  for (Integer i = Fields.Count(); i < OriginFields.Count(); ++i) {
    const TFieldDesc* origin = OriginFields.Items(i);
    if (origin->FFieldDescKind != fdkCalculated && origin->FFieldDescKind != fdkCached)
      throw ESmartFetchError(SFieldsNotCorrespond);
  }
}

// ---- fetching by key ----------------------------------------------------------------------

void TCRRecordSet::FetchDataByKey(TItemHeader* FirstItem, Integer Count) {
  // The flag keeps CheckFetched from recursing while the statement's rows are read. The Done guard
  // clears it and requests a disconnect even when something throws.
  FIsFetchingDataByKey = true;
  struct Done {
    TCRRecordSet* RS;
    ~Done() {
      RS->FIsFetchingDataByKey = false;
      if (RS->FOnDisconnectRequest) RS->FOnDisconnectRequest();
    }
  } done{this};
  if (FOnConnectRequest) FOnConnectRequest();
  CloseCommand();
  // Rows left from the previous run are discarded, so SyncBlocks sees only this statement's rows.
  if (FSmartFetchBlock) FSmartFetchBlock->UsedItems = 0;
  SetSmartFetchSQL(FirstItem, Count);
  ExecFetch(false);
  SyncBlocks(FirstItem, Count);
}

void TCRRecordSet::SyncBlocks(TItemHeader* FirstItem, Integer Count) {
  // Matches each used, not-yet-fetched item of the run to an unmatched row with equal keys. Each
  // row is used at most once, and two nulls count as equal. A matched row is copied into its item,
  // which becomes unmodified and fetched. An item with no row is marked deleted and applied, for
  // the caller to remove. The search compares every row against every item.
  const Integer rows = FSmartFetchBlock ? FSmartFetchBlock->UsedItems : 0;
  std::vector<bool> matched(size_t(rows > 0 ? rows : 0), false);
  const TFieldDescArray& keys = FSmartFetchInfo->KeyFieldDescs;
  auto sameKeys = [&](Byte* A, Byte* B) {
    for (TCRFieldDesc* key : keys) {
      const bool nullA = TMemData::GetNull(key, A), nullB = TMemData::GetNull(key, B);
      if (nullA || nullB) {
        if (nullA != nullB) return false;
        continue;  // two nulls are equal
      }
      if (CompareFields(A, B, key, TCompareOptions{}, false) != 0) return false;
    }
    return true;
  };
  TItemHeader* item = FirstItem;
  for (Integer n = 0; n < Count && item; ++n, item = item->Next) {
    if (item->Flag != flUsed || GetFetchedStatus(Rec(item)) != fsNotFetched) continue;
    Integer found = -1;
    for (Integer r = 0; r < rows && found < 0; ++r)
      if (!matched[size_t(r)] && sameKeys(Rec(item), Rec(BlockMan->ItemAt(FSmartFetchBlock, r)))) found = r;
    if (found < 0) {
      item->Status = isDeleted;
      item->UpdateResult = urApplied;
      item->FilterResult = fsOmitted;
      continue;
    }
    matched[size_t(found)] = true;
    // The item's old complex values are released before the copy overwrites them, and the copied
    // values are referenced because the block is cleared below.
    FreeComplexFields(Rec(item), true);
    BlockMan->CopyRecord(BlockMan->ItemAt(FSmartFetchBlock, found), item);
    AddRefComplexFields(Rec(item));
    item->Flag = flUsed;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->FilterResult = fsNotChecked;
    SetFetchedStatus(Rec(item), fsFetched);
    WriteItemPtrIntoRecBuf(Rec(item), item);
  }
  if (rows > 0) {
    ClearBlock(FSmartFetchBlock);
    FSmartFetchBlock->UsedItems = 0;
  }
}

void TCRRecordSet::CheckIfFetchedItem(TItemHeader*& Item, bool& DataChanged) {
  // Loads the run around Item: not-fetched items from Item forward, then more backward while the
  // run is under FFetchRows. Example: FFetchRows 10, with 4 not-fetched items before the next
  // fetched one, allows up to 6 earlier items. Items the fetch deleted are removed. If Item itself
  // was deleted, Item moves to a neighbour and the check repeats.
  if (!Item || GetFetchedStatus(Rec(Item)) != fsNotFetched) return;
  // Before loading, the previous run gives up its complex data. Records still held by a reference
  // become fsFree, the others not fetched.
  if (FLiveBlockOnSmartFetch) {
    // Only the block read last keeps its data.
    TItemHeader* i = FFirstFetchedItem;
    for (Integer n = 0; n < FFetchRows && i && GetFetchedStatus(Rec(i)) == fsFetched; ++n, i = i->Next) {
      for (TFieldDesc* f : *FFields) {
        TCRFieldDesc* field = AsCR(f);
        // Implicitly prefetched fields came with the key statement and are kept.
        if (field && field->FIsComplex && IsDataField(field) && !field->FIsImplicityPrefetched)
          FreeComplexField(Rec(i), field);
      }
      const Integer ref = GetRefCountInd(Rec(i));
      const bool held = ref >= 0 && ref < Integer(FItemRefCounts.size()) && FItemRefCounts[size_t(ref)].Count > 0;
      SetFetchedStatus(Rec(i), held ? fsFree : fsNotFetched);
    }
  }
  Integer count = 0;
  for (TItemHeader* i = Item; i && count < FFetchRows && GetFetchedStatus(Rec(i)) == fsNotFetched; i = i->Next)
    ++count;
  TItemHeader* first = Item;
  while (count < FFetchRows && first->Prev && GetFetchedStatus(Rec(first->Prev)) == fsNotFetched) {
    first = first->Prev;
    ++count;
  }
  FFirstFetchedItem = first;
  FetchDataByKey(first, count);

  bool again = false;
  TItemHeader* i = first;
  for (Integer n = 0; n < count && i; ++n) {
    TItemHeader* next = i->Next;
    if (i->Status == isDeleted && i->UpdateResult == urApplied) {
      if (i == Item) {
        // Prefers the next item, then the previous; null when no item is left.
        Item = next ? next : i->Prev;
        again = true;
      }
      DeleteItem(i);
      --FRecordCount;
      ReorderItems(next, roDelete);
      DataChanged = true;
    }
    i = next;
  }
  // The repeat stops once the item is fetched or null.
  if (again) CheckIfFetchedItem(Item, DataChanged);
}

void TCRRecordSet::CheckFetched(void* RecBuf, TFieldDesc* Field) {
  // Does nothing outside the data-by-key phase, or during a by-key fetch. It also does nothing for
  // fields already present: prefetched fields, and implicitly prefetched ones when
  // FNotFetchPrefetchedFields is set. A null Field always checks.
  if (FSmartFetchState != sfDataByKey || FIsFetchingDataByKey) return;
  if (Field) {
    TCRFieldDesc* field = AsCR(Field);
    if (!IsDataField(Field) || (field && (field->FIsPrefetched ||
                                          (field->FIsImplicityPrefetched && FNotFetchPrefetchedFields))))
      return;
  }
  TItemHeader* const original = GetItemFromRecBuf(RecBuf);
  if (GetFetchedStatus(RecBuf) != fsNotFetched || !original) return;
  TItemHeader* item = original;
  bool changed = false;
  CheckIfFetchedItem(item, changed);
  // The row and every neighbour that was tried disappeared.
  if (!item) throw ESmartFetchError(SRecordNotFound);
  const bool counted = IsRefCountUsed(RecBuf);
  // A counted buffer gives up its hold on the old entry, freeing the values if it was the last
  // holder. It then takes a fresh entry that it holds alone, and the item's complex values are
  // referenced for it.
  if (counted) {
    const Integer ref = GetRefCountInd(RecBuf);
    Assert(ref >= 0 && ref < Integer(FItemRefCounts.size()) && FItemRefCounts[size_t(ref)].Count >= kOneHolder,
           "CRAccess: invalid reference");
    if (FItemRefCounts[size_t(ref)].Count == kOneHolder) {
      FreeComplexFields(RecBuf, true);
      DisposeRefCountInd(ref);
    } else {
      --FItemRefCounts[size_t(ref)].Count;
    }
    const Integer fresh = GetNewRefCountInd();
    FItemRefCounts[size_t(fresh)].Count = kOneHolder;
    WriteRefCountInd(Rec(item), fresh);
    AddRefComplexFields(Rec(item));
  }
  // A copy is refreshed from the item, and the item pointer and reference bit are then written
  // into it again.
  if (RecBuf != Rec(item)) BlockMan->GetRecord(item, RecBuf);
  WriteItemPtrIntoRecBuf(RecBuf, item);
  if (counted) SetIsRefCountUsed(RecBuf, true);
  if (changed && FOnDataChanged) FOnDataChanged();
  // With prefetched fields, landing on a different row is an error, raised after the buffer was
  // refreshed.
  if (item != original && !FPrefetchedFields.empty()) throw ESmartFetchError(SRecordNotFound);
}

// ---- shared record data -------------------------------------------------------------------

Integer TCRRecordSet::GetNewRefCountInd() {
  // Takes the first unused entry from FLastItemRefInd onward, growing the table by 64 entries when
  // the search runs past its end.
  for (Integer i = FLastItemRefInd;; ++i) {
    if (i >= Integer(FItemRefCounts.size())) FItemRefCounts.resize(FItemRefCounts.size() + 64);
    if (!FItemRefCounts[size_t(i)].Used) {
      FItemRefCounts[size_t(i)].Used = true;
      FLastItemRefInd = i + 1;
      return i;
    }
  }
}

void TCRRecordSet::DisposeRefCountInd(Integer Index) {
  FItemRefCounts[size_t(Index)].Used = false;
  FItemRefCounts[size_t(Index)].Count = 0;
  // The next search starts at the freed entry.
  FLastItemRefInd = Index;
}

void TCRRecordSet::AddRef(void* RecBuf) {
  // Outside the data-by-key phase this only references complex fields. In that phase the buffer
  // and its item share one entry, created on first use. The first holder references the complex
  // values and sets Count to kOneHolder; later holders only raise Count.
  if (FSmartFetchState != sfDataByKey) {
    AddRefComplexFields(RecBuf);
    return;
  }
  TItemHeader* item = GetItemFromRecBuf(RecBuf);
  Assert(item != nullptr, "CRAccess: a record buffer without its item");
  Integer ref = GetRefCountInd(RecBuf);
  if (ref < 0) {
    ref = GetNewRefCountInd();
    WriteRefCountInd(RecBuf, ref);
    WriteRefCountInd(Rec(item), ref);
  }
  TItemRefCount& entry = FItemRefCounts[size_t(ref)];
  if (entry.Count == 0) {
    AddRefComplexFields(RecBuf);
    entry.Count = kOneHolder;
  } else {
    ++entry.Count;
  }
  SetIsRefCountUsed(RecBuf, true);
}

void TCRRecordSet::ReleaseRef(void* RecBuf, bool IsResync, bool WithBlob) {
  // Undoes AddRef. When the item still carries this entry and this is the last hold outside a
  // resync, the item's complex values are freed and the buffer takes the item's released slots.
  // The entry is then disposed, and an fsFree item returns to not fetched. When the item carries
  // another entry, the buffer's entry is released on its own.
  if (FSmartFetchState != sfDataByKey) {
    FreeComplexFields(RecBuf, WithBlob);
    return;
  }
  TItemHeader* item = GetItemFromRecBuf(RecBuf);
  const Integer ref = GetRefCountInd(RecBuf);
  Assert(item != nullptr && ref >= 0 && ref < Integer(FItemRefCounts.size()) &&
             FItemRefCounts[size_t(ref)].Count >= kOneHolder,
         "CRAccess: invalid reference");
  TItemRefCount& entry = FItemRefCounts[size_t(ref)];
  if (GetRefCountInd(Rec(item)) == ref) {
    // A resync only lowers the count, even for the last holder.
    if (entry.Count > kOneHolder || IsResync) {
      --entry.Count;
    } else {
      for (TFieldDesc* f : *FFields)
        if (f && f->FIsComplex && IsDataField(f) && (WithBlob || !f->FIsBlob)) FreeComplexField(Rec(item), f);
      // The buffer's slots are the item's: both now read released values.
      std::memcpy(RecBuf, Rec(item), size_t(FDataSize));
      DisposeRefCountInd(ref);
      WriteRefCountInd(RecBuf, -1);
      WriteRefCountInd(Rec(item), -1);
      if (GetFetchedStatus(Rec(item)) == fsFree) {
        SetFetchedStatus(Rec(item), fsNotFetched);
        SetFetchedStatus(RecBuf, fsNotFetched);
      }
    }
  } else if (entry.Count == kOneHolder) {
    FreeComplexFields(RecBuf, WithBlob);
    DisposeRefCountInd(ref);
    WriteRefCountInd(RecBuf, -1);
  } else {
    --entry.Count;
  }
  // The buffer's reference bit is cleared on every path.
  SetIsRefCountUsed(RecBuf, false);
}

}  // namespace varnoth
