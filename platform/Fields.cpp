// Field classes: typed accessors over the native value buffers of the table in
// Fields.h. Short values go through stack buffers; only texts longer than the
// stack buffer touch the heap.
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/CodePages.h"
#include "platform/DB.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// One row per standard field type: the enumerator, its display name, the default class name (null
// where there is none), a fixed byte size or one of the ds* size codes, and the factory. Row()
// indexes the table by the enumerator's value, so row N must describe type N.
struct TypeRow {
  TFieldType Type;
  const char* Name;
  const char* ClassName;
  int FixedSize;
  TFieldClass Class;
};

// The one table of default classes and their value sizes (see Fields.h).
const TypeRow kTypes[] = {
    {ftUnknown, "Unknown", nullptr, 0, nullptr},
    {ftString, "String", "TStringField", dsSizePlus1, &MakeField<TStringField>},
    {ftSmallint, "SmallInt", "TSmallintField", 2, &MakeField<TSmallintField>},
    {ftInteger, "Integer", "TIntegerField", 4, &MakeField<TIntegerField>},
    {ftWord, "Word", "TWordField", 2, &MakeField<TWordField>},
    {ftBoolean, "Boolean", "TBooleanField", 2, &MakeField<TBooleanField>},
    {ftFloat, "Float", "TFloatField", 8, &MakeField<TFloatField>},
    {ftCurrency, "Currency", "TCurrencyField", 8, &MakeField<TCurrencyField>},
    {ftBCD, "BCD", "TBCDField", 34, &MakeField<TBCDField>},
    {ftDate, "Date", "TDateField", 4, &MakeField<TDateField>},
    {ftTime, "Time", "TTimeField", 4, &MakeField<TTimeField>},
    {ftDateTime, "DateTime", "TDateTimeField", 8, &MakeField<TDateTimeField>},
    {ftBytes, "Bytes", "TBytesField", dsSize, &MakeField<TBytesField>},
    {ftVarBytes, "VarBytes", "TVarBytesField", dsSizePlus2, &MakeField<TVarBytesField>},
    {ftAutoInc, "AutoInc", "TAutoIncField", 4, &MakeField<TAutoIncField>},
    {ftBlob, "Blob", "TBlobField", 0, &MakeField<TBlobField>},
    {ftMemo, "Memo", "TMemoField", 0, &MakeField<TMemoField>},
    {ftGraphic, "Graphic", "TGraphicField", 0, &MakeField<TGraphicField>},
    {ftFmtMemo, "FmtMemo", "TMemoField", 0, &MakeField<TMemoField>},
    {ftParadoxOle, "ParadoxOle", nullptr, 0, nullptr},
    {ftDBaseOle, "DBaseOle", nullptr, 0, nullptr},
    {ftTypedBinary, "TypedBinary", nullptr, 0, nullptr},
    {ftCursor, "Cursor", nullptr, 0, nullptr},
    {ftFixedChar, "FixedChar", "TStringField", dsSizePlus1, &MakeField<TStringField>},
    {ftWideString, "WideString", "TWideStringField", dsWideSizePlus1, &MakeField<TWideStringField>},
    {ftLargeint, "LargeInt", "TLargeintField", 8, &MakeField<TLargeintField>},
    {ftADT, "ADT", "TADTField", 0, &MakeField<TADTField>},
    {ftArray, "Array", "TArrayField", 0, &MakeField<TArrayField>},
    {ftReference, "Reference", nullptr, 0, nullptr},
    {ftDataSet, "DataSet", nullptr, 0, nullptr},
    {ftOraBlob, "OraBlob", nullptr, 0, nullptr},
    {ftOraClob, "OraClob", nullptr, 0, nullptr},
    {ftVariant, "Variant", "TVariantField", static_cast<int>(sizeof(Variant)), &MakeField<TVariantField>},
    {ftInterface, "Interface", nullptr, 0, nullptr},
    {ftIDispatch, "IDispatch", nullptr, 0, nullptr},
    {ftGuid, "Guid", "TGuidField", dsSizePlus1, &MakeField<TGuidField>},
    {ftTimeStamp, "TimeStamp", "TSQLTimeStampField", 16, &MakeField<TSQLTimeStampField>},
    {ftFMTBcd, "FMTBcd", "TFMTBCDField", 34, &MakeField<TFMTBCDField>},
    {ftFixedWideChar, "FixedWideChar", "TWideStringField", dsWideSizePlus1, &MakeField<TWideStringField>},
    {ftWideMemo, "WideMemo", "TWideMemoField", 0, &MakeField<TWideMemoField>},
    {ftOraTimeStamp, "OraTimeStamp", nullptr, 0, nullptr},
    {ftOraInterval, "OraInterval", nullptr, 0, nullptr},
    {ftLongWord, "LongWord", "TLongWordField", 4, &MakeField<TLongWordField>},
    {ftShortint, "ShortInt", "TShortintField", 1, &MakeField<TShortintField>},
    {ftByte, "Byte", "TByteField", 1, &MakeField<TByteField>},
    {ftExtended, "Extended", "TExtendedField", 8, &MakeField<TExtendedField>},
    {ftConnection, "Connection", nullptr, 0, nullptr},
    {ftParams, "Params", nullptr, 0, nullptr},
    {ftStream, "Stream", nullptr, 0, nullptr},
    {ftTimeStampOffset, "TimeStampOffset", "TSQLTimeStampOffsetField", 20, &MakeField<TSQLTimeStampOffsetField>},
    {ftObject, "Object", nullptr, 0, nullptr},
    {ftSingle, "Single", "TSingleField", 4, &MakeField<TSingleField>},
};
// This checks only the row count. A row that is out of order still compiles but makes Row() return
// the wrong entry, so new rows go in enumerator order.
static_assert(std::size(kTypes) == ftLastStandard + 1);

// Finds a row by direct index. Types beyond ftLastStandard give null, and every caller treats null
// as "no default".
const TypeRow* Row(TFieldType t) {
  return static_cast<int>(t) <= ftLastStandard ? &kTypes[static_cast<int>(t)] : nullptr;
}

// Largest text kept on the stack by the string accessors.
constexpr std::size_t kStackText = 256;
// 1 << 24 is 16,777,216. CheckTypeSize accepts sizes up to and including this value.
constexpr int kMaxFieldSize = 1 << 24;

// Both a Null and an Empty variant count as "no value". Most SetVarValue overrides clear the field
// for either; TVariantField clears only on Empty.
bool IsNullish(const Variant& v) { return v.IsNull() || v.IsEmpty(); }

// An empty vector's data() may be null, and memcpy with a null pointer is
// undefined even for zero bytes.
void CopyBytes(void* To, const void* From, std::size_t Count) {
  // The guard keeps zero-length copies away from memcpy. TBytesField and TVarBytesField pass empty
  // vectors through here.
  if (Count > 0) std::memcpy(To, From, Count);
}

}  // namespace

// A type outside the table can still have a name here. The one special case is
// ftDATimeStampOffset; every other unknown value reads "Unknown".
const char* FieldTypeName(TFieldType type) {
  const TypeRow* r = Row(type);
  if (r) return r->Name;
  return type == ftDATimeStampOffset ? "TimeStampOffset" : "Unknown";
}

// The info array is filled once, on the first call, by the lambda initialising the function-local
// static. C++ runs that initialisation exactly once, even when calls race.
const TFieldClassInfo* FieldClassInfo(TFieldType Type) {
  static TFieldClassInfo infos[ftLastStandard + 1];
  static const bool ready = [] {
    // Rows without a class are filled too. The check on ClassName below keeps them from ever being
    // returned.
    for (const TypeRow& r : kTypes) infos[r.Type] = {r.Type, r.ClassName, r.FixedSize};
    return true;
  }();
  (void)ready;
  const TypeRow* r = Row(Type);
  // Null for types with no default class, such as ftCursor, and for types outside the table.
  return r && r->ClassName ? &infos[static_cast<int>(Type)] : nullptr;
}

// Turns the size codes into bytes, where Size is the declared size. For example, ftString with
// Size 20 gives 21, ftWideString with Size 20 gives 2 * 21 = 42, and ftVarBytes with Size 16 gives
// 18. Fixed types such as ftInteger give their row's size (4) whatever Size is, and blob types
// give 0.
int FieldDataSize(TFieldType Type, int Size) {
  const TypeRow* r = Row(Type);
  if (!r) return 0;
  switch (r->FixedSize) {
    case dsSizePlus1: return Size + 1;
    case dsWideSizePlus1: return 2 * (Size + 1);
    case dsSize: return Size;
    case dsSizePlus2: return Size + 2;
    default: return r->FixedSize;
  }
}

TFieldClass DefaultFieldClass(TFieldType Type) {
  const TypeRow* r = Row(Type);
  return r ? r->Class : nullptr;
}

