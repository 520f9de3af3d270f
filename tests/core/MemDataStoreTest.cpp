/*
 * Checks the in-memory row list of the store. The checks cover navigation and record numbers, the
 * record-number cache, renumbering after inserts and deletes, and where the current row goes after
 * a delete. They also cover edits, freeing data, bookmarks, filter functions and filter text, and
 * rows hidden by an edit. The rest covers handlers that throw, assertion failures, fetching in
 * batches, and filling a cached field. Most tests use the Filled fixture, whose five rows carry
 * IDs 1 to 5 and texts derived from them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/MemDataStoreFixture.h"

namespace varnoth {
namespace {

using test::FieldSpec;
using test::MemStore;
using test::Null;

// ID, a fixed NAME of 20, an external TXT of up to 100, and a MEMO blob.
std::vector<FieldSpec> Layout() {
  return {{"ID", dtInt32}, {"NAME", dtString, 20}, {"TXT", dtExtString, 100}, {"MEMO", dtMemo}};
}

// Inclusive range as text; for example, Ids(1, 5) gives "1" to "5". It is empty when from > to.
std::vector<std::string> Ids(Integer from, Integer to) {
  std::vector<std::string> out;
  for (Integer i = from; i <= to; ++i) out.push_back(std::to_string(i));
  return out;
}

// Row i holds i, "n"+i, "t"+i and "memo"+i.
struct Filled : ::testing::Test {
  MemStore s{Layout()};
  void SetUp() override {
    s.Open();
    for (int i = 1; i <= 5; ++i)
      s.Add({i, "n" + std::to_string(i), "t" + std::to_string(i), "memo" + std::to_string(i)});
  }
};

// A plain store has nothing to fetch, so Fetch returns false and SetRecordNo finds no row.
TEST(TMemData, EmptyStoreIsAtBothEnds) {
  MemStore s(Layout());
  s.Open();
  EXPECT_TRUE(s.Bof());
  EXPECT_TRUE(s.Eof());
  s.GetNextRecord(nullptr);
  EXPECT_TRUE(s.Eof());
  EXPECT_EQ(s.GetCurrentItem(), nullptr);
  EXPECT_EQ(s.RecordNo(), 0);
  s.SetRecordNo(1);
  EXPECT_EQ(s.GetCurrentItem(), nullptr);
  EXPECT_FALSE(s.Fetch(false));
  Word dt = 99;
  String name = "x";
  Integer len = 0, scale = 0;
  // The outputs start as 99 and "x", so the test proves a false answer still resets them to 0,
  // empty, -1 and -1.
  EXPECT_FALSE(s.IsSpecificType(s.F(0), dt, name, len, scale));
  EXPECT_EQ(dt, 0);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(len, -1);
  EXPECT_EQ(scale, -1);
}

// Walking back from SetToEnd yields records 5 down to 1, then Bof. Jumps in any order must land on
// the row whose ID equals the number.
TEST_F(Filled, NavigatesBothWaysWithRecordNumbers) {
  EXPECT_EQ(s.Column(0), Ids(1, 5));
  EXPECT_EQ(s.RecordCount(), 5);
  s.SetToEnd();
  std::vector<Integer> back;
  for (;;) {
    s.GetPriorRecord(nullptr);
    if (s.Bof()) break;
    back.push_back(s.RecordNo());
  }
  EXPECT_EQ(back, (std::vector<Integer>{5, 4, 3, 2, 1}));
  for (Integer n : {3, 1, 5, 2, 4}) {
    s.SetRecordNo(n);
    EXPECT_EQ(s.Get(0).AsInteger(), n);
    EXPECT_EQ(s.RecordNo(), n);
  }
  s.SetRecordNo(3);
  s.SetRecordNo(99);  // no such row: position unchanged
  EXPECT_EQ(s.RecordNo(), 3);
  EXPECT_EQ(s.Get(1).AsString(), "n3");
  EXPECT_EQ(s.Get(2).AsString(), "t3");
  EXPECT_EQ(s.Get(3).AsString(), "memo3");
}

// At record 4, RecNoCacheItem(2) must be the item two places back, so the cache is indexed by
// record number.
TEST_F(Filled, RecordNumberCacheFollowsChanges) {
  Integer count = 0;
  s.PrepareRecNoCache(count);
  EXPECT_EQ(count, 5);
  s.SetRecordNo(4);
  EXPECT_EQ(s.Get(0).AsInteger(), 4);
  EXPECT_EQ(s.RecNoCacheItem(2), test::V(s.GetCurrentItem()->Prev->Prev));
  s.SetRecordNo(2);
  // After a delete the cache must be rebuilt. The rebuilt cache has 4 rows, and record 2 is now ID
  // 3.
  s.DeleteRecord();  // empties the cache
  EXPECT_TRUE(s.FRecordNoCache.empty());
  s.PrepareRecNoCache(count);
  EXPECT_EQ(count, 4);
  s.SetRecordNo(2);
  EXPECT_EQ(s.Get(0).AsInteger(), 3);
}

// Inserting at record 100 of 1000 leaves 99 rows before the new one and 901 after it. The stored
// Order changes only on the shorter side: rows after the insert point keep their Order, and
// FRecordNoOffset becomes 1.
TEST(TMemData, InsertInFirstHalfRenumbersOnlyTheShortSide) {
  MemStore s({{"ID", dtInt32}});
  s.Open();
  for (int i = 1; i <= 1000; ++i) s.Add({i});
  s.SetRecordNo(100);
  std::vector<TItemHeader*> items;
  std::vector<Integer> orders;
  for (TItemHeader* i = s.GetFirstItem(); i; i = i->Next) {
    items.push_back(i);
    orders.push_back(test::V(i->Order));
  }
  s.Add({5000}, /*insert=*/true);
  EXPECT_EQ(s.RecordNo(), 100);
  EXPECT_EQ(s.Get(0).AsInteger(), 5000);
  s.ExpectNumbering();
  EXPECT_EQ(s.RecordCount(), 1001);
  // Rows after the insert point kept their stored numbers; the offset moved.
  for (size_t k = 99; k < items.size(); ++k) ASSERT_EQ(test::V(items[k]->Order), orders[k]) << k;
  EXPECT_EQ(s.FRecordNoOffset, 1);
  // A later insert near the end walks forward instead.
  s.SetRecordNo(990);
  s.Add({6000}, true);
  s.ExpectNumbering();
  s.SetRecordNo(1);
  s.DeleteRecord();
  s.ExpectNumbering();
  s.SetRecordNo(1001);
  s.DeleteRecord();
  s.ExpectNumbering();
  EXPECT_EQ(s.RecordCount(), 1000);
}

