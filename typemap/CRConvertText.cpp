// Converters from the four text types: parsing into numbers, Booleans, dates
// and times, and copying into texts, memos, byte arrays, variants and GUIDs.
// Any text gives a status; nothing here raises for a bad value.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/CRFunctions.h"
#include "platform/CodePages.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"
#include "typemap/CRConvertInternal.h"

namespace varnoth::typemap {

namespace {

constexpr double MaxSingle = 3.4e38;

// The source text as UTF-8; ASCII text (numbers, dates) is only viewed or
// copied into `local`, so a parse needs no heap.
class SourceText {
 public:
  SourceText(const TConvertInfo& info, Word source) {
    if (IsWideText(source)) {
      const std::u16string_view w = SourceWide(info, source);
      bool ascii = w.size() <= sizeof FLocal;
      for (size_t k = 0; ascii && k < w.size(); ++k) ascii = w[k] < 0x80;
      if (ascii) {
        for (size_t k = 0; k < w.size(); ++k) FLocal[k] = char(w[k]);
        FView = std::string_view(FLocal, w.size());
      } else {
        FOwned = WideToUTF8(w);
        FView = FOwned;
      }
    } else {
      const std::string_view a = SourceAnsi(info, source);
      if (IsAsciiText(a)) {
        FView = a;
      } else {
        FOwned = AnsiToString(AnsiStringView(a.data(), a.size()));
        FView = FOwned;
      }
    }
  }
  std::string_view View() const { return FView; }
  std::string_view Trimmed() const {
    std::string_view v = FView;
    while (!v.empty() && Byte(v.front()) <= 0x20) v.remove_prefix(1);
    while (!v.empty() && Byte(v.back()) <= 0x20) v.remove_suffix(1);
    return v;
  }

 private:
  char FLocal[128];
  String FOwned;
  std::string_view FView;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Sign, then decimal digits or hexadecimal after "$", "0x"/"0X" or "x"/"X".
// `magnitude` is the value without its sign; hexadecimal keeps its bit pattern.
bool ScanInteger(std::string_view s, bool& negative, bool& hex, unsigned __int128& magnitude) {
  negative = false;
  hex = false;
  magnitude = 0;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i < s.size() && s[i] == '$') hex = true, ++i;
  else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) hex = true, i += 2;
  else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) hex = true, ++i;
  if (i >= s.size()) return false;
  int significant = 0;
  for (; i < s.size(); ++i) {
    const int d = hex ? HexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) return false;
    if (magnitude != 0 || d != 0) ++significant;
    if (significant > (hex ? 16 : 21)) return false;
    magnitude = magnitude * (hex ? 16 : 10) + unsigned(d);
  }
  return true;
}

bool ParseIntText(std::string_view s, Int64& v) {
  bool negative, hex;
  unsigned __int128 m;
  if (!ScanInteger(s, negative, hex, m)) return false;
  if (hex) {
    const UInt64 bits = UInt64(m);
    v = Int64(negative ? UInt64(0) - bits : bits);
    return true;
  }
  if (negative ? m > (unsigned __int128)(INT64_MAX) + 1 : m > (unsigned __int128)INT64_MAX) return false;
  v = negative ? Int64(UInt64(0) - UInt64(m)) : Int64(m);
  return true;
}

bool ParseUIntText(std::string_view s, UInt64& v) {
  bool negative, hex;
  unsigned __int128 m;
  if (!ScanInteger(s, negative, hex, m)) return false;
  if (m > UINT64_MAX || (negative && m != 0)) return false;
  v = UInt64(m);
  return true;
}

