// Number text. Every formatter works on one decimal digit string
// (DecimalDigits) so that floats, currency and BCD values share the rounding
// and layout rules.
#include "platform/NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace varnoth {

using detail::DecimalDigits;

namespace detail {

// Produces digits with no point and a non-zero first digit, standing for 0.Digits × 10^Exponent.
// Zero of either sign gives empty digits and no sign. For example, 1234.5 at precision 3 prints
// "1.23e+03", which gives Digits "123" and Exponent 4.
DecimalDigits FloatToDecimal(double value, int precision) {
  precision = std::clamp(precision, 1, 17);
  DecimalDigits d;
  d.Negative = std::signbit(value);
  if (value == 0) {
    d.Negative = false;
    return d;
  }
  // %e rounds the exact binary value correctly; we only re-shape its text.
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*e", precision - 1, std::fabs(value));
  std::string_view text(buf, size_t(n));
  const size_t e = text.find('e');
  for (size_t i = 0; i < e; ++i)
    if (text[i] != '.') d.Digits.push_back(text[i]);
  // Adds 1 because %e puts the point after the first digit while DecimalDigits puts it before. The
  // trailing-zero strip then turns 100 ("1.00e+02") into "1" with Exponent 3.
  d.Exponent = std::atoi(buf + e + 1) + 1;
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  return d;
}

// Accepts an optional sign, digits with at most one separator, and an optional exponent, with
// nothing after them: no blanks and no grouping. At least one mantissa digit is needed, so "5."
// and ".5" pass while "." fails. On failure `out` is left untouched. For example, "-012.50e1"
// gives Digits "1250", Exponent 3 and Negative.
bool ParseDecimal(std::string_view s, char decimalSeparator, DecimalDigits& out) {
  DecimalDigits d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.Negative = s[i++] == '-';
  bool anyDigit = false;
  int pointPos = -1;  // digits seen before the separator
  std::string digits;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      anyDigit = true;
    } else if (c == decimalSeparator && pointPos < 0) {
      pointPos = int(digits.size());
    } else {
      break;
    }
  }
  if (!anyDigit) return false;
  if (pointPos < 0) pointPos = int(digits.size());
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negExp = s[i++] == '-';
    bool expDigit = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      expDigit = true;
      // Saturate: any exponent this large is far outside every range we serve.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    }
    // An 'e' with no digits after it, as in "1e" or "1e+", is rejected.
    if (!expDigit) return false;
    if (negExp) exponent = -exponent;
  }
  if (i != s.size()) return false;
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  d.Digits = digits.substr(lead);
  d.Exponent = int(pointPos - int(lead) + exponent);
  out = std::move(d);
  return true;
}

// Keeps `keep` significant digits, rounding half up on the first dropped digit alone. A keep at or
// beyond the length does nothing, and a negative keep clears the digits; the sign stays, and
// callers drop it with StripTrailingZeros. With keep 0, a first digit of 5 or more becomes "1" one
// place higher, so 0.95 at 0 decimals gives 1.
void RoundDecimal(DecimalDigits& d, int keep) {
  if (keep >= int(d.Digits.size())) return;
  if (keep < 0) {
    d.Digits.clear();
    return;
  }
  const bool up = d.Digits[size_t(keep)] >= '5';
  d.Digits.resize(size_t(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.Digits[size_t(i)] == '9') d.Digits[size_t(i--)] = '0';
    if (i >= 0) {
      ++d.Digits[size_t(i)];
    } else {
      // The carry ran through every digit. "996" kept to 2 becomes "99", then "00", and finally
      // "1" with the exponent raised by one, so 996 becomes 1000 once the zeros are stripped.
      d.Digits.insert(d.Digits.begin(), '1');
      ++d.Exponent;
    }
  }
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
}

}  // namespace detail

