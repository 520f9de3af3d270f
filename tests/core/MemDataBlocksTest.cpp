/*
 * Tests for the item block manager and the string heap of the in-memory data store. TBlockManager
 * carves fixed-size items (a 44-byte header plus RecordSize record bytes) out of 25-item blocks,
 * keeps unused places on a doubly linked free chain, and releases a block once its last item is
 * freed. TStringHeap hands out reference-counted buffers, each with a 6-byte size-and-count
 * header, rounds sizes to 8-byte classes and recycles disposed buffers by class. Larger buffers
 * come from the system. Misuse raises EAssertionFailed with a message naming the source file.
 */
#include "core/MemDataBlocks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace varnoth {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Packed header fields are read by value: a reference to one would be misaligned.
template <class T>
T V(T v) {
  return v;
}

// ---- item blocks ---------------------------------------------------------------------

Integer FreeChainLength(const TBlockManager& bm) {
  // Walks the free chain from FirstFree, checks that each place is flagged free and that its Prev
  // points at the place before it, and returns how many places there are.
  Integer n = 0;
  const TItemHeader* prev = nullptr;
  for (const TItemHeader* i = bm.FirstFree; i; i = i->Next) {
    EXPECT_EQ(V(i->Flag), flFree);
    EXPECT_EQ(V(i->Prev), prev);  // linked both ways
    prev = i;
    ++n;
  }
  return n;
}

// Counts the blocks by following Next from FirstBlock.
Integer BlockCount(const TBlockManager& bm) {
  Integer n = 0;
  for (const TBlockHeader* b = bm.FirstBlock; b; b = b->Next) ++n;
  return n;
}

TEST(TBlockManager, HeaderLayoutIsSharedWithRecordSets) {
  // Provider record sets write these fields at fixed offsets.
  EXPECT_EQ(offsetof(TItemHeader, Block), 0u);
  EXPECT_EQ(offsetof(TItemHeader, Rollback), 24u);
  EXPECT_EQ(offsetof(TItemHeader, Status), 32u);
  EXPECT_EQ(offsetof(TItemHeader, UpdateResult), 33u);
  EXPECT_EQ(offsetof(TItemHeader, Order), 34u);
  EXPECT_EQ(offsetof(TItemHeader, SavedOrder), 38u);
  EXPECT_EQ(offsetof(TItemHeader, Flag), 42u);
  EXPECT_EQ(offsetof(TItemHeader, FilterResult), 43u);
  EXPECT_EQ(offsetof(TBlockHeader, Prev), 4u);
}

TEST(TBlockManager, HandsOutTwentyFiveItemsPerBlockLastPlaceFirst) {
  TBlockManager bm;
  bm.RecordSize = 10;
  TItemHeader* first = bm.AllocItem();
  ASSERT_NE(bm.FirstBlock, nullptr);
  TBlockHeader* block = bm.FirstBlock;
  EXPECT_EQ(V(block->ItemCount), 25);
  EXPECT_EQ(V(block->UsedItems), 1);
  EXPECT_EQ(first, bm.ItemAt(block, 24));
  // Block header 20 bytes, item stride 44 + 10 = 54, so place 24 starts at 20 + 24 * 54 = 1316
  // bytes into the block.
  EXPECT_EQ(reinterpret_cast<Byte*>(first), reinterpret_cast<Byte*>(block) + 20 + 24 * (44 + 10));
  EXPECT_EQ(V(first->Block), block);
  EXPECT_EQ(V(first->Flag), flUsed);
  // The one handed out leaves the other 24 places of the block on the free chain.
  EXPECT_EQ(FreeChainLength(bm), 24);

  std::vector<TItemHeader*> items{first};
  for (int i = 1; i < 25; ++i) items.push_back(bm.AllocItem());
  EXPECT_EQ(bm.FirstFree, nullptr);
  EXPECT_EQ(BlockCount(bm), 1);
  // Places are handed out from the highest address down, so the 25th allocation is place 0.
  EXPECT_EQ(items[24], bm.ItemAt(block, 0));  // address order reversed

  // With the chain empty, the 26th allocation makes a new block, which becomes the head of the
  // block list and puts its other 24 places on the chain.
  TItemHeader* next = bm.AllocItem();
  EXPECT_EQ(BlockCount(bm), 2);
  EXPECT_NE(V(next->Block), block);
  EXPECT_EQ(bm.FirstBlock, V(next->Block));
  EXPECT_EQ(FreeChainLength(bm), 24);
}