// Sign, digits, the process's decimal separator, exponent; no words, no
// hexadecimal, nothing beyond the double range.
bool ParseFloatText(std::string_view s, double& v) {
  char buf[128];
  if (s.empty() || s.size() >= sizeof buf) {
    if (s.size() < sizeof buf) return false;
    Extended e;  // long texts are rare: the platform parser takes them
    if (!TryStrToFloat(String(s), e, FormatSettings)) return false;
    v = e;
    return true;
  }
  const char sep = FormatSettings.DecimalSeparator;
  size_t i = 0, n = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  int digits = 0;
  bool seenSep = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') buf[n++] = c, ++digits;
    else if (c == sep && !seenSep) buf[n++] = '.', seenSep = true;
    else break;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    buf[n++] = 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) buf[n++] = s[i++];
    size_t expDigits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) buf[n++] = s[i], ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != s.size()) return false;
  double r = 0;
  const auto res = std::from_chars(buf, buf + n, r);
  if (res.ptr != buf + n) return false;
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not floating text.
    Extended e;
    if (!TryStrToFloat(String(s), e, FormatSettings)) return false;
    r = std::fabs(e);
  } else if (res.ec != std::errc()) {
    return false;
  }
  v = negative ? -r : r;
  return true;
}

// Floating text read digit by digit into a dtBCD value (times 10,000,
// cut toward zero): a double cannot hold every four-decimal value of the
// dtBCD range, so reading through one would report a fraction the text does
// not have. `cut` tells whether nonzero digits lay below the fourth decimal.
// False when the text is not in that form.
bool ParseScaledBCD(std::string_view s, __int128& scaled, bool& cut, bool& overflow) {
  const char sep = FormatSettings.DecimalSeparator;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t first = i;
  size_t digits = 0, point = std::string_view::npos;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') ++digits;
    else if (s[i] == sep && point == std::string_view::npos) point = digits;
    else break;
  }
  if (digits == 0) return false;
  const size_t mantissaEnd = i;
  Int64 exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    const size_t expStart = i;
    // Past a few thousand the exponent only says "far too large" or "far too small".
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      exponent = std::min<Int64>(exponent * 10 + (s[i] - '0'), 100000);
    if (i == expStart) return false;
    if (expNegative) exponent = -exponent;
  }
  if (i != s.size()) return false;
  // Power of ten of each digit: the one before the point is 10^0. The
  // digits from 10^14 down to 10^-4 are one run of at most 19 digits, so it
  // folds into 64 bits; digits above it overflow, digits below are cut.
  const Int64 pointAt = Int64(point == std::string_view::npos ? digits : point) + exponent;
  const Int64 firstKept = pointAt - 15, lastKept = pointAt + 3;  // digit indexes of 10^14 and 10^-4
  UInt64 run = 0;
  Int64 k = 0, lowest = 0;
  bool folded = false;
  cut = overflow = false;
  for (size_t j = first; j < mantissaEnd; ++j) {
    if (s[j] == sep) continue;
    const unsigned d = unsigned(s[j] - '0');
    if (k < firstKept) overflow = overflow || d != 0;
    else if (k > lastKept) cut = cut || d != 0;
    else {
      run = run * 10 + d;
      lowest = k;
      folded = true;
    }
    ++k;
  }
  static constexpr UInt64 Pow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                     1000000000, 10000000000, 100000000000, 1000000000000, 10000000000000,
                                     100000000000000, 1000000000000000, 10000000000000000,
                                     100000000000000000, 1000000000000000000};
  // Scale up by the places the run stops short of the fourth decimal.
  scaled = folded ? __int128(run * Pow10[lastKept - lowest]) : 0;
  if (overflow) scaled = __int128(1) << 80;  // keeps the sign for the saturation
  if (negative) scaled = -scaled;
  return true;
}

// The value of the eight ASCII digits at p, when all eight are digits: the
// bytes checked and combined a word at a time (pairs, then fours, then the
// two halves), as long digit runs are the usual number text.
bool EightDigits(const char* p, UInt64& value) {
  UInt64 w;
  std::memcpy(&w, p, 8);
  const UInt64 digits = w - 0x3030303030303030ULL;
  // A byte below '0' leaves its top bit set in `digits`, one above '9' in w + 0x46 each.
  if (((w + 0x4646464646464646ULL) | digits) & 0x8080808080808080ULL) return false;
  UInt64 v = digits * 10 + (digits >> 8);  // the first digit sits in the lowest byte
  v = ((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)) +
       ((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))) >> 32;
  value = v;
  return true;
}

