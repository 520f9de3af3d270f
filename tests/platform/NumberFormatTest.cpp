/*
 * Pins down how floating and Currency values become text and how text is parsed back. The default
 * settings use '.' for decimals and ',' for thousands, and CommaSettings swaps the two. The tests
 * cover the general, fixed, number, exponent and currency forms, pattern strings with sections and
 * literals, a strict parser that rejects anything but plain decimal syntax, and Currency's four
 * fixed decimals with exact parsing.
 */
#include "platform/NumberFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnoth {
namespace {

// Starts from the default settings and swaps only the two separators, so every other setting stays
// the default.
TFormatSettings CommaSettings() {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  return fs;
}

// General format keeps 15 significant digits and switches to an exponent at 1E15 and above, or
// below 1E-4. The exponent has no plus sign and no leading zeros. 999999999999999.9 rounds to
// fifteen nines plus one, which carries to 1E15.
TEST(FloatToStr, GeneralFormatKeepsFifteenDigitsAndShortExponents) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {12345.678, "12345.678"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {double(0.1f), "0.100000001490116"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {123456789012345678.0, "1.23456789012346E17"},
      {999999999999999.9, "1E15"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-1.5e-5, "-1.5E-5"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FloatToStr(c.value)) << c.value;
  // The decimal separator from the settings also applies inside the exponent form.
  EXPECT_EQ("1,5", FloatToStr(1.5, CommaSettings()));
  EXPECT_EQ("1,5E-5", FloatToStr(1.5e-5, CommaSettings()));
}

// Precision is the count of significant digits. Digits is the count of decimals for fixed, number
// and currency, and the minimum exponent width for exponent and general.
TEST(FloatToStrF, FixedNumberExponentAndCurrencyForms) {
  const struct {
    double value;
    TFloatFormat format;
    int precision, digits;
    const char* text;
  } cases[] = {
      {1234.5678, ffFixed, 15, 2, "1234.57"},
      {0.125, ffFixed, 15, 2, "0.13"},  // the decimal half rounds away from zero
      {2.5, ffFixed, 15, 0, "3"},
      {-0.001, ffFixed, 15, 2, "0.00"},  // no sign on a value that rounds to zero
      {1e20, ffFixed, 15, 2, "1E20"},    // wider than the precision
      {1234.5678, ffNumber, 15, 2, "1,234.57"},
      {-1234.5, ffNumber, 15, 0, "-1,235"},
      {999.999, ffNumber, 15, 2, "1,000.00"},
      {1234.5678, ffExponent, 5, 2, "1.2346E+03"},
      {-0.00012, ffExponent, 3, 0, "-1.20E-4"},
      {0, ffExponent, 4, 2, "0.000E+00"},
      {1234.5, ffCurrency, 15, 2, "$1,234.50"},
      {-1234.5, ffCurrency, 15, 2, "-$1,234.50"},
      {1234.5678, ffGeneral, 6, 0, "1234.57"},
      {1234567, ffGeneral, 4, 2, "1.235E06"},
      {0.1, ffGeneral, 17, 0, "0.10000000000000001"},
      {0.1, ffGeneral, 40, 0, "0.10000000000000001"},
  };
  // The format value is streamed in the failure message so a failing row can be identified.
  for (const auto& c : cases)
    EXPECT_EQ(c.text, FloatToStrF(c.value, c.format, c.precision, c.digits)) << c.value << " " << c.format;
  EXPECT_EQ("1.234,57", FloatToStrF(1234.5678, ffNumber, 15, 2, CommaSettings()));
}

// In a pattern, '0' forces a digit, '#' shows a digit only when needed, ',' turns on grouping and
// E+ or E- picks an exponent form. The sections are positive;negative;zero. Text in single or
// double quotes is copied as it is.
TEST(FormatFloat, PatternsOfPlaceholdersSectionsAndLiterals) {
  const struct {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"0", 3.7, "4"},
      {"0.00", 1.5, "1.50"},
      {"0.00", -0.001, "0.00"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", -1234.5, "-1,234.50"},
      {"#,##0", 0, "0"},
      {"#.##", 0.5, ".5"},
      {"0.###", 1.5, "1.5"},
      {"0.###", 2, "2"},
      {"0.0#", 2, "2.0"},
      {"00000", 42, "00042"},
      {"0", 123456, "123456"},
      {"0.###E+00", 12345, "1.235E+04"},
      {"0.00E-0", 0.00012, "1.20E-4"},
      {"0.00E+00", 0, "0.00E+00"},
      {"0.00;(0.00)", -5, "(5.00)"},
      {"0.00;(0.00);'zero'", 0, "zero"},
      {"'$'#,##0", 1234, "$1,234"},
      {"\"x=\"0.0", 2.25, "x=2.3"},
      {"", 1.5, "1.5"},
  };
  // In the "x=" row, 2.25 is exact in binary and its half rounds away from zero, giving 2.3. The
  // empty pattern falls back to general format.
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatFloat(c.format, c.value)) << c.format << " " << c.value;
  EXPECT_EQ("1.234,50", FormatFloat("#,##0.00", 1234.5, CommaSettings()));
}

// The grammar allows optional outer blanks, a sign, digits with at most one '.', and an exponent
// that needs digits. "." alone has no digits and fails.
TEST(StrToFloat, AcceptsOnlyTheStrictFloatGrammar) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},      {" 1.5 ", true, 1.5},   {"-1e3", true, -1000}, {"+.5", true, 0.5},
      {"5.", true, 5},         {"1E+2", true, 100},    {"1e-400", true, 0},   {"007", true, 7},
      {"1e400", false, 0},     {"INF", false, 0},      {"NAN", false, 0},     {"1,5", false, 0},
      {"", false, 0},          {" ", false, 0},        {".", false, 0},       {"1.5.2", false, 0},
      {"1e", false, 0},        {"0x10", false, 0},     {"1,000", false, 0},   {"1.5x", false, 0},
      {"--1", false, 0},       {"1 000", false, 0},
  };
  for (const auto& c : cases) {
    // -42 starts as a non-matching value, so a successful parse must overwrite v.
    double v = -42;
    EXPECT_EQ(c.ok, TryStrToFloat(c.text, v)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
  double v = 0;
  // With comma settings the comma is the decimal separator, and a '.' is then rejected.
  EXPECT_TRUE(TryStrToFloat("1,5", v, CommaSettings()));
  EXPECT_EQ(1.5, v);
  EXPECT_FALSE(TryStrToFloat("1.5", v, CommaSettings()));
  Single s = 0;
  // The Single overload also checks range: 3.5e38 is beyond single precision while 3.4e38 fits.
  EXPECT_FALSE(TryStrToFloat("3.5e38", s));
  EXPECT_TRUE(TryStrToFloat("3.4e38", s));
}

TEST(StrToFloat, RaisesConvertErrorWithTheText) {
  try {
    StrToFloat("abc");
    FAIL();
  } catch (const EConvertError& e) {
    // The message quotes the rejected text.
    EXPECT_EQ("'abc' is not a valid floating point value", e.Message());
  }
  EXPECT_EQ(2.5, StrToFloatDef("x", 2.5));
  EXPECT_EQ(-0.25, StrToFloat("-0.25"));
}

// The text keeps only 15 digits, so the value read back may differ from v by about 1e-14 relative,
// yet it formats to the same text.
TEST(FloatToStr, TextReadsBackToTheSameFifteenDigitValue) {
  const double values[] = {0.1, 1.0 / 3, 123456.789, 1e-7, 6.02214076e23, -2.5e-300};
  for (double v : values) {
    const double back = StrToFloat(FloatToStr(v));
    EXPECT_EQ(FloatToStr(v), FloatToStr(back));
    EXPECT_NEAR(v, back, std::fabs(v) * 1e-14);
  }
}

// Currency holds the value times 10000 as an Int64, so raw 15000 is 1.5 and raw -1 is -0.0001. The
// text drops trailing zeros and covers the full Int64 range.
TEST(CurrToStr, ShortestExactTextAndFormattedForms) {
  EXPECT_EQ("1.5", CurrToStr(Currency::FromRaw(15000)));
  EXPECT_EQ("-0.0001", CurrToStr(Currency::FromRaw(-1)));
  EXPECT_EQ("1234", CurrToStr(Currency::FromInt64(1234)));
  EXPECT_EQ("0", CurrToStr(Currency()));
  EXPECT_EQ("922337203685477.5807", CurrToStr(Currency::FromRaw(INT64_MAX)));
  EXPECT_EQ("-922337203685477.5808", CurrToStr(Currency::FromRaw(INT64_MIN)));
  EXPECT_EQ("1,234.50", CurrToStrF(Currency::FromRaw(12345000), ffNumber, 2));
  EXPECT_EQ("1,5", CurrToStr(Currency::FromRaw(15000), CommaSettings()));
}

// Text is rounded to four decimals with ties to even. 0.00005 is raw 0.5, which goes to 0, and
// 0.00015 is raw 1.5, which goes to 2. Values past the Int64 range fail, and underflow gives 0.
TEST(StrToCurr, ParsesExactlyAndRoundsTiesToEven) {
  const struct {
    const char* text;
    bool ok;
    Int64 raw;
  } cases[] = {
      {"1.23456", true, 12346},
      {"0.00005", true, 0},  // tie, even
      {"0.00015", true, 2},  // tie, odd rounds up
      {"-0.00015", true, -2},
      {"1e3", true, 10000000},
      {"922337203685477.5807", true, INT64_MAX},
      {"-922337203685477.5808", true, INT64_MIN},
      {"922337203685477.5808", false, 0},
      {"1e20", false, 0},
      {"1e-30", true, 0},
      {"12a", false, 0},
  };
  for (const auto& c : cases) {
    Currency v;
    EXPECT_EQ(c.ok, TryStrToCurr(c.text, v)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.raw, v.Raw()) << c.text;
    }
  }
  EXPECT_THROW(StrToCurr("x"), EConvertError);
}

}  // namespace
}  // namespace varnoth