// ---- TField -------------------------------------------------------------------

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// The field unlinks itself from whichever list holds it, so that list is not left with a dangling
// pointer. TFields::Clear nulls both links before it deletes a field, so this destructor does
// nothing during Clear.
TField::~TField() {
  if (FParentField) FParentField->Fields().Remove(this);
  else if (FDataSet) FDataSet->Fields().Remove(this);
}

// A field under a parent is always detached, even when it is "moved" to the dataset it already
// belongs to. The old and the new dataset must both be inactive, and CheckInactive raises
// otherwise.
void TField::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet && !FParentField) return;
  if (FParentField) {
    // FParentField is still set here, so Remove leaves FDataSet alone. The dataset list is then
    // handled below.
    FParentField->Fields().Remove(this);
    FParentField = nullptr;
  }
  if (FDataSet) {
    FDataSet->CheckInactive();
    // FParentField is null by now, so Remove also clears FDataSet. Add on the new dataset's list
    // then sets it again.
    FDataSet->Fields().Remove(this);
  }
  if (Value) {
    Value->CheckInactive();
    Value->Fields().Add(this);
  }
}

// The field comes out of both possible lists while FParentField still holds the old parent. That
// way Remove clears FDataSet only when there was no parent. Add leaves FDataSet untouched once
// FParentField is set.
void TField::SetParentField(TObjectField* Value) {
  if (Value == FParentField) return;
  if (FDataSet) FDataSet->Fields().Remove(this);
  if (FParentField) FParentField->Fields().Remove(this);
  FParentField = Value;
  if (Value) Value->Fields().Add(this);
}

// Renaming is refused while the owning dataset is active.
void TField::SetFieldName(const String& Value) {
  CheckInactive();
  FFieldName = Value;
}

// Builds a dotted path through the parents. For example, child "City" under "Addr" under "Cust"
// gives "Cust.Addr.City". TObjectField::Bind looks this name up in the field definitions.
String TField::FullName() const {
  if (FParentField) return FParentField->FullName() + "." + FFieldName;
  return FFieldName;
}

// Gives the position within the list that holds the field, either the parent's or the dataset's.
// It is -1 when the field is in neither.
int TField::Index() const {
  if (FParentField) return FParentField->Fields().IndexOf(this);
  return FDataSet ? FDataSet->Fields().IndexOf(this) : -1;
}

void TField::CheckInactive() const {
  if (TDataSet* ds = DataSet()) ds->CheckInactive();
}

// The steps run in a fixed order: inactive check, then the virtual size check (subclasses narrow
// the range), then the store. A refused size leaves the old size in place.
void TField::SetSize(int Value) {
  CheckInactive();
  CheckTypeSize(Value);
  InitSize(Value);
}

void TField::SetFieldKind(TFieldKind Value) {
  CheckInactive();
  FFieldKind = Value;
}

// The base rule allows 0 up to 16,777,216. TGuidField, TBCDField and TFMTBCDField replace it with
// narrower ranges.
void TField::CheckTypeSize(int Value) {
  if (Value < 0 || Value > kMaxFieldSize) DatabaseError(Format("Invalid field size %d", Value), DataSet());
}

int TField::GetDataSize() const { return FieldDataSize(FDataType, FSize); }

// A read-only or detached field is never modifiable. Non-data kinds are editable even when the
// dataset is not, and data fields follow the dataset.
bool TField::CanModify() const {
  TDataSet* ds = DataSet();
  if (FReadOnly || !ds) return false;
  return FFieldKind != fkData || ds->CanModify();
}

// Plain fields have nothing to bind. TObjectField overrides this to number and bind its children.
void TField::Bind(bool) {}

void TField::DataChanged() {
  if (OnChange) OnChange(this);
}

// Leaves the value as it is when detached, when there is no lookup dataset, when that dataset is
// inactive, or when there are no key fields. Otherwise it stores the lookup result for the current
// key values.
void TField::CalcLookupValue() {
  TDataSet* ds = DataSet();
  if (!ds || !FLookupDataSet || !FLookupDataSet->Active() || FKeyFields.empty()) return;
  SetValue(FLookupDataSet->Lookup(FLookupKeyFields, ds->FieldValues(FKeyFields), FLookupResultField));
}

void TField::FocusControl() {
  // The field pointer travels as the event's integer argument. Handlers of deFocusControl cast it
  // back.
  if (TDataSet* ds = DataSet()) ds->DataEvent(deFocusControl, reinterpret_cast<NativeInt>(this));
}

namespace {

// Kept out of line so that the value accessors stay small.
[[noreturn]] __attribute__((noinline, cold)) void NoDataSetError(const TField* f) {
  // Raised by the value accessors when the field is not attached to any dataset.
  DatabaseError(Format("Field '%s' has no dataset", f->DisplayName()));
}

// GetData itself, inlined into the value accessors that every scan calls.
[[gnu::always_inline]] inline bool ReadFieldData(const TField& f, void* Buffer, std::size_t Size,
                                                 bool NativeFormat = true) {
  // A null Buffer is allowed. GetIsNull passes null with size 0 to ask only whether a value
  // exists.
  TDataSet* ds = f.DataSet();
  if (!ds) NoDataSetError(&f);
  // Datasets copy DataSize bytes; a shorter buffer is a caller's bug, not data.
  Assert(!Buffer || !NativeFormat || Size >= static_cast<std::size_t>(f.DataSize()),
         "Value buffer smaller than the field's data size");
  // NativeFormat false asks the dataset for the value in its non-native form. The size assertion
  // above is skipped for that case, because the buffer size then follows the converted type.
  return ds->GetFieldData(const_cast<TField*>(&f), Buffer, Size, NativeFormat);
}

// The rule of the text setters: blank text clears the field and gives
// false; other text is trimmed and Parse reads it into Value. Parse returns
// false for text it refuses, which raises EConvertError "'<Text>' is not a
// valid <What>" quoting the text as given, or raises an error of its own.
template <class T, class Parse>
bool ValueFromText(TField& Field, const String& Text, const char* What, Parse&& parse, T& Value) {
  // Trimming before the blank test means text of only spaces also clears the field. Parse receives
  // the trimmed text, but the error quotes the original. For example, " 12x " gives "' 12x ' is
  // not a valid integer value".
  const String t = Trim(Text);
  if (t.empty()) {
    Field.Clear();
    return false;
  }
  if (!parse(t, Value)) throw EConvertError(Format("'%s' is not a valid %s", Text, What));
  return true;
}

// Adapts TryStrToBcd to the Parse signature that ValueFromText expects. TBCDField and TFMTBCDField
// share it.
bool ParseBcdText(const String& Text, TBcd& Value) { return TryStrToBcd(Text, Value); }

}  // namespace

bool TField::GetData(void* Buffer, std::size_t Size, bool NativeFormat) const {
  return ReadFieldData(*this, Buffer, Size, NativeFormat);
}

// The write path mirrors ReadFieldData: there must be a dataset, and a native buffer must be at
// least DataSize bytes.
void TField::SetData(const void* Buffer, std::size_t Size, bool NativeFormat) {
  TDataSet* ds = DataSet();
  if (!ds) NoDataSetError(this);
  Assert(!Buffer || !NativeFormat || Size >= static_cast<std::size_t>(DataSize()),
         "Value buffer smaller than the field's data size");
  ds->SetFieldData(this, Buffer, Size, NativeFormat);
}

// FValidating points at the buffer under validation only while the handler runs. The cleanup
// resets it even when OnValidate throws. Without a handler nothing is recorded.
void TField::Validate(const void* Buffer, std::size_t) {
  if (!OnValidate) return;
  FValidating = Buffer;
  WithCleanup([&] { OnValidate(this); }, [&] { FValidating = nullptr; });
}

// These three go through the dataset's old and new value buffers. There is no dataset check here,
// so the field must be attached.
Variant TField::OldValue() const { return DataSet()->GetStateFieldValue(dsOldValue, const_cast<TField*>(this)); }
Variant TField::NewValue() const { return DataSet()->GetStateFieldValue(dsNewValue, const_cast<TField*>(this)); }
void TField::SetNewValue(const Variant& v) { DataSet()->SetStateFieldValue(dsNewValue, this, v); }

// A null source or a null value clears the field. Otherwise the value passes through Value, so
// this field's own SetVarValue decides the conversion.
void TField::Assign(const TField* Source) {
  if (!Source || Source->IsNull()) Clear();
  else SetValue(Source->Value());
}

void TField::AccessError(const char* TypeName) const {
  DatabaseError(Format("Cannot access field '%s' as type %s", DisplayName(), TypeName), DataSet());
}