TEST(TBlockManager, FreeingABlocksLastItemReturnsTheBlockAndItsFreePlaces) {
  TBlockManager bm;
  bm.RecordSize = 6;
  std::vector<TItemHeader*> items;
  for (int i = 0; i < 30; ++i) items.push_back(bm.AllocItem());
  TBlockHeader* firstBlock = items[0]->Block;
  TBlockHeader* secondBlock = items[29]->Block;
  ASSERT_NE(firstBlock, secondBlock);
  // The first block is full with 25 items; the second holds 5, leaving 20 free places.
  EXPECT_EQ(FreeChainLength(bm), 20);

  // Free the first block's items in a scrambled order.
  for (int i = 0; i < 25; i += 2) bm.FreeItem(items[i]);
  // The last of these frees brings the first block's used count to zero, so the block is released
  // and its places are unlinked from the chain.
  for (int i = 1; i < 25; i += 2) bm.FreeItem(items[i]);
  EXPECT_EQ(BlockCount(bm), 1);
  EXPECT_EQ(bm.FirstBlock, secondBlock);
  EXPECT_EQ(V(secondBlock->Prev), nullptr);
  // Only the second block's places remain; a dangling one would fail under ASan here.
  EXPECT_EQ(FreeChainLength(bm), 20);
  for (const TItemHeader* i = bm.FirstFree; i; i = i->Next) EXPECT_EQ(V(i->Block), secondBlock);

  // Freeing the second block's five items releases it too, leaving no blocks and an empty chain.
  for (int i = 25; i < 30; ++i) bm.FreeItem(items[i]);
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.FirstFree, nullptr);
}

TEST(TBlockManager, MisusedItemsFailAssertions) {
  TBlockManager bm;
  bm.RecordSize = 4;
  TItemHeader* a = bm.AllocItem();
  TItemHeader* b = bm.AllocItem();
  bm.FreeItem(a);
  try {
    bm.FreeItem(a);
    FAIL() << "double free accepted";
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.Message(), StartsWith("Assertion failure"));
    EXPECT_THAT(e.Message(), HasSubstr("MemDataBlocks.cpp"));
  }
  // A free place corrupted into "used" is refused when handed out.
  bm.FirstFree->Flag = flUsed;
  EXPECT_THROW(bm.AllocItem(), EAssertionFailed);
  // The flag is restored so that freeing b can release the block normally.
  bm.FirstFree->Flag = flFree;
  bm.FreeItem(b);
  EXPECT_EQ(bm.FirstBlock, nullptr);
}

TEST(TBlockManager, RecordCopiesTouchOnlyRecordBytes) {
  TBlockManager bm;
  bm.RecordSize = 7;
  TItemHeader* a = bm.AllocItem();
  TItemHeader* b = bm.AllocItem();
  a->Order = 5;
  b->Order = 9;
  const Byte rec[7] = {1, 2, 3, 4, 5, 6, 7};
  bm.PutRecord(a, rec);
  // Record bytes start right after the 44-byte item header.
  EXPECT_EQ(TBlockManager::GetRecordPtr(a), reinterpret_cast<Byte*>(a) + 44);
  EXPECT_EQ(std::memcmp(TBlockManager::GetRecordPtr(a), rec, 7), 0);
  // Only the 7 record bytes are copied: b keeps its own Order and Flag.
  bm.CopyRecord(a, b);
  // The eighth byte is a sentinel showing that GetRecord writes exactly RecordSize bytes.
  Byte out[8] = {0, 0, 0, 0, 0, 0, 0, 0xAA};
  bm.GetRecord(b, out);
  EXPECT_EQ(std::memcmp(out, rec, 7), 0);
  EXPECT_EQ(out[7], 0xAA);
  EXPECT_EQ(V(b->Order), 9);
  EXPECT_EQ(V(b->Flag), flUsed);
  bm.FreeItem(a);
  bm.FreeItem(b);
}