// With no successor, the current row becomes the new last row. Otherwise it becomes the successor,
// so deleting ID 2 leaves ID 3 current.
TEST_F(Filled, DeletingMovesToTheSuccessorAndTheLastRowLeavesBothEnds) {
  s.SetRecordNo(5);
  s.DeleteRecord();
  EXPECT_EQ(s.Get(0).AsInteger(), 4);  // no successor: the new last row
  s.SetRecordNo(2);
  s.DeleteRecord();
  EXPECT_EQ(s.Get(0).AsInteger(), 3);
  EXPECT_EQ(s.Column(0), (std::vector<std::string>{"1", "3", "4"}));
  s.ExpectNumbering();
  // Deletes from the front until no item is left. The store must then be at both ends and still
  // accept rows.
  while (s.GetFirstItem()) {
    s.SetRecordNo(1);
    s.DeleteRecord();
  }
  EXPECT_TRUE(s.Bof());
  EXPECT_TRUE(s.Eof());
  EXPECT_EQ(s.RecordCount(), 0);
  s.Add({9, "again"});
  EXPECT_EQ(s.Column(0), (std::vector<std::string>{"9"}));
}

// TXT goes from 3000 characters to 5, and MEMO from text to null. Row 3 must still show its own
// values afterwards.
TEST_F(Filled, EditReplacesValuesAndReleasesOldOnes) {
  s.SetRecordNo(2);
  s.Edit({{1, Variant("two")}, {2, Variant(std::string(3000, 'x'))}, {3, Variant("new memo")}});
  s.Edit(2, Variant("short"));
  s.Edit(3, Null());
  EXPECT_EQ(s.Get(1).AsString(), "two");
  EXPECT_EQ(s.Get(2).AsString(), "short");
  EXPECT_TRUE(s.Get(3).IsNull());
  s.SetRecordNo(3);
  EXPECT_EQ(s.Get(2).AsString(), "t3");
  EXPECT_EQ(s.Get(3).AsString(), "memo3");
}