// Null means the dataset reports no data when asked with an empty buffer.
bool TField::GetIsNull() const { return !GetData(nullptr, 0); }
String TField::GetText(bool) const { return GetAsString(); }
// In the base class each typed accessor either reports "Cannot access field ... as type X" or
// routes to a sibling accessor. A subclass overrides only the types its storage supports.
String TField::GetAsString() const { AccessError("String"); }
void TField::SetAsString(const String&) { AccessError("String"); }
// The wide and ANSI forms are conversions around GetAsString/SetAsString. A subclass that
// overrides only the String pair still gets all three.
WideString TField::GetAsWideString() const { return UTF8ToWide(GetAsString()); }
void TField::SetAsWideString(const WideString& v) { SetAsString(WideToUTF8(v)); }
AnsiString TField::GetAsAnsiString() const { return StringToAnsi(GetAsString()); }
void TField::SetAsAnsiString(const AnsiString& v) { SetAsString(AnsiToString(v)); }
Integer TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(Integer) { AccessError("Integer"); }
// LargeInt defaults to the Integer accessors. The setter refuses values outside the 32-bit range
// before narrowing, so 3,000,000,000 gives an access error instead of a wrapped value.
Int64 TField::GetAsLargeInt() const { return GetAsInteger(); }
void TField::SetAsLargeInt(Int64 v) {
  if (v < INT32_MIN || v > INT32_MAX) AccessError("LargeInt");
  SetAsInteger(static_cast<Integer>(v));
}
// The result must fit 0 to 4,294,967,295. A value of -1, for example, raises ERangeError.
LongWord TField::GetAsLongWord() const {
  const Int64 v = GetAsLargeInt();
  if (v < 0 || v > UINT32_MAX) throw ERangeError("Range check error");
  return static_cast<LongWord>(v);
}
void TField::SetAsLongWord(LongWord v) { SetAsLargeInt(v); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
// Currency and BCD default to conversions through double. They are therefore only as exact as a
// double.
Currency TField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }
void TField::SetAsCurrency(Currency v) { SetAsFloat(v.ToDouble()); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
TBcd TField::GetAsBCD() const { return DoubleToBcd(GetAsFloat()); }
void TField::SetAsBCD(const TBcd& v) { SetAsFloat(BcdToDouble(v)); }
// A null field gives NullSQLTimeStamp, not a conversion of a zero date-time.
TSQLTimeStamp TField::GetAsSQLTimeStamp() const {
  return IsNull() ? NullSQLTimeStamp : DateTimeToSQLTimeStamp(GetAsDateTime());
}
void TField::SetAsSQLTimeStamp(const TSQLTimeStamp& v) { SetAsDateTime(SQLTimeStampToDateTime(v)); }
TSQLTimeStampOffset TField::GetAsSQLTimeStampOffset() const {
  return SQLTimeStampToSQLTimeStampOffset(GetAsSQLTimeStamp());
}
void TField::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& v) {
  SetAsSQLTimeStamp(SQLTimeStampOffsetToSQLTimeStamp(v));
}
TBytes TField::GetAsBytes() const { AccessError("Bytes"); }
void TField::SetAsBytes(const TBytes&) { AccessError("Bytes"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }

// ---- TFields ------------------------------------------------------------------

TFields::~TFields() { Clear(); }

// Indexes outside 0 to Count() - 1 raise EListError. Indexes inside the range return the stored
// pointer, which FieldByNumber-style lookups never replace.
TField* TFields::Fields(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FList[static_cast<std::size_t>(Index)];
}

// A field with a parent keeps its FDataSet. Every addition to a dataset's list raises
// deFieldListChange.
void TFields::Add(TField* Field) {
  FList.push_back(Field);
  if (!Field->FParentField) Field->FDataSet = FDataSet;
  if (FDataSet) FDataSet->DataEvent(deFieldListChange, 0);
}

// std::erase removes every occurrence of the pointer. Notification is skipped while the dataset is
// being destroyed.
void TFields::Remove(TField* Field) {
  std::erase(FList, Field);
  if (!Field->FParentField) Field->FDataSet = nullptr;
  if (FDataSet && !FDataSet->HasState(csDestroying)) FDataSet->DataEvent(deFieldListChange, 0);
}

// The list owns its fields. Each one is unlinked before it is deleted, so its destructor's Remove
// finds no list and does not change FList while this loop runs.
void TFields::Clear() {
  while (!FList.empty()) {
    TField* f = FList.back();
    FList.pop_back();
    f->FDataSet = nullptr;
    f->FParentField = nullptr;
    delete f;
  }
}

// The loop walks backwards so that erasing index i leaves the indexes still to be visited
// unchanged. Only lcAutomatic fields are removed and deleted; the others stay in order.
void TFields::ClearAutomatic() {
  for (std::size_t i = FList.size(); i-- > 0;) {
    TField* f = FList[i];
    if (f->LifeCycle() != lcAutomatic) continue;
    FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
    f->FDataSet = nullptr;
    f->FParentField = nullptr;
    delete f;
  }
}

int TFields::IndexOf(const TField* Field) const {
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (FList[i] == Field) return static_cast<int>(i);
  return -1;
}

// The match ignores case, and the first field in list order wins. An empty list gives null.
TField* TFields::FindField(const String& FieldName) const {
  for (TField* f : FList)
    if (SameText(f->FieldName(), FieldName)) return f;
  return nullptr;
}

// Same search as FindField, but a missing name is a database error naming the dataset instead of a
// null result.
TField* TFields::FieldByName(const String& FieldName) const {
  TField* f = FindField(FieldName);
  if (!f) DatabaseError(Format("Field '%s' not found", FieldName), FDataSet);
  return f;
}

// Returns the first field whose FieldNo matches, or null when none does.
TField* TFields::FieldByNumber(int FieldNo) const {
  for (TField* f : FList)
    if (f->FieldNo() == FieldNo) return f;
  return nullptr;
}

// ORs the life-cycle flags of all fields. An empty list gives 0.
TFieldLifeCycles TFields::LifeCycles() const {
  TFieldLifeCycles r = 0;
  for (TField* f : FList) r |= f->LifeCycle();
  return r;
}

// ---- text fields --------------------------------------------------------------

namespace {

// Reads a NUL-terminated text of at most cap - 1 characters into buf.
template <class CharT, class Out>
[[gnu::always_inline]] inline bool ReadTextInto(const TField& f, CharT* buf, std::size_t cap, Out& out) {
  // The string is terminated first, so the scan below stops at once if the dataset writes nothing.
  buf[0] = 0;
  // cap counts characters, and the dataset is told the size in bytes. For char16_t, a cap of 21 is
  // 42 bytes.
  if (!ReadFieldData(f, buf, cap * sizeof(CharT))) return false;
  // For example, with MaxChars 20 the cap is 21. A buffer filled with 21 non-zero characters keeps
  // the first 20.
  buf[cap - 1] = 0;  // a buffer the dataset filled without terminating stays bounded
  // Byte by byte: wide loads of text just written stall on store forwarding.
  const CharT* end = buf;
  while (*end != 0) ++end;
  // Into an empty string, append copies without assign's overlap checks.
  out.append(reinterpret_cast<const typename Out::value_type*>(buf), static_cast<std::size_t>(end - buf));
  // out must be empty, because append adds to what is already there. Callers pass a fresh string
  // or clear it first.
  return true;
}

// Out of line, so that the stack case stays one small function.
template <class CharT, class Out>
__attribute__((noinline)) bool ReadLongText(const TField& f, std::size_t cap, Out& out) {
  // The heap buffer is zero-filled to cap characters, so it has the same terminating rules as the
  // stack buffer.
  std::basic_string<CharT> heap(cap, CharT(0));
  return ReadTextInto(f, heap.data(), cap, out);
}

// Reads a NUL-terminated text of at most MaxChars characters of CharT into
// the empty string out; the stack serves the usual short columns.
template <class CharT, class Out>
bool ReadText(const TField& f, int MaxChars, Out& out) {
  // Room for MaxChars characters plus the terminator. With a 256-character stack, sizes up to 255
  // use the stack and 256 or more use the heap. For char16_t the stack buffer is 512 bytes.
  const std::size_t cap = static_cast<std::size_t>(MaxChars) + 1;
  if (cap > kStackText) return ReadLongText<CharT>(f, cap, out);
  CharT stack[kStackText];
  return ReadTextInto(f, stack, cap, out);
}

// Writes Text cut to MaxChars characters and always terminated.
template <class CharT>
void WriteText(TField& f, int MaxChars, const CharT* text, std::size_t len) {
  // Text longer than MaxChars is cut. For example, MaxChars 5 and "abcdefg" store "abcde".
  const std::size_t n = std::min(len, static_cast<std::size_t>(MaxChars));
  const std::size_t cap = static_cast<std::size_t>(MaxChars) + 1;
  CharT stack[kStackText];
  std::basic_string<CharT> heap;
  CharT* buf = stack;
  if (cap > kStackText) {
    heap.resize(cap);
    buf = heap.data();
  }
  std::memcpy(buf, text, n * sizeof(CharT));
  // Every character after the text up to cap is zeroed. The dataset always receives cap
  // characters, terminated, with no stale stack bytes.
  std::memset(buf + n, 0, (cap - n) * sizeof(CharT));
  // The write is always cap * sizeof(CharT) bytes, which equals DataSize for these types. That
  // satisfies SetData's assertion.
  f.SetData(buf, cap * sizeof(CharT));
}

}  // namespace

// The default size is 20 characters, giving DataSize 21.
TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  InitSize(20);
}

