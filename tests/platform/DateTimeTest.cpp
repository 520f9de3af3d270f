/*
 * Unit tests for the date-time routines, where a value is a double holding whole days from
 * 1899-12-30 plus the fraction of a day. They check that the encoders and decoders round-trip,
 * that the Try forms return false where the plain forms throw EConvertError with fixed messages,
 * and how negative values and millisecond rounding decode. They also cover the calendar helpers,
 * conversion to and from TTimeStamp and milliseconds, the FormatDateTime pattern tokens under
 * default and changed TFormatSettings, and parsing with TryStrToDateTime and its relatives.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/Exceptions.h"

namespace varnoth {
namespace {

// Adds the whole-day count to the time fraction, so it only matches the decoded form on or after
// 1899-12-30: At(1899, 12, 29, 6) gives -1 + 0.25 = -0.75, while 06:00 on that day decodes from
// -1.25.
TDateTime At(Word y, Word mo, Word d, Word h = 0, Word mi = 0, Word s = 0, Word ms = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

// Day 0 is 1899-12-30, so 1899-12-31 is 1 and 1900-01-01 is 2. Each row also decodes back to its
// fields, which checks both directions, including the extremes 0001-01-01 and 9999-12-31.
TEST(DateTime, EncodeDateCountsDaysFrom18991230) {
  const struct {
    Word y, m, d;
    double value;
  } cases[] = {
      {1899, 12, 30, 0},    {1900, 1, 1, 2},     {2000, 1, 1, 36526},       {2020, 1, 1, 43831},
      {1, 1, 1, -693593},   {9999, 12, 31, 2958465}, {1899, 12, 29, -1},  {2024, 2, 29, 45351},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value, EncodeDate(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
    Word y, m, d;
    DecodeDate(c.value, y, m, d);
    EXPECT_EQ(c.y, y);
    EXPECT_EQ(c.m, m);
    EXPECT_EQ(c.d, d);
  }
}

// Years run from 1 to 9999. 1900 is not a leap year because a century year must be divisible by
// 400, while 2000 is one.
TEST(DateTime, TryEncodeRefusesImpossibleDatesAndTimes) {
  const struct {
    Word y, m, d;
    bool ok;
  } dates[] = {
      {2000, 2, 29, true}, {1900, 2, 29, false}, {2021, 2, 29, false}, {2024, 4, 31, false},
      {0, 1, 1, false},    {10000, 1, 1, false}, {2020, 13, 1, false}, {2020, 0, 1, false},
      {2020, 1, 0, false},
  };
  for (const auto& c : dates) {
    TDateTime v;
    EXPECT_EQ(c.ok, TryEncodeDate(c.y, c.m, c.d, v)) << c.y << "-" << c.m << "-" << c.d;
  }
  TDateTime t;
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, t));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, t));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, t));
  ASSERT_TRUE(TryEncodeTime(23, 59, 59, 999, t));
  // The last valid millisecond of a day encodes as 86399999 of the 86400000 milliseconds in a day.
  EXPECT_DOUBLE_EQ(86399999.0 / 86400000.0, t);
  // FAIL is only reached if EncodeDate returns instead of throwing, and the catch checks the exact
  // message text.
  try {
    EncodeDate(2021, 2, 29);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ("Invalid argument to date encode", e.Message());
  }
  try {
    EncodeTime(25, 0, 0, 0);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ("Invalid argument to time encode", e.Message());
  }
}

// The integer part picks the day, truncated toward zero, and the absolute fraction gives the time.
// For example, -1.25 is day -1 (1899-12-29) at 0.25 × 24 = 06:00, and -0.5 is day 0 at 12:00.
TEST(DateTime, NegativeValuesKeepTheTimeAsTheFractionMagnitude) {
  const struct {
    double value;
    Word y, m, d, h, mi;
  } cases[] = {
      {-1.25, 1899, 12, 29, 6, 0},
      {-0.5, 1899, 12, 30, 12, 0},  // the day counts toward zero
      {-2.75, 1899, 12, 28, 18, 0},
      {1.75, 1899, 12, 31, 18, 0},
  };
  for (const auto& c : cases) {
    Word y, m, d, h, mi, s, ms;
    DecodeDateTime(c.value, y, m, d, h, mi, s, ms);
    EXPECT_EQ(c.y, y) << c.value;
    EXPECT_EQ(c.m, m) << c.value;
    EXPECT_EQ(c.d, d) << c.value;
    EXPECT_EQ(c.h, h) << c.value;
    EXPECT_EQ(c.mi, mi) << c.value;
  }
  EXPECT_EQ("1899-12-29 06:00:00", DateTimeToStr(-1.25));
}

// 0.99999999999 days falls 0.000864 ms short of a full day. It rounds to the next midnight, so the
// date moves to 1899-12-31 and every time field is 0.
TEST(DateTime, TimeRoundsToTheMillisecondAndCarriesIntoTheNextDay) {
  Word y, m, d, h, mi, s, ms;
  DecodeDateTime(0.99999999999, y, m, d, h, mi, s, ms);
  EXPECT_EQ(31, d);
  EXPECT_EQ(0, h + mi + s + ms);
  DecodeTime(EncodeTime(10, 20, 30, 5), h, mi, s, ms);
  EXPECT_EQ(10, h);
  EXPECT_EQ(20, mi);
  EXPECT_EQ(30, s);
  EXPECT_EQ(5, ms);
}

// DayOfWeek numbers Sunday as 1 through Saturday as 7. DaysInAMonth returns 0 for a month out of
// range instead of throwing.
TEST(DateTime, CalendarHelpers) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(29, DaysInAMonth(2024, 2));
  EXPECT_EQ(28, DaysInAMonth(2100, 2));
  EXPECT_EQ(0, DaysInAMonth(2024, 13));
  EXPECT_EQ(30, DaysInMonth(At(2024, 4, 15)));
  EXPECT_EQ(7, DayOfWeek(0));                  // 1899-12-30 was a Saturday
  EXPECT_EQ(2, DayOfWeek(At(2024, 1, 1, 23)));  // Monday
  EXPECT_EQ(1, DayOfWeek(At(2024, 3, 3)));     // Sunday

  // IncMonth keeps the time of day and clamps the day to the target month's length, so 2024-01-31
  // plus one month lands on 2024-02-29.
  const struct {
    TDateTime from;
    Integer months;
    TDateTime to;
  } inc[] = {
      {At(2024, 1, 31, 10, 30), 1, At(2024, 2, 29, 10, 30)},
      {At(2024, 3, 31), -1, At(2024, 2, 29)},
      {At(2023, 12, 15), 1, At(2024, 1, 15)},
      {At(2024, 1, 15), -13, At(2022, 12, 15)},
      {At(2024, 2, 29), 12, At(2025, 2, 28)},
  };
  // Adding INT32_MAX months pushes the year out of range, which must throw rather than wrap.
  EXPECT_THROW(IncMonth(At(2024, 1, 1), INT32_MAX), EConvertError);
  for (const auto& c : inc) EXPECT_DOUBLE_EQ(c.to, IncMonth(c.from, c.months)) << c.from << " " << c.months;
  const TDateTime now = Now();
  EXPECT_GT(now, At(2020, 1, 1));
  EXPECT_EQ(std::trunc(now), Date());
}

// In a timestamp, Date counts days with 0001-01-01 as day 1, so DateDelta is the day of
// 1899-12-30. Time holds milliseconds since midnight, taken from the fraction's magnitude, as in
// the decoders.
TEST(DateTime, TimeStampsCountDaysFromYearOneAndMilliseconds) {
  const TTimeStamp zero = DateTimeToTimeStamp(0);
  EXPECT_EQ(DateDelta, zero.Date);
  EXPECT_EQ(0, zero.Time);
  const TTimeStamp neg = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(DateDelta - 1, neg.Date);
  EXPECT_EQ(6 * 3600000, neg.Time);
  EXPECT_EQ(-1.25, TimeStampToDateTime(neg));
  EXPECT_EQ(0, TimeStampToDateTime({0, DateDelta}));
  EXPECT_EQ(737425, DateTimeToTimeStamp(At(2020, 1, 1, 10)).Date);
  // Milliseconds are Date × 86400000 + Time, so 693594 × 86400000 + 3600000 gives 59926525200000.
  EXPECT_EQ(59926525200000.0, TimeStampToMSecs({3600000, DateDelta}));
  const TTimeStamp back = MSecsToTimeStamp(59926525200000.0);
  EXPECT_EQ(DateDelta, back.Date);
  EXPECT_EQ(3600000, back.Time);
  // A Date of 0 lies before day 1 and a negative Time is outside the day, so both throw.
  // Not-a-number and values too large to fit also throw.
  try {
    TimeStampToDateTime({0, 0});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ("'0.0' is not a valid timestamp", e.Message());
  }
  EXPECT_THROW(TimeStampToDateTime({-1, 5}), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(1e30), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(std::nan("")), EConvertError);
}

// Tokens are case-insensitive. An m right after an h means minutes. Text in quotes is copied as
// is, and characters that are not tokens, such as x and #, pass through unchanged.
TEST(FormatDateTime, PatternTokens) {
  const TDateTime v = At(2024, 3, 5, 14, 7, 9, 45);  // a Tuesday
  const struct {
    const char* format;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd", "2024-03-05"},
      {"yy/m/d", "24-3-5"},
      {"dd.mm.yyyy", "05.03.2024"},
      {"ddd dddd", "Tue Tuesday"},
      {"mmm mmmm", "Mar March"},
      {"hh:nn:ss", "14:07:09"},
      {"h:n:s", "14:7:9"},
      {"hh:mm", "14:07"},  // m after h is minutes
      {"h:mm AM/PM", "2:07 PM"},
      {"h:mm am/pm", "2:07 pm"},
      {"h a/p", "2 p"},
      {"hh ampm", "02 PM"},
      {"z zz zzz", "45 45 045"},
      {"c", "2024-03-05 14:07:09"},
      {"", "2024-03-05 14:07:09"},
      {"t|tt", "14:07|14:07:09"},
      {"ddddd", "2024-03-05"},
      {"dddddd", "Tuesday, March 5, 2024"},
      {"'yyyy' yyyy", "yyyy 2024"},
      {"\"hh\"hh", "hh14"},
      {"aaa aaaa", "Tue Tuesday"},
      {"YYYY-MM-DD HH:NN:SS.ZZZ", "2024-03-05 14:07:09.045"},
      {"e", "2024"},
      {"x#", "x#"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatDateTime(c.format, v)) << c.format;
}

// On the 12-hour clock hour 0 shows as 12 AM and hour 12 as 12 PM. The / and : in a pattern are
// replaced by the separators from the settings.
TEST(FormatDateTime, TwelveHourClockAndSeparatorsFromSettings) {
  EXPECT_EQ("12:30 AM", FormatDateTime("h:nn AM/PM", At(2024, 1, 1, 0, 30)));
  EXPECT_EQ("12:00 PM", FormatDateTime("h:nn AM/PM", At(2024, 1, 1, 12)));
  EXPECT_EQ("10:20:30.005", FormatDateTime("hh:nn:ss.zzz", At(2024, 1, 1, 10, 20, 30, 5)));
  TFormatSettings fs;
  fs.DateSeparator = '/';
  fs.TimeSeparator = '.';
  fs.TimeAMString = "vorm.";
  fs.TimePMString = "nachm.";
  EXPECT_EQ("2024/03/05 02.07 nachm.", FormatDateTime("yyyy/mm/dd hh:nn ampm", At(2024, 3, 5, 14, 7), fs));
  // A '\0' separator makes the / drop out of the output entirely.
  fs.DateSeparator = '\0';
  EXPECT_EQ("20240305", FormatDateTime("yyyy/mm/dd", At(2024, 3, 5), fs));
  // Formats that expand each other stop after two levels instead of recursing.
  fs.ShortDateFormat = "ddddd";
  fs.LongDateFormat = "dddddd";
  EXPECT_EQ("", FormatDateTime("ddddd", At(2024, 3, 5), fs));
}

// The time part is left out only when the fraction is exactly zero, so a single millisecond past
// midnight brings it back.
TEST(DateTimeToStr, LeavesTheTimeOutAtExactlyMidnight) {
  EXPECT_EQ("2024-03-05", DateTimeToStr(At(2024, 3, 5)));
  EXPECT_EQ("2024-03-05 00:00:00", DateTimeToStr(At(2024, 3, 5, 0, 0, 0, 1)));
  EXPECT_EQ("1899-12-30", DateTimeToStr(0));
  EXPECT_EQ("2024-03-05", DateToStr(At(2024, 3, 5, 10)));
  EXPECT_EQ("10:00:00", TimeToStr(At(2024, 3, 5, 10)));
}

// Hours above 12 with AM/PM are rejected, and fractional seconds keep only whole milliseconds. A
// zone suffix is accepted after a full date and time but not after a time alone.
TEST(StrToDateTime, FollowsTheShortDateOrderAndTimeSeparators) {
  const struct {
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"2024-03-05", true, At(2024, 3, 5)},
      {"2024-3-5", true, At(2024, 3, 5)},
      {" 2024 - 03 - 05 ", true, At(2024, 3, 5)},
      {"2024-03-05 14:07:09", true, At(2024, 3, 5, 14, 7, 9)},
      {"2024-03-05 14:07", true, At(2024, 3, 5, 14, 7)},
      {"2024-03-05 2:07 PM", true, At(2024, 3, 5, 14, 7)},
      {"2024-03-05 12:15 am", true, At(2024, 3, 5, 0, 15)},
      {"2024-03-05 10:20:30.5", true, At(2024, 3, 5, 10, 20, 30, 500)},
      {"2024-03-05 10:20:30.123456", true, At(2024, 3, 5, 10, 20, 30, 123)},
      {"1899-12-29 06:00", true, -1.25},
      {"10:00", true, 10.0 / 24},
      {"2024-02-30", false, 0},
      {"2024-03-05 25:00", false, 0},
      {"2024-03-05 13:00 PM", false, 0},
      {"2024-03-05x", false, 0},
      {"2020-01-01 01:30:00 +02:00", true, At(2020, 1, 1, 1, 30)},  // the zone is the caller's
      {"10:00 +02:00", false, 0},
      {"20240-03-05", false, 0},
      {"", false, 0},
      {"abc", false, 0},
  };
  for (const auto& c : cases) {
    // The starting value is not 0, so a successful parse has to overwrite it.
    TDateTime v = 12345;
    EXPECT_EQ(c.ok, TryStrToDateTime(c.text, v)) << c.text;
    if (c.ok) {
      // The parsed value is the sum of a day count and a fraction, so it is compared within a
      // tolerance rather than exactly.
      EXPECT_NEAR(c.value, v, 1e-9) << c.text;
    }
  }
  try {
    StrToDateTime("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ("'abc' is not a valid date and time", e.Message());
  }
  EXPECT_THROW(StrToDate("2024-03-05 10:00"), EConvertError);
  EXPECT_THROW(StrToTime("2024-03-05"), EConvertError);
  EXPECT_EQ(At(2024, 3, 5), StrToDate("2024-03-05"));
}

// The order of the date fields follows ShortDateFormat. Two fields are read as month and day of
// the current year, and a two-digit year is placed within 50 years of today.
TEST(StrToDateTime, OtherDateOrdersTwoDigitYearsAndMissingYears) {
  TFormatSettings dmy;
  dmy.ShortDateFormat = "dd.mm.yyyy";
  dmy.DateSeparator = '.';
  TDateTime v;
  ASSERT_TRUE(TryStrToDate("05.03.2024", v, dmy));
  EXPECT_EQ(At(2024, 3, 5), v);
  TFormatSettings mdy;
  mdy.ShortDateFormat = "m/d/yyyy";
  mdy.DateSeparator = '/';
  ASSERT_TRUE(TryStrToDate("3/5/2024", v, mdy));
  EXPECT_EQ(At(2024, 3, 5), v);
  EXPECT_FALSE(TryStrToDate("2024-03-05", v, mdy));

  Word cy, cm, cd;
  DecodeDate(Now(), cy, cm, cd);
  ASSERT_TRUE(TryStrToDate("03-05", v));  // month and day of this year
  EXPECT_EQ(EncodeDate(cy, 3, 5), v);
  // The two-digit year lands within the 50-year window around today.
  ASSERT_TRUE(TryStrToDate("24-03-05", v));
  Word y, m, d;
  DecodeDate(v, y, m, d);
  EXPECT_EQ(24, y % 100);
  EXPECT_LE(std::abs(int(y) - int(cy)), 50);
}

}  // namespace
}  // namespace varnoth