TEST(TBlockManager, ExplicitBlocksChainReallocAndStandAlone) {
  TBlockManager bm;
  bm.RecordSize = 8;
  TBlockHeader *b1, *b2, *b3, *solo;
  // Each linked block goes onto the head of the list, giving b3, b2, b1; the stand-alone one
  // (third argument true) is left out of the chain.
  bm.AllocBlock(b1, 3);
  bm.AllocBlock(b2, 4);
  bm.AllocBlock(b3, 5);
  bm.AllocBlock(solo, 2, true);
  EXPECT_EQ(bm.FirstBlock, b3);
  EXPECT_EQ(V(b3->Next), b2);
  EXPECT_EQ(V(b2->Prev), b3);
  EXPECT_EQ(V(solo->Prev), nullptr);
  EXPECT_EQ(V(solo->Next), nullptr);

  b2->UsedItems = 3;
  TBlockHeader* old = b2;
  // ReAllocBlock updates the reference passed in, and the block comes back with UsedItems 0 even
  // though 3 was set.
  bm.ReAllocBlock(b2, 40);  // the middle one: both neighbours re-pointed
  EXPECT_EQ(V(b2->ItemCount), 40);
  EXPECT_EQ(V(b2->UsedItems), 0);
  EXPECT_EQ(V(b3->Next), b2);
  EXPECT_EQ(V(b1->Prev), b2);
  (void)old;
  bm.ReAllocBlock(b3, 1);  // the head
  EXPECT_EQ(bm.FirstBlock, b3);
  EXPECT_EQ(V(b2->Prev), b3);
  // Writing the last of the 40 items would be reported by ASan if the block had not grown.
  std::memset(bm.ItemAt(b2, 39), 0x5A, size_t(44 + bm.RecordSize));  // the whole new block is usable

  bm.FreeBlock(b2);
  EXPECT_EQ(V(b3->Next), b1);
  EXPECT_EQ(V(b1->Prev), b3);
  // A stand-alone block is freed with the same flag, so the chain still holds b3 and b1.
  bm.FreeBlock(solo, true);
  EXPECT_EQ(BlockCount(bm), 2);
  bm.AllocItem();  // a free block on top of the explicit ones
  // FreeAllBlocks drops explicit blocks and item blocks alike and empties the free chain.
  bm.FreeAllBlocks();
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.FirstFree, nullptr);
}

// ---- string heap ----------------------------------------------------------------------

TEST(TStringHeap, NonPositiveSizesGiveNothing) {
  TStringHeap heap;
  // Zero or negative sizes allocate nothing, and null pointers are accepted by every call below.
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  EXPECT_EQ(heap.NewBuf(-5), nullptr);
  EXPECT_TRUE(heap.Empty());
  EXPECT_EQ(heap.AllocStr(nullptr), nullptr);
  EXPECT_EQ(heap.AllocWideStr(nullptr), nullptr);
  heap.AddRef(nullptr);
  heap.DisposeBuf(nullptr);
  heap.Clear();  // nothing to do
  EXPECT_TRUE(heap.Empty());
}

TEST(TStringHeap, HeaderHoldsSizeAndCountBeforeTheData) {
  TStringHeap heap;
  void* p = heap.NewBuf(13);
  EXPECT_FALSE(heap.Empty());
  Integer size;
  Word count;
  // The header sits just before the data: a 4-byte size at offset -6 and a 2-byte count at -2.
  std::memcpy(&size, static_cast<Byte*>(p) - 6, 4);
  std::memcpy(&count, static_cast<Byte*>(p) - 2, 2);
  EXPECT_EQ(size, 16);  // rounded to the 8-byte class
  EXPECT_EQ(count, RefNull);
  heap.AddRef(p);
  heap.AddRef(p);
  // Each AddRef raises the count by one above RefNull, and each DisposeBuf lowers it by one.
  EXPECT_EQ(TStringHeap::RefCount(p), RefNull + 2);
  heap.DisposeBuf(p);
  heap.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::RefCount(p), RefNull);
  heap.DisposeBuf(p);
  // Falling below RefNull marks the buffer as free and files it on its class list.
  EXPECT_EQ(TStringHeap::RefCount(p), RefNull - 1);
  // Recycled by its exact class only.
  void* other = heap.NewBuf(17);
  // 17 rounds to 24, a different class, so p is not reused; 9 rounds to 16 and gets p back with
  // its count reset.
  EXPECT_NE(other, p);
  EXPECT_EQ(heap.NewBuf(9), p);
  EXPECT_EQ(TStringHeap::RefCount(p), RefNull);
}

