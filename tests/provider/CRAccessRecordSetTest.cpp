// The provider record set over the test provider: property codes, the record
// layout, the block fetch loop with its failures, navigation and life cycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/SysUtils.h"
#include "provider/CRAccess.h"
#include "tests/support/TestProvider.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::TestColumn;
using test::TestResult;
using test::TestServer;
using test::TTestRecordSet;
using testing::HasSubstr;

// A numbered table: column "id" holds 1..Count.
TestResult Numbers(Integer Count) {
  TestResult r;
  // Only id is tied to table "t". Names run "n1", "n2" and so on.
  r.Columns = {{.Name = "id", .DataType = dtInt32, .Table = "t"}, {.Name = "name", .DataType = dtString, .Length = 10}};
  for (Integer i = 1; i <= Count; ++i) r.Rows.push_back({Variant(i), Variant(String("n") + IntToStr(i))});
  return r;
}

// A record set that allocates a fetch buffer, as real providers do.
class TBufferedRecordSet : public TTestRecordSet {
 public:
  void AllocFetchBuffer() override {
    // A fixed 64-byte buffer is counted, so tests can see when the record set frees it (pointer
    // nullptr, size 0).
    FFetchBuffer = std::malloc(64);
    FFetchBufferSize = 64;
    ++Allocations;
  }
  void InternalClose() override {
    // Counts closes through the pointer, then runs the base close so cleanup still happens.
    if (CloseCounter) ++*CloseCounter;
    TTestRecordSet::InternalClose();
  }
  Integer Allocations = 0;
  Integer* CloseCounter = nullptr;
};

class RecordSetTest : public testing::Test {
 protected:
  void Open(Integer Rows, Integer FetchRows = 25, bool UniDirectional = false) {
    // Every statement answers the same Rows-row table. The fetch properties are set before Open.
    Server.Responder = [Rows](const String&, const std::vector<Variant>&) { return Numbers(Rows); };
    RS->SetServer(&Server);
    RS->SetSQL("SELECT * FROM t");
    RS->SetProp(prFetchRows, FetchRows);
    RS->SetProp(prUniDirectional, UniDirectional);
    RS->Open();
  }
  // Reads every record forwards, answering the ids.
  std::vector<Integer> ReadIds() {
    std::vector<Integer> ids;
    void* buf = nullptr;
    RS->AllocRecBuf(buf);
    RS->SetToBegin();
    for (;;) {
      RS->GetNextRecord(buf);
      // Eof is checked after GetNextRecord, because the call that moves past the last record sets
      // Eof instead of giving a record.
      if (RS->Eof()) break;
      Variant v;
      RS->GetFieldAsVariant(RS->Fields().Items(0), buf, v);
      ids.push_back(VarToInteger(v));
    }
    RS->FreeRecBuf(buf);
    return ids;
  }
  Integer ListLength() {
    Integer n = 0;
    // Counts items by following Next from the first.
    for (TItemHeader* i = RS->GetFirstItem(); i; i = i->Next) ++n;
    return n;
  }
  Integer Blocks() {
    Integer n = 0;
    // Counts blocks in the block manager's list.
    for (TBlockHeader* b = RS->BlockMan->FirstBlock; b; b = b->Next) ++n;
    return n;
  }

  TestServer Server;
  TObjectPtr<TBufferedRecordSet> RS{NewObject<TBufferedRecordSet>()};
};

std::vector<Integer> Range(Integer From, Integer To) {
  // Inclusive of both ends, and empty when From > To (for example Range(1, 0)).
  std::vector<Integer> v;
  for (Integer i = From; i <= To; ++i) v.push_back(i);
  return v;
}

// ---- property codes -----------------------------------------------------------------------