void TStringField::CheckTypeSize(int Value) { TField::CheckTypeSize(Value); }

// Here rather than in DataSet.cpp: it shares the text readers of this file.
bool TDataSet::GetFieldText(TField* Field, AnsiString& Text) {
  // ReadText appends, so the text is emptied first. A null field returns false and leaves the text
  // empty.
  Text.clear();
  return ReadText<char>(*Field, Field->Size(), Text);
}

// Reads through the dataset's GetFieldText rather than ReadText directly. A null value gives an
// empty string.
AnsiString TStringField::GetAsAnsiString() const {
  TDataSet* ds = DataSet();
  if (!ds) NoDataSetError(this);
  AnsiString s;
  ds->GetFieldText(const_cast<TStringField*>(this), s);
  return s;
}

void TStringField::SetAsAnsiString(const AnsiString& v) { WriteText<char>(*this, Size(), v.data(), v.size()); }
String TStringField::GetAsString() const { return AnsiToString(GetAsAnsiString()); }
void TStringField::SetAsString(const String& v) { SetAsAnsiString(StringToAnsi(v)); }
WideString TStringField::GetAsWideString() const { return AnsiToWide(GetAsAnsiString()); }
void TStringField::SetAsWideString(const WideString& v) { SetAsAnsiString(WideToAnsi(v)); }

namespace {

// A text field read as another type: empty text gives the type's zero,
// other text goes to Parse, which raises on text it cannot read.
template <class T, class Parse>
T TextAs(const TStringField& Field, Parse&& parse) {
  // Empty text, which includes a null field, gives the type's zero: 0, 0.0, false, or a TDateTime
  // of 0. Other text goes to the StrTo* function, which raises on text it cannot read.
  const String s = Field.AsString();
  return s.empty() ? T{} : static_cast<T>(parse(s));
}

}  // namespace

Integer TStringField::GetAsInteger() const {
  return TextAs<Integer>(*this, [](const String& s) { return StrToInt(s); });
}
void TStringField::SetAsInteger(Integer v) { SetAsString(IntToStr(v)); }
Int64 TStringField::GetAsLargeInt() const {
  return TextAs<Int64>(*this, [](const String& s) { return StrToInt64(s); });
}
void TStringField::SetAsLargeInt(Int64 v) { SetAsString(IntToStr(v)); }
double TStringField::GetAsFloat() const {
  return TextAs<double>(*this, [](const String& s) { return StrToFloat(s); });
}
void TStringField::SetAsFloat(double v) { SetAsString(FloatToStr(v)); }
bool TStringField::GetAsBoolean() const {
  return TextAs<bool>(*this, [](const String& s) { return StrToBool(s); });
}
void TStringField::SetAsBoolean(bool v) { SetAsString(BoolToStr(v, true)); }
TDateTime TStringField::GetAsDateTime() const {
  return TextAs<TDateTime>(*this, [](const String& s) { return StrToDateTime(s); });
}
void TStringField::SetAsDateTime(TDateTime v) { SetAsString(DateTimeToStr(v)); }
// Unlike GetAsString, this tells null from empty. A null field gives Null, and a stored empty text
// gives an empty string variant.
Variant TStringField::GetAsVariant() const {
  AnsiString s;
  if (!ReadText<char>(*this, Size(), s)) return Null();
  return Variant(AnsiToString(s));
}
// String variants go straight to the ANSI setter without a round trip through String. Every other
// kind is turned into text with VarToStr.
void TStringField::SetVarValue(const Variant& v) {
  if (IsNullish(v)) Clear();
  else if (v.VType() == varString) SetAsAnsiString(v.AsAnsiString());
  else SetAsString(VarToStr(v));
}

TGuidField::TGuidField(TComponent* AOwner) : TStringField(AOwner) {
  SetDataType(ftGuid);
  // The size starts at 38, and CheckTypeSize below refuses any other value. SetSize can only set
  // 38 again.
  InitSize(38);
}

void TGuidField::CheckTypeSize(int Value) {
  if (Value != 38) DatabaseError(Format("Invalid field size %d", Value), DataSet());
}

// The size counts characters. The default 20 stores 42 bytes, per dsWideSizePlus1.
TWideStringField::TWideStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftWideString);
  InitSize(20);
}

void TWideStringField::CheckTypeSize(int Value) { TField::CheckTypeSize(Value); }

WideString TWideStringField::GetAsWideString() const {
  WideString s;
  // The read result is not checked here, so a null field gives an empty string. GetAsVariant is
  // the accessor that tells the two apart.
  ReadText<char16_t>(*this, Size(), s);
  return s;
}
void TWideStringField::SetAsWideString(const WideString& v) {
  WriteText<char16_t>(*this, Size(), v.data(), v.size());
}
String TWideStringField::GetAsString() const { return WideToUTF8(GetAsWideString()); }
void TWideStringField::SetAsString(const String& v) { SetAsWideString(UTF8ToWide(v)); }
AnsiString TWideStringField::GetAsAnsiString() const { return WideToAnsi(GetAsWideString()); }
void TWideStringField::SetAsAnsiString(const AnsiString& v) { SetAsWideString(AnsiToWide(v)); }
Variant TWideStringField::GetAsVariant() const {
  WideString s;
  if (!ReadText<char16_t>(*this, Size(), s)) return Null();
  return Variant(s);
}
void TWideStringField::SetVarValue(const Variant& v) {
  if (IsNullish(v)) Clear();
  else SetAsWideString(VarToWideStr(v));
}

// ---- integers -----------------------------------------------------------------

namespace {

// The default branch covers ftInteger, ftAutoInc and any other type handled as a 32-bit signed
// value.
void TypeRange(TFieldType t, Int64& lo, Int64& hi) {
  switch (t) {
    case ftShortint: lo = INT8_MIN, hi = INT8_MAX; break;
    case ftByte: lo = 0, hi = UINT8_MAX; break;
    case ftSmallint: lo = INT16_MIN, hi = INT16_MAX; break;
    case ftWord: lo = 0, hi = UINT16_MAX; break;
    case ftLongWord: lo = 0, hi = UINT32_MAX; break;
    case ftLargeint: lo = INT64_MIN, hi = INT64_MAX; break;
    default: lo = INT32_MIN, hi = INT32_MAX; break;
  }
}

}  // namespace

TIntegerField::TIntegerField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftInteger); }
TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftSmallint); }
TShortintField::TShortintField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftShortint); }
TByteField::TByteField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftByte); }
TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftWord); }
TAutoIncField::TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftAutoInc); }
TLongWordField::TLongWordField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftLongWord); }
TLargeintField::TLargeintField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftLargeint); }

// The type's own range is intersected with MinValue/MaxValue whenever either one is nonzero. For
// example, ftSmallint with 0..100000 allows 0..32767.
void TIntegerField::CheckRange(Int64 Value) const {
  Int64 lo, hi;
  TypeRange(DataType(), lo, hi);
  if (FMinValue != 0 || FMaxValue != 0) lo = std::max(lo, FMinValue), hi = std::min(hi, FMaxValue);
  if (Value < lo || Value > hi)
    DatabaseError(Format("%d is not a valid value for field '%s'. The allowed range is %d to %d", Value,
                         DisplayName(), lo, hi),
                  DataSet());
}

// Inline: AsInteger in a scan reads through here.
[[gnu::always_inline]] inline bool TIntegerField::ReadValue(Int64& Value) const {
  // The buffer is 8 bytes for every type, enough for ftLargeint. Value is zeroed first, so callers
  // that ignore the result read 0 for a null field.
  alignas(8) std::byte buf[8]{};
  Value = 0;
  if (!ReadFieldData(*this, buf, sizeof buf)) return false;
  // Each case sign- or zero-extends to match the stored width. For example, the bytes FF FF read
  // as 65535 for ftWord and as -1 for ftSmallint.
  switch (DataType()) {
    case ftShortint: { std::int8_t v; std::memcpy(&v, buf, 1); Value = v; break; }
    case ftByte: { std::uint8_t v; std::memcpy(&v, buf, 1); Value = v; break; }
    case ftSmallint: { std::int16_t v; std::memcpy(&v, buf, 2); Value = v; break; }
    case ftWord: { std::uint16_t v; std::memcpy(&v, buf, 2); Value = v; break; }
    case ftLongWord: { std::uint32_t v; std::memcpy(&v, buf, 4); Value = v; break; }
    case ftLargeint: std::memcpy(&Value, buf, 8); break;
    default: { std::int32_t v; std::memcpy(&v, buf, 4); Value = v; break; }
  }
  return true;
}

