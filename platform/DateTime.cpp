// Calendar arithmetic, date formatting and the date-time text parser.
#include "platform/DateTime.h"
#include "platform/DateTimeText.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/Exceptions.h"
#include "platform/NumberFormat.h"

namespace varnoth {

namespace {

// Row 0 holds a common year and row 1 a leap year, each starting with January; the row is chosen
// by IsLeapYear.
constexpr Word kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// "00" to "99", so that a two-digit field is one two-byte copy.
constexpr auto DigitPairs = [] {
  // Entries 2k and 2k+1 hold the tens and units digits of k; for example, k = 7 gives '0' and '7'
  // at indexes 14 and 15.
  std::array<char, 200> pairs{};
  for (int k = 0; k < 100; ++k) {
    pairs[size_t(2 * k)] = char('0' + k / 10);
    pairs[size_t(2 * k + 1)] = char('0' + k % 10);
  }
  return pairs;
}();

// The two digits of v (below 100) at p; the position after them.
char* TwoDigits(char* p, unsigned v) {
  // v must be below 100 for the copy to stay inside the table; no terminator is written.
  std::memcpy(p, &DigitPairs[2 * v], 2);
  return p + 2;
}

// Calendar fields of a day number (day 1 = 0001-01-01); false for day <= 0.
// Counted in 400-year eras from 0000-03-01, so that the leap day ends a year
// and a month's first day follows from the day of the year by one division.
[[gnu::always_inline]] inline bool DecodeDayNumber(Integer t, Word& year, Word& month, Word& day) {
  if (t <= 0) {
    year = month = day = 0;
    return false;
  }
  // Every positive Integer day stays inside 32 unsigned bits.
  const uint32_t z = uint32_t(t) + 305;  // day 1 is the 306th day from 0000-03-01
  const uint32_t era = z / 146097;
  const uint32_t dayOfEra = z - era * 146097;
  // Removes the era's leap days (one every 1460 days, restored every 36524, and one at the era's
  // final day) before dividing by 365.
  const uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Traced for t = 1: z = 306, era 0, yearOfEra 0, dayOfYear 306, m = 10, day = 306 - 306 + 1 = 1,
  // month 1, year 1, which is 0001-01-01.
  const uint32_t m = (5 * dayOfYear + 2) / 153;  // 0 = March
  day = Word(dayOfYear - (153 * m + 2) / 5 + 1);
  month = Word(m < 10 ? m + 3 : m - 9);
  // Months 10 and 11 of the March-based count are January and February, which belong to the
  // following calendar year.
  year = Word(yearOfEra + era * 400 + (m >= 10 ? 1 : 0));
  return true;
}

// For example, t = 45296789 gives 12 h, 34 min, 56 s and 789 ms.
void SplitTimeOfDay(Integer t, Word& hour, Word& min, Word& sec, Word& msec) {
  hour = Word(t / 3600000);
  t %= 3600000;
  min = Word(t / 60000);
  t %= 60000;
  sec = Word(t / 1000);
  msec = Word(t % 1000);
}

}  // namespace

// Gregorian rule: 2024 and 2000 are leap years, while 1900 is not.
bool IsLeapYear(Word year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

Word DaysInAMonth(Word year, Word month) {
  // An out-of-range month answers 0 instead of indexing outside the table.
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

Word DaysInMonth(TDateTime value) {
  Word y, m, d;
  // Goes through DateTimeToTimeStamp, so a NaN, infinite or far-out value raises EConvertError
  // here as well.
  DecodeDate(value, y, m, d);
  return DaysInAMonth(y, m);
}

bool TryEncodeDate(Word year, Word month, Word day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  const Word* table = kMonthDays[IsLeapYear(year) ? 1 : 0];
  if (day < 1 || day > table[month - 1]) return false;
  Integer dayOfYear = day;
  // For 2024-03-01, dayOfYear = 1 + 31 + 29 = 61. With y = 2023, the day number is 738395 + 505 -
  // 20 + 5 + 61 = 738946, on the same scale as DecodeDayNumber, before DateDelta is subtracted.
  for (int i = 0; i < month - 1; ++i) dayOfYear += table[i];
  const Integer y = year - 1;
  date = double(y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - DateDelta);
  return true;
}

TDateTime EncodeDate(Word year, Word month, Word day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& time) {
  if (hour > 23 || min > 59 || sec > 59 || msec > 999) return false;
  // The result is the time as a fraction of a day, always below 1 because every field was
  // range-checked above.
  time = double(hour * 3600000 + min * 60000 + sec * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  // Rounding to whole milliseconds first keeps a value just short of a boundary from decoding one
  // millisecond early.
  const double ms = std::nearbyint(value * MSecsPerDay);
  // Day numbers must fit 32 bits; this also turns NaN and infinities away.
  if (!(std::fabs(ms) < 2.0e9 * MSecsPerDay)) {
    throw EConvertError("'" + FloatToStr(value) + "' is not a valid date and time");
  }
  const Int64 m = Int64(ms);
  TTimeStamp ts;
  ts.Date = Integer(DateDelta + m / MSecsPerDay);
  // Integer division truncates toward zero, so a negative value keeps its day in Date and its time
  // as a positive count; -1.25 days gives Date DateDelta - 1 and a quarter day in Time.
  ts.Time = Integer((m < 0 ? -m : m) % MSecsPerDay);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  if (stamp.Time < 0 || stamp.Date <= 0) {
    throw EConvertError("'" + std::to_string(stamp.Date) + "." + std::to_string(stamp.Time) +
                        "' is not a valid timestamp");
  }
  const double d = double(stamp.Date - DateDelta);
  const double t = double(stamp.Time) / MSecsPerDay;
  // Before day DateDelta the time is subtracted, mirroring the sign handling in
  // DateTimeToTimeStamp.
  return d < 0 ? d - t : d + t;
}

double TimeStampToMSecs(const TTimeStamp& stamp) { return double(stamp.Date) * MSecsPerDay + stamp.Time; }

TTimeStamp MSecsToTimeStamp(double msecs) {
  TTimeStamp ts;
  // Truncation toward zero gives a negative msecs a negative Time.
  const double day = std::trunc(msecs / MSecsPerDay);
  if (!(std::fabs(day) <= double(INT32_MAX))) {
    throw EConvertError("'" + FloatToStr(msecs) + "' is not a valid timestamp");
  }
  ts.Date = Integer(day);
  ts.Time = Integer(msecs - day * MSecsPerDay);
  return ts;
}

void DecodeDate(TDateTime value, Word& year, Word& month, Word& day) {
  // A day number of 0 or less yields year, month and day all 0 instead of an error.
  DecodeDayNumber(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, Word& hour, Word& min, Word& sec, Word& msec) {
  SplitTimeOfDay(DateTimeToTimeStamp(value).Time, hour, min, sec, msec);
}

void DecodeDateTime(TDateTime value, Word& year, Word& month, Word& day, Word& hour, Word& min, Word& sec,
                    Word& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

Word DayOfWeek(TDateTime value) {
  const Integer d = DateTimeToTimeStamp(value).Date;
  // Adding 7 keeps the remainder non-negative for negative day numbers, so the result is always 1
  // to 7; day 7 gives 1 and day 1 gives 2.
  return Word(((d % 7) + 7) % 7 + 1);
}

TDateTime IncMonth(TDateTime value, Integer months) {
  Word y, m, d;
  DecodeDate(value, y, m, d);
  // Months are counted from year 0. For 2024-01-31 plus 1, total = 24289, giving 2024 and month 2,
  // and the day is clamped to 29.
  const Int64 total = Int64(y) * 12 + (m - 1) + months;
  const Int64 ny = total / 12;
  const Int64 nm = total % 12 + 1;
  // ny is checked before the cast, so a negative total or a year past 9999 raises EConvertError
  // and does not wrap.
  if (ny < 1 || ny > 9999) throw EConvertError("Invalid argument to date encode");
  const Word maxDay = DaysInAMonth(Word(ny), Word(nm));
  if (d > maxDay) d = maxDay;
  const double date = EncodeDate(Word(ny), Word(nm), d);
  // The time of day is carried over as a positive fraction and applied away from zero, as in
  // TimeStampToDateTime.
  const double frac = std::fabs(value - std::trunc(value));
  return date < 0 ? date - frac : date + frac;
}

TDateTime Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  // The seconds are capped at 59 because tm_sec can be 60 on a leap second, which EncodeTime
  // rejects.
  return EncodeDate(Word(local.tm_year + 1900), Word(local.tm_mon + 1), Word(local.tm_mday)) +
         EncodeTime(Word(local.tm_hour), Word(local.tm_min), Word(std::min(local.tm_sec, 59)), Word(ms));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  const TDateTime n = Now();
  return n - std::trunc(n);
}

// ---- formatting ------------------------------------------------------------

namespace {

// Expands format tokens into FOut. Built from a TDateTime, it converts lazily through Stamp();
// built from a TTimeStamp, the stamp is marked done and no conversion happens.
class DateFormatter {
 public:
  DateFormatter(TDateTime value, const TFormatSettings& fs, TDateTimeText& out)
      : FValue(value), FSettings(fs), FOut(out) {}
  DateFormatter(const TTimeStamp& stamp, const TFormatSettings& fs, TDateTimeText& out)
      : FSettings(fs), FOut(out), FStamp(stamp), FStampDone(true) {}

  void Append(std::string_view format, int level) {
    // Level limits recursion through tokens that insert other formats, such as DDDDD, T and C, so
    // a format that names itself still ends.
    if (level >= 2) return;  // nested formats expand two levels deep
    ++level;
    char lastToken = ' ';
    char quote = 0;
    size_t i = 0;
    while (i < format.size()) {
      const char ch = format[i];
      // Quoted text is copied without its quotes, and an unclosed quote runs to the end of the
      // format.
      if (quote == 0 && (ch == '"' || ch == '\'')) {
        quote = ch;
        ++i;
        const size_t from = i;
        while (i < format.size() && format[i] != quote) ++i;
        FOut.Append(format.substr(from, i - from));
        if (i < format.size()) ++i;
        quote = 0;
        continue;
      }
      char token = (ch >= 'a' && ch <= 'z') ? char(ch - 32) : ch;
      if (token >= 'A' && token <= 'Z') {
        // lastToken changes only on letters, so in "hh:mm" the M still follows H and prints
        // minutes.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      size_t count = 1;
      auto getCount = [&]() {
        while (i + count < format.size() && format[i + count] == ch) ++count;
      };
      switch (token) {
        case 'Y':
          getCount();
          // With 2024, "yy" gives 24 and "yyy" or "yyyy" gives 2024.
          DecodeDateOnce();
          if (count <= 2)
            Number(FYear % 100, 2);
          else
            Number(FYear, 4);
          break;
        case 'G':
          getCount();
          FOut.Append("A.D.");
          break;
        case 'E':
          getCount();
          DecodeDateOnce();
          Number(FYear, count <= 1 ? 1 : 2);
          break;
        case 'M':
          getCount();
          DecodeDateOnce();
          // One or two M print the number, three print the short month name and four or more the
          // long name.
          if (count <= 2)
            Number(FMonth, int(count));
          else if (count == 3)
            FOut.Append(FSettings.ShortMonthNames[size_t(FMonth - 1) % 12]);
          else
            FOut.Append(FSettings.LongMonthNames[size_t(FMonth - 1) % 12]);
          break;
        case 'D':
          getCount();
          // Runs of five D insert ShortDateFormat, and six or more insert LongDateFormat.
          switch (count) {
            case 1:
            case 2:
              DecodeDateOnce();
              Number(FDay, int(count));
              break;
            case 3:
              FOut.Append(FSettings.ShortDayNames[size_t(WeekDay() - 1)]);
              break;
            case 4:
              FOut.Append(FSettings.LongDayNames[size_t(WeekDay() - 1)]);
              break;
            case 5:
              Append(FSettings.ShortDateFormat, level);
              break;
            default:
              Append(FSettings.LongDateFormat, level);
              break;
          }
          break;
        case 'H': {
          getCount();
          DecodeTimeOnce();
          // 12-hour clock when an AM/PM marker follows before the next H or A.
          char q = 0;
          // Quoted text is skipped during the look-ahead; the scan stops at the next H or at the
          // first A, whether or not that A starts a marker.
          for (size_t p = i + count; p < format.size(); ++p) {
            const char c = format[p];
            if (q) {
              if (c == q) q = 0;
              continue;
            }
            if (c == '"' || c == '\'') {
              q = c;
            } else if (c == 'a' || c == 'A') {
              if (StartsWithText(format.substr(p), "AM/PM") || StartsWithText(format.substr(p), "A/P") ||
                  StartsWithText(format.substr(p), "AMPM"))
                F12Hour = true;
              break;
            } else if (c == 'h' || c == 'H') {
              break;
            }
          }
          int h = FHour;
          // Hour 0 shows as 12 and hours 13 to 23 lose 12, so 00:15 shows 12 and 15:00 shows 3.
          // F12Hour stays set for every later H.
          if (F12Hour) {
            if (h == 0)
              h = 12;
            else if (h > 12)
              h -= 12;
          }
          Number(h, count > 2 ? 2 : int(count));
          break;
        }
        case 'N':
          getCount();
          DecodeTimeOnce();
          Number(FMin, count > 2 ? 2 : int(count));
          break;
        case 'S':
          getCount();
          DecodeTimeOnce();
          Number(FSec, count > 2 ? 2 : int(count));
          break;
        case 'Z':
          getCount();
          DecodeTimeOnce();
          Number(FMSec, count > 3 ? 3 : int(count));
          break;
        case 'T':
          getCount();
          Append(count == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat, level);
          break;
        case 'C':
          getCount();
          Append(FSettings.ShortDateFormat, level);
          DecodeTimeOnce();
          // Exact midnight prints the date alone, the same rule WriteIso applies through
          // ipTimeUnlessMidnight.
          if (FHour != 0 || FMin != 0 || FSec != 0 || FMSec != 0) {
            FOut.Push(' ');
            Append(FSettings.LongTimeFormat, level);
          }
          break;
        case 'A': {
          DecodeTimeOnce();
          const std::string_view rest = format.substr(i);
          if (StartsWithText(rest, "AM/PM")) {
            // The marker text comes from the format with its own case, so "am/pm" at 14:00 prints
            // "pm".
            FOut.Append(rest.substr(FHour >= 12 ? 3 : 0, 2));
            // Here count is the marker's length instead of a run of equal characters, so the whole
            // marker is consumed.
            count = 5;
            F12Hour = true;
          } else if (StartsWithText(rest, "A/P")) {
            FOut.Push(rest[FHour >= 12 ? 2 : 0]);
            count = 3;
            F12Hour = true;
          } else if (StartsWithText(rest, "AMPM")) {
            FOut.Append(FHour < 12 ? FSettings.TimeAMString : FSettings.TimePMString);
            count = 4;
            F12Hour = true;
          } else if (StartsWithText(rest, "AAAA")) {
            FOut.Append(FSettings.LongDayNames[size_t(WeekDay() - 1)]);
            count = 4;
          } else if (StartsWithText(rest, "AAA")) {
            FOut.Append(FSettings.ShortDayNames[size_t(WeekDay() - 1)]);
            count = 3;
          } else {
            // An A that starts no marker is copied as written.
            FOut.Push(ch);
          }
          break;
        }
        case '/':
          // A separator of 0 in the settings drops the character from the output.
          if (FSettings.DateSeparator) FOut.Push(FSettings.DateSeparator);
          break;
        case ':':
          if (FSettings.TimeSeparator) FOut.Push(FSettings.TimeSeparator);
          break;
        default:
          FOut.Push(ch);
          break;
      }
      i += count;
    }
  }

 private:
  static bool StartsWithText(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
      char c = s[k];
      // Only s is uppercased; every prefix passed in is already uppercase.
      if (c >= 'a' && c <= 'z') c = char(c - 32);
      if (c != prefix[k]) return false;
    }
    return true;
  }

  // At least `digits` digits, zero-padded ("%.*d" of a non-negative value).
  void Number(unsigned value, int digits) {
    char fixed[4];
    // Two fast paths, for 2 and 4 digits, each write whole digit pairs; Number(7, 2) gives "07".
    if (value < 100 && digits == 2) {
      TwoDigits(fixed, value);
      return FOut.Append(std::string_view(fixed, 2));
    }
    if (value < 10000 && digits == 4) {
      TwoDigits(TwoDigits(fixed, value / 100), value % 100);
      return FOut.Append(std::string_view(fixed, 4));
    }
    // Twelve bytes hold the ten digits of any 32-bit unsigned value; Number(5, 3) pads to "005".
    char buf[12];
    int n = 0;
    do {
      buf[n++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int k = n; k < digits; ++k) FOut.Push('0');
    while (n > 0) FOut.Push(buf[--n]);
  }

  // The value's day and time are decoded on first use, so a format without
  // date or time tokens never fails on a value that has none.
  const TTimeStamp& Stamp() {
    if (!FStampDone) {
      FStamp = DateTimeToTimeStamp(FValue);
      FStampDone = true;
    }
    return FStamp;
  }
  // Gives 1 to 7, the same scale as DayOfWeek, so subtracting 1 indexes the seven day names.
  Word WeekDay() { return Word(((Stamp().Date % 7) + 7) % 7 + 1); }
  void DecodeDateOnce() {
    if (!FDateDone) {
      DecodeDayNumber(Stamp().Date, FYear, FMonth, FDay);
      FDateDone = true;
    }
  }
  void DecodeTimeOnce() {
    if (!FTimeDone) {
      SplitTimeOfDay(Stamp().Time, FHour, FMin, FSec, FMSec);
      FTimeDone = true;
    }
  }

  TDateTime FValue = 0;
  const TFormatSettings& FSettings;
  TDateTimeText& FOut;
  TTimeStamp FStamp;
  bool FStampDone = false, FDateDone = false, FTimeDone = false, F12Hour = false;
  Word FYear = 0, FMonth = 0, FDay = 0, FHour = 0, FMin = 0, FSec = 0, FMSec = 0;
};

}  // namespace

void TDateTimeText::Spill(std::string_view more) {
  // On the first spill, the FLength bytes held locally are copied first, so the heap string keeps
  // the text in order.
  if (FHeap.empty()) FHeap.assign(FLocal, FLength);
  FHeap.append(more);
  FLength = sizeof FLocal;
}

std::string_view TDateTimeText::View() const {
  // Once any text has spilled, the heap string holds all of it.
  return FHeap.empty() ? std::string_view(FLocal, FLength) : std::string_view(FHeap);
}

namespace {

// What a format of the usual layouts (see FormatIsoTimeStamp) shows; 0 for
// the other formats.
enum IsoParts { ipDate = 1, ipTime = 2, ipTimeUnlessMidnight = 4 };

template <size_t N>
bool Is(std::string_view s, const char (&literal)[N]) {
  // N - 1 leaves out the literal's terminating NUL, so the match is exact and case-sensitive.
  return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

int IsoLayout(std::string_view f, const TFormatSettings& fs) {
  // An empty format or "c" takes the fast path only when the settings' own formats are exactly the
  // ISO ones; it then shows the date, plus the time unless it is midnight.
  if (f.empty() || (f.size() == 1 && (f[0] == 'c' || f[0] == 'C')))
    return Is(fs.ShortDateFormat, "yyyy-mm-dd") && Is(fs.LongTimeFormat, "hh:nn:ss") ? ipDate | ipTimeUnlessMidnight
                                                                                     : 0;
  if (Is(f, "yyyy-mm-dd")) return ipDate;
  if (Is(f, "hh:nn:ss")) return ipTime;
  if (Is(f, "yyyy-mm-dd hh:nn:ss")) return ipDate | ipTime;
  return 0;
}

size_t WriteIso(char (&buf)[IsoTextRoom], int parts, const TTimeStamp& stamp, const TFormatSettings& settings) {
  char* p = buf;
  if (parts & ipDate) {
    Word y, m, d;
    DecodeDayNumber(stamp.Date, y, m, d);
    if (y < 10000) {
      // A year below 10000 is always four digits, written as two pairs: 2024 as "20" "24" and 5 as
      // "00" "05".
      p = TwoDigits(TwoDigits(p, y / 100u), y % 100u);
    } else {
      p = std::to_chars(p, buf + sizeof buf, unsigned(y)).ptr;
    }
    *p++ = '-';
    p = TwoDigits(p, m);
    *p++ = '-';
    p = TwoDigits(p, d);
  }
  if ((parts & ipTime) || ((parts & ipTimeUnlessMidnight) && stamp.Time != 0)) {
    if (parts & ipDate) *p++ = ' ';
    const unsigned t = unsigned(stamp.Time);
    const char separator = settings.TimeSeparator;
    // Hours, minutes and seconds only; milliseconds are never written here.
    p = TwoDigits(p, t / 3600000);
    if (separator) *p++ = separator;
    p = TwoDigits(p, t / 60000 % 60);
    if (separator) *p++ = separator;
    p = TwoDigits(p, t / 1000 % 60);
  }
  return size_t(p - buf);
}

}  // namespace

size_t FormatIsoTimeStamp(char (&buf)[IsoTextRoom], std::string_view format, const TTimeStamp& stamp,
                          const TFormatSettings& settings) {
  // 0 tells the caller to use the token formatter, either because the time is outside a day or
  // because the format is not one of the fast layouts.
  if (stamp.Time < 0 || stamp.Time >= MSecsPerDay) return 0;
  const int parts = IsoLayout(format, settings);
  return parts != 0 ? WriteIso(buf, parts, stamp, settings) : 0;
}

void FormatTimeStamp(TDateTimeText& out, std::string_view format, const TTimeStamp& stamp,
                     const TFormatSettings& settings) {
  char iso[IsoTextRoom];
  if (const size_t n = FormatIsoTimeStamp(iso, format, stamp, settings)) return out.Append(std::string_view(iso, n));
  // An empty format behaves like "C": the short date, then the long time unless it is midnight.
  DateFormatter(stamp, settings, out).Append(format.empty() ? std::string_view("C") : format, 0);
}

String FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  // Each usual layout shows the date or the time, so the value is decoded
  // (and refused) exactly as the token formatter would.
  if (const int parts = IsoLayout(format, settings)) {
    char iso[IsoTextRoom];
    return String(iso, WriteIso(iso, parts, DateTimeToTimeStamp(value), settings));
  }
  TDateTimeText text;
  DateFormatter(value, settings, text).Append(format.empty() ? std::string_view("C") : format, 0);
  return String(text.View());
}

String FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, FormatSettings);
}

// "c" formats as the short date plus the long time, with the time left out at exact midnight.
String DateTimeToStr(TDateTime value, const TFormatSettings& settings) { return FormatDateTime("c", value, settings); }
String DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings); }
String DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}
String DateToStr(TDateTime value) { return DateToStr(value, FormatSettings); }
String TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}
String TimeToStr(TDateTime value) { return TimeToStr(value, FormatSettings); }

