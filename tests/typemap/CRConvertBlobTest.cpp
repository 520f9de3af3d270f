// Converters from dtBlob, dtMemo and dtWideMemo.
#include <gtest/gtest.h>

#include <vector>

#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

using test::Buffer;
using test::Opts;

// Blob converters take their source as the address of a slot that holds the TBlob pointer; Slot
// returns that address, and the destructor frees the blob with Free.
class BlobSource {
 public:
  explicit BlobSource(const std::vector<Byte>& bytes, bool unicode = false) : FBlob(new TBlob(unicode)) {
    // An empty vector writes nothing and leaves a blob of size zero, which the table reads as 0
    // with csSuccess.
    if (!bytes.empty()) FBlob->Write(0, Cardinal(bytes.size()), bytes.data());
    FSlot = FBlob;
  }
  ~BlobSource() { FBlob->Free(); }
  void* Slot() { return &FSlot; }

 private:
  TBlob* FBlob;
  void* FSlot;
};

struct Row {
  Word D;
  std::vector<Byte> Bytes;
  bool Ignore;
  TConvertStatus Status;
  const char* Expected;
};

// The raw bytes of a timestamp with only the date fields set, used as the blob's content.
std::vector<Byte> Stamp(int y, int mo, int d) {
  TSQLTimeStamp ts;
  ts.Year = SmallInt(y), ts.Month = Word(mo), ts.Day = Word(d);
  std::vector<Byte> r(16);
  std::memcpy(r.data(), &ts, 16);
  return r;
}

// A blob whose size does not match the fixed width fails. "<untouched>" means nothing was written;
// with Ignore, the converter still writes what it can. Six bytes into dtInt32 fail, and with
// Ignore the first four bytes give 1. For dtBoolean, {0,1} reads as true (FFFF).
TEST(BlobConverters, FixedWidthTable) {
  const Row rows[] = {
      {dtInt32, {1, 0, 0, 0}, false, csSuccess, "1"},
      {dtInt32, {}, false, csSuccess, "0"},
      {dtInt32, {1, 0, 0, 0, 0, 0}, false, csInvalidBlobValue, "<untouched>"},
      {dtInt32, {1, 0, 0, 0, 0, 0}, true, csInvalidBlobValue, "1"},
      {dtInt64, {1, 0, 0}, true, csInvalidBlobValue, "-6076574518409691135"},  // five bytes keep 0xAB
      {dtBoolean, {0, 1}, false, csSuccess, "FFFF"},
      {dtBoolean, {0, 0, 1}, false, csInvalidBlobValue, "<untouched>"},
      {dtBoolean, {0}, true, csInvalidBlobValue, "0000"},
      {dtDate, {0xFF, 0xFF, 0xFF, 0xFF}, false, csInvalidDateTimeValue, "-1"},
      {dtDate, {0xFF, 0xFF, 0xFF, 0xFF}, true, csInvalidDateTimeValue, "693594"},
      {dtDate, {0, 0, 0, 0}, false, csSuccess, "0"},
      {dtTime, {0xFF, 0xFF, 0xFF}, true, csInvalidDateTimeValue, "0"},
      {dtDateTime, {1, 2, 3}, true, csInvalidBlobValue, "59926521600000"},
      {dtSQLTimeStamp, Stamp(2021, 2, 30), false, csInvalidSQLTimeStampValue, "2021-2-30 0:0:0.0"},
      {dtSQLTimeStamp, Stamp(2021, 2, 30), true, csInvalidSQLTimeStampValue, "1899-12-30 0:0:0.0"},
      {dtSQLTimeStamp, Stamp(2020, 2, 29), false, csSuccess, "2020-2-29 0:0:0.0"},
  };
  for (const Row& r : rows) {
    BlobSource blob(r.Bytes);
    Buffer dst;
    Opts o;
    o.Ignore = r.Ignore;
    EXPECT_EQ(test::Run(dtBlob, r.D, blob.Slot(), dst.Bytes, o), r.Status) << r.D;
    EXPECT_EQ(test::Show(r.D, dst), r.Expected) << r.D;
  }
}

