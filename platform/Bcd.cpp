// TBcd conversions. Everything goes through the decimal digit string of
// NumberFormat, so BCD text, rounding and layout match the float formatter.
#include "platform/Bcd.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"

namespace varnoth {

using detail::DecimalDigits;

namespace {

[[noreturn]] void BcdOverflow() { throw EBcdOverflowException("BCD overflow"); }

// Digit k lives in byte k / 2: even k uses the high nibble, odd k the low one. k 3 with digit 7
// sets the low nibble of byte 1 and keeps its high nibble.
void SetDigit(TBcd& bcd, int k, int digit) {
  Byte& b = bcd.Fraction[k / 2];
  if (k % 2 == 0)
    b = Byte((b & 0x0F) | (digit << 4));
  else
    b = Byte((b & 0xF0) | digit);
}

// Each dropped leading zero lowers Exponent, the count of integer digits, by one so the value
// holds: "0012" with Exponent 4 becomes "12" with Exponent 2.
void StripLeadingZeros(DecimalDigits& d) {
  size_t lead = 0;
  while (lead < d.Digits.size() && d.Digits[lead] == '0') ++lead;
  d.Digits.erase(0, lead);
  d.Exponent -= int(lead);
}

TFormatSettings DotSettings() {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = '.';
  return fs;
}

}  // namespace

DecimalDigits detail::BcdToDecimal(const TBcd& bcd) {
  DecimalDigits d;
  // Of the prec stored digits, the last places form the fraction, so Exponent is the count of
  // integer digits: 5 digits with 2 places give Exponent 3. Nibbles above 9 read as 9.
  const int prec = std::min<int>(bcd.Precision, MaxFMTBcdFractionSize);
  d.Digits.reserve(size_t(prec));
  for (int k = 0; k < prec; ++k) d.Digits.push_back(char('0' + std::min(BcdDigit(bcd, k), 9)));
  d.Exponent = prec - std::min(BcdPlaces(bcd), prec);
  StripLeadingZeros(d);
  // A zero never carries a minus sign, even when the sign bit is set.
  d.Negative = (bcd.SignSpecialPlaces & 0x80) != 0 && !d.IsZero();
  return d;
}

bool detail::DecimalToBcd(DecimalDigits d, TBcd& bcd) {
  StripLeadingZeros(d);
  // For "125" with Exponent 1 (1.25), places is 2 and intDigits is 1.
  int places = std::max(0, int(d.Digits.size()) - d.Exponent);
  int intDigits = std::max(0, d.Exponent);
  // Trailing zeros of the fraction may go when the digits would not fit.
  while ((places > 63 || intDigits + places > MaxFMTBcdFractionSize) && places > 0 && !d.Digits.empty() &&
         d.Digits.back() == '0') {
    d.Digits.pop_back();
    --places;
  }
  // With no digits left the value is zero, and its fraction places are capped at 63 so it still
  // converts.
  if (d.Digits.empty()) places = std::min(places, 63);
  // Values still too long return false rather than lose non-zero digits.
  if (places > 63 || intDigits + places > MaxFMTBcdFractionSize) return false;
  TBcd out;
  const int prec = std::max(intDigits + places, 1);
  // All digits as written: fraction zeros before the digits, integer zeros after.
  String all;
  all.reserve(size_t(prec));
  // A zero with no places is stored as one "0" digit, matching a prec of at least 1.
  if (intDigits + places == 0) all = "0";
  // For 0.05 (digits "5", Exponent -1), places is 2: one fraction zero goes first, giving "05".
  if (d.Exponent < 0) all.append(size_t(std::min(-d.Exponent, places)), '0');
  all += d.Digits.substr(0, size_t(std::max(0, std::min<int>(int(d.Digits.size()), intDigits + places))));
  // Integer zeros are padded at the end: "12" with Exponent 4 becomes "1200".
  all.resize(size_t(prec), '0');
  out.Precision = Byte(prec);
  for (int k = 0; k < prec; ++k) SetDigit(out, k, all[size_t(k)] - '0');
  // The low bits of SignSpecialPlaces hold the places and 0x80 holds the sign.
  out.SignSpecialPlaces = Byte(places);
  if (d.Negative && !d.IsZero()) out.SignSpecialPlaces |= 0x80;
  bcd = out;
  return true;
}

bool IsBcdNegative(const TBcd& bcd) { return (bcd.SignSpecialPlaces & 0x80) != 0; }

Word BcdPrecision(const TBcd& bcd) {
  const int prec = std::min<int>(bcd.Precision, MaxFMTBcdFractionSize);
  const int places = std::min(BcdPlaces(bcd), prec);
  // Leading zeros are skipped only among the integer digits, and the result is at least 1: digits
  // 00123 with 2 places give 3.
  int first = 0;
  while (first < prec - places && BcdDigit(bcd, first) == 0) ++first;
  return Word(std::max(prec - first, 1));
}

Word BcdScale(const TBcd& bcd) { return Word(BcdPlaces(bcd)); }

bool TryStrToBcd(const String& s, TBcd& bcd, const TFormatSettings& settings) {
  DecimalDigits d;
  if (!detail::ParseDecimal(s, settings.DecimalSeparator, d)) return false;
  return detail::DecimalToBcd(std::move(d), bcd);
}

bool TryStrToBcd(const String& s, TBcd& bcd) { return TryStrToBcd(s, bcd, FormatSettings); }

TBcd StrToBcd(const String& s, const TFormatSettings& settings) {
  TBcd b;
  if (!TryStrToBcd(s, b, settings)) throw EBcdException("'" + s + "' is not a valid BCD value");
  return b;
}

TBcd StrToBcd(const String& s) { return StrToBcd(s, FormatSettings); }

String BcdToStr(const TBcd& bcd, const TFormatSettings& settings) {
  DecimalDigits d = detail::BcdToDecimal(bcd);
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  if (d.Digits.empty()) return "0";
  String s = d.Negative ? "-" : "";
  const int len = int(d.Digits.size());
  // A pure fraction: digits "5" with Exponent -1 give "0.05".
  if (d.Exponent <= 0) {
    s += "0";
    s.push_back(settings.DecimalSeparator);
    s.append(size_t(-d.Exponent), '0');
    s += d.Digits;
  } else if (d.Exponent >= len) {
    s += d.Digits;
    s.append(size_t(d.Exponent - len), '0');
  } else {
    s.append(d.Digits, 0, size_t(d.Exponent));
    s.push_back(settings.DecimalSeparator);
    s.append(d.Digits, size_t(d.Exponent));
  }
  return s;
}

String BcdToStr(const TBcd& bcd) { return BcdToStr(bcd, FormatSettings); }

String BcdToStrF(const TBcd& bcd, TFloatFormat format, int precision, int digits,
                 const TFormatSettings& settings) {
  return detail::FormatDecimal(detail::BcdToDecimal(bcd), format, precision, digits, settings);
}

String BcdToStrF(const TBcd& bcd, TFloatFormat format, int precision, int digits) {
  return BcdToStrF(bcd, format, precision, digits, FormatSettings);
}

void DoubleToBcd(double value, TBcd& bcd) {
  // Going through FloatToStr and back with a fixed '.' keeps the result independent of the user's
  // FormatSettings.
  static const TFormatSettings dot = DotSettings();
  bcd = StrToBcd(FloatToStr(value, dot), dot);
}

TBcd DoubleToBcd(double value) {
  TBcd b;
  DoubleToBcd(value, b);
  return b;
}

double BcdToDouble(const TBcd& bcd) {
  double v = 0;
  detail::DecimalToDouble(detail::BcdToDecimal(bcd), v);  // 64 digits always fit a double's range
  return v;
}

bool CurrToBCD(Currency value, TBcd& bcd, int precision, int decimals) {
  static const TFormatSettings dot = DotSettings();
  TBcd exact;
  if (!TryStrToBcd(CurrToStr(value, dot), exact, dot)) return false;
  // Precision is clamped to 0..64 and decimals to 0..63, then NormalizeBcd cuts the exact value to
  // them.
  return NormalizeBcd(exact, bcd, Word(std::clamp(precision, 0, 64)), Word(std::clamp(decimals, 0, 63)));
}

bool BCDToCurr(const TBcd& bcd, Currency& value) {
  static const TFormatSettings dot = DotSettings();
  return TryStrToCurr(BcdToStr(bcd, dot), value, dot);
}

TBcd IntegerToBcd(Integer value) {
  TBcd b;
  detail::DecimalToBcd(detail::FloatToDecimal(double(value), 17), b);
  return b;
}

Int64 BcdToInt64(const TBcd& bcd, bool truncate) {
  DecimalDigits d = detail::BcdToDecimal(bcd);
  // More than 19 integer digits can never fit Int64. Up to 19, the value is built in 128 bits and
  // range-checked below.
  if (d.Exponent > 19) BcdOverflow();
  // Unless truncating, the value is rounded to d.Exponent digits, that is, to its integer part.
  if (!truncate) detail::RoundDecimal(d, d.Exponent);
  __int128 n = 0;
  // Only the integer part is read, and missing digits are trailing zeros: "12" with Exponent 4
  // gives 1200. An Exponent of 0 or less leaves n at 0.
  for (int i = 0; i < d.Exponent; ++i) n = n * 10 + (i < int(d.Digits.size()) ? d.Digits[size_t(i)] - '0' : 0);
  if (d.Negative) n = -n;
  if (n > INT64_MAX || n < INT64_MIN) BcdOverflow();
  return Int64(n);
}

Integer BcdToInteger(const TBcd& bcd, bool truncate) {
  const Int64 v = BcdToInt64(bcd, truncate);
  if (v > INT32_MAX || v < INT32_MIN) BcdOverflow();
  return Integer(v);
}

int BcdCompare(const TBcd& a, const TBcd& b) {
  DecimalDigits x = detail::BcdToDecimal(a), y = detail::BcdToDecimal(b);
  auto strip = [](DecimalDigits& d) {
    while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  };
  strip(x);
  strip(y);
  // Signs decide first; a value with no digits after stripping is zero and has sign 0.
  const int sx = x.Digits.empty() ? 0 : (x.Negative ? -1 : 1);
  const int sy = y.Digits.empty() ? 0 : (y.Negative ? -1 : 1);
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  int mag;
  // Without leading or trailing zeros, more integer digits means a larger magnitude. With equal
  // Exponent the digit strings compare lexicographically, and a prefix is smaller: "12" before
  // "125".
  if (x.Exponent != y.Exponent) {
    mag = x.Exponent < y.Exponent ? -1 : 1;
  } else {
    const int c = x.Digits.compare(y.Digits);
    mag = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // For negative values the magnitude order is reversed.
  return sx < 0 ? -mag : mag;
}

bool NormalizeBcd(const TBcd& in, TBcd& out, Word prec, Word scale) {
  if (prec > MaxFMTBcdFractionSize || scale > 63) return false;
  DecimalDigits d = detail::BcdToDecimal(in);
  // Cut (not round) below the requested places.
  const int keep = d.Exponent + scale;
  // keep counts the digits up to the scale-th fraction place. 1.239 (digits "1239", Exponent 1)
  // with scale 2 keeps 3 and becomes 1.23; a negative keep clears all digits.
  if (keep < int(d.Digits.size())) d.Digits.resize(size_t(std::max(keep, 0)));
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  const int intRoom = std::max(int(prec) - int(scale), 0);
  // Values with more integer digits than prec - scale return false; zero always fits.
  if (!d.Digits.empty() && d.Exponent > intRoom) return false;
  const bool negative = d.Negative && !d.Digits.empty();
  // Taking the larger of prec and scale leaves room for a scale above prec.
  const int total = std::max<int>(prec, scale);
  TBcd r;
  r.Precision = Byte(total);
  // Place the digits so that exactly `scale` of the `total` are the fraction.
  const int firstPos = (total - scale) - d.Exponent;  // index of d.Digits[0]
  // Positions outside 0 to total - 1 are skipped. With prec 5, scale 2 and value 1.23, firstPos is
  // 3 - 1 = 2, so the digits fill positions 2 to 4 as 00123.
  for (int k = 0; k < int(d.Digits.size()); ++k) {
    const int pos = firstPos + k;
    if (pos >= 0 && pos < total) SetDigit(r, pos, d.Digits[size_t(k)] - '0');
  }
  r.SignSpecialPlaces = Byte(scale | (negative ? 0x80 : 0));
  out = r;
  return true;
}

}  // namespace varnoth