TEST(TStringHeap, BuffersAboveSmallSizeComeFromTheSystem) {
  struct Case {
    Integer len;
    bool system;
    Integer bufSize;
  };
  // The buffer holds len + 1 bytes for the terminator. 2000 bytes is the largest served from heap
  // blocks; 2001 and above come from the system and keep their exact size.
  const Case cases[] = {{1999, false, 2000}, {2000, true, 2001}, {100000, true, 100001}};
  for (const Case& c : cases) {
    TStringHeap heap;
    std::vector<char> text(size_t(c.len), 'x');
    char* s = heap.AllocStr(text.data(), false, c.len);
    EXPECT_EQ(heap.SysGetMem(), c.system) << c.len;
    EXPECT_EQ(TStringHeap::BufSize(s), c.bufSize) << c.len;
    EXPECT_EQ(s[c.len], '\0');
    EXPECT_EQ(s[c.len - 1], 'x');
    if (c.system) {
      // The first dispose undoes the AddRef and the second releases the buffer.
      heap.AddRef(s);
      heap.DisposeBuf(s);
      heap.DisposeBuf(s);  // back to the system; ASan reports a double free or leak
    }
  }
}

TEST(TStringHeap, BlockTailServesASmallerClass) {
  TStringHeap heap;
  std::vector<Byte*> big;
  // 8 x (2000 + 6) bytes leave 328 of the block's 16376.
  for (int i = 0; i < 8; ++i) big.push_back(static_cast<Byte*>(heap.NewBuf(2000)));
  // Consecutive buffers lie 2006 bytes apart: 2000 data bytes plus the 6-byte header.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(big[i], big[i - 1] + 2006);
  Byte* ninth = static_cast<Byte*>(heap.NewBuf(2000));  // does not fit: a new block
  EXPECT_NE(ninth, big[7] + 2006);
  Byte* tail = static_cast<Byte*>(heap.NewBuf(320));  // class 40 = 8 x ((328 - 6) div 8)
  // 320 + 6 = 326 bytes fit in the 328 left in the first block, so the tail is used.
  EXPECT_EQ(tail, big[7] + 2006);
  EXPECT_EQ(TStringHeap::BufSize(tail), 320);
  EXPECT_EQ(TStringHeap::RefCount(tail), RefNull);
}

TEST(TStringHeap, ABlockEndTooSmallForAnotherBufferJoinsTheLastOne) {
  TStringHeap heap;
  std::vector<Byte*> big;
  for (int i = 0; i < 8; ++i) big.push_back(static_cast<Byte*>(heap.NewBuf(2000)));
  // 328 - (312 + 6) = 10 bytes left: 8 of them go to this buffer.
  Byte* last = static_cast<Byte*>(heap.NewBuf(312));
  EXPECT_EQ(last, big[7] + 2006);
  // The 10 remaining bytes cannot hold a header plus an 8-byte buffer, so 8 of them are added
  // here: 312 + 8 = 320.
  EXPECT_EQ(TStringHeap::BufSize(last), 320);
  Byte* fresh = static_cast<Byte*>(heap.NewBuf(8));
  // The next buffer does not come from the 2 bytes left at the block's end.
  EXPECT_NE(fresh, last + 320 + 6);
  heap.DisposeBuf(last);
  EXPECT_EQ(heap.NewBuf(320), last);  // recycled as class 40
}

TEST(TStringHeap, StringCopiesTrimAndTerminate) {
  TStringHeap heap;
  // With trim set, trailing spaces are dropped, and an all-space string becomes empty.
  char* a = heap.AllocStr("abc  ", true);
  EXPECT_STREQ(a, "abc");
  // An explicit length copies exactly that many characters, keeping the space.
  char* b = heap.AllocStr("abc  def", false, 4);
  EXPECT_STREQ(b, "abc ");
  char* c = heap.AllocStr("   ", true);
  EXPECT_STREQ(c, "");
  const WideChar w[] = u"ab \u00e9  ";
  WideChar* d = heap.AllocWideStr(w, true);
  EXPECT_EQ(WideString(d), u"ab \u00e9");
  EXPECT_EQ(TStringHeap::BufSize(d), 16);  // 2 x 4 + 2 rounded up
  WideChar* e = heap.AllocWideStr(w, false, 2);
  EXPECT_EQ(WideString(e), u"ab");

  heap.AddRef(a);
  // ReAllocStr returns a new copy and drops one reference from the source, whose count was RefNull
  // + 1.
  char* moved = heap.ReAllocStr(a, false);
  EXPECT_STREQ(moved, "abc");
  EXPECT_EQ(TStringHeap::RefCount(a), RefNull);  // one of two references dropped
  WideChar* wmoved = heap.ReAllocWideStr(d, false);
  EXPECT_EQ(WideString(wmoved), u"ab \u00e9");
  // d held only its first reference, so the drop takes it below RefNull and frees it.
  EXPECT_EQ(TStringHeap::RefCount(d), RefNull - 1);
}

