// Bulk loader and alerter bases: column descriptions of the target table,
// cell-by-cell delivery in row order, and the event-alerter codes.
#include <memory>

#include "core/MemData.h"
#include "platform/SysUtils.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessLoader.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRProps.h"

namespace varnoth {

// Matches case-insensitively by upper-casing both sides. Returns the position of the first match,
// or -1 when no column has that name.
Integer TCRLoaderColumns::GetColumnIndexByName(const String& Name) const {
  const String upper = AnsiUpperCase(Name);
  for (Integer i = 0; i < Count(); ++i)
    if (AnsiUpperCase(Items(i)->FName) == upper) return i;
  return -1;
}

// Returns null instead of raising, for callers that treat a missing column as a normal case.
TCRLoaderColumn* TCRLoaderColumns::FindColumnByName(const String& Name) const {
  const Integer index = GetColumnIndexByName(Name);
  return index >= 0 ? Items(index) : nullptr;
}

TCRLoaderColumn* TCRLoaderColumns::GetColumnByName(const String& Name) const {
  TCRLoaderColumn* column = FindColumnByName(Name);
  if (!column) throw Exception("Invalid column name");
  return column;
}

TCRLoader::TCRLoader() : FColumns(new TCRLoaderColumns()) {}

TCRLoader::~TCRLoader() { delete FColumns; }

// Numeric-like types keep the field's length as precision, plus its scale. Any other type keeps
// the length as size and the field's byte size as data size. The unused pair stays at zero.
void TCRLoader::FillColumn(TCRLoaderColumn* Column, TFieldDesc* FieldDesc) {
  Column->FActualFieldNo = FieldDesc->ActualFieldNo();
  Column->FName = FieldDesc->Name();
  Column->FDataType = FieldDesc->DataType();
  Column->FSubDataType = FieldDesc->SubDataType();
  const Word type = Column->FDataType;
  // The two ranges depend on the order of the data-type codes: a type whose code falls between
  // either pair of bounds is handled as numeric.
  if ((type >= dtInt8 && type <= dtFloat) || (type >= dtCurrency && type <= dtFMTBCD)) {
    Column->FPrecision = FieldDesc->Length();
    Column->FScale = FieldDesc->Scale();
  } else {
    Column->FSize = FieldDesc->Length();
    Column->FDataSize = FieldDesc->Size();
  }
}

// Only prQuoteNames is accepted. Any other number trips the assert with that number and returns
// false, so subclasses handle their own properties before falling back here.
bool TCRLoader::SetProp(Integer Prop, const Variant& Value) {
  if (Prop != prQuoteNames) {
    Assert(false, IntToStr(Prop));
    return false;
  }
  FQuoteNames = VarToBool(Value);
  return true;
}

bool TCRLoader::GetProp(Integer Prop, Variant& Value) {
  if (Prop != prQuoteNames) {
    Assert(false, IntToStr(Prop));
    return false;
  }
  Value = FQuoteNames;
  return true;
}

TCRLoaderColumnClass TCRLoader::GetColumnClass() const {
  // A lambda without captures converts to the plain function pointer. Overrides return a factory
  // for their own column subclass, which CreateColumns calls once per field.
  return []() { return new TCRLoaderColumn(); };
}

void TCRLoader::CheckTableName() {
  if (Trim(FTableName).empty()) throw Exception("TableName must be defined");
}

// The table name is checked before the row counters are reset and the subclass hook runs. An empty
// name therefore throws with only the release flag cleared.
void TCRLoader::Prepare() {
  FObjectReleaseNeeded = false;
  CheckTableName();
  Reset();
  DoPrepare();
}

// The record count is ignored by the base loader.
void TCRLoader::Prepare(Integer RecordCount) {
  (void)RecordCount;
  Prepare();
}

void TCRLoader::Reset() {
  FLastRow = -1;
  FLoadedRows = 0;
}

// Rows count from 1 while FLastRow counts from 0. With FLastRow -1, only row 1 passes; after it
// FLastRow is 0 and rows 1 or 2 pass. A caller may keep filling the current row or move to the
// next one, but never skip a row or go back.
void TCRLoader::PutColumnData(Integer Col, Integer Row, const Variant& Value) {
  if (Col < 0 || Col >= FColumns->Count()) throw Exception("Invalid column number");
  if (Row < 1 || Row < FLastRow + 1 || Row > FLastRow + 2) throw Exception("Invalid row number");
  if (!IsPutColumnDataAllowed())
    throw Exception("The PutColumnData method must be called from the OnPutData event only");
  // FLastRow is advanced before the subclass stores the value, so it stays advanced even if
  // DoPutColumnData throws.
  FLastRow = Row - 1;
  DoPutColumnData(Col, Row, Value);
}

TObjectPtr<TCRRecordSet> TCRLoader::OpenColumnQuery() {
  Assert(FConnection != nullptr, "CRAccess: loader without connection");
  TObjectPtr<TCRRecordSet> recordSet(FConnection->GetRecordSetClass()());
  recordSet->SetConnection(FConnection);
  recordSet->SetTransaction(FTransaction);
  recordSet->SetProp(prFetchAll, true);
  // The always-false condition returns no rows but the full field list. The table name goes into
  // the text unchanged.
  recordSet->SetSQL("SELECT * FROM " + FTableName + " WHERE 1=0");
  recordSet->Open();
  return recordSet;
}

void TCRLoader::CreateColumns() {
  CheckTableName();
  FColumns->Clear();
  TObjectPtr<TCRRecordSet> recordSet = OpenColumnQuery();
  TFieldDescs& fields = recordSet->Fields();
  for (Integer i = 0; i < fields.Count(); ++i) {
    TFieldDesc* field = fields.Items(i);
    // With FSkipReadOnlyFieldDescs, which is true by default, read-only fields get no column.
    if (field->ReadOnly() && FSkipReadOnlyFieldDescs) continue;
    // The unique_ptr frees the column if FillColumn throws before the list takes ownership.
    std::unique_ptr<TCRLoaderColumn> column(GetColumnClass()());
    FillColumn(column.get(), field);
    FColumns->Add(column.release());
  }
  recordSet->Close();
}

void TCRLoader::CheckColumnsInfo() {
  CheckTableName();
  TObjectPtr<TCRRecordSet> recordSet = OpenColumnQuery();
  for (TCRLoaderColumn* column : *FColumns) {
    // Only columns without a field number, such as columns added by hand, are looked up by name. A
    // name the table lacks leaves -1.
    if (column->FActualFieldNo >= 0) continue;
    if (TFieldDesc* field = recordSet->FindField(column->FName)) column->FActualFieldNo = field->ActualFieldNo();
  }
  recordSet->Close();
}

void TCRLoader::DiscardRow() {
  // Steps back only while the current row lies beyond the loaded count. For example, FLastRow 4
  // with 4 rows loaded becomes 3, so row 5 may be started again.
  if (FLastRow >= FLoadedRows) --FLastRow;
}

// Only shared-object variants are counted. The flag records that a reference taken here needs a
// later release; Prepare clears it.
void TCRLoader::DoAddObjectRef(const Variant& Value) {
  if (Value.VType() != varSharedObject) return;
  if (TSharedObject* object = TSharedObject::FromVariant(Value)) {
    object->AddRef();
    FObjectReleaseNeeded = true;
  }
}

// Pairs with DoAddObjectRef; values that are not shared objects are ignored.
void TCRLoader::DoReleaseObjectRef(const Variant& Value) {
  if (Value.VType() != varSharedObject) return;
  if (TSharedObject* object = TSharedObject::FromVariant(Value)) object->Release();
}

bool TCRAlerter::SetProp(Integer Prop, const Variant& Value) {
  (void)Value;
  // prAutoCommit is accepted and its value ignored. Every other property asserts and returns
  // false.
  if (Prop == prAutoCommit) return true;
  Assert(false, IntToStr(Prop));
  return false;
}

bool TCRAlerter::GetProp(Integer Prop, Variant& Value) {
  (void)Value;
  // The base alerter has no readable property, so every number asserts.
  Assert(false, IntToStr(Prop));
  return false;
}

}  // namespace varnoth