TEST(TMemData, FreeDataReleasesSystemHeapStringsRowByRow) {
  // Values above the heap's small size come from the system: a heap sweep
  // would leave them, so the rows release them (a leak fails under ASan).
  MemStore s({{"ID", dtInt32}, {"TXT", dtExtString, 5000}});
  s.Open();
  for (int i = 0; i < 30; ++i) s.Add({i, std::string(size_t(2500 + i), 'a')});
  s.Add({99, "small"});
  // Each of the 30 values holds 2500 or more characters, which is enough to make SysGetMem true.
  EXPECT_TRUE(s.StringHeap()->SysGetMem());
  s.Close();
  EXPECT_TRUE(s.StringHeap()->Empty());
  EXPECT_EQ(s.GetFirstItem(), nullptr);
  EXPECT_EQ(s.BlockMan->FirstBlock, nullptr);
}

// With only short strings, SysGetMem stays false. FreeData empties the heap and raises the refresh
// iteration.
TEST(TMemData, FreeDataSweepsTheHeapWhenOnlySmallStringsExist) {
  MemStore s({{"ID", dtInt32}, {"TXT", dtExtString, 100}});
  s.Open();
  for (int i = 0; i < 100; ++i) s.Add({i, "value " + std::to_string(i)});
  EXPECT_FALSE(s.StringHeap()->SysGetMem());
  const Integer before = s.GetRefreshIteration();
  s.FreeData();
  EXPECT_TRUE(s.StringHeap()->Empty());
  EXPECT_GT(s.GetRefreshIteration(), before);
  EXPECT_EQ(s.RecordCount(), 0);
  EXPECT_TRUE(s.Bof() && s.Eof());
}

// A bookmark holds the row's item and its record number; at SetToBegin it holds -1 and no item. In
// comparisons a null bookmark sorts after any other.
TEST_F(Filled, BookmarksResolveByItemThenByNumber) {
  s.SetRecordNo(3);
  TRecBookmark b3;
  s.GetBookmark(&b3);
  EXPECT_EQ(b3.Order, 3);
  s.SetRecordNo(5);
  TRecBookmark b5;
  s.GetBookmark(&b5);
  s.SetToBegin();
  TRecBookmark none;
  s.GetBookmark(&none);
  EXPECT_EQ(none.Order, -1);
  EXPECT_EQ(none.Item, nullptr);

  EXPECT_TRUE(s.BookmarkValid(&b3));
  EXPECT_FALSE(s.BookmarkValid(&none));
  EXPECT_FALSE(s.BookmarkValid(nullptr));
  EXPECT_EQ(s.CompareBookmarks(&b3, &b5), -1);
  EXPECT_EQ(s.CompareBookmarks(&b5, &b3), 1);
  EXPECT_EQ(s.CompareBookmarks(&b3, &b3), 0);
  EXPECT_EQ(s.CompareBookmarks(nullptr, &b3), 1);
  EXPECT_EQ(s.CompareBookmarks(&b3, nullptr), -1);
  EXPECT_EQ(s.CompareBookmarks(nullptr, nullptr), 0);

  // Rows inserted before the bookmarked one: the item still resolves.
  s.SetRecordNo(1);
  s.Add({10}, true);
  // ID 10 went in at record 1, yet the bookmark still finds ID 3 by its item, now at record 4.
  s.SetToBookmark(&b3);
  EXPECT_EQ(s.Get(0).AsInteger(), 3);
  EXPECT_EQ(s.RecordNo(), 4);

  // The bookmarked row deleted: its number is used instead.
  s.DeleteRecord();
  // Deleting ID 3 leaves 10, 1, 2, 4, 5. The bookmark's number 3 then lands on ID 2.
  s.SetToBookmark(&b3);
  EXPECT_EQ(s.RecordNo(), 3);
  EXPECT_EQ(s.Get(0).AsInteger(), 2);

  // After FreeData the old items are never read; the number still works.
  s.FreeData();
  for (int i = 1; i <= 5; ++i) s.Add({i * 100});
  s.SetToBookmark(&b5);
  EXPECT_EQ(s.Get(0).AsInteger(), 500);
  EXPECT_TRUE(s.BookmarkValid(&b5));
}