TEST_F(RecordSetTest, FetchAllAndUniDirectionalExcludeEachOther) {
  RS->SetProp(prFetchAll, true);
  RS->SetProp(prUniDirectional, true);
  EXPECT_FALSE(RS->FFetchAll);  // 10 clears fetch-all
  RS->SetProp(prFetchAll, true);
  EXPECT_FALSE(RS->FFetchAll);  // never true when unidirectional
  RS->SetProp(prUniDirectional, false);
  // A fetch-all lock makes later requests for fetch-all ignored until it is lifted.
  RS->SetProp(prLockFetchAll, true);
  RS->SetProp(prFetchAll, true);
  EXPECT_FALSE(RS->FFetchAll);  // ignored while locked
  RS->SetProp(prLockFetchAll, false);
  RS->SetProp(prFetchAll, true);
  Variant v;
  ASSERT_TRUE(RS->GetProp(prFetchAll, v));
  EXPECT_TRUE(VarToBool(v));
}

TEST_F(RecordSetTest, FetchRowsFreesTheFetchBufferOnlyOnAChange) {
  RS->SetProp(prFetchRows, 10);
  RS->AllocFetchBuffer();
  // The same value again keeps the buffer. A different value frees it and zeroes its size.
  RS->SetProp(prFetchRows, 10);
  EXPECT_NE(RS->FFetchBuffer, nullptr);
  RS->SetProp(prFetchRows, 11);
  EXPECT_EQ(RS->FFetchBuffer, nullptr);
  EXPECT_EQ(RS->FFetchBufferSize, 0);
  EXPECT_EQ(RS->FFetchRows, 11);
}

TEST_F(RecordSetTest, CodesAcceptedAndRefused) {
  struct Case {
    Integer Prop;
    Variant Value;
  } cases[] = {{prRoAfterUpdate, true}, {prUpdatingTable, String("dept")}, {prKeyFields, String("a;b")},
               {prCompressBlobMode, 2},  {prInsertAllSetFields, true},       {prLiveBlockOnSmartFetch, false}};
  // Each of these codes is accepted by SetProp, and the values show up in the fields and the
  // command.
  for (const Case& c : cases) EXPECT_TRUE(RS->SetProp(c.Prop, c.Value)) << c.Prop;
  EXPECT_EQ(RS->FUpdatingTable, "dept");
  EXPECT_EQ(RS->GetCommand()->FCompressBlob, TCompressBlobMode(2));
  Variant v;
  ASSERT_TRUE(RS->GetProp(prKeyFields, v));
  EXPECT_EQ(VarToStr(v), "a;b");
  // An unknown code in SetProp and prFetchRows in GetProp are both refused with a message that
  // quotes a code.
  EXPECT_THAT(test::RaisedMessage([&] { RS->SetProp(7, true); }), HasSubstr("7 ("));
  EXPECT_THAT(test::RaisedMessage([&] { RS->GetProp(prFetchRows, v); }), HasSubstr("11 ("));
}

// ---- record layout ------------------------------------------------------------------------

