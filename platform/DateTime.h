// Calendar arithmetic on TDateTime (days since 1899-12-30, time of day as the
// fraction), the millisecond time stamps of the record store, and date text:
// FormatDateTime with the platform's pattern tokens and the lenient parser of
// StrToDateTime that follows the settings' ShortDateFormat order.
//
// Negative values: the integer part is the day, counted toward zero, and the
// fraction's magnitude is the time of that day (-1.25 is 1899-12-29 06:00).
#pragma once

#include <string_view>

#include "platform/FormatSettings.h"
#include "platform/Types.h"

namespace varnoth {

// Day number (0001-01-01 is day 1) and milliseconds of the day.
struct TTimeStamp {
  Integer Time = 0;
  Integer Date = 0;
};

inline constexpr Integer HoursPerDay = 24;
inline constexpr Integer MinsPerDay = 24 * 60;
inline constexpr Integer SecsPerDay = MinsPerDay * 60;
inline constexpr Integer MSecsPerSec = 1000;
inline constexpr Integer MSecsPerDay = SecsPerDay * MSecsPerSec;
// Day number of 1899-12-30, the TDateTime zero.
inline constexpr Integer DateDelta = 693594;
inline constexpr TDateTime MinDateTime = -657434.0;                 // 0100-01-01
inline constexpr TDateTime MaxDateTime = 2958465.99999999;          // 9999-12-31 23:59:59.999

bool IsLeapYear(Word year);
// 0 for a month outside 1..12.
Word DaysInAMonth(Word year, Word month);
Word DaysInMonth(TDateTime value);

// False unless 1 <= year <= 9999 and month/day form a real date.
bool TryEncodeDate(Word year, Word month, Word day, TDateTime& date);
// Raises EConvertError "Invalid argument to date encode".
TDateTime EncodeDate(Word year, Word month, Word day);
// False when hour > 23, min > 59, sec > 59 or msec > 999.
bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& time);
// Raises EConvertError "Invalid argument to time encode".
TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec);
// Dates before 0001-01-01 decode as 0/0/0.
void DecodeDate(TDateTime value, Word& year, Word& month, Word& day);
void DecodeTime(TDateTime value, Word& hour, Word& min, Word& sec, Word& msec);
void DecodeDateTime(TDateTime value, Word& year, Word& month, Word& day, Word& hour, Word& min, Word& sec,
                    Word& msec);
// 1 = Sunday .. 7 = Saturday.
Word DayOfWeek(TDateTime value);
// Same time of day `months` later; the day is cut to the target month's length.
TDateTime IncMonth(TDateTime value, Integer months = 1);

// Local wall-clock time.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Milliseconds rounded to the nearest (ties to even); a time of day that
// rounds to 24:00 moves to the next day. Raises EConvertError for a value
// whose day number does not fit (NaN, infinities, |value| beyond 2e9 days).
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Raises EConvertError "'%d.%d' is not a valid timestamp" (Date, Time) when
// Time < 0 or Date <= 0; the time is subtracted for days before 1899-12-30.
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Date * MSecsPerDay + Time, and back (day cut toward zero, time the
// remainder; a day beyond 32 bits raises EConvertError).
double TimeStampToMSecs(const TTimeStamp& stamp);
TTimeStamp MSecsToTimeStamp(double msecs);

// Tokens (letters in either case; a repeated letter must keep its case):
// c d dd ddd dddd ddddd dddddd e ee g gg m mm mmm mmmm (m after an h token is
// minutes) yy yyyy h hh n nn s ss z zz zzz t tt am/pm a/p ampm aaa aaaa / :
// and '..' or ".." literals. Nested formats expand two levels deep.
String FormatDateTime(std::string_view format, TDateTime value);
String FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);
// Short date, and when the time is not exactly midnight a blank and long time.
String DateTimeToStr(TDateTime value);
String DateTimeToStr(TDateTime value, const TFormatSettings& settings);
String DateToStr(TDateTime value);
String DateToStr(TDateTime value, const TFormatSettings& settings);
String TimeToStr(TDateTime value);
String TimeToStr(TDateTime value, const TFormatSettings& settings);

// Date: two or three numbers split by DateSeparator in the order of
// ShortDateFormat (a missing year is this year; a two-digit year falls in the
// TwoDigitYearCenturyWindow). Time: h[:n[:s[.fraction]]] with TimeSeparator
// and DecimalSeparator, and an optional AM/PM word. The fraction is a
// decimal fraction of a second (".5" is 500 ms; digits past the third are cut).
// TryStrToDateTime ignores whatever follows a complete date and time (a zone
// offset such as " +02:00" stays for the caller); the date-only and time-only
// forms accept nothing after their value but blanks.
bool TryStrToDate(const String& s, TDateTime& value);
bool TryStrToDate(const String& s, TDateTime& value, const TFormatSettings& settings);
bool TryStrToTime(const String& s, TDateTime& value);
bool TryStrToTime(const String& s, TDateTime& value, const TFormatSettings& settings);
bool TryStrToDateTime(const String& s, TDateTime& value);
bool TryStrToDateTime(const String& s, TDateTime& value, const TFormatSettings& settings);
// Raise EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
TDateTime StrToDate(const String& s);
TDateTime StrToDate(const String& s, const TFormatSettings& settings);
TDateTime StrToTime(const String& s);
TDateTime StrToTime(const String& s, const TFormatSettings& settings);
TDateTime StrToDateTime(const String& s);
TDateTime StrToDateTime(const String& s, const TFormatSettings& settings);

}  // namespace varnoth
