/*
 * Tests the packed decimal TBcd and its conversions: parsing text into digits, sign and places,
 * printing back, and cutting to a precision and scale. It also covers converting to and from
 * double, Currency and integers, value comparison, formatted output and records holding garbage.
 * Fraction stores two decimal digits per byte from the most significant, Precision gives the
 * number of digit positions, and SignSpecialPlaces packs the sign with the number of places.
 */
#include "platform/Bcd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace varnoth {
namespace {

TFormatSettings Comma() {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  return fs;
}

TEST(Bcd, StoresPackedDigitsSignAndPlaces) {
  const TBcd b = StrToBcd("-12.34");
  EXPECT_EQ(4, b.Precision);
  EXPECT_EQ(0x82, b.SignSpecialPlaces);
  EXPECT_EQ(0x12, b.Fraction[0]);
  EXPECT_EQ(0x34, b.Fraction[1]);
  EXPECT_EQ(0, b.Fraction[2]);
  EXPECT_TRUE(IsBcdNegative(b));
  // Zero keeps no sign, so -0.00 does not read as negative.
  EXPECT_FALSE(IsBcdNegative(StrToBcd("-0.00")));
  // 0.05 stores the digits 0 and 5: the zero after the point counts, the one before it does not.
  const TBcd odd = StrToBcd("0.05");
  EXPECT_EQ(2, odd.Precision);
  EXPECT_EQ(2, BcdPlaces(odd));
  EXPECT_EQ(0x05, odd.Fraction[0]);
}

TEST(Bcd, TextRoundTripsKeepPlacesButPrintWithoutTrailingZeros) {
  const struct {
    const char* in;
    int precision, places;
    const char* out;
  } cases[] = {
      {"12.50", 4, 2, "12.5"},  {"-0.05", 2, 2, "-0.05"},     {"0", 1, 0, "0"},
      {"000120", 3, 0, "120"},  {"1.5E3", 4, 0, "1500"},     {"1e-5", 5, 5, "0.00001"},
      {"+7", 1, 0, "7"},        {"-0", 1, 0, "0"},           {"0.00", 2, 2, "0"},
      {".5", 1, 1, "0.5"},      {"123456789012345678901234567890.123456789", 39, 9,
                                 "123456789012345678901234567890.123456789"},
  };
  for (const auto& c : cases) {
    TBcd b;
    ASSERT_TRUE(TryStrToBcd(c.in, b)) << c.in;
    EXPECT_EQ(c.precision, b.Precision) << c.in;
    EXPECT_EQ(c.places, BcdPlaces(b)) << c.in;
    EXPECT_EQ(c.out, BcdToStr(b)) << c.in;
  }
  // Parsing and printing both follow the given DecimalSeparator; with default settings 1,5 is
  // refused.
  EXPECT_EQ("1,5", BcdToStr(StrToBcd("1,5", Comma()), Comma()));
}

TEST(Bcd, RefusesTextThatIsNotADecimalOrNeedsMoreThan64Digits) {
  const std::string digits64(64, '7');
  TBcd b;
  EXPECT_TRUE(TryStrToBcd(digits64, b));
  EXPECT_EQ(64, b.Precision);
  EXPECT_TRUE(TryStrToBcd("0." + std::string(62, '0') + "1", b));
  const char* bad[] = {"", "abc", "1.2.3", "1e", "1e100", "1,5", "--1", " 1", "INF", "NAN"};
  for (const char* s : bad) EXPECT_FALSE(TryStrToBcd(s, b)) << s;
  EXPECT_FALSE(TryStrToBcd(digits64 + "1", b));
  // Trailing fraction zeros give way when only they exceed the room.
  ASSERT_TRUE(TryStrToBcd(digits64 + ".000", b));
  EXPECT_EQ(digits64, BcdToStr(b));
  try {
    StrToBcd("x1");
    FAIL();
  } catch (const EBcdException& e) {
    EXPECT_EQ("'x1' is not a valid BCD value", e.Message());
  }
}

TEST(Bcd, NormalizeCutsSurplusPlacesAndRefusesIntegerOverflow) {
  const struct {
    const char* in;
    Word prec, scale;
    bool ok;
    const char* out;
    int places;
  } cases[] = {
      {"12.7", 3, 0, true, "12", 0},
      {"12345.6789", 7, 2, true, "12345.67", 2},
      {"-1.999", 5, 1, true, "-1.9", 1},
      {"-0.04", 5, 1, true, "0", 1},  // cut to zero loses the sign
      {"0.05", 1, 2, true, "0.05", 2},
      {"0.05", 0, 1, true, "0", 1},
      {"1.5", 10, 4, true, "1.5", 4},
      {"123456", 5, 2, false, "", 0},
      {"999.99", 5, 2, true, "999.99", 2},
      {"1000", 5, 2, false, "", 0},
  };
  for (const auto& c : cases) {
    TBcd out = StrToBcd("42");
    EXPECT_EQ(c.ok, NormalizeBcd(StrToBcd(c.in), out, c.prec, c.scale)) << c.in;
    if (c.ok) {
      EXPECT_EQ(c.out, BcdToStr(out)) << c.in;
      EXPECT_EQ(c.places, BcdPlaces(out)) << c.in;
      EXPECT_EQ(std::max(c.prec, c.scale), out.Precision) << c.in;
    } else {
      EXPECT_EQ("42", BcdToStr(out)) << c.in;  // untouched
    }
  }
}

TEST(Bcd, DoubleAndCurrencyConversions) {
  // DoubleToBcd keeps 15 significant digits. That returns 0.1 unchanged but shows the float value
  // of 0.1 as 0.100000001490116, and NaN and 1e100 raise.
  EXPECT_EQ(0.1, BcdToDouble(StrToBcd("0.1")));
  EXPECT_EQ(-1234.5678, BcdToDouble(StrToBcd("-1234.5678")));
  EXPECT_EQ("0.1", BcdToStr(DoubleToBcd(0.1)));
  EXPECT_EQ("100000000000000000000", BcdToStr(DoubleToBcd(1e20)));
  EXPECT_EQ("0.100000001490116", BcdToStr(DoubleToBcd(double(0.1f))));
  EXPECT_THROW(DoubleToBcd(std::nan("")), EBcdException);
  EXPECT_THROW(DoubleToBcd(1e100), EBcdException);

  TBcd b;
  // Currency raw units are ten-thousandths, so raw 12345 is 1.2345. Without limits the result gets
  // 32 digits and 4 places.
  ASSERT_TRUE(CurrToBCD(Currency::FromRaw(12345), b));
  EXPECT_EQ("1.2345", BcdToStr(b));
  EXPECT_EQ(32, b.Precision);
  EXPECT_EQ(4, BcdPlaces(b));
  // With 5 and 2 the places are cut, and 123456 whole units leave no room in 3 integer digits.
  ASSERT_TRUE(CurrToBCD(Currency::FromRaw(-12345), b, 5, 2));
  EXPECT_EQ("-1.23", BcdToStr(b));
  EXPECT_FALSE(CurrToBCD(Currency::FromInt64(123456), b, 5, 2));

  Currency c;
  // Places past four are rounded, so 1.23456 becomes raw 12346. The lowest raw value converts
  // exactly, and 1e20 does not fit.
  ASSERT_TRUE(BCDToCurr(StrToBcd("1.23456"), c));
  EXPECT_EQ(12346, c.Raw());
  ASSERT_TRUE(BCDToCurr(StrToBcd("-922337203685477.5808"), c));
  EXPECT_EQ(INT64_MIN, c.Raw());
  EXPECT_FALSE(BCDToCurr(StrToBcd("1e20"), c));
}

TEST(Bcd, IntegerConversionsRoundOrTruncateAndCheckRange) {
  EXPECT_EQ("-42", BcdToStr(IntegerToBcd(-42)));
  EXPECT_EQ("-2147483648", BcdToStr(IntegerToBcd(INT32_MIN)));
  const struct {
    const char* in;
    Int64 rounded, truncated;
  } cases[] = {
      {"2.5", 3, 2}, {"-2.5", -3, -2}, {"2.49", 2, 2}, {"0.5", 1, 0}, {"0.004", 0, 0}, {"-7", -7, -7},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rounded, BcdToInt64(StrToBcd(c.in))) << c.in;
    EXPECT_EQ(c.truncated, BcdToInt64(StrToBcd(c.in), true)) << c.in;
  }
  EXPECT_THROW(BcdToInt64(StrToBcd("9223372036854775808")), EBcdOverflowException);
  EXPECT_THROW(BcdToInt64(StrToBcd("1e30")), EBcdOverflowException);
  EXPECT_THROW(BcdToInteger(StrToBcd("3000000000")), EBcdOverflowException);
  EXPECT_EQ(-3, BcdToInteger(StrToBcd("-2.5")));
}