namespace {

void StripTrailingZeros(DecimalDigits& d) {
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  // Clearing the sign of an empty value keeps a value that rounded away from printing as "-0".
  if (d.Digits.empty()) d.Negative = false;
}

// Writes the sign, then the magnitude padded with zeros to minDigits: (-5, any, 3) gives "-005"
// and (12, true, 0) gives "+12".
String ExponentText(int exponent, bool alwaysSign, int minDigits) {
  String s;
  if (exponent < 0)
    s.push_back('-');
  else if (alwaysSign)
    s.push_back('+');
  String n = std::to_string(exponent < 0 ? -exponent : exponent);
  if (int(n.size()) < minDigits) s.append(size_t(minDigits) - n.size(), '0');
  return s + n;
}

// Integer digits of d (at least "0") and its fraction cut or padded to
// `decimals` digits (-1: as many as d has).
void SplitDigits(const DecimalDigits& d, int decimals, String& intPart, String& fracPart) {
  // With Digits "12345" at Exponent 2 this gives "12" and "345". Digits "5" at Exponent -1 gives
  // "0" and "05", and Digits "12" at Exponent 5 gives "12000". A non-negative `decimals` cuts or
  // pads the fraction without rounding, so callers round first.
  const int len = int(d.Digits.size());
  intPart.clear();
  fracPart.clear();
  if (d.Exponent > 0) {
    intPart = d.Digits.substr(0, size_t(std::min(len, d.Exponent)));
    if (d.Exponent > len) intPart.append(size_t(d.Exponent - len), '0');
  }
  if (intPart.empty()) intPart = "0";
  if (d.Exponent < 0) fracPart.assign(size_t(-d.Exponent), '0');
  if (len > d.Exponent) fracPart += d.Digits.substr(size_t(std::max(d.Exponent, 0)));
  if (decimals >= 0) fracPart.resize(size_t(decimals), '0');
}

String Group(const String& intPart, char separator) {
  // A zero separator turns grouping off. Otherwise "1234567" with ',' gives "1,234,567".
  if (separator == '\0') return intPart;
  String out;
  const size_t n = intPart.size();
  for (size_t i = 0; i < n; ++i) {
    out.push_back(intPart[i]);
    const size_t left = n - i - 1;
    if (left > 0 && left % 3 == 0) out.push_back(separator);
  }
  return out;
}

// Rounds to `precision` significant digits and switches to scientific form when the value reaches
// 10^precision or falls below 0.0001 (Exponent < -3). For example, 1234567 at precision 3 with
// digits 0 gives "1.23E6", while 0.000123 stays plain.
String GeneralText(DecimalDigits d, int precision, int digits, const TFormatSettings& fs) {
  detail::RoundDecimal(d, precision);
  StripTrailingZeros(d);
  if (d.Digits.empty()) return "0";
  String s = d.Negative ? "-" : "";
  if (d.Exponent > precision || d.Exponent < -3) {
    s.push_back(d.Digits[0]);
    if (d.Digits.size() > 1) {
      s.push_back(fs.DecimalSeparator);
      s.append(d.Digits, 1);
    }
    s.push_back('E');
    // The exponent is reduced by one to move from the 0.ddd form to the d.ddd form.
    s += ExponentText(d.Exponent - 1, false, digits);
    return s;
  }
  String ip, fp;
  SplitDigits(d, -1, ip, fp);
  s += ip;
  if (!fp.empty()) {
    s.push_back(fs.DecimalSeparator);
    s += fp;
  }
  return s;
}

// Always scientific, with a mantissa of exactly `precision` digits and a signed exponent.
// Precision must be at least 1, which FormatDecimal ensures. For example, 1234.5 at precision 4
// with digits 2 gives "1.235E+03". Zero gives a mantissa of zeros and exponent "+00".
String ExponentFormText(DecimalDigits d, int precision, int digits, const TFormatSettings& fs) {
  detail::RoundDecimal(d, precision);
  StripTrailingZeros(d);
  const bool zero = d.Digits.empty();
  String mant = d.Digits;
  mant.resize(size_t(precision), '0');
  String s = d.Negative ? "-" : "";
  s.push_back(mant[0]);
  if (precision > 1) {
    s.push_back(fs.DecimalSeparator);
    s.append(mant, 1);
  }
  s.push_back('E');
  s += ExponentText(zero ? 0 : d.Exponent - 1, true, digits);
  return s;
}

String FixedText(DecimalDigits d, bool grouped, int decimals, const TFormatSettings& fs, bool& negative) {
  // Keeping Exponent + decimals significant digits rounds at `decimals` places after the point:
  // 1234.567 at 2 decimals keeps 6 digits, giving "1234.57". For -0.0049 at 2 decimals keep is 0,
  // nothing survives and the sign is cleared, so the text is "0.00".
  detail::RoundDecimal(d, d.Exponent + decimals);
  StripTrailingZeros(d);
  // The sign is handed back rather than written, because the currency layouts place it themselves.
  negative = d.Negative;
  String ip, fp;
  SplitDigits(d, decimals, ip, fp);
  String s = grouped ? Group(ip, fs.ThousandSeparator) : ip;
  if (decimals > 0) {
    s.push_back(fs.DecimalSeparator);
    s += fp;
  }
  return s;
}

// Positive values use CurrencyFormat 0 to 3, where any other value takes the symbol-first form.
// Negative values use NegCurrFormat 0 to 15, where 1 and any unlisted value give "-" + symbol +
// number. For example, format 0 with "$" and "1.50" gives "($1.50)".
String CurrencyLayout(const String& number, bool negative, const TFormatSettings& fs) {
  const String& c = fs.CurrencyString;
  if (!negative) {
    switch (fs.CurrencyFormat) {
      case 1: return number + c;
      case 2: return c + " " + number;
      case 3: return number + " " + c;
      default: return c + number;
    }
  }
  switch (fs.NegCurrFormat) {
    case 0: return "(" + c + number + ")";
    case 2: return c + "-" + number;
    case 3: return c + number + "-";
    case 4: return "(" + number + c + ")";
    case 5: return "-" + number + c;
    case 6: return number + "-" + c;
    case 7: return number + c + "-";
    case 8: return "-" + number + " " + c;
    case 9: return "-" + c + " " + number;
    case 10: return number + " " + c + "-";
    case 11: return c + " " + number + "-";
    case 12: return c + " -" + number;
    case 13: return number + "- " + c;
    case 14: return "(" + c + " " + number + ")";
    case 15: return "(" + number + " " + c + ")";
    default: return "-" + c + number;
  }
}

}  // namespace