TEST(RecordSetLayout, AreasFollowTheDataInOrder) {
  struct Case {
    const char* Name;
    std::vector<TestColumn> Columns;
    bool InsertAllSetFields;
    bool SmartFetch;
    std::vector<Integer> Offsets;
    // Expected field offsets, data size, the offset of each trailing area in order, and the whole
    // record size.
    Integer DataSize, Changed, Encrypt, FetchState, RefCount, ItemPtr, RecordSize;
  } cases[] = {
      {"plain", {{.Name = "a", .DataType = dtInt32}, {.Name = "b", .DataType = dtString, .Length = 4}},
       false, false, {0, 4}, 9, 11, 11, 11, 11, 11, 12},
      // A wide string after an odd-sized field starts at the next even offset.
      {"wide", {{.Name = "s", .DataType = dtString, .Length = 2}, {.Name = "w", .DataType = dtWideString, .Length = 2}},
       true, false, {0, 4}, 10, 12, 13, 13, 13, 13, 14},
      {"smart", {{.Name = "a", .DataType = dtInt32}},
       false, true, {0}, 4, 5, 5, 5, 6, 10, 10 + Integer(sizeof(void*))},
  };
  for (const Case& c : cases) {
    TestServer server;
    server.Responder = [&](const String&, const std::vector<Variant>&) {
      TestResult r;
      r.Columns = c.Columns;
      return r;
    };
    auto rs = test::NewTestRecordSet(server, "SELECT");
    rs->SetProp(prInsertAllSetFields, c.InsertAllSetFields);
    if (c.SmartFetch) rs->FSmartFetchState = sfMetaInfo;
    rs->GetCommand()->Execute();
    rs->InitFields();
    for (size_t i = 0; i < c.Offsets.size(); ++i) EXPECT_EQ(rs->Fields().Items(Integer(i))->Offset(), c.Offsets[i]) << c.Name;
    EXPECT_EQ(rs->DataSize(), c.DataSize) << c.Name;
    EXPECT_EQ(rs->FChangedIndicatorOffset, c.Changed) << c.Name;
    EXPECT_EQ(rs->FEncryptStateOffset, c.Encrypt) << c.Name;
    EXPECT_EQ(rs->FFetchStateOffset, c.FetchState) << c.Name;
    EXPECT_EQ(rs->FRefCountOffset, c.RefCount) << c.Name;
    EXPECT_EQ(rs->FItemPtrOffset, c.ItemPtr) << c.Name;
    EXPECT_EQ(rs->RecordSize(), c.RecordSize) << c.Name;
    // The engine's null byte of field n sits at DataSize + n - 1.
    TFieldDesc* last = rs->Fields().Items(rs->Fields().Count() - 1);
    void* buf = nullptr;
    rs->AllocRecBuf(buf);
    EXPECT_EQ(rs->NullPtr(buf, last) - static_cast<Byte*>(buf), c.DataSize + last->FieldNo() - 1) << c.Name;
    rs->FreeRecBuf(buf);
    rs->FSmartFetchState = sfNone;
  }
}

TEST(RecordSetLayout, ChangedBitsOnlyWithInsertAllSetFields) {
  TestServer server;
  server.Responder = [](const String&, const std::vector<Variant>&) { return Numbers(0); };
  auto rs = test::NewTestRecordSet(server, "SELECT");
  rs->GetCommand()->Execute();
  rs->InitFields();
  void* buf = nullptr;
  rs->AllocRecBuf(buf);
  TFieldDesc* name = rs->Fields().Items(1);
  rs->SetChanged(name, buf, true);
  // Without InsertAllSetFields there is no changed area, so SetChanged has no effect and
  // GetChanged answers false.
  EXPECT_FALSE(rs->GetChanged(name, buf));
  rs->FreeRecBuf(buf);

  rs->SetProp(prInsertAllSetFields, true);
  // The layout is rebuilt after the property changes, so buffers from before it are freed first.
  rs->InitFields();
  name = rs->Fields().Items(1);
  rs->AllocRecBuf(buf);
  rs->SetChanged(name, buf, true);
  EXPECT_TRUE(rs->GetChanged(name, buf));
  EXPECT_FALSE(rs->GetChanged(rs->Fields().Items(0), buf));
  rs->InitRecord(buf);
  // The changed bit is per field, and InitRecord clears it.
  EXPECT_FALSE(rs->GetChanged(name, buf));
  rs->FreeRecBuf(buf);
}

// ---- the fetch loop -----------------------------------------------------------------------

TEST_F(RecordSetTest, BlocksArriveAsTheRecordsAreRead) {
  Open(60);
  // Open fetches only the first block.
  EXPECT_EQ(Server.Joined(), "execute SELECT * FROM t|fetch 1");
  EXPECT_EQ(RS->RecordCount(), 25);
  EXPECT_EQ(ReadIds(), Range(1, 60));
  // 60 rows arrive as 25 + 25 + 10, one block each time reading runs past the loaded records.
  EXPECT_EQ(Server.Joined(), "execute SELECT * FROM t|fetch 1|fetch 2|fetch 3");
  EXPECT_EQ(RS->RecordCount(), 60);
  EXPECT_EQ(RS->RowsFetched(), 60);
  EXPECT_TRUE(RS->NoCountData());
  // The cursor is exhausted: the fetch buffer is given back.
  EXPECT_EQ(RS->FFetchBuffer, nullptr);
  EXPECT_EQ(RS->GetCommand()->GetCursorState(), csFetched);
}

