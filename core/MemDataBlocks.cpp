/*
 * Two allocators live here. TBlockManager carves blocks into fixed-size item places, each an item
 * header followed by RecordSize record bytes. It keeps its blocks on a two-way chain from
 * FirstBlock and its unused places on a two-way free chain from FirstFree, which AllocItem pops
 * and FreeItem pushes. TStringHeap puts a 6-byte header (size, then reference count) before each
 * buffer. Buffers of up to 2000 bytes are cut in 8-byte classes from 16 KB blocks and reused
 * through one free list per class; larger ones come from the system behind a two-pointer prefix
 * that Clear can walk.
 */
#include "core/MemDataBlocks.h"

#include <cstring>

#include "core/CLRClasses.h"

namespace varnoth {

// ---- TBlockManager ---------------------------------------------------------------------

TBlockManager::~TBlockManager() { FreeAllBlocks(); }

void TBlockManager::AllocBlock(TBlockHeader*& Block, Word ItemCount, bool StandAloneBlock) {
  // Places are packed with no padding, so the record after each header is at whatever address the
  // sizes give. With 8-byte pointers, 25 items of RecordSize 100 take 25 * (44 + 100) + 20 = 3620
  // bytes.
  const NativeInt size = NativeInt(ItemCount) * (SizeOf_TItemHeader + RecordSize) + SizeOf_TBlockHeader;
  Block = static_cast<TBlockHeader*>(Marshal::AllocHGlobal(size));
  Block->ItemCount = ItemCount;
  Block->UsedItems = 0;
  Block->Prev = nullptr;
  if (StandAloneBlock) {
    Block->Next = nullptr;
    return;
  }
  // Chained blocks are pushed at the head.
  Block->Next = FirstBlock;
  if (FirstBlock) FirstBlock->Prev = Block;
  FirstBlock = Block;
}

void TBlockManager::ReAllocBlock(TBlockHeader*& Block, Word ItemCount) {
  const NativeInt size = NativeInt(ItemCount) * (SizeOf_TItemHeader + RecordSize) + SizeOf_TBlockHeader;
  auto* fresh = static_cast<TBlockHeader*>(Marshal::AllocHGlobal(size));
  // Only the header is copied, so the fresh block keeps the old one's Prev and Next. The
  // neighbours are then pointed at it below.
  std::memcpy(fresh, Block, sizeof(TBlockHeader));
  fresh->ItemCount = ItemCount;
  fresh->UsedItems = 0;
  // The neighbours, and FirstBlock if the old block was the head, must point at the fresh block
  // before the old one is freed.
  if (fresh->Prev) fresh->Prev->Next = fresh;
  if (fresh->Next) fresh->Next->Prev = fresh;
  if (FirstBlock == Block) FirstBlock = fresh;
  Marshal::FreeHGlobal(Block);
  Block = fresh;
}

void TBlockManager::FreeBlock(TBlockHeader* Block, bool StandAloneBlock) {
  // Stand-alone blocks were never chained, so only their memory is released.
  if (!StandAloneBlock) {
    // With no Prev the block is the head, so FirstBlock moves on to its successor.
    if (Block->Prev)
      Block->Prev->Next = Block->Next;
    else
      FirstBlock = Block->Next;
    if (Block->Next) Block->Next->Prev = Block->Prev;
  }
  Marshal::FreeHGlobal(Block);
}

void TBlockManager::FreeAllBlocks() {
  while (FirstBlock) {
    // Next is read before the block is freed, because the link lives inside the block.
    TBlockHeader* next = FirstBlock->Next;
    Marshal::FreeHGlobal(FirstBlock);
    FirstBlock = next;
  }
  // Every free place lay inside a chained block, so the free chain is emptied with them.
  FirstFree = nullptr;
}

void TBlockManager::AddFreeBlock() {
  TBlockHeader* block;
  AllocBlock(block, DefaultItemCount, false);
  // Address order, each pushed at the head: the block's last place is handed out first.
  for (Integer i = 0; i < block->ItemCount; ++i) {
    TItemHeader* item = ItemAt(block, i);
    // A new place starts with every header field zero, which includes Rollback, Status and Order.
    std::memset(item, 0, sizeof(TItemHeader));
    item->Next = FirstFree;
    // The back pointer is how FreeItem finds the block's UsedItems count.
    item->Block = block;
    item->Flag = flFree;
    if (FirstFree) FirstFree->Prev = item;
    FirstFree = item;
  }
}

void TBlockManager::AllocItem(TItemHeader*& Item) {
  // When the free chain is empty, a new block of DefaultItemCount places is chained and filed
  // first.
  if (!FirstFree) AddFreeBlock();
  Item = FirstFree;
  // A place that is not marked flFree has been handed out twice.
  Assert(Item->Flag == flFree);
  Item->Flag = flUsed;
  FirstFree = Item->Next;
  if (FirstFree) FirstFree->Prev = nullptr;
  // The item leaves the free chain, so its links are cleared for the caller.
  Item->Prev = nullptr;
  Item->Next = nullptr;
  ++Item->Block->UsedItems;
}

void TBlockManager::FreeItem(TItemHeader* Item) {
  // A mark other than flUsed means the item is being freed twice.
  Assert(Item->Flag == flUsed);
  Item->Flag = flFree;
  TBlockHeader* block = Item->Block;
  // UsedItems of 1 means this item is the block's last one in use.
  if (block->UsedItems == 1) {
    // Its last item: take the other places off the free chain and give the block back.
    for (Integer i = 0; i < block->ItemCount; ++i) {
      TItemHeader* place = ItemAt(block, i);
      // The item being freed was in use until now, so it is not on the free chain.
      if (place == Item) continue;
      Assert(place->Flag == flFree);
      // The head has no Prev, so FirstFree itself has to move on.
      if (place == FirstFree) {
        FirstFree = place->Next;
        if (FirstFree) FirstFree->Prev = nullptr;
      } else {
        if (place->Prev) place->Prev->Next = place->Next;
        if (place->Next) place->Next->Prev = place->Prev;
      }
    }
    FreeBlock(block, false);
    return;
  }
  // Otherwise the item is pushed at the head, so the next AllocItem gets it back first.
  Item->Prev = nullptr;
  Item->Next = FirstFree;
  if (FirstFree) FirstFree->Prev = Item;
  FirstFree = Item;
  --block->UsedItems;
}

void TBlockManager::PutRecord(TItemHeader* Item, const void* Rec) const {
  // Only the RecordSize bytes after the header are copied; header fields stay as they are.
  std::memcpy(GetRecordPtr(Item), Rec, size_t(RecordSize));
}

void TBlockManager::GetRecord(TItemHeader* Item, void* Rec) const {
  std::memcpy(Rec, GetRecordPtr(Item), size_t(RecordSize));
}

void TBlockManager::CopyRecord(TItemHeader* ItemSrc, TItemHeader* ItemDest) const {
  // memmove keeps the copy well defined when source and destination are the same item.
  std::memmove(GetRecordPtr(ItemDest), GetRecordPtr(ItemSrc), size_t(RecordSize));
}

// ---- TStringHeap -------------------------------------------------------------------------

namespace {

// Counts from RefNull (101) upward are live: 101 is one reference and 102 is two. RefFree (100)
// marks a buffer that sits on a free list.
constexpr Word RefFree = RefNull - 1;
// Smallest tail worth keeping in a block: a header and 8 data bytes.
constexpr Integer MinTail = SizeOf_TStrHeader + TStringHeap::Align;

inline void SetHeader(Byte* data, Integer size, Word count) noexcept {
  // Each buffer takes its size plus 6 header bytes, so data addresses are not 8-byte aligned.
  // Header fields and links are therefore copied with memcpy.
  std::memcpy(data - 6, &size, 4);
  std::memcpy(data - 2, &count, 2);
}
inline void SetCount(Byte* data, Word count) noexcept { std::memcpy(data - 2, &count, 2); }
// A block, and a freed small buffer, keeps a pointer to the next one in its first 8 bytes.
inline Byte* LoadLink(const Byte* p) noexcept {
  Byte* v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreLink(Byte* p, Byte* v) noexcept { std::memcpy(p, &v, sizeof v); }

}  // namespace

// A system buffer is chained so that Clear can reclaim one its holder forgot.
struct TStringHeap::TSysHeader {
  TSysHeader* Prev;
  TSysHeader* Next;
};
static_assert(sizeof(void*) * 2 == 16, "system buffer prefix");

TStringHeap::TStringHeap() = default;

// Clear still takes the lock, so the critical section is dropped only after it.
TStringHeap::~TStringHeap() {
  Clear();
  FThreadSafetyCS.reset();
}

Integer TStringHeap::BufSize(const void* Buf) noexcept {
  Integer v;
  std::memcpy(&v, static_cast<const Byte*>(Buf) - 6, 4);
  return v;
}

Word TStringHeap::RefCount(const void* Buf) noexcept {
  Word v;
  std::memcpy(&v, static_cast<const Byte*>(Buf) - 2, 2);
  return v;
}

void TStringHeap::NewBlock() {
  auto* block = static_cast<Byte*>(Marshal::AllocHGlobal(SizeOf_TBlock));
  // The old root's unused tail is lost unless NewBuf has filed it first.
  StoreLink(block, FRoot);
  FRoot = block;
  FFree = SizeOf_TStrData;
}

void TStringHeap::PushFree(Integer k, Byte* data) noexcept {
  // The smallest class holds 8 bytes, so every small buffer has room for the link.
  StoreLink(data, FSmallTab[k]);
  FSmallTab[k] = data;
}

void* TStringHeap::NewBuf(Integer Size) {
  if (Size <= 0) return nullptr;
  TCriticalSectionLock lock(FThreadSafetyCS.get());
  FEmpty = false;
  // Size is rounded up to an 8-byte class. For example, Size 13 gives k = 2, a 16-byte buffer;
  // sizes up to 2000 give k <= 250.
  const Int64 k = (Int64(Size) + 7) / 8;
  Byte* data;
  if (k <= SmallTabSize) {
    // A freed buffer of the exact class is reused. Its size header still holds what was stored
    // when it was first cut.
    if (Byte* head = FSmallTab[k]) {
      FSmallTab[k] = LoadLink(head);
      SetCount(head, RefNull);
      return head;
    }
    Size = Integer(8 * k);
    if (!FRoot) {
      NewBlock();
    } else if (FFree < Size + SizeOf_TStrHeader) {
      // The tail too small for this request still serves a smaller class. It
      // is filed only once the new block exists, so a failed allocation
      // leaves the heap as it was.
      Byte* tail = FRoot + 8 + (SizeOf_TStrData - FFree) + SizeOf_TStrHeader;
      // For example, with FFree 40 and Size 48 the request does not fit (40 < 54). The tail
      // becomes a 32-byte buffer (8 * ((40 - 6) / 8)), and it is kept because 40 >= 14.
      const Integer tailSize = 8 * ((FFree - SizeOf_TStrHeader) / 8);
      const bool keepTail = FFree >= MinTail;
      NewBlock();
      if (keepTail) {
        SetHeader(tail, tailSize, RefFree);
        PushFree(tailSize / 8, tail);
      }
    }
    // The data address is the block start, plus its 8-byte link, plus the bytes already used, plus
    // this buffer's header. The first buffer of a fresh block sits at FRoot + 14.
    data = FRoot + 8 + (SizeOf_TStrData - FFree) + SizeOf_TStrHeader;
    Integer bufSize = Size;
    FFree -= Size + SizeOf_TStrHeader;
    // A remainder too small for any buffer is added to this one when the total stays within
    // SmallSize. For example, with 12 bytes left and Size 16, the stored size becomes 24, so
    // DisposeBuf later files the buffer in class 3.
    if (FFree < MinTail) {
      const Integer rest = FFree & ~7;
      if (rest + Size <= SmallSize) bufSize += rest;
      NewBlock();
    }
    SetHeader(data, bufSize, RefNull);
    return data;
  }
  auto* sys = static_cast<TSysHeader*>(
      Marshal::AllocHGlobal(NativeInt(sizeof(TSysHeader)) + SizeOf_TStrHeader + NativeInt(Size)));
  sys->Prev = nullptr;
  sys->Next = FSysList;
  if (FSysList) FSysList->Prev = sys;
  FSysList = sys;
  data = reinterpret_cast<Byte*>(sys + 1) + SizeOf_TStrHeader;
  SetHeader(data, Size, RefNull);
  // Records that system memory has been used since the last Clear.
  FSysGetMem = true;
  return data;
}

char* TStringHeap::AllocStr(const char* Str, bool Trim, Integer Len) {
  if (!Str) return nullptr;
  if (Len < 0) Len = Integer(std::strlen(Str));
  if (Trim)
    while (Len > 0 && Str[Len - 1] == ' ') --Len;
  auto* buf = static_cast<char*>(NewBuf(Len + 1));
  std::memcpy(buf, Str, size_t(Len));
  buf[Len] = '\0';
  return buf;
}

WideChar* TStringHeap::AllocWideStr(const WideChar* Str, bool Trim, Integer Len) {
  if (!Str) return nullptr;
  if (Len < 0) {
    Len = 0;
    while (Str[Len]) ++Len;
  }
  if (Trim)
    while (Len > 0 && Str[Len - 1] == u' ') --Len;
  // Two bytes per character plus a 2-byte terminator.
  auto* buf = static_cast<WideChar*>(NewBuf(2 * Len + 2));
  std::memcpy(buf, Str, size_t(Len) * 2);
  buf[Len] = 0;
  return buf;
}

char* TStringHeap::ReAllocStr(char* Str, bool Trim) {
  // The copy is made before Str is disposed. If Str had other references, their holders keep the
  // old buffer.
  char* result = AllocStr(Str, Trim, -1);
  DisposeBuf(Str);
  return result;
}

WideChar* TStringHeap::ReAllocWideStr(WideChar* Str, bool Trim) {
  WideChar* result = AllocWideStr(Str, Trim, -1);
  DisposeBuf(Str);
  return result;
}

void TStringHeap::AddRef(void* Buf) {
  if (!Buf) return;
  const Word n = RefCount(Buf);
  // A count that would wrap to "free" is as broken as one that already is.
  Assert(n > RefFree && n < 0xFFFF, "AddRefStr failed");
  SetCount(static_cast<Byte*>(Buf), Word(n + 1));
}

void TStringHeap::DisposeBuf(void* Buf) {
  if (!Buf) return;
  TCriticalSectionLock lock(FThreadSafetyCS.get());
  auto* data = static_cast<Byte*>(Buf);
  const Word n = RefCount(data);
  // A count of RefFree or lower means the buffer is already free or its header is damaged.
  Assert(n > RefFree, "DisposeBuf failed");
  // With more than one reference only the count drops, for example 103 to 102.
  if (n > RefNull) {
    SetCount(data, Word(n - 1));
    return;
  }
  const Int64 k = (Int64(BufSize(data)) + 7) / 8;
  Assert(k != 0, "SmallTab in DisposeBuf failed");
  // Marking the buffer free makes a second DisposeBuf of it fail the assertion above.
  SetCount(data, RefFree);
  if (k <= SmallTabSize) {
    PushFree(Integer(k), data);
    return;
  }
  // The system prefix sits just before the 6-byte header.
  auto* sys = reinterpret_cast<TSysHeader*>(data - SizeOf_TStrHeader) - 1;
  if (sys->Prev)
    sys->Prev->Next = sys->Next;
  else
    FSysList = sys->Next;
  if (sys->Next) sys->Next->Prev = sys->Prev;
  Marshal::FreeHGlobal(sys);
}

void TStringHeap::Clear() {
  // Nothing has been allocated since the last Clear.
  if (FEmpty) return;
  TCriticalSectionLock lock(FThreadSafetyCS.get());
  while (FRoot) {
    Byte* next = LoadLink(FRoot);
    Marshal::FreeHGlobal(FRoot);
    FRoot = next;
  }
  while (FSysList) {
    TSysHeader* next = FSysList->Next;
    Marshal::FreeHGlobal(FSysList);
    FSysList = next;
  }
  FFree = SizeOf_TStrData;
  // The free lists pointed into blocks that have just been freed.
  std::memset(FSmallTab, 0, sizeof FSmallTab);
  FEmpty = true;
  FSysGetMem = false;
}

void TStringHeap::SetThreadSafety(bool Value) {
  if (Value == FThreadSafety) return;
  if (Value) {
    Assert(!FThreadSafetyCS);
    // NewBuf, DisposeBuf and Clear lock FThreadSafetyCS.get(), which is null while thread safety
    // is off.
    FThreadSafetyCS = std::make_unique<TCriticalSection>();
  } else {
    FThreadSafetyCS.reset();
  }
  FThreadSafety = Value;
}

}  // namespace varnoth
