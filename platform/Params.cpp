// Parameters hold their value as a Variant; the typed setters fix the data
// type the way a command expects it when the value is bound.
#include <cmath>

#include "platform/CodePages.h"
#include "platform/DB.h"
#include "platform/DateTime.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

TFieldType FieldTypeOfVariant(const Variant& v) {
  switch (v.VType() & varTypeMask) {
    case varSmallint: return ftSmallint;
    case varInteger: return ftInteger;
    case varShortInt: return ftShortint;
    case varByte: return ftByte;
    case varWord: return ftWord;
    case varLongWord: return ftLongWord;
    case varInt64:
    case varUInt64: return ftLargeint;
    case varSingle: return ftSingle;
    case varDouble: return ftFloat;
    case varCurrency: return ftBCD;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varOleStr:
    case varUString: return ftWideString;
    case varString: return ftString;
    case varFMTBcd: return ftFMTBcd;
    case varSQLTimeStamp: return ftTimeStamp;
    case varSQLTimeStampOffset: return ftTimeStampOffset;
    case varByte | varArray: return ftBlob;
    default: break;
  }
  if (v.VType() == (varArray | varByte)) return ftBlob;
  return ftUnknown;
}

}  // namespace

TParam::TParam(TParams* Collection, TParamType ParamType) : FCollection(Collection), FParamType(ParamType) {
  if (Collection) Collection->FItems.push_back(this);
}

TParam::~TParam() {
  if (FCollection) std::erase(FCollection->FItems, this);
}

int TParam::Index() const {
  if (!FCollection) return -1;
  for (int i = 0; i < FCollection->Count(); ++i)
    if (FCollection->Items(i) == this) return i;
  return -1;
}

void TParam::ResetToNew(TParamType ParamType) {
  FName.clear();
  FData.Clear();
  FDataType = ftUnknown;
  FParamType = ParamType;
  FSize = 0;
  FPrecision = 0;
  FNumericScale = 0;
  FBound = false;
}

void TParam::SetName(const String& v) {
  FName = v;
  Changed();
}

void TParam::Changed() {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(this);
}

// Converts the current value into the Variant kind of the new type. For example, the string "42"
// moved to ftInteger becomes the integer 42. Types with no case keep the value as it is. Empty or
// null values, and a move to ftUnknown, change only the type.
void TParam::SetDataType(TFieldType Value) {
  if (FDataType == Value) return;
  // Keep the value when it still converts; otherwise it is dropped.
  if (!FData.IsEmpty() && !FData.IsNull() && Value != ftUnknown) {
    try {
      const TFieldType old = FDataType;
      FDataType = Value;
      const Variant v = FData;
      switch (Value) {
        case ftString:
        case ftFixedChar:
        case ftMemo: FData = Variant(VarToStr(v)); break;
        case ftWideString:
        case ftFixedWideChar:
        case ftWideMemo: FData = Variant(VarToWideStr(v)); break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftShortint:
        case ftByte:
        case ftAutoInc: FData = Variant(VarToInteger(v)); break;
        case ftLargeint: FData = Variant(static_cast<long long>(VarToInt64(v))); break;
        case ftFloat:
        case ftSingle:
        case ftExtended: FData = Variant(VarToReal(v)); break;
        case ftBoolean: FData = Variant(VarToBool(v)); break;
        case ftDate:
        case ftTime:
        case ftDateTime: FData = Variant::FromDate(VarToDateTime(v)); break;
        default: (void)old; break;
      }
    } catch (const Exception&) {
      // If the conversion raises an Exception, the value becomes Empty instead of the error
      // propagating. FBound is left as it was.
      FData = Variant();
    }
  }
  FDataType = Value;
  Changed();
}

// The data type is inferred only when none is set, so a type chosen by a typed setter or by
// SetDataType survives. Binding depends only on whether the value is Empty, so a Null value still
// counts as bound.
void TParam::SetAsVariant(const Variant& Value) {
  if (FDataType == ftUnknown) FDataType = FieldTypeOfVariant(Value);
  FData = Value;
  FBound = !Value.IsEmpty();
  Changed();
}

// Null and Empty both read as null, so a parameter that was never set reports null.
bool TParam::GetIsNull() const { return FData.IsNull() || FData.IsEmpty(); }

// Stores Null, not Empty. It keeps the data type and FBound and sends no change notice.
void TParam::Clear() { FData = Null(); }

