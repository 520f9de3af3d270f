// Floating-point and currency text: the runtime library's general number
// format (15 significant digits, "1E20" exponents), the fixed, number and
// currency formats, format patterns ("#,##0.00") and the strict float parser.
#pragma once

#include <string_view>

#include "platform/Currency.h"
#include "platform/FormatSettings.h"
#include "platform/Types.h"

namespace varnoth {

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// General format with 15 significant digits: "0.1", "1E20", "1.5E-5",
// "NAN", "INF", "-INF"; no thousands separators.
String FloatToStr(Extended value);
String FloatToStr(Extended value, const TFormatSettings& settings);
// `precision` is 1..17 significant digits (a double holds no more).
// ffGeneral: `precision` significant digits, at least `digits` exponent digits.
// ffExponent: d.ddd (precision digits) E, sign, at least `digits` exponent digits.
// ffFixed / ffNumber: `digits` decimals (ffNumber adds thousands separators).
// ffCurrency: `digits` decimals placed by the currency format settings.
String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits);
String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits,
                   const TFormatSettings& settings);
// Pattern of up to three sections (positive;negative;zero) made of 0 # . ,
// E+ E- e+ e- and quoted literals. An empty pattern is FloatToStr.
String FormatFloat(std::string_view format, Extended value);
String FormatFloat(std::string_view format, Extended value, const TFormatSettings& settings);

// Optional blanks, sign, digits with the settings' decimal separator, an
// optional exponent. No thousands separators, INF, NAN, or values beyond the
// double range (underflow reads as 0). Raises EConvertError
// "'%s' is not a valid floating point value".
Extended StrToFloat(const String& s);
Extended StrToFloat(const String& s, const TFormatSettings& settings);
bool TryStrToFloat(const String& s, Extended& value);
bool TryStrToFloat(const String& s, Extended& value, const TFormatSettings& settings);
bool TryStrToFloat(const String& s, Single& value);
bool TryStrToFloat(const String& s, Single& value, const TFormatSettings& settings);
Extended StrToFloatDef(const String& s, Extended defaultValue);
Extended StrToFloatDef(const String& s, Extended defaultValue, const TFormatSettings& settings);

// Shortest exact text: "1.5", "-0.0001", "1234".
String CurrToStr(Currency value);
String CurrToStr(Currency value, const TFormatSettings& settings);
String CurrToStrF(Currency value, TFloatFormat format, int digits);
String CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& settings);
// Parsed exactly and rounded to four places (ties to even). Raises
// EConvertError "'%s' is not a valid floating point value".
Currency StrToCurr(const String& s);
Currency StrToCurr(const String& s, const TFormatSettings& settings);
bool TryStrToCurr(const String& s, Currency& value);
bool TryStrToCurr(const String& s, Currency& value, const TFormatSettings& settings);
Currency StrToCurrDef(const String& s, Currency defaultValue);

namespace detail {

// A decimal number as digits: value = 0.Digits x 10^Exponent. Digits has no
// leading zeros (empty for zero) and may keep trailing zeros, so "12.50"
// remembers its two places.
struct DecimalDigits {
  bool Negative = false;
  int Exponent = 0;
  std::string Digits;
  bool IsZero() const { return Digits.find_first_not_of('0') == std::string::npos; }
};

// `value` rounded to `precision` (1..17) significant digits, trailing zeros cut.
DecimalDigits FloatToDecimal(double value, int precision);
// The number text of the float grammar above (blanks not allowed), exact.
bool ParseDecimal(std::string_view s, char decimalSeparator, DecimalDigits& out);
// The nearest double; false beyond the double range (underflow gives 0).
bool DecimalToDouble(const DecimalDigits& d, double& value);
// Rounds half away from zero so that `keep` leading digits remain.
void RoundDecimal(DecimalDigits& d, int keep);
String FormatDecimal(DecimalDigits d, TFloatFormat format, int precision, int digits,
                     const TFormatSettings& settings);

}  // namespace detail

}  // namespace varnoth
