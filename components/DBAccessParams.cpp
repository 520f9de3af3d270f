// Parameters: the single value lives in the framework part or, for object
// types, in a reference-counted object; a DML array lives only in the value
// array, each element a variant (objects as by-reference variants holding
// one reference each).
#include "components/DBAccessParams.h"

#include <algorithm>

#include "components/DBAccessConnection.h"
#include "components/DBAccessSQL.h"
#include "core/MemDataBlob.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/Fields.h"
#include "platform/Filer.h"
#include "platform/Persistent.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

namespace varnoth {

void CheckParamsArrayType(TDAParams* Params, TFieldType DataType) {
  Assert(Params != nullptr, "DBAccess: no parameter list");
  // Only the provider knows which types it can send as arrays; without an
  // owning command on a connection there is no provider to ask yet.
  auto* command = dynamic_cast<TCustomDASQL*>(Params->GetOwner());
  TCustomDAConnection* connection = command ? command->UsedConnection() : nullptr;
  if (!connection) return;
  // The framework type is mapped to the provider's code. The probe command exists only to answer
  // the question, and it is freed before any throw, so a refusal does not leave it behind.
  const Word dataType = connection->GetFieldTypeMapClass()->GetDataType(DataType, 0);
  TCRCommand* probe = connection->GetICommandClass()();
  const bool allowed = probe->IsAllowedArrayType(dataType);
  FreeAndNil(probe);
  if (!allowed) throw Exception("Data type is not allowed for a DML array");
}

namespace {

bool IsNullOrEmpty(const Variant& V) { return V.IsNull() || V.IsEmpty(); }

[[noreturn]] void RaiseInvalidProperty() { throw EReadError("Invalid property value"); }

// Stored ordinals are range-checked before they are cast: with High = ptResult, a stored ptResult
// + 1 or a negative value throws EReadError instead of producing an out-of-range enum.
Integer StoredOrdinal(TReader& Reader, Integer High) {
  const Integer v = Reader.ReadInteger();
  if (v < 0 || v > High) RaiseInvalidProperty();
  return v;
}

}  // namespace

// ---- construction ---------------------------------------------------------------

TDAParam::TDAParam(TParams* Collection, TParamType ParamType) : TParam(Collection, ParamType) {
  // A new parameter starts with the BoundParams default, which ResetPlain also restores.
  SetBound(BoundParams);
}

// Only a plain single value, with no data pointer, object, encryptor or object type, is reset. Any
// other parameter is left untouched and the caller gets false. A reset also clears the size,
// subtype and national flag, and restores the bound default.
bool TDAParam::ResetPlain() {
  if (FValueCount != 1 || FDataPtr || FParamObject || FEncryptor || IsSharedObject()) return false;
  ResetToNew();
  FSize = 0;
  FSubDataType = 0;
  FNational = false;
  SetBound(BoundParams);
  return true;
}

// The single object is released first, then any element objects. FreeValues does something only
// for an array of an object type.
TDAParam::~TDAParam() {
  FreeObject();
  FreeValues();
}

// Only a by-reference shared-object variant gives a pointer, and no reference is added for the
// caller.
TSharedObject* TDAParam::HeldObject(const Variant& V) {
  return V.VType() == varSharedObject ? static_cast<TSharedObject*>(V.AsPointer()) : nullptr;
}

// Resetting FParamValue destroys any accessor returned before, so callers must not keep the old
// pointer.
TDAParamValue* TDAParam::CreateParamValue() {
  FParamValue.reset(GetParamValueClass()(this));
  return FParamValue.get();
}

// The default factory builds a plain TDAParamValue bound to the given parameter.
TDAParam::TDAParamValueClass TDAParam::GetParamValueClass() const {
  return [](TDAParam* Param) { return new TDAParamValue(Param); };
}

void TDAParam::RaiseIndexOutOfRange() { throw ERangeError("Array index out of range"); }

// Single-value reads refuse arrays: GetAsInteger on a parameter with three values throws.
void TDAParam::CheckGetValue() const {
  if (FValueCount > 1) throw Exception("Can not access a DML array as a single value");
}

// Single-value writes first collapse an array. SetValueCount(1) keeps element 0, and the write
// then replaces it.
void TDAParam::CheckSetValue() {
  if (FValueCount > 1) SetValueCount(1);
}

// ---- data type and objects ------------------------------------------------------

bool TDAParam::IsSharedObjectDataType(TFieldType DataType) const { return IsBlobDataType(DataType); }

// These five types are the ones that carry an object, since IsSharedObjectDataType forwards here.
bool TDAParam::IsBlobDataType(TFieldType DataType) const {
  switch (DataType) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftWideMemo: return true;
    default: return false;
  }
}

