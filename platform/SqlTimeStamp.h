// The platform's SQL timestamp records (the 16-byte and 20-byte stored forms
// of timestamp columns) and their conversions to TDateTime and text.
// Fractions count milliseconds here; callers that keep finer ticks scale them.
#pragma once

#include <string_view>

#include "platform/DateTime.h"
#include "platform/FormatSettings.h"
#include "platform/Types.h"

namespace varnoth {

struct TSQLTimeStamp {
  SmallInt Year = 0;
  Word Month = 0;
  Word Day = 0;
  Word Hour = 0;
  Word Minute = 0;
  Word Second = 0;
  Cardinal Fractions = 0;
};
static_assert(sizeof(TSQLTimeStamp) == 16, "TSQLTimeStamp is a 16-byte stored record");

// Local time with its offset from UTC; the sign of the offset is carried by
// TimeZoneHour.
struct TSQLTimeStampOffset {
  SmallInt Year = 0;
  Word Month = 0;
  Word Day = 0;
  Word Hour = 0;
  Word Minute = 0;
  Word Second = 0;
  Cardinal Fractions = 0;
  SmallInt TimeZoneHour = 0;
  SmallInt TimeZoneMinute = 0;
};
static_assert(sizeof(TSQLTimeStampOffset) == 20, "TSQLTimeStampOffset is a 20-byte stored record");

inline constexpr TSQLTimeStamp NullSQLTimeStamp{};
inline constexpr TSQLTimeStampOffset NullSQLTimeStampOffset{};

bool operator==(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
bool operator==(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);

// Every field zero.
bool IsSQLTimeStampBlank(const TSQLTimeStamp& ts);
// The empty stamp is valid; otherwise a date part (any of Y/M/D non-zero)
// must be a real date and a time part (any of h/m/s non-zero) a real time.
// Fractions are not checked.
bool IsSQLTimeStampValid(const TSQLTimeStamp& ts);
// Raises EConvertError "Invalid SQL date/time values" when not valid.
void CheckSqlTimeStamp(const TSQLTimeStamp& ts);

// Calendar fields of the value; Fractions are its milliseconds.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// 0 for the blank stamp; otherwise the encoded date and time (the time
// subtracted before 1899-12-30). Impossible fields, or Fractions above 999,
// raise the EConvertError of EncodeDate / EncodeTime.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);

// The stamp at the machine's UTC offset for that moment, or at a given one.
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value);
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, SmallInt tzHour, SmallInt tzMinute);
TSQLTimeStamp SQLTimeStampOffsetToSQLTimeStamp(const TSQLTimeStampOffset& ts);  // offset dropped
TSQLTimeStampOffset SQLTimeStampToSQLTimeStampOffset(const TSQLTimeStamp& ts);  // offset 0

// Text through FormatDateTime (empty format: short date, then long time when
// not midnight); "zzz" shows Fractions.
String SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts);
String SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& ts, const TFormatSettings& settings);
// StrToDateTime's grammar; raises EConvertError "Could not parse SQL TimeStamp string".
bool TryStrToSQLTimeStamp(const String& s, TSQLTimeStamp& ts);
bool TryStrToSQLTimeStamp(const String& s, TSQLTimeStamp& ts, const TFormatSettings& settings);
TSQLTimeStamp StrToSQLTimeStamp(const String& s);
TSQLTimeStamp StrToSQLTimeStamp(const String& s, const TFormatSettings& settings);

}  // namespace varnoth