TEST_F(RecordSetTest, ShortBlockStopsTheCounts) {
  // The server caps blocks at 10 while FetchRows is 25, so the first block comes back short.
  Server.MaxRowsPerBlock = 10;
  Open(30);
  EXPECT_TRUE(RS->NoCountData());
  EXPECT_EQ(RS->RecordCount(), 10);
  EXPECT_EQ(ReadIds(), Range(1, 30));
  // After the short block, RecordCount and RowsFetched stay at 10 even though all 30 rows reach
  // the item list.
  EXPECT_EQ(RS->RecordCount(), 10);
  EXPECT_EQ(RS->RowsFetched(), 10);
  EXPECT_EQ(ListLength(), 30);
}

TEST_F(RecordSetTest, EmptyResultLeavesNoBlock) {
  Open(0);
  // With zero rows, no block is kept and the item list stays empty.
  EXPECT_EQ(Blocks(), 0);
  EXPECT_EQ(RS->GetFirstItem(), nullptr);
  EXPECT_TRUE(ReadIds().empty());
}

TEST_F(RecordSetTest, FetchAllReadsEveryBlockOnOpen) {
  RS->SetProp(prFetchAll, true);
  Open(51, 10);
  EXPECT_EQ(RS->RecordCount(), 51);
  // 51 rows in blocks of 10 make six blocks, the last one holding a single row.
  EXPECT_EQ(Blocks(), 6);
}

TEST_F(RecordSetTest, UniDirectionalReusesOneBlockAndKeepsNumbering) {
  Open(60, 25, true);
  std::vector<Integer> ids;
  std::vector<Integer> recNos;
  RS->SetToBegin();
  for (;;) {
    RS->GetNextRecord(nullptr);
    if (RS->Eof()) break;
    // Unidirectional mode never keeps more than one block, yet RecordNo counts on across blocks.
    EXPECT_LE(Blocks(), 1);
    Variant v;
    RS->GetFieldAsVariant(RS->Fields().Items(0), TBlockManager::GetRecordPtr(RS->GetCurrentItem()), v);
    ids.push_back(VarToInteger(v));
    recNos.push_back(RS->RecordNo());
  }
  EXPECT_EQ(ids, Range(1, 60));
  EXPECT_EQ(recNos, Range(1, 60));
  RS->GetPriorRecord(nullptr);
  // Moving back from the end goes straight to Bof.
  EXPECT_TRUE(RS->Bof());
}

TEST_F(RecordSetTest, UniDirectionalDeleteAtBlockEndLoadsTheNextBlock) {
  Open(30, 5, true);
  for (Integer i = 0; i < 5; ++i) RS->GetNextRecord(nullptr);
  ASSERT_EQ(RS->GetCurrentItem(), RS->GetLastItem());
  // After five reads in blocks of 5, the current item is the block's last one. Deleting it loads
  // the next block.
  RS->DeleteRecord();
  ASSERT_NE(RS->GetCurrentItem(), nullptr);
  Variant v;
  RS->GetFieldAsVariant(RS->Fields().Items(0), TBlockManager::GetRecordPtr(RS->GetCurrentItem()), v);
  EXPECT_EQ(VarToInteger(v), 6);
  // Id 6 becomes current and is numbered 5, since one record before it is gone.
  EXPECT_EQ(RS->RecordNo(), 5);
}

