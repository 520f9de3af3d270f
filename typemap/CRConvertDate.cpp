// Converters from dtDate, dtTime, dtDateTime and dtSQLTimeStamp, and the date
// and time text helpers of the framework. Converter-side forms: a dtDate is a
// day number (1 = 0001-01-01), a dtTime milliseconds of the day, a dtDateTime
// a double of day number x 86,400,000 + milliseconds.
#include <cmath>

#include "core/CRTimeStamp.h"
#include "platform/DateTimeText.h"
#include "platform/SysUtils.h"
#include "typemap/CRConvertInternal.h"

namespace varnoth {

using namespace typemap;

namespace {

// The parse settings of a rule's format: the start-up copy with the format's
// own separators.
TFormatSettings SettingsFor(const String& dateFormat, const String& timeFormat, bool setDate, bool setTime) {
  TFormatSettings s = LocalFormatSettings();
  if (setDate) s.ShortDateFormat = dateFormat;
  if (setTime) s.LongTimeFormat = timeFormat;
  const String& f = setDate ? dateFormat : timeFormat;
  s.DateSeparator = f.find('-') != String::npos ? '-' : '.';
  s.DecimalSeparator = '.';
  return s;
}

// Day and milliseconds of a parsed date-time; false when it has no image.
bool SplitDateTime(TDateTime value, TTimeStamp& ts) {
  try {
    ts = DateTimeToTimeStamp(value);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// The trimmed text parsed with the rule's date (or time) format, or with the
// process settings when the rule has none, as day and milliseconds.
bool ParseWithRuleFormat(const String& value, const String& format, bool isDate, TTimeStamp& ts) {
  TDateTime dt = 0;
  const String text = Trim(value);
  const bool parsed = format.empty() ? TryStrToDateTime(text, dt, FormatSettings)
                      : isDate       ? TryStrToDateTime(text, dt, SettingsFor(format, {}, true, false))
                                     : TryStrToDateTime(text, dt, SettingsFor({}, format, false, true));
  return parsed && SplitDateTime(dt, ts);
}

}  // namespace

TConvertStatus TDataConverters::InternalStrToDate(const String& value, const String& format, void* dest,
                                                  bool ignore) {
  TTimeStamp ts;
  if (!ParseWithRuleFormat(value, format, true, ts) || ts.Date <= 0) {
    if (ignore) Store<Integer>(dest, DateDelta);
    return csInvalidDateTimeValue;
  }
  Store<Integer>(dest, ts.Date);
  return ts.Time != 0 ? csDataTruncated : csSuccess;
}

TConvertStatus TDataConverters::InternalStrToTime(const String& value, const String& format, void* dest,
                                                  bool ignore) {
  TTimeStamp ts;
  if (!ParseWithRuleFormat(value, format, false, ts)) {
    if (ignore) Store<Integer>(dest, 0);
    return csInvalidDateTimeValue;
  }
  Store<Integer>(dest, ts.Time);
  return csSuccess;
}

bool TDataConverters::ConvertStrToDateTime(const String& value, const String& format, TDateTime& dateTime) {
  const String text = Trim(value);
  if (format.empty()) return TryStrToDateTime(text, dateTime, FormatSettings);
  const size_t blank = format.find(' ');
  const String datePart = blank == String::npos ? format : format.substr(0, blank);
  const String timePart = blank == String::npos ? String() : format.substr(blank + 1);
  TFormatSettings s = SettingsFor(datePart, timePart, true, true);
  return TryStrToDateTime(text, dateTime, s);
}

namespace typemap {

bool SplitMSecs(double m, Int64& day, Int64& time) {
  const double r = std::nearbyint(m);
  if (!(std::fabs(r) < 2147483647.0 * double(MSecsPerDay))) return false;
  const Int64 ms = Int64(r);
  day = ms / MSecsPerDay;
  time = ms % MSecsPerDay;
  return day >= 0 && time >= 0;
}

namespace {

struct Pair {
  Int64 Day = DateDelta;
  Int64 Time = 0;
};

bool SplitMSecs(double m, Pair& p) { return typemap::SplitMSecs(m, p.Day, p.Time); }

TDateTime PairToDateTime(const Pair& p) { return TimeStampToDateTime(TTimeStamp{Integer(p.Time), Integer(p.Day)}); }

TConvertStatus WriteDateText(TConvertInfo& info, Word dest, TConvertStatus status, std::string_view text) {
  info.SourceLen = -1;
  const TConvertStatus written = PutUtf8(info, dest, text);
  if (status != csSuccess) return status;
  return written == csStringTruncated ? csValueOverflow : written;
}

// Days up to here survive the trip through TDateTime to the millisecond (the
// rounding error stays far below half a millisecond), so their text can come
// from the stamp itself. Beyond, the trip decides, and may fail, as it did.
constexpr Int64 MaxExactDay = 10000000;

// The text of the value whose stamp is `ts` in `format`, or in `fallback`
// when the rule has none.
TConvertStatus StampText(TConvertInfo& info, Word dest, std::string_view format, std::string_view fallback,
                         const TTimeStamp& ts) {
  const std::string_view f = !format.empty() ? format : fallback;
  char iso[IsoTextRoom];
  if (const size_t n = FormatIsoTimeStamp(iso, f, ts, FormatSettings))
    return WriteDateText(info, dest, csSuccess, std::string_view(iso, n));
  TDateTimeText text;
  FormatTimeStamp(text, f, ts, FormatSettings);
  return WriteDateText(info, dest, csSuccess, text.View());
}

TConvertStatus ToTimeStamp(TConvertInfo& info, TDateTime value) {
  Store<TSQLTimeStamp>(info.Dest, DateTimeToSQLTimeStamp(value));
  return csSuccess;
}

// A checked (day, time) pair into a date, time, date-time, timestamp or
// variant destination; the part the destination cannot hold is truncated.
TConvertStatus PutPair(TConvertInfo& info, Word dest, const Pair& p, TConvertStatus status) {
  if (status == csSuccess) {
    if (dest == dtDate && p.Time != 0) status = csDataTruncated;
    if (dest == dtTime && p.Day != 0 && p.Day != DateDelta) status = csDataTruncated;
  }
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  switch (dest) {
    case dtDate: Store<Integer>(info.Dest, Integer(p.Day)); break;
    case dtTime: Store<Integer>(info.Dest, Integer(p.Time)); break;
    case dtDateTime: Store<double>(info.Dest, double(p.Day) * MSecsPerDay + double(p.Time)); break;
    case dtSQLTimeStamp: ToTimeStamp(info, PairToDateTime(p)); break;
    case dtVariant: SetVariantObjectValue(SlotPtr(info.Dest), Variant::FromDate(PairToDateTime(p))); break;
    default: return csInvalidDataMapping;
  }
  return status;
}

}  // namespace

TConvertStatus FromDate(TConvertInfo& info, Word source, Word dest) {
  const bool ign = info.IgnoreConvertErrors;
  if (IsBytesType(dest) || dest == dtBlob) return PutRawValue(info, dest, info.Source, FixedSize(source));
  const std::string_view format = IsTextType(dest) ? CheckDateTimeFormatView(info.Format, info.DestLen) : "";

  if (source == dtDate || source == dtTime) {
    Integer v = Load<Integer>(info.Source);
    const bool isDate = source == dtDate;
    const bool invalid = isDate ? v <= 0 : v < 0;
    if (IsTextType(dest)) {
      if (invalid) return WriteDateText(info, dest, csInvalidDateTimeValue, {});
      const std::string_view fallback = isDate ? FormatSettings.ShortDateFormat : FormatSettings.LongTimeFormat;
      if (!isDate) return StampText(info, dest, format, fallback, {v % MSecsPerDay, DateDelta + v / MSecsPerDay});
      if (v <= MaxExactDay) return StampText(info, dest, format, fallback, {0, v});
      const TDateTime dt = double(v - DateDelta);
      return WriteDateText(info, dest, csSuccess, FormatDateTime(!format.empty() ? format : fallback, dt));
    }
    if (dest == dtVariant) {
      const TTimeStamp ts = isDate ? TTimeStamp{0, v} : TTimeStamp{v, DateDelta};
      SetVariantObjectValue(SlotPtr(info.Dest), Variant::FromDate(TimeStampToDateTime(ts)));
      return csSuccess;
    }
    TConvertStatus status = csSuccess;
    if (invalid) {
      if (!ign) return csInvalidDateTimeValue;
      status = csInvalidDateTimeValue;
      v = isDate ? DateDelta : 0;
    }
    const Pair p = isDate ? Pair{v, 0} : Pair{DateDelta, v};
    if (dest == dtDateTime) Store<double>(info.Dest, double(p.Day) * MSecsPerDay + double(p.Time));
    else ToTimeStamp(info, double(p.Day - DateDelta) + double(p.Time) / MSecsPerDay);
    return status;
  }

  if (source == dtDateTime) {
    Pair p;
    const bool valid = SplitMSecs(Load<double>(info.Source), p);
    if (!valid) p = Pair{};
    TConvertStatus status = valid ? csSuccess : csInvalidDateTimeValue;
    if (IsTextType(dest)) {
      if (!valid) return WriteDateText(info, dest, status, {});
      if (p.Day >= 1 && p.Day <= MaxExactDay)
        return StampText(info, dest, format, "c", {Integer(p.Time), Integer(p.Day)});
      const TDateTime dt = PairToDateTime(p);
      return WriteDateText(info, dest, csSuccess, FormatDateTime(!format.empty() ? format : "c", dt));
    }
    return PutPair(info, dest, p, status);
  }

  // dtSQLTimeStamp
  const TSQLTimeStamp ts = Load<TSQLTimeStamp>(info.Source);
  if (IsTextType(dest)) {
    String text;
    DateTimeToString(text, String(format), ts, FormatSettings);
    return WriteDateText(info, dest, csSuccess, text);
  }
  if (!TimeStampCheck(ts)) return PutPair(info, dest, Pair{}, csInvalidSQLTimeStampValue);
  const TTimeStamp stamp = DateTimeToTimeStamp(SQLTimeStampToDateTime(ts));
  return PutPair(info, dest, Pair{stamp.Date, stamp.Time}, csSuccess);
}

}  // namespace typemap

}  // namespace varnoth
