// Variant storage, coercions and comparison.
#include "platform/Variant.h"

#include <charconv>
#include <cmath>

#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"

namespace varnoth {

// Payload of the exact kByteArray tag. The bytes are packed in one vector instead of one Variant
// per element, and Low is the index of Data[0].
struct Variant::ByteArrayData {
  Integer Low = 0;
  TBytes Data;
};

// Payload of every other array tag. ElemType is the masked element type, and PutElement converts
// each stored value to it unless it is varVariant.
struct Variant::ArrayData {
  Integer Low = 0;
  TVarType ElemType = varVariant;
  std::vector<Variant> Items;
};

// The copy constructor and move assignment copy the payload through FInt alone, so every payload
// kind must fit in that one word. Larger values live on the heap behind a pointer.
static_assert(sizeof(Variant) == 16, "Variant stays a two-word value");

namespace {

// Byte arrays carry exactly this tag and use ByteArrayData. Every test for it has to come before a
// plain varArray bit test, because this tag has that bit set too.
constexpr TVarType kByteArray = varArray | varByte;

bool IsStringType(TVarType t) { return t == varOleStr || t == varUString || t == varString; }
// Covers the integer kinds, signed and unsigned. Boolean and Currency are left out, so callers
// that accept Boolean test for it separately.
bool IsIntType(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}
// Currency counts as a float kind here, although its payload is a scaled Int64.
bool IsFloatType(TVarType t) { return t == varSingle || t == varDouble || t == varCurrency; }
bool IsUnsignedType(TVarType t) { return t == varByte || t == varWord || t == varLongWord || t == varUInt64; }

// Every conversion of an offset timestamp to a date-time number or a plain timestamp goes through
// this delegate.
TSQLTimeStamp OffsetToLocal(const TSQLTimeStampOffset& ts) { return SQLTimeStampOffsetToSQLTimeStamp(ts); }

}  // namespace

// ---- lifetime -----------------------------------------------------------------

Variant::Variant(const Variant& other) : FType(other.FType), FInt(other.FInt) {
  // A by-reference value copies only the pointer, because it owns nothing. Heap kinds get their
  // own deep copy, and interfaces share the object with one more reference, which matches the
  // release in Clear.
  if (FType & varByRef) return;
  switch (FType) {
    case varOleStr:
    case varUString:
      FStr = new String(*other.FStr);
      break;
    case varString:
      FAnsi = new AnsiString(*other.FAnsi);
      break;
    case varUnknown:
    case varDispatch:
      if (FIntf) FIntf->_AddRef();
      break;
    case varFMTBcd:
      FBcd = new TBcd(*other.FBcd);
      break;
    case varSQLTimeStamp:
      FTs = new TSQLTimeStamp(*other.FTs);
      break;
    case varSQLTimeStampOffset:
      FTso = new TSQLTimeStampOffset(*other.FTso);
      break;
    default:
      // The exact byte-array tag is tested first because it also carries the varArray bit.
      if (FType == kByteArray)
        FBytes = new ByteArrayData(*other.FBytes);
      else if (FType & varArray)
        FArray = new ArrayData(*other.FArray);
      break;
  }
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // A string over a string of the same kind reuses its holder and room:
    // a value rewritten with each call allocates nothing.
    if (FType == other.FType) {
      if (FType == varOleStr || FType == varUString) {
        *FStr = *other.FStr;
        return *this;
      }
      if (FType == varString) {
        *FAnsi = *other.FAnsi;
        return *this;
      }
    }
    // Building the copy first means a failed allocation leaves *this untouched. The noexcept move
    // then frees the old payload and takes the new one.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    // Clear frees what this value owned before the payload word is overwritten. other is then
    // reset to Empty, so its destructor frees nothing a second time.
    Clear();
    FType = other.FType;
    FInt = other.FInt;
    other.FType = varEmpty;
    other.FInt = 0;
  }
  return *this;
}

void Variant::Clear() noexcept {
  // By-reference values never own their target, so only owned payloads are deleted or released.
  if (!(FType & varByRef)) {
    switch (FType) {
      case varOleStr:
      case varUString:
        delete FStr;
        break;
      case varString:
        delete FAnsi;
        break;
      case varUnknown:
      case varDispatch:
        if (FIntf) FIntf->_Release();
        break;
      case varFMTBcd:
        delete FBcd;
        break;
      case varSQLTimeStamp:
        delete FTs;
        break;
      case varSQLTimeStampOffset:
        delete FTso;
        break;
      default:
        if (FType == kByteArray)
          delete FBytes;
        else if (FType & varArray)
          delete FArray;
        break;
    }
  }
  // After Clear the value is Empty with a zero payload word, and the move assignment relies on
  // this when it overwrites both.
  FType = varEmpty;
  FInt = 0;
}

