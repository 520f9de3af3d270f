/*
 * Exercises the record engine's low-level helpers with table-driven cases: hex text to bytes and
 * back, trimming and bounded copying of 8-bit and wide strings, encoding dates and times as day
 * counts, timestamp conversion, wide-string comparisons, zlib compression through replaceable
 * hooks, value buffers and variant equality. Each test calls the helpers directly and compares
 * results or exception messages. The only shared state is the pair of compressor hooks, which
 * MissingHooksAreReported clears one at a time and restores.
 */
#include "core/MemUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace varnoth {
namespace {

// The accepted characters run from "0" to "f", and characters that fall in the gaps between the
// digit and letter groups convert as zero: ":@" gives 0x00, and "G" in "4G" gives 0x40. A
// character outside the range, or the terminator, ends conversion before the pair it belongs to.
TEST(MemUtils, HexToBinStopsOutsideTheRangeAndCountsGapCharactersAsZero) {
  struct Case {
    const char* text;
    Integer size;
    std::vector<Byte> bytes;
  };
  const Case cases[] = {
      {"4g", 1, {}},                // g lies beyond "f"
      {"4G", 1, {0x40}},            // G is inside the range and counts as 0
      {"0aFf", 2, {0x0A, 0xFF}},
      {"0aFf", 1, {0x0A}},          // stops at the size
      {"12 4", 2, {0x12}},          // blank is below "0"
      {"1", 1, {}},                 // the pair ends at the terminator
      {":@", 1, {0x00}},
  };
  for (const Case& c : cases) {
    // The 0xEE sentinel lets the loop below see exactly how many bytes were written.
    Byte out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The return value is the count of whole bytes produced, which is at most size.
    const Integer n = HexToBinA(c.text, out, c.size);
    EXPECT_EQ(n, Integer(c.bytes.size())) << c.text;
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << c.text;
    // The byte after the last expected one must keep its sentinel, so a stopped pair writes
    // nothing; for example "1" with size 1 leaves out[0] at 0xEE.
    EXPECT_EQ(out[c.bytes.size()], 0xEE) << c.text;
  }
}

TEST(MemUtils, HexRoundTripInPlaceAndWide) {
  const Byte data[] = {0x00, 0x7F, 0xA5, 0xFF};
  // Nine zeroed characters keep the eight digits terminated, so STREQ works whether or not
  // BinToHexA writes a terminator.
  char text[9] = {};
  BinToHexA(data, text, 4);
  EXPECT_STREQ(text, "007FA5FF");
  // Text and buffer may be the same memory.
  EXPECT_EQ(HexToBinA(text, text, 4), 4);
  EXPECT_EQ(0, std::memcmp(text, data, 4));
  WideChar wide[9] = {};
  BinToHexW(data, wide, 4);
  EXPECT_EQ(WideString(wide), u"007FA5FF");
  Byte back[4] = {};
  EXPECT_EQ(HexToBinW(wide, back, 4), 4);
  EXPECT_EQ(0, std::memcmp(back, data, 4));
}

TEST(MemUtils, StrTrimZeroesTrailingBlanksAndZeros) {
  char a[] = "ab  ";
  // Without a length the trim runs to the terminator; comparing five bytes also checks that the
  // terminator survives.
  StrTrim(a);
  EXPECT_EQ(0, std::memcmp(a, "ab\0\0", 5));
  char blanks[] = "   ";
  StrTrim(blanks, 3);
  EXPECT_EQ(0, std::memcmp(blanks, "\0\0\0", 4));
  WideChar w[] = {u'x', u' ', 0, u' ', 0};
  // With length 4 the scan runs from the end across the embedded zero, so both the blank after "x"
  // and the blank at index 3 become zero.
  StrTrimW(w, 4);
  EXPECT_EQ(w[0], u'x');
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(w[3], 0);
}

TEST(MemUtils, StrLenAndLCopyW) {
  const WideChar src[] = u"hello";
  EXPECT_EQ(StrLenW(src), 5);
  WideChar dst[4] = {u'?', u'?', u'?', u'?'};
  // The destination starts as all "?" and has no other zero, so the "hel" comparison shows
  // StrLCopyW terminates after 3 units.
  StrLCopyW(dst, src, 3);
  EXPECT_EQ(WideString(dst), u"hel");
}

TEST(MemUtils, EncodeDatesAndTimes) {
  struct Case {
    Word y, m, d;
    bool ok;
    double value;
  };
  // Values are days from 1899-12-30, which is 0; 2000-02-29 is valid, 1900-02-29 is rejected
  // because 1900 is not a leap year, and year 0, month 13 and April 31 are rejected.
  const Case dates[] = {
      {2000, 2, 29, true, 36585}, {1900, 2, 29, false, 0}, {1899, 12, 30, true, 0},
      {1, 1, 1, true, -693593},   {9999, 12, 31, true, 2958465}, {2023, 13, 1, false, 0},
      {0, 1, 1, false, 0},        {2023, 4, 31, false, 0},
  };
  for (const Case& c : dates) {
    // The -1 preset shows whether a successful call wrote the value.
    TDateTime v = -1;
    EXPECT_EQ(TryEncodeDate(c.y, c.m, c.d, v), c.ok) << c.y << "-" << c.m << "-" << c.d;
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  TDateTime t;
  // Hour 24 and 1000 milliseconds are out of range; noon is half a day, which is 0.5.
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, t));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, t));
  ASSERT_TRUE(TryEncodeTime(12, 0, 0, 0, t));
  EXPECT_DOUBLE_EQ(t, 0.5);
  // Before 1899-12-30 the time is subtracted.
  TDateTime dt;
  ASSERT_TRUE(TryEncodeDateTime(1899, 12, 29, 6, 0, 0, 0, dt));
  // 1899-12-29 is day -1 and six hours is 0.25, so the result is -1 - 0.25 = -1.25.
  EXPECT_DOUBLE_EQ(dt, -1.25);
  try {
    // 2001 is not a leap year, so the throwing form raises EConvertError with the encode message.
    EncodeDateTime(2001, 2, 29, 0, 0, 0, 0);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to date encode");
  }
}

