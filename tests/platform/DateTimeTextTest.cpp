// Date text straight from a day number: the era arithmetic against the
// year-by-year count it replaced, and texts longer than the stack room.
#include "platform/DateTimeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "platform/Exceptions.h"

namespace varnoth {
namespace {

// The count the era arithmetic replaced: whole 400-, 100-, 4- and 1-year
// spans, then months, from 0001-01-01 as day 1; the leap rule is the true
// year's even where the 16-bit year wraps.
void YearByYear(Integer t, Word& year, Word& month, Word& day) {
  static const Word monthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                        {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
  constexpr Integer D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  --t;
  Integer y = 1;
  y += t / D400 * 400;
  t %= D400;
  Integer i = t / D100, d = t % D100;
  if (i == 4) --i, d += D100;
  y += i * 100;
  y += d / D4 * 4;
  d %= D4;
  i = d / D1;
  d %= D1;
  if (i == 4) --i, d += D1;
  y += i;
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  const Word* table = monthDays[leap ? 1 : 0];
  Word m = 0;
  while (d >= table[m]) d -= table[m++];
  year = Word(y);
  month = Word(m + 1);
  day = Word(d + 1);
}

String Text(std::string_view format, const TTimeStamp& stamp) {
  TDateTimeText text;
  FormatTimeStamp(text, format, stamp, FormatSettings);
  return String(text.View());
}

TEST(FormatTimeStamp, DayNumbersDecodeAsTheYearByYearCount) {
  // Every day of the calendar, then day numbers up to the 32-bit end, where
  // the year no longer fits its 16 bits and wraps as it always did.
  for (Integer t = 1; t <= 3652059; ++t) {
    Word y, m, d, ey, em, ed;
    DecodeDate(double(t - DateDelta), y, m, d);
    YearByYear(t, ey, em, ed);
    ASSERT_TRUE(y == ey && m == em && d == ed) << "day " << t;
  }
  std::mt19937 rng(5);
  for (int n = 0; n < 20000; ++n) {
    const Integer t = Integer(1 + rng() % 2147483647u);
    Word y, m, d;
    YearByYear(t, y, m, d);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.4d %d %d", y, m, d);
    ASSERT_EQ(Text("yyyy m d", {0, t}), expected) << "day " << t;
  }
}

TEST(FormatDateTime, UsualLayoutsMatchTheTokenFormatter) {
  // An empty literal in front keeps a layout from being recognised.
  std::mt19937_64 rng(3);
  TFormatSettings fs;
  for (int n = 0; n < 20000; ++n) {
    if (n == 10000) fs.TimeSeparator = '.';
    const TDateTime v = n % 4 == 0 ? double(int(rng() % 4000000) - 1000000)
                                   : double(rng() % 6000000000ULL) / 1000.0 - 1000000.0;
    for (const char* f : {"", "c", "C", "yyyy-mm-dd", "hh:nn:ss", "yyyy-mm-dd hh:nn:ss"})
      ASSERT_EQ(FormatDateTime(f, v, fs), FormatDateTime("''" + String(*f ? f : "c"), v, fs))
          << "'" << f << "' of " << v;
  }
  EXPECT_THROW(FormatDateTime("c", std::nan("")), EConvertError);
  EXPECT_EQ(FormatDateTime("'c'", std::nan("")), "c");
}

TEST(FormatTimeStamp, YearsBeyondSixteenBitsKeepRealMonths) {
  // 65636-12-31: a leap year whose 16-bit image (100) is not one. Taking the
  // leap rule of the wrapped year once gave a thirteenth month.
  EXPECT_EQ(Text("yyyy-mm-dd", {0, 23973057}), "0100-12-31");
  Word y, m, d;
  DecodeDate(double(23973057 - DateDelta), y, m, d);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 31);
}

TEST(FormatTimeStamp, TextsBeyondTheStackRoomStayWhole) {
  const TTimeStamp stamp{37815250, 737562};  // Sunday 2020-05-17 10:30:15.250
  String expected;
  for (int k = 0; k < 12; ++k) expected += "Sunday-May-";
  expected += "10:30:15.250";
  EXPECT_EQ(Text("dddd-mmmm-dddd-mmmm-dddd-mmmm-dddd-mmmm-dddd-mmmm-dddd-mmmm-dddd-mmmm-dddd-mmmm-dddd-mmmm-"
                 "dddd-mmmm-dddd-mmmm-dddd-mmmm-hh:nn:ss.zzz",
                 stamp),
            expected);
  const String literal(100, 'x');
  EXPECT_EQ(FormatDateTime("yyyy'" + literal + "'yyyy", TimeStampToDateTime(stamp)), "2020" + literal + "2020");
}

}  // namespace
}  // namespace varnoth
