// The record set's fetch loop: executing, pulling one block of FFetchRows
// rows at a time into the engine's item list, and navigation that fetches
// as it goes. A failed block leaves the list, the free list and the counts
// as they were before it.
#include <cstring>

#include "platform/SysUtils.h"
#include "provider/CRAccessRecordSet.h"

namespace varnoth {

namespace {
inline Byte* Rec(TItemHeader* Item) noexcept { return TBlockManager::GetRecordPtr(Item); }
}  // namespace

// The upper bound matches the Word casts that pass FFetchRows as a block's item count when a block
// is allocated or grown.
void TCRRecordSet::CheckFetchRows() const {
  // 0 is the bare default: a block of it would end the fetch silently.
  if (FFetchRows < 1 || FFetchRows > 65535) throw Exception(SInvalidFetchRows);
}

// Only a single iteration at offset 0 goes through Execute; any other pair goes through
// ExecuteBatch. FWaitForFetchBreak, which DoBeforeFetch turns into SFetchCanceled, is cleared only
// once the command has run, so a throwing execute leaves it set.
void TCRRecordSet::ExecCommand(Integer Iters, Integer Offset) {
  if (Iters == 1 && Offset == 0)
    FCommand->Execute();
  else
    FCommand->ExecuteBatch(Iters, Offset);
  FWaitForFetchBreak = false;
}

// Field descriptors are checked after execution unless DisableInitFields is set. FAfterExecFetch
// hears false before a fetch error is rethrown, and true only after a full success.
void TCRRecordSet::ExecFetch(bool DisableInitFields) {
  ExecCommand(1, 0);
  if (!DisableInitFields && (!FPrepared || NeedInitFieldsOnFetch())) CheckFieldDescs();
  try {
    if (FFetchAll || FSmartFetchState != sfNone)
      FetchAll();
    else
      Fetch(false);
  } catch (...) {
    if (FAfterExecFetch) FAfterExecFetch(false);
    throw;
  }
  if (FAfterExecFetch) FAfterExecFetch(true);
}

void TCRRecordSet::FetchAll() {
  // Fetch returns false on an empty block, a cancel, or a cursor that is inactive or already
  // fetched, so each of these ends the loop.
  while (Fetch(false)) {
  }
}

void TCRRecordSet::FetchBlock(TBlockHeader* Block, bool FetchBack, Integer& RowsObtained) {
  (void)Block;
  (void)FetchBack;
  // Zero rows is what InternalFetch treats as the end of data: the block is released and
  // ProcessNoResult runs.
  RowsObtained = 0;
}

void TCRRecordSet::DoBeforeFetch(bool& Cancel) {
  // A pending fetch break stops the fetch before the handler is asked.
  if (FWaitForFetchBreak) throw Exception(SFetchCanceled);
  Cancel = false;
  if (FOnBeforeFetch) FOnBeforeFetch(Cancel);
  const TCursorState state = FCommand->GetCursorState();
  // Marking the cursor csFetched makes every later Fetch skip the driver until the command is
  // executed again.
  if (Cancel && (state == csFetching || state == csFetchingAll)) FCommand->SetCursorState(csFetched);
}

void TCRRecordSet::DoAfterFetch() {
  if (FOnAfterFetch) FOnAfterFetch();
}

bool TCRRecordSet::Fetch(bool FetchBack) {
  bool result = false;
  TCursorState state = FCommand->GetCursorState();
  // With no fetch attempted, the result stays false, but the unprepare check below still runs.
  if (state != csInactive && state != csFetched) {
    bool cancel = false;
    DoBeforeFetch(cancel);
    if (cancel) return false;
    try {
      result = InternalFetch(FetchBack);
    } catch (...) {
      // The failed direction is marked as exhausted, and the after-fetch handler still runs before
      // the error goes on.
      if (FetchBack)
        FBOF = true;
      else
        FEOF = true;
      DoAfterFetch();
      throw;
    }
    DoAfterFetch();
  }
  if (FCommand->GetCursorState() == csFetched && NeedUnPrepareAfterFetch()) {
    // The command type is saved across InternalUnPrepare and written back, so only the prepared
    // state is dropped.
    const TCommandType commandType = FCommand->FCommandType;
    InternalUnPrepare();
    FCommand->FCommandType = commandType;
    FPrepared = false;
  }
  return result;
}

void TCRRecordSet::InitBlock(TBlockHeader* Block) {
  if (!FHasComplexFields) return;
  // Every place of the block is covered, not just the rows to come, so a later ClearBlock or
  // CreateBlockStruct frees no stale pointer.
  for (Integer i = 0; i < Block->ItemCount; ++i) {
    Byte* rec = Rec(BlockMan->ItemAt(Block, i));
    for (TFieldDesc* f : *FFields)
      if (f && f->FIsComplex && !f->FHasParent && f->FFieldDescKind != fdkCalculated) {
        void* none = nullptr;
        // memcpy stores the null pointer at an arbitrary byte offset without needing the slot to
        // be aligned.
        std::memcpy(rec + f->FOffset, &none, sizeof none);
      }
  }
}

void TCRRecordSet::ClearBlock(TBlockHeader* Block) {
  if (!FHasComplexFields) return;
  for (Integer i = 0; i < Block->ItemCount; ++i) FreeComplexFields(Rec(BlockMan->ItemAt(Block, i)), true);
}

namespace {
// Takes the block's places off the block manager's free list: a block that
// is reused or given back must leave no free item behind.
void UnlinkFreeItems(TBlockManager& BlockMan, TBlockHeader* Block) {
  for (Integer i = 0; i < Block->ItemCount; ++i) {
    TItemHeader* place = BlockMan.ItemAt(Block, i);
    if (place->Flag != flFree) continue;
    // A free place that is neither the head nor has a Prev is not on the list. Places of the
    // stand-alone smart-fetch block are never linked and are skipped here.
    bool listed = place == BlockMan.FirstFree || place->Prev != nullptr;
    if (!listed) continue;
    if (place == BlockMan.FirstFree) {
      BlockMan.FirstFree = place->Next;
      if (BlockMan.FirstFree) BlockMan.FirstFree->Prev = nullptr;
    } else {
      place->Prev->Next = place->Next;
      if (place->Next) place->Next->Prev = place->Prev;
    }
    place->Prev = nullptr;
    place->Next = nullptr;
  }
}
}  // namespace

void TCRRecordSet::ReleaseFailedBlock(TBlockHeader* Block) {
  UnlinkFreeItems(*BlockMan, Block);
  // Unlinking comes first, so the free list keeps no pointer into memory that FreeBlock gives
  // back.
  BlockMan->FreeBlock(Block, false);
}

bool TCRRecordSet::InternalFetch(bool FetchBack) {
  CheckFetchRows();
  if (FCommand->GetCursorState() < csFetching) FCommand->SetCursorState(csFetching);
  if (!FetchingAccessible(FetchBack)) return false;

  // Smart fetch by key keeps a block of its own that lives outside FirstItem/LastItem. It is grown
  // when it has fewer places than FFetchRows, never shrunk.
  const bool standAlone = FSmartFetchState == sfDataByKey;
  TBlockHeader* block = nullptr;
  bool reused = false;
  if (standAlone) {
    if (!FSmartFetchBlock) {
      BlockMan->AllocBlock(FSmartFetchBlock, Word(FFetchRows), true);
      if (!FFetchBuffer) AllocFetchBuffer();
    } else if (FSmartFetchBlock->ItemCount < FFetchRows) {
      BlockMan->ReAllocBlock(FSmartFetchBlock, Word(FFetchRows));
      if (!FFetchBuffer) AllocFetchBuffer();
    }
    block = FSmartFetchBlock;
  } else if (BlockMan->FirstBlock && (FUniDirectional || CanFetchBack())) {
    block = BlockMan->FirstBlock;
    ClearBlock(block);
    // Its free places are about to hold rows or be listed afresh.
    UnlinkFreeItems(*BlockMan, block);
    reused = true;
  } else {
    BlockMan->AllocBlock(block, Word(FFetchRows), false);
    if (!FFetchBuffer) AllocFetchBuffer();
  }

  InitBlock(block);
  // The snapshot is what the catch below restores when a freshly allocated block fails.
  TItemHeader* const oldFirst = FirstItem;
  TItemHeader* const oldLast = LastItem;
  TItemHeader* const oldCurrent = CurrentItem;
  const Integer oldRecordCount = FRecordCount;
  const Integer oldRowsFetched = FRowsFetched;
  const bool oldNoCountData = FNoCountData;

  // A forward fetch into a block that holds no row still linked lets the
  // driver set the headers as it goes; smart fetch marks its items after.
  FStamp.On = !standAlone && !FetchBack && FSmartFetchState == sfNone && (!reused || FUniDirectional);
  FStamp.Stamped = 0;
  if (FStamp.On) {
    TItemHeader& proto = FStamp.Proto;
    ResetItemState(&proto);
    proto.Block = block;
    proto.Flag = flUsed;
    // A reused block held the old last item, so there is nothing outside it to link the first new
    // row to.
    FStamp.Prev = reused ? nullptr : LastItem;
    // Stamped rows number on from the old last order: with LastItem at 20, the first stamped row
    // is 21.
    FStamp.Order = LastItem ? LastItem->Order : 0;
    FStamp.Stride = NativeInt(SizeOf_TItemHeader) + NativeInt(BlockMan->RecordSize);
  }
  struct TStampOff {
    TFetchStamp& Stamp;
    // The destructor clears FStamp.On even when FetchBlock throws, so no later call writes headers
    // through a stale stamp.
    ~TStampOff() { Stamp.On = false; }
  };

  bool result = false;
  try {
    FInFetching = true;
    {
      const TStampOff off{FStamp};
      FetchBlock(block, FetchBack, FLastRowsObtained);
    }
    FInFetching = false;
    result = FLastRowsObtained > 0;
    if (!result) {
      ClearBlock(block);
      if (!standAlone) {
        // The old list lived in the reused block, so all three item pointers are dropped before
        // the block is freed.
        if (reused) {
          // The old rows lived in this block.
          FirstItem = LastItem = CurrentItem = nullptr;
          UnlinkFreeItems(*BlockMan, block);
        }
        BlockMan->FreeBlock(block, false);
        FreeFetchBuffer();
      }
      ProcessNoResult(FetchBack);
      // With no block left, InitData resets the data of a non-stand-alone set.
      if (!BlockMan->FirstBlock && !standAlone) InitData();
    } else {
      CreateBlockStruct(block, FLastRowsObtained, FetchBack, standAlone);
      ProcessFetchedBlock(block, FetchBack);
      const TCursorState state = FCommand->GetCursorState();
      // The fetch buffer is kept only while the cursor may still deliver rows.
      if ((state == csInactive || state == csFetched) && !standAlone) FreeFetchBuffer();
    }
  } catch (...) {
    FInFetching = false;
    ClearBlock(block);
    if (!standAlone) {
      if (reused) {
        // The old rows lived in this block.
        FirstItem = LastItem = CurrentItem = nullptr;
      } else {
        FirstItem = oldFirst;
        LastItem = oldLast;
        CurrentItem = oldCurrent;
        if (FirstItem) FirstItem->Prev = nullptr;
        if (LastItem) LastItem->Next = nullptr;
      }
      ReleaseFailedBlock(block);
      FRecordCount = oldRecordCount;
      FRowsFetched = oldRowsFetched;
      FNoCountData = oldNoCountData;
      // The counts go back to their values before the block, and cached record numbers may name
      // the lost rows.
      FRecordNoCache.clear();
    } else {
      // The stand-alone block is kept for the next fetch, with no used places.
      block->UsedItems = 0;
    }
    try {
      // The catch is re-entered only to see the error as an Exception. When
      // ProcessFetchedException accepts it, InternalFetch returns false; any other error type goes
      // on.
      throw;
    } catch (const Exception& E) {
      if (!ProcessFetchedException(E)) throw;
    }
  }
  return result;
}

// Places after the last row become free. The rows are then set up and linked by one of four paths:
// stand-alone, fetch-back, driver-stamped or plain forward. Both counts and the cached buffer are
// updated to match.
void TCRRecordSet::CreateBlockStruct(TBlockHeader* Block, Integer Rows, bool FetchBack, bool StandAloneBlock) {
  FRecordNoCache.clear();
  // Saved before any place of the block is rewritten; the fetch-back and plain forward paths write
  // them back to the old ends.
  const Integer firstOrder = FirstItem ? FirstItem->Order : 0;
  const Integer lastOrder = LastItem ? LastItem->Order : 0;
  // Items follow each other at a fixed stride: one pass per row sets an
  // item up and links it, without recomputing its address.
  const NativeInt stride = NativeInt(SizeOf_TItemHeader) + NativeInt(BlockMan->RecordSize);
  auto next = [stride](TItemHeader* Item) {
    return reinterpret_cast<TItemHeader*>(reinterpret_cast<Byte*>(Item) + stride);
  };
  TItemHeader* const first = BlockMan->ItemAt(Block, 0);
  // Rows is at least 1 here, as InternalFetch calls this only when FLastRowsObtained is above
  // zero.
  TItemHeader* const last = BlockMan->ItemAt(Block, Rows - 1);

  {
    TItemHeader* item = BlockMan->ItemAt(Block, Rows);
    for (Integer i = Rows; i < Block->ItemCount; ++i, item = next(item)) {
      item->Block = Block;
      item->Prev = nullptr;
      item->Next = nullptr;
      item->Flag = flFree;
      item->Rollback = nullptr;
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      if (!StandAloneBlock) {
        // Free places of the stand-alone block stay off the shared free list, which
        // UnlinkFreeItems relies on.
        item->Next = BlockMan->FirstFree;
        if (BlockMan->FirstFree) BlockMan->FirstFree->Prev = item;
        BlockMan->FirstFree = item;
      }
      // A free place must hold no complex value, since its record will be reused.
      if (FHasComplexFields) FreeComplexFields(Rec(item), true);
    }
  }
  Block->UsedItems = Word(Rows);

  // What InitItem gives every item of the block, copied whole instead of a
  // call per row.
  TItemHeader proto;
  ResetItemState(&proto);
  proto.Block = Block;
  proto.Prev = nullptr;
  proto.Next = nullptr;
  proto.Flag = flUsed;
  const bool smart = FSmartFetchState != sfNone;
  auto setUp = [this, &proto, smart](TItemHeader* Item) {
    std::memcpy(static_cast<void*>(Item), &proto, sizeof proto);
    if (smart) MarkNotFetched(Item);
  };

  // The stand-alone rows form a chain of their own. FirstItem, LastItem and the counts stay
  // untouched.
  if (StandAloneBlock) {
    TItemHeader* prev = nullptr;
    TItemHeader* item = first;
    for (Integer i = 0; i < Rows; ++i, prev = item, item = next(item)) {
      setUp(item);
      item->Prev = prev;
      item->Next = i + 1 < Rows ? next(item) : nullptr;
    }
    UpdateCachedBuffer(first, last);
    DecryptItems(Block, Rows);
    return;
  }

  if (FetchBack) {
    // Rare enough to keep its two passes: every item is set up before the
    // linking reads the orders of the old first item. InitItem, not the
    // copy, as a reused block may hold that item and its links.
    TItemHeader* item = first;
    for (Integer i = 0; i < Rows; ++i, item = next(item)) {
      item->Block = Block;
      item->Flag = flUsed;
      InitItem(item);
    }
    if (FirstItem) FirstItem->Order = firstOrder;
    item = last;
    // Walking backward prepends each row, so the orders fall from the old first one. With
    // FirstItem at order 10 and 3 rows, the last row gets 9 and the first gets 7, becoming
    // FirstItem. With an empty list, numbering starts at FRecordCount minus 1.
    for (Integer i = Rows - 1; i >= 0; --i, item = reinterpret_cast<TItemHeader*>(reinterpret_cast<Byte*>(item) - stride)) {
      item->Prev = nullptr;
      item->Next = FirstItem;
      if (FirstItem) {
        item->Order = FirstItem->Order - 1;
        FirstItem->Prev = item;
      } else {
        item->Order = FRecordCount;
      }
      FirstItem = item;
      if (!LastItem) LastItem = item;
    }
  } else if (FStamp.Stamped >= Rows && Rows > 0) {
    // The driver set every header as the rows went in.
    TItemHeader* const prev = FStamp.Prev;
    if (FUniDirectional || !FirstItem) FirstItem = first;
    // A null Prev means a reused block with nothing before it.
    if (prev && prev->Flag != flFree) prev->Next = first;
    LastItem = last;
  } else {
    if (FUniDirectional || !FirstItem) FirstItem = first;
    if (LastItem) LastItem->Order = lastOrder;
    TItemHeader* prev = LastItem;
    // The orders go on from the old last item: with LastItem at order 20 and 3 rows, the rows get
    // 21, 22 and 23.
    Integer order = LastItem ? LastItem->Order : 0;
    TItemHeader* item = first;
    for (Integer i = 0; i < Rows; ++i, prev = item, item = next(item)) {
      setUp(item);
      item->Prev = prev;
      item->Next = nullptr;
      item->Order = ++order;
      // A place of a reused block may have become free: no link to it.
      if (prev && prev->Flag != flFree) prev->Next = item;
    }
    LastItem = last;
  }
  FirstItem->Prev = nullptr;
  LastItem->Next = nullptr;
  UpdateCachedBuffer(first, last);
  DecryptItems(Block, Rows);
  // It runs before FNoCountData is updated, so a short final block still adds its rows to
  // FRecordCount.
  InitFetchedBlock(Block, Rows, FetchBack);
  if (!FetchBack && !FNoCountData) FRowsFetched += Rows;
  // A short block means the cursor is done. With 100 places and 40 rows, FNoCountData becomes
  // true, and later forward blocks add nothing to the counts.
  if (Rows < Block->ItemCount && !FetchBack) FNoCountData = true;
}

void TCRRecordSet::DecryptItems(TBlockHeader* Block, Integer Rows) {
  if (!FEncryptor) return;
  for (Integer i = 0; i < Rows; ++i) DecryptBuffer(BlockMan->ItemAt(Block, i));
}

void TCRRecordSet::InitFetchedBlock(TBlockHeader* Block, Integer RowsFetched, bool FetchBack) {
  // With a filter and no fetch-all, InitFetchedItems starts at the block's first row, or at its
  // last row for a fetch back. It decides the count itself.
  if (Filtered() && !FFetchAll) {
    TItemHeader* from = FetchBack ? BlockMan->ItemAt(Block, RowsFetched - 1) : BlockMan->ItemAt(Block, 0);
    InitFetchedItems(from, FNoCountData, FetchBack);
  } else if (!FetchBack && !FNoCountData) {
    FRecordCount += RowsFetched;
  }
}

// ---- navigation that fetches --------------------------------------------------------------

void TCRRecordSet::GetNextRecord(void* RecBuf) {
  if (GetEOF()) return;
  if (!FirstItem && !Fetch(false)) {
    CurrentItem = nullptr;
    FEOF = true;
    return;
  }
  // Omitted items are skipped. When the chain runs out, the next block is fetched and the walk
  // goes on.
  TItemHeader* item = CurrentItem ? CurrentItem->Next : FirstItem;
  for (;;) {
    if (!item) {
      TItemHeader* lastBefore = LastItem;
      if (!Fetch(false)) {
        CurrentItem = nullptr;
        FEOF = true;
        return;
      }
      if (FUniDirectional || CanFetchBack()) {
        if (FirstItem) FirstItem->Prev = nullptr;
        if (LastItem) LastItem->Next = nullptr;
      }
      // In a uni-directional set the new block replaced the old one, so the walk restarts at
      // FirstItem. Otherwise it goes on after the old last item.
      item = lastBefore && !FUniDirectional ? lastBefore->Next : FirstItem;
      continue;
    }
    if (!Omitted(item)) break;
    item = item->Next;
  }
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  if (RecBuf) BlockMan->GetRecord(item, RecBuf);
}

void TCRRecordSet::GetPriorRecord(void* RecBuf) {
  // A uni-directional set keeps no earlier rows, so going back goes straight to BOF.
  if (FUniDirectional) {
    FBOF = true;
    CurrentItem = nullptr;
    return;
  }
  if (!CanFetchBack()) {
    TMemData::GetPriorRecord(RecBuf);
    return;
  }
  if (GetBOF()) return;
  if (!LastItem && !Fetch(true)) {
    CurrentItem = nullptr;
    FBOF = true;
    return;
  }
  TItemHeader* item = CurrentItem ? CurrentItem->Prev : LastItem;
  for (;;) {
    if (!item) {
      TItemHeader* firstBefore = FirstItem;
      if (!Fetch(true)) {
        CurrentItem = nullptr;
        FBOF = true;
        return;
      }
      if (FirstItem) FirstItem->Prev = nullptr;
      if (LastItem) LastItem->Next = nullptr;
      // The new rows were put in front of the old first item, so the walk goes on at its Prev.
      item = firstBefore ? firstBefore->Prev : LastItem;
      continue;
    }
    if (!Omitted(item)) break;
    item = item->Prev;
  }
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  if (RecBuf) BlockMan->GetRecord(item, RecBuf);
}

void TCRRecordSet::DeleteRecord() {
  // Only the uni-directional set needs this special path, where the current item may be the last
  // row held.
  if (!FUniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  TItemHeader* item = CurrentItem;
  if (!item) return;
  InternalDelete();
  if (item->Next) {
    RemoveRecord();
    return;
  }
  // The last row of the block: the next block continues the numbering.
  --item->Order;
  Fetch(false);
  // When the fetch brings no rows, the reused block's list is emptied, and CurrentItem becomes
  // null.
  CurrentItem = FirstItem;
}

}  // namespace varnoth
