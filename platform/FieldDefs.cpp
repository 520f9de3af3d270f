// Field definitions: what a dataset's cursor offers, before any field object
// exists. Object definitions carry child definitions; the flat list names
// every definition by its qualified name.
#include "platform/DB.h"
#include "platform/SysUtils.h"

namespace varnoth {

// The only attribute set at creation is faRequired, when Required is true.
TFieldDef::TFieldDef(TFieldDefs* Owner, const String& Name, TFieldType DataType, int Size, bool Required,
                     int FieldNo)
    : FOwner(Owner),
      FName(Name),
      FDataType(DataType),
      FSize(Size),
      FAttributes(Required ? faRequired : 0),
      FFieldNo(FieldNo) {}

TFieldDef::~TFieldDef() = default;

void TFieldDef::Changed() {
  if (FOwner) FOwner->Changed();
}

namespace {

// Setting a property to the value it has is no change: the dataset may
// rebuild its rows on every notice.
template <class T>
bool Replace(T& Field, const T& Value) {
  if (Field == Value) return false;
  Field = Value;
  return true;
}

}  // namespace

void TFieldDef::SetName(const String& v) {
  if (Replace(FName, v)) Changed();
}
void TFieldDef::SetDataType(TFieldType v) {
  if (Replace(FDataType, v)) Changed();
}
void TFieldDef::SetSize(int v) {
  if (Replace(FSize, v)) Changed();
}
void TFieldDef::SetPrecision(int v) {
  if (Replace(FPrecision, v)) Changed();
}
void TFieldDef::SetAttributes(TFieldAttributes v) {
  if (Replace(FAttributes, v)) Changed();
}

// A linear search by identity; a definition with no owner answers -1.
int TFieldDef::Index() const {
  if (!FOwner) return -1;
  for (int i = 0; i < FOwner->Count(); ++i)
    if (FOwner->Items(i) == this) return i;
  return -1;
}

// A definition's parent is the definition owning its collection, so one in a top-level list
// answers whatever that list's ParentDef is.
TFieldDef* TFieldDef::ParentDef() const { return FOwner ? FOwner->ParentDef() : nullptr; }

bool TFieldDef::HasChildDefs() const { return FChildDefs && FChildDefs->Count() > 0; }

TFieldDefs& TFieldDef::ChildDefs() {
  // Made on first use: the child list shares the owner's dataset and names this definition as
  // parent, which routes its Changed notices up to this definition's collection.
  if (!FChildDefs) FChildDefs = std::make_unique<TFieldDefs>(FOwner ? FOwner->DataSet() : nullptr, this);
  return *FChildDefs;
}

// Recurses up the parents, joining with dots: "City" under "Address" under "Customer" gives
// "Customer.Address.City".
String TFieldDef::FullName() const {
  if (TFieldDef* p = ParentDef()) return p->FullName() + "." + FName;
  return FName;
}

TField* TFieldDef::CreateField(TComponent* Owner, TField* ParentField, const String& FieldName,
                               bool CreateChildren) {
  TDataSet* ds = FOwner ? FOwner->DataSet() : nullptr;
  // An attached dataset chooses the class; otherwise the default for the type. A null class raises
  // DatabaseError before anything is made.
  TFieldClass cls = ds ? ds->GetFieldClass(this) : DefaultFieldClass(FDataType);
  if (!cls) DatabaseError(Format("Field type %s is not supported", FieldTypeName(FDataType)), ds);
  std::unique_ptr<TField> f(cls(Owner));
  // Class families cover several types; the definition's own type wins.
  if (FDataType == ftFixedChar || FDataType == ftFixedWideChar || FDataType == ftFmtMemo) {
    f->SetDataType(FDataType);
    if (auto* s = dynamic_cast<TStringField*>(f.get())) s->SetFixedChar(true);
    if (auto* w = dynamic_cast<TWideStringField*>(f.get())) w->SetFixedChar(true);
  }
  // Comparing the data size for sizes 1 and 2 finds the types whose storage depends on Size; only
  // those, and the BCD types, take the definition's size.
  if (FieldDataSize(FDataType, 1) != FieldDataSize(FDataType, 2) || FDataType == ftBCD || FDataType == ftFMTBcd)
    f->SetSize(FSize);
  if (auto* b = dynamic_cast<TBCDField*>(f.get())) b->SetPrecision(FPrecision);
  if (auto* b = dynamic_cast<TFMTBCDField*>(f.get())) b->SetPrecision(FPrecision);
  f->SetFieldName(FieldName.empty() ? FName : FieldName);
  f->SetRequired(Required());
  f->SetReadOnly((FAttributes & faReadonly) != 0);
  f->SetLifeCycle(lcAutomatic);
  // From here the field is deleted by hand if attaching it or making its children raises; on
  // success the caller gets the pointer.
  TField* raw = f.release();
  try {
    if (auto* parent = dynamic_cast<TObjectField*>(ParentField)) raw->SetParentField(parent);
    else if (ds) raw->SetDataSet(ds);
    // Children are made only under an object field when CreateChildren is set; each takes its own
    // definition's name and attaches to `obj`.
    if (auto* obj = dynamic_cast<TObjectField*>(raw); obj && CreateChildren && FChildDefs)
      for (int i = 0; i < FChildDefs->Count(); ++i) FChildDefs->Items(i)->CreateField(Owner, obj, {}, true);
  } catch (...) {
    delete raw;
    throw;
  }
  return raw;
}

TFieldDefs::TFieldDefs(TDataSet* DataSet, TFieldDef* ParentDef) : FDataSet(DataSet), FParentDef(ParentDef) {}
TFieldDefs::~TFieldDefs() = default;

TFieldDef* TFieldDefs::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FItems[static_cast<std::size_t>(Index)].get();
}

