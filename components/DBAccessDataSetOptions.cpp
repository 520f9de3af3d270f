// Dataset options: defaults, which setters need a closed dataset, and the
// property code each one passes on at once.
#include "components/DBAccessDataSetOptions.h"

#include "components/DBAccessDataSet.h"
#include "platform/DB.h"
#include "provider/CRAccess.h"
#include "provider/CRProps.h"

namespace varnoth {

namespace {

// The record set's property, when the dataset has one.
void PassToRecordSet(TCustomDADataSet* DataSet, Integer Prop, const Variant& Value) {
  // Without a record set the call does nothing, and the option keeps only the value stored in its
  // field.
  if (TCRRecordSet* recordSet = DataSet->IRecordSet()) recordSet->SetProp(Prop, Value);
}

// Without a command the value is not passed on, just as with a missing record set.
void PassToCommand(TCustomDADataSet* DataSet, Integer Prop, const Variant& Value) {
  if (TCRCommand* command = DataSet->ICommand()) command->SetProp(Prop, Value);
}

// The field definitions no longer describe the cursor: out of date, and
// described again at once while open.
void FieldDefsChanged(TCustomDADataSet* DataSet, bool UpdateWhenActive) {
  // Field definitions are marked out of date. While the dataset is open, they are described again
  // only when UpdateWhenActive is set.
  DataSet->FieldDefs().SetUpdated(false);
  if (UpdateWhenActive && DataSet->Active()) DataSet->FieldDefs().Update();
}

// The setters for Enabled and LiveBlock both raise this message, because each checks the other
// flag against IndexFieldNames.
constexpr const char* kLiveBlockMessage = "IndexFieldNames must be empty when LiveBlock is True in SmartFetch mode";

}  // namespace

// ---- TDADataSetOptions ---------------------------------------------------------------

TDADataSetOptions::TDADataSetOptions(TCustomDADataSet* Owner) : FOwner(Owner) {}

void TDADataSetOptions::SetSetFieldsReadOnly(bool Value) {
  if (FSetFieldsReadOnly == Value) return;
  FSetFieldsReadOnly = Value;
  // The field is stored first, so a record set created later can still take the value from the
  // options.
  PassToRecordSet(FOwner, prSetFieldsReadOnly, Value);
}

void TDADataSetOptions::SetRequiredFields(bool Value) {
  if (FRequiredFields == Value) return;
  FRequiredFields = Value;
  // Required fields also switch local constraints, and an open dataset describes its fields again.
  FOwner->SetLocalConstraints(Value);
  FieldDefsChanged(FOwner, true);
}

void TDADataSetOptions::SetNumberRange(bool Value) {
  // There is no equality check: every call passes the value on to the owner.
  FNumberRange = Value;
  FOwner->SetNumberRange(Value);
}

void TDADataSetOptions::SetAutoPrepare(bool Value) {
  if (FAutoPrepare == Value) return;
  // The owner is unprepared before the flag changes, so a statement prepared under the old setting
  // is released.
  FOwner->UnPrepare();
  FAutoPrepare = Value;
}

void TDADataSetOptions::SetTrimFixedChar(bool Value) {
  // The three trim and empty-string setters pass the value to Data when it exists, with no
  // equality check.
  FTrimFixedChar = Value;
  if (FOwner->Data) FOwner->Data->SetTrimFixedChar(Value);
}

void TDADataSetOptions::SetTrimVarChar(bool Value) {
  FTrimVarChar = Value;
  if (FOwner->Data) FOwner->Data->SetTrimVarChar(Value);
}

void TDADataSetOptions::SetSetEmptyStrToNull(bool Value) {
  FSetEmptyStrToNull = Value;
  if (FOwner->Data) FOwner->Data->SetSetEmptyStrToNull(Value);
}

void TDADataSetOptions::SetLongStrings(bool Value) {
  // CheckInactive runs before the field is stored, and it runs even when the value is unchanged.
  FOwner->CheckInactive();
  FLongStrings = Value;
  PassToRecordSet(FOwner, prLongStrings, Value);
  FieldDefsChanged(FOwner, false);
}

void TDADataSetOptions::SetFlatBuffers(bool Value) {
  FOwner->CheckInactive();
  FFlatBuffers = Value;
  PassToRecordSet(FOwner, prFlatBuffers, Value);
}

void TDADataSetOptions::SetQuoteNames(bool Value) {
  if (FQuoteNames == Value) return;
  FQuoteNames = Value;
  // Quoting also changes the names in the master-detail condition that GetFinalSQL builds, so the
  // master-detail properties are refreshed.
  PassToCommand(FOwner, prQuoteNames, Value);
  FOwner->MDPropertiesChanged();
}

void TDADataSetOptions::SetCompressBlobMode(TCompressBlobMode Value) {
  if (FCompressBlobMode == Value) return;
  FOwner->CheckInactive();
  FCompressBlobMode = Value;
  // The enum reaches the record set as its integer value.
  PassToRecordSet(FOwner, prCompressBlobMode, Variant(Integer(Value)));
  FieldDefsChanged(FOwner, false);
}

void TDADataSetOptions::SetFullRefresh(bool Value) {
  if (FFullRefresh == Value) return;
  FFullRefresh = Value;
  PassToRecordSet(FOwner, prFullRefresh, Value);
}

void TDADataSetOptions::SetLocalMasterDetail(bool Value) {
  if (FLocalMasterDetail == Value) return;
  FOwner->CheckInactive();
  FLocalMasterDetail = Value;
  FOwner->SetLocalDetailFilter();
  // The SQL is reassembled only when local linking is turned on.
  if (Value) FOwner->AssembleSQL();
}

void TDADataSetOptions::SetFieldsOrigin(bool Value) {
  if (FFieldsOrigin == Value) return;
  FOwner->CheckInactive();
  FFieldsOrigin = Value;
  PassToRecordSet(FOwner, prFieldsOrigin, Value);
}

void TDADataSetOptions::SetDefaultValues(bool Value) {
  if (FDefaultValues == Value) return;
  FOwner->CheckInactive();
  FDefaultValues = Value;
  PassToRecordSet(FOwner, prDefaultValues, Value);
}

void TDADataSetOptions::SetExtendedFieldsInfo(bool Value) {
  if (FExtendedFieldsInfo == Value) return;
  FOwner->CheckInactive();
  FExtendedFieldsInfo = Value;
  PassToRecordSet(FOwner, prExtendedFieldsInfo, Value);
}

void TDADataSetOptions::SetEnableBCD(bool Value) {
  if (FEnableBCD == Value) return;
  FOwner->CheckInactive();
  FEnableBCD = Value;
  PassToCommand(FOwner, prEnableBCD, Value);
}

void TDADataSetOptions::SetEnableFMTBCD(bool Value) {
  if (FEnableFMTBCD == Value) return;
  FOwner->CheckInactive();
  FEnableFMTBCD = Value;
  PassToCommand(FOwner, prEnableFmtBCD, Value);
}

void TDADataSetOptions::SetMasterFieldsNullable(bool Value) {
  if (FMasterFieldsNullable == Value) return;
  FMasterFieldsNullable = Value;
  // This flag chooses between the two condition forms in GetFinalSQL, so the master-detail
  // properties are refreshed.
  FOwner->MDPropertiesChanged();
}

void TDADataSetOptions::SetInsertAllSetFields(bool Value) {
  if (FInsertAllSetFields == Value) return;
  FOwner->CheckInactive();
  FInsertAllSetFields = Value;
  PassToRecordSet(FOwner, prInsertAllSetFields, Value);
}

Integer TDADataSetOptions::GetDetailDelay() const { return FOwner->DetailDelay(); }

void TDADataSetOptions::SetDetailDelay(Integer Value) {
  if (FOwner->DetailDelay() != Value) FOwner->SetDetailDelay(Value);
}

bool TDADataSetOptions::GetCacheCalcFields() const { return FOwner->FCacheCalcFields; }

void TDADataSetOptions::SetCacheCalcFields(bool Value) {
  if (FOwner->FCacheCalcFields == Value) return;
  FOwner->CheckInactive();
  // The value is stored on the owning dataset, not in the options object.
  FOwner->FCacheCalcFields = Value;
}

void TDADataSetOptions::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDADataSetOptions*>(Dest);
  // Any other destination falls back to the base AssignTo.
  if (!dest) return TPersistent::AssignTo(Dest);
  // Most values go through the destination's setters, so their checks and pass-ons run against the
  // destination's owner. The fields assigned directly skip those effects.
  dest->SetSetFieldsReadOnly(FSetFieldsReadOnly);
  dest->SetRequiredFields(FRequiredFields);
  dest->FStrictUpdate = FStrictUpdate;
  dest->SetNumberRange(FNumberRange);
  dest->FQueryRecCount = FQueryRecCount;
  dest->SetAutoPrepare(FAutoPrepare);
  dest->FReturnParams = FReturnParams;
  dest->SetTrimFixedChar(FTrimFixedChar);
  // SetLongStrings and SetFlatBuffers call CheckInactive even for an equal value.
  dest->SetLongStrings(FLongStrings);
  dest->SetFlatBuffers(FFlatBuffers);
  dest->FRemoveOnRefresh = FRemoveOnRefresh;
  dest->SetQuoteNames(FQuoteNames);
  dest->SetDetailDelay(GetDetailDelay());
  dest->SetCompressBlobMode(FCompressBlobMode);
  dest->SetLocalMasterDetail(FLocalMasterDetail);
  dest->SetCacheCalcFields(GetCacheCalcFields());
  dest->SetFieldsOrigin(FFieldsOrigin);
  dest->SetDefaultValues(FDefaultValues);
  dest->FUpdateBatchSize = FUpdateBatchSize;
  dest->FUpdateAllFields = FUpdateAllFields;
  dest->SetFullRefresh(FFullRefresh);
  dest->SetTrimVarChar(FTrimVarChar);
  dest->SetSetEmptyStrToNull(FSetEmptyStrToNull);
  dest->FPrepareUpdateSQL = FPrepareUpdateSQL;
  dest->SetExtendedFieldsInfo(FExtendedFieldsInfo);
  dest->SetEnableBCD(FEnableBCD);
  dest->SetEnableFMTBCD(FEnableFMTBCD);
  // This field is copied without its setter, so the destination's master-detail properties are not
  // refreshed here.
  dest->FMasterFieldsNullable = FMasterFieldsNullable;
  dest->SetInsertAllSetFields(FInsertAllSetFields);
}

