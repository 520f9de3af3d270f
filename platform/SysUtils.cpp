// Text and integer services of the runtime library (see SysUtils.h). Case
// mapping beyond ASCII and the locale comparisons go through ICU; Format is
// implemented here in full, floating-point layouts included.
#include "platform/SysUtils.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Collation.h"
#include "platform/FormatSettings.h"

namespace varnoth {

namespace {

[[noreturn]] void InvalidInteger(const String& s) {
  throw EConvertError("'" + s + "' is not a valid integer value");
}

// Parses the runtime library's integer syntax into a 64-bit magnitude. Hex
// literals may fill all `bits` bits (so "$FFFFFFFF" is -1 as an Integer);
// decimals must fit the signed range.
bool ParseInteger(std::string_view s, int bits, Int64& out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size()) return false;
  const UInt64 unsignedMax = bits == 64 ? ~UInt64(0) : (UInt64(1) << bits) - 1;
  UInt64 value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = unsigned(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = unsigned(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = unsigned(c - 'A' + 10);
    } else {
      return false;
    }
    const unsigned base = hex ? 16 : 10;
    if (value > (unsignedMax - digit) / base) return false;
    value = value * base + digit;
  }
  if (hex) {
    // Two's complement reinterpretation within `bits`, then the sign applies.
    Int64 v = bits == 64 ? Int64(value) : (value >> (bits - 1) ? Int64(value) - (Int64(1) << bits) : Int64(value));
    out = negative ? Int64(0 - UInt64(v)) : v;
    if (bits < 64) out = Int64(Integer(out));
    return true;
  }
  const UInt64 limit = (UInt64(1) << (bits - 1)) - (negative ? 0 : 1);
  if (value > limit) return false;
  out = negative ? Int64(0 - value) : Int64(value);
  return true;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

int Sign(int v) { return (v > 0) - (v < 0); }

// One UCaseMap per thread: the object is not thread-safe and building it per
// call would allocate on every case conversion.
UCaseMap* ThreadCaseMap() {
  struct Holder {
    UCaseMap* map = nullptr;
    ~Holder() { ucasemap_close(map); }
  };
  thread_local Holder holder;
  if (!holder.map) {
    UErrorCode status = U_ZERO_ERROR;
    holder.map = ucasemap_open("root", 0, &status);
    if (U_FAILURE(status)) throw EConvertError("Case mapping is not available");
  }
  return holder.map;
}

using Utf8CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

String MapCaseUtf8(const String& s, Utf8CaseFn fn) {
  if (s.empty()) return s;
  UCaseMap* map = ThreadCaseMap();
  String result(s.size(), '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = fn(map, result.data(), int32_t(result.size()), s.data(), int32_t(s.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.assign(size_t(n), '\0');
    status = U_ZERO_ERROR;
    n = fn(map, result.data(), int32_t(result.size()), s.data(), int32_t(s.size()), &status);
  }
  if (U_FAILURE(status)) return s;
  result.resize(size_t(n));
  return result;
}

using Utf16CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

WideString MapCaseUtf16(const WideString& s, Utf16CaseFn fn) {
  if (s.empty()) return s;
  WideString result(s.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = fn(result.data(), int32_t(result.size()), s.data(), int32_t(s.size()), "root", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.assign(size_t(n), u'\0');
    status = U_ZERO_ERROR;
    n = fn(result.data(), int32_t(result.size()), s.data(), int32_t(s.size()), "root", &status);
  }
  if (U_FAILURE(status)) return s;
  result.resize(size_t(n));
  return result;
}

// Next code point of possibly ill-formed UTF-8; a bad byte stands for itself
// (as a negative value) so that it only matches the same bad byte.
UChar32 NextCodePoint(std::string_view s, size_t& i) {
  const size_t start = i;
  UChar32 c;
  U8_NEXT(s.data(), i, s.size(), c);
  if (c < 0) return -1 - UChar32(Byte(s[start]));
  return c;
}

UChar32 FoldCase(UChar32 c) { return c < 0 ? c : UChar32(u_foldCase(c, U_FOLD_CASE_DEFAULT)); }

// Length in bytes of the case-insensitive match of `pattern` at `s[at]`, or
// npos. Simple folding maps one code point to one, so patterns of any script
// match without changing lengths behind the caller's back.
size_t MatchIgnoreCase(std::string_view s, size_t at, std::string_view pattern) {
  size_t i = at;
  size_t j = 0;
  while (j < pattern.size()) {
    if (i >= s.size()) return std::string_view::npos;
    const Byte a = Byte(s[i]);
    const Byte b = Byte(pattern[j]);
    if (a < 0x80 && b < 0x80) {
      if (AsciiLower(char(a)) != AsciiLower(char(b))) return std::string_view::npos;
      ++i;
      ++j;
      continue;
    }
    if (FoldCase(NextCodePoint(s, i)) != FoldCase(NextCodePoint(pattern, j))) return std::string_view::npos;
  }
  return i - at;
}

}  // namespace

// ---- integers and text -----------------------------------------------------

String IntToStr(Int64 value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, r.ptr);
}

String UIntToStr(UInt64 value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, r.ptr);
}