// A null pointer becomes an empty string instead of being dereferenced.
Variant::Variant(const char* v) : Variant(String(v ? v : "")) {}
Variant::Variant(const String& v) : FType(varUString), FStr(new String(v)) {}
Variant::Variant(String&& v) : FType(varUString), FStr(new String(std::move(v))) {}
Variant::Variant(std::string_view v) : FType(varUString), FStr(new String(v)) {}
// Wide text is kept as UTF-8 in the same String holder that varUString uses. Only the tag differs,
// so AsString returns it with no conversion.
Variant::Variant(const WideString& v) : FType(varOleStr), FStr(new String(WideToUTF8(v))) {}
Variant::Variant(const AnsiString& v) : FType(varString), FAnsi(new AnsiString(v)) {}
// Byte arrays built from TBytes start at index 0.
Variant::Variant(const TBytes& v) : FType(kByteArray), FBytes(new ByteArrayData{0, v}) {}
Variant::Variant(TBytes&& v) : FType(kByteArray), FBytes(new ByteArrayData{0, std::move(v)}) {}
// The variant holds its own reference, which Clear gives back; a null interface is stored as it
// is.
Variant::Variant(IInterface* v) noexcept : FType(varUnknown), FIntf(v) {
  if (FIntf) FIntf->_AddRef();
}
Variant::Variant(const TBcd& v) : FType(varFMTBcd), FBcd(new TBcd(v)) {}
Variant::Variant(const TSQLTimeStamp& v) : FType(varSQLTimeStamp), FTs(new TSQLTimeStamp(v)) {}
Variant::Variant(const TSQLTimeStampOffset& v) : FType(varSQLTimeStampOffset), FTso(new TSQLTimeStampOffset(v)) {}

// The value is built as a varUString and then retagged, which works because both tags share the
// String holder.
Variant Variant::FromOleStr(String utf8) {
  Variant v(std::move(utf8));
  v.FType = varOleStr;
  return v;
}

Variant Variant::ByRef(TVarType type, void* pointer) noexcept {
  Variant v;
  // Any varByRef already in type is stripped before the flag is added, so passing a by-reference
  // type gives the same result. The pointer is not owned, so its target must outlive the value.
  v.FType = TVarType(varByRef | (type & ~varByRef));
  v.FPtr = pointer;
  return v;
}

// ---- errors ---------------------------------------------------------------------

void Variant::CastError(TVarType to) const {
  // Both type names come from VarTypeAsText, so an unnamed tag appears as a $-prefixed hex code.
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(FType) + ") into type (" +
                              VarTypeAsText(to) + ")");
}

void Variant::OverflowError(TVarType to) const {
  throw EVariantOverflowError("Overflow while converting variant of type (" + VarTypeAsText(FType) +
                              ") into type (" + VarTypeAsText(to) + ")");
}

String VarTypeAsText(TVarType type) {
  String name;
  // The base kind is named from the masked tag, then the prefixes are added from the inside out.
  // varByRef | varArray | varInteger reads "ByRef Array Integer".
  switch (type & varTypeMask) {
    case varEmpty: name = "Empty"; break;
    case varNull: name = "Null"; break;
    case varSmallint: name = "Smallint"; break;
    case varInteger: name = "Integer"; break;
    case varSingle: name = "Single"; break;
    case varDouble: name = "Double"; break;
    case varCurrency: name = "Currency"; break;
    case varDate: name = "Date"; break;
    case varOleStr: name = "OleStr"; break;
    case varDispatch: name = "Dispatch"; break;
    case varError: name = "Error"; break;
    case varBoolean: name = "Boolean"; break;
    case varVariant: name = "Variant"; break;
    case varUnknown: name = "Unknown"; break;
    case varShortInt: name = "ShortInt"; break;
    case varByte: name = "Byte"; break;
    case varWord: name = "Word"; break;
    case varLongWord: name = "LongWord"; break;
    case varInt64: name = "Int64"; break;
    case varUInt64: name = "UInt64"; break;
    case varString: name = "String"; break;
    case varUString: name = "UnicodeString"; break;
    case varFMTBcd: name = "FMTBcdVariantType"; break;
    case varSQLTimeStamp: name = "SQLTimeStampVariantType"; break;
    case varSQLTimeStampOffset: name = "SQLTimeStampOffsetVariantType"; break;
    // A base kind with no name prints as "$" followed by four hex digits.
    default: name = "$" + IntToHex(type & varTypeMask, 4); break;
  }
  if (type & varArray) name = "Array " + name;
  if (type & varByRef) name = "ByRef " + name;
  return name;
}

// ---- coercions -------------------------------------------------------------------

namespace {

bool RoundToInt64(double d, Int64& out) {
  // nearbyint follows the current rounding mode; under the default mode 2.5 gives 2 and 3.5 gives
  // 4.
  const double r = std::nearbyint(d);  // ties to even, as the FPU rounds
  // The bounds are -2^63 and 2^63. The upper one is exclusive because it is one past INT64_MAX,
  // and the negated test also rejects NaN, which fails every comparison.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
  out = Int64(r);
  return true;
}

// Currency raw value to its integer, ties to even.
Int64 CurrencyToInt64(Int64 raw) {
  // raw is the value times 10000. For 35000 (3.5), q is 3 and r is 5000; q is odd, so the result
  // is 4. 25000 stays 2, and -15000 gives q -1, which is odd, so the result is -2.
  Int64 q = raw / 10000, r = raw % 10000;
  const Int64 ar = r < 0 ? -r : r;
  if (ar > 5000 || (ar == 5000 && (q % 2) != 0)) q += raw < 0 ? -1 : 1;
  return q;
}

}  // namespace

