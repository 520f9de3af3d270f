// Converters from dtBytes, dtVarBytes and dtExtVarBytes.
#include <gtest/gtest.h>

#include <vector>

#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

using test::Buffer;
using test::Opts;

// The same bytes as each of the three source kinds.
class ByteSources {
 public:
  // Lays the bytes out three ways: raw, as dtVarBytes with a 2-byte Word length prefix, and as a
  // heap block holding the same prefixed form.
  explicit ByteSources(std::vector<Byte> bytes) : FBytes(std::move(bytes)) {
    std::memcpy(FFixed.Bytes, FBytes.data(), FBytes.size());
    const Word n = Word(FBytes.size());
    std::memcpy(FVar.Bytes, &n, 2);
    std::memcpy(FVar.Bytes + 2, FBytes.data(), FBytes.size());
    // The two extra bytes hold the length prefix that is copied in with FVar's contents.
    FBlock = FHeap.NewBuf(Integer(FBytes.size()) + 2);
    std::memcpy(FBlock, FVar.Bytes, FBytes.size() + 2);
  }
  ~ByteSources() { FHeap.DisposeBuf(FBlock); }
  void* For(Word kind) {
    if (kind == dtBytes) return FFixed.Bytes;
    if (kind == dtVarBytes) return FVar.Bytes;
    // dtExtVarBytes sources are passed as the address of the slot that holds the heap pointer.
    return &FBlock;
  }
  Integer Len() const { return Integer(FBytes.size()); }

 private:
  TStringHeap FHeap;
  std::vector<Byte> FBytes;
  Buffer FFixed, FVar;
  void* FBlock;
};

struct Row {
  Word D;
  std::vector<Byte> Bytes;
  Integer DestLen;
  bool Ignore;
  TConvertStatus Status;
  const char* Expected;
};

std::vector<Byte> DoubleBytes(double d) {
  std::vector<Byte> r(8);
  std::memcpy(r.data(), &d, 8);
  return r;
}
std::vector<Byte> StampBytes(int y, int mo, int d, int h, int mi, int s) {
  TSQLTimeStamp ts;
  ts.Year = SmallInt(y), ts.Month = Word(mo), ts.Day = Word(d), ts.Hour = Word(h), ts.Minute = Word(mi);
  ts.Second = Word(s);
  std::vector<Byte> r(16);
  std::memcpy(r.data(), &ts, 16);
  return r;
}

