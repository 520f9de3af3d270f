// Data sources fan a dataset's events out to links; a link tracks the
// dataset's active and editing state and turns events into its handlers.
#include "platform/DB.h"

namespace varnoth {

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  // Each link detaches through RemoveDataLink, which erases it from FDataLinks, so this back-first
  // loop ends once the list is empty; after that the dataset drops this source.
  Destroying();
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // A dataset that already follows this source through its masters is refused. The check runs
  // before the old dataset is detached, so on error the source keeps its old dataset.
  if (Value && Value->IsLinkedTo(this)) DatabaseError("Circular datalinks are not allowed", this);
  if (FDataSet) {
    FDataSet->RemoveDataSource(this);
    FDataSet->RemoveFreeNotification(this);
  }
  FDataSet = Value;
  if (FDataSet) {
    // Registering for free notification lets Notification hear when the dataset is destroyed.
    FDataSet->FreeNotification(this);
    FDataSet->AddDataSource(this);
  }
  UpdateState();
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The dataset is going away, so only its source list is updated here and no free notification is
  // removed.
  if (Operation == opRemove && AComponent == FDataSet) {
    FDataSet->RemoveDataSource(this);
    FDataSet = nullptr;
    UpdateState();
  }
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  UpdateState();
}

void TDataSource::Edit() {
  // Only a browsing dataset is put into edit, and only with AutoEdit on. In any other state this
  // does nothing.
  if (FAutoEdit && FState == dsBrowse && FDataSet) FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* DataSet) const {
  // Follow this source's dataset up its master chain.
  const TDataSource* ds = this;
  // The guard stops the walk after 1000 steps and returns false, so a loop of masters cannot hang
  // it. Example: D1's source chain leads to D2, so IsLinkedTo(D2) is true on the second step.
  int guard = 0;
  while (ds && guard++ < 1000) {
    TDataSet* d = ds->FDataSet;
    if (!d) return false;
    if (d == DataSet) return true;
    ds = d->GetDataSource();
  }
  return false;
}

void TDataSource::AddDataLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  Link->FDataSource = this;
  // A new link may want a larger window, so the dataset recomputes its buffer count.
  if (FDataSet) FDataSet->UpdateBufferCount();
  Link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  std::erase(FDataLinks, Link);
  Link->FDataSource = nullptr;
  Link->UpdateState();
  // A dataset that is being destroyed is not asked to resize its buffers.
  if (FDataSet && !FDataSet->HasState(csDestroying)) FDataSet->UpdateBufferCount();
}

void TDataSource::SetState(TDataSetState Value) {
  if (FState == Value) return;
  const TDataSetState prior = FState;
  FState = Value;
  NotifyLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(this);
  // Leaving dsInactive also fires OnDataChange, so handlers see the newly opened data.
  if (prior == dsInactive && OnDataChange) OnDataChange(this);
}

void TDataSource::UpdateState() {
  // The state is inactive unless the source is enabled and its dataset is active. A dataset in
  // dsOpening counts as inactive.
  SetState(FEnabled && FDataSet ? (FDataSet->Active() ? FDataSet->State() : dsInactive) : dsInactive);
  // The loop runs over a copy because a link's handlers may add or remove links.
  for (TDataLink* l : std::vector<TDataLink*>(FDataLinks)) l->UpdateState();
}

void TDataSource::DataEvent(TDataEvent Event, NativeInt Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  // While inactive, every event except deUpdateState is dropped.
  if (FState == dsInactive) return;
  NotifyLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default: break;
  }
}

void TDataSource::NotifyLinks(TDataEvent Event, NativeInt Info) {
  for (TDataLink* l : std::vector<TDataLink*>(FDataLinks)) l->DataEvent(Event, Info);
}

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  if (FDataSource) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  if (Value) Value->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool Value) {
  if (FReadOnly == Value) return;
  FReadOnly = Value;
  UpdateState();
}

void TDataLink::SetBufferCount(int Value) {
  if (Value < 1) Value = 1;
  FBufferCount = Value;
  if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // FUpdating suppresses RecordChanged for change notices raised while UpdateData writes the
  // record. It is cleared again even when UpdateData throws.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  ActiveChanged();
}

void TDataLink::UpdateState() {
  const TDataSetState s = FDataSource ? FDataSource->State() : dsInactive;
  SetActive(s != dsInactive);
  // A read-only link never counts as editing; otherwise edit, insert and set-key states do.
  const bool editing = !FReadOnly && (s == dsEdit || s == dsInsert || s == dsSetKey);
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent Event, NativeInt Info) {
  switch (Event) {
    case deUpdateState: UpdateState(); break;
    case deFieldChange:
    case deRecordChange:
      // For these two events Info carries the changed field, or zero.
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(static_cast<int>(Info)); break;
    case deLayoutChange:
    case deFieldListChange: LayoutChanged(); break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField*>(Info)); break;
    default: break;
  }
}

}  // namespace varnoth
