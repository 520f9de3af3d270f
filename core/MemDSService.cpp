// The dataset service: the updater it owns, field classes and cursor preparation.
#include "core/MemDS.h"

#include "platform/SysUtils.h"

namespace varnoth {

TDataSetService::TDataSetService(TMemDataSet* DataSet) : FDataSet(DataSet) {}

TDataSetService::~TDataSetService() { FreeDataSetUpdater(); }

void TDataSetService::AfterConstruction() { CreateDataSetUpdater(); }

void TDataSetService::CreateDataSetUpdater() { SetDataSetUpdater(new TDataSetUpdater(this)); }

void TDataSetService::SetDataSetUpdater(TDataSetUpdater* Value) {
  // Returning early when the same updater is set again keeps it from being deleted while still
  // held.
  if (Value == FUpdater) return;
  // The service owns its updater, so the previous one is deleted before the new pointer is stored.
  FreeDataSetUpdater();
  FUpdater = Value;
}

void TDataSetService::FreeDataSetUpdater() {
  delete FUpdater;
  FUpdater = nullptr;
}

TFieldClass TDataSetService::GetFieldClass(TFieldType FieldType, Word DataType) {
  (void)DataType;
  // DataType plays no part; only the timestamp-offset type gets the tick-based field class.
  if (FieldType == ftDATimeStampOffset) return MakeField<TDASQLTimeStampOffsetField>;
  return DefaultFieldClass(FieldType);
}

void TDataSetService::PreInitCursor() {
  TData* data = FDataSet->Data;
  // Nothing is marked without data or without persistent fields.
  if (!data || !(FDataSet->FieldLifeCycles() & lcPersistent)) return;
  for (Integer i = 0; i < data->Fields().Count(); ++i) {
    TFieldDesc* fd = data->Fields().Items(i);
    const String& name = fd->HasParent() ? fd->ActualName() : fd->Name();
    // A field description becomes updateable only when the dataset has a field by that name; child
    // descriptions are matched by their actual name.
    fd->SetUpdateable(FDataSet->FindField(name) != nullptr);
  }
}

bool TDataSetService::SetProp(int Prop, const Variant&) {
  // Every property id that reaches here fails the assertion.
  Assert(false, IntToStr(Prop));
  return false;
}

bool TDataSetService::GetProp(int Prop, Variant&) {
  Assert(false, IntToStr(Prop));
  return false;
}

}  // namespace varnoth