// The usual shape, "[sign]digits[.digits]" with at most 15 whole digits
// after leading zeros, in one pass: what ParseScaledBCD gives for it, with
// no overflow. False for any other text, which ParseScaledBCD then reads.
bool ParsePlainBCD(std::string_view s, __int128& scaled, bool& cut) {
  const char* p = s.data();
  const char* const end = p + s.size();
  auto isDigit = [](char c) { return unsigned(c - '0') <= 9; };
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* const digitsStart = p;
  while (p < end && *p == '0') ++p;
  const char* const wholeStart = p;
  UInt64 whole = 0, eight;
  while (end - p >= 8 && EightDigits(p, eight)) whole = whole * 100000000 + eight, p += 8;
  for (; p < end && isDigit(*p); ++p) whole = whole * 10 + unsigned(*p - '0');
  if (p - wholeStart > 15) return false;  // whole may have wrapped; it is not used
  bool anyDigit = p > digitsStart;
  UInt64 frac = 0;
  int places = 0;
  cut = false;
  if (p < end && *p == FormatSettings.DecimalSeparator) {
    const char* const fracStart = ++p;
    for (; p < end && places < 4 && isDigit(*p); ++p, ++places) frac = frac * 10 + unsigned(*p - '0');
    for (; p < end && isDigit(*p); ++p) cut = cut || *p != '0';
    anyDigit = anyDigit || p > fracStart;
  }
  if (!anyDigit || p != end) return false;
  static constexpr UInt64 Scale[] = {10000, 1000, 100, 10, 1};
  const UInt64 m = whole * 10000 + frac * Scale[places];  // below 10^19: no wrap
  scaled = negative ? -__int128(m) : __int128(m);
  return true;
}

bool ParseBoolText(std::string_view s, bool& v) {
  double f;
  if (ParseFloatText(s, f)) {
    v = f != 0;
    return true;
  }
  if (AnsiSameText(String(s), "True")) return v = true, true;
  if (AnsiSameText(String(s), "False")) return v = false, true;
  return false;
}

TConvertStatus Later(TConvertStatus a, TConvertStatus b) { return a > b ? a : b; }

TConvertStatus TextToInteger(TConvertInfo& info, Word dest, std::string_view s) {
  const bool ign = info.IgnoreConvertErrors;
  __int128 v = 0;
  TConvertStatus c = csSuccess;
  if (dest == dtUInt64) {
    UInt64 u;
    if (ParseUIntText(s, u)) return WriteInteger(dest, u, info.Dest, ign);
  } else {
    Int64 i;
    if (ParseIntText(s, i)) return WriteInteger(dest, i, info.Dest, ign);
  }
  double f;
  c = ParseFloatText(s, f) ? WholeOfDouble(f, dest, v) : csInvalidIntegerValue;
  if (c != csSuccess && !ign) return c;
  if (dest == dtInt64 || dest == dtUInt64) {
    WriteInteger(dest, v, info.Dest, ign);
    return c;
  }
  return Later(c, WriteInteger(dest, v, info.Dest, ign));
}