// Every row runs against all three source kinds and must give the same status and output. {1,2}
// into dtInt8 with Ignore keeps the first byte, 1. {0x61,0,0x62,0,0x63} into dtWideString drops
// the odd last byte, giving "ab". Three text bytes with DestLen 2 truncate, and 15 bytes are not a
// GUID.
TEST(BytesConverters, TableOfValuesForEverySourceKind) {
  const Row rows[] = {
      {dtInt32, {1, 0, 0, 0}, 0, false, csSuccess, "1"},
      {dtUInt32, {1, 0, 0, 0}, 0, false, csSuccess, "1"},
      {dtInt32, {0xFF, 0xFF, 0xFF, 0xFF}, 0, false, csSuccess, "-1"},
      {dtInt32, {1, 2, 3}, 0, false, csInvalidBinaryValue, "<untouched>"},
      {dtInt32, {1, 0, 0}, 0, true, csInvalidBinaryValue, "-1426063359"},  // fourth byte kept (0xAB)
      {dtInt8, {1, 2}, 0, true, csInvalidBinaryValue, "1"},
      {dtFloat, DoubleBytes(1.5), 0, false, csSuccess, "1.5"},
      {dtBoolean, {0, 1}, 0, false, csSuccess, "FFFF"},
      {dtBoolean, {0, 0}, 0, false, csSuccess, "0000"},
      {dtBoolean, {0, 0, 1}, 0, false, csInvalidBinaryValue, "<untouched>"},
      {dtBoolean, {0, 0, 1}, 0, true, csInvalidBinaryValue, "0000"},
      {dtBoolean, {7}, 0, true, csInvalidBinaryValue, "FFFF"},
      {dtDate, {0xFF, 0xFF, 0xFF, 0xFF}, 0, false, csInvalidDateTimeValue, "-1"},
      {dtDate, {0xFF, 0xFF, 0xFF, 0xFF}, 0, true, csInvalidDateTimeValue, "693594"},
      {dtTime, {0xFF, 0xFF, 0xFF, 0xFF}, 0, true, csInvalidDateTimeValue, "0"},
      {dtDateTime, DoubleBytes(-1000), 0, false, csInvalidDateTimeValue, "-1000"},
      {dtDateTime, DoubleBytes(std::nan("")), 0, true, csInvalidDateTimeValue, "59926521600000"},
      {dtDateTime, DoubleBytes(0), 0, false, csSuccess, "0"},
      {dtDateTime, {1, 2, 3}, 0, true, csInvalidBinaryValue, "59926521600000"},
      {dtSQLTimeStamp, StampBytes(0, 0, 0, 0, 0, 0), 0, false, csSuccess, "0-0-0 0:0:0.0"},
      {dtSQLTimeStamp, StampBytes(2023, 2, 29, 0, 0, 0), 0, false, csInvalidSQLTimeStampValue, "2023-2-29 0:0:0.0"},
      {dtSQLTimeStamp, StampBytes(2023, 13, 1, 0, 0, 0), 0, true, csInvalidSQLTimeStampValue, "1899-12-30 0:0:0.0"},
      {dtSQLTimeStamp, StampBytes(2024, 2, 29, 23, 59, 59), 0, false, csSuccess, "2024-2-29 23:59:59.0"},
      {dtSQLTimeStamp, StampBytes(2024, 1, 1, 24, 0, 0), 0, false, csInvalidSQLTimeStampValue, "2024-1-1 24:0:0.0"},
      {dtSQLTimeStamp, StampBytes(0, 0, 0, 10, 30, 0), 0, false, csSuccess, "0-0-0 10:30:0.0"},
      {dtSQLTimeStamp, {1, 2}, 0, false, csInvalidBinaryValue, "<untouched>"},
      {dtString, {0x61, 0x62, 0, 0}, 10, false, csSuccess, "ab"},
      {dtWideString, {0x61, 0, 0x62, 0, 0x63}, 10, false, csSuccess, "ab"},
      {dtString, {0x61, 0x62, 0x63}, 2, false, csStringTruncated, "<untouched>"},
      {dtBytes, {1, 2, 3, 4, 5, 6}, 4, false, csBinaryTruncated, "<untouched>"},
      {dtBytes, {1, 2, 3, 4, 5, 6}, 4, true, csBinaryTruncated, "01020304"},
      {dtBytes, {1, 2}, 4, false, csSuccess, "01020000"},
      {dtGuid, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0, false, csSuccess,
       "{00010203-0405-0607-0809-0A0B0C0D0E0F}"},
      {dtGuid, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 0, false, csInvalidGUIDValue, "<untouched>"},
      {dtGuid, {1}, 0, true, csInvalidGUIDValue, "{00000000-0000-0000-0000-000000000000}"},
  };
  for (const Row& r : rows) {
    ByteSources sources(r.Bytes);
    for (Word kind : {dtBytes, dtVarBytes, dtExtVarBytes}) {
      Buffer dst;
      Opts o;
      // SourceLen is the content length; the var and ext kinds also carry it in their own prefix.
      o.SourceLen = sources.Len();
      o.DestLen = r.DestLen;
      o.Ignore = r.Ignore;
      EXPECT_EQ(test::Run(kind, r.D, sources.For(kind), dst.Bytes, o), r.Status) << kind << "->" << r.D;
      EXPECT_EQ(test::Show(r.D, dst, r.DestLen), r.Expected) << kind << "->" << r.D;
    }
  }
}

TEST(BytesConverters, VariantBlobAndHeapDestinations) {
  ByteSources three({1, 2, 3});
  TVariantObject* v = new TVariantObject;
  void* vslot = v;
  Opts o;
  o.SourceLen = 3;
  // Three bytes become a variant byte array with bounds 0..2.
  ASSERT_EQ(test::Run(dtVarBytes, dtVariant, three.For(dtVarBytes), &vslot, o), csSuccess);
  EXPECT_TRUE(v->GetValue().IsArray());
  EXPECT_EQ(v->GetValue().LowBound(), 0);
  EXPECT_EQ(v->GetValue().HighBound(), 2);
  v->Free();

  TBlob* blob = new TBlob;
  void* bslot = blob;
  o.DestLen = 0;
  // A dtBlob destination with DestLen 0 still receives all 3 bytes.
  ASSERT_EQ(test::Run(dtBytes, dtBlob, three.For(dtBytes), &bslot, o), csSuccess);
  EXPECT_EQ(blob->GetSize(), 3u);
  // DestOffset 2 writes from blob position 2 and replaces the old third byte: {1,2,3} becomes
  // {1,2,1,2,3}.
  o.DestOffset = 2, o.DestLen = 10;
  ASSERT_EQ(test::Run(dtExtVarBytes, dtBlob, three.For(dtExtVarBytes), &bslot, o), csSuccess);
  const TBytes want = {1, 2, 1, 2, 3};
  EXPECT_EQ(blob->GetAsBytes(), want);
  blob->Free();

  TStringHeap heap;
  void* slot = nullptr;
  o = Opts{};
  o.Heap = &heap;
  o.SourceLen = 3;
  o.DestLen = 2;
  o.Ignore = true;
  // DestLen 2 for 3 bytes truncates, and with Ignore the block is still made, with a stored length
  // of 2.
  ASSERT_EQ(test::Run(dtBytes, dtExtVarBytes, three.For(dtBytes), &slot, o), csBinaryTruncated);
  EXPECT_EQ(*static_cast<Word*>(slot), 2);
  heap.DisposeBuf(slot);
}

}  // namespace
}  // namespace varnoth