TFieldDef* TFieldDefs::AddFieldDef() {
  // FieldNo is Count() + 1 taken before the push, so the third definition added gets 3. Unlike
  // Add, no name is required and none is checked.
  FItems.push_back(std::make_unique<TFieldDef>(this, String(), ftUnknown, 0, false, Count() + 1));
  TFieldDef* def = FItems.back().get();
  Changed();
  return def;
}

TFieldDef* TFieldDefs::Add(const String& Name, TFieldType DataType, int Size, bool Required) {
  if (Name.empty()) DatabaseError("Field name missing", FDataSet);
  // SameText makes the check case-insensitive: "ID" clashes with an existing "id".
  if (IndexOf(Name) >= 0) DatabaseError(Format("Duplicate field name '%s'", Name), FDataSet);
  FItems.push_back(std::make_unique<TFieldDef>(this, Name, DataType, Size, Required, Count() + 1));
  TFieldDef* def = FItems.back().get();
  Changed();
  return def;
}

int TFieldDefs::IndexOf(const String& Name) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->Name(), Name)) return static_cast<int>(i);
  return -1;
}

TFieldDef* TFieldDefs::Find(const String& Name) const {
  const int i = IndexOf(Name);
  if (i < 0) DatabaseError(Format("Field '%s' not found", Name), FDataSet);
  return FItems[static_cast<std::size_t>(i)].get();
}

void TFieldDefs::Delete(int Index) {
  // Called only for its bounds check, which raises EListError before anything is erased.
  Items(Index);
  FItems.erase(FItems.begin() + Index);
  Changed();
}

void TFieldDefs::Clear() {
  FItems.clear();
  Changed();
}

void TFieldDefs::EndUpdate() {
  // Only the call that brings the count to zero sends the one held-back notice; a call at zero
  // does nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TFieldDefs::Changed() {
  if (FUpdateCount > 0) return;
  // Marks the list stale, so the next Update reads the definitions from the dataset again.
  FUpdated = false;
  // Child definitions are part of their top-level definitions: that list
  // holds the update count and tells the dataset.
  if (FParentDef) {
    if (TFieldDefs* parent = FParentDef->Collection()) parent->Changed();
    return;
  }
  // No notice goes to a dataset that is being destroyed.
  if (FDataSet && !FDataSet->HasState(csDestroying)) FDataSet->DefChanged(this);
}

void TFieldDefs::Update() {
  // Only a top-level list attached to a dataset reloads. FUpdated is set after
  // InternalInitFieldDefs, so the Changed notices its additions send do not leave the list stale.
  if (!FUpdated && FDataSet && !FParentDef) {
    FDataSet->InternalInitFieldDefs();
    FUpdated = true;
  }
}

TFieldDef* TFieldDefList::FieldDefs(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FItems[static_cast<std::size_t>(Index)].second;
}

const String& TFieldDefList::Strings(int Index) const {
  // Used for its bounds check only.
  FieldDefs(Index);
  return FItems[static_cast<std::size_t>(Index)].first;
}

// The first case-insensitive match of the qualified name wins; nullptr when none, where
// FieldByName raises.
TFieldDef* TFieldDefList::Find(const String& Name) const {
  for (const auto& [n, d] : FItems)
    if (SameText(n, Name)) return d;
  return nullptr;
}

TFieldDef* TFieldDefList::FieldByName(const String& Name) const {
  TFieldDef* d = Find(Name);
  if (!d) DatabaseError(Format("Field '%s' not found", Name), FDataSet);
  return d;
}

void TFieldDefList::Update() {
  // Rebuilt from scratch from the dataset's definitions, which needs FDataSet to be set.
  FItems.clear();
  AddDefs(FDataSet->FieldDefs(), {});
}

// Depth first, each parent before its children: "Customer", "Customer.Address",
// "Customer.Address.City". HasChildDefs is asked first, so no empty child list is made along the
// way.
void TFieldDefList::AddDefs(TFieldDefs& defs, const String& prefix) {
  for (int i = 0; i < defs.Count(); ++i) {
    TFieldDef* d = defs.Items(i);
    const String name = prefix.empty() ? d->Name() : prefix + "." + d->Name();
    FItems.emplace_back(name, d);
    if (d->HasChildDefs()) AddDefs(d->ChildDefs(), name);
  }
}

TIndexDef::TIndexDef(TIndexDefs* Owner, const String& Name, const String& Fields, TIndexOptions Options)
    : FOwner(Owner), FName(Name), FFields(Fields), FOptions(Options) {}

TIndexDef* TIndexDefs::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FItems[static_cast<std::size_t>(Index)].get();
}

TIndexDef* TIndexDefs::Add(const String& Name, const String& Fields, TIndexOptions Options) {
  FItems.push_back(std::make_unique<TIndexDef>(this, Name, Fields, Options));
  return FItems.back().get();
}

// Matches an index whose field list equals Fields or starts with it followed by ';': "Name"
// matches "Name;City" but not "Names". The first match in list order wins, even if an exact match
// comes later.
TIndexDef* TIndexDefs::FindIndexForFields(const String& Fields) const {
  for (const auto& d : FItems) {
    const String& f = d->Fields();
    if (SameText(f, Fields)) return d.get();
    if (f.size() > Fields.size() && f[Fields.size()] == ';' && SameText(f.substr(0, Fields.size()), Fields))
      return d.get();
  }
  return nullptr;
}

}  // namespace varnoth