// For an array, the provider is asked first, so a refused type throws before anything changes.
// Leaving an object type releases the element objects. Entering one clears object variants from
// the elements without releasing them, before the elements start counting references.
void TDAParam::SetDataType(TFieldType Value) {
  const TFieldType old = GetDataType();
  if (old == Value) return;
  const bool oldShared = IsSharedObjectDataType(old);
  if (FValueCount > 1) {
    CheckArrayType(Value);
    if (oldShared)
      FreeValues();
    else if (IsSharedObjectDataType(Value))
      DropForeignObjects();
  }
  if (oldShared) FreeObject();
  TParam::SetDataType(Value);
  // A new type starts without a subtype.
  FSubDataType = 0;
  // The single value of an object type gets a fresh empty object, so changing from ftMemo to
  // ftBlob, for example, loses the earlier content.
  if (IsSharedObjectDataType(Value) && FValueCount <= 1) {
    FreeObject();  // a cursor set directly by AsCursor
    FParamObject = CreateObject();
  }
}

TSharedObject* TDAParam::ParamObject() {
  if (!FParamObject && FValueCount <= 1 && IsSharedObject()) {
    // The object is assigned before the value moves, so the inner SetAsVariant's call to
    // ParamObject finds it instead of creating another.
    FParamObject = CreateObject();
    // The value the framework part held so far moves into the new object.
    const Variant held = TParam::GetAsVariant();
    // SetAsVariant always binds, so the earlier bound state is saved here and restored afterwards.
    const bool bound = Bound();
    // An array held there is no content for one object.
    if (FParamObject && (!held.IsArray() || held.VType() == (varArray | varByte))) SetAsVariant(held);
    SetBound(bound);
  }
  return FParamObject;
}

void TDAParam::SetParamObject(TSharedObject* Value) {
  // Setting the same object again adds no second reference. Null frees the current object and
  // leaves the framework data as it is.
  if (Value == FParamObject) return;
  FreeObject();
  if (Value) {
    FParamObject = Value;
    Value->AddRef();
    // The parameter counts as having a value.
    SetData(Variant(String("Object")));
  }
}

// Every object type here gets a TBlob, Unicode only for ftWideMemo; plain types get null. The
// caller holds the new object's reference.
TSharedObject* TDAParam::CreateObject() {
  if (!IsSharedObjectDataType(GetDataType())) return nullptr;
  return new TBlob(GetDataType() == ftWideMemo);
}

// The field is cleared before Release, so it never points at a freed object.
void TDAParam::FreeObject() {
  if (TSharedObject* obj = FParamObject) {
    FParamObject = nullptr;
    obj->Release();
  }
}

// This never creates an object: it gives null when there is none and asserts when the object is
// not a blob.
TBlob* TDAParam::ParamBlob() const {
  if (!FParamObject) return nullptr;
  auto* blob = dynamic_cast<TBlob*>(FParamObject);
  Assert(blob != nullptr, "DBAccess: the parameter's object is not a blob");
  return blob;
}

namespace {

// The blob a setter writes into: created when the type has none yet.
TBlob* RequireBlob(TSharedObject* Obj) {
  // A null object fails the assertion just as a non-blob does. This is why callers pass
  // ParamObject(), which creates the object for blob types.
  auto* blob = dynamic_cast<TBlob*>(Obj);
  Assert(blob != nullptr, "DBAccess: the parameter's object is not a blob");
  return blob;
}

}  // namespace

// ---- values -----------------------------------------------------------------------

String TDAParam::GetAsString() const { return WideToUTF8(GetAsWideString()); }

// An ftUnknown parameter becomes ftString when ParamStringAsAnsiString is set, and ftWideString
// otherwise, through the setters' ChangeType.
void TDAParam::SetAsString(const String& Value) {
  const TFieldType type = GetDataType();
  if (type == ftString || type == ftFixedChar || ParamStringAsAnsiString)
    SetAsAnsiString(StringToAnsi(Value));
  else
    SetAsWideString(UTF8ToWide(Value));
}

// Blobs give their content, and dates give locale text; every other type uses the framework's
// conversion.
AnsiString TDAParam::GetAsAnsiString() const {
  CheckGetValue();
  if (GetIsNull()) return {};
  if (IsBlob()) return ParamBlob()->GetAsAnsiString();
  switch (GetDataType()) {
    case ftDate: return StringToAnsi(DateToStr(VarToDateTime(TParam::GetAsVariant())));
    // The time too, as the wide getter gives it.
    case ftDateTime: return StringToAnsi(DateTimeToStr(VarToDateTime(TParam::GetAsVariant())));
    default: return TParam::GetAsAnsiString();
  }
}

