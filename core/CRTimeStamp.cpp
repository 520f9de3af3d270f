/*
 * Compares and checks SQL timestamps, moves offset values to and from UTC, parses date-time text
 * with an optional offset suffix, and formats timestamps through patterns. Offset values are
 * compared by shifting each to UTC in whole minutes, carrying into neighbouring days through the
 * platform date encoding. Parsing lets the platform parser read the date and time, then reads the
 * offset and the fraction digits back from the raw text. Formatting walks the pattern once, one
 * run of repeated letters at a time, and re-enters itself for named formats from the settings, at
 * most two levels deep, using ICU only for alternative-calendar years and eras.
 */
#include "core/CRTimeStamp.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/Locale.h"

namespace varnoth {

// ---- comparison and validity ---------------------------------------------------------

namespace {
template <class T>
Integer Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

Integer CompareFields(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  if (Integer r = Sign(Word(a.Year), Word(b.Year))) return r;
  if (Integer r = Sign(a.Month, b.Month)) return r;
  if (Integer r = Sign(a.Day, b.Day)) return r;
  if (Integer r = Sign(a.Hour, b.Hour)) return r;
  if (Integer r = Sign(a.Minute, b.Minute)) return r;
  if (Integer r = Sign(a.Second, b.Second)) return r;
  return Sign(a.Fractions, b.Fractions);
}

TSQLTimeStamp Plain(const TSQLTimeStampOffset& v) {
  return TSQLTimeStamp{v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Fractions};
}

// Moves the wall-clock time by `delta` minutes, across days as needed.
TSQLTimeStamp ShiftMinutes(const TSQLTimeStampOffset& v, Integer delta) {
  TSQLTimeStamp r = Plain(v);
  // Works on minutes of the day and carries whole days, e.g. 23:30 with delta 90 gives m = 1500,
  // so days = 1 and m = 60, which is 01:00 on the next date. Seconds and Fractions are copied
  // unchanged.
  Integer m = Integer(v.Hour) * 60 + v.Minute + delta;
  Integer days = 0;
  while (m < 0) {
    m += 1440;
    --days;
  }
  while (m >= 1440) {
    m -= 1440;
    ++days;
  }
  if (days != 0) {
    const TDateTime date = EncodeDate(Word(v.Year), v.Month, v.Day) + days;
    Word y, mo, d;
    DecodeDate(date, y, mo, d);
    r.Year = SmallInt(y);
    r.Month = mo;
    r.Day = d;
  }
  r.Hour = Word(m / 60);
  r.Minute = Word(m % 60);
  return r;
}

// The offset in minutes; the sign is carried by TimeZoneHour.
Integer OffsetMinutes(const TSQLTimeStampOffset& v) {
  // The minutes take the hour's sign, e.g. TimeZoneHour -5 and TimeZoneMinute 30 give -300 - 30 =
  // -330.
  return v.TimeZoneHour * 60 + (v.TimeZoneHour < 0 ? -v.TimeZoneMinute : v.TimeZoneMinute);
}
}  // namespace

Integer SQLTimeStampCompare(const TSQLTimeStamp& a, const TSQLTimeStamp& b) { return CompareFields(a, b); }

Integer SQLTimeStampOffsetCompare(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  // Two values with different offsets that name the same instant compare as 0.
  return CompareFields(ConvertToUTC(a), ConvertToUTC(b));
}

bool IsSQLTimeStampOffsetBlank(const TSQLTimeStampOffset& v) {
  return v.Year == 0 && v.Month == 0 && v.Day == 0 && v.Hour == 0 && v.Minute == 0 && v.Second == 0 &&
         v.Fractions == 0 && v.TimeZoneHour == 0 && v.TimeZoneMinute == 0;
}

TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& v) {
  // A blank value maps to 0 rather than going through date encoding with month and day 0.
  if (IsSQLTimeStampOffsetBlank(v)) return 0;
  return SQLTimeStampToDateTime(Plain(v));
}