TEST(TStringHeap, DeadBuffersFailTheirAssertions) {
  TStringHeap heap;
  void* p = heap.NewBuf(24);
  heap.DisposeBuf(p);
  try {
    // A second dispose of a freed buffer is refused with a message naming DisposeBuf.
    heap.DisposeBuf(p);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.Message(), StartsWith("DisposeBuf failed ("));
    EXPECT_THAT(e.Message(), HasSubstr("MemDataBlocks.cpp"));
  }
  try {
    heap.AddRef(p);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.Message(), StartsWith("AddRefStr failed"));
  }
  // A live buffer with a zero size header cannot be filed on any list.
  void* q = heap.NewBuf(8);
  const Integer zero = 0;
  // A size field of zero leaves DisposeBuf no size class to file the buffer under.
  std::memcpy(static_cast<Byte*>(q) - 6, &zero, 4);
  try {
    heap.DisposeBuf(q);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.Message(), StartsWith("SmallTab in DisposeBuf failed"));
  }
}

TEST(TStringHeap, ClearDropsEverythingAndStartsFresh) {
  TStringHeap heap;
  // 5000 buffers of 1 to 300 bytes spread over several heap blocks.
  for (int i = 0; i < 5000; ++i) heap.NewBuf(1 + i % 300);  // several blocks
  void* sys = heap.NewBuf(5000);  // a holder that never disposed: reclaimed by Clear
  (void)sys;
  EXPECT_TRUE(heap.SysGetMem());
  // Clear releases blocks and system buffers alike and resets the system flag.
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  EXPECT_FALSE(heap.SysGetMem());
  void* p = heap.NewBuf(8);
  heap.DisposeBuf(p);
  EXPECT_EQ(heap.NewBuf(8), p);  // free lists were emptied and rebuilt
}

TEST(TStringHeap, RecyclingKeepsMemoryFlat) {
  TStringHeap heap;
  std::vector<void*> bufs;
  // Sizes cycle through 1 to 200, so every round asks for the same classes in the same numbers.
  for (int i = 0; i < 1000; ++i) bufs.push_back(heap.NewBuf(1 + i % 200));
  const std::set<void*> first(bufs.begin(), bufs.end());
  for (int round = 0; round < 5; ++round) {
    for (void* b : bufs) heap.DisposeBuf(b);
    bufs.clear();
    for (int i = 0; i < 1000; ++i) bufs.push_back(heap.NewBuf(1 + i % 200));
    // Every buffer of a later round is one from the first, so disposed buffers are reused and no
    // new memory is taken.
    for (void* b : bufs) EXPECT_TRUE(first.count(b)) << "round " << round;
  }
}

TEST(TStringHeapThreads, LockExistsOnlyWithThreadSafety) {
  TStringHeap heap;
  // A new heap starts without a lock.
  EXPECT_FALSE(heap.ThreadSafety());
  heap.SetThreadSafety(true);
  heap.SetThreadSafety(true);  // unchanged, no second lock
  EXPECT_TRUE(heap.ThreadSafety());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&heap, t] {
      std::vector<void*> mine;
      for (int i = 0; i < 2000; ++i) {
        // Each thread mixes sizes by its own offset and disposes every third buffer at once, then
        // frees the rest at the end.
        mine.push_back(heap.NewBuf(1 + (i * 7 + t) % 400));
        if (i % 3 == 0) {
          heap.DisposeBuf(mine.back());
          mine.pop_back();
        }
      }
      for (void* p : mine) heap.DisposeBuf(p);
    });
  for (auto& th : threads) th.join();
  // Once the threads have joined, the lock is dropped and the heap still hands out buffers.
  heap.SetThreadSafety(false);
  EXPECT_FALSE(heap.ThreadSafety());
  EXPECT_NE(heap.NewBuf(8), nullptr);
}

}  // namespace
}  // namespace varnoth