// A blob takes the text into its object and binds. Wide string types keep their type by converting
// the text to wide. Every other type becomes ftString, except ftFixedChar: an ftInteger parameter,
// for example, becomes ftString.
void TDAParam::SetAsAnsiString(const AnsiString& Value) {
  CheckSetValue();
  if (IsBlob()) {
    RequireBlob(ParamObject())->SetAsAnsiString(Value);
    SetBound(true);
    return;
  }
  const TFieldType type = GetDataType();
  if (type == ftWideString || type == ftFixedWideChar) {
    SetAsWideString(AnsiToWide(Value));
    return;
  }
  ChangeType(type == ftFixedChar ? ftFixedChar : ftString);
  TParam::SetAsAnsiString(Value);
}

WideString TDAParam::GetAsWideString() const {
  CheckGetValue();
  if (GetIsNull()) return {};
  if (IsBlob()) return ParamBlob()->GetAsWideString();
  switch (GetDataType()) {
    case ftDate: return UTF8ToWide(DateToStr(VarToDateTime(TParam::GetAsVariant())));
    case ftTime: return UTF8ToWide(TimeToStr(VarToDateTime(TParam::GetAsVariant())));
    case ftDateTime: return UTF8ToWide(DateTimeToStr(VarToDateTime(TParam::GetAsVariant())));
    default: return TParam::GetAsWideString();
  }
}

// A fixed-length type of either width becomes ftFixedWideChar; every other non-blob type becomes
// ftWideString.
void TDAParam::SetAsWideString(const WideString& Value) {
  CheckSetValue();
  if (IsBlob()) {
    RequireBlob(ParamObject())->SetAsWideString(Value);
    SetBound(true);
    return;
  }
  const TFieldType type = GetDataType();
  ChangeType(type == ftFixedChar || type == ftFixedWideChar ? ftFixedWideChar : ftWideString);
  TParam::SetAsWideString(Value);
}

TBytes TDAParam::GetAsBytes() const {
  CheckGetValue();
  if (GetIsNull()) return {};
  if (IsBlob()) return ParamBlob()->GetAsBytes();
  return TParam::GetAsBytes();
}

// ftBytes stays ftBytes; any other non-blob type becomes ftVarBytes.
void TDAParam::SetAsBytes(const TBytes& Value) {
  CheckSetValue();
  if (IsBlob()) {
    RequireBlob(ParamObject())->SetAsBytes(Value);
    SetBound(true);
    return;
  }
  ChangeType(GetDataType() == ftBytes ? ftBytes : ftVarBytes);
  TParam::SetAsBytes(Value);
}

// These getters only add the array check to the framework's conversion.
Integer TDAParam::GetAsInteger() const {
  CheckGetValue();
  return TParam::GetAsInteger();
}

double TDAParam::GetAsFloat() const {
  CheckGetValue();
  return TParam::GetAsFloat();
}

Int64 TDAParam::GetAsLargeInt() const {
  CheckGetValue();
  return TParam::GetAsLargeInt();
}

TSQLTimeStamp TDAParam::GetAsSQLTimeStamp() const {
  CheckGetValue();
  return TParam::GetAsSQLTimeStamp();
}

// The framework setters set the type themselves; going through ChangeType
// first lets a type with an object drop it.
// Like the framework's setters, every writer of a value binds the parameter.
#define VARNOTH_DAPARAM_SETTER(Name, Type, FieldType) \
  void TDAParam::Name(Type Value) {                   \
    CheckSetValue();                                  \
    ChangeType(FieldType);                            \
    TParam::Name(Value);                              \
  }