// Shared integer path for AsInteger, AsInt64, AsUInt64, PutElement and VarAsType. Each source kind
// is first brought to an Int64 and then checked against [lo, hi]; to only names the target in
// error messages.
Int64 Variant::ToInt64Checked(Int64 lo, Int64 hi, TVarType to) const {
  Int64 v = 0;
  switch (FType) {
    // Empty is 0 and returns before the range check; each range passed here includes 0.
    case varEmpty:
      return 0;
    // Signed kinds and Boolean are read from the signed payload word, and the unsigned kinds below
    // 64 bits from the unsigned one.
    case varSmallint: case varInteger: case varShortInt: case varInt64: case varBoolean:
      v = FInt;
      break;
    case varByte: case varWord: case varLongWord:
      v = Int64(FUInt);
      break;
    case varUInt64:
      // A UInt64 above INT64_MAX has no Int64 form, so it overflows whatever the target range is.
      if (FUInt > UInt64(INT64_MAX)) OverflowError(to);
      v = Int64(FUInt);
      break;
    case varSingle:
      if (!RoundToInt64(FSingle, v)) OverflowError(to);
      break;
    case varDouble: case varDate:
      if (!RoundToInt64(FDouble, v)) OverflowError(to);
      break;
    case varCurrency:
      v = CurrencyToInt64(FInt);
      break;
    case varOleStr: case varUString: case varString: {
      const String s = AsString();
      // Text is tried as an integer first, then as a float that is rounded as above, so text
      // reading 2.5 gives 2. Text that fits neither form is a cast error, not an overflow.
      if (!TryStrToInt64(s, v)) {
        double d;
        if (!TryStrToFloat(s, d)) CastError(to);
        if (!RoundToInt64(d, v)) OverflowError(to);
      }
      break;
    }
    // A BCD exception during conversion is reported as an overflow to the target type.
    case varFMTBcd:
      try {
        v = BcdToInt64(*FBcd);
      } catch (const EBcdException&) {
        OverflowError(to);
      }
      break;
    // Timestamps become their date-time number and are rounded like a Double.
    case varSQLTimeStamp: case varSQLTimeStampOffset:
      if (!RoundToInt64(AsDouble(), v)) OverflowError(to);
      break;
    // The remaining kinds, among them Null, interfaces, arrays and by-reference values, have no
    // integer form.
    default:
      CastError(to);
  }
  // The range check makes narrowing fail loudly: AsInteger on the Int64 3000000000 throws an
  // overflow instead of wrapping.
  if (v < lo || v > hi) OverflowError(to);
  return v;
}

Integer Variant::AsInteger() const { return Integer(ToInt64Checked(INT32_MIN, INT32_MAX, varInteger)); }

Int64 Variant::AsInt64() const { return ToInt64Checked(INT64_MIN, INT64_MAX, varInt64); }

// Values above INT64_MAX can only come from UInt64, floats and digit text, so those kinds are
// handled here. Anything not returned here falls back to the signed path, which rejects negative
// results.
UInt64 Variant::AsUInt64() const {
  switch (FType) {
    case varUInt64:
      return FUInt;
    case varSingle: case varDouble: case varDate: {
      const double r = std::nearbyint(FType == varSingle ? double(FSingle) : FDouble);
      // The value is rounded first, so -0.4 becomes -0.0 and passes as 0, while -0.6 becomes -1
      // and overflows. 2^64 itself is excluded.
      if (!(r >= 0 && r < 18446744073709551616.0)) OverflowError(varUInt64);
      return UInt64(r);
    }
    case varOleStr: case varUString: case varString: {
      // The text is trimmed and one leading '+' is skipped. from_chars reads only digits, so a
      // sign or a fraction is not accepted here and is left to the signed path, which rounds
      // fractions and rejects negative results.
      const String s = Trim(AsString());
      UInt64 u = 0;
      const char* b = s.data();
      const char* e = b + s.size();
      if (!s.empty() && s[0] == '+') ++b;
      const auto r = std::from_chars(b, e, u);
      // The text is accepted only when the digits were non-empty and used up all of it.
      if (b != e && r.ec == std::errc() && r.ptr == e) return u;
      // A digit run that is too large for 64 bits, such as "18446744073709551616", is an overflow
      // instead of a fallback.
      if (r.ec == std::errc::result_out_of_range && r.ptr == e) OverflowError(varUInt64);
      break;
    }
    default:
      break;
  }
  // Passing varUInt64 as the target keeps the error messages naming the requested type.
  const Int64 v = ToInt64Checked(INT64_MIN, INT64_MAX, varUInt64);
  if (v < 0) OverflowError(varUInt64);
  return UInt64(v);
}

double Variant::AsDouble() const {
  switch (FType) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varShortInt: case varInt64: case varBoolean: return double(FInt);
    case varByte: case varWord: case varLongWord: case varUInt64: return double(FUInt);
    case varSingle: return FSingle;
    case varDouble: case varDate: return FDouble;
    // Currency's payload is the value times 10000, so raw 12345 is 1.2345.
    case varCurrency: return double(FInt) / 10000.0;
    case varOleStr: case varUString: case varString: {
      double d;
      if (!TryStrToFloat(AsString(), d)) CastError(varDouble);
      return d;
    }
    case varFMTBcd: return BcdToDouble(*FBcd);
    case varSQLTimeStamp: return SQLTimeStampToDateTime(*FTs);
    // An offset timestamp is first converted with OffsetToLocal, then becomes a date-time number
    // like a plain one.
    case varSQLTimeStampOffset: return SQLTimeStampToDateTime(OffsetToLocal(*FTso));
    default: CastError(varDouble);
  }
}