String detail::FormatDecimal(DecimalDigits d, TFloatFormat format, int precision, int digits,
                             const TFormatSettings& fs) {
  // Precision is clamped to 1–64. Exponent digits are clamped to 0–4 and fixed decimals to 0–18.
  precision = std::clamp(precision, 1, 64);
  switch (format) {
    case ffExponent:
      return ExponentFormText(std::move(d), precision, std::clamp(digits, 0, 4), fs);
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      digits = std::clamp(digits, 0, 18);
      DecimalDigits probe = d;
      RoundDecimal(probe, precision);
      StripTrailingZeros(probe);
      // More integer digits than the precision: the general (scientific) form.
      if (!probe.Digits.empty() && probe.Exponent > precision)
        return GeneralText(std::move(d), precision, 0, fs);
      bool negative = false;
      // ffNumber and ffCurrency group thousands; ffFixed does not.
      String s = FixedText(std::move(d), format != ffFixed, digits, fs, negative);
      if (format == ffCurrency) return CurrencyLayout(s, negative, fs);
      return negative ? "-" + s : s;
    }
    // ffGeneral and any value outside the listed formats.
    default:
      return GeneralText(std::move(d), precision, digits, fs);
  }
}

namespace {

String NonFinite(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

}  // namespace

String FloatToStr(Extended value) { return FloatToStr(value, FormatSettings); }

String FloatToStr(Extended value, const TFormatSettings& settings) {
  return FloatToStrF(value, ffGeneral, 15, 0, settings);
}

String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, FormatSettings);
}

