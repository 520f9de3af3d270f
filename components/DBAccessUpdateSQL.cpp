/*
 * Keeps, for each statement type, an optional statement text and an optional component that runs
 * it, plus a plain reference to the dataset it serves. The constructor creates text lists only for
 * the five types in kListTypes, so the other slots of each 11-slot array stay null. Component
 * slots pass CheckUpdateComponent and are registered for free notification, so Notification clears
 * a slot, or the dataset reference, when that component goes away. Apply maps an update kind to a
 * statement type and hands that type's text to the dataset's updater through PerformSQL.
 */
#include "components/DBAccessUpdateSQL.h"

#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessUpdater.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

constexpr const char* SUpdateObjectClasses = "Only %s and %s objects are allowed in update properties";
constexpr const char* SUpdateObjectCircular =
    "Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL objects";
constexpr const char* SDataSetNotDefined = "DataSet must be defined";

// The statement types that have a text list and a component slot.
constexpr TStatementType kListTypes[] = {stInsert, stUpdate, stDelete, stLock, stRefresh};

}  // namespace

// The record is built once and shared by every caller. The test is a dynamic_cast, so any class
// derived from TCustomDADataSet also passes.
TDAComponentClass CustomDADataSetClass() {
  static const TDAComponentClassRec rec{
      "TCustomDADataSet",
      [](const TComponent* Component) { return dynamic_cast<const TCustomDADataSet*>(Component) != nullptr; }};
  return &rec;
}

TDAComponentClass CustomDASQLClass() {
  static const TDAComponentClassRec rec{
      "TCustomDASQL",
      [](const TComponent* Component) { return dynamic_cast<const TCustomDASQL*>(Component) != nullptr; }};
  return &rec;
}

TCustomDAUpdateSQL::TCustomDAUpdateSQL(TComponent* Owner) : TComponent(Owner) {
  // Only insert, update, delete, lock and refresh get a list. GetSQLIndex returns null for every
  // other in-range type.
  for (TStatementType type : kListTypes) FSQLText[type] = new TStringList();
  // True when this component or its owner is in design state. Loaded sets it back to false once
  // streaming ends.
  FDesignCreate = HasState(csDesigning) || (Owner && Owner->HasState(csDesigning));
}

TCustomDAUpdateSQL::~TCustomDAUpdateSQL() {
  for (TStringList*& list : FSQLText) FreeAndNil(list);
}

void TCustomDAUpdateSQL::BeforeDestruction() {
  try {
    // Clears the dataset's link only if the dataset still names this component. An exception from
    // the dataset is swallowed so that destruction can finish.
    if (FDataSet && FDataSet->UpdateObject() == this) FDataSet->SetUpdateObject(nullptr);
  } catch (...) {
    // Destruction goes on whatever the dataset answers.
  }
  // Dropped so that no later notification or call reaches the dataset.
  FDataSet = nullptr;
  TComponent::BeforeDestruction();
}

void TCustomDAUpdateSQL::CheckIndex(Integer Index) {
  // The valid range comes from the array size (0 to 10). Types without a list pass this check and
  // then get null from GetSQLIndex.
  Assert(Index >= 0 && Index < Integer(std::tuple_size_v<decltype(FSQLText)>), "Statement type out of range");
}

TStringList* TCustomDAUpdateSQL::GetSQLIndex(Integer Index) const {
  CheckIndex(Index);
  return FSQLText[size_t(Index)];
}

void TCustomDAUpdateSQL::SetSQLIndex(Integer Index, const TStrings& Value) {
  TStringList* list = GetSQLIndex(Index);
  // Guards against the types that have no list, such as stCustom.
  Assert(list != nullptr, "No SQL list for this statement type");
  list->Assign(Value);
}

TComponent* TCustomDAUpdateSQL::GetObjectIndex(Integer Index) const {
  CheckIndex(Index);
  return FUpdateObject[size_t(Index)];
}