Currency Variant::AsCurrency() const {
  switch (FType) {
    case varEmpty: return Currency();
    case varCurrency: return Currency::FromRaw(FInt);
    case varSmallint: case varInteger: case varShortInt: case varInt64: case varBoolean:
    case varByte: case varWord: case varLongWord: case varUInt64: {
      // A UInt64 above INT64_MAX reads as negative through FInt, so it is flagged before the bound
      // test.
      const bool big = FType == varUInt64 && FUInt > UInt64(INT64_MAX);
      const Int64 v = FInt;
      // The raw currency is the integer times 10000, so the integer's magnitude must stay within
      // INT64_MAX / 10000, which is 922337203685477.
      if (big || v > INT64_MAX / 10000 || v < INT64_MIN / 10000) OverflowError(varCurrency);
      return Currency::FromRaw(v * 10000);
    }
    case varOleStr: case varUString: case varString: {
      Currency c;
      if (!TryStrToCurr(AsString(), c)) CastError(varCurrency);
      return c;
    }
    case varFMTBcd: {
      Currency c;
      if (!BCDToCurr(*FBcd, c)) OverflowError(varCurrency);
      return c;
    }
    // Floats, dates and timestamps go through AsDouble, and kinds such as Null or arrays throw
    // their cast error from there.
    default: {
      Currency c;
      if (!Currency::TryFromDouble(AsDouble(), c)) OverflowError(varCurrency);
      return c;
    }
  }
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty: return false;
    case varSmallint: case varInteger: case varShortInt: case varInt64: case varBoolean:
    // Currency is true for any nonzero raw value, so even 0.0001 is true.
    case varByte: case varWord: case varLongWord: case varUInt64: case varCurrency:
      return FInt != 0;
    case varSingle: return FSingle != 0;
    case varDouble: case varDate: return FDouble != 0;
    case varOleStr: case varUString: case varString: {
      bool b;
      if (!TryStrToBool(AsString(), b)) CastError(varBoolean);
      return b;
    }
    // A BCD value is false only when its decimal value is zero.
    case varFMTBcd: return !detail::BcdToDecimal(*FBcd).IsZero();
    default: CastError(varBoolean);
  }
}

TDateTime Variant::AsDateTime() const {
  switch (FType) {
    case varOleStr: case varUString: case varString: {
      TDateTime d;
      if (!TryStrToDateTime(AsString(), d)) CastError(varDate);
      return d;
    }
    // Text is parsed as date-time text, not as a number. Every numeric, BCD and timestamp kind is
    // taken through AsDouble as its TDateTime day count.
    case varEmpty: case varSmallint: case varInteger: case varShortInt: case varInt64: case varBoolean:
    case varByte: case varWord: case varLongWord: case varUInt64: case varCurrency: case varSingle:
    case varDouble: case varDate: case varFMTBcd: case varSQLTimeStamp: case varSQLTimeStampOffset:
      return AsDouble();
    default: CastError(varDate);
  }
}

String Variant::AsString() const {
  switch (FType) {
    case varEmpty: return String();
    case varSmallint: case varInteger: case varShortInt: case varInt64: return IntToStr(FInt);
    case varByte: case varWord: case varLongWord: case varUInt64: return UIntToStr(FUInt);
    case varSingle: return FloatToStr(double(FSingle));
    case varDouble: return FloatToStr(FDouble);
    case varCurrency: return CurrToStr(Currency::FromRaw(FInt));
    case varDate: return DateTimeToStr(FDouble);
    // Booleans are written as "True" or "False", whatever nonzero value is stored.
    case varBoolean: return FInt ? "True" : "False";
    case varOleStr: case varUString: return *FStr;
    // ANSI text is converted to the UTF-8 String.
    case varString: return AnsiToString(*FAnsi);
    case varFMTBcd: return BcdToStr(*FBcd);
    case varSQLTimeStamp: return SQLTimeStampToStr("", *FTs);
    case varSQLTimeStampOffset: {
      const TSQLTimeStampOffset& t = *FTso;
      const int h = t.TimeZoneHour < 0 ? -t.TimeZoneHour : t.TimeZoneHour;
      const int m = t.TimeZoneMinute < 0 ? -t.TimeZoneMinute : t.TimeZoneMinute;
      String s = SQLTimeStampToStr("", OffsetToLocal(t));
      // The offset follows the local timestamp text as " +hh:mm" or " -hh:mm". The sign comes from
      // TimeZoneHour and both parts are padded to two digits, so hour -5 and minute 30 give "
      // -05:30".
      s += t.TimeZoneHour < 0 ? " -" : " +";
      s += (h < 10 ? "0" : "") + std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
      return s;
    }
    default: CastError(varUString);
  }
}

WideString Variant::AsWideString() const {
  // ANSI text goes straight to UTF-16, without the UTF-8 step of the general path.
  if (FType == varString) return AnsiToWide(*FAnsi);
  return UTF8ToWide(AsString());
}

AnsiString Variant::AsAnsiString() const {
  // ANSI text is returned as stored, and anything else is converted through its UTF-8 text.
  if (FType == varString) return *FAnsi;
  return StringToAnsi(AsString());
}