String TParam::GetAsString() const { return GetIsNull() ? String() : VarToStr(GetAsVariant()); }
// The narrow string types are kept. Any other type, numeric ones included, becomes ftWideString
// before the value is stored.
void TParam::SetAsString(const String& Value) {
  if (FDataType != ftString && FDataType != ftFixedChar && FDataType != ftMemo) FDataType = ftWideString;
  SetAsVariant(Value);
}
AnsiString TParam::GetAsAnsiString() const { return StringToAnsi(GetAsString()); }
// The Ansi text is converted to a String before it is stored. ftFixedChar and ftMemo are kept;
// every other type becomes ftString.
void TParam::SetAsAnsiString(const AnsiString& Value) {
  FDataType = (FDataType == ftFixedChar || FDataType == ftMemo) ? FDataType : ftString;
  SetAsVariant(Variant(AnsiToString(Value)));
}
WideString TParam::GetAsWideString() const { return GetIsNull() ? WideString() : VarToWideStr(GetAsVariant()); }
void TParam::SetAsWideString(const WideString& Value) {
  FDataType = (FDataType == ftFixedWideChar || FDataType == ftWideMemo) ? FDataType : ftWideString;
  SetAsVariant(Value);
}
// Byte arrays come back as stored. Any other non-null value is turned into text and its characters
// are copied one by one into bytes.
TBytes TParam::GetAsBytes() const {
  const Variant v = GetAsVariant();
  if (v.IsNull() || v.IsEmpty()) return {};
  if (v.IsArray()) return v.Bytes();
  const String s = VarToStr(v);
  return TBytes(s.begin(), s.end());
}
// Keeps ftBytes, ftVarBytes, ftBlob or ftGraphic when one is already set; any other type becomes
// ftVarBytes.
void TParam::SetAsBytes(const TBytes& Value) {
  if (FDataType != ftBytes && FDataType != ftVarBytes && FDataType != ftBlob && FDataType != ftGraphic)
    FDataType = ftVarBytes;
  SetAsVariant(Value);
}
// A null reads as 0 rather than raising.
Integer TParam::GetAsInteger() const { return GetIsNull() ? 0 : VarToInteger(GetAsVariant()); }
// The Integer setters differ only in the data type they record. The value is not range-checked
// against that type here.
void TParam::SetAsInteger(Integer Value) {
  FDataType = ftInteger;
  SetAsVariant(Value);
}
void TParam::SetAsSmallInt(Integer Value) {
  FDataType = ftSmallint;
  SetAsVariant(Value);
}
void TParam::SetAsWord(Integer Value) {
  FDataType = ftWord;
  SetAsVariant(Value);
}
void TParam::SetAsShortInt(Integer Value) {
  FDataType = ftShortint;
  SetAsVariant(Value);
}
void TParam::SetAsByte(Integer Value) {
  FDataType = ftByte;
  SetAsVariant(Value);
}
// Reading as a 64-bit integer lets out-of-range values be caught. For example, -1 or 4294967296
// raise ERangeError, while 4294967295 passes.
LongWord TParam::GetAsLongWord() const {
  if (GetIsNull()) return 0;
  const Int64 v = VarToInt64(GetAsVariant());
  if (v < 0 || v > UINT32_MAX) throw ERangeError("Range check error");
  return static_cast<LongWord>(v);
}
void TParam::SetAsLongWord(LongWord Value) {
  FDataType = ftLongWord;
  SetAsVariant(Value);
}
Int64 TParam::GetAsLargeInt() const { return GetIsNull() ? 0 : VarToInt64(GetAsVariant()); }
void TParam::SetAsLargeInt(Int64 Value) {
  FDataType = ftLargeint;
  SetAsVariant(static_cast<long long>(Value));
}
double TParam::GetAsFloat() const { return GetIsNull() ? 0.0 : VarToReal(GetAsVariant()); }
void TParam::SetAsFloat(double Value) {
  FDataType = ftFloat;
  SetAsVariant(Value);
}
// Narrowed from the double reading, so a null reads as 0 and large values lose precision as a
// float does.
Single TParam::GetAsSingle() const { return static_cast<Single>(GetAsFloat()); }
void TParam::SetAsSingle(Single Value) {
  FDataType = ftSingle;
  SetAsVariant(Value);
}
Currency TParam::GetAsCurrency() const { return GetIsNull() ? Currency() : GetAsVariant().AsCurrency(); }
void TParam::SetAsCurrency(Currency Value) {
  FDataType = ftCurrency;
  SetAsVariant(Value);
}
// BCD and currency share the same Currency reading; only the recorded data type differs when the
// value is set.
Currency TParam::GetAsBCD() const { return GetAsCurrency(); }
void TParam::SetAsBCD(Currency Value) {
  FDataType = ftBCD;
  SetAsVariant(Value);
}
TBcd TParam::GetAsFMTBCD() const { return GetIsNull() ? TBcd{} : VarToBcd(GetAsVariant()); }
void TParam::SetAsFMTBCD(const TBcd& Value) {
  FDataType = ftFMTBcd;
  SetAsVariant(VarFMTBcdCreate(Value));
}
bool TParam::GetAsBoolean() const { return !GetIsNull() && VarToBool(GetAsVariant()); }
void TParam::SetAsBoolean(bool Value) {
  FDataType = ftBoolean;
  SetAsVariant(Value);
}
TDateTime TParam::GetAsDateTime() const { return GetIsNull() ? 0.0 : VarToDateTime(GetAsVariant()); }
// Date, time and datetime values are all stored as a date Variant; only FDataType tells them
// apart.
void TParam::SetAsDateTime(TDateTime Value) {
  FDataType = ftDateTime;
  SetAsVariant(Variant::FromDate(Value));
}
void TParam::SetAsDate(TDateTime Value) {
  FDataType = ftDate;
  SetAsVariant(Variant::FromDate(Value));
}
void TParam::SetAsTime(TDateTime Value) {
  FDataType = ftTime;
  SetAsVariant(Variant::FromDate(Value));
}
TSQLTimeStamp TParam::GetAsSQLTimeStamp() const {
  return GetIsNull() ? NullSQLTimeStamp : VarToSQLTimeStamp(GetAsVariant());
}
void TParam::SetAsSQLTimeStamp(const TSQLTimeStamp& Value) {
  FDataType = ftTimeStamp;
  SetAsVariant(VarSQLTimeStampCreate(Value));
}
TSQLTimeStampOffset TParam::GetAsSQLTimeStampOffset() const {
  return GetIsNull() ? NullSQLTimeStampOffset : VarToSQLTimeStampOffset(GetAsVariant());
}
void TParam::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& Value) {
  FDataType = ftTimeStampOffset;
  SetAsVariant(VarSQLTimeStampOffsetCreate(Value));
}
void TParam::SetAsMemo(const String& Value) {
  FDataType = ftMemo;
  SetAsVariant(Value);
}
void TParam::SetAsBlob(const TBytes& Value) {
  FDataType = ftBlob;
  SetAsVariant(Value);
}
// The string goes through SetAsVariant without forcing a string type. A parameter already typed,
// for example ftInteger, keeps that type while holding the string.
void TParam::SetText(const String& Value) { SetAsVariant(Value); }