// CheckSetValue runs first, so an array collapses to element 0 before its type changes.
VARNOTH_DAPARAM_SETTER(SetAsInteger, Integer, ftInteger)
VARNOTH_DAPARAM_SETTER(SetAsSmallInt, Integer, ftSmallint)
VARNOTH_DAPARAM_SETTER(SetAsWord, Integer, ftWord)
VARNOTH_DAPARAM_SETTER(SetAsShortInt, Integer, ftShortint)
VARNOTH_DAPARAM_SETTER(SetAsByte, Integer, ftByte)
VARNOTH_DAPARAM_SETTER(SetAsFloat, double, ftFloat)
VARNOTH_DAPARAM_SETTER(SetAsLargeInt, Int64, ftLargeint)
VARNOTH_DAPARAM_SETTER(SetAsSQLTimeStamp, const TSQLTimeStamp&, ftTimeStamp)
VARNOTH_DAPARAM_SETTER(SetAsLongWord, LongWord, ftLongWord)
VARNOTH_DAPARAM_SETTER(SetAsSingle, Single, ftSingle)
VARNOTH_DAPARAM_SETTER(SetAsCurrency, Currency, ftCurrency)
VARNOTH_DAPARAM_SETTER(SetAsBCD, Currency, ftBCD)
VARNOTH_DAPARAM_SETTER(SetAsFMTBCD, const TBcd&, ftFMTBcd)
VARNOTH_DAPARAM_SETTER(SetAsBoolean, bool, ftBoolean)
VARNOTH_DAPARAM_SETTER(SetAsDateTime, TDateTime, ftDateTime)
VARNOTH_DAPARAM_SETTER(SetAsDate, TDateTime, ftDate)
VARNOTH_DAPARAM_SETTER(SetAsTime, TDateTime, ftTime)
VARNOTH_DAPARAM_SETTER(SetAsSQLTimeStampOffset, const TSQLTimeStampOffset&, ftTimeStampOffset)
#undef VARNOTH_DAPARAM_SETTER

void TDAParam::SetAsBlob(const TBytes& Value) {
  // ftBlob is forced even from ftMemo, which frees the old object; ParamObject then supplies a
  // fresh one.
  CheckSetValue();
  ChangeType(ftBlob);
  RequireBlob(ParamObject())->SetAsBytes(Value);
  SetBound(true);
}

// ChangeType(ftMemo) runs first, so the text is stored in an ftMemo object.
void TDAParam::SetAsMemo(const String& Value) {
  CheckSetValue();
  ChangeType(ftMemo);
  RequireBlob(ParamObject())->SetAsString(Value);
  SetBound(true);
}

// An ftUnknown parameter becomes ftBlob, and SetDataType creates its object. Other blob types are
// returned as they are, and a non-blob type gives null. The pointer is borrowed.
TBlob* TDAParam::GetAsBlobRef() {
  CheckGetValue();
  if (GetDataType() == ftUnknown) SetDataType(ftBlob);
  return IsBlob() ? RequireBlob(ParamObject()) : nullptr;
}

// The same as GetAsBlobRef, with ftMemo for an unknown type.
TBlob* TDAParam::GetAsMemoRef() {
  CheckGetValue();
  if (GetDataType() == ftUnknown) SetDataType(ftMemo);
  return IsBlob() ? RequireBlob(ParamObject()) : nullptr;
}

// SetParamObject adds a reference of its own, so the caller keeps its reference.
void TDAParam::SetAsBlobRef(TBlob* Blob) {
  CheckSetValue();
  SetDataTypeDirect(ftBlob);
  SetParamObject(Blob);
  SetBound(true);
}

void TDAParam::SetAsMemoRef(TBlob* Blob) {
  CheckSetValue();
  // A Unicode blob gives ftWideMemo. A null Blob gives ftMemo, and the current object is freed.
  SetDataTypeDirect(Blob && Blob->IsUnicode() ? ftWideMemo : ftMemo);
  SetParamObject(Blob);
  SetBound(true);
}

// FParamObject is read directly, never created here, so the result is null unless SetAsCursor
// stored a cursor.
TCRCursor* TDAParam::GetAsCursor() {
  CheckGetValue();
  if (GetDataType() == ftUnknown) SetDataType(ftCursor);
  return GetDataType() == ftCursor ? dynamic_cast<TCRCursor*>(FParamObject) : nullptr;
}

void TDAParam::SetAsCursor(TCRCursor* Cursor) {
  CheckSetValue();
  SetDataTypeDirect(ftCursor);
  SetParamObject(Cursor);
  SetBound(true);
}

// For a blob, only the object's content changes; other types use the framework's text setter.
void TDAParam::SetText(const String& Value) {
  if (IsBlob()) {
    CheckSetValue();
    RequireBlob(ParamObject())->SetAsString(Value);
    SetBound(true);
  } else {
    TParam::SetText(Value);
  }
}

// An array gives its whole value array. A blob gives its content as text, or Null when no object
// exists yet.
Variant TDAParam::GetAsVariant() const {
  if (FValueCount > 1) return *FDataPtr;
  if (IsBlob()) {
    TBlob* blob = ParamBlob();
    return blob ? Variant(blob->GetAsString()) : Null();
  }
  return TParam::GetAsVariant();
}