TBcd Variant::AsBcd() const {
  switch (FType) {
    case varFMTBcd: return *FBcd;
    case varEmpty: return IntegerToBcd(0);
    case varOleStr: case varUString: case varString: {
      TBcd b;
      if (!TryStrToBcd(Trim(AsString()), b)) CastError(varFMTBcd);
      return b;
    }
    // Integer kinds go through their decimal text, so every 64-bit value stays exact.
    case varSmallint: case varInteger: case varShortInt: case varInt64: case varBoolean:
      return StrToBcd(IntToStr(FInt));
    case varByte: case varWord: case varLongWord: case varUInt64:
      return StrToBcd(UIntToStr(FUInt));
    case varCurrency: {
      TBcd b;
      // Currency is converted with precision 32 and scale 4, which matches its four fixed
      // decimals.
      CurrToBCD(Currency::FromRaw(FInt), b, 32, 4);
      return b;
    }
    case varSingle: case varDouble: case varDate: {
      const double d = AsDouble();
      // Infinity and NaN have no BCD form, so they count as an overflow.
      if (!std::isfinite(d)) OverflowError(varFMTBcd);
      return DoubleToBcd(d);
    }
    default: CastError(varFMTBcd);
  }
}

TSQLTimeStamp Variant::AsSQLTimeStamp() const {
  switch (FType) {
    case varSQLTimeStamp: return *FTs;
    case varSQLTimeStampOffset: return OffsetToLocal(*FTso);
    // Text is parsed as timestamp text, and the remaining scalar kinds go through AsDateTime.
    case varOleStr: case varUString: case varString: {
      TSQLTimeStamp ts;
      if (!TryStrToSQLTimeStamp(AsString(), ts)) CastError(varSQLTimeStamp);
      return ts;
    }
    case varNull: case varUnknown: case varDispatch: CastError(varSQLTimeStamp);
    default:
      // Arrays and by-reference values are rejected here because they have no date-time form.
      if (FType & (varArray | varByRef)) CastError(varSQLTimeStamp);
      return DateTimeToSQLTimeStamp(AsDateTime());
  }
}

TSQLTimeStampOffset Variant::AsSQLTimeStampOffset() const {
  switch (FType) {
    case varSQLTimeStampOffset: return *FTso;
    // A plain timestamp is converted with SQLTimeStampToSQLTimeStampOffset; text and numbers go
    // through AsDateTime.
    case varSQLTimeStamp: return SQLTimeStampToSQLTimeStampOffset(*FTs);
    case varNull: case varUnknown: case varDispatch: CastError(varSQLTimeStampOffset);
    default:
      if (FType & (varArray | varByRef)) CastError(varSQLTimeStampOffset);
      return DateTimeToSQLTimeStampOffset(AsDateTime());
  }
}

IInterface* Variant::AsInterface() const {
  // The returned pointer carries no reference of its own; the reference stays with this value.
  if (FType == varUnknown || FType == varDispatch) return FIntf;
  if (FType == varEmpty) return nullptr;
  CastError(varUnknown);
}

void* Variant::AsPointer() const {
  // Only by-reference values have a pointer, and any other kind is a cast error.
  if (FType & varByRef) return FPtr;
  CastError(varByRef);
}

const TBytes& Variant::Bytes() const {
  // Only the exact byte-array tag has a byte vector, and the returned reference points into this
  // value's own payload.
  if (FType != kByteArray) throw EVariantInvalidOpError("Invalid variant operation");
  return FBytes->Data;
}

TBytes& Variant::Bytes() {
  if (FType != kByteArray) throw EVariantInvalidOpError("Invalid variant operation");
  return FBytes->Data;
}

const void* Variant::Data() const noexcept {
  // Returns the value's raw storage. Scalar kinds give the payload word itself, strings their
  // text, BCD and timestamps their heap record, byte arrays their first byte, and by-reference
  // values the memory they point at. Empty, Null, interfaces and general arrays give nullptr.
  if (FType & varByRef) return FPtr;
  switch (FType) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency: case varDate:
    case varBoolean: case varShortInt: case varByte: case varWord: case varLongWord: case varInt64:
    case varUInt64:
      return &FInt;
    case varOleStr: case varUString: return FStr->c_str();
    case varString: return FAnsi->c_str();
    case varFMTBcd: return FBcd;
    case varSQLTimeStamp: return FTs;
    case varSQLTimeStampOffset: return FTso;
    default:
      if (FType == kByteArray) return FBytes->Data.data();
      return nullptr;
  }
}

// ---- arrays -------------------------------------------------------------------------

namespace {
[[noreturn]] void BadIndex() { throw EVariantBadIndexError("Variant or safe array index out of bounds"); }
[[noreturn]] void NotArray() { throw EVariantInvalidOpError("Variant is not an array"); }
}  // namespace

const Variant::ArrayData& Variant::Array() const {
  // Only owned general arrays qualify: byte arrays use ByteArrayData, and by-reference arrays hold
  // a bare pointer.
  if (!(FType & varArray) || FType == kByteArray || (FType & varByRef)) NotArray();
  return *FArray;
}

Variant::ArrayData& Variant::Array() {
  if (!(FType & varArray) || FType == kByteArray || (FType & varByRef)) NotArray();
  return *FArray;
}

Integer Variant::LowBound() const {
  // Byte arrays are tested first because Array() rejects them.
  if (FType == kByteArray) return FBytes->Low;
  return Array().Low;
}

