// Text and integer services of the runtime library: conversions, case,
// comparison, trimming, searching and the printf-like Format.
//
// Positions and lengths here count bytes of the UTF-8 String and are 1-based
// where the runtime library's are (Pos, PosEx, Copy).
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <variant>

#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

// ---- integers and text -----------------------------------------------------
String IntToStr(Int64 value);
String UIntToStr(UInt64 value);
// Upper-case hexadecimal, at least `digits` digits (zero padded).
String IntToHex(UInt64 value, int digits);
// Decimal with optional sign, or "$"/"0x" hexadecimal; surrounding blanks are
// not allowed. Raises EConvertError "'%s' is not a valid integer value".
Integer StrToInt(const String& s);
Int64 StrToInt64(const String& s);
bool TryStrToInt(const String& s, Integer& value);
bool TryStrToInt64(const String& s, Int64& value);
Integer StrToIntDef(const String& s, Integer defaultValue);
Int64 StrToInt64Def(const String& s, Int64 defaultValue);
String BoolToStr(bool value, bool useBoolStrs = false);
bool StrToBool(const String& s);
bool TryStrToBool(const String& s, bool& value);

// ---- case and comparison ----------------------------------------------------
// The plain forms change and compare ASCII letters only; the Ansi forms follow
// Unicode case rules and the process collation.
String UpperCase(const String& s);
String LowerCase(const String& s);
String AnsiUpperCase(const String& s);
String AnsiLowerCase(const String& s);
WideString WideUpperCase(const WideString& s);
WideString WideLowerCase(const WideString& s);
int CompareStr(const String& a, const String& b);   // ordinal, <0 / 0 / >0
int CompareText(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool SameStr(const String& a, const String& b);
bool SameText(std::string_view a, std::string_view b);
int AnsiCompareStr(const String& a, const String& b);   // collation, case-sensitive
int AnsiCompareText(const String& a, const String& b);  // collation, case-insensitive
bool AnsiSameText(const String& a, const String& b);
bool AnsiSameStr(const String& a, const String& b);

// ---- trimming, quoting, searching --------------------------------------------
// Trim removes leading and trailing characters <= ' ' (controls and blanks).
String Trim(const String& s);
String TrimLeft(const String& s);
String TrimRight(const String& s);
String QuotedStr(const String& s);                      // 'it''s'
String AnsiQuotedStr(const String& s, char quote);
// The text between `quote` marks with doubled marks undone; `s` unchanged when
// it does not start with the mark.
String AnsiDequotedStr(const String& s, char quote);

enum TReplaceFlag : unsigned { rfReplaceAll = 1u, rfIgnoreCase = 2u };
using TReplaceFlags = unsigned;
String StringReplace(const String& s, const String& oldPattern, const String& newPattern, TReplaceFlags flags);

// 1-based position of `sub` in `s`, 0 when absent (or when `sub` is empty).
Integer Pos(std::string_view sub, std::string_view s);
Integer PosEx(std::string_view sub, std::string_view s, Integer offset = 1);
// Up to `count` bytes from the 1-based `index`; out-of-range parts are clipped.
String Copy(std::string_view s, Integer index, Integer count);

// ---- Format -------------------------------------------------------------------
// One argument of Format: what the runtime library's open array of constants
// carries. Built implicitly from the usual C++ values.
class TVarRec {
 public:
  using Value = std::variant<Int64, UInt64, double, std::string_view, const void*, char, bool>;
  TVarRec(int v) : FValue(Int64(v)) {}
  TVarRec(long v) : FValue(Int64(v)) {}
  TVarRec(long long v) : FValue(Int64(v)) {}
  TVarRec(unsigned v) : FValue(UInt64(v)) {}
  TVarRec(unsigned long v) : FValue(UInt64(v)) {}
  TVarRec(unsigned long long v) : FValue(UInt64(v)) {}
  TVarRec(short v) : FValue(Int64(v)) {}
  TVarRec(unsigned short v) : FValue(UInt64(v)) {}
  TVarRec(signed char v) : FValue(Int64(v)) {}
  TVarRec(unsigned char v) : FValue(UInt64(v)) {}
  TVarRec(double v) : FValue(v) {}
  TVarRec(float v) : FValue(double(v)) {}
  TVarRec(const char* v) : FValue(std::string_view(v ? v : "")) {}
  TVarRec(std::string_view v) : FValue(v) {}
  TVarRec(const String& v) : FValue(std::string_view(v)) {}
  TVarRec(char v) : FValue(v) {}
  TVarRec(bool v) : FValue(v) {}
  TVarRec(const void* v) : FValue(v) {}
  const Value& value() const { return FValue; }

 private:
  Value FValue;
};

// %d %u %x %s %f %g %e %n %m %p with [index:][-][width][.precision], '*' for
// width or precision from the arguments, and %% for a percent sign. A
// mismatch raises EConvertError "Format '%s' invalid or incompatible with argument".
String FormatV(std::string_view format, std::span<const TVarRec> args);

template <class... Args>
String Format(std::string_view format, const Args&... args) {
  const TVarRec list[] = {TVarRec(args)..., TVarRec(0)};
  return FormatV(format, std::span<const TVarRec>(list, sizeof...(Args)));
}

}  // namespace varnoth