// Non-array values and byte arrays are single values; any other array becomes a DML array. The
// address test skips rebuilding from the parameter's own array. An integer array with low bound 1
// and count 3 fills elements 0..2 and takes ftInteger from its first non-null element. Arrays of
// variants leave the type unknown, so each element's setter picks it.
void TDAParam::SetAsVariant(const Variant& Value) {
  constexpr TVarType byteArray = varArray | varByte;
  if (!Value.IsArray() || Value.VType() == byteArray) {
    CheckSetValue();
    if (IsBlob()) {
      TBlob* blob = RequireBlob(ParamObject());
      if (Value.IsNull())
        blob->Clear();
      else if (Value.VType() == byteArray)
        blob->SetAsBytes(Value.Bytes());
      else
        blob->SetAsString(VarToStr(Value));
    } else {
      TParam::SetAsVariant(Value);
      // The framework may have chosen an object type (a byte array is a
      // blob): the value moves into the object now.
      if (IsSharedObject() && !FParamObject) ParamObject();
    }
  } else if (&Value != FDataPtr.get()) {
    const Integer low = Value.LowBound(), count = Value.ElementCount();
    const Integer high = low + count - 1;
    SetValueCount(count);
    TFieldType type = ftUnknown;
    if ((Value.VType() & varTypeMask) != varVariant) {
      for (Integer i = low; i <= high && type == ftUnknown; ++i) {
        const Variant item = Value.GetElement(i);
        if (!IsNullOrEmpty(item)) type = GetVarType(VarType(item));
      }
    }
    SetDataType(type);
    for (Integer i = low; i <= high; ++i) Values(i - low)->SetAsVariant(Value.GetElement(i));
  }
  // Every path binds the parameter, including a null value.
  SetBound(true);
}

// An array is never null as a whole. A blob is null when it has no object or its object is empty.
bool TDAParam::GetIsNull() const {
  if (FValueCount > 1) return false;
  if (IsBlob()) {
    TBlob* blob = ParamBlob();
    return !blob || blob->IsNull();
  }
  return TParam::GetIsNull();
}

// A single value becomes Null. False stores an empty string, which the framework counts as a
// value.
void TDAParam::SetIsNull(bool Value) {
  if (FValueCount > 1) {
    if (Value) SetValueCount(1);
    return;
  }
  SetData(Value ? Null() : Variant(String()));
}

// The array collapses to one value first. A blob keeps its object but loses its content.
void TDAParam::Clear() {
  SetValueCount(1);
  if (IsBlob()) {
    if (TBlob* blob = ParamBlob()) blob->Clear();
  } else {
    TParam::Clear();
  }
}

// ---- DML arrays ----------------------------------------------------------------------

void TDAParam::CheckArrayType(TFieldType DataType) {
  CheckParamsArrayType(dynamic_cast<TDAParams*>(Collection()), DataType);
}

// Element objects are released and their slots emptied; the array itself stays.
void TDAParam::FreeValues() {
  if (FValueCount <= 1 || !IsSharedObject()) return;
  for (Integer i = 0; i < FValueCount; ++i) {
    Variant& item = (*FDataPtr)[i];
    if (TSharedObject* obj = HeldObject(item)) {
      item = Variant();
      obj->Release();
    }
  }
}

void TDAParam::DropForeignObjects() {
  for (Integer i = 0; i < FValueCount; ++i) {
    Variant& item = (*FDataPtr)[i];
    if (HeldObject(item)) item = Variant();
  }
}

// The first min(Count, old count) elements move across. Going from 5 to 3 keeps 0..2, and going
// from 3 to 5 adds two empty elements. Objects in a dropped tail must already have been released.
void TDAParam::ResizeValues(int Count) {
  Variant resized = VarArrayCreate({0, Count - 1}, varVariant);
  const int kept = std::min(Count, int(FValueCount));
  for (int i = 0; i < kept; ++i) resized[i] = std::move((*FDataPtr)[i]);
  // In place, so whoever shares the array sees the new one.
  *FDataPtr = std::move(resized);
  RefreshItems();
}

