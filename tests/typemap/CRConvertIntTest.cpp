// Converters from the integer types and dtBoolean.
#include <gtest/gtest.h>

#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

using test::Buffer;
using test::Opts;

// Writes v into the buffer at the storage width of the source type, narrowing through the cast, so
// dtInt8 with -3 stores ShortInt(-3). dtBoolean shares the Word branch with dtUInt16, and every
// type not listed falls to the 64-bit unsigned branch, which in these tests is dtUInt64.
void SourceOf(Buffer& b, Word type, __int128 v) {
  switch (type) {
    case dtInt8: test::Put<ShortInt>(b, ShortInt(v)); break;
    case dtUInt8: test::Put<Byte>(b, Byte(v)); break;
    case dtInt16: test::Put<SmallInt>(b, SmallInt(v)); break;
    case dtUInt16: case dtBoolean: test::Put<Word>(b, Word(v)); break;
    case dtInt32: test::Put<Integer>(b, Integer(v)); break;
    case dtUInt32: test::Put<Cardinal>(b, Cardinal(v)); break;
    case dtInt64: test::Put<Int64>(b, Int64(v)); break;
    default: test::Put<UInt64>(b, UInt64(v)); break;
  }
}

// One conversion case: source and destination types, the source value, the destination length and
// scale passed through Opts, whether errors are ignored, the status Run must return and the text
// Show must give. Rows with an error status and Ignore false expect "<untouched>".
struct Row {
  Word S, D;
  // __int128 lets one field hold both INT64_MIN and UINT64_MAX; SourceOf narrows it to the source
  // width.
  __int128 Value;
  Integer DestLen, DestScale;
  bool Ignore;
  TConvertStatus Status;
  const char* Expected;
};

// Kept as __int128 so the row initialisers do not overflow; Pow63 >> 32 is 2^31, one above the
// Int32 maximum, used for the UInt32 to Int32 row.
constexpr __int128 U64Max = UINT64_MAX;
constexpr __int128 Pow63 = __int128(1) << 63;

