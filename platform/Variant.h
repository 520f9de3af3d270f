// The platform's Variant: a tagged value with the platform's type codes
// (VarType) and conversion rules. A 16-byte value: numbers, dates, Booleans,
// interface and by-reference pointers live inline; strings, arrays, decimals
// and SQL timestamps are owned on the heap and deep-copied with the variant.
//
// Strings are UTF-8 for varOleStr and varUString; varString holds AnsiString
// bytes of the system ANSI code page.
#pragma once

#include <initializer_list>
#include <type_traits>
#include <vector>

#include "platform/Bcd.h"
#include "platform/Currency.h"
#include "platform/Interfaces.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Types.h"

namespace varnoth {

using TVarType = Word;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varUString = 0x0102;
// The custom types of the decimal and timestamp libraries.
inline constexpr TVarType varFMTBcd = 0x0110;
inline constexpr TVarType varSQLTimeStamp = 0x0111;
inline constexpr TVarType varSQLTimeStampOffset = 0x0112;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;
inline constexpr TVarType varByRef = 0x4000;

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant {
 public:
  Variant() noexcept : FType(varEmpty), FInt(0) {}
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept : FType(other.FType), FInt(other.FInt) {
    other.FType = varEmpty;
    other.FInt = 0;
  }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { Clear(); }

  // Each C++ type maps to the variant type of the same width and sign.
  Variant(bool v) noexcept : FType(varBoolean), FInt(v ? -1 : 0) {}
  Variant(signed char v) noexcept : FType(varShortInt), FInt(v) {}
  Variant(unsigned char v) noexcept : FType(varByte), FUInt(v) {}
  Variant(short v) noexcept : FType(varSmallint), FInt(v) {}
  Variant(unsigned short v) noexcept : FType(varWord), FUInt(v) {}
  Variant(int v) noexcept : FType(varInteger), FInt(v) {}
  Variant(unsigned v) noexcept : FType(varLongWord), FUInt(v) {}
  Variant(long v) noexcept : FType(varInt64), FInt(v) {}
  Variant(unsigned long v) noexcept : FType(varUInt64), FUInt(v) {}
  Variant(long long v) noexcept : FType(varInt64), FInt(v) {}
  Variant(unsigned long long v) noexcept : FType(varUInt64), FUInt(v) {}
  Variant(float v) noexcept : FType(varSingle), FInt(0) { FSingle = v; }
  Variant(double v) noexcept : FType(varDouble), FDouble(v) {}
  Variant(Currency v) noexcept : FType(varCurrency), FInt(v.Raw()) {}
  // varUString.
  Variant(const char* v);
  Variant(const String& v);
  Variant(String&& v);
  Variant(std::string_view v);
  // varOleStr (held as UTF-8).
  Variant(const WideString& v);
  // varString.
  Variant(const AnsiString& v);
  // varArray | varByte with bounds 0 .. size - 1.
  Variant(const TBytes& v);
  Variant(TBytes&& v);
  // varUnknown; holds one reference (nullptr is allowed).
  Variant(IInterface* v) noexcept;
  // Any other pointer would silently become a Boolean.
  template <class T>
    requires(!std::is_convertible_v<T*, IInterface*> && !std::is_same_v<std::remove_cv_t<T>, char>)
  Variant(T*) = delete;
  Variant(const TBcd& v);                 // varFMTBcd
  Variant(const TSQLTimeStamp& v);        // varSQLTimeStamp
  Variant(const TSQLTimeStampOffset& v);  // varSQLTimeStampOffset

  static Variant FromNull() noexcept {
    Variant v;
    v.FType = varNull;
    return v;
  }
  static Variant FromDate(TDateTime v) noexcept {
    Variant r(v);
    r.FType = varDate;
    return r;
  }
  static Variant FromOleStr(String utf8);
  // A pointer the variant does not own, typed varByRef | `type` (the shared
  // objects of the record engine use varByRef alone).
  static Variant ByRef(TVarType type, void* pointer) noexcept;

  TVarType VType() const noexcept { return FType; }
  void Clear() noexcept;

  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  bool IsArray() const noexcept { return (FType & varArray) != 0; }

  // The platform's coercions. Null raises EVariantTypeCastError (except AsString of
  // Empty, which is ""), a value out of range EVariantOverflowError, text that
  // does not parse EVariantTypeCastError.
  Integer AsInteger() const;
  Int64 AsInt64() const;
  UInt64 AsUInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  String AsString() const;
  WideString AsWideString() const;
  AnsiString AsAnsiString() const;
  TBcd AsBcd() const;
  TSQLTimeStamp AsSQLTimeStamp() const;
  TSQLTimeStampOffset AsSQLTimeStampOffset() const;
  // varUnknown/varDispatch: the held interface (no reference added).
  IInterface* AsInterface() const;
  // By-reference kinds: the pointer.
  void* AsPointer() const;

  // Byte arrays: the bytes themselves. Raises EVariantInvalidOpError otherwise.
  const TBytes& Bytes() const;
  TBytes& Bytes();
  // Address of the value's own bytes (numbers in place, little-endian;
  // string characters; array bytes); nullptr for kinds without such bytes.
  const void* Data() const noexcept;

  // Arrays (one dimension).
  Integer LowBound() const;
  Integer HighBound() const;
  Integer ElementCount() const;
  Variant GetElement(Integer index) const;
  // The value is converted to the array's element type.
  void PutElement(Integer index, const Variant& value);
  // Arrays of varVariant: the element itself.
  Variant& operator[](Integer index);
  const Variant& operator[](Integer index) const;

 private:
  friend Variant VarArrayCreate(std::initializer_list<Integer> bounds, TVarType elementType);
  friend Variant VarAsType(const Variant& v, TVarType type);
  friend TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
  struct ArrayData;
  struct ByteArrayData;

  const ArrayData& Array() const;
  ArrayData& Array();
  [[noreturn]] void CastError(TVarType to) const;
  [[noreturn]] void OverflowError(TVarType to) const;
  Int64 ToInt64Checked(Int64 lo, Int64 hi, TVarType to) const;

  TVarType FType;
  union {
    Int64 FInt;
    UInt64 FUInt;
    double FDouble;
    float FSingle;
    IInterface* FIntf;
    void* FPtr;
    String* FStr;
    AnsiString* FAnsi;
    ByteArrayData* FBytes;
    ArrayData* FArray;
    TBcd* FBcd;
    TSQLTimeStamp* FTs;
    TSQLTimeStampOffset* FTso;
  };
};

Variant Null() noexcept;
Variant Unassigned() noexcept;

TVarType VarType(const Variant& v) noexcept;
// The platform's names: "Empty", "Null", "Integer", "OleStr", "String", "Array Byte"...
String VarTypeAsText(TVarType type);

bool VarIsNull(const Variant& v) noexcept;
bool VarIsEmpty(const Variant& v) noexcept;
// Empty, or an interface variant holding nullptr (Null is not clear).
bool VarIsClear(const Variant& v) noexcept;
bool VarIsArray(const Variant& v) noexcept;
bool VarIsStr(const Variant& v) noexcept;
// Ordinal or float (so Boolean counts, Date does not).
bool VarIsNumeric(const Variant& v) noexcept;
// Integer kinds and Boolean.
bool VarIsOrdinal(const Variant& v) noexcept;
// Single, Double, Currency.
bool VarIsFloat(const Variant& v) noexcept;
bool VarIsType(const Variant& v, TVarType type) noexcept;

// Null and Empty give "" / u"".
String VarToStr(const Variant& v);
WideString VarToWideStr(const Variant& v);
String VarToStrDef(const Variant& v, const String& defaultValue);
Integer VarToInteger(const Variant& v);
Int64 VarToInt64(const Variant& v);
UInt64 VarToUInt64(const Variant& v);
double VarToReal(const Variant& v);
bool VarToBool(const Variant& v);
TDateTime VarToDateTime(const Variant& v);
// A copy converted to `type` (a scalar type code; Empty and Null convert to
// themselves, Null to anything else raises EVariantTypeCastError).
Variant VarAsType(const Variant& v, TVarType type);

// Arrays. Bounds are {low, high} of one dimension; more dimensions raise
// EVariantInvalidOpError. The elements start Empty (or 0 for typed arrays).
Variant VarArrayCreate(std::initializer_list<Integer> bounds, TVarType elementType);
Variant VarArrayOf(std::initializer_list<Variant> values);
Variant VarArrayOf(const std::vector<Variant>& values);
Integer VarArrayDimCount(const Variant& v) noexcept;
Integer VarArrayLowBound(const Variant& v, Integer dim);
Integer VarArrayHighBound(const Variant& v, Integer dim);

Variant VarFMTBcdCreate(const TBcd& value);
TBcd VarToBcd(const Variant& v);
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& value);
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& value);
TSQLTimeStamp VarToSQLTimeStamp(const Variant& v);
TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v);
TVarType VarFMTBcd() noexcept;
TVarType VarSQLTimeStamp() noexcept;
TVarType VarSQLTimeStampOffset() noexcept;

// The platform's comparison: Null equals only Null and orders with nothing
// (vrNotEqual); two texts compare by the process collation; a text against a
// number or date is converted to that kind; Empty counts as 0 or "".
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
bool VarSameValue(const Variant& a, const Variant& b);
bool operator==(const Variant& a, const Variant& b);
bool operator!=(const Variant& a, const Variant& b);
// False whenever either side is Null.
bool operator<(const Variant& a, const Variant& b);
bool operator>(const Variant& a, const Variant& b);
bool operator<=(const Variant& a, const Variant& b);
bool operator>=(const Variant& a, const Variant& b);

}  // namespace varnoth