TEST(BlobConverters, ByteArraysWithOffsets) {
  BlobSource blob({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  Buffer d;
  TConvertInfo info;
  Opts o;
  o.DestLen = 16;
  // Ten blob bytes into a DestLen of 16 are zero-padded to 16; the 17th byte still shows the
  // buffer's 0xAB, and info.DestLen reports the 10 bytes actually copied.
  ASSERT_EQ(test::Run(dtBlob, dtBytes, blob.Slot(), d.Bytes, o, &info), csSuccess);
  EXPECT_EQ(test::Show(dtBytes, d, 17), "00010203040506070809000000000000AB");
  EXPECT_EQ(info.DestLen, 10);
  // SourceOffset 4 skips the first four blob bytes: 04..09 is copied, then zeros up to 16.
  o.SourceOffset = 4;
  ASSERT_EQ(test::Run(dtBlob, dtBytes, blob.Slot(), d.Bytes, o, &info), csSuccess);
  EXPECT_EQ(test::Show(dtBytes, d, 16), "04050607080900000000000000000000");

  Buffer v;
  o = Opts{};
  o.DestLen = 4;
  EXPECT_EQ(test::Run(dtBlob, dtVarBytes, blob.Slot(), v.Bytes, o), csBinaryTruncated);
  EXPECT_TRUE(v.Untouched());
  o.Ignore = true;
  // With Ignore, the 2-byte length prefix reads 4 (0400), followed by the first four blob bytes;
  // the byte after them keeps 0xAB.
  EXPECT_EQ(test::Run(dtBlob, dtVarBytes, blob.Slot(), v.Bytes, o), csBinaryTruncated);
  EXPECT_EQ(test::Show(dtBytes, v, 7), "040000010203AB");

  // An offset past the end reads nothing (and never past the blob).
  Buffer p;
  o = Opts{};
  o.SourceOffset = 20, o.DestLen = 4, o.Ignore = true;
  // An offset of 20 is past the 10-byte blob, so nothing is read and the result is truncated with
  // an all-zero destination.
  EXPECT_EQ(test::Run(dtBlob, dtBytes, blob.Slot(), p.Bytes, o), csBinaryTruncated);
  EXPECT_EQ(test::Show(dtBytes, p, 4), "00000000");

  // A destination offset beyond the room writes nothing past the capacity.
  for (Word kind : {dtBytes, dtVarBytes}) {
    for (bool ignore : {false, true}) {
      Buffer q;
      o = Opts{};
      o.DestLen = 4, o.DestOffset = 6, o.Ignore = ignore;
      EXPECT_EQ(test::Run(dtBlob, kind, blob.Slot(), q.Bytes, o), csBinaryTruncated) << kind;
      // Bytes from index 2 onward must keep 0xAB; the first two may hold a dtVarBytes length
      // prefix.
      for (int k = 2; k < 32; ++k) EXPECT_EQ(q.Bytes[k], 0xAB) << kind << " byte " << k;
    }
  }

  TStringHeap heap;
  void* slot = nullptr;
  o = Opts{};
  o.Heap = &heap;
  o.DestLen = 100;
  // dtExtVarBytes allocates its block from the heap and stores the pointer in the slot; the block
  // starts with the Word length, here 10.
  ASSERT_EQ(test::Run(dtBlob, dtExtVarBytes, blob.Slot(), &slot, o), csSuccess);
  EXPECT_EQ(*static_cast<Word*>(slot), 10);
  heap.DisposeBuf(slot);

  BlobSource empty({});
  TVariantObject* var = new TVariantObject;
  void* vslot = var;
  // An empty blob becomes an empty variant array, and SourceLen reports 0 bytes read.
  ASSERT_EQ(test::Run(dtBlob, dtVariant, empty.Slot(), &vslot, Opts{}, &info), csSuccess);
  EXPECT_TRUE(var->GetValue().IsArray());
  EXPECT_EQ(var->GetValue().ElementCount(), 0);
  EXPECT_EQ(info.SourceLen, 0);
  var->Free();
}

TEST(BlobConverters, MemosToText) {
  std::vector<Byte> hundred(100, 'x');
  BlobSource memo(hundred);
  Buffer d;
  TConvertInfo info;
  Opts o;
  o.DestLen = 20;
  // A 100-byte memo into DestLen 20 gives 20 characters and still csSuccess, not a truncation
  // status.
  ASSERT_EQ(test::Run(dtMemo, dtString, memo.Slot(), d.Bytes, o, &info), csSuccess);
  EXPECT_EQ(test::Show(dtString, d), String(20, 'x'));
  // dtBlob shown as text reads like a memo.
  Buffer w;
  ASSERT_EQ(test::Run(dtBlob, dtWideString, memo.Slot(), w.Bytes, o), csSuccess);
  EXPECT_EQ(test::Show(dtWideString, w), String(20, 'x'));

  BlobSource withNul({'a', 'b', 'c', 'd', 0, 'e'});
  Buffer n;
  // The text stops at the embedded NUL, so only "abcd" arrives.
  ASSERT_EQ(test::Run(dtMemo, dtString, withNul.Slot(), n.Bytes, o), csSuccess);
  EXPECT_EQ(test::Show(dtString, n), "abcd");

  // A unicode blob holding UTF-16LE bytes for "abc".
  BlobSource wide({'a', 0, 'b', 0, 'c', 0}, true);
  Buffer ww;
  ASSERT_EQ(test::Run(dtWideMemo, dtWideString, wide.Slot(), ww.Bytes, o), csSuccess);
  EXPECT_EQ(test::Show(dtWideString, ww), "abc");
  TStringHeap heap;
  void* slot = nullptr;
  o.Heap = &heap;
  ASSERT_EQ(test::Run(dtWideMemo, dtExtString, wide.Slot(), &slot, o), csSuccess);
  EXPECT_STREQ(static_cast<char*>(slot), "abc");
  heap.DisposeBuf(slot);
  // The dtMemo converter raises EAssertionFailed when given a unicode blob.
  EXPECT_THROW(test::Run(dtMemo, dtString, wide.Slot(), d.Bytes, o), EAssertionFailed);
}

}  // namespace
}  // namespace varnoth