String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits,
                   const TFormatSettings& settings) {
  if (!std::isfinite(value)) return NonFinite(value);
  // Clamped to 1–17 before FormatDecimal, which on its own would allow up to 64.
  precision = std::clamp(precision, 1, 17);  // a double holds no more digits
  // Fixed forms need the digits down to the requested decimals; 17 digits hold
  // every double exactly enough for that, the formatter then cuts back.
  const int sig = format == ffGeneral || format == ffExponent ? precision : 17;
  DecimalDigits d = detail::FloatToDecimal(value, sig);
  if (sig != precision) {
    // Keep at most `precision` significant digits, whatever the format.
    detail::RoundDecimal(d, precision);
  }
  return detail::FormatDecimal(std::move(d), format, precision, digits, settings);
}

// ---- format patterns ---------------------------------------------------------

namespace {

// For "#,#00.0#0#", intPlaceholders is 4 and intZeros is 2, while fracPlaceholders is 4 and
// fracZeros is 3.
struct PatternInfo {
  int intPlaceholders = 0;  // 0 and # before the point
  int intZeros = 0;         // digits forced from the first 0 before the point
  int fracZeros = 0;        // position of the last 0 after the point
  int fracPlaceholders = 0;
  bool hasPoint = false;
  bool thousands = false;
  bool scientific = false;
  bool expSign = false;  // E+ shows "+"
  int expDigits = 0;
};

// Splits a pattern into sections on ';' outside quotes.
std::vector<std::string_view> Sections(std::string_view f) {
  // Gives at most three sections: after the second ';' the scan stops, so any later ';' stays in
  // the third. Quoted ';' does not split, and "0;(0);" gives "0", "(0)" and "".
  std::vector<std::string_view> out;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.push_back(f.substr(start, i - start));
      start = i + 1;
      if (out.size() == 2) break;
    }
  }
  out.push_back(f.substr(start));
  return out;
}

// Placeholders, '.' and ',' after the exponent marker are not counted. A ',' counts only before
// the point. An 'E' or 'e' without a following sign is literal text, and the exponent digits are
// the zeros right after the sign. For example, "0.00E+00" gives 1 integer zero, 2 fraction zeros,
// a shown "+" and 2 exponent digits.
PatternInfo Analyse(std::string_view f) {
  PatternInfo p;
  char quote = 0;
  bool firstZeroSeen = false;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        quote = c;
        break;
      case '0':
      case '#':
        if (p.scientific) break;
        if (p.hasPoint) {
          ++p.fracPlaceholders;
          if (c == '0') p.fracZeros = p.fracPlaceholders;
        } else {
          ++p.intPlaceholders;
          if (c == '0') firstZeroSeen = true;
          if (firstZeroSeen) ++p.intZeros;
        }
        break;
      case '.':
        if (!p.scientific) p.hasPoint = true;
        break;
      case ',':
        if (!p.scientific && !p.hasPoint) p.thousands = true;
        break;
      case 'E':
      case 'e':
        if (!p.scientific && i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-')) {
          p.scientific = true;
          p.expSign = f[i + 1] == '+';
          size_t j = i + 2;
          while (j < f.size() && f[j] == '0') ++j;
          p.expDigits = int(j - (i + 2));
          i = j - 1;
        }
        break;
      default:
        break;
    }
  }
  return p;
}

