// Stored rows keep their blob values packed until something opens them. The
// cases below share, open, replace and free such values the ways the engine
// and the dataset do; the sanitizer judges the references.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/MemDS.h"
#include "tests/core/MemDSFixture.h"
#include "tests/core/MemDataStoreFixture.h"

namespace varnoth {
namespace {

using test::MemStore;
using test::Null;

struct PackedBlobs : ::testing::Test {
  MemStore s{{{"ID", dtInt32}, {"MEMO", dtMemo}, {"WMEMO", dtWideMemo}}};
  std::vector<void*> bufs;

  void SetUp() override { s.Open(); }
  void TearDown() override {
    for (void* b : bufs) {
      s.FreeComplexFields(b, true);
      s.FreeRecBuf(b);
    }
  }
  // The current row's slot of field i, as stored.
  Byte* RowSlot(Integer i) { return s.FieldPtr(TBlockManager::GetRecordPtr(s.CurrentItem), s.F(i)); }
  // A copy of the current row holding references of its own, as the
  // dataset's buffers do.
  void* Copy() {
    void* b = nullptr;
    s.AllocRecBuf(b);
    s.GetRecord(b);
    s.AddRefComplexFields(b, false);
    bufs.push_back(b);
    return b;
  }
  static std::string Text(TBlob* b) { return b->GetAsString(); }
};

TEST_F(PackedBlobs, ValuesReadBackAsWrittenAndStayPackedUntilOpened) {
  const std::string big(150000, 'q');  // more than one piece
  struct Case {
    const char* name;
    Variant memo, wmemo;
  } cases[] = {
      {"null", Null(), Null()},
      {"short", "abc", "żółw"},
      {"several pieces", Variant(big), Variant(big)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.Add({1, c.memo, c.wmemo});
    for (Integer f : {1, 2}) EXPECT_TRUE(TBlobValue::Is(TData::SlotObject(RowSlot(f))));
    // Null marks are read without opening the value.
    EXPECT_EQ(s.GetNull(s.F(1), TBlockManager::GetRecordPtr(s.CurrentItem)), c.memo.IsNull());
    EXPECT_TRUE(TBlobValue::Is(TData::SlotObject(RowSlot(1))));
    for (Integer f : {1, 2}) {
      const Variant v = s.Get(f);
      const Variant& want = f == 1 ? c.memo : c.wmemo;
      EXPECT_EQ(v.IsNull(), want.IsNull());
      if (!want.IsNull()) {
        EXPECT_EQ(v.AsString(), want.AsString());
      }
      EXPECT_EQ(TData::SlotObject(RowSlot(f))->RefCount(), 1);  // the row's, now on the blob
    }
    s.Close();
    s.Open();
  }
}

TEST_F(PackedBlobs, CopiesOfARowShareTheOpenedBlobAndItsReferences) {
  s.Add({1, "abc", Null()});
  void* a = Copy();
  void* b = Copy();
  EXPECT_EQ(TData::SlotObject(RowSlot(1))->RefCount(), 3);  // still packed: row, a, b
  TBlob* opened = s.GetBlob(s.F(1), a);
  EXPECT_EQ(s.GetBlob(s.F(1), b), opened);
  EXPECT_EQ(TData::SlotObject(RowSlot(1)), opened);
  EXPECT_EQ(opened->RefCount(), 3);  // the references moved to the blob
  opened->SetAsString("xyz");
  EXPECT_EQ(s.Get(1).AsString(), "xyz");
  // A copy taken after the opening counts on the blob as well.
  void* c = Copy();
  EXPECT_EQ(opened->RefCount(), 4);
  EXPECT_EQ(Text(s.GetBlob(s.F(1), c)), "xyz");
  for (void* done : {a, b}) {
    s.FreeComplexFields(done, true);
    s.FreeRecBuf(done);
  }
  bufs = {c};
  EXPECT_EQ(opened->RefCount(), 2);
  EXPECT_EQ(Text(s.GetBlob(s.F(1), c)), "xyz");
}

TEST_F(PackedBlobs, ARowEditedThroughItsOpenedBlobRevertsOnCancelAndKeepsOnPost) {
  s.Add({1, "abc", Null()});
  for (bool post : {false, true}) {
    SCOPED_TRACE(post ? "post" : "cancel");
    void* buf = Copy();
    TBlob* blob = s.GetBlob(s.F(1), buf);
    blob->SetAsString(post ? "posted" : "dropped");
    EXPECT_EQ(s.Get(1).AsString(), post ? "posted" : "dropped");  // shared, as a blob is
    if (post)
      s.PostRecord(buf);
    else
      s.CancelRecord(buf);
    EXPECT_EQ(s.Get(1).AsString(), post ? "posted" : "abc");
  }
}

TEST_F(PackedBlobs, ARowWhoseValueIsReplacedLeavesTheOldOneToItsReaders) {
  s.Add({1, "old", Null()});
  void* reader = Copy();
  TBlob* old = s.GetBlob(s.F(1), reader);
  char head[2];
  ASSERT_EQ(old->Read(0, 2, head), 2u);
  // The row's slot takes another object the way a refresh shares one: the
  // held object is released through what the slot reads as.
  auto* fresh = new TBlob(false);
  fresh->SetAsString("new");
  TSharedObject* held = s.InternalGetObject(RowSlot(1));
  void* handle = fresh->GetGCHandle();
  std::memcpy(RowSlot(1), &handle, sizeof handle);
  held->Release();
  EXPECT_EQ(s.Get(1).AsString(), "new");
  char rest[1];
  ASSERT_EQ(old->Read(2, 1, rest), 1u);
  EXPECT_EQ(std::string(head, 2) + rest[0], "old");
  EXPECT_EQ(old->RefCount(), 1);  // the reader's
}

TEST_F(PackedBlobs, UndoCopiesAreCommittedBeforePackingAndCachedRowsStayBlobs) {
  // The stored row commits its blob's undo copy; what is packed is the
  // content last written.
  void* buf = nullptr;
  s.AllocRecBuf(buf);
  s.InitRecord(buf);
  s.CreateComplexFields(buf, true);
  TBlob* blob = s.GetBlob(s.F(1), buf);
  blob->SetAsString("first");
  blob->SetAsString("second");  // the first write took the undo copy
  ASSERT_TRUE(blob->CanRollback());
  s.AppendRecord(buf);  // the row commits it, then packs it
  s.FreeRecBuf(buf);
  EXPECT_TRUE(TBlobValue::Is(TData::SlotObject(RowSlot(1))));
  s.SetCachedUpdates(true);
  // Rows of cached updates keep blobs: their old values are told apart by
  // object.
  s.Add({2, "cached", Null()});
  EXPECT_FALSE(TBlobValue::Is(TData::SlotObject(RowSlot(1))));
  s.RevertRecord();
  EXPECT_EQ(s.Column(1), (std::vector<std::string>{"second"}));
}

// A stream on the dataset's memo keeps reading while the row's value is
// opened, changed and posted under it.
TEST(PackedBlobStream, ReadsThroughAnEditOfTheRowItStandsOn) {
  test::MemDSFixture fx({{"ID", dtInt32}, {"NOTE", dtMemo}});
  fx.AddRow({1, "abcdef"});
  fx.DS->Open();
  TField* note = fx.DS->FieldByName("NOTE");
  TBlobStream reader(note, bmRead);
  char part[3];
  ASSERT_EQ(reader.Read(part, 3), 3);
  EXPECT_EQ(std::string(part, 3), "abc");
  fx.DS->Edit();
  note->SetAsString("uvwxyz");
  fx.DS->Post();
  ASSERT_EQ(reader.Read(part, 3), 3);
  EXPECT_EQ(std::string(part, 3), "xyz");
  EXPECT_EQ(note->AsString(), "uvwxyz");
}

}  // namespace
}  // namespace varnoth
