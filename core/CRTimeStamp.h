// SQL timestamps beyond the platform's records: ordering, validity, moving a
// timestamp with a time-zone offset to and from UTC, parsing text with an
// offset, and a formatter with fractions of a second beyond milliseconds.
#pragma once

#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Types.h"

namespace varnoth {

inline constexpr const char* SCouldNotParseTimeStamp = "Could not parse SQL TimeStamp string";

// -1, 0 or 1: Year .. Second as unsigned 16-bit numbers, then Fractions.
Integer SQLTimeStampCompare(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
// Both moved to UTC first.
Integer SQLTimeStampOffsetCompare(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);
bool IsSQLTimeStampOffsetBlank(const TSQLTimeStampOffset& v);
// The local wall-clock value (offset ignored); 0 for a blank value.
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& v);
bool IsSqlTimeStampOffsetValid(const TSQLTimeStampOffset& v);
TSQLTimeStamp ConvertToUTC(const TSQLTimeStampOffset& v);
// v holds a UTC time; the result is the local time of v's offset.
TSQLTimeStamp ConvertFromUTC(const TSQLTimeStampOffset& v);

// A date-time text, optionally ending in "+hh:mm" or "-hh:mm". False leaves
// value all zero.
bool TryStrToSQLTimeStampOffset(const String& s, TSQLTimeStampOffset& value, Integer fracDigits = 3);
// Raises EConvertError SCouldNotParseTimeStamp.
TSQLTimeStampOffset StrToSQLTimeStampOffset(const String& s, Integer fracDigits = 3);
// The digits written after the seconds, padded with zeros to fracDigits
// (at most nine digits are taken); 0 when there are none.
Cardinal ExtractMSecFromString(const String& s, const TFormatSettings& settings, Integer fracDigits);

// Formats through a date-time pattern ("C" when empty). "z" to "zzzzzzz"
// show Fractions with that many digits; "e"/"g" show the year and era of the
// user locale's alternative calendar (Japanese, Taiwanese, Thai Buddhist or
// Korean, through ICU; the Gregorian calendar elsewhere).
void DateTimeToString(String& result, const String& format, const TSQLTimeStamp& timeStamp,
                      const TFormatSettings& settings);

}  // namespace varnoth
