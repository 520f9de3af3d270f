// One element of a parameter's values. With one value every accessor
// forwards to the parameter; in a DML array the element is a variant of the
// kind its setter chose, and object types keep one object per element.
#include <algorithm>

#include "components/DBAccessParams.h"
#include "core/MemDataBlob.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"

namespace varnoth {

namespace {

// A null and an unassigned variant both count as no value here, so the setters and null tests
// below treat the two alike.
bool IsNullOrEmpty(const Variant& V) { return V.IsNull() || V.IsEmpty(); }

// A null object comes back as null, which callers read as "the element holds no object"; a
// non-null object that is not a TBlob fails the assertion instead.
TBlob* AsBlob(TSharedObject* Obj) {
  if (!Obj) return nullptr;
  auto* blob = dynamic_cast<TBlob*>(Obj);
  Assert(blob != nullptr, "DBAccess: the element's object is not a blob");
  return blob;
}

// Null or empty gives no bytes, and a byte array is returned as its bytes. An ANSI string variant
// gives one byte per character, so "AB" gives two bytes. Any other value is turned into text by
// VarToStr, and that text's characters are copied into the bytes.
TBytes VariantToBytes(const Variant& V) {
  if (IsNullOrEmpty(V)) return {};
  if (V.VType() == (varArray | varByte)) return V.Bytes();
  if (V.VType() == varString) {
    const AnsiString s = V.AsAnsiString();
    return TBytes(s.begin(), s.end());
  }
  const String s = VarToStr(V);
  return TBytes(s.begin(), s.end());
}

}  // namespace

// ---- data type -----------------------------------------------------------------------

TFieldType TDAParamValue::GetDataType() const { return FParam->GetDataType(); }

// The type belongs to the parameter, not the element, so setting it here changes it for every
// element, and TDAParam::SetDataType may release element objects on the way.
void TDAParamValue::SetDataType(TFieldType Value) { FParam->SetDataType(Value); }

// An ftUnknown parameter takes the setter's type. Otherwise the current type must equal DataType
// or be one of Alternatives, and in either case it is left as it was. For example, SetAsSmallInt
// on an ftInteger parameter passes and the type stays ftInteger.
void TDAParamValue::CheckDataType(TFieldType DataType, std::initializer_list<TFieldType> Alternatives) {
  const TFieldType current = GetDataType();
  if (current == ftUnknown) {
    SetDataType(DataType);
  } else if (current != DataType && std::find(Alternatives.begin(), Alternatives.end(), current) == Alternatives.end()) {
    throw Exception("The parameter has different data type");
  }
}

// Unlike CheckDataType, no list is passed: any blob type passes, so SetAsBlob on an ftMemo
// parameter keeps ftMemo.
void TDAParamValue::CheckBlobDataType(TFieldType DataType) {
  const TFieldType current = GetDataType();
  if (current == ftUnknown)
    SetDataType(DataType);
  // Another blob type may take the value; a scalar type has no object to take it.
  else if (current != DataType && !FParam->IsBlobDataType(current))
    throw Exception("The parameter has different data type");
}

// Unlike GetValueObject, this never creates an object, so an element that was never written gives
// null.
TBlob* TDAParamValue::ElementBlob() const { return AsBlob(TDAParam::HeldObject(Element())); }

// ---- typed setters ---------------------------------------------------------------------

// Each checks the type against the accepted ones, then writes the single value
// through the parameter or stores the element as its variant kind. The check
// has nothing to do when the parameter has the setter's own type: that case,
// every element but the first of an array, skips the call. SetAsInteger and
// GetAsInteger are inline in the header.
#define VARNOTH_PARAMVALUE_SETTER(Name, Type, DataType, Alternatives, Single, Stored) \
  void TDAParamValue::Name(Type Value) {                                              \
    if (FParam->TParam::GetDataType() != DataType) CheckDataType(DataType, Alternatives); \
    if (!IsArray())                                                                   \
      FParam->Single(Value);                                                          \
    else                                                                              \
      Element() = Stored;                                                             \
  }
// The braces travel inside one macro argument, so the commas of the list do not split it; ALTS()
// gives an empty list, which accepts only the setter's own type.
#define ALTS(...) {__VA_ARGS__}
// Each small-integer setter also accepts the other listed integer types; SetAsByte on an ftInteger
// parameter, for example, keeps ftInteger. SetAsLargeInt and SetAsLongWord accept only each other,
// and the three date and time setters accept one another. SetAsSingle stores its value rounded
// through Single, so the element holds exactly what a single could.
VARNOTH_PARAMVALUE_SETTER(SetAsSmallInt, Integer, ftSmallint, ALTS(ftWord, ftInteger, ftLargeint, ftLongWord),
                          SetAsSmallInt, Variant(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsWord, Integer, ftWord, ALTS(ftSmallint, ftInteger, ftLargeint, ftLongWord),
                          SetAsWord, Variant(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsShortInt, Integer, ftShortint,
                          ALTS(ftByte, ftWord, ftInteger, ftLargeint, ftLongWord), SetAsShortInt, Variant(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsByte, Integer, ftByte, ALTS(ftShortint, ftWord, ftInteger, ftLargeint, ftLongWord),
                          SetAsByte, Variant(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsLargeInt, Int64, ftLargeint, ALTS(ftLongWord), SetAsLargeInt,
                          Variant(static_cast<long long>(Value)))
VARNOTH_PARAMVALUE_SETTER(SetAsLongWord, LongWord, ftLongWord, ALTS(ftLargeint), SetAsLongWord,
                          Variant(static_cast<unsigned>(Value)))
VARNOTH_PARAMVALUE_SETTER(SetAsBCD, Currency, ftBCD, ALTS(), SetAsBCD, Variant(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsFMTBCD, const TBcd&, ftFMTBcd, ALTS(), SetAsFMTBCD, VarFMTBcdCreate(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsSQLTimeStamp, const TSQLTimeStamp&, ftTimeStamp, ALTS(), SetAsSQLTimeStamp,
                          VarSQLTimeStampCreate(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsSQLTimeStampOffset, const TSQLTimeStampOffset&, ftTimeStampOffset, ALTS(),
                          SetAsSQLTimeStampOffset, VarSQLTimeStampOffsetCreate(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsBoolean, bool, ftBoolean, ALTS(), SetAsBoolean, Variant(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsCurrency, Currency, ftCurrency, ALTS(), SetAsCurrency, Variant(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsDate, TDateTime, ftDate, ALTS(ftTime, ftDateTime), SetAsDate,
                          Variant::FromDate(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsTime, TDateTime, ftTime, ALTS(ftDate, ftDateTime), SetAsTime,
                          Variant::FromDate(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsDateTime, TDateTime, ftDateTime, ALTS(ftDate, ftTime), SetAsDateTime,
                          Variant::FromDate(Value))
VARNOTH_PARAMVALUE_SETTER(SetAsSingle, double, ftSingle, ALTS(ftFloat), SetAsSingle,
                          Variant(static_cast<double>(static_cast<Single>(Value))))
VARNOTH_PARAMVALUE_SETTER(SetAsFloat, double, ftFloat, ALTS(), SetAsFloat, Variant(Value))
#undef ALTS
#undef VARNOTH_PARAMVALUE_SETTER

// ---- typed getters ---------------------------------------------------------------------

Int64 TDAParamValue::GetAsLargeInt() { return IsArray() ? Element().AsInt64() : FParam->GetAsLargeInt(); }

// The element is converted with VarAsType to a LongWord variant before it is widened and narrowed.
// Unlike the getters below, there is no null test first.
LongWord TDAParamValue::GetAsLongWord() {
  return IsArray() ? static_cast<LongWord>(VarAsType(Element(), varLongWord).AsInt64()) : FParam->GetAsLongWord();
}

// The null-tested getters: the default for null, else the single value or the element.
#define VARNOTH_PARAMVALUE_GETTER(Type, Name, Default, Single, Converted) \
  Type TDAParamValue::Name() {                                            \
    if (GetIsNull()) return Default;                                      \
    if (!IsArray()) return FParam->Single();                              \
    const Variant& item = Element();                                      \
    return Converted;                                                     \
  }
// GetIsNull is tested first, so a null element or value gives the listed default: Currency(), an
// empty TBcd, the null timestamps, false or 0.0. GetAsSingle rounds the element through Single, so
// 0.1 comes back as the nearest single, widened to double.
VARNOTH_PARAMVALUE_GETTER(Currency, GetAsBCD, Currency(), GetAsBCD, item.AsCurrency())
VARNOTH_PARAMVALUE_GETTER(TBcd, GetAsFMTBCD, TBcd{}, GetAsFMTBCD, VarToBcd(item))
VARNOTH_PARAMVALUE_GETTER(TSQLTimeStamp, GetAsSQLTimeStamp, NullSQLTimeStamp, GetAsSQLTimeStamp,
                          VarToSQLTimeStamp(item))
VARNOTH_PARAMVALUE_GETTER(TSQLTimeStampOffset, GetAsSQLTimeStampOffset, NullSQLTimeStampOffset,
                          GetAsSQLTimeStampOffset, VarToSQLTimeStampOffset(item))
VARNOTH_PARAMVALUE_GETTER(bool, GetAsBoolean, false, GetAsBoolean, item.AsBoolean())
VARNOTH_PARAMVALUE_GETTER(Currency, GetAsCurrency, Currency(), GetAsCurrency, item.AsCurrency())
VARNOTH_PARAMVALUE_GETTER(TDateTime, GetAsDateTime, 0.0, GetAsDateTime, item.AsDateTime())
VARNOTH_PARAMVALUE_GETTER(double, GetAsSingle, 0.0, GetAsSingle, static_cast<double>(static_cast<Single>(item.AsDouble())))
VARNOTH_PARAMVALUE_GETTER(double, GetAsFloat, 0.0, GetAsFloat, item.AsDouble())
#undef VARNOTH_PARAMVALUE_GETTER

// ---- texts -----------------------------------------------------------------------------

void TDAParamValue::SetAsString(const String& Value) {
  // Blob parameters keep their type, and the text goes into their object. For the others, either
  // string type passes the check, and the type is then forced by ParamStringAsAnsiString: when it
  // is set, an ftWideString parameter becomes ftString. This lets the following setter's own check
  // see its exact type.
  const bool blob = FParam->IsBlob();
  if (!blob) CheckDataType(ftString, {ftWideString});
  if (ParamStringAsAnsiString) {
    if (!blob) SetDataType(ftString);
    SetAsAnsiString(StringToAnsi(Value));
  } else {
    if (!blob) SetDataType(ftWideString);
    SetAsWideString(UTF8ToWide(Value));
  }
}

// The text comes from the wide getter, so dates follow the locale and blobs give their content.
String TDAParamValue::GetAsString() { return WideToUTF8(GetAsWideString()); }

// In an array of a blob type, GetValueObject first creates the element's blob if it has none. The
// element then keeps holding the object reference while the text goes into the blob.
void TDAParamValue::SetAsAnsiString(const AnsiString& Value) {
  const bool blob = FParam->IsBlob();
  if (!blob) CheckDataType(ftString, {});
  if (!IsArray())
    FParam->SetAsAnsiString(Value);
  else if (blob)
    AsBlob(GetValueObject())->SetAsAnsiString(Value);
  else
    Element() = Variant(Value);
}

// The same as the ANSI setter, with ftWideString as the only accepted non-blob type.
void TDAParamValue::SetAsWideString(const WideString& Value) {
  const bool blob = FParam->IsBlob();
  if (!blob) CheckDataType(ftWideString, {});
  if (!IsArray())
    FParam->SetAsWideString(Value);
  else if (blob)
    AsBlob(GetValueObject())->SetAsWideString(Value);
  else
    Element() = Variant(Value);
}

namespace {

// A plain value as text: dates and times in the locale's forms.
template <class Text>
Text PlainValueText(const Variant& V, TFieldType DataType, Text (*Convert)(const String&), Text (*Other)(const Variant&)) {
  // The parameter's type chooses the form, not the variant's kind: a date variant under ftString
  // is read by Other.
  if (IsNullOrEmpty(V)) return {};
  switch (DataType) {
    case ftDate: return Convert(DateToStr(VarToDateTime(V)));
    case ftTime: return Convert(TimeToStr(VarToDateTime(V)));
    case ftDateTime: return Convert(DateTimeToStr(VarToDateTime(V)));
    default: return Other(V);
  }
}

// These adapters turn the conversions into plain functions, so the template can take them as
// function pointers, one pair for each text width.
AnsiString ToAnsi(const String& S) { return StringToAnsi(S); }
WideString ToWide(const String& S) { return UTF8ToWide(S); }
AnsiString VariantAnsi(const Variant& V) { return V.AsAnsiString(); }
WideString VariantWide(const Variant& V) { return VarToWideStr(V); }

}  // namespace

// A single blob reads the parameter's object through ParamBlob, which creates nothing. An array
// element reads its own blob, so an element that was never written gives empty text.
AnsiString TDAParamValue::GetAsAnsiString() {
  const bool blob = FParam->IsBlob();
  if (!IsArray()) {
    if (FParam->GetIsNull()) return {};
    if (blob) return FParam->ParamBlob()->GetAsAnsiString();
    return PlainValueText<AnsiString>(FParam->GetAsVariant(), GetDataType(), ToAnsi, VariantAnsi);
  }
  if (blob) {
    TBlob* b = ElementBlob();
    return b ? b->GetAsAnsiString() : AnsiString();
  }
  return PlainValueText<AnsiString>(Element(), GetDataType(), ToAnsi, VariantAnsi);
}

// The same paths as GetAsAnsiString, with wide conversions.
WideString TDAParamValue::GetAsWideString() {
  const bool blob = FParam->IsBlob();
  if (!IsArray()) {
    if (FParam->GetIsNull()) return {};
    if (blob) return FParam->ParamBlob()->GetAsWideString();
    return PlainValueText<WideString>(FParam->GetAsVariant(), GetDataType(), ToWide, VariantWide);
  }
  if (blob) {
    TBlob* b = ElementBlob();
    return b ? b->GetAsWideString() : WideString();
  }
  return PlainValueText<WideString>(Element(), GetDataType(), ToWide, VariantWide);
}

// Any blob type passes the check, but the type is then set to ftWideMemo. For a single ftMemo
// value, TDAParam::SetDataType frees the old object and makes a fresh Unicode one. In an array,
// the element objects are released, and GetValueObject makes a Unicode blob for this element.
void TDAParamValue::SetAsMemo(const String& Value) {
  CheckBlobDataType(ftMemo);
  SetDataType(ftWideMemo);
  AsBlob(GetValueObject())->SetAsWideString(UTF8ToWide(Value));
}

// ---- bytes and blobs --------------------------------------------------------------------

void TDAParamValue::SetAsBytes(const TBytes& Value) {
  // Blob parameters write the bytes into an object, either the element's (created on demand) or
  // the single one. Other parameters must be ftBytes or ftVarBytes, or ftUnknown, which becomes
  // ftBytes.
  const bool blob = FParam->IsBlob();
  if (!blob) CheckDataType(ftBytes, {ftVarBytes});
  if (blob)
    AsBlob(GetValueObject())->SetAsBytes(Value);
  else if (!IsArray())
    // A single value has no element to write: it is the parameter's own.
    FParam->SetAsBytes(Value);
  else
    Element() = Variant(Value);
}

// A non-blob parameter of any type other than the two byte types throws here, as it does in the
// setter. Blob elements without an object, and null single blobs, give no bytes. Plain elements go
// through VariantToBytes.
TBytes TDAParamValue::GetAsBytes() {
  const bool blob = FParam->IsBlob();
  if (!blob) CheckDataType(ftBytes, {ftVarBytes});
  if (blob) {
    if (!IsArray()) return FParam->GetIsNull() ? TBytes() : FParam->ParamBlob()->GetAsBytes();
    TBlob* b = ElementBlob();
    return b ? b->GetAsBytes() : TBytes();
  }
  if (!IsArray()) return FParam->GetAsBytes();
  return VariantToBytes(Element());
}

// The bytes go into the object of the current blob type, created on demand; the type itself is not
// forced to ftBlob.
void TDAParamValue::SetAsBlob(const TBytes& Value) {
  CheckBlobDataType(ftBlob);
  AsBlob(GetValueObject())->SetAsBytes(Value);
}

// The pointer is borrowed: no reference is added for the caller. For an element, an object is
// created if it has none.
TBlob* TDAParamValue::GetAsBlobRef() {
  CheckBlobDataType(ftBlob);
  return AsBlob(GetValueObject());
}

// For an element, SetValueObject takes over the caller's reference. For the single value,
// SetParamObject adds a reference of its own.
void TDAParamValue::SetAsBlobRef(TBlob* Blob) {
  CheckBlobDataType(ftBlob);
  SetValueObject(Blob);
}

// ---- variants and null -------------------------------------------------------------------

Variant TDAParamValue::GetAsVariant() { return IsArray() ? Element() : FParam->GetAsVariant(); }

// A null or empty value goes to SetIsNull(true). Otherwise the value is dispatched to the typed
// setter for the parameter's type, so it is stored in that type's form.
void TDAParamValue::SetAsVariant(const Variant& Value) {
  if (IsNullOrEmpty(Value)) {
    SetIsNull(true);
    return;
  }
  // An unknown type is taken from the value: a double 2.5 gives ftFloat and ends in
  // SetAsFloat(2.5). Variant kinds that GetVarType does not map leave ftUnknown and take the text
  // path.
  if (GetDataType() == ftUnknown) SetDataType(TDAParam::GetVarType(VarType(Value)));
  switch (GetDataType()) {
    case ftUnknown:
    case ftString:
    case ftFixedChar: SetAsString(VarToStr(Value)); break;
    case ftSmallint: SetAsSmallInt(VarToInteger(Value)); break;
    case ftInteger: SetAsInteger(VarToInteger(Value)); break;
    case ftWord: SetAsWord(VarToInteger(Value)); break;
    case ftShortint: SetAsShortInt(VarToInteger(Value)); break;
    case ftByte: SetAsByte(VarToInteger(Value)); break;
    case ftLargeint: SetAsLargeInt(VarToInt64(Value)); break;
    // Out of 0..4294967295 is an overflow, not a value wrapped around.
    case ftLongWord: SetAsLongWord(static_cast<LongWord>(VarAsType(Value, varLongWord).AsInt64())); break;
    case ftBoolean: SetAsBoolean(VarToBool(Value)); break;
    case ftCurrency: SetAsCurrency(Value.AsCurrency()); break;
    case ftBCD: SetAsBCD(Value.AsCurrency()); break;
    case ftFloat: SetAsFloat(VarToReal(Value)); break;
    case ftSingle: SetAsSingle(VarToReal(Value)); break;
    // The three date and time setters receive the value as its TDateTime number, read by
    // VarToReal.
    case ftDate: SetAsDate(VarToReal(Value)); break;
    case ftTime: SetAsTime(VarToReal(Value)); break;
    case ftDateTime: SetAsDateTime(VarToReal(Value)); break;
    case ftBytes:
    case ftVarBytes: SetAsBytes(VariantToBytes(Value)); break;
    // An object variant becomes the element's or parameter's object; any other value is copied in
    // as bytes.
    case ftBlob:
      if (Value.VType() == varSharedObject)
        SetValueObject(TSharedObject::FromVariant(Value));
      else
        SetAsBlob(VariantToBytes(Value));
      break;
    case ftMemo:
    case ftWideMemo:
      if (Value.VType() == varSharedObject)
        SetValueObject(TSharedObject::FromVariant(Value));
      else
        SetAsMemo(VarToStr(Value));
      break;
    case ftWideString:
    case ftFixedWideChar: SetAsWideString(VarToWideStr(Value)); break;
    case ftTimeStamp: SetAsSQLTimeStamp(VarToSQLTimeStamp(Value)); break;
    case ftTimeStampOffset: SetAsSQLTimeStampOffset(VarToSQLTimeStampOffset(Value)); break;
    case ftFMTBcd: SetAsFMTBCD(VarToBcd(Value)); break;
    // Types outside the switch: the single value takes the variant itself, and an element stores
    // it as given.
    default:
      if (!IsArray()) {
        FParam->SetAsVariant(Value);
      } else if (FParam->IsSharedObject()) {
        // An element of an object type holds an object of its own or none:
        // an object value is taken over, anything else replaces the object.
        if (Value.VType() == varSharedObject) {
          SetValueObject(TSharedObject::FromVariant(Value));
        } else {
          FreeValueObject();
          Element() = Value;
        }
      } else {
        Element() = Value;
      }
      break;
  }
}

// For an element, the null cases are an empty variant, an object type with no object held, and a
// blob object that is itself null. A held non-blob object counts as a value.
bool TDAParamValue::GetIsNull() {
  if (!IsArray()) return FParam->GetIsNull();
  const Variant& item = Element();
  if (IsNullOrEmpty(item)) return true;
  if (FParam->IsSharedObject()) {
    TSharedObject* obj = TDAParam::HeldObject(item);
    if (!obj) return true;
    if (FParam->IsBlob()) return AsBlob(obj)->IsNull();
  }
  return false;
}

// For an element, false changes nothing. True empties a blob but keeps the object, or releases any
// other object, before the element is emptied.
void TDAParamValue::SetIsNull(bool Value) {
  if (!IsArray()) {
    FParam->SetIsNull(Value);
    return;
  }
  if (!Value) return;
  if (FParam->IsBlob()) {
    if (TBlob* blob = ElementBlob()) {
      blob->Clear();
      return;
    }
  } else if (FParam->IsSharedObject()) {
    FreeValueObject();
  }
  // The element becomes unassigned, which IsNullOrEmpty treats as null.
  Element() = Variant();
}

// Unassigned is empty, so this goes through the SetIsNull(true) path.
void TDAParamValue::Clear() { SetAsVariant(Unassigned()); }

// ---- element objects ----------------------------------------------------------------------

void TDAParamValue::CreateValueObject() {
  // CreateObject gives null for types without objects, so such an element is left empty.
  // GetValueObject calls this only when the element holds no object, so nothing held is
  // overwritten.
  TSharedObject* obj = FParam->CreateObject();
  Element() = obj ? obj->ToVariant() : Variant();
  if (TBlob* blob = dynamic_cast<TBlob*>(obj); blob && GetDataType() == ftWideMemo) blob->SetIsUnicode(true);
}

// The element is set to null before Release, so it never refers to an object that has already been
// freed.
void TDAParamValue::FreeValueObject() {
  Variant& item = Element();
  if (TSharedObject* obj = TDAParam::HeldObject(item)) {
    item = Null();
    obj->Release();
  }
}

// A single value goes to ParamObject, which may create the object and move the held value into it.
// The returned pointer is borrowed in both cases.
TSharedObject* TDAParamValue::GetValueObject() {
  if (!IsArray()) return FParam->ParamObject();
  if (!TDAParam::HeldObject(Element())) CreateValueObject();
  return TDAParam::HeldObject(Element());
}

void TDAParamValue::SetValueObject(TSharedObject* Obj) {
  if (!IsArray()) {
    FParam->SetParamObject(Obj);
    return;
  }
  Variant& item = Element();
  TSharedObject* held = TDAParam::HeldObject(item);
  if (Obj && held == Obj) {
    // The element has its reference already: the one handed over is surplus.
    Obj->Release();
    return;
  }
  // The old reference is dropped after the element is nulled, for the same reason as in
  // FreeValueObject.
  if (held) {
    item = Null();
    held->Release();
  }
  // No AddRef here: the element keeps the reference the caller handed over.
  if (Obj) Element() = Obj->ToVariant();
}

}  // namespace varnoth