String IntToHex(UInt64 value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  digits = std::clamp(digits, 0, 32);
  char buf[32];
  int n = 0;
  do {
    buf[sizeof buf - 1 - n++] = kHex[value & 15];
    value >>= 4;
  } while (value != 0);
  while (n < digits) buf[sizeof buf - 1 - n++] = '0';
  return String(buf + sizeof buf - n, size_t(n));
}

bool TryStrToInt(const String& s, Integer& value) {
  Int64 v;
  if (!ParseInteger(s, 32, v)) return false;
  value = Integer(v);
  return true;
}

bool TryStrToInt64(const String& s, Int64& value) { return ParseInteger(s, 64, value); }

Integer StrToInt(const String& s) {
  Integer v;
  if (!TryStrToInt(s, v)) InvalidInteger(s);
  return v;
}

Int64 StrToInt64(const String& s) {
  Int64 v;
  if (!TryStrToInt64(s, v)) InvalidInteger(s);
  return v;
}

Integer StrToIntDef(const String& s, Integer defaultValue) {
  Integer v;
  return TryStrToInt(s, v) ? v : defaultValue;
}

Int64 StrToInt64Def(const String& s, Int64 defaultValue) {
  Int64 v;
  return TryStrToInt64(s, v) ? v : defaultValue;
}

String BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? "True" : "False";
  return value ? "-1" : "0";
}

bool TryStrToBool(const String& s, bool& value) {
  if (SameText(s, "True")) {
    value = true;
    return true;
  }
  if (SameText(s, "False")) {
    value = false;
    return true;
  }
  Int64 i;
  if (TryStrToInt64(s, i)) {
    value = i != 0;
    return true;
  }
  // Any other number counts by being non-zero, read with the decimal separator.
  String t = s;
  std::replace(t.begin(), t.end(), FormatSettings.DecimalSeparator, '.');
  double d;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  value = d != 0;
  return true;
}

bool StrToBool(const String& s) {
  bool v;
  if (!TryStrToBool(s, v)) throw EConvertError("'" + s + "' is not a valid boolean value");
  return v;
}

// ---- case and comparison ----------------------------------------------------

