/*
 * Covers the SQL timestamp record and its conversions: to and from TDateTime, validity checks,
 * text in both directions, and the offset form that also carries a time zone. Fractions behave as
 * milliseconds here: 40 ms becomes 40, "zzz" prints 5 as 005 and ".5" parses to 500. The all-zero
 * NullSQLTimeStamp maps to TDateTime 0.
 */
#include "platform/SqlTimeStamp.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace varnoth {
namespace {

// Fields left out default to zero, so Stamp(y, mo, d) is midnight.
TSQLTimeStamp Stamp(int y, Word mo, Word d, Word h = 0, Word mi = 0, Word s = 0, Cardinal f = 0) {
  TSQLTimeStamp ts;
  ts.Year = SmallInt(y);
  ts.Month = mo;
  ts.Day = d;
  ts.Hour = h;
  ts.Minute = mi;
  ts.Second = s;
  ts.Fractions = f;
  return ts;
}

TEST(SqlTimeStamp, RoundTripsThroughDateTime) {
  const TDateTime v = EncodeDate(2020, 5, 17) + EncodeTime(10, 20, 30, 40);
  const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(v);
  EXPECT_EQ(Stamp(2020, 5, 17, 10, 20, 30, 40), ts);
  EXPECT_DOUBLE_EQ(v, SQLTimeStampToDateTime(ts));
  // Before 1899-12-30 the time is subtracted, as TDateTime counts it.
  EXPECT_EQ(-1.25, SQLTimeStampToDateTime(Stamp(1899, 12, 29, 6)));
  EXPECT_EQ(Stamp(1899, 12, 29, 6), DateTimeToSQLTimeStamp(-1.25));
  EXPECT_EQ(0, SQLTimeStampToDateTime(NullSQLTimeStamp));
  EXPECT_EQ(Stamp(1899, 12, 30), DateTimeToSQLTimeStamp(0));
}

TEST(SqlTimeStamp, ImpossibleFieldsRaiseTheEncodingErrors) {
  // 2021 is not a leap year, so February 29 fails.
  EXPECT_THROW(SQLTimeStampToDateTime(Stamp(2021, 2, 29)), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(Stamp(2020, 13, 1)), EConvertError);
  // A zero date with a time passes the validity check below but cannot be converted.
  EXPECT_THROW(SQLTimeStampToDateTime(Stamp(0, 0, 0, 10)), EConvertError);  // time without a date
  try {
    // 1000 fractions is a full second, so the time encoder refuses it.
    SQLTimeStampToDateTime(Stamp(2020, 1, 1, 0, 0, 0, 1000));
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ("Invalid argument to time encode", e.Message());
  }
}

TEST(SqlTimeStamp, ValidityChecksDateAndTimePartsSeparately) {
  const struct {
    TSQLTimeStamp ts;
    bool valid;
  } cases[] = {
      {NullSQLTimeStamp, true},
      {Stamp(2020, 2, 29), true},
      {Stamp(2021, 2, 29), false},
      {Stamp(2020, 13, 1), false},
      {Stamp(2020, 0, 1), false},
      {Stamp(0, 0, 0, 10), true},  // a time of day alone
      {Stamp(2020, 5, 17, 24), false},
      {Stamp(2020, 5, 17, 23, 60), false},
      {Stamp(2020, 5, 17, 23, 59, 59, 5000), true},  // fractions are not checked
      {Stamp(-1, 1, 1), true},  // year 65535 as stored: the check does not bound the year...
  };
  // The year is streamed after a cast of -1, so the printed value follows the field's type.
  for (const auto& c : cases) EXPECT_EQ(c.valid, IsSQLTimeStampValid(c.ts)) << c.ts.Year << "-" << c.ts.Month;
  EXPECT_THROW(SQLTimeStampToDateTime(Stamp(-1, 1, 1)), EConvertError);  // ...the encoding does
  try {
    CheckSqlTimeStamp(Stamp(2021, 2, 29));
    FAIL();
  } catch (const EConvertError& e) {
    // CheckSqlTimeStamp raises its own message, separate from the encoding errors.
    EXPECT_EQ("Invalid SQL date/time values", e.Message());
  }
  EXPECT_NO_THROW(CheckSqlTimeStamp(NullSQLTimeStamp));
}

TEST(SqlTimeStamp, TextConversions) {
  EXPECT_EQ("2020-05-17 10:20:30.005",
            SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzz", Stamp(2020, 5, 17, 10, 20, 30, 5)));
  // With an empty format, a midnight stamp gives only the date.
  EXPECT_EQ("2020-05-17", SQLTimeStampToStr("", Stamp(2020, 5, 17)));
  EXPECT_EQ(Stamp(2020, 5, 17, 10, 20, 30, 500), StrToSQLTimeStamp("2020-05-17 10:20:30.5"));
  TSQLTimeStamp ts = Stamp(1, 1, 1);
  // Empty text fails the try form without throwing.
  EXPECT_FALSE(TryStrToSQLTimeStamp("", ts));
  try {
    StrToSQLTimeStamp("not a time");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ("Could not parse SQL TimeStamp string", e.Message());
  }
}

TEST(SqlTimeStamp, OffsetStampsCarryTheirZone) {
  const TDateTime v = EncodeDate(2017, 3, 1) + EncodeTime(10, 0, 0, 0);
  // The zone fields are stored as given, -5 hours and 30 minutes, while the clock fields stay
  // 10:00.
  const TSQLTimeStampOffset o = DateTimeToSQLTimeStampOffset(v, -5, 30);
  EXPECT_EQ(2017, o.Year);
  EXPECT_EQ(10, o.Hour);
  EXPECT_EQ(-5, o.TimeZoneHour);
  EXPECT_EQ(30, o.TimeZoneMinute);
  // Dropping the zone keeps the local fields and does not shift the hour.
  EXPECT_EQ(Stamp(2017, 3, 1, 10), SQLTimeStampOffsetToSQLTimeStamp(o));
  const TSQLTimeStampOffset local = DateTimeToSQLTimeStampOffset(v);
  EXPECT_EQ(Stamp(2017, 3, 1, 10), SQLTimeStampOffsetToSQLTimeStamp(local));
  // Without an explicit zone, the local zone is used, and it must fall within -12 to +14 hours.
  EXPECT_GE(local.TimeZoneHour, -12);
  EXPECT_LE(local.TimeZoneHour, 14);
  // A plain stamp gains a zero zone.
  EXPECT_EQ(0, SQLTimeStampToSQLTimeStampOffset(Stamp(2017, 3, 1)).TimeZoneHour);
}

}  // namespace
}  // namespace varnoth