// ---- parsing -----------------------------------------------------------------

namespace {

enum class DateOrder { MDY, DMY, YMD };

DateOrder GetDateOrder(std::string_view format) {
  for (char c : format) {
    switch (c) {
      // The first date letter in the format decides the order: "dd/mm/yyyy" gives DMY, and a
      // format with no such letter gives MDY.
      case 'E': case 'e': case 'Y': case 'y': return DateOrder::YMD;
      case 'M': case 'm': return DateOrder::MDY;
      case 'D': case 'd': return DateOrder::DMY;
      default: break;
    }
  }
  return DateOrder::MDY;
}

// Pos is the one cursor shared by every reader, and each public reader skips leading blanks before
// it looks at the text.
class Scanner {
 public:
  Scanner(std::string_view s, const TFormatSettings& fs) : S(s), FS(fs) {}

  void Blanks() {
    while (Pos < S.size() && S[Pos] == ' ') ++Pos;
  }
  bool AtEnd() const { return Pos >= S.size(); }

  // Up to four digits; more digits fail (no field of a date needs them).
  bool Number(int& value, int& length) {
    Blanks();
    size_t p = Pos;
    int n = 0;
    while (p < S.size() && S[p] >= '0' && S[p] <= '9') {
      // The check comes before a fifth digit is added, so "12345" fails and is not read as 1234.
      if (p - Pos >= 4) return false;
      n = n * 10 + (S[p] - '0');
      ++p;
    }
    if (p == Pos) return false;
    length = int(p - Pos);
    value = n;
    Pos = p;
    return true;
  }

