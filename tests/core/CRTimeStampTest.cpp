/*
 * Tests the timestamp helpers: conversion between offset timestamps and UTC, ordering and validity
 * checks, parsing of offset strings, extraction of fractional seconds and rendering through format
 * strings. At and Plain build the two record types from plain integers, so each case fits on one
 * row of a table. The locale test sets a user locale override and clears it at the end, so later
 * tests run under the default locale.
 */
#include "core/CRTimeStamp.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Locale.h"

namespace varnoth {
namespace {

// Seconds are always zero here. The offset defaults to +00:00 and the fractions to zero, and the
// fractions come last, after the two offset parts.
TSQLTimeStampOffset At(int y, int mo, int d, int h, int mi, int tzh = 0, int tzm = 0, Cardinal frac = 0) {
  return TSQLTimeStampOffset{SmallInt(y), Word(mo), Word(d), Word(h), Word(mi), 0, frac, SmallInt(tzh), SmallInt(tzm)};
}

TSQLTimeStamp Plain(int y, int mo, int d, int h, int mi, int s = 0, Cardinal frac = 0) {
  return TSQLTimeStamp{SmallInt(y), Word(mo), Word(d), Word(h), Word(mi), Word(s), frac};
}

TEST(CRTimeStamp, OffsetConversions) {
  struct Case {
    TSQLTimeStampOffset local;
    TSQLTimeStamp utc;
  };
  // UTC is the local time minus the offset. For example, 01:30 at +02:00 gives 23:30 on the
  // previous day. A minute part with a negative hour takes the hour's sign, so 10:00 at -3/30
  // gives 13:30. Fractions pass through untouched.
  const Case cases[] = {
      {At(2020, 1, 1, 1, 30, 2, 0), Plain(2019, 12, 31, 23, 30)},
      {At(2020, 1, 1, 10, 0, -3, 30), Plain(2020, 1, 1, 13, 30)},
      {At(2020, 2, 28, 22, 0, -5, 0), Plain(2020, 2, 29, 3, 0)},  // leap day
      {At(2021, 12, 31, 23, 59, -14, 0), Plain(2022, 1, 1, 13, 59)},
      {At(2020, 5, 5, 5, 5, 0, 0, 77), Plain(2020, 5, 5, 5, 5, 0, 77)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertToUTC(c.local), c.utc);
    // This rebuilds the UTC value with the original offset. Converting the local fields with a
    // zero offset leaves them unchanged, so the check is that ConvertFromUTC gives back the local
    // clock time.
    TSQLTimeStampOffset back{c.utc.Year, c.utc.Month, c.utc.Day, c.utc.Hour, c.utc.Minute, c.utc.Second,
                             c.utc.Fractions, c.local.TimeZoneHour, c.local.TimeZoneMinute};
    EXPECT_EQ(ConvertFromUTC(back), ConvertToUTC(TSQLTimeStampOffset{c.local.Year, c.local.Month, c.local.Day,
                                                                     c.local.Hour, c.local.Minute, c.local.Second,
                                                                     c.local.Fractions, 0, 0}));
  }
}

TEST(CRTimeStamp, CompareAndValidity) {
  EXPECT_EQ(SQLTimeStampCompare(Plain(2020, 1, 1, 0, 0), Plain(2020, 1, 1, 0, 0)), 0);
  // When every other field matches, the fractions alone decide the order.
  EXPECT_EQ(SQLTimeStampCompare(Plain(2020, 1, 1, 0, 0, 0, 1), Plain(2020, 1, 1, 0, 0)), 1);
  EXPECT_EQ(SQLTimeStampCompare(Plain(2019, 12, 1, 0, 0), Plain(2020, 1, 1, 0, 0)), -1);
  // 10:00 at +02:00 is 08:00 UTC, earlier than 09:00 UTC.
  EXPECT_LT(SQLTimeStampOffsetCompare(At(2020, 1, 1, 10, 0, 2), At(2020, 1, 1, 9, 0)), 0);
  // Different offsets compare equal when they name the same instant.
  EXPECT_EQ(SQLTimeStampOffsetCompare(At(2020, 1, 1, 10, 0, 2), At(2020, 1, 1, 8, 0)), 0);

  struct Case {
    TSQLTimeStampOffset v;
    bool valid;
  };
  // February 29 is valid only in leap years. The offset must lie from -12:00 to +14:00, and +14:30
  // fails, so the bound applies to the whole offset. Hour 24 and minute 60 are rejected.
  const Case cases[] = {
      {At(2020, 2, 29, 0, 0), true},   {At(2021, 2, 29, 0, 0), false},     {At(2020, 13, 1, 0, 0), false},
      {At(2020, 1, 1, 0, 0, 14, 0), true}, {At(2020, 1, 1, 0, 0, 14, 30), false}, {At(2020, 1, 1, 0, 0, -12, 0), true},
      {At(2020, 1, 1, 0, 0, -13, 0), false}, {At(2020, 1, 1, 24, 0), false},  {At(2020, 1, 1, 0, 0, 5, 60), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSqlTimeStampOffsetValid(c.v), c.valid);
  EXPECT_TRUE(IsSQLTimeStampOffsetBlank(TSQLTimeStampOffset{}));
  // The arguments here set only the offset minute to 1, and that alone makes the value non-blank.
  EXPECT_FALSE(IsSQLTimeStampOffsetBlank(At(0, 0, 0, 0, 0, 0, 1)));
  EXPECT_EQ(SQLTimeStampOffsetToDateTime(TSQLTimeStampOffset{}), 0);
  // Day numbers count from 1899-12-30, so December 31 is day 1 and noon adds 0.5.
  EXPECT_DOUBLE_EQ(SQLTimeStampOffsetToDateTime(At(1899, 12, 31, 12, 0, 5)), 1.5);  // offset ignored
}

TEST(CRTimeStamp, ParseWithOffsetAndFractions) {
  TSQLTimeStampOffset v;
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2020-03-04 10:20:30 +02:30", v));
  EXPECT_EQ(v.Year, 2020);
  EXPECT_EQ(v.Day, 4);
  EXPECT_EQ(v.Second, 30);
  EXPECT_EQ(v.TimeZoneHour, 2);
  EXPECT_EQ(v.TimeZoneMinute, 30);
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2020-03-04 10:20:30 -05:00", v));
  EXPECT_EQ(v.TimeZoneHour, -5);
  // Without an offset in the text, the zone is zero.
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("2020-03-04 10:20:30", v));
  EXPECT_EQ(v.TimeZoneHour, 0);
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("", v));
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("2020-03-04 10:20:30 +15:00", v));  // offset out of range
  // A failed parse resets the output, so fields from the previous success do not survive.
  EXPECT_EQ(v.Year, 0);
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("not a date", v));
  // FAIL is reached only if the call returns without throwing.
  try {
    StrToSQLTimeStampOffset("x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Could not parse SQL TimeStamp string");
  }
}