// A fetched item must start as a new row whatever its place held before: a
// fresh block is uninitialised memory, a reused one keeps the marks of the
// rows read through it (a stale filter verdict would hide a row).
TEST_F(RecordSetTest, FetchedItemsStartAsNewRows) {
  for (const bool uni : {false, true}) {
    SCOPED_TRACE(uni ? "unidirectional" : "kept blocks");
    RS->Close();
    Open(10, 4, uni);
    std::vector<Integer> ids;
    for (;;) {
      RS->GetNextRecord(nullptr);
      if (RS->Eof()) break;
      TItemHeader* item = RS->GetCurrentItem();
      // The packed fields are read by value.
      const TItemHeader h = *item;
      // In both modes, the current item's block is the head of the block list.
      EXPECT_EQ(static_cast<TBlockHeader*>(h.Block), RS->BlockMan->FirstBlock);
      EXPECT_EQ(h.Flag, flUsed);
      EXPECT_EQ(static_cast<TItemHeader*>(h.Rollback), nullptr);
      EXPECT_EQ(h.Status, isUnmodified);
      EXPECT_EQ(h.UpdateResult, urNone);
      EXPECT_EQ(Integer(h.SavedOrder), 0);
      // Order numbers run on from the blocks before, in the reused block too.
      EXPECT_EQ(Integer(h.Order), Integer(ids.size()) + 1);
      Variant v;
      RS->GetFieldAsVariant(RS->Fields().Items(0), TBlockManager::GetRecordPtr(item), v);
      ids.push_back(VarToInteger(v));
      // Marks the next block must not inherit.
      item->Status = isUpdated;
      item->UpdateResult = urApplied;
      item->FilterResult = fsOmitted;
      item->SavedOrder = 99;
    }
    EXPECT_EQ(ids, Range(1, 10));
  }
}

// The items of every block are linked both ways and numbered on from the
// blocks before, whether a block comes back full or short.
TEST_F(RecordSetTest, LinksAndNumbersRunBothWaysAcrossBlocks) {
  struct Case {
    Integer Rows, FetchRows, MaxPerBlock;
  };
  // Cases: full blocks with a short tail; blocks of 5 capped at 3 rows; one row per block; exactly
  // one full block.
  for (const Case c : {Case{60, 25, 0}, Case{23, 5, 3}, Case{7, 1, 0}, Case{25, 25, 0}}) {
    SCOPED_TRACE(testing::Message() << c.Rows << " rows, " << c.FetchRows << " a block, at most " << c.MaxPerBlock);
    RS.reset(NewObject<TBufferedRecordSet>());
    Server = TestServer();
    Server.MaxRowsPerBlock = c.MaxPerBlock;
    Open(c.Rows, c.FetchRows);
    // Every block is loaded before the list is walked.
    RS->FetchAll();
    std::vector<Integer> forwards, backwards;
    Integer order = 0;
    for (TItemHeader* i = RS->GetFirstItem(); i; i = i->Next) {
      const TItemHeader h = *i;  // packed: read by value
      EXPECT_EQ(Integer(h.Order), ++order);
      EXPECT_EQ(h.Flag, flUsed);
      Variant v;
      RS->GetFieldAsVariant(RS->Fields().Items(0), TBlockManager::GetRecordPtr(i), v);
      forwards.push_back(VarToInteger(v));
    }
    // Walking back by Prev must meet the same ids, so Prev links cross block borders too.
    for (TItemHeader* i = RS->GetLastItem(); i; i = i->Prev) {
      Variant v;
      RS->GetFieldAsVariant(RS->Fields().Items(0), TBlockManager::GetRecordPtr(i), v);
      backwards.insert(backwards.begin(), VarToInteger(v));
    }
    EXPECT_EQ(forwards, Range(1, c.Rows));
    EXPECT_EQ(backwards, forwards);
    // The places left over in short blocks are free, and only those.
    Integer free = 0;
    for (TItemHeader* i = RS->BlockMan->FirstFree; i; i = i->Next) ++free;
    Integer places = 0;
    for (TBlockHeader* b = RS->BlockMan->FirstBlock; b; b = b->Next) places += b->ItemCount;
    EXPECT_EQ(free, places - c.Rows);
  }
}

TEST_F(RecordSetTest, NewBlocksDropTheRecordNumberCache) {
  Open(60);
  Integer count = 0;
  // Builds the cache over the 25 records loaded so far.
  RS->PrepareRecNoCache(count);
  ASSERT_EQ(count, 25);
  RS->FetchAll();
  // A stale cache would answer "no such record" for 40.
  RS->SetRecordNo(40);
  ASSERT_NE(RS->GetCurrentItem(), nullptr);
  EXPECT_EQ(RS->RecordNo(), 40);
}