TConvertStatus TextToValue(TConvertInfo& info, Word source, Word dest) {
  const SourceText text(info, source);
  const std::string_view s = text.Trimmed();
  const bool ign = info.IgnoreConvertErrors;
  if (IsIntType(dest)) return TextToInteger(info, dest, s);
  switch (dest) {
    case dtSingle: {
      double f;
      if (!ParseFloatText(s, f)) {
        if (ign) Store<float>(info.Dest, 0);
        return csInvalidNumericValue;
      }
      if (f < -MaxSingle || f > MaxSingle) {
        if (ign) Store<float>(info.Dest, float(f < 0 ? -MaxSingle : MaxSingle));
        return csValueOutOfRange;
      }
      Store<float>(info.Dest, float(f));
      return csSuccess;
    }
    case dtFloat:
    case dtCurrency:
    case dtExtended: {
      double f;
      if (!ParseFloatText(s, f)) {
        if (ign) Store<double>(info.Dest, 0.0);
        return csInvalidNumericValue;
      }
      Store<double>(info.Dest, f);
      return csSuccess;
    }
    case dtBCD: {
      __int128 scaled;
      bool cut, overflow = false;
      TConvertStatus c = csSuccess;
      // The exact readers take the floating grammar, and whatever they read
      // without overflow is inside the double range: the floating reader
      // decides only the rest.
      const bool exact = ParsePlainBCD(s, scaled, cut) || ParseScaledBCD(s, scaled, cut, overflow);
      if (!exact || overflow) {
        double f = 0;
        if (!ParseFloatText(s, f)) {
          if (!ign) return csInvalidNumericValue;
          c = csInvalidNumericValue;
          f = 0;
        }
        if (c != csSuccess || !exact)
          return Later(c, TDataConverters::InternalExtendedToBCD(f, info.Dest, info.DestLen, info.DestScale, ign));
      }
      // The steps of InternalExtendedToBCD on the exact value: range, fraction, scale.
      constexpr __int128 bound = __int128(922337203685477) * 10000;
      if (overflow || scaled > bound || scaled < -bound) {
        if (!ign) return csValueOutOfRange;
        c = csValueOutOfRange;
        scaled = scaled < 0 ? -bound : bound;
      } else if (cut) {
        if (!ign) return csFractionTruncated;
        c = csFractionTruncated;
      }
      const TConvertStatus written =
          TDataConverters::WriteInt64AsBCD(Int64(scaled), info.Dest, info.DestLen, info.DestScale, ign);
      return c != csSuccess ? c : written;
    }
    case dtFMTBCD: {
      TBcd b;
      TConvertStatus c = csSuccess;
      if (s.empty() || !TryStrToBcd(String(s), b, FormatSettings)) {
        if (!ign) return csInvalidNumericValue;
        c = csInvalidNumericValue;
        b = Bcd_0;
      }
      return Later(c, TDataConverters::InternalBCDToFMTBCD(b, info.Dest, info.DestLen, info.DestScale, ign));
    }
    case dtBoolean: {
      bool v;
      if (!ParseBoolText(s, v)) {
        if (ign) Store<Word>(info.Dest, 0);
        return csInvalidBooleanValue;
      }
      Store<Word>(info.Dest, v ? BoolTrue : 0);
      return csSuccess;
    }
    case dtDate: return TDataConverters::InternalStrToDate(String(text.View()), info.Format, info.Dest, ign);
    case dtTime: return TDataConverters::InternalStrToTime(String(text.View()), info.Format, info.Dest, ign);
    case dtDateTime:
    case dtSQLTimeStamp: {
      TDateTime d = 0;
      if (!TDataConverters::ConvertStrToDateTime(String(text.View()), info.Format, d) || !std::isfinite(d) ||
          std::fabs(d) > 3e6) {
        if (ign) {
          if (dest == dtDateTime) Store<double>(info.Dest, MSecsOfDateDelta);
          else Store<TSQLTimeStamp>(info.Dest, DateDeltaStamp());
        }
        return csInvalidDateTimeValue;
      }
      if (dest == dtSQLTimeStamp) {
        Store<TSQLTimeStamp>(info.Dest, DateTimeToSQLTimeStamp(d));
        return csSuccess;
      }
      const Int64 m = Int64(std::nearbyint(d * MSecsPerDay));
      const Int64 day = m / MSecsPerDay + DateDelta;
      const Int64 ms = (m < 0 ? -m : m) % MSecsPerDay;
      Store<double>(info.Dest, double(day) * MSecsPerDay + double(ms));
      return csSuccess;
    }
    default: return csInvalidDataMapping;
  }
}

