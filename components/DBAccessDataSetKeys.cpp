// The dataset's key search: the current record's key, FindKey and
// FindNearest, GotoCurrent, LocateEx over fields or descriptors, and keeping
// the current record across Filtered changes.
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessDataSetPrivate.h"
#include "platform/SysUtils.h"

namespace varnoth {

// Requires a record set. KeyFields is filled in parallel with KeyFieldDescs, and an entry is
// nullptr where the dataset has no TField for that descriptor.
void TCustomDADataSet::GetCurrentKeys(TCRFieldDescArray& KeyFieldDescs, std::vector<TField*>& KeyFields) {
  Assert(FIRecordSet != nullptr);
  FIRecordSet->GetKeyFieldDescs(KeyFieldDescs);
  if (KeyFieldDescs.empty()) {
    // Without a key every plain data column identifies the record.
    TCRFieldDescArray data;
    // Blob and object columns are skipped because their values cannot be compared as key values.
    FIRecordSet->GetDataFieldDescs(data);
    for (TCRFieldDesc* desc : data)
      if (!desc->IsBlob() && !desc->IsObject()) KeyFieldDescs.push_back(desc);
  }
  KeyFields.assign(KeyFieldDescs.size(), nullptr);
  for (std::size_t i = 0; i < KeyFieldDescs.size(); ++i) KeyFields[i] = GetField(KeyFieldDescs[i]);
}

// One key field: a single value, as the locate functions take it; several: an array.
void TCustomDADataSet::GetCurrentValues(const TCRFieldDescArray& KeyFieldDescs, Variant& Values) {
  // Values stays Unassigned when there are no key descriptors. Each element stays Unassigned when
  // there is no active record.
  Values = Unassigned();
  if (KeyFieldDescs.empty()) return;
  std::vector<Variant> values(KeyFieldDescs.size(), Unassigned());
  std::byte* rec = nullptr;
  if (GetActiveRecBuf(rec))
    for (std::size_t i = 0; i < KeyFieldDescs.size(); ++i) Data->GetMappedFieldAsVariant(KeyFieldDescs[i], rec, values[i]);
  // One key gives a scalar, and two keys give a two-element variant array in descriptor order.
  Values = values.size() == 1 ? values[0] : VarArrayOf(values);
}

void TCustomDADataSet::GetCurrentKeysAndValues(TCRFieldDescArray& KeyFieldDescs, std::vector<TField*>& KeyFields,
                                               Variant& Values) {
  GetCurrentKeys(KeyFieldDescs, KeyFields);
  GetCurrentValues(KeyFieldDescs, Values);
}

void TCustomDADataSet::GetKeyFieldNames(TStrings& List) {
  // Nothing is added when the dataset is inactive. The list is not cleared first, so names are
  // appended to what it already holds.
  if (!Active() || !FIRecordSet) return;
  TCRFieldDescArray descs;
  FIRecordSet->GetKeyFieldDescs(descs);
  for (TCRFieldDesc* desc : descs) List.Add(desc->ActualName());
}

namespace {

// One argument of FindKey as a key value; Position names it in the error.
Variant KeyArgValue(const TKeyArg& Arg, std::size_t Position, const TComponent* Component) {
  switch (Arg.Kind()) {
    case TKeyArg::kaInteger:
    case TKeyArg::kaBoolean:
    case TKeyArg::kaInt64:
    case TKeyArg::kaCurrency:
    case TKeyArg::kaExtended:
    case TKeyArg::kaChar:
    case TKeyArg::kaWideChar:
    case TKeyArg::kaString:
    case TKeyArg::kaAnsiString:
    case TKeyArg::kaWideString:
    case TKeyArg::kaUnicodeString:
      return Arg.Value();
    // A null character pointer becomes an empty string rather than an error.
    case TKeyArg::kaPChar:
      return Variant(String(Arg.Pointer() ? static_cast<const char*>(Arg.Pointer()) : ""));
    case TKeyArg::kaVariant:
      return VarIsEmpty(Arg.Value()) ? Unassigned() : Arg.Value();
    case TKeyArg::kaPointer:
    case TKeyArg::kaObject:
      // Only a null pointer or object is accepted, and it means no value. A non-null pointer or
      // object, or any unlisted kind, falls through to the error.
      if (!Arg.Pointer()) return Unassigned();
      break;
    default:
      break;
  }
  // Position is the zero-based argument index, so a bad third argument is reported as "2".
  DatabaseError(Format(SInvalidKeyValue, IntToStr(Integer(Position))), Component);
}

}  // namespace

bool TCustomDADataSet::FindKey(const std::vector<TKeyArg>& KeyValues) {
  CheckBrowseMode();
  TCRFieldDescArray descs;
  if (FIRecordSet) FIRecordSet->GetKeyFieldDescs(descs);
  // Unlike GetCurrentKeys, FindKey has no fallback to data columns, so a record set without key
  // fields raises SKeyFieldsRequired.
  if (descs.empty()) DatabaseError(SKeyFieldsRequired, this);
  Variant key;
  if (descs.size() == 1) {
    // With a single key field the value is passed as a scalar. A call with no arguments searches
    // for Unassigned.
    key = KeyValues.empty() ? Unassigned() : KeyArgValue(KeyValues[0], 0, this);
  } else {
    std::vector<Variant> values(descs.size(), Unassigned());
    // Extra arguments beyond the key count are ignored, and missing ones stay Unassigned. With
    // three key fields and two arguments, the last element is Unassigned.
    for (std::size_t i = 0; i < descs.size() && i < KeyValues.size(); ++i)
      values[i] = KeyArgValue(KeyValues[i], i, this);
    key = VarArrayOf(values);
  }
  std::vector<TField*> fields(descs.size(), nullptr);
  for (std::size_t i = 0; i < descs.size(); ++i) fields[i] = GetField(descs[i]);
  // FFindKeyOptions is empty for a plain FindKey and holds lxNearest only while FindNearest is
  // running.
  return TMemDataSet::LocateEx(fields, key, FFindKeyOptions);
}

bool TCustomDADataSet::FindNearest(const std::vector<TKeyArg>& KeyValues) {
  FFindKeyOptions = TLocateExOptions{lxNearest};
  // The options are reset on scope exit, so a later FindKey stays exact even if this search
  // throws.
  auto reset = dataset_detail::OnScopeExit([this] { FFindKeyOptions = TLocateExOptions{}; });
  return FindKey(KeyValues);
}

void TCustomDADataSet::GotoCurrent(TCustomDADataSet* DataSet) {
  TCRFieldDescArray descs;
  std::vector<TField*> keyFields;
  Variant values;
  DataSet->GetCurrentKeysAndValues(descs, keyFields, values);
  std::vector<TField*> fields;
  // Key fields of the other dataset are matched to this dataset's fields by name, and FieldByName
  // here requires that such a field exists.
  for (TField* field : keyFields)
    if (field) fields.push_back(FieldByName(field->FieldName()));
  // When there are no key fields or no matching record, the dataset moves to the first record.
  if (fields.empty() || !TMemDataSet::Locate(fields, values, 0)) First();
}

bool TCustomDADataSet::LocateEx(const std::vector<TField*>& KeyFields, const TCRFieldDescArray& KeyFieldDescs,
                                const Variant& KeyValues, TLocateExOptions Options) {
  DoBeforeScroll();
  CheckActive();
  std::vector<TFieldDesc*> descs;
  // Each position uses its TField's descriptor when there is one, otherwise the given descriptor.
  // Positions where both are missing are dropped.
  const std::size_t count = std::max(KeyFields.size(), KeyFieldDescs.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i < KeyFields.size() && KeyFields[i])
      descs.push_back(GetFieldDesc(KeyFields[i]));
    else if (i < KeyFieldDescs.size() && KeyFieldDescs[i])
      descs.push_back(KeyFieldDescs[i]);
  }
  const bool found = LocateRecord(descs, KeyValues, Options, false);
  // A failed search returns false without resyncing and without firing AfterScroll, even though
  // BeforeScroll already fired.
  if (!found) return false;
  // At either end of the data, or with the old behavior flag, a plain resync is done. Otherwise
  // the found record is kept exactly and centered in the buffer.
  if (LocateExOldBehavior || Eof() || Bof())
    Resync(0);
  else
    Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

bool TCustomDADataSet::LocateRecord(std::vector<TFieldDesc*>& KeyFields, const Variant& KeyValues,
                                    TLocateExOptions Options, bool SavePos) {
  // In non-blocking mode the search waits for the background fetch to finish, so it covers all
  // rows.
  if (GetNonBlocking() && FIRecordSet) FIRecordSet->WaitForFetch();
  return TMemDataSet::LocateRecord(KeyFields, KeyValues, Options, SavePos);
}

void TCustomDADataSet::SetFiltered(bool Value) {
  if (Value == Filtered()) return;
  TCRFieldDescArray descs;
  std::vector<TField*> fields;
  Variant values;
  // The current record's key values are captured before the filter changes, so the same record can
  // be found again afterwards.
  const bool remember = Active() && FIRecordSet;
  if (remember) GetCurrentKeysAndValues(descs, fields, values);
  TMemDataSet::SetFiltered(Value);
  // The dataset does not try to relocate when it has no key descriptors or the filtered view is
  // empty, and a failed locate is ignored.
  if (remember && Active() && !descs.empty() && !IsEmpty()) LocateEx(fields, descs, values, TLocateExOptions{});
}

void TCustomDADataSet::SetIndexFieldNames(const String& Value) {
  // Only a non-empty value is rejected while live block smart fetch is enabled, so clearing the
  // index is always allowed.
  if (!Value.empty() && FSmartFetchOptions && FSmartFetchOptions->Enabled() && FSmartFetchOptions->LiveBlock())
    DatabaseError(SIndexFieldNamesWithLiveBlock, this);
  TMemDataSet::SetIndexFieldNames(Value);
}

}  // namespace varnoth