// ---- failures -----------------------------------------------------------------------------

TEST_F(RecordSetTest, FailedBlockLeavesListFreeListAndCountsAsBefore) {
  // Before the first row, after some rows have their items set up, and
  // after the block is linked.
  enum { kAtBlock, kAtRow, kAfterLinking };
  for (const int where : {kAtBlock, kAtRow, kAfterLinking}) {
    SCOPED_TRACE(where);
    RS.reset(NewObject<TBufferedRecordSet>());
    Server = TestServer();
    // The server fails at block 2's start, at row 29 inside it, or after block 2 is linked.
    if (where == kAtBlock) Server.FailAtBlock = 2;
    if (where == kAtRow) Server.FailAtRow = 29;
    if (where == kAfterLinking) Server.FailProcessAtBlock = 2;
    Open(30);
    EXPECT_THAT(test::RaisedMessage([&] { RS->Fetch(false); }),
                HasSubstr(where == kAtRow ? "failed at row 29" : "failed at block 2"));
    // The fetch loop ends at Eof, with counts, list and blocks left as after the first block.
    EXPECT_TRUE(RS->Eof());
    EXPECT_EQ(RS->RecordCount(), 25);
    EXPECT_EQ(RS->RowsFetched(), 25);
    EXPECT_FALSE(RS->NoCountData());
    EXPECT_EQ(ListLength(), 25);
    TItemHeader* after = RS->GetLastItem()->Next;  // packed: read by value
    EXPECT_EQ(after, nullptr);
    EXPECT_EQ(Blocks(), 1);
    // Nothing of the failed block stays on the free list: new rows get fresh
    // places (AddressSanitizer reports a freed one).
    EXPECT_EQ(RS->BlockMan->FirstFree, nullptr);
    // Appending afterwards takes a fresh place and links it as item 26.
    RS->AppendBlankRecord();
    EXPECT_EQ(ListLength(), 26);
  }
}

TEST_F(RecordSetTest, FailedReusedBlockLeavesAnEmptyList) {
  Server.FailProcessAtBlock = 2;
  Open(30, 25, true);
  EXPECT_THAT(test::RaisedMessage([&] { RS->Fetch(false); }), HasSubstr("failed at block 2"));
  // In unidirectional mode the failed block had replaced the only one, so the list is left empty.
  EXPECT_EQ(RS->GetFirstItem(), nullptr);
  EXPECT_EQ(RS->GetLastItem(), nullptr);
  EXPECT_EQ(RS->GetCurrentItem(), nullptr);
  EXPECT_EQ(Blocks(), 0);
  EXPECT_EQ(RS->BlockMan->FirstFree, nullptr);
  // RecordCount still reports the 25 rows read before the failure.
  EXPECT_EQ(RS->RecordCount(), 25);
  RS->AppendBlankRecord();
  EXPECT_EQ(ListLength(), 1);
}

TEST_F(RecordSetTest, FailedOpenReportsUnpreparesAndResetsTheCursor) {
  std::vector<bool> reported;
  RS->FAfterExecFetch = [&](bool ok) { reported.push_back(ok); };
  Server.FailAtBlock = 1;
  EXPECT_THAT(test::RaisedMessage([&] { Open(10); }), HasSubstr("failed at block 1"));
  // FAfterExecFetch reports false for the failed open. The record set stays inactive and the
  // cursor is reset.
  EXPECT_EQ(reported, std::vector<bool>{false});
  EXPECT_FALSE(RS->Active());
  EXPECT_EQ(RS->GetCommand()->GetCursorState(), csInactive);
  Server.FailAtBlock = 0;
  RS->Open();
  // A second Open reports true and reads every row.
  EXPECT_EQ(reported, (std::vector<bool>{false, true}));
  EXPECT_EQ(ReadIds(), Range(1, 10));
}