Integer Variant::ElementCount() const {
  if (FType == kByteArray) return Integer(FBytes->Data.size());
  return Integer(Array().Items.size());
}

// An empty array has HighBound one below LowBound, so low 1 with no elements gives 0.
Integer Variant::HighBound() const { return LowBound() + ElementCount() - 1; }

Variant Variant::GetElement(Integer index) const {
  // The offset is computed in Int64, so index minus LowBound cannot overflow at the Integer
  // limits. LowBound throws for values that are not arrays before any indexing happens.
  const Int64 i = Int64(index) - LowBound();
  if (i < 0 || i >= ElementCount()) BadIndex();
  // A byte element comes back as a new Byte variant.
  if (FType == kByteArray) return Variant(FBytes->Data[size_t(i)]);
  return FArray->Items[size_t(i)];
}

void Variant::PutElement(Integer index, const Variant& value) {
  const Int64 i = Int64(index) - LowBound();
  if (i < 0 || i >= ElementCount()) BadIndex();
  if (FType == kByteArray) {
    // Byte arrays range-check through the integer path, so 255 is stored and 256 overflows.
    FBytes->Data[size_t(i)] = Byte(value.ToInt64Checked(0, 255, varByte));
    return;
  }
  ArrayData& a = *FArray;
  // Typed arrays convert the value with VarAsType so each item keeps the array's element type;
  // Variant arrays store it unchanged.
  a.Items[size_t(i)] = a.ElemType == varVariant ? value : VarAsType(value, a.ElemType);
}

Variant& Variant::operator[](Integer index) {
  ArrayData& a = Array();
  // A writable reference is given only for Variant arrays, because through it a caller could put a
  // value of the wrong type into a typed array.
  if (a.ElemType != varVariant) throw EVariantInvalidOpError("Invalid variant operation");
  const Int64 i = Int64(index) - a.Low;
  if (i < 0 || i >= Int64(a.Items.size())) BadIndex();
  return a.Items[size_t(i)];
}

const Variant& Variant::operator[](Integer index) const {
  const ArrayData& a = Array();
  if (a.ElemType != varVariant) throw EVariantInvalidOpError("Invalid variant operation");
  const Int64 i = Int64(index) - a.Low;
  if (i < 0 || i >= Int64(a.Items.size())) BadIndex();
  return a.Items[size_t(i)];
}

Variant VarArrayCreate(std::initializer_list<Integer> bounds, TVarType elementType) {
  // bounds must hold exactly one low and high pair, and both bounds are inclusive.
  if (bounds.size() != 2) throw EVariantInvalidOpError("Only one-dimensional variant arrays are supported");
  const Integer low = bounds.begin()[0];
  // The count is computed in Int64 so extreme bounds cannot overflow. {0, -1} gives 0 elements,
  // and {5, 3} gives -1 and is refused.
  const Int64 count = Int64(bounds.begin()[1]) - low + 1;
  // Flags such as varArray or varByRef in the element type are dropped.
  elementType &= varTypeMask;
  if (count < 0 || count > INT32_MAX || elementType == varEmpty || elementType == varNull) {
    throw EVariantError("Error creating variant or safe array");
  }
  Variant v;
  // Byte elements are stored packed, and the vector fills them with zero.
  if (elementType == varByte) {
    v.FBytes = new Variant::ByteArrayData{low, TBytes(size_t(count))};
  } else {
    v.FArray = new Variant::ArrayData{low, elementType, std::vector<Variant>(size_t(count))};
    // Typed arrays start with the zero of their type: 0, False or "".
    Variant zero;
    // Other element kinds, such as Variant, BCD and timestamps, keep Empty items.
    if (IsIntType(elementType) || IsFloatType(elementType) || elementType == varDate || elementType == varBoolean)
      zero = VarAsType(Variant(0), elementType);
    else if (IsStringType(elementType))
      zero = VarAsType(Variant(String()), elementType);
    if (!zero.IsEmpty())
      for (Variant& item : v.FArray->Items) item = zero;
  }
  // The tag is set only once the payload exists.
  v.FType = TVarType(varArray | elementType);
  return v;
}

Variant VarArrayOf(const std::vector<Variant>& values) {
  // An empty input gives bounds {0, -1}, which is an array with no elements. Values are stored
  // through operator[], which the Variant element type allows.
  Variant v = VarArrayCreate({0, Integer(values.size()) - 1}, varVariant);
  for (size_t i = 0; i < values.size(); ++i) v[Integer(i)] = values[i];
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) { return VarArrayOf(std::vector<Variant>(values)); }

// Byte arrays count as one dimension, and by-reference arrays count as none.
Integer VarArrayDimCount(const Variant& v) noexcept { return v.IsArray() && !(v.VType() & varByRef) ? 1 : 0; }

Integer VarArrayLowBound(const Variant& v, Integer dim) {
  // Only dimension 1 exists; any other number is an index error.
  if (dim != 1) BadIndex();
  return v.LowBound();
}

Integer VarArrayHighBound(const Variant& v, Integer dim) {
  if (dim != 1) BadIndex();
  return v.HighBound();
}

// ---- free functions -------------------------------------------------------------------

Variant Null() noexcept { return Variant::FromNull(); }
Variant Unassigned() noexcept { return Variant(); }