TConvertStatus InvalidStatusFor(Word dest) {
  if (IsIntType(dest)) return csInvalidIntegerValue;
  if (dest == dtBoolean) return csInvalidBooleanValue;
  if (IsDateType(dest)) return csInvalidDateTimeValue;
  return csInvalidNumericValue;
}

bool IsGuidText(std::string_view t) {
  if (t.size() != 38 || t[0] != '{') return false;
  for (size_t k = 1; k < 37; ++k) {
    const bool hyphen = k == 9 || k == 14 || k == 19 || k == 24;
    if (hyphen ? t[k] != '-' : HexValue(t[k]) < 0) return false;
  }
  return true;
}

constexpr std::string_view ZeroGuid = "{00000000-0000-0000-0000-000000000000}";

TConvertStatus TextToGuid(TConvertInfo& info, Word source) {
  AnsiString text;
  if (IsWideText(source)) text = WideToAnsi(SourceWide(info, source));
  else {
    const std::string_view a = SourceAnsi(info, source);
    text.assign(a.data(), a.size());
  }
  size_t b = 0, e = text.size();
  while (b < e && Byte(text[b]) <= 0x20) ++b;
  while (e > b && Byte(text[e - 1]) <= 0x20) --e;
  text = text.substr(b, e - b);
  if (text.size() > 1) {
    if (text.front() != '{') text.insert(text.begin(), '{');
    if (text.back() != '}') text.push_back('}');
  }
  TConvertStatus status = csSuccess;
  if (!IsGuidText(std::string_view(text.data(), text.size()))) {
    if (!info.IgnoreConvertErrors) return csInvalidGUIDValue;
    status = csInvalidGUIDValue;
    text.assign(ZeroGuid.data(), ZeroGuid.size());
  }
  Integer destLen = 38;
  const TConvertStatus written =
      TDataConverters::InternalWriteAStr(text, info.SourceLen, info.Dest, destLen, info.IgnoreConvertErrors);
  return status != csSuccess ? status : written;
}

}  // namespace

TConvertStatus FromTextToValue(TConvertInfo& info, Word source, Word dest) {
  try {
    return TextToValue(info, source, dest);
  } catch (const Exception&) {
    // The platform's parsers report some texts by raising; a converter reports by status.
    return InvalidStatusFor(dest);
  }
}

TConvertStatus FromTextToText(TConvertInfo& info, Word source, Word dest) {
  const bool wide = IsWideText(source);
  if (IsTextType(dest) || IsBlobType(dest)) {
    if (wide) return PutWide(info, dest, SourceWide(info, source), info.SourceOffset, info.DestOffset);
    return PutAnsi(info, dest, SourceAnsi(info, source), info.SourceOffset, info.DestOffset);
  }
  if (IsBytesType(dest)) {
    const void* data;
    if (wide) {
      const std::u16string_view w = SourceWide(info, source);
      data = w.data();
      info.SourceLen = Integer(w.size() * 2);
    } else {
      const std::string_view a = SourceAnsi(info, source);
      data = a.data();
      info.SourceLen = Integer(a.size());
    }
    return PutBytes(info, dest, data, info.SourceOffset, info.SourceLen, info.DestOffset, info.DestLen);
  }
  if (dest == dtVariant) {
    if (wide) {
      const std::u16string_view w = SourceWide(info, source);
      info.SourceLen = Integer(w.size() * 2);
      SetVariantObjectValue(SlotPtr(info.Dest), Variant(WideString(w)));
    } else {
      const std::string_view a = SourceAnsi(info, source);
      info.SourceLen = Integer(a.size());
      SetVariantObjectValue(SlotPtr(info.Dest), Variant(AnsiString(a.data(), a.size())));
    }
    return csSuccess;
  }
  if (dest == dtGuid) return TextToGuid(info, source);
  return csInvalidDataMapping;
}

}  // namespace varnoth::typemap