// Copies all state but keeps this parameter's own name unless it is empty, and its direction
// unless it is ptUnknown. One change notice is sent at the end.
void TParam::Assign(const TParam* Source) {
  if (!Source || Source == this) return;
  if (FName.empty()) FName = Source->Name();
  FDataType = Source->GetDataType();
  if (FParamType == ptUnknown) FParamType = Source->ParamType();
  FData = Source->GetAsVariant();
  FBound = Source->Bound();
  FSize = Source->GetSize();
  FPrecision = Source->Precision();
  FNumericScale = Source->NumericScale();
  Changed();
}

// The value is assigned before the name, and FName is set directly. So the change notice sent
// during the value step sees the old name, and no notice follows the rename.
void TParam::AssignField(const TField* Field) {
  if (!Field) return;
  AssignFieldValue(Field, Field->Value());
  FName = Field->FieldName();
}

void TParam::AssignFieldValue(const TField* Field, const Variant& Value) {
  if (!Field) return;
  // ftAutoInc is recorded as ftInteger.
  FDataType = Field->DataType() == ftAutoInc ? ftInteger : Field->DataType();
  // A null field value is stored through Clear, which leaves FBound alone, so binding is set here
  // explicitly. No change notice is sent on this path.
  if (Value.IsNull()) {
    Clear();
    FBound = true;
  } else {
    SetAsVariant(Value);
  }
}

void TParam::AssignTo(TField* Dest) const {
  if (Dest) Dest->SetValue(GetAsVariant());
}

// ---- TParams -----------------------------------------------------------------

TParams::~TParams() { Clear(); }

// The index is checked first; the EListError text names the bad index, for example 5 in a list of
// 3.
TParam* TParams::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FItems[static_cast<std::size_t>(Index)];
}

// Creating the item already appends it (see the TParam constructor). Update(nullptr) then reports
// the list change.
TParam* TParams::Add() {
  TParam* p = CreateItem();  // the parameter enrols itself
  Update(nullptr);
  return p;
}

// Moves a parameter out of any other collection into this one. Adding one that is already here
// does nothing, so no duplicate entry appears.
void TParams::AddParam(TParam* Param) {
  if (!Param || Param->FCollection == this) return;
  if (Param->FCollection) Param->FCollection->RemoveParam(Param);
  Param->FCollection = this;
  FItems.push_back(Param);
  Update(nullptr);
}