void TCustomDAUpdateSQL::SetObjectIndex(Integer Index, TComponent* Value) {
  CheckIndex(Index);
  CheckUpdateComponent(Value);
  TComponent*& slot = FUpdateObject[size_t(Index)];
  // Setting the same component again returns early and does not register a second free
  // notification.
  if (slot == Value) return;
  slot = Value;
  // The removal notice clears the reference when the component goes first.
  if (Value) FreeNotification(Value);
}

TStringList* TCustomDAUpdateSQL::GetSQL(TUpdateKind UpdateKind) {
  return GetSQLIndex(UpdateKindToStatementType(UpdateKind));
}

void TCustomDAUpdateSQL::SetSQL(TUpdateKind UpdateKind, const TStrings& Value) {
  SetSQLIndex(UpdateKindToStatementType(UpdateKind), Value);
}

TDAComponentClass TCustomDAUpdateSQL::DataSetClass() const { return CustomDADataSetClass(); }

TDAComponentClass TCustomDAUpdateSQL::SQLClass() const { return CustomDASQLClass(); }

void TCustomDAUpdateSQL::CheckUpdateComponent(TComponent* Component, TCustomDADataSet* NewDataset) const {
  if (!Component) return;
  const TDAComponentClass sqlClass = SQLClass();
  const TDAComponentClass dataSetClass = DataSetClass();
  // The class names and tests come from the virtual DataSetClass and SQLClass, so a derived update
  // component checks against its own layer's classes.
  if (!sqlClass->IsInstance(Component) && !dataSetClass->IsInstance(Component))
    throw Exception(Format(SUpdateObjectClasses, dataSetClass->Name, sqlClass->Name));
  // A dataset cannot be one of its own update components: example, SetModifyObject(FDataSet)
  // throws.
  if (NewDataset && Component == static_cast<TComponent*>(NewDataset)) throw Exception(SUpdateObjectCircular);
}

void TCustomDAUpdateSQL::Apply(TUpdateKind UpdateKind) {
  const TStatementType type = UpdateKindToStatementType(UpdateKind);
  // Without a dataset there is no updater to run the text.
  if (!FDataSet) throw Exception(SDataSetNotDefined);
  FDataSet->CheckDataSetService();
  auto* updater = dynamic_cast<TDADataSetUpdater*>(FDataSet->DataSetService()->Updater());
  Assert(updater != nullptr, "The dataset has no updater");
  // The text is run as a set holding that single type, so the updater's CheckUpdateSQL resolves
  // exactly this statement type.
  updater->PerformSQL(FSQLText[type]->Text(), TStatementTypes{type});
}

void TCustomDAUpdateSQL::AssignTo(TObject* Dest) const {
  auto* dest = dynamic_cast<TCustomDAUpdateSQL*>(Dest);
  if (!dest) throw EConvertError("Cannot assign a TCustomDAUpdateSQL to a " + String(Dest ? "component" : "nil"));
  // The lock text and component are not copied. Texts go first and the dataset before the
  // components, because dest's SetObjectIndex checks each component against dest's dataset, which
  // must already be the new one.
  constexpr TStatementType copied[] = {stRefresh, stUpdate, stInsert, stDelete};
  for (TStatementType type : copied) dest->SetSQLIndex(type, *FSQLText[type]);
  dest->SetDataSet(GetDataSet());
  for (TStatementType type : copied) dest->SetObjectIndex(type, FUpdateObject[type]);
}

void TCustomDAUpdateSQL::Loaded() {
  TComponent::Loaded();
  // After loading, the component no longer counts as created at design time.
  FDesignCreate = false;
}

void TCustomDAUpdateSQL::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    // Every slot that held the removed component is cleared, including duplicates.
    for (TComponent*& slot : FUpdateObject)
      if (slot == AComponent) slot = nullptr;
    // The dataset links itself when it takes this component as its update
    // object; its removal leaves no dangling reference.
    if (static_cast<TComponent*>(FDataSet) == AComponent) FDataSet = nullptr;
  }
  TComponent::Notification(AComponent, Operation);
}

}  // namespace varnoth
