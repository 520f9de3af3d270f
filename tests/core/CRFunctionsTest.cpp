/*
 * Checks the standalone helpers of CRFunctions. These are the BobJenkinsHash values, UTF-16 and
 * UTF-8 conversion into fixed buffers with their terminator rules, and whole-text UTF-8 and 1252
 * conversion. They also cover unsigned 64-bit parsing, tick and pointer arithmetic, bit
 * conversion, IsClass, the BCD digit counters and GUID parsing. MakeBcd packs decimal digits two
 * per byte to build the BCD inputs.
 */
#include "core/CRFunctions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace varnoth {
namespace {

TEST(CRFunctions, BobJenkinsHashMatchesLookup3WithScaledLength) {
  // Reference values from lookup3's hashlittle with the state started at
  // 0xdeadbeef + 4 * len + initval; only the empty input agrees with the
  // published tables.
  struct Case {
    const char* data;
    Integer init;
    Cardinal hash;
  };
  const Case cases[] = {
      {"", 0, 0xdeadbeef},
      {"", 5, 0xdeadbef4},
      {"a", 0, 0x20c3349d},
      {"abcdefghijkl", 0, 0xd979d28a},            // exactly one block, handled as the tail
      {"abcdefghijklm", 0x12345678, 0x0d5fea2f},  // one block plus a byte
      {"Four score and seven years ago", 0, 0xa3cf528b},
      {"Four score and seven years ago", 1, 0x52d83471},
  };
  for (const Case& c : cases) {
    const Integer len = Integer(std::strlen(c.data));
    EXPECT_EQ(Cardinal(BobJenkinsHash(c.data, len, c.init)), c.hash) << c.data;
    // Unaligned data gives the same value.
    char shifted[64];
    // The copy carries no terminator; the length is passed on its own, so none is needed.
    std::memcpy(shifted + 1, c.data, size_t(len));
    EXPECT_EQ(Cardinal(BobJenkinsHash(shifted + 1, len, c.init)), c.hash) << c.data;
  }
}

TEST(CRFunctions, UnicodeToUtf8DropsTheLastCharacterForTheTerminator) {
  const WideString text = u"\u00e9\u20ac";  // 2 + 3 bytes
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // A buffer of 5 holds é (2 bytes) and the terminator, but not the euro sign as well, which would
  // need 6. The result of 3 counts the two bytes and the terminator.
  EXPECT_EQ(UnicodeToUtf8(buf, 5, text.data(), 2), 3u);
  EXPECT_STREQ(buf, "\xC3\xA9");
  EXPECT_EQ(UnicodeToUtf8(buf, 4, text.data(), 2), 0u);  // does not fit at all
  // With room for all five bytes plus the terminator, the result is 6.
  EXPECT_EQ(UnicodeToUtf8(buf, 8, text.data(), 2), 6u);
  EXPECT_STREQ(buf, "\xC3\xA9\xE2\x82\xAC");
  // With no buffer the call returns the 5 bytes of the text, without room for a terminator.
  EXPECT_EQ(UnicodeToUtf8(nullptr, 0, text.data(), 2), 5u);
  EXPECT_EQ(UnicodeToUtf8(buf, 8, nullptr, 2), 0u);
  // A source that includes its terminator is not terminated twice.
  EXPECT_EQ(UnicodeToUtf8(buf, 8, text.c_str(), 3), 6u);
}

TEST(CRFunctions, Utf8ToUnicodeNeverSplitsASurrogatePair) {
  const char* emoji = "\xF0\x9F\x98\x80";
  WideChar buf[4] = {u'?', u'?', u'?', u'?'};
  // The emoji needs a surrogate pair and the buffer of 2 units needs one of them for the
  // terminator. So the whole pair is dropped, and only the terminator is written (result 1).
  EXPECT_EQ(Utf8ToUnicode(buf, 2, emoji, 4), 1u);
  EXPECT_EQ(buf[0], 0);
  // "ab" into 4 units gives two characters plus the terminator, 3 in all.
  EXPECT_EQ(Utf8ToUnicode(buf, 4, "ab", 2), 3u);
  EXPECT_EQ(WideString(buf), u"ab");
  EXPECT_EQ(Utf8ToUnicode(buf, 2, "ab", 2), 2u);  // the b gives way
  EXPECT_EQ(WideString(buf), u"a");
  // With no buffer the result is the emoji's two UTF-16 units, with no terminator.
  EXPECT_EQ(Utf8ToUnicode(nullptr, 0, emoji, 4), 2u);
}

TEST(CRFunctions, Utf8WholeTextConversions) {
  EXPECT_EQ(Utf8Encode(u"\u00e9t\u00e9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Utf8Decode("\xC3\xA9t\xC3\xA9"), u"\u00e9t\u00e9");
  EXPECT_EQ(Utf8Decode(""), u"");
  // An invalid byte decodes to U+FFFD rather than raising an error.
  EXPECT_EQ(Utf8Decode("a\xFF"), u"a\uFFFD");
  EXPECT_EQ(AnsiToUtf8(AnsiString("\xE9")), "\xC3\xA9");  // 1252 e-acute
  EXPECT_EQ(Utf8ToAnsi("\xC3\xA9"), AnsiString("\xE9"));
}

TEST(CRFunctions, StrToUInt64) {
  // The largest UInt64 parses. A "$" or "0x" prefix reads the rest as hexadecimal.
  EXPECT_EQ(StrToUInt64("18446744073709551615"), ~UInt64(0));
  EXPECT_EQ(StrToUInt64("$FF"), 255u);
  EXPECT_EQ(StrToUInt64("0x10"), 16u);
  UInt64 v = 1;
  // One past the largest value fails rather than wrapping, and empty text fails too.
  EXPECT_FALSE(TryStrToUInt64("18446744073709551616", v));
  EXPECT_FALSE(TryStrToUInt64("", v));
  EXPECT_FALSE(TryStrToUInt64("12a", v));
  EXPECT_EQ(v, 12u);  // what was parsed before the bad character
  try {
    StrToUInt64("12a");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "''12a'' is not a valid integer value");
  }
}

TEST(CRFunctions, SmallHelpers) {
  // The interval wraps at 2^32: from 4294967290 to the top is 5, one more reaches 0, and 5 more
  // reach 5, which makes 11.
  EXPECT_EQ(GetTickInterval(4294967290u, 5u), 11u);
  EXPECT_EQ(GetTickInterval(5u, 10u), 5u);
  char area[4];
  EXPECT_EQ(PtrOffset(static_cast<void*>(area), Integer(3)), area + 3);
  EXPECT_EQ(PtrOffset(static_cast<void*>(area + 3), Int64(-3)), area);
  // PtrCompare gives only the sign of the difference: 1, -1 or 0.
  EXPECT_EQ(PtrCompare(area + 1, area), 1);
  EXPECT_EQ(PtrCompare(area, area + 1), -1);
  EXPECT_EQ(PtrCompare(area, area), 0);
  EXPECT_EQ(CRBitConverter::SingleToInt32Bits(1.0f), 0x3F800000);
  EXPECT_EQ(CRBitConverter::Int32BitsToSingle(0x40000000), 2.0f);
  // Extended values survive the round trip through bytes.
  EXPECT_EQ(CRBitConverter::BytesToExtended(CRBitConverter::ExtendedToBytes(3.25)), 3.25);
  AnsiString a("abc");
  SetLengthA(a, 1);
  EXPECT_EQ(LengthA(a), 1);
}

struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};

TEST(CRFunctions, IsClassFollowsInheritance) {
  Derived d;
  Base b;
  // IsClass is true for the exact class and for a base. It is false for a plain Base object tested
  // as Derived, and false for null.
  EXPECT_TRUE(IsClass<Base>(static_cast<Base*>(&d)));
  EXPECT_TRUE(IsClass<Derived>(static_cast<Base*>(&d)));
  EXPECT_FALSE(IsClass<Derived>(&b));
  EXPECT_FALSE(IsClass<Base>(static_cast<Base*>(nullptr)));
}

}  // namespace
}  // namespace varnoth

