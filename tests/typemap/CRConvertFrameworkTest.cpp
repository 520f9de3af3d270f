// The shared writers and helpers every converter family is built on.
#include <gtest/gtest.h>

#include <cstring>

#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "platform/DateTime.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

using DC = TDataConverters;

// srcLen comes back as the full source length. destLen goes in as the room and comes back as the
// count written. On truncation without Ignore, the destination and destLen keep their prior
// values.
TEST(TextWriters, TruncationLeavesDestinationUnlessIgnored) {
  for (bool ignore : {false, true}) {
    char dest[8];
    std::memset(dest, '#', sizeof dest);
    Integer srcLen = 0, destLen = 3;
    EXPECT_EQ(DC::InternalWritePAChar("abcde", 0, srcLen, dest, 0, destLen, ignore), csStringTruncated);
    EXPECT_EQ(srcLen, 5);
    if (ignore) {
      // With Ignore, three characters are written followed by a terminator; the 8-byte buffer
      // leaves room for it.
      EXPECT_STREQ(dest, "abc");
      EXPECT_EQ(destLen, 3);
    } else {
      EXPECT_EQ(dest[0], '#');
      EXPECT_EQ(destLen, 3);  // the room
    }
  }
}

// The source offset 2 skips "ab" and the destination offset 3 keeps "XYZ". Worked example: srcLen
// is 6 − 2 = 4, and destLen counts from the start of the buffer, giving 3 + 4 = 7.
TEST(TextWriters, OffsetsKeepTheDestinationPrefix) {
  char dest[16] = "XYZ";
  Integer srcLen = 0, destLen = 10;
  EXPECT_EQ(DC::InternalWritePAChar("abcdef", 2, srcLen, dest, 3, destLen, false), csSuccess);
  EXPECT_STREQ(dest, "XYZcdef");
  EXPECT_EQ(destLen, 7);
  EXPECT_EQ(srcLen, 4);

  // wdest starts zeroed, so it reads as a terminated string after a two-character write.
  WideChar wdest[8] = {};
  srcLen = 0, destLen = 2;
  EXPECT_EQ(DC::InternalWritePWChar(u"hello", 0, srcLen, wdest, 0, destLen, true), csStringTruncated);
  EXPECT_EQ(WideString(wdest), u"he");
}

// The slot holds a heap string. Writing at offset 2 leaves a buffer in the slot with the first two
// characters kept, "XY" + "ab", and destLen is 4.
TEST(TextWriters, HeapSlotGetsANewBufferKeepingThePrefix) {
  TStringHeap heap;
  void* slot = heap.AllocStr("XYZ");
  Integer srcLen = 0, destLen = 10;
  EXPECT_EQ(DC::InternalWriteExtPAChar(&heap, "ab", 0, srcLen, &slot, 2, destLen, false), csSuccess);
  EXPECT_STREQ(static_cast<char*>(slot), "XYab");
  EXPECT_EQ(destLen, 4);
  heap.DisposeBuf(slot);

  // Without Ignore a truncated write returns before allocating, so the null slot stays null.
  // destLen is set again because the call takes it in and out.
  void* wslot = nullptr;
  srcLen = 0, destLen = 3;
  EXPECT_EQ(DC::InternalWriteExtPWChar(&heap, u"abcd", 0, srcLen, &wslot, 0, destLen, false), csStringTruncated);
  EXPECT_EQ(wslot, nullptr);  // nothing allocated on an early return
  destLen = 3;
  EXPECT_EQ(DC::InternalWriteExtPWChar(&heap, u"abcd", 0, srcLen, &wslot, 0, destLen, true), csStringTruncated);
  EXPECT_EQ(WideString(static_cast<WideChar*>(wslot)), u"abc");
  heap.DisposeBuf(wslot);
}