TVarType VarType(const Variant& v) noexcept { return v.VType(); }
bool VarIsNull(const Variant& v) noexcept { return v.VType() == varNull; }
bool VarIsEmpty(const Variant& v) noexcept { return v.VType() == varEmpty; }
bool VarIsClear(const Variant& v) noexcept {
  const TVarType t = v.VType();
  if (t == varEmpty) return true;
  // An interface variant holding a null pointer also counts as clear.
  if (t == varUnknown || t == varDispatch) return v.AsInterface() == nullptr;
  return false;
}
// This tests the raw bit, so by-reference arrays count as arrays here even though VarArrayDimCount
// gives them 0.
bool VarIsArray(const Variant& v) noexcept { return (v.VType() & varArray) != 0; }
bool VarIsStr(const Variant& v) noexcept { return IsStringType(v.VType()); }
bool VarIsOrdinal(const Variant& v) noexcept { return IsIntType(v.VType()) || v.VType() == varBoolean; }
bool VarIsFloat(const Variant& v) noexcept { return IsFloatType(v.VType()); }
bool VarIsNumeric(const Variant& v) noexcept { return VarIsOrdinal(v) || VarIsFloat(v); }
bool VarIsType(const Variant& v, TVarType type) noexcept { return v.VType() == type; }

String VarToStr(const Variant& v) { return VarToStrDef(v, String()); }
// Only Null yields the default; Empty gives an empty string through AsString.
String VarToStrDef(const Variant& v, const String& defaultValue) {
  return v.IsNull() ? defaultValue : v.AsString();
}
WideString VarToWideStr(const Variant& v) { return v.IsNull() ? WideString() : v.AsWideString(); }
Integer VarToInteger(const Variant& v) { return v.AsInteger(); }
Int64 VarToInt64(const Variant& v) { return v.AsInt64(); }
UInt64 VarToUInt64(const Variant& v) { return v.AsUInt64(); }
double VarToReal(const Variant& v) { return v.AsDouble(); }
bool VarToBool(const Variant& v) { return v.AsBoolean(); }
TDateTime VarToDateTime(const Variant& v) { return v.AsDateTime(); }

Variant VarAsType(const Variant& v, TVarType type) {
  // A value that already has the type, or a varVariant target, is returned as a copy with no
  // conversion; this is also how Null stays Null.
  if (v.VType() == type || type == varVariant) return v;
  if (type == varEmpty) return Variant();
  // Null converts only to Null or Empty, and any other target is a cast error.
  if (v.IsNull()) {
    if (type == varNull) return v;
    v.CastError(type);
  }
  switch (type) {
    case varNull: return Null();
    // Narrow integer targets reuse the checked integer path with their own range, so 70000
    // converted to varSmallint overflows.
    case varSmallint: return Variant(short(v.ToInt64Checked(INT16_MIN, INT16_MAX, type)));
    case varInteger: return Variant(int(v.ToInt64Checked(INT32_MIN, INT32_MAX, type)));
    case varShortInt: return Variant((signed char)(v.ToInt64Checked(INT8_MIN, INT8_MAX, type)));
    case varByte: return Variant((unsigned char)(v.ToInt64Checked(0, UINT8_MAX, type)));
    case varWord: return Variant((unsigned short)(v.ToInt64Checked(0, UINT16_MAX, type)));
    case varLongWord: return Variant(unsigned(v.ToInt64Checked(0, UINT32_MAX, type)));
    case varInt64: return Variant((long long)(v.AsInt64()));
    case varUInt64: return Variant((unsigned long long)(v.AsUInt64()));
    case varSingle: {
      const double d = v.AsDouble();
      // Finite values beyond the largest float, such as 1e39, overflow, while infinities and NaN
      // are narrowed as they are.
      if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) v.OverflowError(type);
      return Variant(float(d));
    }
    case varDouble: return Variant(v.AsDouble());
    case varCurrency: return Variant(v.AsCurrency());
    case varDate: return Variant::FromDate(v.AsDateTime());
    case varBoolean: return Variant(v.AsBoolean());
    case varOleStr: return Variant::FromOleStr(v.AsString());
    case varUString: return Variant(v.AsString());
    case varString: return Variant(v.AsAnsiString());
    case varFMTBcd: return Variant(v.AsBcd());
    case varSQLTimeStamp: return Variant(v.AsSQLTimeStamp());
    case varSQLTimeStampOffset: return Variant(v.AsSQLTimeStampOffset());
    default: v.CastError(type);
  }
}

Variant VarFMTBcdCreate(const TBcd& value) { return Variant(value); }
TBcd VarToBcd(const Variant& v) { return v.AsBcd(); }
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& value) { return Variant(value); }
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& value) { return Variant(value); }
TSQLTimeStamp VarToSQLTimeStamp(const Variant& v) { return v.AsSQLTimeStamp(); }
TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v) { return v.AsSQLTimeStampOffset(); }
TVarType VarFMTBcd() noexcept { return varFMTBcd; }
TVarType VarSQLTimeStamp() noexcept { return varSQLTimeStamp; }
TVarType VarSQLTimeStampOffset() noexcept { return varSQLTimeStampOffset; }

// ---- comparison -------------------------------------------------------------------------