// Zero or a negative count means 1.
void TDAParam::SetValueCount(int Value) {
  if (Value <= 0) Value = 1;
  if (Value == FValueCount) return;
  if (FValueCount <= 1) {
    CheckArrayType(GetDataType());
    if (IsSharedObject()) {
      // Element 0 takes over the single value's object itself, so binary
      // content is not sent through text.
      auto values = std::make_shared<Variant>(VarArrayCreate({0, Value - 1}, varVariant));
      // The object's reference moves to element 0 with no AddRef. FParamObject is cleared so that
      // a later FreeObject does not release it. ParamObject may first create the object from a
      // value the framework part held.
      TSharedObject* obj = ParamObject();
      FParamObject = nullptr;
      if (obj) (*values)[0] = obj->ToVariant();
      SetValues(std::move(values));
      FValueCount = Value;
      return;
    }
    // The old value must be read before the array exists: once the count passes 1, GetAsVariant
    // returns the array.
    const Variant old = GetAsVariant();
    SetValues(std::make_shared<Variant>(VarArrayCreate({0, Value - 1}, varVariant)));
    FreeObject();
    FValueCount = Value;
    // Element 0 goes through its accessor, so it is stored in its type's variant form.
    Values(0)->SetAsVariant(old);
  } else if (Value > 1) {
    CheckArrayType(GetDataType());
    // When shrinking, tail objects are released here because ResizeValues drops their slots
    // without Release.
    if (Value < FValueCount && IsSharedObject()) {
      for (Integer i = Value; i < FValueCount; ++i) {
        Variant& item = (*FDataPtr)[i];
        if (TSharedObject* obj = HeldObject(item)) {
          item = Variant();
          obj->Release();
        }
      }
    }
    ResizeValues(Value);
    FValueCount = Value;
  } else if (IsSharedObject()) {
    // Element 0's object becomes the single value's.
    TSharedObject* obj = HeldObject((*FDataPtr)[0]);
    // With the element holding 1 reference, AddRef makes 2, FreeValues brings it to 1,
    // SetParamObject raises it to 2, and the final Release leaves 1, owned by the parameter.
    if (obj) obj->AddRef();
    FreeValues();
    FValueCount = 1;
    SetValues(nullptr);
    if (obj) {
      SetParamObject(obj);
      obj->Release();
    } else {
      // With no object in element 0, the single value gets a fresh empty object, as SetDataType
      // would give it.
      FreeObject();
      FParamObject = CreateObject();
    }
  } else {
    // Element 0 is copied before the array goes. With the count already 1, SetAsVariant stores it
    // as the single value.
    const Variant first = (*FDataPtr)[0];
    FValueCount = 1;
    SetValues(nullptr);
    SetAsVariant(first);
  }
}

// The pointer refers to the current array and is null for a single value; ResizeValues replaces
// the array.
Variant* TDAParam::GetParamValuePtr(int Index) {
  CheckIndex(Index);
  return FDataPtr ? &(*FDataPtr)[Index] : nullptr;
}

// Currency maps to ftBCD, not ftCurrency; dates map to ftDateTime; both wide string kinds map to
// ftWideString. Unlisted kinds, such as byte arrays and objects, give ftUnknown.
TFieldType TDAParam::GetVarType(TVarType VarType) {
  switch (VarType) {
    case varSmallint: return ftSmallint;
    case varInteger: return ftInteger;
    case varSingle: return ftSingle;
    case varDouble: return ftFloat;
    case varCurrency: return ftBCD;
    case varDate: return ftDateTime;
    case varOleStr:
    case varUString: return ftWideString;
    case varBoolean: return ftBoolean;
    case varShortInt: return ftShortint;
    case varByte: return ftByte;
    case varWord: return ftWord;
    case varLongWord: return ftLongWord;
    case varInt64: return ftLargeint;
    case varString: return ftString;
    case varSQLTimeStamp: return ftTimeStamp;
    case varSQLTimeStampOffset: return ftTimeStampOffset;
    case varFMTBcd: return ftFMTBcd;
    default: return ftUnknown;
  }
}

// ---- copying ------------------------------------------------------------------------

void TDAParam::Assign(const TParam* Source) {
  // A framework parameter is copied through AssignParam alone. A TDAParam also gives its sizes,
  // national flag and encryptor, and, for a single value, shares its object through
  // SetParamObject's added reference.
  if (!Source || Source == this) return;
  const auto* source = dynamic_cast<const TDAParam*>(Source);
  if (!source) {
    AssignParam(Source);
    return;
  }
  AssignParam(Source);
  FSize = source->FSize;
  TParam::SetSize(source->TParam::GetSize());
  if (source->FValueCount <= 1) SetParamObject(source->FParamObject);
  FNational = source->FNational;
  FEncryptor = source->FEncryptor;
}