// Formats the magnitude only; FormatFloat decides the sign. In scientific form it rounds to
// intCount + fracPlaceholders significant digits and moves the point so that intCount digits lead.
// For example, 12345 with "0.00E+00" rounds to "123", which gives exponent 4 and then "1.23E+04".
// Otherwise it rounds at fracPlaceholders decimals.
String ApplyPattern(std::string_view f, const DecimalDigits& value, const TFormatSettings& fs) {
  const PatternInfo p = Analyse(f);
  DecimalDigits d = value;
  d.Negative = false;
  String intDigits, fracDigits;
  int exponent = 0;
  if (p.scientific) {
    const int intCount = std::max(p.intPlaceholders, 1);
    detail::RoundDecimal(d, intCount + p.fracPlaceholders);
    StripTrailingZeros(d);
    if (!d.Digits.empty()) {
      exponent = d.Exponent - intCount;
      d.Exponent = intCount;
    }
  } else {
    detail::RoundDecimal(d, d.Exponent + p.fracPlaceholders);
    StripTrailingZeros(d);
  }
  SplitDigits(d, -1, intDigits, fracDigits);
  // An integer part of "0" is dropped so that '#' shows nothing below 1. The forced zeros are then
  // put back, so 0.5 gives ".5" with "#.##" and "0.5" with "0.##".
  if (intDigits == "0") intDigits.clear();
  if (int(intDigits.size()) < p.intZeros) intDigits.insert(0, size_t(p.intZeros) - intDigits.size(), '0');
  while (!fracDigits.empty() && fracDigits.back() == '0' && int(fracDigits.size()) > p.fracZeros)
    fracDigits.pop_back();
  // Pads to the last forced fraction zero, so 1.5 with "0.00" gives "1.50".
  if (int(fracDigits.size()) < p.fracZeros) fracDigits.resize(size_t(p.fracZeros), '0');

  String out;
  char quote = 0;
  int intSeen = 0;  // integer placeholders consumed
  size_t fracPos = 0;
  bool inFraction = false;
  // Integer digits beyond the placeholders, all emitted at the first placeholder. For 12345 with
  // "#,##0" there are 4 placeholders and an excess of 1. The first placeholder writes "1" and "2,"
  // and the rest write "345", giving "12,345".
  const int excess = int(intDigits.size()) - p.intPlaceholders;
  auto emitInt = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      out.push_back(intDigits[k]);
      const size_t left = intDigits.size() - k - 1;
      // Separators depend on each digit's distance from the end of intDigits, not on where ','
      // stands in the pattern, which itself writes nothing.
      if (p.thousands && left > 0 && left % 3 == 0 && fs.ThousandSeparator) out.push_back(fs.ThousandSeparator);
    }
  };
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        out.push_back(c);
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        quote = c;
        break;
      case '0':
      case '#':
        if (inFraction) {
          if (fracPos < fracDigits.size()) out.push_back(fracDigits[fracPos]);
          ++fracPos;
        } else {
          // The first placeholder also takes the digits no placeholder has room for.
          const int slot = intSeen - p.intPlaceholders + int(intDigits.size());
          if (intSeen == 0 && excess > 0) emitInt(0, size_t(excess));
          // A negative slot means the value has fewer digits than the placeholders, so leading '#'
          // positions write nothing: 5 with "#,##0" is written only by the last placeholder.
          if (slot >= 0) emitInt(size_t(slot), size_t(slot) + 1);
          ++intSeen;
        }
        break;
      case '.':
        if (!inFraction) {
          inFraction = true;
          // The separator appears only when fraction digits follow, so 2 with "0.##" gives "2".
          if (!fracDigits.empty()) out.push_back(fs.DecimalSeparator);
        }
        break;
      case ',':
        break;
      case 'E':
      case 'e':
        if (i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-')) {
          out.push_back(c);
          out += ExponentText(exponent, f[i + 1] == '+', p.expDigits);
          size_t j = i + 2;
          while (j < f.size() && f[j] == '0') ++j;
          i = j - 1;
          // The exponent is written once. Any placeholder after it falls into the spent fraction
          // and writes nothing.
          inFraction = true;  // later placeholders are spent
          fracPos = fracDigits.size();
        } else {
          out.push_back(c);
        }
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  // A pattern without integer placeholders still shows the integer digits.
  if (p.intPlaceholders == 0 && !intDigits.empty() && !p.scientific) out.insert(0, intDigits);
  return out;
}

}  // namespace

String FormatFloat(std::string_view format, Extended value) { return FormatFloat(format, value, FormatSettings); }