// Two bytes are copied and the rest of the six-byte room is zero-filled. Byte 6 keeps 0xEE, and
// destLen reports the 2 bytes copied.
TEST(ByteWriters, FixedVariableAndHeapArrays) {
  const Byte src[] = {1, 2, 3, 4, 5, 6};
  Byte dest[8];
  std::memset(dest, 0xEE, sizeof dest);
  Integer srcLen = 2, destLen = 6;
  EXPECT_EQ(DC::InternalCopyToBytes(src, 0, srcLen, dest, 0, destLen, false), csSuccess);
  EXPECT_EQ(destLen, 2);
  const Byte want[] = {1, 2, 0, 0, 0, 0, 0xEE};
  EXPECT_EQ(std::memcmp(dest, want, sizeof want), 0);

  Byte var[10] = {};
  srcLen = 6, destLen = 4;
  // Truncation without Ignore leaves the variable array unwritten, so var[0] is still 0.
  EXPECT_EQ(DC::InternalCopyToVarBytes(src, 0, srcLen, var, 0, destLen, false), csBinaryTruncated);
  EXPECT_EQ(var[0], 0);
  srcLen = 6, destLen = 4;
  EXPECT_EQ(DC::InternalCopyToVarBytes(src, 0, srcLen, var, 0, destLen, true), csBinaryTruncated);
  // var[0] carries the length 4, and the data starts two bytes in, so var[5] holds src[3], which
  // is 4.
  EXPECT_EQ(var[0], 4);
  EXPECT_EQ(var[5], 4);
  EXPECT_EQ(destLen, 4);

  TStringHeap heap;
  void* slot = nullptr;
  srcLen = 6, destLen = 10;
  // Reading from source offset 4 takes the last 2 bytes. The allocated slot begins with a Word
  // length of 2, followed by 5 and 6.
  EXPECT_EQ(DC::InternalCopyToExtVarBytes(&heap, src, 4, srcLen, &slot, 0, destLen, false), csSuccess);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*static_cast<Word*>(slot), 2);
  EXPECT_EQ(static_cast<Byte*>(slot)[2], 5);
  EXPECT_EQ(destLen, 2);
  heap.DisposeBuf(slot);
}