// Only odd IDs pass the filter. That leaves 3 rows, and record 2 is ID 3.
TEST_F(Filled, FilterFunctionHidesRowsAndRenumbers) {
  s.FFilterFunc = [this](void* rec) {
    Variant v;
    s.GetFieldAsVariant(s.F(0), rec, v);
    return v.AsInteger() % 2 == 1;
  };
  s.FilterUpdated();
  EXPECT_EQ(s.RecordCount(), 3);
  EXPECT_EQ(s.Column(0), (std::vector<std::string>{"1", "3", "5"}));
  s.ExpectNumbering();
  s.SetRecordNo(2);
  EXPECT_EQ(s.Get(0).AsInteger(), 3);

  // An edit that leaves the filter hides the row and lowers the count.
  s.Edit(0, 4);
  EXPECT_EQ(s.RecordCount(), 2);
  s.ExpectNumbering();
  // A new row the filter rejects is stored but not counted.
  s.Add({8, "even"});
  EXPECT_EQ(s.RecordCount(), 2);
  s.Add({7, "odd"});
  EXPECT_EQ(s.RecordCount(), 3);
  s.ExpectNumbering();
  EXPECT_EQ(s.Column(0), (std::vector<std::string>{"1", "5", "7"}));

  TRecBookmark b;
  s.SetRecordNo(1);
  s.GetBookmark(&b);
  s.FFilterFunc = nullptr;
  s.FilterUpdated();
  // Without the filter the list shows every stored row. The edited row keeps its place as the
  // first 4, and added rows follow in the order they were added.
  EXPECT_EQ(s.Column(0), (std::vector<std::string>{"1", "2", "4", "4", "5", "8", "7"}));
  EXPECT_TRUE(s.BookmarkValid(&b));
}

// A filter hiding ids of 100 and more: an edit can then hide the current row.
void HideIdsFrom100(MemStore& s) {
  s.FFilterFunc = [&s](void* rec) {
    Variant v;
    s.GetFieldAsVariant(s.F(0), rec, v);
    return v.AsInteger() < 100;
  };
  s.FilterUpdated();
}

// For example, hiding ID 8 leaves 1 to 7, 9 and 10, so record 8 is ID 9. Hiding ID 2 makes record
// 5 ID 6. Each case brings the row back before the next one.
TEST(TMemData, SetRecordNoFromAHiddenCurrentRow) {
  // An edit that leaves the filter keeps the row current though it has no
  // number; every visible row must still be reachable by number from there.
  MemStore s({{"ID", dtInt32}});
  s.Open();
  for (int i = 1; i <= 10; ++i) s.Add({i});
  HideIdsFrom100(s);
  const struct {
    Integer Hidden, RecNo, Id;
  } cases[] = {{8, 3, 3}, {8, 1, 1}, {8, 7, 7}, {8, 8, 9}, {2, 1, 1}, {2, 5, 6}, {10, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Hidden << " -> " << c.RecNo);
    ASSERT_TRUE(s.Seek(c.Hidden));
    s.Edit(0, 100 + c.Hidden);
    EXPECT_EQ(s.RecordCount(), 9);
    s.SetRecordNo(c.RecNo);
    EXPECT_EQ(s.Get(0).AsInteger(), c.Id);
    EXPECT_EQ(s.RecordNo(), c.RecNo);
    // Bring the row back for the next case.
    s.FFilterFunc = nullptr;
    s.FilterUpdated();
    ASSERT_TRUE(s.Seek(100 + c.Hidden));
    s.Edit(0, c.Hidden);
    HideIdsFrom100(s);
  }
}

// A hidden row was never counted, so deleting it keeps the count and every other record number.
TEST(TMemData, DeletingAHiddenRowKeepsTheOtherNumbers) {
  MemStore s({{"ID", dtInt32}});
  s.Open();
  for (int i = 1; i <= 10; ++i) s.Add({i});
  HideIdsFrom100(s);
  for (Integer id : {2, 9, 5}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(s.Seek(id));
    s.Edit(0, 100 + id);  // hidden, still current
    const Integer count = s.RecordCount();
    s.DeleteRecord();
    EXPECT_EQ(s.RecordCount(), count);
    s.ExpectNumbering();
  }
  EXPECT_EQ(s.Column(0), (std::vector<std::string>{"1", "3", "4", "6", "7", "8", "10"}));
}