  bool Char(char c) {
    Blanks();
    // A separator of '\0' in the settings never matches, so text that needs one fails.
    if (c != '\0' && Pos < S.size() && S[Pos] == c) {
      ++Pos;
      return true;
    }
    return false;
  }

  bool Symbol(std::string_view w) {
    Blanks();
    // An empty word never matches, so an empty AM or PM string in the settings is ignored.
    if (w.empty() || S.size() - Pos < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k) {
      char a = S[Pos + k], b = w[k];
      if (a >= 'a' && a <= 'z') a = char(a - 32);
      if (b >= 'a' && b <= 'z') b = char(b - 32);
      if (a != b) return false;
    }
    Pos += w.size();
    return true;
  }

  bool ScanDate(TDateTime& date) {
    const DateOrder order = GetDateOrder(FS.ShortDateFormat);
    int n1, n2, n3, l1, l2, l3;
    // At least two numbers joined by the date separator are required; a lone number is not a date.
    if (!(Number(n1, l1) && Char(FS.DateSeparator) && Number(n2, l2))) return false;
    int y, m, d;
    if (Char(FS.DateSeparator)) {
      if (!Number(n3, l3)) return false;
      int yearLen;
      switch (order) {
        case DateOrder::MDY: y = n3; yearLen = l3; m = n1; d = n2; break;
        case DateOrder::DMY: y = n3; yearLen = l3; m = n2; d = n1; break;
        default: y = n1; yearLen = l1; m = n2; d = n3; break;
      }
      // A two-digit year is placed by the window. In 2024 with a window of 50 the base is 1974, so
      // 30 becomes 2030 and 80 becomes 1980; with a window of 0 both go to 20xx.
      if (yearLen <= 2) {
        Word cy, cm, cd;
        DecodeDate(Now(), cy, cm, cd);
        const int centuryBase = cy - FS.TwoDigitYearCenturyWindow;
        y += centuryBase / 100 * 100;
        if (FS.TwoDigitYearCenturyWindow > 0 && y < centuryBase) y += 100;
      }
    } else {
      Word cy, cm, cd;
      DecodeDate(Now(), cy, cm, cd);
      // A date with two numbers takes the current year and reads month and day according to the
      // order, with YMD read as month, day.
      y = cy;
      if (order == DateOrder::DMY) {
        d = n1;
        m = n2;
      } else {
        m = n1;
        d = n2;
      }
    }
    // A trailing date separator is accepted and consumed.
    Char(FS.DateSeparator);
    Blanks();
    return TryEncodeDate(Word(y), Word(m), Word(d), date);
  }

