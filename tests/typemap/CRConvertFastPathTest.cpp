// The converters' fast paths against the general routes they sit beside:
// the same statuses and bytes on random values. Decimal text of dtBCD comes
// from the integer, not the double; dtBCD is read from text in one pass; date
// text comes from the day number, not from TDateTime.
#include <gtest/gtest.h>

#include <random>

#include "platform/DateTime.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

using test::Buffer;
using test::Opts;

// Restores the process settings a case changed.
class SettingsGuard {
 public:
  SettingsGuard() : FSaved(FormatSettings) {}
  ~SettingsGuard() { FormatSettings = FSaved; }

 private:
  TFormatSettings FSaved;
};

// A text source in the form of `kind` (dtString or dtWideString), of any length.
class TextSource {
 public:
  TextSource(Word kind, const String& text) : FKind(kind), FAnsi(text), FWide(UTF8ToWide(text)) {}
  void* Data() { return FKind == dtString ? static_cast<void*>(FAnsi.data()) : static_cast<void*>(FWide.data()); }

 private:
  Word FKind;
  String FAnsi;
  WideString FWide;
};

struct Outcome {
  TConvertStatus Status;
  Buffer Dest;
  TConvertInfo Info;
};

Outcome Convert(Word source, Word dest, void* src, const Opts& o) {
  Outcome r;
  r.Status = test::Run(source, dest, src, r.Dest.Bytes, o, &r.Info);
  return r;
}

::testing::AssertionResult Same(const Outcome& got, const Outcome& want, bool compareSourceLen = true) {
  if (got.Status != want.Status)
    return ::testing::AssertionFailure() << "status " << int(got.Status) << ", expected " << int(want.Status);
  if (std::memcmp(got.Dest.Bytes, want.Dest.Bytes, sizeof got.Dest.Bytes) != 0)
    return ::testing::AssertionFailure() << "destination bytes differ";
  if (got.Info.DestLen != want.Info.DestLen)
    return ::testing::AssertionFailure() << "DestLen " << got.Info.DestLen << ", expected " << want.Info.DestLen;
  if (compareSourceLen && got.Info.SourceLen != want.Info.SourceLen)
    return ::testing::AssertionFailure() << "SourceLen " << got.Info.SourceLen << ", expected "
                                         << want.Info.SourceLen;
  return ::testing::AssertionSuccess();
}

// ---- dtBCD to text ------------------------------------------------------------------------------

// dtBCD values: every magnitude, trailing zeros, both sides of 10^15 (where
// the digits stop coming from the integer) and the 64-bit ends.
Int64 RandomScaled(std::mt19937_64& rng) {
  static const Int64 edges[] = {0,      1,      -1,     10000,  -10000, 999999999999999, 1000000000000000,
                                -999999999999999, -1000000000000000, 9223372036854775807LL,
                                -9223372036854775807LL - 1, 9223372036854770000LL};
  switch (rng() % 4) {
    case 0: return edges[rng() % std::size(edges)];
    case 1: return Int64(rng());
    case 2: {
      Int64 v = Int64(rng() % 1000000000000000000ULL >> (rng() % 60));
      for (int zeros = int(rng() % 6); zeros > 0 && v < INT64_MAX / 10; --zeros) v *= 10;
      return rng() % 2 ? -v : v;
    }
    default: {
      const Int64 v = Int64(rng() % 2000000000000000ULL);  // around 10^15
      return rng() % 2 ? -v : v;
    }
  }
}

TEST(ConverterFastPaths, BcdTextMatchesTheFloatingTextOfTheSameValue) {
  // dtFloat to text is the route dtBCD took: the general 15-digit text of value / 10,000.
  SettingsGuard guard;
  std::mt19937_64 rng(20240611);
  for (char separator : {'.', ',', '\xB7'}) {  // the last one is no ASCII character
    FormatSettings.DecimalSeparator = separator;
    for (int n = 0; n < 20000; ++n) {
      Int64 v = RandomScaled(rng);
      double x = double(v) / 10000.0;
      Opts o;
      o.DestLen = n % 3 == 0 ? Integer(rng() % 24) : 40;
      o.Ignore = rng() % 2 == 0;
      const Word dest = n % 2 ? dtString : dtWideString;
      ASSERT_TRUE(Same(Convert(dtBCD, dest, &v, o), Convert(dtFloat, dest, &x, o)))
          << v << " into " << dest << " DestLen " << o.DestLen;
    }
  }
}