// ---- TSmartFetchOptions --------------------------------------------------------------

TSmartFetchOptions::TSmartFetchOptions(TCustomDADataSet* Owner)
    : FSQLGetKeyValues(std::make_unique<TStringList>()),
      FSQLGetDataValues(std::make_unique<TStringList>()),
      FOwner(Owner) {}

// The two string lists are owned through unique_ptr and freed with the options.
TSmartFetchOptions::~TSmartFetchOptions() = default;

void TSmartFetchOptions::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FOwner->CheckInactive();
  // Turning smart fetch on with LiveBlock set needs IndexFieldNames to be empty.
  if (Value && FLiveBlock && !FOwner->IndexFieldNames().empty()) DatabaseError(kLiveBlockMessage, FOwner);
  FEnabled = Value;
  // With smart fetch on, the record set starts in the sfMetaInfo state; with it off, the state is
  // sfNone.
  if (TCRRecordSet* recordSet = FOwner->IRecordSet()) recordSet->FSmartFetchState = Value ? sfMetaInfo : sfNone;
}

void TSmartFetchOptions::SetLiveBlock(bool Value) {
  if (FLiveBlock == Value) return;
  FOwner->CheckInactive();
  // The same IndexFieldNames rule holds when LiveBlock is turned on with smart fetch already
  // enabled.
  if (Value && FEnabled && !FOwner->IndexFieldNames().empty()) DatabaseError(kLiveBlockMessage, FOwner);
  FLiveBlock = Value;
  PassToRecordSet(FOwner, prLiveBlockOnSmartFetch, Value);
}

void TSmartFetchOptions::SetPrefetchedFields(const String& Value) {
  if (FPrefetchedFields == Value) return;
  FOwner->CheckInactive();
  FPrefetchedFields = Value;
  PassToRecordSet(FOwner, prPrefetchedFields, Variant(Value));
}

// The list's contents are copied into the owned list; the caller keeps its own list.
void TSmartFetchOptions::SetSQLGetKeyValues(const TStrings& Value) { FSQLGetKeyValues->Assign(Value); }

void TSmartFetchOptions::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TSmartFetchOptions*>(Dest);
  if (!dest) return TPersistent::AssignTo(Dest);
  // Enabled is copied before LiveBlock, so each IndexFieldNames check sees the destination as it
  // stands at that point. For example, if the destination has index names, copying both flags as
  // on passes SetEnabled and then raises in SetLiveBlock.
  dest->SetEnabled(FEnabled);
  dest->SetLiveBlock(FLiveBlock);
  dest->SetPrefetchedFields(FPrefetchedFields);
  dest->FSQLGetKeyValues->Assign(*FSQLGetKeyValues);
  dest->FSQLGetDataValues->Assign(*FSQLGetDataValues);
}

}  // namespace varnoth