String UpperCase(const String& s) {
  String r = s;
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

String LowerCase(const String& s) {
  String r = s;
  for (char& c : r) c = AsciiLower(c);
  return r;
}

String AnsiUpperCase(const String& s) { return MapCaseUtf8(s, ucasemap_utf8ToUpper); }
String AnsiLowerCase(const String& s) { return MapCaseUtf8(s, ucasemap_utf8ToLower); }
WideString WideUpperCase(const WideString& s) { return MapCaseUtf16(s, u_strToUpper); }
WideString WideLowerCase(const WideString& s) { return MapCaseUtf16(s, u_strToLower); }

int CompareStr(const String& a, const String& b) { return Sign(a.compare(b)); }

// Letters compare as upper case, so '_' sorts after them as the platform has it.
int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const Byte x = Byte(AsciiUpper(a[i]));
    const Byte y = Byte(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool SameStr(const String& a, const String& b) { return a == b; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

int AnsiCompareStr(const String& a, const String& b) { return CompareStringUTF8(a, b, SORT_STRINGSORT); }

int AnsiCompareText(const String& a, const String& b) {
  return CompareStringUTF8(a, b, SORT_STRINGSORT | NORM_IGNORECASE);
}

bool AnsiSameText(const String& a, const String& b) { return AnsiCompareText(a, b) == 0; }
bool AnsiSameStr(const String& a, const String& b) { return AnsiCompareStr(a, b) == 0; }

// ---- trimming, quoting, searching --------------------------------------------

String Trim(const String& s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && Byte(s[first]) <= ' ') ++first;
  while (last > first && Byte(s[last - 1]) <= ' ') --last;
  return s.substr(first, last - first);
}

String TrimLeft(const String& s) {
  size_t first = 0;
  while (first < s.size() && Byte(s[first]) <= ' ') ++first;
  return s.substr(first);
}

String TrimRight(const String& s) {
  size_t last = s.size();
  while (last > 0 && Byte(s[last - 1]) <= ' ') --last;
  return s.substr(0, last);
}

String QuotedStr(const String& s) { return AnsiQuotedStr(s, '\''); }

String AnsiQuotedStr(const String& s, char quote) {
  String r;
  r.reserve(s.size() + 2);
  r += quote;
  for (char c : s) {
    r += c;
    if (c == quote) r += quote;
  }
  r += quote;
  return r;
}

String AnsiDequotedStr(const String& s, char quote) {
  if (s.empty() || s[0] != quote) return s;
  String r;
  size_t i = 1;
  while (i < s.size()) {
    if (s[i] == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        r += quote;
        i += 2;
        continue;
      }
      ++i;
      break;
    }
    r += s[i++];
  }
  // Text that was not a well-formed quoted string (no closing mark, or the
  // mark closing at the very end with nothing taken) comes back unchanged
  // unless it both starts and ends with the mark.
  const bool atEnd = i >= s.size();
  if ((r.empty() || atEnd) && s.back() != quote) return s;
  return r;
}

String StringReplace(const String& s, const String& oldPattern, const String& newPattern, TReplaceFlags flags) {
  if (oldPattern.empty()) return s;
  const bool all = (flags & rfReplaceAll) != 0;
  String r;
  size_t i = 0;
  if (!(flags & rfIgnoreCase)) {
    for (;;) {
      const size_t at = s.find(oldPattern, i);
      if (at == String::npos) break;
      r.append(s, i, at - i);
      r += newPattern;
      i = at + oldPattern.size();
      if (!all) break;
    }
    r.append(s, i, String::npos);
    return r;
  }
  size_t copied = 0;
  while (i < s.size()) {
    const size_t len = MatchIgnoreCase(s, i, oldPattern);
    if (len != std::string_view::npos) {
      r.append(s, copied, i - copied);
      r += newPattern;
      i += len;
      copied = i;
      if (!all) break;
      continue;
    }
    // Advance one whole character so that a match never starts mid-sequence.
    NextCodePoint(s, i);
  }
  r.append(s, copied, String::npos);
  return r;
}

Integer Pos(std::string_view sub, std::string_view s) { return PosEx(sub, s, 1); }

Integer PosEx(std::string_view sub, std::string_view s, Integer offset) {
  if (sub.empty() || offset < 1 || size_t(offset) > s.size()) return 0;
  const size_t at = s.find(sub, size_t(offset) - 1);
  return at == std::string_view::npos ? 0 : Integer(at + 1);
}

String Copy(std::string_view s, Integer index, Integer count) {
  if (index < 1) index = 1;
  if (count <= 0 || size_t(index) > s.size()) return {};
  const size_t start = size_t(index) - 1;
  return String(s.substr(start, std::min(size_t(count), s.size() - start)));
}

// ---- Format -------------------------------------------------------------------

namespace {

// Widths and precisions beyond this are refused rather than allocated: a '*'
// may take them from data.
constexpr Int64 kMaxFormatWidth = 1 << 20;

[[noreturn]] void FormatError(std::string_view format) {
  throw EConvertError("Format '" + String(format) + "' invalid or incompatible with argument");
}

// A finite double as decimal digits: value = 0.d1d2...dn x 10^exp. Rounding is
// half away from zero on the exact binary value, so 0.125 gives "0.13" with two
// decimals while 1.005 (really 1.00499...) gives "1.00".
struct DecimalDigits {
  char digits[48];
  int count = 0;
  int exp = 0;
  bool negative = false;

  explicit DecimalDigits(double v) {
    negative = std::signbit(v);
    v = std::fabs(v);
    if (v == 0) return;
    // 40 significant digits, exactly rounded: far more than the 18 ever
    // kept, so the guard digits decide half-way cases as the exact value would.
    char buf[64];
    *std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific, 39).ptr = '\0';
    const char* p = buf;
    digits[count++] = *p++;
    if (*p == '.') ++p;
    while (*p >= '0' && *p <= '9') digits[count++] = *p++;
    if (*p == 'e') exp = std::atoi(p + 1) + 1;
    Trim();
  }

  void Trim() {
    while (count > 0 && digits[count - 1] == '0') --count;
    if (count == 0) exp = 0;
  }

  bool IsZero() const { return count == 0; }

  // Keeps `keep` significant digits, rounding half up; with `keep` 0 the value
  // becomes zero or one unit of the next higher position.
  void RoundTo(int keep) {
    if (keep >= count) return;
    if (keep < 0) {
      count = 0;
      exp = 0;
      return;
    }
    const bool up = digits[keep] >= '5';
    count = keep;
    if (up) {
      int i = count - 1;
      while (i >= 0 && digits[i] == '9') --i;
      if (i < 0) {
        digits[0] = '1';
        count = 1;
        ++exp;
      } else {
        ++digits[i];
        count = i + 1;
      }
    }
    Trim();
  }

  char At(int i) const { return i >= 0 && i < count ? digits[i] : '0'; }
};

// Most significant digits ever shown: what the platform's extended type holds.
constexpr int kMaxFloatDigits = 18;

void AppendExponent(String& out, int e, bool alwaysSign, int minDigits) {
  if (e < 0) {
    out += '-';
    e = -e;
  } else if (alwaysSign) {
    out += '+';
  }
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, e);
  for (int n = int(r.ptr - buf); n < minDigits; ++n) out += '0';
  out.append(buf, r.ptr);
}