TEST(Bcd, CompareByValueAndPrecisionHelpers) {
  const struct {
    const char *a, *b;
    int result;
  } cases[] = {
      {"1.50", "1.5", 0},  {"-1", "0.5", -1}, {"10", "9.99", 1},  {"-10", "-9", -1},
      {"0", "-0.00", 0},   {"0.001", "0", 1}, {"-0.001", "0", -1}, {"123.4", "123.40001", -1},
  };
  // Each pair is checked both ways, so the result must change sign when swapped. Trailing zeros
  // and the sign of zero do not count.
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, BcdCompare(StrToBcd(c.a), StrToBcd(c.b))) << c.a << " vs " << c.b;
    EXPECT_EQ(-c.result, BcdCompare(StrToBcd(c.b), StrToBcd(c.a))) << c.b << " vs " << c.a;
  }
  TBcd padded;
  ASSERT_TRUE(NormalizeBcd(StrToBcd("12.50"), padded, 10, 2));
  // BcdPrecision and BcdScale give the significant digits and places, 4 and 2, not the padded
  // Precision of 10.
  EXPECT_EQ(4, BcdPrecision(padded));
  EXPECT_EQ(2, BcdScale(padded));
}

TEST(Bcd, FormattedTextUsesAllDigits) {
  const TBcd big = StrToBcd("12345678901234567890.125");
  // All digits are kept and .125 rounds up to .13. ffNumber adds thousands separators, and
  // ffCurrency puts the minus before the currency sign.
  EXPECT_EQ("12345678901234567890.13", BcdToStrF(big, ffFixed, 32, 2));
  EXPECT_EQ("12,345,678,901,234,567,890.13", BcdToStrF(big, ffNumber, 32, 2));
  EXPECT_EQ("1,234.50", BcdToStrF(StrToBcd("1234.5"), ffNumber, 18, 2));
  EXPECT_EQ("-$0.50", BcdToStrF(StrToBcd("-0.5"), ffCurrency, 18, 2));
}

TEST(Bcd, GarbageNibblesNeverReadPastTheRecord) {
  TBcd junk;
  // Every field set to 0xFF must still print, compare and fail to normalise without reading past
  // Fraction.
  junk.Precision = 255;
  junk.SignSpecialPlaces = 0xFF;
  for (Byte& b : junk.Fraction) b = 0xFF;
  const String s = BcdToStr(junk);
  EXPECT_FALSE(s.empty());
  EXPECT_NO_THROW(BcdCompare(junk, junk));
  TBcd out;
  EXPECT_FALSE(NormalizeBcd(junk, out, 65, 0));
}

}  // namespace
}  // namespace varnoth