bool IsSqlTimeStampOffsetValid(const TSQLTimeStampOffset& v) {
  if (v.Month < 1 || v.Month > 12) return false;
  if (v.Day > DaysInAMonth(Word(v.Year), v.Month)) return false;
  if (v.Hour > 23 || v.Minute > 59 || v.Second > 59) return false;
  // Accepted offsets run from -12 up to +14:00; +14 with any minutes is rejected.
  if (v.TimeZoneHour < -12 || v.TimeZoneHour > 14 || v.TimeZoneMinute > 59) return false;
  return !(v.TimeZoneHour == 14 && v.TimeZoneMinute > 0);
}

TSQLTimeStamp ConvertToUTC(const TSQLTimeStampOffset& v) {
  if (v.TimeZoneHour == 0 && v.TimeZoneMinute == 0) return Plain(v);
  // UTC is local time minus the offset, e.g. 10:00 at +02:00 becomes 08:00.
  return ShiftMinutes(v, -OffsetMinutes(v));
}

TSQLTimeStamp ConvertFromUTC(const TSQLTimeStampOffset& v) {
  if (v.TimeZoneHour == 0 && v.TimeZoneMinute == 0) return Plain(v);
  return ShiftMinutes(v, OffsetMinutes(v));
}

// ---- parsing ----------------------------------------------------------------------------

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "hh:mm" at the end of s (after a sign), as the offset suffix is written.
bool TrailingOffset(const String& s, Integer& hours, Integer& minutes) {
  // The suffix needs exactly five characters, "hh:mm"; the sign is checked by the callers.
  if (s.size() < 5) return false;
  const char* t = s.data() + s.size() - 5;
  if (!IsDigit(t[0]) || !IsDigit(t[1]) || t[2] != ':' || !IsDigit(t[3]) || !IsDigit(t[4])) return false;
  hours = (t[0] - '0') * 10 + (t[1] - '0');
  minutes = (t[3] - '0') * 10 + (t[4] - '0');
  return true;
}

// The platform parser, or the same after cutting a "+hh:mm" / "-hh:mm" suffix.
bool ParseDateTime(const String& s, TDateTime& value, const TFormatSettings& settings) {
  // The whole text is tried first, so input without an offset never gets cut.
  if (TryStrToDateTime(s, value, settings)) return true;
  Integer h, m;
  if (s.size() >= 6 && TrailingOffset(s, h, m) && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-')) {
    String head = s.substr(0, s.size() - 6);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    // Spaces between the time and the sign are dropped, and a suffix with nothing before it fails.
    return !head.empty() && TryStrToDateTime(head, value, settings);
  }
  return false;
}
}  // namespace

Cardinal ExtractMSecFromString(const String& s, const TFormatSettings& settings, Integer fracDigits) {
  TDateTime value;
  if (!ParseDateTime(s, value, settings)) return 0;
  Word hour, minute, second, msec;
  DecodeTime(value, hour, minute, second, msec);
  const String sep(1, settings.TimeSeparator);
  // The seconds' position is found by searching for the decoded hour, minute and second as text; a
  // 12-hour clock is tried when the 24-hour hour is not found.
  size_t p = s.find(std::to_string(hour) + sep);
  if (p == String::npos && hour > 12) p = s.find(std::to_string(hour - 12) + sep);
  if (p == String::npos) return 0;
  p = s.find(sep, p);
  p = s.find(std::to_string(minute) + sep, p);
  if (p == String::npos) return 0;
  p = s.find(sep, p);
  const String sec = std::to_string(second);
  size_t q = s.find(sep + sec, p);
  size_t secLen = sec.size();
  // A second below 10 may be written with a leading zero, so ":07" is tried after ":7" and the
  // length grows by one.
  if (q == String::npos && second < 10) {
    q = s.find(sep + "0" + sec, p);
    ++secLen;
  }
  if (q == String::npos) return 0;
  // Past the separator, the seconds and the decimal point.
  size_t i = q + sep.size() + secLen + 1;
  String digits;
  while (i < s.size() && IsDigit(s[i]) && digits.size() < 9) digits += s[i++];
  if (digits.empty()) return 0;
  while (Integer(digits.size()) < fracDigits && digits.size() < 9) digits += '0';
  return Cardinal(std::stoul(digits));
}