// The range check comes first, so no cast below ever narrows a value that does not fit. Without
// it, 300 written to ftByte would store 44.
void TIntegerField::WriteValue(Int64 Value) {
  CheckRange(Value);
  alignas(8) std::byte buf[8]{};
  std::size_t n;
  switch (DataType()) {
    case ftShortint: { auto v = static_cast<std::int8_t>(Value); std::memcpy(buf, &v, n = 1); break; }
    case ftByte: { auto v = static_cast<std::uint8_t>(Value); std::memcpy(buf, &v, n = 1); break; }
    case ftSmallint: { auto v = static_cast<std::int16_t>(Value); std::memcpy(buf, &v, n = 2); break; }
    case ftWord: { auto v = static_cast<std::uint16_t>(Value); std::memcpy(buf, &v, n = 2); break; }
    case ftLongWord: { auto v = static_cast<std::uint32_t>(Value); std::memcpy(buf, &v, n = 4); break; }
    case ftLargeint: std::memcpy(buf, &Value, n = 8); break;
    default: { auto v = static_cast<std::int32_t>(Value); std::memcpy(buf, &v, n = 4); break; }
  }
  // Exactly n bytes, the type's fixed size, are handed to the dataset.
  SetData(buf, n);
}

String TIntegerField::GetAsString() const {
  Int64 v;
  return ReadValue(v) ? IntToStr(v) : String();
}
void TIntegerField::SetAsString(const String& v) {
  Int64 n;
  if (ValueFromText(*this, v, "integer value", [](const String& t, Int64& x) { return TryStrToInt64(t, x); }, n))
    WriteValue(n);
}
// A null field reads 0. An ftLongWord or ftLargeint value beyond 32 bits raises ERangeError
// instead of wrapping.
Integer TIntegerField::GetAsInteger() const {
  Int64 v;
  ReadValue(v);
  if (v < INT32_MIN || v > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<Integer>(v);
}
void TIntegerField::SetAsInteger(Integer v) { WriteValue(v); }
Int64 TIntegerField::GetAsLargeInt() const {
  Int64 v;
  ReadValue(v);
  return v;
}
void TIntegerField::SetAsLargeInt(Int64 v) { WriteValue(v); }
double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }
// nearbyint rounds in the current rounding mode, which by default takes ties to even: 2.5 becomes
// 2 and 3.5 becomes 4. The bounds are -2^63 inclusive and 2^63 exclusive, because 2^63 is not an
// Int64. NaN fails both comparisons and is refused.
void TIntegerField::SetAsFloat(double v) {
  const double r = std::nearbyint(v);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    DatabaseError(Format("%s is not a valid value for field '%s'", FloatToStr(v), DisplayName()), DataSet());
  WriteValue(static_cast<Int64>(r));
}
bool TIntegerField::GetAsBoolean() const { return GetAsLargeInt() != 0; }
// The variant's integer kind matches the storage width, so an ftWord field gives an unsigned
// 16-bit variant.
Variant TIntegerField::GetAsVariant() const {
  Int64 v;
  if (!ReadValue(v)) return Null();
  switch (DataType()) {
    case ftShortint: return Variant(static_cast<signed char>(v));
    case ftByte: return Variant(static_cast<unsigned char>(v));
    case ftSmallint: return Variant(static_cast<short>(v));
    case ftWord: return Variant(static_cast<unsigned short>(v));
    case ftLongWord: return Variant(static_cast<unsigned>(v));
    case ftLargeint: return Variant(static_cast<long long>(v));
    default: return Variant(static_cast<int>(v));
  }
}
// String variants are parsed, and floating variants are rounded through SetAsFloat. Other variants
// are read as Int64.
void TIntegerField::SetVarValue(const Variant& v) {
  if (IsNullish(v)) Clear();
  else if (VarIsStr(v)) SetAsString(VarToStr(v));
  else if (VarIsFloat(v)) SetAsFloat(v.AsDouble());
  else if (v.VType() == varUInt64) {
    const UInt64 u = v.AsUInt64();
    // Values above INT64_MAX go to CheckRange as INT64_MAX, which refuses them for every type
    // narrower than ftLargeint.
    if (u > static_cast<UInt64>(INT64_MAX)) CheckRange(INT64_MAX);
    WriteValue(static_cast<Int64>(u));
  } else {
    WriteValue(v.AsInt64());
  }
}

// ---- floating point -----------------------------------------------------------

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftFloat); }
TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftCurrency);
  // Only marks the field as a currency value. Storage stays the 8-byte double of TFloatField.
  SetCurrency(true);
}
TExtendedField::TExtendedField(TComponent* AOwner) : TFloatField(AOwner) { SetDataType(ftExtended); }
TSingleField::TSingleField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftSingle);
  // Seven digits of precision, fewer than the double-backed parent class.
  SetPrecision(7);
}

// A null field reads 0.0.
double TFloatField::GetAsFloat() const {
  double v = 0;
  return ReadFieldData(*this, &v, sizeof v) ? v : 0.0;
}
namespace {
void FloatRangeError(const TField& Field, double Value, double Min, double Max) {
  DatabaseError(Format("%s is not a valid value for field '%s'. The allowed range is %s to %s", FloatToStr(Value),
                       Field.DisplayName(), FloatToStr(Min), FloatToStr(Max)),
                Field.DataSet());
}
}  // namespace

void TFloatField::CheckRange(double Value) const {
  // MinValue and MaxValue both 0 means no bound, so any value, NaN included, is accepted.
  if (FMinValue == 0 && FMaxValue == 0) return;
  // Written so that NaN is refused too.
  if (!(Value >= FMinValue && Value <= FMaxValue)) FloatRangeError(*this, Value, FMinValue, FMaxValue);
}
void TFloatField::SetAsFloat(double v) {
  CheckRange(v);
  SetData(&v, sizeof v);
}
String TFloatField::GetAsString() const { return IsNull() ? String() : FloatToStr(GetAsFloat()); }
void TFloatField::SetAsString(const String& v) {
  // StrToFloat raises its own error, quoting the trimmed text.
  auto parse = [](const String& t, double& x) {
    x = StrToFloat(t);
    return true;
  };
  double d;
  // A blank text clears the field. Otherwise the parsed value still goes through SetAsFloat and so
  // through CheckRange.
  if (ValueFromText(*this, v, "floating point value", parse, d)) SetAsFloat(d);
}
Integer TFloatField::GetAsInteger() const {
  // The value is rounded first, so 2.5 gives 2 by default. NaN and values outside the 32-bit range
  // raise ERangeError.
  const double r = std::nearbyint(GetAsFloat());
  if (!(r >= INT32_MIN && r <= INT32_MAX)) throw ERangeError("Range check error");
  return static_cast<Integer>(r);
}
Int64 TFloatField::GetAsLargeInt() const {
  const double r = std::nearbyint(GetAsFloat());
  // 2^63 itself is excluded because it does not fit Int64.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) throw ERangeError("Range check error");
  return static_cast<Int64>(r);
}
::varnoth::Currency TFloatField::GetAsCurrency() const { return ::varnoth::Currency::FromDouble(GetAsFloat()); }
Variant TFloatField::GetAsVariant() const {
  double v = 0;
  return GetData(&v, sizeof v) ? Variant(v) : Null();
}
void TFloatField::SetVarValue(const Variant& v) {
  if (IsNullish(v)) Clear();
  else if (VarIsStr(v)) SetAsString(VarToStr(v));
  else SetAsFloat(v.AsDouble());
}

// Reads the 4-byte float and widens it. A null field reads 0.0.
double TSingleField::GetAsFloat() const {
  float v = 0;
  return ReadFieldData(*this, &v, sizeof v) ? v : 0.0;
}
// The user range is checked first, then the float range. Infinities and NaN pass the float check
// and convert to their float counterparts. A finite 1e39 is refused with a range error that gives
// the float limits.
void TSingleField::SetAsFloat(double v) {
  CheckRange(v);
  // A finite double beyond the float range has no float value (the cast would be undefined).
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isfinite(v) && (v > kMax || v < -kMax)) FloatRangeError(*this, v, -kMax, kMax);
  const auto f = static_cast<float>(v);
  SetData(&f, sizeof f);
}
Variant TSingleField::GetAsVariant() const {
  float v = 0;
  return GetData(&v, sizeof v) ? Variant(v) : Null();
}