  bool ScanTime(TDateTime& time) {
    int baseHour = -1;
    // The AM or PM marker may come before the hour or, as checked below, after the time.
    if (Symbol(FS.TimeAMString) || Symbol("AM"))
      baseHour = 0;
    else if (Symbol(FS.TimePMString) || Symbol("PM"))
      baseHour = 12;
    int hour, min = 0, sec = 0, msec = 0, len;
    if (!Number(hour, len)) return false;
    if (Char(FS.TimeSeparator)) {
      if (!Number(min, len)) return false;
      if (Char(FS.TimeSeparator)) {
        if (!Number(sec, len)) return false;
        // A fraction is read only after seconds, and only when the decimal separator follows them.
        if (Char(FS.DecimalSeparator) && !Fraction(msec)) return false;
      }
    }
    if (baseHour < 0) {
      if (Symbol(FS.TimeAMString) || Symbol("AM"))
        baseHour = 0;
      else if (Symbol(FS.TimePMString) || Symbol("PM"))
        baseHour = 12;
    }
    if (baseHour >= 0) {
      // With a marker, only hours 1 to 12 are valid: 12 AM becomes 0, 12 PM stays 12 and 1 PM
      // becomes 13.
      if (hour == 0 || hour > 12) return false;
      if (hour == 12) hour = 0;
      hour += baseHour;
    }
    Blanks();
    if (hour > 23 || min > 59 || sec > 59) return false;
    return TryEncodeTime(Word(hour), Word(min), Word(sec), Word(msec), time);
  }