// ---- text to dtBCD ----------------------------------------------------------------------------

// What the exact decimal reading of `text` gives in dtBCD: the floating
// grammar decides validity, then the range, the digits below the fourth
// decimal and the destination scale, in that order.
Outcome DecimalModel(const String& text, const Opts& o) {
  Outcome r;
  r.Info.DestLen = o.DestLen;
  String s = Trim(text);
  double f;
  detail::DecimalDigits d;
  if (!TryStrToFloat(s, f, FormatSettings) || !detail::ParseDecimal(s, FormatSettings.DecimalSeparator, d)) {
    r.Status = csInvalidNumericValue;
    if (o.Ignore) test::Put<Int64>(r.Dest, 0);
    return r;
  }
  bool overflow = false, cut = false;
  __int128 scaled = 0;
  for (size_t i = 0; i < d.Digits.size(); ++i) {
    const int digit = d.Digits[i] - '0';
    const int power = d.Exponent - 1 - int(i);
    if (power > 14) overflow = overflow || digit != 0;
    else if (power < -4) cut = cut || digit != 0;
    else {
      __int128 place = digit;
      for (int k = -4; k < power; ++k) place *= 10;
      scaled += place;
    }
  }
  if (d.Negative) scaled = -scaled;
  constexpr __int128 bound = __int128(922337203685477) * 10000;
  TConvertStatus status = csSuccess;
  if (overflow || scaled > bound || scaled < -bound) {
    status = csValueOutOfRange;
    scaled = (overflow ? d.Negative : scaled < 0) ? -bound : bound;
  } else if (cut) {
    status = csFractionTruncated;
  }
  if (status != csSuccess && !o.Ignore) {
    r.Status = status;
    return r;
  }
  const TConvertStatus written =
      TDataConverters::WriteInt64AsBCD(Int64(scaled), r.Dest.Bytes, o.DestLen, o.DestScale, o.Ignore);
  r.Status = status != csSuccess ? status : written;
  return r;
}

// Floating texts of every shape the grammar allows, and near misses.
String RandomNumberText(std::mt19937_64& rng, char separator) {
  auto pick = [&](unsigned n) { return unsigned(rng() % n); };
  auto digits = [&](unsigned count) {
    String s;
    for (unsigned k = 0; k < count; ++k) s.push_back(char('0' + (pick(3) == 0 ? 0 : pick(10))));
    return s;
  };
  String s;
  if (pick(8) == 0) s += pick(2) ? " " : "\t";
  if (pick(3) == 0) s += pick(2) ? "-" : "+";
  s += String(pick(4) == 0 ? pick(4) : 0, '0');
  s += digits(pick(3) == 0 ? pick(22) : pick(16));
  if (pick(2) == 0) {
    s.push_back(pick(30) == 0 ? (separator == '.' ? ',' : '.') : separator);
    s += digits(pick(10));
  }
  if (pick(6) == 0) {
    s += pick(2) ? "e" : "E";
    if (pick(2)) s += pick(2) ? "-" : "+";
    s += pick(10) == 0 ? (pick(2) ? "400" : "99999999999") : digits(pick(3));
  }
  if (pick(25) == 0) s += pick(2) ? "x" : String(1, separator);
  if (pick(8) == 0) s += " ";
  return s;
}

TEST(ConverterFastPaths, TextToBcdMatchesTheExactDecimalReading) {
  SettingsGuard guard;
  std::mt19937_64 rng(7);
  const String fixed[] = {"12345678901.2345",  "922337203685477.5807", "922337203685477.5808", "999999999999999",
                          "999999999999999.9999", "-922337203685477.58079", "0.00001", "1e15", "1e14",
                          "000000000000000000001", ".5", "5.", ".", "-", "", String(150, '1'),
                          "0." + String(140, '0') + "1"};
  for (char separator : {'.', ','}) {
    FormatSettings.DecimalSeparator = separator;
    for (int n = 0; n < 40000; ++n) {
      String text = n < int(std::size(fixed)) ? fixed[n] : RandomNumberText(rng, separator);
      if (separator == ',' && n < int(std::size(fixed)))
        std::replace(text.begin(), text.end(), '.', ',');
      Opts o;
      o.DestLen = Integer(rng() % 20);
      o.DestScale = Integer(rng() % 7) - 1;
      o.Ignore = rng() % 2 == 0;
      const Word kind = n % 2 ? dtString : dtWideString;
      TextSource source(kind, text);
      ASSERT_TRUE(Same(Convert(kind, dtBCD, source.Data(), o), DecimalModel(text, o), false))
          << "'" << text << "' from " << kind << " DestLen " << o.DestLen << " scale " << o.DestScale
          << (o.Ignore ? " ignoring" : "");
    }
  }
}