namespace {

// Needs only operator<; when neither side is less, the result is equal.
template <class T>
TVariantRelationship Order(const T& a, const T& b) {
  if (a < b) return vrLessThan;
  if (b < a) return vrGreaterThan;
  return vrEqual;
}

TVariantRelationship OrderDouble(double a, double b) {
  if (a < b) return vrLessThan;
  if (a > b) return vrGreaterThan;
  if (a == b) return vrEqual;
  return vrNotEqual;  // NaN orders with nothing
}

// Exact value of an integer kind (Boolean as -1/0).
__int128 IntValue(const Variant& v) {
  // Held in 128 bits so the full UInt64 and Int64 ranges compare exactly: UInt64 max is greater
  // than Int64 -1, with no wrapping.
  return IsUnsignedType(v.VType()) ? __int128(v.AsUInt64()) : __int128(v.AsInt64());
}

bool IsDateKind(TVarType t) { return t == varDate || t == varSQLTimeStamp || t == varSQLTimeStampOffset; }

}  // namespace

// Pairs are tried in a fixed order: Null, references and arrays, strings, BCD, currency, integers,
// Boolean against text, dates, then plain doubles. The first rule that fits decides the result.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  const TVarType ta = a.VType(), tb = b.VType();
  // Null is never ordered. It equals only Null and is merely unequal to anything else, so every
  // ordered operator is false.
  if (ta == varNull || tb == varNull) return ta == tb ? vrEqual : vrNotEqual;
  if (ta == varEmpty && tb == varEmpty) return vrEqual;
  // References and arrays have no order; they are equal only when they hold the same.
  if ((ta | tb) & (varArray | varByRef) || ta == varUnknown || tb == varUnknown || ta == varDispatch ||
      tb == varDispatch) {
    if (ta != tb) return vrNotEqual;
    // By-reference values are equal only when they point at the same memory, and interfaces only
    // when they are the same pointer.
    if (ta & varByRef) return a.FPtr == b.FPtr ? vrEqual : vrNotEqual;
    if (ta == varUnknown || ta == varDispatch) return a.FIntf == b.FIntf ? vrEqual : vrNotEqual;
    // Byte arrays compare by low bound and contents.
    if (ta == kByteArray)
      return a.LowBound() == b.LowBound() && a.Bytes() == b.Bytes() ? vrEqual : vrNotEqual;
    // General arrays need the same bounds and are then compared element by element through this
    // function, so nested arrays recurse.
    if (a.LowBound() != b.LowBound() || a.ElementCount() != b.ElementCount()) return vrNotEqual;
    for (Integer i = a.LowBound(); i <= a.HighBound(); ++i)
      if (VarCompareValue(a.GetElement(i), b.GetElement(i)) != vrEqual) return vrNotEqual;
    return vrEqual;
  }
  if ((ta == varUString || ta == varOleStr) && (tb == varUString || tb == varOleStr)) {
    const int c = AnsiCompareStr(*a.FStr, *b.FStr);  // no copies for the common case
    return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
  }
  // Against a string, Empty counts as empty text, so Empty equals "" here.
  const bool sa = IsStringType(ta) || ta == varEmpty, sb = IsStringType(tb) || tb == varEmpty;
  if (sa && sb) {
    const int c = AnsiCompareStr(a.AsString(), b.AsString());
    return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
  }
  // Two FMTBcd values compare exactly; currency with currency exactly.
  if (ta == varFMTBcd && tb == varFMTBcd) {
    const int c = BcdCompare(*a.FBcd, *b.FBcd);
    return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
  }
  // Currency compares by its raw scaled value; against other numbers it takes the double path
  // below.
  if (ta == varCurrency && tb == varCurrency) return Order(a.FInt, b.FInt);
  // Against integers and Booleans, Empty counts as the integer 0.
  const bool ia = IsIntType(ta) || ta == varBoolean || ta == varEmpty;
  const bool ib = IsIntType(tb) || tb == varBoolean || tb == varEmpty;
  if (ia && ib) return Order(IntValue(a), IntValue(b));
  // Text compared with a Boolean is converted to a Boolean, and text that does not parse as one
  // throws a cast error.
  if ((ta == varBoolean && IsStringType(tb)) || (tb == varBoolean && IsStringType(ta)))
    return Order(int(a.AsBoolean()), int(b.AsBoolean()));
  // A text against a number or a date becomes that kind.
  if (IsDateKind(ta) || IsDateKind(tb)) return OrderDouble(a.AsDateTime(), b.AsDateTime());
  // Everything else compares as doubles. Text that is not a number throws from AsDouble, and a NaN
  // makes the result vrNotEqual.
  return OrderDouble(a.AsDouble(), b.AsDouble());
}

bool VarSameValue(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }
bool operator==(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }
bool operator!=(const Variant& a, const Variant& b) { return VarCompareValue(a, b) != vrEqual; }
bool operator<(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrLessThan; }
bool operator>(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrGreaterThan; }
// vrNotEqual, which comes from Null, NaN or unequal arrays, makes every ordered operator false,
// including <= and >=.
bool operator<=(const Variant& a, const Variant& b) {
  const auto r = VarCompareValue(a, b);
  return r == vrLessThan || r == vrEqual;
}
bool operator>=(const Variant& a, const Variant& b) {
  const auto r = VarCompareValue(a, b);
  return r == vrGreaterThan || r == vrEqual;
}

}  // namespace varnoth