// With Ignore set, an out-of-range value is clamped to the destination's nearest bound while the
// status still reports the error: 200 into dtInt8 gives 127, -200 gives -128, and -1 into dtUInt32
// gives 0. Without Ignore the rows expect the destination to be left unwritten. A Boolean source
// reads any nonzero Word as 1 (0x0100 included), and a nonzero value written to dtBoolean shows as
// FFFF.
TEST(IntConverters, TableOfValues) {
  const Row rows[] = {
      // narrowing: a check only where the source range exceeds the destination's
      {dtInt16, dtInt8, 200, 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtInt16, dtInt8, 200, 0, 0, true, csValueOutOfRange, "127"},
      {dtInt16, dtInt8, -200, 0, 0, true, csValueOutOfRange, "-128"},
      {dtInt16, dtInt8, -128, 0, 0, false, csSuccess, "-128"},
      {dtInt8, dtUInt32, -1, 0, 0, true, csValueOutOfRange, "0"},
      {dtInt8, dtInt64, -128, 0, 0, false, csSuccess, "-128"},
      {dtUInt8, dtInt8, 255, 0, 0, true, csValueOutOfRange, "127"},
      {dtUInt32, dtInt32, Pow63 >> 32, 0, 0, true, csValueOutOfRange, "2147483647"},
      {dtUInt32, dtInt64, 4294967295LL, 0, 0, false, csSuccess, "4294967295"},
      {dtUInt64, dtInt64, Pow63, 0, 0, true, csValueOutOfRange, "9223372036854775807"},
      {dtUInt64, dtInt8, U64Max, 0, 0, true, csValueOutOfRange, "127"},
      {dtInt64, dtUInt64, -5, 0, 0, true, csValueOutOfRange, "0"},
      {dtInt64, dtInt32, INT64_MIN, 0, 0, true, csValueOutOfRange, "-2147483648"},
      {dtUInt16, dtInt16, 65535, 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtInt32, dtUInt16, 65535, 0, 0, false, csSuccess, "65535"},
      // Boolean both ways
      {dtBoolean, dtInt32, 0xFFFF, 0, 0, false, csSuccess, "1"},
      {dtBoolean, dtUInt64, 0x0100, 0, 0, false, csSuccess, "1"},
      {dtBoolean, dtInt8, 0, 0, 0, false, csSuccess, "0"},
      {dtInt8, dtBoolean, -3, 0, 0, false, csSuccess, "FFFF"},
      {dtUInt64, dtBoolean, 0, 0, 0, false, csSuccess, "0000"},
      // floating destinations; currency uses the Float member
      {dtUInt64, dtFloat, U64Max, 0, 0, false, csSuccess, "1.84467440737096E19"},
      {dtInt32, dtSingle, -7, 0, 0, false, csSuccess, "-7"},
      {dtInt16, dtCurrency, 12, 0, 0, false, csSuccess, "12"},
      {dtBoolean, dtExtended, 1, 0, 0, false, csSuccess, "1"},
      // BCD: value x 10,000, range +-922337203685477
      {dtInt32, dtBCD, -7, 10, 2, false, csSuccess, "-70000"},
      {dtInt64, dtBCD, 922337203685478LL, 0, 0, false, csValueOutOfRange, "<untouched>"},
      {dtInt64, dtBCD, 922337203685478LL, 0, 0, true, csValueOutOfRange, "9223372036854770000"},
      {dtInt64, dtBCD, -922337203685477LL, 0, 0, false, csSuccess, "-9223372036854770000"},
      {dtUInt64, dtBCD, U64Max, 0, 0, true, csValueOutOfRange, "9223372036854770000"},
      {dtBoolean, dtBCD, 5, 0, 0, false, csSuccess, "10000"},
      // FMTBCD: precision fitting
      {dtInt32, dtFMTBCD, 123456, 5, 2, false, csValueOutOfRange, "<untouched>"},
      {dtInt32, dtFMTBCD, 123456, 5, 2, true, csValueOutOfRange, "999.99"},
      {dtInt32, dtFMTBCD, -123456, 5, 2, true, csValueOutOfRange, "-999.99"},
      {dtInt32, dtFMTBCD, 123456, 0, 0, false, csSuccess, "123456"},
      {dtInt32, dtFMTBCD, -5, 0, 2, true, csValueOutOfRange, "-0.99"},
      {dtUInt64, dtFMTBCD, U64Max, 20, 0, false, csSuccess, "18446744073709551615"},
      {dtInt64, dtFMTBCD, INT64_MIN, 0, 0, false, csSuccess, "-9223372036854775808"},
      {dtBoolean, dtFMTBCD, 1, 1, 0, false, csSuccess, "1"},
      // text: a cut number is an overflow
      {dtInt32, dtString, -1234, 3, 0, false, csValueOverflow, "<untouched>"},
      {dtInt32, dtString, -1234, 3, 0, true, csValueOverflow, "-12"},
      {dtInt32, dtString, -1234, 5, 0, false, csSuccess, "-1234"},
      {dtUInt64, dtWideString, U64Max, 20, 0, false, csSuccess, "18446744073709551615"},
      {dtInt64, dtString, INT64_MIN, 20, 0, false, csSuccess, "-9223372036854775808"},
      {dtBoolean, dtString, 0xFFFF, 3, 0, true, csValueOverflow, "Tru"},
      {dtBoolean, dtWideString, 0, 5, 0, false, csSuccess, "False"},
  };
  // Each row gets fresh buffers, so a converter that writes nothing is visible to Show as an
  // untouched destination.
  for (const Row& r : rows) {
    Buffer src, dst;
    SourceOf(src, r.S, r.Value);
    Opts o;
    o.DestLen = r.DestLen;
    o.DestScale = r.DestScale;
    o.Ignore = r.Ignore;
    // The message names the type pair and the expected text so that a failing row can be found in
    // the table.
    EXPECT_EQ(test::Run(r.S, r.D, src.Bytes, dst.Bytes, o), r.Status) << r.S << "->" << r.D << " " << r.Expected;
    EXPECT_EQ(test::Show(r.D, dst), r.Expected) << r.S << "->" << r.D;
  }
}