String FormatFloat(std::string_view format, Extended value, const TFormatSettings& settings) {
  // An empty format falls back to FloatToStr with the same settings.
  if (format.empty()) return FloatToStr(value, settings);
  if (!std::isfinite(value)) return NonFinite(value);
  const auto sections = Sections(format);
  DecimalDigits d = detail::FloatToDecimal(value, 15);
  std::string_view section = sections[0];
  bool minus = false;
  // Digits are empty only for an exact zero, which uses the third section when it is non-empty. A
  // negative value uses a non-empty second section written without any sign; otherwise it uses the
  // first section with a minus added afterwards.
  if (d.Digits.empty()) {
    if (sections.size() >= 3 && !sections[2].empty()) section = sections[2];
  } else if (d.Negative) {
    if (sections.size() >= 2 && !sections[1].empty())
      section = sections[1];
    else
      minus = true;
  }
  String text = ApplyPattern(section, d, settings);
  if (minus) {
    // A value that rounds to zero in this pattern shows no sign.
    const bool anyNonZero = text.find_first_of("123456789") != String::npos;
    if (anyNonZero) text.insert(0, "-");
  }
  return text;
}

// ---- parsing ---------------------------------------------------------------------

namespace {

// Only spaces are removed; tabs and other blanks stay and make parsing fail.
std::string_view StripBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

[[noreturn]] void InvalidFloat(const String& s) {
  throw EConvertError("'" + s + "' is not a valid floating point value");
}

}  // namespace

// Zero keeps its sign as -0.0. Digits "15" at Exponent 1 are rebuilt as "0.15e1" for from_chars,
// so the correctly rounded conversion is left to the library.
bool detail::DecimalToDouble(const DecimalDigits& d, double& value) {
  if (d.Digits.empty() || d.IsZero()) {
    value = d.Negative ? -0.0 : 0.0;
    return true;
  }
  // Far outside the double range either way: decide without building text.
  if (d.Exponent > 400) return false;
  if (d.Exponent < -400) {
    value = d.Negative ? -0.0 : 0.0;
    return true;
  }
  String text = "0." + d.Digits + "e" + std::to_string(d.Exponent);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // An out-of-range result with a non-positive exponent is an underflow and reads as zero. A
  // positive exponent is an overflow and fails. `value` is assigned only on success.
  if (r.ec == std::errc::result_out_of_range) {
    if (d.Exponent > 0) return false;
    v = 0;
  } else if (r.ec != std::errc() || !std::isfinite(v)) {
    return false;
  }
  value = d.Negative ? -v : v;
  return true;
}

bool TryStrToFloat(const String& s, Extended& value, const TFormatSettings& settings) {
  DecimalDigits d;
  // Both failure paths leave `value` as it was.
  if (!detail::ParseDecimal(StripBlanks(s), settings.DecimalSeparator, d)) return false;
  return detail::DecimalToDouble(d, value);
}

bool TryStrToFloat(const String& s, Extended& value) { return TryStrToFloat(s, value, FormatSettings); }

bool TryStrToFloat(const String& s, Single& value, const TFormatSettings& settings) {
  double d = 0;
  if (!TryStrToFloat(s, d, settings)) return false;
  // A magnitude above this bound fails; anything else is narrowed by the cast.
  if (std::fabs(d) > 3.4028234663852886e38) return false;
  value = Single(d);
  return true;
}

bool TryStrToFloat(const String& s, Single& value) { return TryStrToFloat(s, value, FormatSettings); }

Extended StrToFloat(const String& s, const TFormatSettings& settings) {
  double v = 0;
  if (!TryStrToFloat(s, v, settings)) InvalidFloat(s);
  return v;
}

Extended StrToFloat(const String& s) { return StrToFloat(s, FormatSettings); }

Extended StrToFloatDef(const String& s, Extended defaultValue, const TFormatSettings& settings) {
  double v = 0;
  // Any text that does not parse answers the default, including text out of range.
  return TryStrToFloat(s, v, settings) ? v : defaultValue;
}

Extended StrToFloatDef(const String& s, Extended defaultValue) {
  return StrToFloatDef(s, defaultValue, FormatSettings);
}