// Offset 0 with destLen 0 means no bound, so all 7 bytes are written.
TEST(BlobWriters, UnboundedOffsetsAndKinds) {
  TBlob* blob = new TBlob(false);
  void* slot = blob;
  const Byte src[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  Integer srcLen = 7, destLen = 0;
  EXPECT_EQ(DC::InternalCopyToBlob(src, 0, srcLen, &slot, 0, destLen, false), csSuccess);
  EXPECT_EQ(blob->GetSize(), 7u);
  // A position without room is not "unbounded": only offset 0 with no length is.
  srcLen = 2, destLen = 0;
  EXPECT_EQ(DC::InternalCopyToBlob(src, 0, srcLen, &slot, 5, destLen, false), csBinaryTruncated);
  srcLen = 2, destLen = 10;
  // Writing "ab" at offset 5 overwrites the tail, giving "abcdeab". destLen comes back as 5 + 2 =
  // 7.
  EXPECT_EQ(DC::InternalCopyToBlob(src, 0, srcLen, &slot, 5, destLen, false), csSuccess);
  EXPECT_EQ(destLen, 7);
  EXPECT_EQ(blob->GetAsAnsiString(), AnsiString("abcdeab"));
  srcLen = 7, destLen = 3;
  // The source of 7 bytes does not fit in 3, and without Ignore the blob keeps its 7 bytes.
  EXPECT_EQ(DC::InternalCopyToBlob(src, 0, srcLen, &slot, 0, destLen, false), csBinaryTruncated);
  EXPECT_EQ(blob->GetSize(), 7u);
  Integer len = 0;
  destLen = 0;
  // The wide memo writer raises an assertion failure on this blob instead of returning a status.
  EXPECT_THROW(DC::InternalWStrToWideMemo(u"x", 0, len, &slot, 0, destLen, false), EAssertionFailed);
  destLen = 4;
  // With Ignore, the four characters that fit replace the whole content: "abcdeab" becomes "hell",
  // not "hellbab".
  EXPECT_EQ(DC::InternalAStrToMemo(AnsiString("hello"), 0, len, &slot, 0, destLen, true), csStringTruncated);
  EXPECT_EQ(blob->GetAsAnsiString(), AnsiString("hell"));
  blob->Free();
}

// Each narrowing writer returns csValueOutOfRange in both modes. It writes the type's bound only
// when ignoring, and the byte after the value keeps its 0xAB fill.
TEST(IntegerNarrowing, SaturatesOnlyWhenIgnoring) {
  struct Row {
    TConvertStatus (*Fn)(Int64, void*, bool);
    Int64 Value;
    Int64 Saturated;
    int Size;
    bool Signed;
  };
  const Row rows[] = {
      {&DC::InternalInt64ToInt8, 300, 127, 1, true},        {&DC::InternalInt64ToInt8, -300, -128, 1, true},
      {&DC::InternalInt64ToUInt8, -1, 0, 1, false},         {&DC::InternalInt64ToUInt8, 256, 255, 1, false},
      {&DC::InternalInt64ToInt16, 40000, 32767, 2, true},   {&DC::InternalInt64ToUInt16, 70000, 65535, 2, false},
      {&DC::InternalInt64ToInt32, INT64_MIN, INT32_MIN, 4, true},
      {&DC::InternalInt64ToUInt32, 4294967296LL, 4294967295LL, 4, false},
  };
  for (const Row& r : rows) {
    test::Buffer b;
    EXPECT_EQ(r.Fn(r.Value, b.Bytes, false), csValueOutOfRange);
    EXPECT_TRUE(b.Untouched());
    EXPECT_EQ(r.Fn(r.Value, b.Bytes, true), csValueOutOfRange);
    Int64 got = 0;
    // The result is read back at the row's width and sign so the saturated bound compares as a
    // 64-bit value.
    if (r.Size == 1) got = r.Signed ? Int64(b.As<ShortInt>()) : Int64(b.As<Byte>());
    if (r.Size == 2) got = r.Signed ? Int64(b.As<SmallInt>()) : Int64(b.As<Word>());
    if (r.Size == 4) got = r.Signed ? Int64(b.As<Integer>()) : Int64(b.As<Cardinal>());
    EXPECT_EQ(got, r.Saturated) << r.Value;
    EXPECT_EQ(b.Bytes[r.Size], 0xAB);  // nothing past the value
  }
  test::Buffer b;
  // -128 is the Int8 minimum itself, so it passes without saturating.
  EXPECT_EQ(DC::InternalInt64ToInt8(-128, b.Bytes, false), csSuccess);
  EXPECT_EQ(b.As<ShortInt>(), -128);
}

// Len 0 sets no limit, and Scale keeps that many of the four stored decimals. Worked example:
// 12345 is 1.2345; scale 2 cuts it to 1.23, stored as 12300 with csInvalidValueScale. 12000 fits
// scale 1 because its dropped digits are zero.
TEST(BcdHelpers, ScaleCheckAndFractions) {
  struct Row {
    Int64 Value;
    Integer Len, Scale;
    TConvertStatus Status;
    Int64 Written;  // with IgnoreConvertErrors
  };
  const Row rows[] = {
      {12345, 10, 2, csInvalidValueScale, 12300}, {-12345, 10, 2, csInvalidValueScale, -12300},
      {12345, 0, 0, csSuccess, 12345},            {12345, 10, 4, csSuccess, 12345},
      {12000, 0, 1, csSuccess, 12000},            {12345, 5, 0, csInvalidValueScale, 10000},
  };
  for (const Row& r : rows) {
    test::Buffer b;
    EXPECT_EQ(DC::WriteInt64AsBCD(r.Value, b.Bytes, r.Len, r.Scale, false), r.Status) << r.Value;
    if (r.Status != csSuccess) {
      EXPECT_TRUE(b.Untouched());
    }
    // With Ignore, the same status is returned and the cut value is written anyway.
    EXPECT_EQ(DC::WriteInt64AsBCD(r.Value, b.Bytes, r.Len, r.Scale, true), r.Status);
    EXPECT_EQ(b.As<Int64>(), r.Written);
  }
  test::Buffer b;
  // The double is scaled by 10,000. 1.23456 keeps 12345 and reports the lost digit, and -2.5 is
  // exact. 1e15 and NaN are out of range, and 1e15 saturates to 922337203685477 × 10,000 when
  // ignoring.
  EXPECT_EQ(DC::InternalExtendedToBCD(1.23456, b.Bytes, 0, 0, false), csFractionTruncated);
  EXPECT_TRUE(b.Untouched());
  EXPECT_EQ(DC::InternalExtendedToBCD(1.23456, b.Bytes, 0, 0, true), csFractionTruncated);
  EXPECT_EQ(b.As<Int64>(), 12345);
  EXPECT_EQ(DC::InternalExtendedToBCD(-2.5, b.Bytes, 0, 0, false), csSuccess);
  EXPECT_EQ(b.As<Int64>(), -25000);
  EXPECT_EQ(DC::InternalExtendedToBCD(1e15, b.Bytes, 0, 0, true), csValueOutOfRange);
  EXPECT_EQ(b.As<Int64>(), 9223372036854770000LL);
  EXPECT_EQ(DC::InternalExtendedToBCD(std::nan(""), b.Bytes, 0, 0, false), csValueOutOfRange);
}

// Len is the total digit count and Scale the decimals, so (5, 2) tops out at 999.99. (0, 2) leaves
// no integer digits, so 7 becomes 0.99. (0, 0) sets no limit.
TEST(BcdHelpers, FmtBcdFittingSaturatesToNines) {
  struct Row {
    const char* Value;
    Integer Len, Scale;
    TConvertStatus Status;
    const char* Written;  // with IgnoreConvertErrors
  };
  const Row rows[] = {
      {"123456", 5, 2, csValueOutOfRange, "999.99"},   {"-123456", 5, 2, csValueOutOfRange, "-999.99"},
      {"123456", 0, 0, csSuccess, "123456"},           {"7", 0, 2, csValueOutOfRange, "0.99"},
      {"12345.6789", 6, 2, csValueOutOfRange, "9999.99"},  // cut to 12345.67, still seven digits
      {"1.2345", 10, 2, csInvalidValueScale, "1.23"},  {"1.5", 5, 2, csSuccess, "1.5"},
  };
  for (const Row& r : rows) {
    test::Buffer b;
    const TConvertStatus first = DC::InternalBCDToFMTBCD(StrToBcd(r.Value), b.Bytes, r.Len, r.Scale, false);
    // For failing rows the first call is only required to fail and leave the buffer untouched. The
    // exact status is compared on the ignoring call.
    if (r.Status != csSuccess) {
      EXPECT_NE(first, csSuccess) << r.Value;
      EXPECT_TRUE(b.Untouched());
    }
    EXPECT_EQ(DC::InternalBCDToFMTBCD(StrToBcd(r.Value), b.Bytes, r.Len, r.Scale, true), r.Status) << r.Value;
    EXPECT_EQ(BcdToStr(b.As<TBcd>()), r.Written) << r.Value;
  }
}

TEST(DateHelpers, ParseWithRuleFormats) {
  const Integer day = DateTimeToTimeStamp(EncodeDate(2020, 5, 17)).Date;
  test::Buffer b;
  // The leading space is accepted, and the trailing time is dropped with csDataTruncated, but the
  // date is still written.
  EXPECT_EQ(DC::InternalStrToDate(" 2020-05-17 10:00", "yyyy-mm-dd", b.Bytes, false), csDataTruncated);
  EXPECT_EQ(b.As<Integer>(), day);
  EXPECT_EQ(DC::InternalStrToDate("17.05.2020", "dd.mm.yyyy", b.Bytes, false), csSuccess);
  EXPECT_EQ(b.As<Integer>(), day);
  test::Buffer bad;
  EXPECT_EQ(DC::InternalStrToDate("nonsense", "", bad.Bytes, false), csInvalidDateTimeValue);
  EXPECT_TRUE(bad.Untouched());
  EXPECT_EQ(DC::InternalStrToDate("nonsense", "", bad.Bytes, true), csInvalidDateTimeValue);
  // With Ignore, invalid text writes this fixed day number instead of leaving the buffer.
  EXPECT_EQ(bad.As<Integer>(), 693594);

  EXPECT_EQ(DC::InternalStrToTime("2020-05-17 10:00:01", "", b.Bytes, false), csSuccess);
  // The date part is skipped. 10:00:01 is 10 × 3,600,000 + 1,000 = 36001000 ms.
  EXPECT_EQ(b.As<Integer>(), 36001000);
  EXPECT_EQ(DC::InternalStrToTime("xx", "hh:nn", b.Bytes, true), csInvalidDateTimeValue);
  EXPECT_EQ(b.As<Integer>(), 0);

  TDateTime dt;
  EXPECT_TRUE(DC::ConvertStrToDateTime("17.05.2020 10:30", "dd.mm.yyyy hh:nn", dt));
  EXPECT_DOUBLE_EQ(dt, EncodeDate(2020, 5, 17) + EncodeTime(10, 30, 0, 0));
  // Empty text with an empty format gives false, not an exception.
  EXPECT_FALSE(DC::ConvertStrToDateTime("", "", dt));
}

// A trailing AM/PM or .zzz is dropped when the format does not fit the length. Formats without
// such a part stay as they are even when longer, as "dd.mm.yyyy" in 8 shows.
TEST(DateHelpers, CheckDateTimeFormatShortensOnce) {
  EXPECT_EQ(DC::CheckDateTimeFormat("hh:nn:ss AM/PM", 8), "hh:nn:ss");
  EXPECT_EQ(DC::CheckDateTimeFormat("hh:nn:ss.zzz", 8), "hh:nn:ss");
  EXPECT_EQ(DC::CheckDateTimeFormat("dd.mm.yyyy", 8), "dd.mm.yyyy");
  EXPECT_EQ(DC::CheckDateTimeFormat("hh:nn A/P", 5), "hh:nn");
  EXPECT_EQ(DC::CheckDateTimeFormat("yyyy", 8), "yyyy");
  // The comma in "1,5.2" becomes '.', and text without a comma comes back unchanged.
  EXPECT_EQ(DC::ChangeDecimalSeparator("1,5.2", '.'), "1.5.2");
  EXPECT_EQ(DC::ChangeDecimalSeparator("15", ','), "15");
}

}  // namespace
}  // namespace varnoth