// ---- Boolean ------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

bool TBooleanField::GetAsBoolean() const {
  std::int16_t v = 0;
  // Any nonzero stored value counts as true. A null field reads false.
  return ReadFieldData(*this, &v, sizeof v) && v != 0;
}
void TBooleanField::SetAsBoolean(bool v) {
  // Stored as a 16-bit value: true is -1, with all bits set, and false is 0.
  const std::int16_t w = v ? -1 : 0;
  SetData(&w, sizeof w);
}
String TBooleanField::GetAsString() const {
  if (IsNull()) return {};
  return GetAsBoolean() ? "True" : "False";
}
void TBooleanField::SetAsString(const String& v) {
  // Matching ignores case, so "Y", "yes" and "TRUE" all give true, and "0" or "n" give false.
  // Surrounding spaces have already been trimmed by ValueFromText.
  static const char* const yes[] = {"true", "t", "yes", "y", "1"};
  static const char* const no[] = {"false", "f", "no", "n", "0"};
  // Refused text is a database error naming the field, not a conversion error.
  auto parse = [&](const String& t, bool& b) {
    for (const char* s : yes)
      if (SameText(t, s)) {
        b = true;
        return true;
      }
    for (const char* s : no)
      if (SameText(t, s)) {
        b = false;
        return true;
      }
    DatabaseError(Format("'%s' is not a valid boolean value for field '%s'", v, DisplayName()), DataSet());
  };
  bool b;
  if (ValueFromText(*this, v, "boolean value", parse, b)) SetAsBoolean(b);
}
Variant TBooleanField::GetAsVariant() const {
  std::int16_t v = 0;
  // The 16-bit storage is read directly, so a null field gives Null instead of false.
  return GetData(&v, sizeof v) ? Variant(v != 0) : Null();
}
void TBooleanField::SetVarValue(const Variant& v) {
  if (IsNullish(v)) Clear();
  else if (VarIsStr(v)) SetAsString(VarToStr(v));
  else SetAsBoolean(v.AsBoolean());
}

// ---- BCD ------------------------------------------------------------------------

TBCDField::TBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftBCD);
  // The size starts at 4, and CheckTypeSize allows 0 to 32.
  InitSize(4);
}

void TBCDField::CheckTypeSize(int Value) {
  if (Value < 0 || Value > 32) DatabaseError(Format("Invalid field size %d", Value), DataSet());
}

// Asks for the non-native form in a buffer sized for TBcd, and takes the Currency from the
// buffer's first bytes. A null field leaves Value zeroed and returns false.
bool TBCDField::ReadCurrency(::varnoth::Currency& Value) const {
  alignas(8) std::byte buf[sizeof(TBcd)]{};
  Value = {};
  if (!GetData(buf, sizeof buf, false)) return false;
  std::memcpy(&Value, buf, sizeof Value);
  return true;
}
::varnoth::Currency TBCDField::GetAsCurrency() const {
  ::varnoth::Currency c;
  ReadCurrency(c);
  return c;
}
// Mirrors ReadCurrency. The Currency goes at the start of a zeroed TBcd-sized buffer, written in
// the non-native form.
void TBCDField::SetAsCurrency(::varnoth::Currency v) {
  alignas(8) std::byte buf[sizeof(TBcd)]{};
  std::memcpy(buf, &v, sizeof v);
  SetData(buf, sizeof buf, false);
}
String TBCDField::GetAsString() const {
  ::varnoth::Currency c;
  return ReadCurrency(c) ? CurrToStr(c) : String();
}
void TBCDField::SetAsString(const String& v) {
  TBcd b;
  if (ValueFromText(*this, v, "BCD value", ParseBcdText, b)) SetAsBCD(b);
}
Integer TBCDField::GetAsInteger() const {
  const Int64 v = GetAsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<Integer>(v);
}
// Integer division truncates toward zero, so a value of -2.5 gives -2, not -3.
Int64 TBCDField::GetAsLargeInt() const {
  const Int64 raw = GetAsCurrency().Raw();
  return raw / ::varnoth::Currency::Scale;
}
double TBCDField::GetAsFloat() const { return GetAsCurrency().ToDouble(); }
// A double outside the Currency range, or NaN, makes TryFromDouble fail. That becomes a database
// error naming the field.
void TBCDField::SetAsFloat(double v) {
  ::varnoth::Currency c;
  if (!::varnoth::Currency::TryFromDouble(v, c))
    DatabaseError(Format("%s is not a valid value for field '%s'", FloatToStr(v), DisplayName()), DataSet());
  SetAsCurrency(c);
}
TBcd TBCDField::GetAsBCD() const {
  TBcd b;
  // Converts with precision 32 and the field's Size as the scale argument.
  CurrToBCD(GetAsCurrency(), b, 32, Size());
  return b;
}
void TBCDField::SetAsBCD(const TBcd& v) {
  ::varnoth::Currency c;
  // A BCD value that does not fit a Currency is refused with a database error quoting the value.
  if (!BCDToCurr(v, c))
    DatabaseError(Format("%s is not a valid value for field '%s'", BcdToStr(v), DisplayName()), DataSet());
  SetAsCurrency(c);
}
Variant TBCDField::GetAsVariant() const {
  ::varnoth::Currency c;
  return ReadCurrency(c) ? Variant(c) : Null();
}
// Strings are parsed, FMTBcd variants keep their exact digits through SetAsBCD, and everything
// else is read as a Currency.
void TBCDField::SetVarValue(const Variant& v) {
  if (IsNullish(v)) Clear();
  else if (VarIsStr(v)) SetAsString(VarToStr(v));
  else if (v.VType() == varFMTBcd) SetAsBCD(v.AsBcd());
  else SetAsCurrency(v.AsCurrency());
}

TFMTBCDField::TFMTBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftFMTBcd);
  InitSize(8);
}

// The size may be 0 up to MaxFMTBcdFractionSize, inclusive.
void TFMTBCDField::CheckTypeSize(int Value) {
  if (Value < 0 || Value > MaxFMTBcdFractionSize) DatabaseError(Format("Invalid field size %d", Value), DataSet());
}

TBcd TFMTBCDField::GetAsBCD() const {
  TBcd b{};
  // A null field gives a zero-initialised TBcd.
  if (!GetData(&b, sizeof b)) return TBcd{};
  return b;
}
void TFMTBCDField::SetAsBCD(const TBcd& v) { SetData(&v, sizeof v); }
String TFMTBCDField::GetAsString() const { return IsNull() ? String() : BcdToStr(GetAsBCD()); }
void TFMTBCDField::SetAsString(const String& v) {
  TBcd b;
  if (ValueFromText(*this, v, "BCD value", ParseBcdText, b)) SetAsBCD(b);
}
Integer TFMTBCDField::GetAsInteger() const { return BcdToInteger(GetAsBCD(), true); }
Int64 TFMTBCDField::GetAsLargeInt() const { return BcdToInt64(GetAsBCD(), true); }
double TFMTBCDField::GetAsFloat() const { return BcdToDouble(GetAsBCD()); }
::varnoth::Currency TFMTBCDField::GetAsCurrency() const {
  ::varnoth::Currency c;
  // Values beyond the Currency range raise EBcdOverflowException instead of being cut.
  if (!BCDToCurr(GetAsBCD(), c)) throw EBcdOverflowException("BCD overflow");
  return c;
}
void TFMTBCDField::SetAsCurrency(::varnoth::Currency v) {
  TBcd b;
  CurrToBCD(v, b);
  SetAsBCD(b);
}
Variant TFMTBCDField::GetAsVariant() const {
  TBcd b{};
  return GetData(&b, sizeof b) ? VarFMTBcdCreate(b) : Null();
}
void TFMTBCDField::SetVarValue(const Variant& v) {
  if (IsNullish(v)) Clear();
  else if (VarIsStr(v)) SetAsString(VarToStr(v));
  else SetAsBCD(VarToBcd(v));
}

// ---- dates and times ------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftDateTime); }
TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftDate); }
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftTime); }