TEST(CRTimeStamp, ExtractMSecFromString) {
  const TFormatSettings fs = TFormatSettings::Invariant();
  struct Case {
    const char* text;
    Integer digits;
    Cardinal value;
  };
  // The digit count pads short fractions to that width, so ".5" gives 500 at 3 digits and 500000
  // at 6. Longer fractions are kept as written, but only up to nine digits. No fraction, or
  // unparsable text, gives 0.
  const Case cases[] = {
      {"2020-01-01 10:20:30.5", 3, 500},  {"2020-01-01 10:20:30.5", 6, 500000},
      {"2020-01-01 10:20:30.1234", 3, 1234}, {"2020-01-01 10:20:30", 3, 0},
      {"2020-01-01 09:05:07.25", 3, 250}, {"2020-01-01 10:20:30.123456789012", 3, 123456789},
      {"garbage", 3, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractMSecFromString(c.text, fs, c.digits), c.value) << c.text;
}

TEST(CRTimeStamp, DateTimeToString) {
  const TFormatSettings fs = TFormatSettings::Invariant();
  struct Case {
    const char* format;
    TSQLTimeStamp ts;
    const char* text;
  };
  // A/P markers switch to the 12-hour clock and keep the case written, with hour 0 shown as 12. An
  // empty format gives the date alone when the time is zero. "zz" keeps the leading two digits of
  // 987. The '/' is replaced by the date separator. "mm" with no hour before it is the month.
  const Case cases[] = {
      {"hh:nn:ss.zzz", Plain(2020, 1, 2, 10, 20, 30, 5), "10:20:30.005"},
      {"h:mm AM/PM", Plain(2020, 1, 2, 13, 5), "1:05 PM"},
      {"h:mm am/pm", Plain(2020, 1, 2, 0, 5), "12:05 am"},
      {"hh a/p", Plain(2020, 1, 2, 11, 0), "11 a"},
      {"hh AMPM", Plain(2020, 1, 2, 12, 0), "12 PM"},
      {"AM/PM h", Plain(2020, 1, 2, 15, 0), "PM 3"},
      {"hh 'h' AAA", Plain(2020, 1, 2, 15, 0), "15 h Thu"},  // the next A is no marker: 24-hour clock
      {"", Plain(2020, 1, 2, 0, 0), "2020-01-02"},
      {"", Plain(2020, 1, 2, 0, 0, 0, 1), "2020-01-02 00:00:00"},
      {"zz", Plain(2020, 1, 2, 0, 0, 0, 987), "98"},
      {"zzzzzzzzz", Plain(2020, 1, 2, 0, 0, 0, 1234567), "1234567"},
      {"yy/m/d", Plain(2005, 3, 7, 0, 0), "05-3-7"},
      {"yyyy mmm mmmm dd ddd dddd", Plain(2020, 1, 2, 0, 0), "2020 Jan January 02 Thu Thursday"},
      {"ddddd|dddddd", Plain(2020, 1, 2, 0, 0), "2020-01-02|Thursday, January 2, 2020"},
      {"\"dd\" 'mm' \"open", Plain(2020, 1, 2, 0, 0), "dd mm open"},
      {"t|tt", Plain(2020, 1, 2, 7, 8, 9), "07:08|07:08:09"},
      {"hh:mm:ss", Plain(2020, 1, 2, 7, 8, 9), "07:08:09"},
      {"mm hh", Plain(2020, 1, 2, 7, 8, 9), "01 07"},
      {"Dd", Plain(2020, 1, 2, 0, 0), "22"},  // a change of case starts a new token
      {"x#", Plain(2020, 1, 2, 0, 0), "x#"},
  };
  for (const Case& c : cases) {
    // Starting from "old" checks that the call replaces the output instead of appending to it.
    String out = "old";
    DateTimeToString(out, c.format, c.ts, fs);
    EXPECT_EQ(out, c.text) << c.format;
  }
  TFormatSettings none = fs;
  // With zero separators, the '/' and ':' characters are dropped and nothing is put in their
  // place.
  none.DateSeparator = 0;
  none.TimeSeparator = 0;
  String out;
  DateTimeToString(out, "d/m h:n", Plain(2020, 1, 2, 3, 4), none);
  EXPECT_EQ(out, "21 34");
  // Expansion stops after two levels.
  TFormatSettings nested = fs;
  // "ddddd" expands to ShortDateFormat, which expands to LongDateFormat. The inner "ddddd" would
  // be a third level, so it yields nothing.
  nested.ShortDateFormat = "dddddd";
  nested.LongDateFormat = "[ddddd]";
  DateTimeToString(out, "ddddd", Plain(2020, 1, 2, 0, 0), nested);
  EXPECT_EQ(out, "[]");
}

TEST(CRTimeStamp, AlternativeCalendarEraAndYear) {
  const TFormatSettings fs = TFormatSettings::Invariant();
  String out;
  SetUserLocaleOverride("ja_JP.UTF-8");
  // "e" is the era year, "ee" pads it to two digits and "g" gives the era name.
  DateTimeToString(out, "e|ee|g", Plain(2023, 5, 1, 0, 0), fs);
  EXPECT_EQ(out, "5|05|\xE4\xBB\xA4\xE5\x92\x8C");  // Reiwa 5
  SetUserLocaleOverride("th_TH.UTF-8");
  DateTimeToString(out, "eee", Plain(2023, 5, 1, 0, 0), fs);
  // 2023 plus 543 gives 2566.
  EXPECT_EQ(out, "2566");
  // Clearing the override keeps later tests on the default locale.
  SetUserLocaleOverride("");
}

}  // namespace
}  // namespace varnoth