// Checks the lengths reported through TConvertInfo and the layout of raw byte destinations.
TEST(IntConverters, TextLengthsAndBytes) {
  Buffer src, dst;
  test::Put<Integer>(src, -1234);
  TConvertInfo info;
  Opts o;
  o.DestLen = 5;
  // "-1234" is five characters, so with DestLen 5 the text fits and info reports 5 for both
  // lengths.
  ASSERT_EQ(test::Run(dtInt32, dtString, src.Bytes, dst.Bytes, o, &info), csSuccess);
  EXPECT_EQ(info.DestLen, 5);
  EXPECT_EQ(info.SourceLen, 5);

  // Raw little-endian bytes, zero-filled; DestLen is not changed.
  Buffer s16, d16;
  // 0x0102 is stored little-endian as 02 01. With DestLen 4 the next two bytes are zero-filled,
  // and the fifth byte keeps its earlier value AB, so nothing is written past DestLen.
  test::Put<SmallInt>(s16, 0x0102);
  o.DestLen = 4;
  ASSERT_EQ(test::Run(dtInt16, dtBytes, s16.Bytes, d16.Bytes, o, &info), csSuccess);
  EXPECT_EQ(test::Show(dtBytes, d16, 5), "02010000AB");
  EXPECT_EQ(info.DestLen, 4);
  EXPECT_EQ(info.SourceLen, 2);

  Buffer s32, d32;
  test::Put<Integer>(s32, 0x04030201);
  // Four bytes into DestLen 2 gives csBinaryTruncated. Without Ignore the destination is
  // unwritten; with Ignore the first two bytes 01 02 are copied and the third stays AB, while the
  // status is unchanged.
  o.DestLen = 2;
  EXPECT_EQ(test::Run(dtInt32, dtBytes, s32.Bytes, d32.Bytes, o), csBinaryTruncated);
  EXPECT_TRUE(d32.Untouched());
  o.Ignore = true;
  EXPECT_EQ(test::Run(dtInt32, dtBytes, s32.Bytes, d32.Bytes, o), csBinaryTruncated);
  EXPECT_EQ(test::Show(dtBytes, d32, 3), "0102AB");

  Buffer sb, db;
  test::Put<Word>(sb, 0xFFFF);
  // Reset so that the Ignore flag from the previous case does not carry over.
  o = Opts{};
  o.DestLen = 4;
  // A VarBytes destination starts with a 2-byte length (02 00), followed by the converted Boolean:
  // 0xFFFF arrives as the Word 1, shown as 01 00.
  ASSERT_EQ(test::Run(dtBoolean, dtVarBytes, sb.Bytes, db.Bytes, o), csSuccess);
  EXPECT_EQ(test::Show(dtBytes, db, 4), "02000100");
}

// Destinations held by pointer get the address of a slot. Text and VarBytes results are allocated
// from o.Heap, while the blob and variant are existing objects that the converter fills.
TEST(IntConverters, HeapBlobAndVariantDestinations) {
  TStringHeap heap;
  Buffer src;
  test::Put<Int64>(src, 42);
  void* slot = nullptr;
  Opts o;
  o.Heap = &heap;
  o.DestLen = 10;
  // Ext text destinations put a heap-allocated, null-terminated text into the slot; 42 becomes
  // "42" in both widths.
  ASSERT_EQ(test::Run(dtInt64, dtExtWideString, src.Bytes, &slot, o), csSuccess);
  EXPECT_EQ(WideString(static_cast<WideChar*>(slot)), u"42");
  ASSERT_EQ(test::Run(dtInt64, dtExtString, src.Bytes, &slot, o), csSuccess);
  EXPECT_STREQ(static_cast<char*>(slot), "42");
  heap.DisposeBuf(slot);

  void* bytes = nullptr;
  o.DestLen = 8;
  ASSERT_EQ(test::Run(dtInt64, dtExtVarBytes, src.Bytes, &bytes, o), csSuccess);
  // The ExtVarBytes buffer starts with a Word length, 8 for an Int64 source.
  EXPECT_EQ(*static_cast<Word*>(bytes), 8);
  heap.DisposeBuf(bytes);

  TBlob* blob = new TBlob;
  void* blobSlot = blob;
  o.DestLen = 0;
  // With DestLen 0 the blob still receives all 8 bytes of the Int64.
  ASSERT_EQ(test::Run(dtInt64, dtBlob, src.Bytes, &blobSlot, o), csSuccess);
  EXPECT_EQ(blob->GetSize(), 8u);
  blob->Free();

  TVariantObject* v = new TVariantObject;
  void* vslot = v;
  // The same 42 buffer is read at each source type's width and written to one variant object,
  // whose VType must follow the source type.
  for (auto [type, code] : {std::pair{dtUInt8, varByte}, {dtInt16, varSmallint}, {dtUInt64, varUInt64}, {dtBoolean, varBoolean}}) {
    ASSERT_EQ(test::Run(type, dtVariant, src.Bytes, &vslot, o), csSuccess);
    EXPECT_EQ(v->GetValue().VType(), code);
  }
  // The last run was dtBoolean; the low Word of 42 is nonzero, so the variant holds true.
  EXPECT_TRUE(v->GetValue().AsBoolean());
  v->Free();
}

}  // namespace
}  // namespace varnoth