// Strings are stored as memo text. Anything else throws EConvertError naming both classes, with
// "nil" for a null source.
void TDAParam::AssignObject(const TObject* Source) {
  if (const auto* param = dynamic_cast<const TParam*>(Source)) {
    Assign(param);
  } else if (const auto* field = dynamic_cast<const TField*>(Source)) {
    AssignField(field);
  } else if (const auto* strings = dynamic_cast<const TStrings*>(Source)) {
    SetAsMemo(strings->Text());
  } else {
    throw EConvertError(Format("Cannot assign a %s to a %s", Source ? ObjectClassName(*Source) : String("nil"),
                               ObjectClassName(*this)));
  }
}

// For an array source, the own array is collapsed and cleared, and the type is set before the
// count. Each held object gets an AddRef, which SetValueObject then takes over. For a single
// source, a null clears the value; a framework parameter's value enters a blob through
// SetAsVariant; anything else is stored raw by SetData.
void TDAParam::AssignParam(const TParam* Param) {
  if (!Param || Param == this) return;
  const auto* source = dynamic_cast<const TDAParam*>(Param);
  if (source && source->FValueCount > 1) {
    // A DML array is copied element by element; objects are shared, each
    // element holding a reference of its own.
    const Integer count = source->FValueCount;
    if (FValueCount > 1) SetValueCount(1);
    Clear();
    SetDataType(source->GetDataType());
    SetValueCount(count);
    for (Integer i = 0; i < count; ++i) {
      const Variant& item = (*source->FDataPtr)[i];
      TDAParamValue* value = Values(i);
      if (TSharedObject* obj = HeldObject(item)) {
        obj->AddRef();
        value->SetValueObject(obj);
      } else {
        value->SetAsVariant(item);
      }
    }
  } else {
    CheckSetValue();
    SetDataType(Param->GetDataType());
    if (Param->GetIsNull())
      Clear();
    else if (IsBlob() && !source)
      SetAsVariant(Param->GetAsVariant());
    else
      SetData(Param->GetAsVariant());
  }
  // Bound state and name are copied after the value, because value writers bind; the parameter
  // type is taken only while unknown.
  SetBound(Param->Bound());
  SetName(Param->Name());
  if (ParamType() == ptUnknown) SetParamType(Param->ParamType());
}

void TDAParam::AssignField(const TField* Field) {
  if (!Field) return;
  AssignFieldValue(Field, Field->Value());
  // The dataset's dialect normalises the name once datasets exist here.
  SetName(Field->FieldName());
}

// Fixed-size string fields become fixed-char types, and memo fields larger than 255 become string
// types: an ftMemo field of size 300 becomes ftString. A null value clears instead of being
// stored.
void TDAParam::AssignFieldValue(const TField* Field, const Variant& Value) {
  if (!Field) return;
  TFieldType type = Field->DataType();
  if (const auto* s = dynamic_cast<const TStringField*>(Field); s && type == ftString && s->FixedChar())
    type = ftFixedChar;
  else if (const auto* w = dynamic_cast<const TWideStringField*>(Field); w && type == ftWideString && w->FixedChar())
    type = ftFixedWideChar;
  else if (type == ftMemo && Field->Size() > 255)
    type = ftString;
  else if (type == ftWideMemo && Field->Size() > 255)
    type = ftWideString;
  CheckSetValue();
  SetDataType(type);
  if (Value.IsNull())
    Clear();
  else
    SetAsVariant(Value);
}

void TDAParam::AssignTo(TField* Dest) const {
  if (Dest) Dest->SetValue(GetAsVariant());
}

// ---- files, streams, stored form --------------------------------------------------------

void TDAParam::LoadFromStream(TStream* Stream, TFieldType BlobType) {
  // Only blob-like types are accepted, and any other type throws before anything changes.
  switch (BlobType) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo: break;
    default: throw Exception("Data type is not supported");
  }
  CheckSetValue();
  SetDataType(BlobType);
  // The stream is rewound, so the whole stream is read whatever its position.
  Stream->SetPosition(0);
  auto* blob = dynamic_cast<TBlob*>(ParamObject());
  Assert(blob != nullptr, "DBAccess: Data type is not supported");
  blob->LoadFromStream(Stream);
}

void TDAParam::LoadFromFile(const String& FileName, TFieldType BlobType) {
  // The stream opens read-only and is closed when it leaves scope, on a throw as well.
  TFileStream stream(FileName, fmOpenRead);
  LoadFromStream(&stream, BlobType);
}