// "-d.ddddE+ddd" with `precision` significant digits.
String FormatExponent(double v, int precision) {
  DecimalDigits d(v);
  d.RoundTo(precision);
  String out;
  if (d.negative && !d.IsZero()) out += '-';
  out += d.At(0);
  if (precision > 1) {
    out += FormatSettings.DecimalSeparator;
    for (int i = 1; i < precision; ++i) out += d.At(i);
  }
  out += 'E';
  AppendExponent(out, d.IsZero() ? 0 : d.exp - 1, true, 3);
  return out;
}

// Shortest of fixed and scientific with `precision` significant digits, the
// layout FloatToStr uses: fixed unless the integer part has more digits than
// the precision or the value is below 0.0001.
String FormatGeneral(double v, int precision) {
  DecimalDigits d(v);
  d.RoundTo(precision);
  if (d.IsZero()) return "0";
  String out;
  if (d.negative) out += '-';
  if (d.exp > precision || d.exp < -3) {
    out += d.At(0);
    if (d.count > 1) {
      out += FormatSettings.DecimalSeparator;
      out.append(d.digits + 1, size_t(d.count - 1));
    }
    out += 'E';
    AppendExponent(out, d.exp - 1, false, 0);
    return out;
  }
  if (d.exp <= 0) {
    out += '0';
    out += FormatSettings.DecimalSeparator;
    out.append(size_t(-d.exp), '0');
    out.append(d.digits, size_t(d.count));
    return out;
  }
  for (int i = 0; i < d.exp; ++i) out += d.At(i);
  if (d.count > d.exp) {
    out += FormatSettings.DecimalSeparator;
    out.append(d.digits + d.exp, size_t(d.count - d.exp));
  }
  return out;
}

// Fixed-point digits without sign; `negative` tells whether the rounded value
// is below zero. Values too large for fixed notation come back in the
// scientific form of %e.
String FormatFixedDigits(double v, int decimals, bool thousands, bool& negative) {
  DecimalDigits d(v);
  int keep = d.exp + decimals;
  if (keep > kMaxFloatDigits) keep = kMaxFloatDigits;
  d.RoundTo(keep);
  negative = d.negative && !d.IsZero();
  if (d.exp > kMaxFloatDigits) {
    String e = FormatExponent(std::fabs(v), 15);
    return e;
  }
  String out;
  if (d.exp <= 0) {
    out += '0';
  } else {
    const char sep = FormatSettings.ThousandSeparator;
    for (int i = 0; i < d.exp; ++i) {
      if (thousands && sep != '\0' && i > 0 && (d.exp - i) % 3 == 0) out += sep;
      out += d.At(i);
    }
  }
  if (decimals > 0) {
    out += FormatSettings.DecimalSeparator;
    for (int i = 0; i < decimals; ++i) out += d.At(d.exp + i);
  }
  return out;
}

String FormatFixed(double v, int decimals, bool thousands) {
  bool negative;
  String digits = FormatFixedDigits(v, decimals, thousands, negative);
  return negative ? "-" + digits : digits;
}