// ---- dates to text ------------------------------------------------------------------------------

// The route through TDateTime and the token formatter: FormatDateTime (or
// the settings' own display format) of the value, written as the text of a
// dtString source would be, the writer's truncation reported as an
// overflow. The empty literal in front keeps the usual layouts from being
// recognised, so every token is interpreted.
Outcome DateTextModel(TDateTime value, const String& defaultFormat, Word dest, const Opts& o) {
  const String format = TDataConverters::CheckDateTimeFormat(o.Format, o.DestLen);
  TextSource text(dtString, FormatDateTime("''" + (format.empty() ? defaultFormat : format), value));
  Outcome r = Convert(dtString, dest, text.Data(), o);
  if (r.Status == csStringTruncated) r.Status = csValueOverflow;
  return r;
}

TEST(ConverterFastPaths, DateTextMatchesTheRouteThroughTDateTime) {
  SettingsGuard guard;
  std::mt19937_64 rng(99);
  const char* const formats[] = {"", "c", "yyyy-mm-dd", "hh:nn:ss", "yyyy-mm-dd hh:nn:ss", "d/m/yy h:n:s.z",
                                 "dddd, mmmm d, yyyy hh:nn:ss.zzz AM/PM", "'day' ddd e g t tt",
                                 "dddd dddd mmmm mmmm yyyy dddd mmmm dddd mmmm", "yyyy-mm-dd hh:nn:ss.zzz"};
  // The default settings, then settings the direct layout must notice.
  for (int settings = 0; settings < 4; ++settings) {
    if (settings == 1) FormatSettings.TimeSeparator = '.';
    if (settings == 2) FormatSettings.ShortDateFormat = "dd/mm/yyyy", FormatSettings.DateSeparator = '.';
    if (settings == 3) FormatSettings.LongTimeFormat = "hh:nn:ss.zzz", FormatSettings.TimeSeparator = '\0';
    for (int n = 0; n < 6000; ++n) {
      // Days of the calendar, and around the last one whose text comes from the day number.
      const Integer day = n % 5 == 0 ? Integer(9999990 + rng() % 20) : Integer(1 + rng() % 3652059);
      const Integer time = n % 7 == 0 ? 0 : Integer(rng() % MSecsPerDay);
      Opts o;
      o.Format = formats[rng() % std::size(formats)];
      o.DestLen = n % 4 == 0 ? Integer(rng() % 24) : 60;
      o.Ignore = rng() % 2 == 0;
      const Word dest = n % 2 ? dtString : dtWideString;
      const TDateTime value = TimeStampToDateTime({time, day});
      SCOPED_TRACE(testing::Message() << "day " << day << " time " << time << " format '" << o.Format << "' into "
                                      << dest << " DestLen " << o.DestLen << " settings " << settings);

      double msecs = double(day) * MSecsPerDay + time;
      ASSERT_TRUE(Same(Convert(dtDateTime, dest, &msecs, o), DateTextModel(value, "c", dest, o)));
      Integer dayOnly = day;
      ASSERT_TRUE(Same(Convert(dtDate, dest, &dayOnly, o),
                       DateTextModel(double(day - DateDelta), FormatSettings.ShortDateFormat, dest, o)));
      // Times beyond one day run on into the following days.
      Integer timeOnly = n % 3 == 0 ? Integer(rng() % 2147483647) : time;
      ASSERT_TRUE(Same(Convert(dtTime, dest, &timeOnly, o),
                       DateTextModel(double(timeOnly) / MSecsPerDay, FormatSettings.LongTimeFormat, dest, o)));
    }
  }
}

}  // namespace
}  // namespace varnoth