// A null buffer or a size of zero or less stores an empty blob.
void TDAParam::SetBlobData(const void* Buffer, int Size) {
  TBytes bytes;
  if (Buffer && Size > 0) bytes.assign(static_cast<const Byte*>(Buffer), static_cast<const Byte*>(Buffer) + Size);
  SetAsBlob(bytes);
}

void TDAParam::SetBlobData(const TBytes& Bytes) {
  // Every byte, zeros included: binary data is not text.
  SetAsBlob(Bytes);
}

// The type is captured once, for the writers and the stored conditions. DataType and ExtDataType
// are mutually exclusive: DataType holds framework ordinals, ExtDataType the ones beyond. Size is
// written only when FSize is nonzero.
void TDAParam::DefineProperties(TFiler* Filer) {
  const TFieldType type = GetDataType();
  Filer->DefineProperty(
      "Name", [this](TReader& R) { SetName(R.ReadString()); }, [this](TWriter& W) { W.WriteString(Name()); }, true);
  Filer->DefineProperty(
      "DataType", [this](TReader& R) { SetDataType(TFieldType(StoredOrdinal(R, ftLastFrameworkType))); },
      [type](TWriter& W) { W.WriteInteger(Integer(type)); }, type <= ftLastFrameworkType);
  Filer->DefineProperty(
      "ParamType", [this](TReader& R) { SetParamType(TParamType(StoredOrdinal(R, ptResult))); },
      [this](TWriter& W) { W.WriteInteger(Integer(ParamType())); }, true);
  Filer->DefineProperty(
      "Size", [this](TReader& R) { SetSize(StoredOrdinal(R, INT32_MAX)); },
      [this](TWriter& W) { W.WriteInteger(GetSize()); }, FSize != 0);
  // DataType cannot hold an ordinal beyond the framework's enumeration.
  Filer->DefineProperty(
      "ExtDataType", [this](TReader& R) { SetDataType(TFieldType(StoredOrdinal(R, 0xFFFF))); },
      [type](TWriter& W) { W.WriteInteger(Integer(type)); }, type > ftLastFrameworkType);
  Filer->DefineProperty(
      "Value", [this](TReader& R) { SetAsVariant(R.ReadVariant()); },
      [this](TWriter& W) {
        // A blob is written as its bytes, or Null when it is missing or empty; only bound single
        // values are written at all.
        if (!IsBlob()) return W.WriteVariant(GetAsVariant());
        TBlob* blob = ParamBlob();
        W.WriteVariant(!blob || blob->IsNull() ? Null() : Variant(blob->GetAsBytes()));
      },
      Bound() && FValueCount <= 1);
}

// ---- TDAParams ----------------------------------------------------------------------------

TDAParams::TDAParams(TObject* Owner) : TParams(Owner) {}

// Every item is a TDAParam, which the static casts below rely on.
TParam* TDAParams::CreateItem() { return new TDAParam(this); }

// A user-checked change becomes a user change. The framework update runs only when
// FNeedsUpdateItem is set.
void TDAParams::Update(TParam* Item) {
  if (FParamsChangeType == ctUserChecked) FParamsChangeType = ctUsers;
  if (FNeedsUpdateItem) TParams::Update(Item);
}

TDAParam* TDAParams::CreateParam(TFieldType FldType, const String& ParamName, TParamType ParamType) {
  // The framework sets the type through the virtual setter, so object types get their object.
  return static_cast<TDAParam*>(TParams::CreateParam(FldType, ParamName, ParamType));
}

// The first parameter's count stands for all of them, since SetValueCount sets each one; an empty
// list gives 1.
int TDAParams::GetValueCount() const { return Count() == 0 ? 1 : Items(0)->GetValueCount(); }

void TDAParams::SetValueCount(int Value) {
  for (int i = 0; i < Count(); ++i) Items(i)->SetValueCount(Value);
}

// The update bracket is closed on a throw as well, and existing parameters are removed before
// reading.
void TDAParams::ReadCollection(TReader& Reader) {
  BeginUpdate();
  try {
    Clear();
    Reader.ReadCollection([this](TReader& Item) { static_cast<TDAParam*>(Add())->DefineProperties(&Item); });
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TDAParams::WriteCollection(TWriter& Writer) const {
  Writer.WriteCollection(Count(), [this](Integer Index, TWriter& Item) { Items(Index)->DefineProperties(&Item); });
}

// In a DML array FParamObject is null, so element objects are not reached here.
void TDAParams::Disconnect() {
  for (int i = 0; i < Count(); ++i)
    if (TSharedObject* obj = Items(i)->FParamObject) obj->Disconnect();
}

}  // namespace varnoth
