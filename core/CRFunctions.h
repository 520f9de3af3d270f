// Free functions shared by the converters, the encodings, the protocol code and
// the components: BCD digit counts, UTF-8 conversion into caller buffers,
// unsigned 64-bit parsing, pointer arithmetic, tick intervals, lookup3 hashing.
#pragma once

#include <cstring>

#include "platform/Bcd.h"
#include "platform/Exceptions.h"
#include "platform/System.h"
#include "platform/Types.h"

namespace varnoth {

// The most bytes one UTF-16 unit needs in UTF-8.
constexpr Integer MaxUTF8CharLen = 3;

// The quotes are doubled in the stored text, so the message shows two on each side.
inline constexpr const char* SInvalidInteger = "''%s'' is not a valid integer value";

// ---- BCD digit counts ---------------------------------------------------------
// Digits from the first to the last non-zero one (0 for zero).
Integer GetBcdPrecision(const TBcd& bcd);
// Fraction digits up to and including the last non-zero one.
Integer GetBcdScale(const TBcd& bcd);
bool IsBcdInt(const TBcd& bcd);

// True and the GUID for the braced form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
// otherwise False and value unchanged.
bool TryStrToGUID(const String& s, TGUID& value);

// ---- UTF-8 into caller buffers -------------------------------------------------
// Both write a terminator, dropping the last character (never half a surrogate
// pair) when the output fills the buffer exactly; results count the terminator.
// A null Dest asks for the room needed (terminator not counted).
Cardinal UnicodeToUtf8(char* dest, Cardinal maxDestBytes, const WideChar* source, Cardinal sourceChars);
Cardinal Utf8ToUnicode(WideChar* dest, Cardinal maxDestChars, const char* source, Cardinal sourceBytes);

// Whole texts; invalid input becomes U+FFFD (or the code page's default character).
String Utf8Encode(const WideString& s);
WideString Utf8Decode(const String& s);
String AnsiToUtf8(const AnsiString& s);
AnsiString Utf8ToAnsi(const String& s);

// ---- numbers --------------------------------------------------------------------
// Optional sign, decimal or "$"/"0x" hexadecimal, the full unsigned range.
UInt64 StrToUInt64(const String& s);
// Value holds the parser's result even when the text was not wholly valid.
bool TryStrToUInt64(const String& s, UInt64& value);

// ---- pointers and classes -------------------------------------------------------
inline void* PtrOffset(void* p, Integer offset) { return static_cast<Byte*>(p) + offset; }
inline void* PtrOffset(void* p, Int64 offset) { return static_cast<Byte*>(p) + offset; }
inline const void* PtrOffset(const void* p, Integer offset) { return static_cast<const Byte*>(p) + offset; }
inline const void* PtrOffset(const void* p, Int64 offset) { return static_cast<const Byte*>(p) + offset; }
// 1 when p1 lies above p2, -1 below, 0 equal (addresses unsigned).
inline Integer PtrCompare(const void* p1, const void* p2) {
  const auto a = reinterpret_cast<NativeUInt>(p1), b = reinterpret_cast<NativeUInt>(p2);
  return a > b ? 1 : (a < b ? -1 : 0);
}

// The class test: obj is not null and of class T or derived from it. One copy
// of every class exists in a process here, so the by-name variant is not needed.
template <class T, class O>
bool IsClass(const O* obj) {
  return obj != nullptr && dynamic_cast<const T*>(obj) != nullptr;
}

inline Integer LengthA(const AnsiString& s) { return Integer(s.size()); }
inline void SetLengthA(AnsiString& s, Integer newLength) { s.resize(size_t(newLength > 0 ? newLength : 0)); }

// Elapsed milliseconds, right across a wrap of the 32-bit tick counter.
inline Cardinal GetTickInterval(Cardinal startTickCount, Cardinal finishTickCount) {
  return finishTickCount - startTickCount;
}

// lookup3's hashlittle, except that the state starts at 0xdeadbeef + 4 x len + initVal.
Integer BobJenkinsHash(const void* data, Integer len, Integer initVal);

// ---- bit patterns ------------------------------------------------------------------
class CRBitConverter {
 public:
  static Integer SingleToInt32Bits(Single value) {
    Integer r;
    std::memcpy(&r, &value, 4);
    return r;
  }
  static Single Int32BitsToSingle(Integer value) {
    Single r;
    std::memcpy(&r, &value, 4);
    return r;
  }
  // The extended type is a double here: 8 bytes.
  static TBytes ExtendedToBytes(Extended value) {
    TBytes b(8);
    std::memcpy(b.data(), &value, 8);
    return b;
  }
  static Extended BytesToExtended(const TBytes& bytes) {
    Extended r = 0;
    std::memcpy(&r, bytes.data(), bytes.size() < 8 ? bytes.size() : 8);
    return r;
  }
};

}  // namespace varnoth
