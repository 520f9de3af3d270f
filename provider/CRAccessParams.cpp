// Parameter descriptions on the provider side: one value or an array of
// values per parameter, null state, and encryption of values on the way in.
#include "core/MemDataTypes.h"
#include "platform/SysUtils.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessParams.h"
#include "provider/CRProps.h"

namespace varnoth {

namespace {

// The blob-like types, whose items are held as TBlob objects.
bool IsBlobType(Word dataType) { return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo; }

// Any variant with the by-reference flag is treated as holding a shared object.
bool HoldsObject(const Variant& v) { return (v.VType() & varByRef) != 0; }

}  // namespace

// ---- TDAParamInfo ----

void TDAParamInfo::AssignTo(TCollectionItem* Dest) const {
  // Copies every field when the target is another TDAParamInfo; any other target goes to the base
  // class.
  if (auto* dest = dynamic_cast<TDAParamInfo*>(Dest)) {
    dest->FieldDesc = FieldDesc;
    dest->Old = Old;
    dest->ParamName = ParamName;
    dest->ParamType = ParamType;
    dest->ParamRef = ParamRef;
    dest->SB = SB;
    dest->StartPosition = StartPosition;
    dest->EndPosition = EndPosition;
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

// The factory lambda makes the collection create TDAParamInfo items.
TDAParamsInfo::TDAParamsInfo() : TCollection([]() -> TCollectionItem* { return new TDAParamInfo(); }) {}

// ---- TParamDesc ----

TParamDesc::TParamDesc() = default;

TParamDesc::~TParamDesc() {
  // The encrypted copy belongs to this description and is released here.
  if (FEncryptedBlob) FEncryptedBlob->Release();
  FreeBuffer();
}

void TParamDesc::CheckIndex(Integer Index) const {
  // For a single value, index 0 always passes. With FArraySize 3 and a three-element array,
  // indexes 0 to 2 pass and 3 raises. With an array size of 2 or more and no array attached, every
  // index raises.
  const bool outside = Index < 0 || (Index > 0 && Index >= FArraySize) ||
                       (FArraySize >= 2 && (!FArray || Index >= FArray->ElementCount()));
  if (outside) throw ERangeError("Array index out of range");
}

Variant* TParamDesc::GetItemPtr(Integer Index) {
  CheckIndex(Index);
  // Below two elements, the parameter has one value, kept in FData.
  if (FArraySize < 2) return &FData;
  Variant& array = *FArray;
  // The index counts from 0 whatever the array's lower bound: with bounds 1..3, index 0 reads
  // element 1.
  return &array[array.LowBound() + Index];
}

bool TParamDesc::GetItemNull(Integer Index) {
  if (FArraySize < 2) return GetNull();
  const Variant* item = GetItemPtr(Index);
  // A blob-typed item counts as null when it holds no object, or holds a blob of size 0.
  if (IsBlobType(FDataType)) {
    TSharedObject* object = HoldsObject(*item) ? TSharedObject::FromVariant(*item) : nullptr;
    auto* blob = dynamic_cast<TBlob*>(object);
    return !object || (blob && blob->GetSize() == 0);
  }
  return item->IsEmpty() || item->IsNull();
}

void TParamDesc::SetItemNull(Integer Index, bool Value) {
  // Setting false does nothing. Setting true empties the item, unless it holds an object, which is
  // left in place.
  if (!Value) return;
  Variant* item = GetItemPtr(Index);
  if (!HoldsObject(*item)) item->Clear();
}

TSharedObject* TParamDesc::GetItemObject(Integer Index) {
  const Variant* item = GetItemPtr(Index);
  return HoldsObject(*item) ? TSharedObject::FromVariant(*item) : nullptr;
}

void TParamDesc::SetItemObject(Integer Index, TSharedObject* Value) {
  Variant* item = GetItemPtr(Index);
  TSharedObject* old = HoldsObject(*item) ? TSharedObject::FromVariant(*item) : nullptr;
  // Returning early on the same object keeps its count unchanged; releasing it first could free it
  // before AddRef.
  if (old == Value) return;
  if (old) old->Release();
  // The new object gains a reference after the old one lost its reference; null stores a Null
  // variant.
  if (Value) {
    Value->AddRef();
    *item = Value->ToVariant();
  } else {
    *item = Null();
  }
}

Variant TParamDesc::GetItemValue(Integer Index) { return *GetItemPtr(Index); }

// The value is encrypted on the way in when an encryptor is set.
void TParamDesc::SetItemValue(Integer Index, const Variant& Value) {
  Variant* item = GetItemPtr(Index);
  *item = FEncryptor ? EncryptValue(Value) : Value;
}

// Copies the description and flags, not the value, scale or array. The setters may free the buffer
// when the type or size changes.
void TParamDesc::Assign(const TParamDesc* Source) {
  FName = Source->FName;
  SetDataType(Source->FDataType);
  SetSubDataType(Source->FSubDataType);
  SetParamType(Source->FParamType);
  SetSize(Source->FSize);
  FIsNull = Source->FIsNull;
  FIsBound = Source->FIsBound;
  FConvertEOL = Source->FConvertEOL;
  SetNational(Source->GetNational());
}

// The encrypted blob is released before the buffer is freed. Afterwards FIsNull and FIsBound are
// both true and every other field is back at its default.
void TParamDesc::Reset() {
  if (FEncryptedBlob) {
    FEncryptedBlob->Release();
    FEncryptedBlob = nullptr;
  }
  FreeBuffer();
  FName.clear();
  FDataType = dtUnknown;
  FSubDataType = 0;
  FParamType = pdUnknown;
  FSize = 0;
  FScale = 0;
  FData.Clear();
  FIsNull = true;
  FIsBound = true;
  FConvertEOL = false;
  FNational = false;
  FParamObject = nullptr;
  FArraySize = 0;
  FEncryptor = nullptr;
  FArray.reset();
}

void TParamDesc::Clear() {
  // Shrinks an array parameter to one value; the object pointer is only set to null.
  if (FArraySize > 1) SetArraySize(1);
  if (FParamObject) FParamObject = nullptr;
}

Integer TParamDesc::GetMaxStringSize(TCRConnection* Connection) {
  Variant value;
  // Reads the connection's prMaxStringSize property as an integer.
  Connection->GetProp(prMaxStringSize, value);
  return VarToInteger(value);
}

void TParamDesc::SetDataType(Word Value) {
  // An unchanged value returns early; the buffer is freed only when an array size is set.
  if (Value == FDataType) return;
  if (FArraySize > 0) FreeBuffer();
  FDataType = Value;
}

void TParamDesc::SetArraySize(Integer Value) {
  if (Value == FArraySize) return;
  // Any change frees the buffer, even a change between 0 and 1.
  FreeBuffer();
  FArraySize = Value;
}

void TParamDesc::SetSize(Integer Value) {
  if (Value == FSize) return;
  if (FArraySize > 0) FreeBuffer();
  FSize = Value;
}

// An attached array takes precedence over the single value.
const Variant& TParamDesc::GetValue() const { return FArray ? *FArray : FData; }

void TParamDesc::SetValue(const Variant& Value) {
  // Only a variant array of variants becomes an array value; other arrays, such as byte arrays,
  // are stored as single values.
  if (Value.IsArray() && (Value.VType() & varTypeMask) == varVariant) {
    SetArrayValue(std::make_shared<Variant>(Value));
    return;
  }
  FArray.reset();
  // Assigned directly: a conditional expression would copy the value first.
  if (FEncryptor)
    FData = EncryptValue(Value);
  else
    FData = Value;
  // The null state is taken from the value before encryption.
  FIsNull = Value.IsEmpty() || Value.IsNull();
}

void TParamDesc::SetArrayValue(std::shared_ptr<Variant> Array) {
  Assert(Array && Array->IsArray(), "CRAccess: not an array value");
  // The size comes from the high bound, so bounds 0..4 give 5.
  SetArraySize(Array->HighBound() + 1);
  FArray = std::move(Array);
  FData.Clear();
  // An array value as a whole is never null; per-item null state comes from GetItemNull.
  FIsNull = false;
}

TSharedObject* TParamDesc::GetObject() const {
  // An empty or Null value means no object; anything else must hold one.
  if (FData.IsEmpty() || FData.IsNull()) return nullptr;
  Assert(HoldsObject(FData), "CRAccess: parameter value is not an object");
  return TSharedObject::FromVariant(FData);
}

void TParamDesc::SetObject(TSharedObject* Value) {
  // Only a non-null object is encrypted, and the encrypted copy is stored in its place. Null
  // stores an empty variant, and FIsNull is left unchanged.
  TSharedObject* stored = (FEncryptor && Value) ? EncryptObject(Value) : Value;
  FData = stored ? stored->ToVariant() : Variant();
}

void TParamDesc::SetNull(bool Value) {
  FIsNull = Value;
  // An object value stays in place and only the flag changes. Otherwise true stores Null and false
  // empties the value.
  if (HoldsObject(FData)) return;
  if (Value)
    FData = Null();
  else
    FData.Clear();
}

Variant TParamDesc::EncryptValue(const Variant& Value) {
  Assert(bool(FEncryptor), "CRAccess: no encryptor");
  // Empty and Null values pass through unencrypted.
  if (Value.IsEmpty() || Value.IsNull()) return Value;
  Cardinal size = 0;
  Variant result;
  switch (FDataType) {
    case dtString:
    case dtExtString:
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      const AnsiString text = Value.AsAnsiString();
      size = Cardinal(text.size());
      // String types are passed to the encryptor as dtString, and blob or memo types as raw bytes.
      result = FEncryptor(text.data(), FDataType == dtString || FDataType == dtExtString ? dtString : dtBytes, size);
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const WideString text = Value.AsWideString();
      // Wide text is passed at two bytes per character, so "abc" gives size 6.
      size = Cardinal(text.size() * 2);
      result = FEncryptor(text.data(), dtWideString, size);
      break;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      // A byte array is passed as is; any other value is converted to text first.
      if (Value.VType() == (varArray | varByte)) {
        const TBytes& bytes = Value.Bytes();
        size = Cardinal(bytes.size());
        result = FEncryptor(bytes.data(), dtBytes, size);
      } else {
        const AnsiString text = Value.AsAnsiString();
        size = Cardinal(text.size());
        result = FEncryptor(text.data(), dtBytes, size);
      }
      break;
    }
    default: throw Exception(Format("Data type cannot be encrypted: %s", IntToStr(FDataType)));
  }
  // When size is 0 after the call, for instance for an empty string, the original value is
  // returned instead of the encryptor's result.
  return size == 0 ? Value : result;
}

TSharedObject* TParamDesc::EncryptObject(TSharedObject* Value) {
  auto* blob = dynamic_cast<TBlob*>(Value);
  // Only TBlob objects of a blob type can be encrypted; anything else throws.
  if (!blob || !IsBlobType(FDataType))
    throw Exception(Format("Data type cannot be encrypted: %s", IntToStr(FDataType)));
  // At most one encrypted copy is kept; the previous one is released.
  if (FEncryptedBlob) {
    FEncryptedBlob->Release();
    FEncryptedBlob = nullptr;
  }
  FEncryptedBlob = blob->Clone(false, false);
  Cardinal size = 0;
  Variant result;
  // dtBlob content goes to the encryptor as bytes; memo content goes as wide or narrow text,
  // depending on the blob.
  if (FDataType == dtBlob) {
    const TBytes bytes = blob->GetAsBytes();
    size = Cardinal(bytes.size());
    result = FEncryptor(bytes.data(), dtBytes, size);
  } else if (blob->IsUnicode()) {
    const WideString text = blob->GetAsWideString();
    size = Cardinal(text.size() * 2);
    result = FEncryptor(text.data(), dtWideString, size);
  } else {
    const AnsiString text = blob->GetAsAnsiString();
    size = Cardinal(text.size());
    result = FEncryptor(text.data(), dtString, size);
  }
  // An empty source leaves the clone as made. Otherwise the clone's content is replaced by the
  // result, as text when the encryptor returned a string.
  if (size != 0) {
    if (VarIsStr(result))
      FEncryptedBlob->SetAsAnsiString(result.AsAnsiString());
    else
      FEncryptedBlob->SetAsBytes(result.Bytes());
  }
  // This description owns the copy until the next call, a Reset, or its destruction.
  return FEncryptedBlob;
}

// ---- TParamDescs ----

TParamDesc* TParamDescs::FindParam(const String& Name) const {
  // Names are compared case-insensitively, null entries are skipped, and the first match wins.
  for (TParamDesc* param : *this)
    if (param && SameText(param->GetName(), Name)) return param;
  return nullptr;
}

TParamDesc* TParamDescs::ParamByName(const String& Name) const {
  TParamDesc* param = FindParam(Name);
  // Unlike FindParam, a missing name trips the assert.
  Assert(param != nullptr, "CRAccess: parameter " + Name + " not found");
  return param;
}

// ---- TCRConnections ----

Integer TCRConnections::IndexOf(const TCRConnection* Item) const {
  // Compares pointers, not contents; returns the first matching position, or -1.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == Item) return Integer(i);
  return -1;
}

}  // namespace varnoth