bool TryStrToSQLTimeStampOffset(const String& s, TSQLTimeStampOffset& value, Integer fracDigits) {
  // Cleared first, so every false return leaves value all zero.
  value = TSQLTimeStampOffset{};
  if (s.empty()) return false;
  TDateTime dt;
  if (!ParseDateTime(s, dt, FormatSettings)) return false;
  TSQLTimeStampOffset r{};
  const String printed = DateTimeToStr(dt, FormatSettings);
  Integer h = 0, m = 0;
  // An offset is read only when the input is longer than the platform's printed form of the parsed
  // value. That keeps a plain time ending in "hh:mm" from being taken as an offset.
  if (s.size() > printed.size() && TrailingOffset(s, h, m)) {
    r.TimeZoneHour = SmallInt(s.size() > 5 && s[s.size() - 6] == '-' ? -h : h);
    r.TimeZoneMinute = SmallInt(m);
  }
  const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(dt);
  r.Year = ts.Year;
  r.Month = ts.Month;
  r.Day = ts.Day;
  r.Hour = ts.Hour;
  r.Minute = ts.Minute;
  r.Second = ts.Second;
  // Fractions come from the parsed milliseconds when nonzero; otherwise they are read again from
  // the text, which also keeps digits beyond milliseconds.
  r.Fractions = ts.Fractions != 0 ? ts.Fractions : ExtractMSecFromString(s, FormatSettings, fracDigits);
  if (!IsSqlTimeStampOffsetValid(r)) return false;
  value = r;
  return true;
}

TSQLTimeStampOffset StrToSQLTimeStampOffset(const String& s, Integer fracDigits) {
  TSQLTimeStampOffset v;
  if (!TryStrToSQLTimeStampOffset(s, v, fracDigits)) throw EConvertError(SCouldNotParseTimeStamp);
  return v;
}

// ---- formatting ----------------------------------------------------------------------------

namespace {

// The ICU locale of the user locale with its alternative calendar, if it has one.
String AlternativeCalendarLocale() {
  String name = UserLocaleName();
  const size_t cut = name.find_first_of(".@");
  // Encoding and modifier parts such as ".UTF-8" or "@euro" are cut before the calendar keyword is
  // added.
  if (cut != String::npos) name.resize(cut);
  if (name.empty() || name == "C" || name == "POSIX") name = "en_US";
  const String lang = name.substr(0, 2);
  if (lang == "ja") return name + "@calendar=japanese";
  if (name == "zh_TW") return name + "@calendar=roc";
  if (lang == "th") return name + "@calendar=buddhist";
  if (lang == "ko") return name + "@calendar=dangi";
  return name;
}

// Formats the date through an ICU pattern in the alternative calendar.
String CalendarText(const TSQLTimeStamp& ts, const char16_t* pattern) {
  TDateTime date;
  if (!TryEncodeDate(Word(ts.Year), ts.Month, ts.Day, date)) return {};
  // Formatted in the UTC zone, so midnight of the encoded date is shown as that same date.
  const UDate when = (date - 25569.0) * 86400000.0;  // ms since 1970-01-01 UTC
  UErrorCode status = U_ZERO_ERROR;
  const String locale = AlternativeCalendarLocale();
  UDateFormat* fmt = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.c_str(), u"UTC", -1,
                               reinterpret_cast<const UChar*>(pattern), -1, &status);
  if (U_FAILURE(status)) return {};
  UChar buf[64];
  const int32_t n = udat_format(fmt, when, buf, 64, nullptr, &status);
  udat_close(fmt);
  if (U_FAILURE(status) || n <= 0) return {};
  // udat_format can report a length longer than the buffer, so only the 64 units it holds are
  // taken.
  return WideToUTF8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), size_t(n < 64 ? n : 64)));
}

// Holds references to the output, timestamp and settings, so all three must outlive Run.
class Formatter {
 public:
  Formatter(String& out, const TSQLTimeStamp& ts, const TFormatSettings& fs) : FOut(out), FTs(ts), FFs(fs) {}