String FormatMoney(double v, int decimals) {
  static constexpr const char* kNegative[16] = {"($1)", "-$1",  "$-1",  "$1-",  "(1$)",  "-1$",  "1-$",   "1$-",
                                                "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
  static constexpr const char* kPositive[4] = {"$1", "1$", "$ 1", "1 $"};
  bool negative;
  const String digits = FormatFixedDigits(v, decimals, true, negative);
  const char* pattern =
      negative ? kNegative[FormatSettings.NegCurrFormat & 15] : kPositive[FormatSettings.CurrencyFormat & 3];
  String out;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '$')
      out += FormatSettings.CurrencyString;
    else if (*p == '1')
      out += digits;
    else
      out += *p;
  }
  return out;
}

// Length as the platform counts it: UTF-16 units.
size_t DisplayLength(std::string_view s) {
  size_t n = 0;
  for (char ch : s) {
    const Byte c = Byte(ch);
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// Prefix of `s` of at most `units` UTF-16 units, never splitting a character.
std::string_view TruncateUnits(std::string_view s, Int64 units) {
  size_t i = 0;
  Int64 used = 0;
  while (i < s.size()) {
    size_t next = i;
    const UChar32 c = NextCodePoint(s, next);
    const int width = c > 0xFFFF ? 2 : 1;
    if (used + width > units) break;
    used += width;
    i = next;
  }
  return s.substr(0, i);
}

String UnsignedDigits(UInt64 value, int base) {
  if (base == 16) return IntToHex(value, 0);
  return UIntToStr(value);
}

// Where FormatV is in its format and its arguments.
struct TFormatCursor {
  std::string_view Format;
  std::span<const TVarRec> Args;
  size_t Next = 0;  // the argument a specifier without index takes
  size_t I = 0;

  const TVarRec::Value& TakeArg() {
    if (Next >= Args.size()) FormatError(Format);
    return Args[Next++].value();
  }
  Int64 TakeInt() {
    const auto& v = TakeArg();
    if (auto p = std::get_if<Int64>(&v)) return *p;
    if (auto p = std::get_if<UInt64>(&v)) return *p > UInt64(kMaxFormatWidth) ? kMaxFormatWidth + 1 : Int64(*p);
    FormatError(Format);
  }
  // A number of digits or '*'; -1 when neither is present.
  Int64 ReadNumber() {
    if (I < Format.size() && Format[I] == '*') {
      ++I;
      return TakeInt();
    }
    if (I >= Format.size() || Format[I] < '0' || Format[I] > '9') return -1;
    Int64 n = 0;
    while (I < Format.size() && Format[I] >= '0' && Format[I] <= '9') {
      n = std::min<Int64>(n * 10 + (Format[I] - '0'), kMaxFormatWidth + 1);
      ++I;
    }
    return n;
  }
};

struct TFormatSpec {
  bool Left = false;
  Int64 Width = -1;
  Int64 Precision = -1;
  char Type = 0;  // upper case
};

// "[index:][-][width][.precision]type" after the '%'; an index sets the
// argument the next specifiers take.
TFormatSpec ReadFormatSpec(TFormatCursor& f) {
  const std::string_view format = f.Format;
  TFormatSpec spec;
  if (format[f.I] == '-') {
    spec.Left = true;
    ++f.I;
    spec.Width = f.ReadNumber();
  } else {
    const Int64 n = f.ReadNumber();
    if (f.I < format.size() && format[f.I] == ':') {
      ++f.I;
      if (n < 0) FormatError(format);
      f.Next = size_t(n);
      if (f.I < format.size() && format[f.I] == '-') {
        spec.Left = true;
        ++f.I;
      }
      spec.Width = f.ReadNumber();
    } else {
      spec.Width = n;
    }
  }
  if (f.I < format.size() && format[f.I] == '.') {
    ++f.I;
    spec.Precision = f.ReadNumber();
    if (spec.Precision < 0) spec.Precision = f.I < format.size() && format[f.I - 1] == '.' ? 0 : -1;
  }
  if (f.I >= format.size()) FormatError(format);
  if (spec.Width > kMaxFormatWidth || spec.Precision > kMaxFormatWidth) FormatError(format);
  spec.Type = AsciiUpper(format[f.I++]);
  return spec;
}

// %d, %u and %x; the precision pads the digits with zeros.
String FormatIntegerArg(const TFormatSpec& spec, TFormatCursor& f) {
  const auto& v = f.TakeArg();
  UInt64 magnitude;
  bool negative = false;
  if (auto p = std::get_if<Int64>(&v)) {
    if (spec.Type == 'D') {
      negative = *p < 0;
      magnitude = negative ? 0 - UInt64(*p) : UInt64(*p);
    } else {
      // The arguments do not say whether they were 32 or 64 bits wide;
      // negatives of the 32-bit range are taken as 32-bit values.
      magnitude = *p >= Int64(std::numeric_limits<Integer>::min()) && *p < 0 ? UInt64(Cardinal(*p)) : UInt64(*p);
    }
  } else if (auto q = std::get_if<UInt64>(&v)) {
    magnitude = *q;
  } else {
    FormatError(f.Format);
  }
  String digits = UnsignedDigits(magnitude, spec.Type == 'X' ? 16 : 10);
  if (spec.Precision > Int64(digits.size())) digits.insert(0, size_t(spec.Precision) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

// %s: a text or a character, cut to the precision in UTF-16 units.
String FormatTextArg(const TFormatSpec& spec, TFormatCursor& f) {
  const auto& v = f.TakeArg();
  std::string_view s;
  char c;
  if (auto p = std::get_if<std::string_view>(&v)) {
    s = *p;
  } else if (auto q = std::get_if<char>(&v)) {
    c = *q;
    s = std::string_view(&c, 1);
  } else {
    FormatError(f.Format);
  }
  if (spec.Precision >= 0) s = TruncateUnits(s, spec.Precision);
  return String(s);
}

// %e, %f, %g, %n and %m.
String FormatFloatArg(const TFormatSpec& spec, TFormatCursor& f) {
  const auto& v = f.TakeArg();
  auto p = std::get_if<double>(&v);
  if (!p) FormatError(f.Format);
  const double value = *p;
  const char type = spec.Type;
  const Int64 precision = spec.Precision;
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (type == 'E' || type == 'G') {
    const int digits = precision < 0 ? 15 : std::clamp(int(precision), 1, kMaxFloatDigits);
    return type == 'E' ? FormatExponent(value, digits) : FormatGeneral(value, digits);
  }
  const int defaultDecimals = type == 'M' ? FormatSettings.CurrencyDecimals : 2;
  const int decimals = precision < 0 ? defaultDecimals : std::min(int(precision), kMaxFloatDigits);
  return type == 'M' ? FormatMoney(value, decimals) : FormatFixed(value, decimals, type == 'N');
}

// The text of one argument, padded with blanks to the width (in UTF-16 units).
void AppendPadded(String& out, const String& text, const TFormatSpec& spec) {
  const size_t length = spec.Width > 0 ? DisplayLength(text) : 0;
  if (spec.Width > 0 && size_t(spec.Width) > length) {
    const size_t pad = size_t(spec.Width) - length;
    if (spec.Left) {
      out += text;
      out.append(pad, ' ');
    } else {
      out.append(pad, ' ');
      out += text;
    }
  } else {
    out += text;
  }
}

}  // namespace

String FormatV(std::string_view format, std::span<const TVarRec> args) {
  String out;
  out.reserve(format.size() + 16 * args.size());
  TFormatCursor f{format, args};
  while (f.I < format.size()) {
    const size_t percent = format.find('%', f.I);
    if (percent == std::string_view::npos) {
      out.append(format.substr(f.I));
      break;
    }
    out.append(format.substr(f.I, percent - f.I));
    f.I = percent + 1;
    if (f.I >= format.size()) FormatError(format);
    if (format[f.I] == '%') {
      out += '%';
      ++f.I;
      continue;
    }
    const TFormatSpec spec = ReadFormatSpec(f);
    String text;
    switch (spec.Type) {
      case 'D':
      case 'U':
      case 'X': text = FormatIntegerArg(spec, f); break;
      case 'S': text = FormatTextArg(spec, f); break;
      case 'P': {
        const auto& v = f.TakeArg();
        auto p = std::get_if<const void*>(&v);
        if (!p) FormatError(format);
        text = IntToHex(UInt64(reinterpret_cast<std::uintptr_t>(*p)), 16);
        break;
      }
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M': text = FormatFloatArg(spec, f); break;
      default: FormatError(format);
    }
    AppendPadded(out, text, spec);
  }
  return out;
}

}  // namespace varnoth