// ---- currency ----------------------------------------------------------------------

namespace {

// The raw integer is the value times 10,000, so the exponent is the digit count minus 4: raw 12345
// gives Digits "12345" at Exponent 1, which is 1.2345. Raw 0 leaves Digits empty.
DecimalDigits CurrencyDigits(Currency value) {
  DecimalDigits d;
  const Int64 raw = value.Raw();
  d.Negative = raw < 0;
  // Magnitude as unsigned so that the smallest value has a positive image.
  UInt64 mag = raw < 0 ? UInt64(0) - UInt64(raw) : UInt64(raw);
  String digits = std::to_string(mag);
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  d.Digits = digits.substr(lead);
  d.Exponent = int(d.Digits.size()) - 4;
  StripTrailingZeros(d);
  return d;
}

}  // namespace

String CurrToStr(Currency value) { return CurrToStr(value, FormatSettings); }

String CurrToStr(Currency value, const TFormatSettings& settings) {
  // Precision 19 covers every digit a 64-bit raw value can have, so nothing is rounded away.
  return detail::FormatDecimal(CurrencyDigits(value), ffGeneral, 19, 0, settings);
}

String CurrToStrF(Currency value, TFloatFormat format, int digits) {
  return CurrToStrF(value, format, digits, FormatSettings);
}

String CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& settings) {
  return detail::FormatDecimal(CurrencyDigits(value), format, 19, digits, settings);
}

// Converts to the raw value times 10,000 with round-half-to-even on the fifth decimal. For
// example, "1.23456" keeps 5 digits, 12345, and rounds up on '6' to 12346. "0.00015" gives 1,
// which is odd, so it becomes 2, while "0.00005" stays 0.
bool TryStrToCurr(const String& s, Currency& value, const TFormatSettings& settings) {
  DecimalDigits d;
  if (!detail::ParseDecimal(StripBlanks(s), settings.DecimalSeparator, d)) return false;
  StripTrailingZeros(d);
  if (d.Digits.empty()) {
    value = Currency();
    return true;
  }
  // Value times 10,000 as an integer: digits up to place Exponent + 4.
  const int keep = d.Exponent + 4;
  // A keep above 19 is more than 15 integer digits, beyond any 64-bit raw value, so it fails
  // before any digits are accumulated.
  if (keep > 19) return false;
  // A negative keep means the value is below 0.00001, which rounds to zero.
  if (keep < 0) {
    value = Currency();
    return true;
  }
  // The digits are accumulated in 128 bits, because 19 of them can exceed the 64-bit range; the
  // range is checked only after rounding and the sign.
  __int128 n = 0;
  for (int i = 0; i < keep; ++i) n = n * 10 + (i < int(d.Digits.size()) ? d.Digits[size_t(i)] - '0' : 0);
  if (keep < int(d.Digits.size())) {
    // Ties to even: exactly half only when the first cut digit is 5 and no other follows.
    const char first = d.Digits[size_t(keep)];
    const bool rest = d.Digits.find_first_not_of('0', size_t(keep) + 1) != std::string::npos;
    if (first > '5' || (first == '5' && (rest || (n % 2) != 0))) ++n;
  }
  if (d.Negative) n = -n;
  if (n > INT64_MAX || n < INT64_MIN) return false;
  value = Currency::FromRaw(Int64(n));
  return true;
}

bool TryStrToCurr(const String& s, Currency& value) { return TryStrToCurr(s, value, FormatSettings); }

Currency StrToCurr(const String& s, const TFormatSettings& settings) {
  Currency c;
  if (!TryStrToCurr(s, c, settings)) InvalidFloat(s);
  return c;
}

Currency StrToCurr(const String& s) { return StrToCurr(s, FormatSettings); }

Currency StrToCurrDef(const String& s, Currency defaultValue) {
  Currency c;
  // Uses the global FormatSettings through the two-argument overload.
  return TryStrToCurr(s, c) ? c : defaultValue;
}

}  // namespace varnoth