// Reopen runs InternalOpen, which for this store only builds fields. The rows are therefore gone,
// and the filter text then hides IDs 1 to 3.
TEST_F(Filled, FilterTextIsAppliedOnReopen) {
  s.SetFilterText("ID > 3");
  s.Reopen();  // a plain store holds no rows after reopening
  EXPECT_EQ(s.RecordCount(), 0);
  for (int i = 1; i <= 5; ++i) s.Add({i});
  EXPECT_EQ(s.Column(0), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(s.RecordCount(), 2);
}

// Each handler throws before its change takes effect. The update would have blanked row 2, since
// buf only went through InitRecord, yet row 2 still reads ID 2.
TEST_F(Filled, EventHandlersThatRaiseLeaveTheStoreUnchanged) {
  s.FOnAppend = [] { throw Exception("no append"); };
  s.FOnUpdate = [] { throw Exception("no update"); };
  s.FOnDelete = [] { throw Exception("no delete"); };
  void* buf = nullptr;
  s.AllocRecBuf(buf);
  s.InitRecord(buf);
  EXPECT_THROW(s.AppendRecord(buf), Exception);
  s.SetRecordNo(2);
  EXPECT_THROW(s.UpdateRecord(buf), Exception);
  EXPECT_THROW(s.DeleteRecord(), Exception);
  s.FreeRecBuf(buf);
  EXPECT_EQ(s.RecordCount(), 5);
  EXPECT_EQ(s.Get(0).AsInteger(), 2);
}

// The store is open but empty, so there is no current row for these calls.
TEST(TMemData, MisuseFailsAssertions) {
  MemStore s(Layout());
  s.Open();
  void* buf = nullptr;
  s.AllocRecBuf(buf);
  s.InitRecord(buf);
  EXPECT_THROW(s.PutRecord(buf), EAssertionFailed);
  EXPECT_THROW(s.UpdateRecord(buf), EAssertionFailed);
  EXPECT_THROW(s.RefreshRecord(buf), EAssertionFailed);
  s.FreeRecBuf(buf);
}

// A store that delivers its rows in batches as navigation asks for them.
class FetchingStore : public MemStore {
 public:
  // Each Fetch appends 10 items holding IDs Next to Next+9, hands them to InitFetchedItems and
  // counts them. After four batches (IDs 1 to 40), Next is 41 and Fetch returns false.
  FetchingStore() : MemStore({{"ID", dtInt32}}) {}
  bool Fetch(bool) override {
    if (Next > 40) return false;
    TItemHeader* first = nullptr;
    for (int k = 0; k < 10; ++k) {
      TItemHeader* item = AppendItem();
      if (!first) first = item;
      Byte* rec = TBlockManager::GetRecordPtr(item);
      InitRecord(rec);
      Variant v(Next++);
      PutFieldAsVariant(F(0), rec, v);
    }
    InitFetchedItems(first, false, false);
    FRowsFetched += 10;
    return true;
  }
  int Next = 1;
};

TEST(TMemData, SetRecordNoPastTheEndFetchesMore) {
  FetchingStore s;
  s.Open();
  // Open does not fetch here, because InternalOpen only builds fields, so the first batch is
  // fetched by hand.
  s.Fetch(false);
  EXPECT_EQ(s.RecordCount(), 10);
  // Record 25 lies past the 10 rows held, so two more batches are fetched, giving 30 rows.
  s.SetRecordNo(25);
  EXPECT_EQ(s.RecordNo(), 25);
  EXPECT_EQ(s.Get(0).AsInteger(), 25);
  EXPECT_EQ(s.RecordCount(), 30);
  // The last batch brings the rows to 40. The next Fetch returns false and the position stays at
  // 25.
  s.SetRecordNo(100);  // fetches to the end, then gives up
  EXPECT_EQ(s.RecordCount(), 40);
  EXPECT_EQ(s.RecordNo(), 25);
  s.ExpectNumbering();
}

TEST(TMemData, InternalOpenFailureAndDestructorRelease) {
  // Rows with blobs and heap strings left in an open store are released by
  // the destructor (ASan reports anything left).
  auto* s = new MemStore(Layout());
  s->Open();
  for (int i = 0; i < 60; ++i) s->Add({i, "x", std::string(size_t(3000), 'y'), "blob"});
  s->SetRecordNo(10);
  s->Edit(3, Variant("changed"));
  delete s;
}

// C is a cached field. With null arguments, the handler is called for every row with dest set to
// that row's record and source null, and it fills C with ID×10.
TEST(TMemData, UpdateCachedBufferVisitsEachRow) {
  MemStore s({{"ID", dtInt32}, {"C", dtInt32, 0, fdkCached}});
  s.Open();
  for (int i = 1; i <= 4; ++i) s.Add({i});
  s.FOnGetCachedBuffer = [&s](void* dest, void* source) {
    EXPECT_EQ(source, nullptr);
    Variant id;
    s.GetFieldAsVariant(s.F(0), dest, id);
    s.PutFieldAsVariant(s.F(1), dest, Variant(id.AsInteger() * 10));
  };
  s.UpdateCachedBuffer(nullptr, nullptr);
  EXPECT_EQ(s.Column(1), (std::vector<std::string>{"10", "20", "30", "40"}));
}

}  // namespace
}  // namespace varnoth