// Does not delete the parameter; the caller owns it afterwards. The back pointer is cleared only
// when the parameter belonged to this list.
void TParams::RemoveParam(TParam* Param) {
  std::erase(FItems, Param);
  if (Param && Param->FCollection == this) Param->FCollection = nullptr;
}

// The name is stored directly, so only the SetDataType step may send a change notice.
TParam* TParams::CreateParam(TFieldType FldType, const String& ParamName, TParamType ParamType) {
  TParam* p = Add();
  p->FName = ParamName;
  p->SetParamType(ParamType);
  p->SetDataType(FldType);
  return p;
}

// Names compare with SameText, ignoring case; when names repeat, the first match wins.
TParam* TParams::FindParam(const String& Name) const {
  for (TParam* p : FItems)
    if (SameText(p->Name(), Name)) return p;
  return nullptr;
}

// The owner is passed to DatabaseError only when it is a component; otherwise it gets null.
TParam* TParams::ParamByName(const String& Name) const {
  TParam* p = FindParam(Name);
  if (!p) {
    const auto* owner = dynamic_cast<const TComponent*>(FOwner);
    DatabaseError(Format("Parameter '%s' not found", Name), owner);
  }
  return p;
}

// A name without ';' returns that parameter's value as is. A list such as "A;B" returns a variant
// array in list order, skipping empty names.
Variant TParams::ParamValues(const String& Names) const {
  if (Names.find(';') == String::npos) return ParamByName(Names)->Value();
  std::vector<Variant> values;
  int pos = 1;
  while (pos <= static_cast<int>(Names.size())) {
    const String n = ExtractFieldName(Names, pos);
    if (!n.empty()) values.push_back(ParamByName(n)->Value());
  }
  return VarArrayOf(values);
}

// Every name is resolved and the count checked before any value is set. Elements are taken from
// the array's low bound onward: with bounds 1..2 and "A;B", A gets element 1 and B gets element 2.
void TParams::SetParamValues(const String& Names, const Variant& Value) {
  if (Names.find(';') == String::npos) {
    ParamByName(Names)->SetValue(Value);
    return;
  }
  std::vector<TParam*> list;
  int pos = 1;
  while (pos <= static_cast<int>(Names.size())) {
    const String n = ExtractFieldName(Names, pos);
    if (!n.empty()) list.push_back(ParamByName(n));
  }
  if (!Value.IsArray() || Value.ElementCount() != static_cast<Integer>(list.size()))
    DatabaseError("Invalid variant value count for the parameters given");
  const Integer lo = Value.LowBound();
  for (std::size_t i = 0; i < list.size(); ++i) list[i]->SetValue(Value.GetElement(lo + static_cast<Integer>(i)));
}

// Each parameter is unlinked before it is deleted, so its destructor does not search the list
// being emptied.
void TParams::Clear() {
  while (!FItems.empty()) {
    TParam* p = FItems.back();
    FItems.pop_back();
    p->FCollection = nullptr;
    delete p;
  }
}

// Items validates Index before the erase, so a bad index raises EListError with the list
// unchanged.
void TParams::Delete(int Index) {
  TParam* p = Items(Index);
  FItems.erase(FItems.begin() + Index);
  p->FCollection = nullptr;
  delete p;
}

// The name and direction are written again after TParam::Assign, which copies them only when the
// new item has none. The update count is released on failure too, so BeginUpdate and EndUpdate
// stay balanced.
void TParams::Assign(const TParams* Source) {
  if (!Source || Source == this) return;
  BeginUpdate();
  try {
    Clear();
    for (TParam* s : Source->FItems) {
      TParam* p = Add();
      p->Assign(s);
      p->FName = s->Name();
      p->SetParamType(s->ParamType());
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Values are matched by name, ignoring case; source parameters with no match are ignored. The
// names of parameters in this list are never changed, and their directions only when ptUnknown.
void TParams::AssignValues(const TParams* Source) {
  if (!Source) return;
  for (TParam* s : Source->FItems)
    if (TParam* p = FindParam(s->Name())) p->Assign(s);
}

// An EndUpdate at zero does nothing; the one that brings the count to zero sends a single
// Update(nullptr).
void TParams::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) Update(nullptr);
}

// Parameters are compared position by position, so the same set in another order is unequal. Names
// compare ignoring case, and values with VarSameValue.
bool TParams::IsEqual(const TParams* Other) const {
  if (!Other || Other->Count() != Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TParam* a = FItems[static_cast<std::size_t>(i)];
    const TParam* b = Other->Items(i);
    if (!SameText(a->Name(), b->Name()) || a->DataType() != b->DataType() || a->ParamType() != b->ParamType() ||
        a->Bound() != b->Bound() || !VarSameValue(a->Value(), b->Value()))
      return false;
  }
  return true;
}

}  // namespace varnoth
