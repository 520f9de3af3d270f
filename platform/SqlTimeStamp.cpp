// SQL timestamp records and their conversions.
#include "platform/SqlTimeStamp.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/Exceptions.h"

namespace varnoth {

bool operator==(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute &&
         a.Second == b.Second && a.Fractions == b.Fractions;
}

bool operator==(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  // Equal only when calendar fields and both offset fields match, so one UTC instant written at
  // two different offsets compares unequal.
  return SQLTimeStampOffsetToSQLTimeStamp(a) == SQLTimeStampOffsetToSQLTimeStamp(b) &&
         a.TimeZoneHour == b.TimeZoneHour && a.TimeZoneMinute == b.TimeZoneMinute;
}

bool IsSQLTimeStampBlank(const TSQLTimeStamp& ts) { return ts == NullSQLTimeStamp; }

bool IsSQLTimeStampValid(const TSQLTimeStamp& ts) {
  // Year is compared as its 16-bit pattern, as the stored record is unsigned.
  const Word year = Word(ts.Year);
  // The date checks run only when some date field is non-zero, so a zero date with a real time,
  // such as 0000-00-00 10:30:00, passes; a negative SmallInt year enters here as its Word pattern,
  // e.g. -1 as 65535.
  if (year + ts.Month + ts.Day > 0) {
    if (year == 0 || ts.Month == 0 || ts.Day == 0 || ts.Month > 12 || ts.Day > DaysInAMonth(year, ts.Month))
      return false;
  }
  // Likewise the time checks are skipped when hour, minute and second are all zero; midnight needs
  // none.
  if (ts.Hour + ts.Minute + ts.Second > 0) {
    if (ts.Hour > 23 || ts.Minute > 59 || ts.Second > 59) return false;
  }
  return true;
}

void CheckSqlTimeStamp(const TSQLTimeStamp& ts) {
  if (!IsSQLTimeStampValid(ts)) throw EConvertError("Invalid SQL date/time values");
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  Word y, m, d, h, n, s, ms;
  DecodeDateTime(value, y, m, d, h, n, s, ms);
  TSQLTimeStamp ts;
  ts.Year = SmallInt(y);
  ts.Month = m;
  ts.Day = d;
  ts.Hour = h;
  ts.Minute = n;
  ts.Second = s;
  ts.Fractions = ms;
  return ts;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  // Mapped to 0 before EncodeDate, which would refuse a year, month and day of zero.
  if (IsSQLTimeStampBlank(ts)) return 0;
  const double date = EncodeDate(Word(ts.Year), ts.Month, ts.Day);
  // Fractions is a Cardinal but EncodeTime takes a Word of milliseconds, so values above 999 are
  // refused before the narrowing cast below.
  if (ts.Fractions > 999) throw EConvertError("Invalid argument to time encode");
  const double time = EncodeTime(ts.Hour, ts.Minute, ts.Second, Word(ts.Fractions));
  // Before 1899-12-30 the date part is negative while the time still counts forward within the
  // day, so it is subtracted: date -1.0 at 06:00 gives -1.25.
  return date < 0 ? date - time : date + time;
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, SmallInt tzHour, SmallInt tzMinute) {
  TSQLTimeStampOffset r = SQLTimeStampToSQLTimeStampOffset(DateTimeToSQLTimeStamp(value));
  r.TimeZoneHour = tzHour;
  r.TimeZoneMinute = tzMinute;
  return r;
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value) {
  // The offset in force at that local moment (daylight saving included).
  const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(value);
  std::tm t{};
  t.tm_year = ts.Year - 1900;
  t.tm_mon = ts.Month - 1;
  t.tm_mday = ts.Day;
  t.tm_hour = ts.Hour;
  t.tm_min = ts.Minute;
  t.tm_sec = ts.Second;
  // With tm_isdst at -1 mktime decides itself whether daylight saving applies at that local time;
  // on success it normalizes t and fills tm_gmtoff with the offset east of UTC in seconds.
  t.tm_isdst = -1;
  long offsetSecs = 0;
  // If mktime cannot represent the time, the offset stays 0 and the stamp is labelled UTC.
  if (std::mktime(&t) != std::time_t(-1)) offsetSecs = t.tm_gmtoff;
  // Seconds below a whole minute are dropped; the hour keeps the sign and the minute is the
  // magnitude, so -12600 s (UTC-03:30) gives -210 minutes, hour -3, minute 30.
  const long minutes = offsetSecs / 60;
  const SmallInt hour = SmallInt(minutes / 60);
  const SmallInt minute = SmallInt((minutes < 0 ? -minutes : minutes) % 60);
  return DateTimeToSQLTimeStampOffset(value, hour, minute);
}

TSQLTimeStamp SQLTimeStampOffsetToSQLTimeStamp(const TSQLTimeStampOffset& ts) {
  TSQLTimeStamp r;
  r.Year = ts.Year;
  r.Month = ts.Month;
  r.Day = ts.Day;
  r.Hour = ts.Hour;
  r.Minute = ts.Minute;
  r.Second = ts.Second;
  r.Fractions = ts.Fractions;
  return r;
}

TSQLTimeStampOffset SQLTimeStampToSQLTimeStampOffset(const TSQLTimeStamp& ts) {
  TSQLTimeStampOffset r;
  r.Year = ts.Year;
  r.Month = ts.Month;
  r.Day = ts.Day;
  r.Hour = ts.Hour;
  r.Minute = ts.Minute;
  r.Second = ts.Second;
  r.Fractions = ts.Fractions;
  return r;
}

String SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts, const TFormatSettings& settings) {
  return FormatDateTime(format, SQLTimeStampToDateTime(ts), settings);
}

String SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts) {
  return SQLTimeStampToStr(format, ts, FormatSettings);
}

bool TryStrToSQLTimeStamp(const String& s, TSQLTimeStamp& ts, const TFormatSettings& settings) {
  TDateTime v;
  // Empty text is refused before parsing; on success Fractions receives the parsed value's
  // milliseconds through DateTimeToSQLTimeStamp.
  if (s.empty() || !TryStrToDateTime(s, v, settings)) return false;
  ts = DateTimeToSQLTimeStamp(v);
  return true;
}

bool TryStrToSQLTimeStamp(const String& s, TSQLTimeStamp& ts) { return TryStrToSQLTimeStamp(s, ts, FormatSettings); }

TSQLTimeStamp StrToSQLTimeStamp(const String& s, const TFormatSettings& settings) {
  TSQLTimeStamp ts;
  if (!TryStrToSQLTimeStamp(s, ts, settings)) throw EConvertError("Could not parse SQL TimeStamp string");
  return ts;
}

TSQLTimeStamp StrToSQLTimeStamp(const String& s) { return StrToSQLTimeStamp(s, FormatSettings); }

}  // namespace varnoth