TEST(MemUtils, TimeStampToDateTime) {
  // The second member is a day count in which 693594 maps to 0; 43200000 ms is 12 hours, so day
  // 693595 gives 1.5 and day 693593 gives -1.5, with the time subtracted for a negative day.
  EXPECT_EQ(TimeStampToDateTime(TTimeStamp{0, 693594}), 0);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(TTimeStamp{43200000, 693595}), 1.5);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(TTimeStamp{43200000, 693593}), -1.5);
  try {
    TimeStampToDateTime(TTimeStamp{0, 0});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'0.0' is not a valid timestamp");
  }
  // A negative time of day is rejected just as a zero day is.
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{-1, 5}), EConvertError);
}

TEST(MemUtils, LocaleComparisonsOfWideStrings) {
  EXPECT_EQ(AnsiStrCompWS(u"abc", u"abc"), 0);
  // A difference is reported as exactly -1, not just as a negative number.
  EXPECT_EQ(AnsiStrCompWS(u"abc", u"abd"), -1);
  EXPECT_NE(AnsiStrCompWS(u"abc", u"ABC"), 0);
  EXPECT_EQ(AnsiStrICompWS(u"abc", u"ABC"), 0);
  EXPECT_EQ(AnsiStrLCompWS(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(AnsiStrLICompWS(u"ABcX", u"abcY", 3), 0);
  EXPECT_EQ(AnsiStrLCompWS(u"ab", u"abc", 10), -1);  // shorter than MaxLen: compared as it is
}

TEST(MemUtils, CompressRoundTripAndErrors) {
  std::vector<Byte> input(1000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = Byte(i % 7);
  // The output buffer is the input size plus a fifth plus 12 bytes, room for the compressed form
  // of this repetitive input.
  std::vector<Byte> packed(input.size() + input.size() / 5 + 12);
  Cardinal packedLen = Cardinal(packed.size());
  CheckZLib();
  // packedLen carries the buffer's capacity in and the compressed length out.
  DoCompress(packed.data(), packedLen, input.data(), Cardinal(input.size()));
  ASSERT_LT(packedLen, input.size());
  // 0x78 is the usual first header byte of a zlib stream.
  EXPECT_EQ(packed[0], 0x78);  // a zlib stream, not raw deflate
  std::vector<Byte> out(input.size());
  Cardinal outLen = Cardinal(out.size());
  DoUncompress(out.data(), outLen, packed.data(), packedLen);
  EXPECT_EQ(out, input);
  EXPECT_EQ(outLen, input.size());

  // A stream shorter than the room reports its true length.
  std::vector<Byte> roomy(input.size() + 100);
  Cardinal roomyLen = Cardinal(roomy.size());
  // The 100 extra bytes are not reported; the length written back is the decompressed size.
  DoUncompress(roomy.data(), roomyLen, packed.data(), packedLen);
  EXPECT_EQ(roomyLen, input.size());

  // Too little room on either side.
  Byte small[10];
  Cardinal smallLen = 10;
  std::vector<Byte> noise(100);
  // Multiplying by 37 mod 256 gives a sequence that cannot compress into 10 bytes.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = Byte(i * 37 + 11);
  try {
    DoCompress(small, smallLen, noise.data(), 100);
    FAIL();
  } catch (const EZLibError& e) {
    EXPECT_EQ(e.Message(), "ZLib error: target buffer may be too small");
  }
  // The room is one byte less than the 1000 bytes the stream holds.
  Cardinal shortLen = 999;
  EXPECT_THROW(DoUncompress(out.data(), shortLen, packed.data(), packedLen), EZLibError);
  // Truncated and corrupt streams.
  Cardinal fullLen = Cardinal(out.size());
  EXPECT_THROW(DoUncompress(out.data(), fullLen, packed.data(), packedLen / 2), EZLibError);
  std::vector<Byte> corrupt(packed.begin(), packed.begin() + packedLen);
  // A broken header byte raises the decompression error class, not the generic zlib error.
  corrupt[0] = 0x12;
  try {
    DoUncompress(out.data(), fullLen, corrupt.data(), Cardinal(corrupt.size()));
    FAIL();
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), "Error");
  }
}

TEST(MemUtils, MissingHooksAreReported) {
  const TCompressProc saved = CompressProc;
  const TUncompressProc savedU = UncompressProc;
  // Only the compressor hook is cleared first, so the message names that hook alone.
  CompressProc = nullptr;
  try {
    CheckZLib();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Compressor function is not linked");
  }
  Cardinal len = 0;
  // With no hook, DoCompress fails an assertion instead of raising a message exception.
  EXPECT_THROW(DoCompress(nullptr, len, nullptr, 0), EAssertionFailed);
  // The compressor hook is restored before the uncompressor is cleared, so each check sees exactly
  // one missing hook.
  CompressProc = saved;
  UncompressProc = nullptr;
  try {
    CheckZLib();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Uncompressor function is not linked");
  }
  UncompressProc = savedU;
}

TEST(MemUtils, ValueBuffersAndHandles) {
  TValueBuffer b = AllocValueBuffer(5);
  // A new value buffer is five zero bytes.
  EXPECT_EQ(b, TValueBuffer(5, 0));
  int x = 0;
  EXPECT_EQ(GetGCHandleTarget(AllocGCHandle(&x)), &x);
  Byte area[6] = {1, 2, 3, 4, 5, 6};
  // The first argument is the source and the second the destination: bytes 2..5 become the old
  // bytes 0..3, giving 1 2 1 2 3 4. A plain forward copy would give 1 2 1 2 1 2.
  CopyBuffer(area, area + 2, 4);  // overlapping
  EXPECT_EQ(0, std::memcmp(area, "\1\2\1\2\3\4", 6));
  AnsiString s("abc");
  char dst[4] = {'x', 'x', 'x', 'x'};
  // dst starts as "xxxx", so STREQ passing means the copy wrote "abc" and a zero into dst[3].
  CopyBufferAnsi(s, dst, 4);
  EXPECT_STREQ(dst, "abc");
}

}  // namespace
}  // namespace varnoth