// With NativeFormat false the dataset delivers a full 8-byte TDateTime, even for ftDate and
// ftTime, whose native form is 4 bytes. A null field reads 0.0.
TDateTime TDateTimeField::GetAsDateTime() const {
  alignas(8) TDateTime v = 0;
  return GetData(&v, sizeof v, false) ? v : 0.0;
}
void TDateTimeField::SetAsDateTime(TDateTime v) {
  // Infinities and NaN are refused before anything is written.
  if (!std::isfinite(v)) DatabaseError(Format("Invalid value for field '%s'", DisplayName()), DataSet());
  SetData(&v, sizeof v, false);
}
String TDateTimeField::GetAsString() const {
  alignas(8) TDateTime v = 0;
  if (!GetData(&v, sizeof v, false)) return {};
  // The text format follows the data type: date only, time only, or both.
  if (DataType() == ftDate) return DateToStr(v);
  if (DataType() == ftTime) return TimeToStr(v);
  return DateTimeToStr(v);
}
void TDateTimeField::SetAsString(const String& v) {
  // The parser matches the data type. A time-only text is refused by an ftDate field because
  // TryStrToDate fails on it.
  auto parse = [this](const String& t, TDateTime& d) {
    if (DataType() == ftDate) return TryStrToDate(t, d);
    return DataType() == ftTime ? TryStrToTime(t, d) : TryStrToDateTime(t, d);
  };
  TDateTime d;
  if (ValueFromText(*this, v, "date and time", parse, d)) SetAsDateTime(d);
}
TSQLTimeStamp TDateTimeField::GetAsSQLTimeStamp() const {
  alignas(8) TDateTime v = 0;
  return GetData(&v, sizeof v, false) ? DateTimeToSQLTimeStamp(v) : NullSQLTimeStamp;
}
void TDateTimeField::SetAsSQLTimeStamp(const TSQLTimeStamp& v) { SetAsDateTime(SQLTimeStampToDateTime(v)); }
Variant TDateTimeField::GetAsVariant() const {
  alignas(8) TDateTime v = 0;
  return GetData(&v, sizeof v, false) ? Variant::FromDate(v) : Null();
}
void TDateTimeField::SetVarValue(const Variant& v) {
  // Strings are parsed, SQL timestamps keep their own conversion, and all other variants go
  // through VarToDateTime.
  if (IsNullish(v)) Clear();
  else if (VarIsStr(v)) SetAsString(VarToStr(v));
  else if (v.VType() == varSQLTimeStamp) SetAsSQLTimeStamp(v.AsSQLTimeStamp());
  else SetAsDateTime(VarToDateTime(v));
}

TSQLTimeStampField::TSQLTimeStampField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftTimeStamp); }

TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const {
  TSQLTimeStamp ts{};
  return GetData(&ts, sizeof ts) ? ts : NullSQLTimeStamp;
}
void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& v) {
  // The timestamp is checked by CheckSqlTimeStamp before it is stored, so a refused value leaves
  // the field unchanged.
  CheckSqlTimeStamp(v);
  SetData(&v, sizeof v);
}
TDateTime TSQLTimeStampField::GetAsDateTime() const {
  TSQLTimeStamp ts{};
  // A null field reads 0.0.
  return GetData(&ts, sizeof ts) ? SQLTimeStampToDateTime(ts) : 0.0;
}
void TSQLTimeStampField::SetAsDateTime(TDateTime v) { SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(v)); }
String TSQLTimeStampField::GetAsString() const {
  TSQLTimeStamp ts{};
  return GetData(&ts, sizeof ts) ? DateTimeToStr(SQLTimeStampToDateTime(ts)) : String();
}
void TSQLTimeStampField::SetAsString(const String& v) {
  // StrToSQLTimeStamp reads the text as given and raises its own error.
  auto parse = [&v](const String&, TSQLTimeStamp& x) {
    x = StrToSQLTimeStamp(v);
    return true;
  };
  TSQLTimeStamp ts;
  if (ValueFromText(*this, v, "timestamp", parse, ts)) SetAsSQLTimeStamp(ts);
}
Variant TSQLTimeStampField::GetAsVariant() const {
  TSQLTimeStamp ts{};
  return GetData(&ts, sizeof ts) ? VarSQLTimeStampCreate(ts) : Null();
}
void TSQLTimeStampField::SetVarValue(const Variant& v) {
  if (IsNullish(v)) Clear();
  else if (VarIsStr(v)) SetAsString(VarToStr(v));
  else if (v.VType() == varSQLTimeStamp) SetAsSQLTimeStamp(v.AsSQLTimeStamp());
  else SetAsDateTime(VarToDateTime(v));
}

TSQLTimeStampOffsetField::TSQLTimeStampOffsetField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftTimeStampOffset);
}

TSQLTimeStampOffset TSQLTimeStampOffsetField::GetAsSQLTimeStampOffset() const {
  TSQLTimeStampOffset ts{};
  return GetData(&ts, sizeof ts) ? ts : NullSQLTimeStampOffset;
}
void TSQLTimeStampOffsetField::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& v) {
  // Only the date and time parts are checked. The offset is stored as given.
  CheckSqlTimeStamp(SQLTimeStampOffsetToSQLTimeStamp(v));
  SetData(&v, sizeof v);
}
TSQLTimeStamp TSQLTimeStampOffsetField::GetAsSQLTimeStamp() const {
  // A null field gives NullSQLTimeStamp instead of converting an empty offset value.
  return IsNull() ? NullSQLTimeStamp : SQLTimeStampOffsetToSQLTimeStamp(GetAsSQLTimeStampOffset());
}
void TSQLTimeStampOffsetField::SetAsSQLTimeStamp(const TSQLTimeStamp& v) {
  SetAsSQLTimeStampOffset(SQLTimeStampToSQLTimeStampOffset(v));
}
TDateTime TSQLTimeStampOffsetField::GetAsDateTime() const {
  return IsNull() ? 0.0 : SQLTimeStampToDateTime(GetAsSQLTimeStamp());
}
void TSQLTimeStampOffsetField::SetAsDateTime(TDateTime v) {
  // Plain date-times are stored with a zero hour and minute offset.
  SetAsSQLTimeStampOffset(DateTimeToSQLTimeStampOffset(v, 0, 0));
}
String TSQLTimeStampOffsetField::GetAsString() const {
  return IsNull() ? String() : DateTimeToStr(GetAsDateTime());
}
Variant TSQLTimeStampOffsetField::GetAsVariant() const {
  TSQLTimeStampOffset ts{};
  return GetData(&ts, sizeof ts) ? VarSQLTimeStampOffsetCreate(ts) : Null();
}
void TSQLTimeStampOffsetField::SetVarValue(const Variant& v) {
  // There is no string branch. Strings and every other kind go through VarToSQLTimeStamp.
  if (IsNullish(v)) Clear();
  else if (v.VType() == varSQLTimeStampOffset) SetAsSQLTimeStampOffset(v.AsSQLTimeStampOffset());
  else SetAsSQLTimeStamp(VarToSQLTimeStamp(v));
}

// ---- bytes --------------------------------------------------------------------------

String TBinaryField::GetAsString() const {
  const TBytes b = GetAsBytes();
  // The bytes become characters one to one, with no code-page conversion.
  return String(reinterpret_cast<const char*>(b.data()), b.size());
}
void TBinaryField::SetAsString(const String& v) { SetAsBytes(TBytes(v.begin(), v.end())); }
Variant TBinaryField::GetAsVariant() const { return IsNull() ? Null() : Variant(GetAsBytes()); }
// String variants store their characters as bytes, and array variants store their bytes. Any other
// kind is an access error.
void TBinaryField::SetVarValue(const Variant& v) {
  if (IsNullish(v)) Clear();
  else if (VarIsStr(v)) SetAsString(VarToStr(v));
  else if (v.IsArray()) SetAsBytes(v.Bytes());
  else AccessError("Bytes");
}

TBytesField::TBytesField(TComponent* AOwner) : TBinaryField(AOwner) {
  SetDataType(ftBytes);
  InitSize(16);
}
TBytes TBytesField::GetAsBytes() const {
  // The vector always has Size bytes, and a null field returns an empty vector.
  TBytes b(static_cast<std::size_t>(Size()));
  if (!GetData(b.data(), b.size())) b.clear();
  return b;
}
void TBytesField::SetAsBytes(const TBytes& v) {
  TBytes b(static_cast<std::size_t>(Size()));
  // Input shorter than Size is padded with zeros, and longer input is cut. For example, with Size
  // 16, 3 bytes store those 3 followed by 13 zeros.
  CopyBytes(b.data(), v.data(), std::min(v.size(), b.size()));
  SetData(b.data(), b.size());
}

TVarBytesField::TVarBytesField(TComponent* AOwner) : TBinaryField(AOwner) {
  SetDataType(ftVarBytes);
  InitSize(16);
}
TBytes TVarBytesField::GetAsBytes() const {
  // The layout is a 2-byte length in host byte order, followed by up to Size bytes of data.
  TBytes b(static_cast<std::size_t>(Size()) + 2);
  if (!GetData(b.data(), b.size())) return {};
  std::uint16_t len;
  std::memcpy(&len, b.data(), 2);
  // Never trust the stored length beyond the field's size.
  const std::size_t n = std::min<std::size_t>(len, static_cast<std::size_t>(Size()));
  return TBytes(b.begin() + 2, b.begin() + 2 + static_cast<std::ptrdiff_t>(n));
}
void TVarBytesField::SetAsBytes(const TBytes& v) {
  // The length is capped by Size and by 65,535, the largest value the 2-byte prefix holds.
  const std::size_t n = std::min({v.size(), static_cast<std::size_t>(Size()), std::size_t{0xFFFF}});
  TBytes b(static_cast<std::size_t>(Size()) + 2);
  const auto len = static_cast<std::uint16_t>(n);
  std::memcpy(b.data(), &len, 2);
  CopyBytes(b.data() + 2, v.data(), n);
  SetData(b.data(), b.size());
}