  void Run(std::string_view format, int depth) {
    // The top-level pattern runs at depth 0 and named formats at 1 and 2.
    if (depth > 2) return;  // a third level of expansion produces nothing
    // afterH makes the next M mean minutes; ampmMet switches every later H to 12-hour time.
    bool afterH = false;
    bool ampmMet = false;
    size_t i = 0;
    while (i < format.size()) {
      const char c = format[i];
      const char u = Upper(c);
      size_t n = 1;
      while (i + n < format.size() && format[i + n] == c) ++n;
      if (c == '"' || c == '\'') {
        // A quote without its closing partner takes the rest of the pattern as literal text.
        const size_t end = format.find(c, i + 1);
        const size_t stop = end == std::string_view::npos ? format.size() : end;
        FOut.append(format.substr(i + 1, stop - i - 1));
        i = end == std::string_view::npos ? format.size() : end + 1;
        continue;
      }
      if (c == '/') {
        if (FFs.DateSeparator) FOut += FFs.DateSeparator;
        ++i;
        continue;
      }
      if (c == ':') {
        if (FFs.TimeSeparator) FOut += FFs.TimeSeparator;
        ++i;
        continue;
      }
      if (u == 'A') {
        if (size_t len = AmPmLength(format, i)) {
          const bool am = FTs.Hour < 12;
          if (len == 4) {
            FOut += am ? FFs.TimeAMString : FFs.TimePMString;
          } else if (len == 5) {
            // "AM/PM" keeps the pattern's own letters, so "am/pm" yields "am" or "pm"; "A/P"
            // yields one character the same way.
            FOut.append(am ? format.substr(i, 2) : format.substr(i + 3, 2));
          } else {
            FOut += am ? format[i] : format[i + 2];
          }
          ampmMet = true;
          afterH = false;
          i += len;
          continue;
        }
        if (StartsWithNoCase(format, i, "AAAA")) {
          FOut += DayName(true);
          i += 4;
        } else if (StartsWithNoCase(format, i, "AAA")) {
          FOut += DayName(false);
          i += 3;
        } else {
          FOut += c;
          ++i;
        }
        afterH = false;
        continue;
      }
      const bool letter = (u >= 'A' && u <= 'Z');
      switch (u) {
        case 'Y':
          // One or two Y give the two-digit year, three or more the full year padded to four
          // digits.
          Digits(n <= 2 ? FTs.Year % 100 : FTs.Year, n <= 2 ? 2 : 4);
          break;
        case 'M':
          // M right after an H letter means minutes; otherwise one or two M give the month number,
          // three the short name and four or more the long name.
          if (afterH) {
            Digits(FTs.Minute, n > 2 ? 2 : int(n));
          } else if (n <= 2) {
            Digits(FTs.Month, int(n));
          } else {
            FOut += MonthName(n >= 4);
          }
          break;
        case 'D':
          if (n <= 2) {
            Digits(FTs.Day, int(n));
          } else if (n == 3) {
            FOut += DayName(false);
          } else if (n == 4) {
            FOut += DayName(true);
          } else {
            // Five D expand the short date format, six or more the long one.
            Run(n == 5 ? FFs.ShortDateFormat : FFs.LongDateFormat, depth + 1);
          }
          break;
        case 'H': {
          int h = FTs.Hour;
          if (ampmMet || AmPmFollows(format, i + n)) {
            // 12-hour mapping: 0 becomes 12 and 13 becomes 1.
            h %= 12;
            if (h == 0) h = 12;
          }
          Digits(h, n > 2 ? 2 : int(n));
          break;
        }
        case 'N':
          Digits(FTs.Minute, n > 2 ? 2 : int(n));
          break;
        case 'S':
          Digits(FTs.Second, n > 2 ? 2 : int(n));
          break;
        case 'Z': {
          // Fractions are padded on the left to count digits, then the first count digits are
          // kept, e.g. Fractions 5 with "zzz" gives "005" and 123456 gives "123".
          const size_t count = n > 7 ? 7 : n;
          String digits = std::to_string(FTs.Fractions);
          if (digits.size() < count) digits.insert(0, count - digits.size(), '0');
          FOut.append(digits, 0, count);
          break;
        }
        case 'T':
          Run(n == 1 ? FFs.ShortTimeFormat : FFs.LongTimeFormat, depth + 1);
          break;
        case 'C':
          Run(FFs.ShortDateFormat, depth + 1);
          // The time part follows only when some time field is nonzero.
          if (FTs.Hour || FTs.Minute || FTs.Second || FTs.Fractions) {
            FOut += ' ';
            Run(FFs.LongTimeFormat, depth + 1);
          }
          break;
        case 'E': {
          String year = CalendarText(FTs, n > 2 ? u"yyyy" : u"yy");
          // A single e drops one leading zero from the two-digit year.
          if (n == 1 && year.size() > 1 && year[0] == '0') year.erase(0, 1);
          FOut += year;
          break;
        }
        case 'G':
          FOut += CalendarText(FTs, u"G");
          break;
        default:
          FOut.append(format.substr(i, n));
          break;
      }
      // Only letters reset afterH, so in "hh:mm" the colon between them keeps M meaning minutes.
      if (letter) afterH = (u == 'H');
      i += n;
    }
  }