namespace varnoth {
namespace {

TEST(MemUtils, VarEqual) {
  struct Case {
    Variant a, b;
    bool equal;
    const char* what;
  };
  // Null equals only Null, and empty text is not equal to Null or to zero in either order. Wide
  // and 8-bit text compare equal by content, with case mattering. Byte arrays match only with the
  // same count and bytes, and numbers match by value across integer and floating types.
  const Case cases[] = {
      {Variant(String("")), Null(), false, "empty text and Null"},
      {Null(), Null(), true, "two Nulls"},
      {Null(), Variant(0), false, "Null and zero"},
      {Variant(WideString(u"a")), Variant(AnsiString("a")), true, "wide and 8-bit text"},
      {Variant(WideString(u"a")), Variant(WideString(u"A")), false, "case matters"},
      {Variant(String("x")), Variant(String("x")), true, "same text"},
      {Variant(String("")), Variant(AnsiString("")), true, "two empty texts"},
      {Variant(String("")), Variant(0), false, "empty text and zero"},
      {Variant(0), Variant(String("")), false, "zero and empty text"},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 2}), true, "same bytes"},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 3}), false, "other bytes"},
      {Variant(TBytes{1}), Variant(TBytes{1, 0}), false, "other count"},
      {Variant(TBytes{}), Variant(TBytes{}), true, "two absent arrays"},
      {Variant(TBytes{1}), Variant(1), false, "array and number"},
      {Variant(5), Variant(5.0), true, "numbers by value"},
  };
  for (const Case& c : cases) EXPECT_EQ(VarEqual(c.a, c.b), c.equal) << c.what;
}

}  // namespace
}  // namespace varnoth