TEST_F(RecordSetTest, BreakAndCancel) {
  Open(60);
  RS->BreakFetch();
  // BreakFetch makes the next Fetch raise the cancel message.
  EXPECT_EQ(test::RaisedMessage([&] { RS->Fetch(false); }), "Query opening was canceled during data fetching");

  RS->Close();
  Server.Log.clear();
  RS->Open();  // executing again clears the request
  RS->FOnBeforeFetch = [](bool& Cancel) { Cancel = true; };
  // A handler that sets Cancel makes Fetch return false and marks the cursor fetched.
  EXPECT_FALSE(RS->Fetch(false));
  EXPECT_EQ(RS->GetCommand()->GetCursorState(), csFetched);
  RS->FOnBeforeFetch = nullptr;
  EXPECT_FALSE(RS->Fetch(false));
  // After that, Fetch returns false without the handler too, and the server sees no further fetch.
  EXPECT_EQ(Server.Joined(), "execute SELECT * FROM t|fetch 1");
}

TEST_F(RecordSetTest, FetchRowsOutOfRangeIsRefused) {
  for (Integer rows : {0, -1, 65536}) {
    RS.reset(NewObject<TBufferedRecordSet>());
    // Each bad value makes Open fail and leaves the record set inactive.
    EXPECT_EQ(test::RaisedMessage([&] { Open(5, rows); }), "FetchRows must be 1..65535") << rows;
    EXPECT_FALSE(RS->Active());
  }
  RS.reset(NewObject<TBufferedRecordSet>());
  Open(70000, 65535);
  // 65535 is accepted, so the first block holds 65535 of the 70000 rows.
  EXPECT_EQ(RS->RecordCount(), 65535);
}

// ---- life cycle ---------------------------------------------------------------------------

TEST_F(RecordSetTest, FreeingClosesThroughTheOverrides) {
  Integer closes = 0;
  Server.Responder = [](const String&, const std::vector<Variant>&) { return Numbers(60); };
  auto* rs = NewObject<TBufferedRecordSet>();
  rs->CloseCounter = &closes;
  rs->SetServer(&Server);
  rs->SetSQL("SELECT * FROM t");
  rs->SetProp(prFetchRows, 5);
  rs->Open();
  EXPECT_NE(rs->FFetchBuffer, nullptr);
  FreeAndNil(rs);
  // Freeing an open record set that holds a fetch buffer runs the InternalClose override exactly
  // once.
  EXPECT_EQ(closes, 1);
}

TEST_F(RecordSetTest, ReopenKeepsTheFieldsAndFetchesAgain) {
  Open(30);
  TFieldDesc* field = RS->Fields().Items(0);
  bool reopened = false;
  RS->FOnReopen = [&] { reopened = true; };
  RS->Reopen();
  EXPECT_TRUE(reopened);
  // Reopen fires FOnReopen, keeps the same field descriptor objects and reads again from the first
  // row.
  EXPECT_EQ(RS->Fields().Items(0), field);
  EXPECT_EQ(ReadIds(), Range(1, 30));
}

TEST_F(RecordSetTest, PlainReadsOnlyWithoutConverterSmartFetchOrEOL) {
  Open(1);
  EXPECT_TRUE(RS->PlainFieldReadsSafe());
  RS->FSmartFetchState = sfMetaInfo;
  // Plain reads are refused while the smart fetch state is not sfNone, or while a field has an
  // on-demand converter.
  EXPECT_FALSE(RS->PlainFieldReadsSafe());
  RS->FSmartFetchState = sfNone;
  TOnDemandConverter converter;
  static_cast<TCRFieldDesc*>(RS->Fields().Items(0))->FOnDemandConverter = &converter;
  EXPECT_FALSE(RS->PlainFieldReadsSafe());
  static_cast<TCRFieldDesc*>(RS->Fields().Items(0))->FOnDemandConverter = nullptr;
  // A subclass of the engine never reads plainly unless it opts in.
  EXPECT_FALSE(RS->ReadsFieldsPlainly());
}

}  // namespace
}  // namespace varnoth