namespace varnoth {
namespace {

// A TBcd from its digits as written, without the point, and the places.
TBcd MakeBcd(const char* digits, int places) {
  TBcd bcd;
  const int n = int(std::strlen(digits));
  bcd.Precision = Byte(n);
  bcd.SignSpecialPlaces = Byte(places);
  // Even-indexed digits go into the high nibble of each byte, so "125" packs as 0x12, 0x50.
  // Precision counts every digit written, including zeros.
  for (int k = 0; k < n; ++k) {
    const Byte d = Byte(digits[k] - '0');
    bcd.Fraction[k / 2] |= (k % 2 == 0) ? Byte(d << 4) : d;
  }
  return bcd;
}

TEST(CRFunctions, BcdDigitCounts) {
  struct Case {
    const char* digits;
    int places;
    Integer precision, scale;
    bool isInt;
  };
  // Trailing zeros of the fraction and leading zeros do not count. "1250" with 2 places is 12.50,
  // with precision 3 and scale 1. "500" with 2 places is 5.00, with precision 1, scale 0 and an
  // integer value. "00105" with 4 places is 0.0105, with precision 3 and scale 4.
  const Case cases[] = {
      {"100", 0, 1, 0, true},   {"1250", 2, 3, 1, false}, {"125", 2, 3, 2, false}, {"150", 2, 2, 1, false},
      {"000", 2, 0, 0, true},   {"500", 2, 1, 0, true},   {"0", 0, 0, 0, true},     {"00105", 4, 3, 4, false},
      {"", 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    const TBcd bcd = MakeBcd(c.digits, c.places);
    EXPECT_EQ(GetBcdPrecision(bcd), c.precision) << c.digits << "/" << c.places;
    EXPECT_EQ(GetBcdScale(bcd), c.scale) << c.digits << "/" << c.places;
    EXPECT_EQ(IsBcdInt(bcd), c.isInt) << c.digits << "/" << c.places;
  }
}

}  // namespace
}  // namespace varnoth

namespace varnoth {
namespace {

TEST(CRFunctions, TryStrToGUID) {
  TGUID g;
  ASSERT_TRUE(TryStrToGUID("{01234567-89AB-cdef-0123-456789ABCDEF}", g));
  // D1 comes from the first group and D4[7] from the last byte. The hex digits are read in either
  // case.
  EXPECT_EQ(g.D1, 0x01234567u);
  EXPECT_EQ(g.D3, 0xCDEF);
  EXPECT_EQ(g.D4[7], 0xEF);
  const TGUID before = g;
  // The texts fail for a missing pair of braces, a non-hex digit, trailing characters or
  // emptiness, and in each case g is left as it was.
  for (const char* bad : {"", "01234567-89AB-CDEF-0123-456789ABCDEF", "{01234567-89AB-CDEF-0123-456789ABCDEX}",
                          "{01234567-89AB-CDEF-0123-456789ABCDEF}x"}) {
    EXPECT_FALSE(TryStrToGUID(bad, g)) << bad;
    EXPECT_EQ(g, before);
  }
}

}  // namespace
}  // namespace varnoth
