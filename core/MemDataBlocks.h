// The two allocators under every record store: TBlockManager hands out row
// items (a fixed header followed by the record bytes) carved 25 to a block, and
// TStringHeap hands out reference-counted buffers for out-of-record values.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"
#include "platform/Types.h"

namespace varnoth {

// ---- item blocks -----------------------------------------------------------------

enum TItemStatus : Byte { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
enum TUpdateRecAction : Byte {
  urFail = 0,
  urAbort = 1,
  urSkip = 2,
  urRetry = 3,
  urApplied = 4,
  urNone = 5,
  urSuspended = 6
};
enum TItemFilterState : Byte { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };

// Item marks: a wrong mark means an item is handed out or freed twice.
constexpr Byte flUsed = 0xEE;
constexpr Byte flFree = 0xDD;

// Both headers are packed: provider record sets compute item addresses
// themselves (block + header + i * (item header + RecordSize)). With 8-byte
// pointers that is 20 and 44 bytes; pointer fields sit unaligned, so code
// that takes a field's address must copy through memcpy, never cast.
// The record after an item header is only 2-byte aligned (RecordSize is even).
#pragma pack(push, 1)
struct TBlockHeader {
  Word ItemCount;
  Word UsedItems;
  TBlockHeader* Prev;
  TBlockHeader* Next;
};

struct TItemHeader {
  TBlockHeader* Block;
  TItemHeader* Prev;
  TItemHeader* Next;
  TItemHeader* Rollback;  // copy of the record before its first cached change
  TItemStatus Status;
  TUpdateRecAction UpdateResult;
  Integer Order;       // record number among visible rows, 0 when hidden
  Integer SavedOrder;  // position before the first sort
  Byte Flag;           // flUsed / flFree
  TItemFilterState FilterResult;
};
#pragma pack(pop)

constexpr Integer SizeOf_TBlockHeader = Integer(sizeof(TBlockHeader));
constexpr Integer SizeOf_TItemHeader = Integer(sizeof(TItemHeader));
static_assert(sizeof(void*) != 8 || (SizeOf_TBlockHeader == 20 && SizeOf_TItemHeader == 44),
              "item layout is shared with the provider record sets");

class TBlockManager : public TObject {
 public:
  TBlockManager() = default;
  ~TBlockManager() override;

  Integer RecordSize = 0;
  TItemHeader* FirstFree = nullptr;   // free items, linked both ways
  TBlockHeader* FirstBlock = nullptr;  // chained blocks
  Word DefaultItemCount = 25;

  // ItemCount x (item header + RecordSize) + block header bytes, UsedItems 0;
  // chained at the head unless stand-alone. Item places are left uninitialised.
  void AllocBlock(TBlockHeader*& Block, Word ItemCount, bool StandAloneBlock = false);
  // A new block with the old one's links; items are not kept.
  void ReAllocBlock(TBlockHeader*& Block, Word ItemCount);
  void FreeBlock(TBlockHeader* Block, bool StandAloneBlock = false);
  void FreeAllBlocks();
  void AddFreeBlock();

  void AllocItem(TItemHeader*& Item);
  TItemHeader* AllocItem() {
    TItemHeader* item;
    AllocItem(item);
    return item;
  }
  // The last used item of a block gives the whole block back.
  void FreeItem(TItemHeader* Item);

  void PutRecord(TItemHeader* Item, const void* Rec) const;
  void GetRecord(TItemHeader* Item, void* Rec) const;
  static Byte* GetRecordPtr(TItemHeader* Item) noexcept {
    return reinterpret_cast<Byte*>(Item) + SizeOf_TItemHeader;
  }
  void CopyRecord(TItemHeader* ItemSrc, TItemHeader* ItemDest) const;

  // Address of item place `index` of a block.
  TItemHeader* ItemAt(TBlockHeader* Block, Integer index) const noexcept {
    return reinterpret_cast<TItemHeader*>(reinterpret_cast<Byte*>(Block) + SizeOf_TBlockHeader +
                                          NativeInt(index) * (SizeOf_TItemHeader + RecordSize));
  }
};

// ---- string heap -------------------------------------------------------------------

// Reference count of a buffer: RefNull is one reference, RefNull - 1 free.
constexpr Word RefNull = 101;
// One heap block and its room for buffers (the block less its 8-byte link).
constexpr Integer SizeOf_TBlock = 16384;
constexpr Integer SizeOf_TStrData = SizeOf_TBlock - 8;
// Bytes before a buffer's data: Int32 size, then UInt16 reference count.
constexpr Integer SizeOf_TStrHeader = 6;

// Reference-counted buffers for dtExtString, dtExtWideString and dtExtVarBytes
// values. Callers hold the data address; the count sits at address - 2 and the
// size at address - 6. Buffers up to SmallSize bytes are carved from 16 KB
// blocks and recycled through exact-size free lists; larger ones come from the
// system.
class TStringHeap : public TObject {
 public:
  static constexpr Integer BlockSize = SizeOf_TBlock;
  static constexpr Integer SmallSize = 2000;
  static constexpr Integer Align = 8;
  static constexpr Integer SmallTabSize = 250;  // size classes 1..250 of 8-byte steps

  TStringHeap();
  ~TStringHeap() override;

  // A buffer with one reference; nullptr for Size <= 0.
  void* NewBuf(Integer Size);
  // A NUL-terminated copy; Len -1 = up to the NUL; Trim drops trailing blanks.
  char* AllocStr(const char* Str, bool Trim = false, Integer Len = -1);
  WideChar* AllocWideStr(const WideChar* Str, bool Trim = false, Integer Len = -1);
  // The string copied into a new buffer, then one reference of Str dropped.
  char* ReAllocStr(char* Str, bool Trim = false);
  WideChar* ReAllocWideStr(WideChar* Str, bool Trim = false);
  void AddRef(void* Buf);
  void DisposeBuf(void* Buf);
  // Frees every block; all buffer addresses become invalid.
  void Clear();

  bool Empty() const noexcept { return FEmpty; }
  bool SysGetMem() const noexcept { return FSysGetMem; }
  bool ThreadSafety() const noexcept { return FThreadSafety; }
  void SetThreadSafety(bool Value);
  static bool UseSmallTabs(Integer k) noexcept { return k <= SmallTabSize; }

  // Header access (no checks).
  static Integer BufSize(const void* Buf) noexcept;
  static Word RefCount(const void* Buf) noexcept;

 private:
  void NewBlock();
  void PushFree(Integer k, Byte* header) noexcept;

  struct TSysHeader;

  Byte* FSmallTab[SmallTabSize + 1] = {};  // index 0 unused; heads are data addresses
  Integer FFree = SizeOf_TStrData;
  Byte* FRoot = nullptr;
  bool FEmpty = true;
  bool FSysGetMem = false;
  bool FThreadSafety = false;
  std::unique_ptr<TCriticalSection> FThreadSafetyCS;
  TSysHeader* FSysList = nullptr;  // live system buffers, freed by Clear as a last resort
};

}  // namespace varnoth