// ---- blobs ------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBlob); }
TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftMemo); }
TWideMemoField::TWideMemoField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftWideMemo); }
TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftGraphic); }

// A blob's null state comes from the plain GetData test, not from the size of its stream.
bool TBlobField::GetIsNull() const { return TField::GetIsNull(); }

Int64 TBlobField::BlobSize() const {
  auto s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  // A dataset that gives no stream reports size 0. DataSet() is not checked, so the field must be
  // attached.
  return s ? s->Size() : 0;
}

TBytes TBlobField::GetAsBytes() const {
  auto s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  TBytes b;
  if (!s) return b;
  // Read in chunks: the stream's own size report is not trusted for allocation.
  Byte chunk[4096];
  for (;;) {
    const Integer n = s->Read(chunk, sizeof chunk);
    if (n <= 0) break;
    // The result grows by whatever each read returns. A read of 0 or less ends the loop.
    b.insert(b.end(), chunk, chunk + n);
  }
  return b;
}
void TBlobField::SetAsBytes(const TBytes& v) {
  auto s = DataSet()->CreateBlobStream(this, bmWrite);
  // Without a stream nothing is written and the field is not marked modified.
  if (!s) return;
  std::size_t done = 0;
  while (done < v.size()) {
    // Each write is at most 1,048,576 bytes, so the count always fits Integer. A short write
    // raises EWriteError, leaving part of the data written.
    const auto n = static_cast<Integer>(std::min<std::size_t>(v.size() - done, 1 << 20));
    if (s->Write(v.data() + done, n) != n) throw EWriteError("Stream write error");
    done += static_cast<std::size_t>(n);
  }
  SetModified(true);
}
void TBlobField::LoadFromStream(TStream& Stream) {
  TBytes b;
  Byte chunk[4096];
  // The stream is read from its start, whatever its current position.
  Stream.Seek(0, soBeginning);
  for (;;) {
    const Integer n = Stream.Read(chunk, sizeof chunk);
    if (n <= 0) break;
    b.insert(b.end(), chunk, chunk + n);
  }
  SetAsBytes(b);
}
void TBlobField::SaveToStream(TStream& Stream) const {
  const TBytes b = GetAsBytes();
  // Nothing is written for an empty or null blob.
  if (!b.empty()) Stream.Write(b.data(), static_cast<Integer>(b.size()));
}

// Only these two types hold ANSI text that is converted to and from String. Other blobs pass raw
// bytes, and ftWideMemo has its own overrides.
static bool IsMemoType(TFieldType t) { return t == ftMemo || t == ftFmtMemo; }

AnsiString TBlobField::GetAsAnsiString() const {
  const TBytes b = GetAsBytes();
  return AnsiString(reinterpret_cast<const char*>(b.data()), b.size());
}
void TBlobField::SetAsAnsiString(const AnsiString& v) { SetAsBytes(TBytes(v.begin(), v.end())); }
String TBlobField::GetAsString() const {
  const TBytes b = GetAsBytes();
  const std::string_view raw(reinterpret_cast<const char*>(b.data()), b.size());
  // Memo bytes are treated as ANSI text and converted. Any other blob returns its bytes as they
  // are.
  if (IsMemoType(DataType())) return AnsiToString(AnsiStringView(raw.data(), raw.size()));
  return String(raw);
}
void TBlobField::SetAsString(const String& v) {
  if (IsMemoType(DataType())) SetAsAnsiString(StringToAnsi(v));
  else SetAsBytes(TBytes(v.begin(), v.end()));
}
WideString TBlobField::GetAsWideString() const { return UTF8ToWide(GetAsString()); }
void TBlobField::SetAsWideString(const WideString& v) { SetAsString(WideToUTF8(v)); }
Variant TBlobField::GetAsVariant() const {
  // A null blob gives Null. Memo types give text, and other blobs give a byte array.
  if (IsNull()) return Null();
  if (IsMemoType(DataType())) return Variant(GetAsString());
  return Variant(GetAsBytes());
}
void TBlobField::SetVarValue(const Variant& v) {
  if (IsNullish(v)) Clear();
  else if (VarIsStr(v)) SetAsString(VarToStr(v));
  else if (v.IsArray()) SetAsBytes(v.Bytes());
  else SetAsString(VarToStr(v));
}

WideString TWideMemoField::GetAsWideString() const {
  const TBytes b = GetAsBytes();
  // Two bytes per character. An odd trailing byte is dropped, so 5 bytes give 2 characters.
  WideString w(b.size() / 2, u'\0');
  CopyBytes(w.data(), b.data(), w.size() * 2);
  return w;
}
void TWideMemoField::SetAsWideString(const WideString& v) {
  // Each character is stored as its two bytes in host byte order.
  TBytes b(v.size() * 2);
  CopyBytes(b.data(), v.data(), b.size());
  SetAsBytes(b);
}
String TWideMemoField::GetAsString() const { return WideToUTF8(GetAsWideString()); }
void TWideMemoField::SetAsString(const String& v) { SetAsWideString(UTF8ToWide(v)); }
Variant TWideMemoField::GetAsVariant() const { return IsNull() ? Null() : Variant(GetAsWideString()); }

// ---- variants and objects -----------------------------------------------------------

TVariantField::TVariantField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftVariant); }

Variant TVariantField::GetAsVariant() const {
  Variant v;
  // A null field gives Null rather than an Empty variant.
  if (!GetData(&v, sizeof v)) return Null();
  return v;
}
void TVariantField::SetVarValue(const Variant& v) {
  // Only an Empty variant clears the field. A Null variant is passed to SetData as a value.
  if (v.IsEmpty()) Clear();
  else SetData(&v, sizeof v);
}

// The child list is built with no dataset, so Add and Remove on it raise no dataset events.
TObjectField::TObjectField(TComponent* AOwner) : TField(AOwner), FFields(std::make_unique<TFields>(nullptr)) {}
// Clear deletes the children while this object is still whole. Their links are nulled first, so
// their destructors do not reach back into this list.
TObjectField::~TObjectField() { FFields->Clear(); }
TADTField::TADTField(TComponent* AOwner) : TObjectField(AOwner) { SetDataType(ftADT); }
TArrayField::TArrayField(TComponent* AOwner) : TObjectField(AOwner) { SetDataType(ftArray); }

// The object counts as null only when every child is null. With no children it is null.
bool TObjectField::GetIsNull() const {
  for (TField* f : *FFields)
    if (!f->IsNull()) return false;
  return true;
}
Variant TObjectField::GetAsVariant() const {
  std::vector<Variant> values;
  // The array follows child order, one element per child.
  for (TField* f : *FFields) values.push_back(f->Value());
  return VarArrayOf(values);
}
void TObjectField::SetVarValue(const Variant& v) {
  // A Null or Empty variant clears every child but not the object field itself.
  if (IsNullish(v)) {
    for (TField* f : *FFields) f->Clear();
    return;
  }
  if (!v.IsArray()) AccessError("Variant");
  const Integer lo = v.LowBound();
  // Elements are taken from the array's low bound onward. Extra elements or extra children are
  // left alone. For example, bounds 1..5 with 3 children assign elements 1, 2 and 3.
  const Integer n = std::min<Integer>(v.ElementCount(), FFields->Count());
  for (Integer i = 0; i < n; ++i) FFields->Fields(i)->SetValue(v.GetElement(lo + i));
}
void TObjectField::Bind(bool Binding) {
  TDataSet* ds = DataSet();
  for (TField* f : *FFields) {
    // When binding, each child's field number comes from the field definition found under its full
    // dotted name, and a missing definition is an error. With no dataset the numbers are left as
    // they are.
    if (Binding && ds) {
      TFieldDef* def = ds->FieldDefList().Find(f->FullName());
      if (!def) DatabaseError(Format("Field '%s' not found", f->FullName()), ds);
      f->SetFieldNo(def->FieldNo());
    } else if (!Binding) {
      // Unbinding resets each child's field number to 0.
      f->SetFieldNo(0);
    }
    // Each child binds in turn, so nested object fields number their own children as well.
    f->Bind(Binding);
    f->SetBoundDataSize(Binding);
  }
}

}  // namespace varnoth
