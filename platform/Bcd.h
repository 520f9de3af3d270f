// The platform's packed decimal TBcd: up to 64 digits with a number of
// places, exact where doubles are not. Its 34-byte layout is the stored form
// of decimal values in records and files, so it is kept byte for byte.
#pragma once

#include "platform/Currency.h"
#include "platform/FormatSettings.h"
#include "platform/NumberFormat.h"
#include "platform/Types.h"

namespace varnoth {

struct TBcd {
  // Number of digits held in Fraction.
  Byte Precision = 0;
  // Bit 7: sign; low 6 bits: places (digits after the decimal point).
  Byte SignSpecialPlaces = 0;
  // Two digits per byte, the first digit in the high nibble of Fraction[0];
  // the last `places` of the Precision digits are the fraction.
  Byte Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34, "TBcd is a 34-byte stored record");

inline constexpr int MaxFMTBcdFractionSize = 64;

// Digit k (0-based) of the Precision digits.
inline int BcdDigit(const TBcd& bcd, int k) {
  const Byte b = bcd.Fraction[k / 2];
  return (k % 2 == 0) ? (b >> 4) : (b & 0x0F);
}
inline int BcdPlaces(const TBcd& bcd) { return bcd.SignSpecialPlaces & 0x3F; }

// Sign bit set (a zero is never stored negative by these routines).
bool IsBcdNegative(const TBcd& bcd);
// Digits from the first non-zero integer digit to the last place (at least 1).
Word BcdPrecision(const TBcd& bcd);
// Places, trailing zeros included.
Word BcdScale(const TBcd& bcd);

// Optional sign, digits with at most one decimal separator, optional
// exponent; leading zeros are skipped and at most 64 digits (63 places)
// remain. "12.50" keeps its two places.
bool TryStrToBcd(const String& s, TBcd& bcd);
bool TryStrToBcd(const String& s, TBcd& bcd, const TFormatSettings& settings);
// Raises EBcdException "'%s' is not a valid BCD value".
TBcd StrToBcd(const String& s);
TBcd StrToBcd(const String& s, const TFormatSettings& settings);
// Plain decimal text, trailing fraction zeros dropped: "12.5", "-0.05", "0".
String BcdToStr(const TBcd& bcd);
String BcdToStr(const TBcd& bcd, const TFormatSettings& settings);
String BcdToStrF(const TBcd& bcd, TFloatFormat format, int precision, int digits);
String BcdToStrF(const TBcd& bcd, TFloatFormat format, int precision, int digits,
                 const TFormatSettings& settings);

// Through the general 15-digit text; NaN and infinities raise EBcdException.
TBcd DoubleToBcd(double value);
void DoubleToBcd(double value, TBcd& bcd);
double BcdToDouble(const TBcd& bcd);
// The value cut to `decimals` places in `precision` digits; false when the
// integer part does not fit.
bool CurrToBCD(Currency value, TBcd& bcd, int precision = 32, int decimals = 4);
// Rounded to four places (ties to even); false beyond the currency range.
bool BCDToCurr(const TBcd& bcd, Currency& value);
TBcd IntegerToBcd(Integer value);
// Rounded half away from zero unless `truncate`; EBcdOverflowException
// "BCD overflow" when the value does not fit.
Integer BcdToInteger(const TBcd& bcd, bool truncate = false);
Int64 BcdToInt64(const TBcd& bcd, bool truncate = false);

// -1, 0 or 1 by value (precision and places do not matter).
int BcdCompare(const TBcd& a, const TBcd& b);

// Re-cuts `in` to `prec` digits with `scale` places: surplus places are cut
// off, not rounded. False (and `out` untouched) when the integer digits do
// not fit in prec - scale digits or prec exceeds 64.
bool NormalizeBcd(const TBcd& in, TBcd& out, Word prec, Word scale);

namespace detail {
// The digits of a TBcd and back; DecimalToBcd fails beyond 64 digits.
DecimalDigits BcdToDecimal(const TBcd& bcd);
bool DecimalToBcd(DecimalDigits d, TBcd& bcd);
}  // namespace detail

}  // namespace varnoth