 private:
  static char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
  static bool StartsWithNoCase(std::string_view s, size_t at, std::string_view what) {
    if (s.size() - at < what.size()) return false;
    for (size_t k = 0; k < what.size(); ++k)
      if (Upper(s[at + k]) != what[k]) return false;
    return true;
  }
  // 5 for AM/PM, 3 for A/P, 4 for AMPM, 0 otherwise.
  static size_t AmPmLength(std::string_view s, size_t at) {
    if (StartsWithNoCase(s, at, "AM/PM")) return 5;
    if (StartsWithNoCase(s, at, "A/P")) return 3;
    if (StartsWithNoCase(s, at, "AMPM")) return 4;
    return 0;
  }
  // An AM/PM marker ahead, before the next H or the next other A (quotes skipped).
  static bool AmPmFollows(std::string_view s, size_t at) {
    // Scans ahead until an H or an A, since only a marker before the next hour field makes the
    // current H 12-hour.
    while (at < s.size()) {
      const char c = s[at];
      if (c == '"' || c == '\'') {
        const size_t end = s.find(c, at + 1);
        if (end == std::string_view::npos) return false;
        at = end + 1;
        continue;
      }
      const char u = Upper(c);
      if (u == 'H') return false;
      if (u == 'A') return AmPmLength(s, at) != 0;
      ++at;
    }
    return false;
  }
  void Digits(int value, int count) {
    char buf[32];
    // The precision pads with zeros to count digits, e.g. 7 with count 2 gives "07"; wider values
    // are written in full.
    std::snprintf(buf, sizeof buf, "%.*d", count, value);
    FOut += buf;
  }
  String MonthName(bool longName) const {
    // An out-of-range month gives empty text instead of indexing the name arrays.
    if (FTs.Month < 1 || FTs.Month > 12) return {};
    return longName ? FFs.LongMonthNames[FTs.Month - 1] : FFs.ShortMonthNames[FTs.Month - 1];
  }
  String DayName(bool longName) const {
    TDateTime date;
    if (!TryEncodeDate(Word(FTs.Year), FTs.Month, FTs.Day, date)) return {};
    const Word dow = DayOfWeek(date);
    // The weekday from DayOfWeek, counted from 1, picks the name at dow - 1.
    return longName ? FFs.LongDayNames[dow - 1] : FFs.ShortDayNames[dow - 1];
  }

  String& FOut;
  const TSQLTimeStamp& FTs;
  const TFormatSettings& FFs;
};

}  // namespace

void DateTimeToString(String& result, const String& format, const TSQLTimeStamp& timeStamp,
                      const TFormatSettings& settings) {
  String out;
  out.reserve(256);
  // An empty format is treated as "C", the short date followed by the long time when the time is
  // nonzero.
  Formatter(out, timeStamp, settings).Run(format.empty() ? std::string_view("C") : std::string_view(format), 0);
  result = std::move(out);
}

}  // namespace varnoth