  size_t Pos = 0;

 private:
  // Digits of a decimal fraction of a second, as milliseconds (cut, not rounded).
  bool Fraction(int& msec) {
    size_t p = Pos;
    int n = 0, digits = 0;
    while (p < S.size() && S[p] >= '0' && S[p] <= '9') {
      if (digits < 3) {
        n = n * 10 + (S[p] - '0');
        ++digits;
      }
      ++p;
    }
    if (p == Pos) return false;
    // Padding to three digits makes "5" give 500 ms and "05" give 50 ms, while "12345" gives 123.
    while (digits < 3) {
      n *= 10;
      ++digits;
    }
    msec = n;
    Pos = p;
    return true;
  }

  std::string_view S;
  const TFormatSettings& FS;
};

}  // namespace

bool TryStrToDate(const String& s, TDateTime& value, const TFormatSettings& settings) {
  Scanner sc(s, settings);
  TDateTime d;
  // The whole text must be consumed; anything left over fails the parse.
  if (!sc.ScanDate(d) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(const String& s, TDateTime& value, const TFormatSettings& settings) {
  Scanner sc(s, settings);
  TDateTime t;
  if (!sc.ScanTime(t) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(const String& s, TDateTime& value, const TFormatSettings& settings) {
  Scanner sc(s, settings);
  TDateTime d = 0, t = 0;
  // Text after a complete time is left alone: callers read a trailing zone
  // offset (" +02:00") from it themselves.
  if (!sc.ScanDate(d) || !(sc.AtEnd() || sc.ScanTime(t))) {
    // When there is no date, or the text after the date is not a time, the whole text is tried as
    // a time alone.
    return TryStrToTime(s, value, settings);
  }
  // For negative dates the time is subtracted, so the fraction still counts away from zero.
  value = d >= 0 ? d + t : d - t;
  return true;
}

bool TryStrToDate(const String& s, TDateTime& value) { return TryStrToDate(s, value, FormatSettings); }
bool TryStrToTime(const String& s, TDateTime& value) { return TryStrToTime(s, value, FormatSettings); }
bool TryStrToDateTime(const String& s, TDateTime& value) { return TryStrToDateTime(s, value, FormatSettings); }

TDateTime StrToDate(const String& s, const TFormatSettings& settings) {
  TDateTime v;
  // The Str* forms raise EConvertError naming the text wherever the Try* form answers false.
  if (!TryStrToDate(s, v, settings)) throw EConvertError("'" + s + "' is not a valid date");
  return v;
}
TDateTime StrToTime(const String& s, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToTime(s, v, settings)) throw EConvertError("'" + s + "' is not a valid time");
  return v;
}
TDateTime StrToDateTime(const String& s, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDateTime(s, v, settings)) throw EConvertError("'" + s + "' is not a valid date and time");
  return v;
}
TDateTime StrToDate(const String& s) { return StrToDate(s, FormatSettings); }
TDateTime StrToTime(const String& s) { return StrToTime(s, FormatSettings); }
TDateTime StrToDateTime(const String& s) { return StrToDateTime(s, FormatSettings); }

}  // namespace varnoth
