// Converters from dtSingle, dtFloat (and dtCurrency), dtExtended, dtBCD and
// dtFMTBCD. Each checks in stages; the first failing stage's status wins.
#include <charconv>
#include <cmath>

#include "core/CRFunctions.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"
#include "typemap/CRConvertInternal.h"

namespace varnoth::typemap {

namespace {

// Largest magnitude a dtSingle destination takes; a larger double is refused, or clamped to this
// bound when errors are ignored.
constexpr double MaxSingle = 3.4e38;
// Largest whole part of a dtBCD value: times 10,000 it is 9223372036854770000, which still fits in
// Int64.
constexpr Int64 MaxBcdWhole = 922337203685477;

// A dtSingle source is a 4-byte float widened to double; every other floating source (dtFloat,
// dtCurrency, dtExtended) is read as an 8-byte double.
double ReadFloating(Word source, const void* s) {
  return source == dtSingle ? double(Load<float>(s)) : Load<double>(s);
}

// Integer part and the first four decimals of a TBcd, with its sign.
struct BcdParts {
  __int128 Whole = 0;
  Int64 Frac4 = 0;
  bool IsInt = true;
  bool Overflow = false;
};

// Digits are read most significant first, and the first Precision minus places digits are whole.
// For example, Precision 5, places 2 and digits 1 2 3 4 5 give Whole 123, Frac4 4500 and IsInt
// false.
BcdParts SplitBcd(const TBcd& b) {
  BcdParts r;
  const int places = BcdPlaces(b);
  const int prec = b.Precision > 64 ? 64 : b.Precision;
  const int wholeDigits = prec - places;
  int k = 0;
  for (; k < wholeDigits; ++k) {
    r.Whole = r.Whole * 10 + BcdDigit(b, k);
    // Past 2^100 the whole part is flagged and restarted from 0, so later multiplications cannot
    // leave __int128; callers test Overflow before using Whole.
    if (r.Whole > (__int128(1) << 100)) r.Overflow = true, r.Whole = 0;
  }
  int fracSeen = 0;
  // With more places than digits, wholeDigits is negative and the first stored digit sits behind
  // implied zeros: Precision 2 with 4 places puts the digits at places 2 and 3, with weights 10
  // and 1.
  for (k = k < 0 ? 0 : k; k < prec; ++k) {
    const int d = BcdDigit(b, k);
    const int pos = k - wholeDigits;  // 0-based decimal place
    if (pos < 0) continue;
    if (d != 0) r.IsInt = false;
    // Only the first four places add to Frac4, with weights 1000, 100, 10 and 1; later nonzero
    // digits only clear IsInt.
    if (pos < 4) r.Frac4 += d * (pos == 0 ? 1000 : pos == 1 ? 100 : pos == 2 ? 10 : 1), ++fracSeen;
  }
  // Both parts take the sign, so Whole * 10000 + Frac4 is the signed scaled value.
  if (IsBcdNegative(b)) r.Whole = -r.Whole, r.Frac4 = -r.Frac4;
  return r;
}

// The integer part as the platform's text-to-integer step reads it: beyond
// the 64-bit range (unsigned for UInt64) that step raises.
__int128 BcdWhole(const TBcd& b, bool isUnsigned) {
  const BcdParts p = SplitBcd(b);
  // An overflowed split counts as out of range for both kinds of destination.
  const bool bad = p.Overflow || (isUnsigned ? (p.Whole < 0 || p.Whole > __int128(UINT64_MAX))
                                             : (p.Whole < INT64_MIN || p.Whole > INT64_MAX));
  if (bad) throw EConvertError(Format("'%s' is not a valid integer value", BcdToStr(b)));
  return p.Whole;
}

// v is a dtBCD image, the value times 10,000; the result is its TBcd with four decimal places.
TBcd BcdFromScaled(Int64 v) {
  TBcd b = BcdFromInteger(v);
  // Pad to at least five digits so the four places sit behind a whole digit.
  if (b.Precision < 5) {
    // For example, v = 25 has Precision 2, so the shift is 3 and the digits land at indexes 3 and
    // 4 (00025). With four places that reads as 0.0025.
    const int shift = 5 - b.Precision;
    TBcd padded;
    for (int k = 0; k < b.Precision; ++k) {
      const int d = BcdDigit(b, k);
      const int j = k + shift;
      // Two digits per byte: an even index takes the high nibble and an odd index the low one.
      padded.Fraction[j / 2] |= Byte(j % 2 == 0 ? d << 4 : d);
    }
    padded.Precision = 5;
    b.Precision = 5;
    std::memcpy(b.Fraction, padded.Fraction, sizeof b.Fraction);
  }
  // The sign bit 0x80 is kept and the place count in the low bits becomes 4.
  b.SignSpecialPlaces = Byte((b.SignSpecialPlaces & 0x80) | 4);
  return b;
}

// `ascii`: the caller knows the text is ASCII, so no byte is looked at twice.
TConvertStatus NumberText(TConvertInfo& info, Word dest, std::string_view text, bool ascii = false) {
  TConvertStatus status = csSuccess;
  // If the text is longer than the destination, a separator within DestLen means only decimals are
  // lost. For example, "123.456" into 5 gives csFractionTruncated, while "123456" into 5 gives
  // csValueOverflow.
  if (info.DestLen < Integer(text.size())) {
    const size_t p = text.find(FormatSettings.DecimalSeparator);
    status = (p != std::string_view::npos && Integer(p) <= info.DestLen) ? csFractionTruncated : csValueOverflow;
  }
  info.SourceLen = -1;
  const TConvertStatus written = ascii ? PutAscii(info, dest, text) : PutUtf8(info, dest, text);
  // The length status takes precedence over the writer's own status.
  return status != csSuccess ? status : written;
}

// The text of a dtBCD value is the general 15-digit form of value / 10,000.
// Below 10^15 that form is the exact decimal (the quotient's rounding error
// stays under half a unit of the fifteenth digit, and no exponent appears),
// so the digits come straight from the integer; false above.
bool ScaledBcdText(Int64 v, char separator, char (&out)[24], size_t& length) {
  constexpr UInt64 Limit = 1000000000000000ULL;
  // The magnitude is formed in unsigned arithmetic, so INT64_MIN negates without overflow.
  const UInt64 m = v < 0 ? UInt64(0) - UInt64(v) : UInt64(v);
  if (m >= Limit) return false;
  char* p = out;
  if (v < 0) *p++ = '-';
  // Below 10^15 the whole part has at most 11 digits, so with the sign, the separator and four
  // decimals the text fits in the 24-byte buffer.
  p = std::to_chars(p, out + sizeof out, m / 10000).ptr;
  if (unsigned frac = unsigned(m % 10000); frac != 0) {
    int places = 4;
    // Trailing zero decimals are dropped. For example, v = -1234500 gives whole 123 and frac 4500,
    // which becomes 45 with 2 places, so the text is "-123.45".
    for (; frac % 10 == 0; frac /= 10) --places;
    *p++ = separator;
    // The decimals are written right to left, which keeps any leading zero, e.g. frac 5 gives
    // "0005".
    for (int k = places - 1; k >= 0; --k, frac /= 10) p[k] = char('0' + frac % 10);
    p += places;
  }
  length = size_t(p - out);
  return true;
}

bool IsTextDest(Word d) { return IsTextType(d); }
// Byte destinations also include dtBlob, which lies outside the bytes range.
bool IsByteDest(Word d) { return IsBytesType(d) || d == dtBlob; }

TConvertStatus FromFloating(TConvertInfo& info, Word source, Word dest) {
  const double x = ReadFloating(source, info.Source);
  const bool ign = info.IgnoreConvertErrors;
  if (IsIntType(dest)) {
    // w stays 0 when WholeOfDouble reports out of range, so an ignored overflow writes 0.
    __int128 w = 0;
    const TConvertStatus status = WholeOfDouble(x, dest, w);
    if (status != csSuccess && !ign) return status;
    const TConvertStatus written = WriteInteger(dest, w, info.Dest, ign);
    return status != csSuccess ? status : written;
  }
  switch (dest) {
    // Any nonzero value, NaN included, becomes BoolTrue (all bits set).
    case dtBoolean: Store<Word>(info.Dest, x != 0 || std::isnan(x) ? BoolTrue : 0); return csSuccess;
    case dtSingle: {
      double y = x;
      TConvertStatus status = csSuccess;
      if (y < -MaxSingle || y > MaxSingle) {
        if (!ign) return csValueOutOfRange;
        status = csValueOutOfRange;
        // For example, 1e39 with errors ignored stores 3.4e38 and returns csValueOutOfRange.
        y = y < 0 ? -MaxSingle : MaxSingle;
      }
      Store<float>(info.Dest, float(y));
      return status;
    }
    case dtFloat:
    case dtCurrency:
    case dtExtended: Store<double>(info.Dest, x); return csSuccess;
    case dtBCD: return TDataConverters::InternalExtendedToBCD(x, info.Dest, info.DestLen, info.DestScale, ign);
    case dtFMTBCD: return DoubleToFMTBCD(info, x);
    case dtVariant: SetVariantObjectValue(SlotPtr(info.Dest), Variant(x)); return csSuccess;
    default:
      if (IsTextDest(dest)) return NumberText(info, dest, FloatToStr(x));
      // The destination gets the source's raw bytes: 4 for dtSingle, 8 for the others.
      if (IsByteDest(dest)) return PutRawValue(info, dest, info.Source, FixedSize(source));
      return csInvalidDataMapping;
  }
}

TConvertStatus FromBCD(TConvertInfo& info, Word dest) {
  // A dtBCD value is held as an Int64 scaled by 10,000, e.g. 12345 means 1.2345.
  const Int64 v = Load<Int64>(info.Source);
  const bool ign = info.IgnoreConvertErrors;
  if (IsIntType(dest) || dest == dtBoolean) {
    TConvertStatus status = csSuccess;
    if (v % 10000 != 0) {
      status = csFractionTruncated;
      if (!ign) return status;
    }
    // Division truncates toward zero: -15000 gives -1.
    const TConvertStatus written = WriteInteger(dest, v / 10000, info.Dest, ign);
    return status != csSuccess ? status : written;
  }
  const double x = double(v) / 10000.0;
  switch (dest) {
    case dtSingle: Store<float>(info.Dest, float(x)); return csSuccess;
    case dtFloat:
    case dtCurrency:
    case dtExtended: Store<double>(info.Dest, x); return csSuccess;
    case dtBCD: return TDataConverters::WriteInt64AsBCD(v, info.Dest, info.DestLen, info.DestScale, ign);
    case dtFMTBCD:
      return TDataConverters::InternalBCDToFMTBCD(BcdFromScaled(v), info.Dest, info.DestLen, info.DestScale, ign);
    case dtVariant: SetVariantObjectValue(SlotPtr(info.Dest), Variant(x)); return csSuccess;
    default:
      if (IsTextDest(dest)) {
        char text[24];
        size_t length;
        const char separator = FormatSettings.DecimalSeparator;
        if (ScaledBcdText(v, separator, text, length))
          return NumberText(info, dest, std::string_view(text, length), Byte(separator) < 0x80);
        // From 10^15 up, the platform's general float text is used instead.
        return NumberText(info, dest, FloatToStr(x));
      }
      if (IsByteDest(dest)) return PutRawValue(info, dest, info.Source, 8);
      return csInvalidDataMapping;
  }
}

TConvertStatus FromFMTBCD(TConvertInfo& info, Word dest) {
  const TBcd b = Load<TBcd>(info.Source);
  const bool ign = info.IgnoreConvertErrors;
  if (IsIntType(dest) || dest == dtBoolean) {
    // Out of range raises here, before the fraction is checked.
    const __int128 w = BcdWhole(b, dest == dtUInt64);
    TConvertStatus status = csSuccess;
    if (!IsBcdInt(b)) {
      status = csFractionTruncated;
      if (!ign) return status;
    }
    const TConvertStatus written = WriteInteger(dest, w, info.Dest, ign);
    return status != csSuccess ? status : written;
  }
  switch (dest) {
    case dtSingle: Store<float>(info.Dest, float(BcdToDouble(b))); return csSuccess;
    case dtFloat:
    case dtCurrency:
    case dtExtended: Store<double>(info.Dest, BcdToDouble(b)); return csSuccess;
    case dtBCD: {
      const BcdParts p = SplitBcd(b);
      TConvertStatus status = csSuccess;
      if (!IsBcdInt(b)) {
        status = csFractionTruncated;
        if (!ign) return status;
      }
      // Beyond the dtBCD range (also a whole part at the bound whose decimals
      // push the scaled value past 64 bits) no image exists; saturate like
      // the other sources.
      const __int128 scaled = p.Whole * 10000 + (status == csSuccess ? 0 : p.Frac4);
      // With a fraction ignored, the first four decimals are kept: 12.345678 scales to 123456.
      Int64 v = Int64(0);
      if (p.Overflow || p.Whole < -MaxBcdWhole || p.Whole > MaxBcdWhole || scaled < INT64_MIN || scaled > INT64_MAX) {
        if (status == csSuccess) status = csValueOutOfRange;
        if (!ign) return status;
        // On overflow Whole is unreliable, so the TBcd's own sign picks the bound.
        v = (p.Overflow ? IsBcdNegative(b) : p.Whole < 0) ? -MaxBcdWhole * 10000 : MaxBcdWhole * 10000;
      } else {
        v = Int64(scaled);
      }
      const TConvertStatus s2 = TDataConverters::WriteInt64AsBCD(v, info.Dest, info.DestLen, info.DestScale, ign);
      return status != csSuccess ? status : s2;
    }
    case dtFMTBCD: return TDataConverters::InternalBCDToFMTBCD(b, info.Dest, info.DestLen, info.DestScale, ign);
    case dtVariant: SetVariantObjectValue(SlotPtr(info.Dest), Variant(BcdToDouble(b))); return csSuccess;
    default:
      if (IsTextDest(dest)) return NumberText(info, dest, BcdToStr(b));
      if (IsByteDest(dest)) return PutRawValue(info, dest, info.Source, 34);
      return csInvalidDataMapping;
  }
}

}  // namespace

// NaN fails both range tests. The upper bounds 2^63 and 2^64 are excluded, and -0.5 is out of
// range for dtUInt64 even though it truncates to 0.
TConvertStatus WholeOfDouble(double x, Word dest, __int128& whole) {
  constexpr double TwoPow63 = 9223372036854775808.0, TwoPow64 = 18446744073709551616.0;
  const bool inRange = dest == dtUInt64 ? (x >= 0 && x < TwoPow64) : (x >= -TwoPow63 && x < TwoPow63);
  if (!inRange) return csValueOutOfRange;
  const double t = std::trunc(x);
  whole = dest == dtUInt64 ? __int128(UInt64(t)) : __int128(Int64(t));
  // For example, 3.7 gives 3 with csFractionTruncated.
  return t != x ? csFractionTruncated : csSuccess;
}

TConvertStatus DoubleToFMTBCD(TConvertInfo& info, double x) {
  const bool ign = info.IgnoreConvertErrors;
  TBcd b;
  TConvertStatus status = csSuccess;
  // Non-finite values and text that TryStrToBcd rejects become zero when errors are ignored, and
  // that zero is still fitted.
  if (!std::isfinite(x) || !TryStrToBcd(FloatToStr(x), b)) {
    if (!ign) return csValueOutOfRange;
    status = csValueOutOfRange;
    b = Bcd_0;
  }
  const TConvertStatus fitted = TDataConverters::InternalBCDToFMTBCD(b, info.Dest, info.DestLen, info.DestScale, ign);
  return status != csSuccess ? status : fitted;
}

TConvertStatus FromDecimal(TConvertInfo& info, Word source, Word dest) {
  if (source == dtBCD) return FromBCD(info, dest);
  if (source == dtFMTBCD) return FromFMTBCD(info, dest);
  // Any source other than the two BCD kinds is treated as floating.
  return FromFloating(info, source, dest);
}

}  // namespace varnoth::typemap
