// TMemDataSet: navigation, editing, deferred post, filters, ranges and sort order.
#include <cstring>

#include "core/CLRClasses.h"
#include "core/MemDS.h"
#include "core/MemDataPrivate.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- navigation --------------------------------------------------------------------------

void TMemDataSet::InternalFirst() {
  Assert(Data != nullptr);
  Data->SetToBegin();
}

void TMemDataSet::InternalLast() {
  Assert(Data != nullptr);
  // The last row is the cursor's last, not the last one fetched so far.
  if (auto* memData = dynamic_cast<TMemData*>(Data))
    while (memData->Fetch(false)) {
    }
  // Stores that are TMemData are fetched until Fetch returns false, so SetToEnd lands after every
  // row of the cursor; other stores go to their end at once.
  Data->SetToEnd();
}

bool TMemDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  // Syncing the store with the record the user sees lets a search with Restart false continue from
  // that record rather than from wherever the store cursor last stood.
  UpdateCursorPos();
  CursorPosChanged();
  Assert(Data != nullptr);
  auto* memData = dynamic_cast<TMemData*>(Data);

  // An unfiltered dataset applies its filter for the search only.
  const bool temporary = !Filtered();
  // Runs on both the normal and the exception path, so a filter switched on only for this search
  // is always switched off again.
  auto dropTemporary = [&] {
    if (!temporary) return;
    DeactivateFilters();
    if (memData) memData->ClearItemsOmittedStatus();
  };
  try {
    if (temporary) {
      ActivateFilters();
      if (memData) memData->ClearItemsOmittedStatus();
    }
    // GetNextRecord and GetPriorRecord step to the next record the active filters accept. For
    // example, with Restart true and GoForward, the store goes to its beginning and stops on the
    // first accepted row.
    if (GoForward) {
      if (Restart) Data->SetToBegin();
      Data->GetNextRecord(nullptr);
    } else {
      if (Restart) Data->SetToEnd();
      Data->GetPriorRecord(nullptr);
    }
  } catch (...) {
    dropTemporary();
    throw;
  }
  dropTemporary();

  // Bof or Eof after the step means no accepted record lay in that direction; only a real record
  // counts as found.
  if (!Data->Eof() && !Data->Bof()) {
    Resync(rmExact | rmCenter);
    found = true;
  }
  // BeforeScroll fired whatever the outcome, but AfterScroll fires only when the cursor actually
  // moved to a found record.
  if (found) DoAfterScroll();
  return found;
}

// ---- editing -----------------------------------------------------------------------------

void TMemDataSet::InternalAddRecord(std::byte* Buffer, bool Append) {
  Assert(Data != nullptr);
  if (Append) Data->AppendRecord(Buffer);
  else Data->InsertRecord(Buffer);
}

void TMemDataSet::InternalInsert() {
  Assert(Data != nullptr);
  // A new record has no database copy, so any old-values buffer left by an earlier deferred post
  // is dropped.
  FreeDeferredBuf();
  // InternalPost posts only when this flag or FInEditing is set.
  FInInserting = true;
}

void TMemDataSet::InternalEdit() {
  Assert(Data != nullptr);
  FreeDeferredBuf();
  FInEditing = true;
  // The edit buffer becomes the only owner of the values the store hands
  // over in EditRecord; references of its own would never be released.
  FreeRefComplexFields(ActiveBuffer(), true);
  Data->EditRecord(ActiveBuffer());
}

void TMemDataSet::InternalDelete() {
  Assert(Data != nullptr);
  // The references in the active buffer are released before the store deletes the record. Both
  // flags are cleared so that a later InternalPost does nothing.
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
  FreeRefComplexFields(ActiveBuffer(), true);
  Data->DeleteRecord();
  FInInserting = false;
  FInEditing = false;
}

void TMemDataSet::InternalPost() {
  // In browse state, or without an insert or edit started through InternalInsert or InternalEdit,
  // there is nothing to post.
  if (State() == dsBrowse || !(FInInserting || FInEditing)) return;
  // The framework's checks run before any blob flag is set or anything reaches the store, so a
  // failed check leaves the record untouched.
  TDataSet::InternalPost();
  Assert(Data != nullptr);
  std::byte* buffer = ActiveBuffer();
  for (TField* field : Fields()) {
    auto* blobField = dynamic_cast<TBlobField*>(field);
    if (!blobField) continue;
    TFieldDesc* fd = GetFieldDesc(field);
    if (!fd || !fd->IsBlob() || fd->HasParent()) continue;
    // A rollback copy exists only when the blob changed since editing began.
    auto* blob = static_cast<TBlob*>(Data->InternalGetObject(Data->FieldPtr(buffer, fd)));
    if (blob && blob->CanRollback()) blobField->SetModified(true);
  }
  // In edit state the existing record is overwritten; otherwise the buffer goes to the store as a
  // new record.
  if (State() == dsEdit) Data->PostRecord(buffer);
  else Data->InsertRecord(buffer);
  // The posted record is now the stored one, so the deferred-post copy of the old values no longer
  // applies.
  FreeDeferredBuf();
  FInInserting = false;
  FInEditing = false;
}

void TMemDataSet::Post() {
  TDataSet::Post();
  // Range keys were entered by SetRangeStart or a similar call. Leaving dsSetKey here does not
  // apply the range; only ApplyRange or SetRange installs the range filter.
  if (State() == dsSetKey) {
    // Range keys were being entered: they stay in their buffer.
    DataEvent(deCheckBrowseMode, 0);
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
  }
}

void TMemDataSet::Cancel() {
  if (!Data) return;
  // The framework's cancel events may still read the record after
  // InternalCancel released its values: a copy keeps them alive until the
  // events are over.
  void* keep = nullptr;
  // Stays -1 when no copy is made; release then returns before reading it.
  Integer iteration = -1;
  auto* memData = dynamic_cast<TMemData*>(Data);
  // Only an edit or insert buffer holding complex values needs the extra copy; in any other state,
  // keep stays null.
  if ((State() == dsEdit || State() == dsInsert) && Data->HasComplexFields()) {
    Data->AllocRecBuf(keep);
    std::memcpy(keep, ActiveBuffer(), static_cast<std::size_t>(Data->RecordSize()));
    // The copy takes references of its own, so the values survive InternalCancel freeing the
    // active buffer's references.
    Data->AddRefComplexFields(keep, false);
    if (memData) iteration = memData->GetRefreshIteration();
  }
  auto release = [&] {
    if (!keep) return;
    // An unchanged refresh iteration means the store was not refreshed during the cancel, so every
    // complex value of the copy can be freed normally.
    if (memData && memData->GetRefreshIteration() == iteration) {
      Data->FreeComplexFields(keep, true);
    } else {
      // The store was refreshed (or cannot tell): its string heap may be gone,
      // so only the shared objects (blobs, variants) give back their reference.
      for (TFieldDesc* fd : Data->Fields()) {
        // Only stored top-level fields are released: child fields and calculated fields are
        // skipped, as are the kinds IsExtKind reports.
        const bool stored = !fd->HasParent() && fd->FieldDescKind() != fdkCalculated;
        if (stored && fd->IsComplex() && !memdata::IsExtKind(fd->DataType())) Data->FreeComplexField(keep, fd);
      }
    }
    Data->FreeRecBuf(keep);
    keep = nullptr;
  };
  // release runs on both paths, so the copy is freed exactly once even when a cancel event throws.
  try {
    TDataSet::Cancel();
  } catch (...) {
    release();
    throw;
  }
  release();
}

void TMemDataSet::InternalCancel() {
  Assert(Data != nullptr);
  FreeDeferredBuf();
  FInInserting = false;
  FInEditing = false;
  // An edited record is handed back to the store through CancelRecord. An inserted record never
  // reached the store, so only its complex values are freed.
  if (State() == dsEdit) Data->CancelRecord(ActiveBuffer());
  else if (State() == dsInsert && Data->HasComplexFields()) Data->FreeComplexFields(ActiveBuffer(), true);
}

void TMemDataSet::DoOnNewRecord() {
  // Default expressions are assigned before the framework's new-record handling and
  // AssignMasterValues, which both run afterwards and can overwrite them.
  SetDefaultExpressionValues();
  try {
    TDataSet::DoOnNewRecord();
    // If the handler or AssignMasterValues fails, InternalCancel frees the new record's values
    // before the exception goes on.
    AssignMasterValues();
  } catch (...) {
    // The new record's values would otherwise outlive it.
    InternalCancel();
    throw;
  }
}

void TMemDataSet::SetDefaultExpressionValues() {
  // The flag is cleared on both the failing and the normal path.
  FInSettingDefaultExpressionValues = true;
  try {
    for (TField* field : Fields()) {
      String text = field->DefaultExpression();
      if (text.empty()) continue;
      // Unless the old behaviour is set, a quoted default loses its quotes: 'it''s' becomes it's.
      // With the old behaviour, the text is assigned with its quotes.
      if (!DefaultExpressionOldBehavior) text = AnsiDequotedStr(text, '\'');
      field->SetAsString(text);
    }
  } catch (...) {
    FInSettingDefaultExpressionValues = false;
    throw;
  }
  FInSettingDefaultExpressionValues = false;
}

// ---- deferred post -----------------------------------------------------------------------

void TMemDataSet::DeferredPost() {
  Assert(Data != nullptr);
  // With cached updates nothing is sent to the database here.
  if (FCachedUpdates) return;
  // UpdateRecord may leave edit or insert state, hence the state test that follows.
  UpdateRecord();
  if (State() != dsEdit && State() != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  TDataSet::InternalPost();  // the framework's required-field check, nothing more
  UpdateCursorPos();
  // The record is written to the database while the dataset stays in edit or insert state.
  InternalDeferredPost();

  // The record as the database now has it: the old values of the later post.
  std::byte* active = ActiveBuffer();
  // The buffer is allocated once. On later deferred posts, its previous complex values are freed
  // before it is overwritten.
  if (!FOldDeferredPostBuf) FOldDeferredPostBuf = AllocRecordBuffer();
  else Data->FreeComplexFields(FOldDeferredPostBuf, true);
  std::memcpy(FOldDeferredPostBuf, active, static_cast<std::size_t>(FRecBufSize));
  // After the raw copy, the buffer still points at the active buffer's values. The flag is cleared
  // and the copy gets complex fields of its own through the next two calls.
  RecInfo(FOldDeferredPostBuf).RefComplexFields = false;
  Data->CreateComplexFields(FOldDeferredPostBuf, true);
  Data->CopyComplexFields(active, FOldDeferredPostBuf, true);
  // Blobs are not copied by the store; the copy keeps their current content.
  for (TFieldDesc* fd : Data->Fields()) {
    if (!fd->IsBlob() || fd->HasParent() || fd->FieldDescKind() == fdkCalculated) continue;
    auto* source = static_cast<TBlob*>(Data->InternalGetObject(Data->FieldPtr(active, fd)));
    auto* copy = static_cast<TBlob*>(Data->InternalGetObject(Data->FieldPtr(FOldDeferredPostBuf, fd)));
    if (source && copy) {
      copy->Assign(source);
      copy->Commit();
    }
  }
  FInDeferredPost = true;
}

void TMemDataSet::InternalDeferredPost() {
  if (State() == dsEdit) DoPerformUpdate();
  else DoPerformAppend();
}

void TMemDataSet::FreeDeferredBuf() {
  FInDeferredPost = false;
  if (!FOldDeferredPostBuf) return;
  // Without a store the complex fields cannot be walked, so only the raw memory is released.
  if (Data) {
    Data->FreeComplexFields(FOldDeferredPostBuf, true);
    FreeRecordBuffer(FOldDeferredPostBuf);
  } else {
    Marshal::FreeHGlobal(FOldDeferredPostBuf);
  }
  FOldDeferredPostBuf = nullptr;
}

// ---- filters -----------------------------------------------------------------------------

void TMemDataSet::ActivateFilters() {
  if (!Data) return;
  // Clearing first means a handler or text removed since the last call does not stay installed.
  DeactivateFilters();
  if (OnFilterRecord()) Data->FFilterFunc = [this](void* RecBuf) { return RecordFilter(RecBuf); };
  // A filter text that is empty or only blanks installs no text filter.
  if (!Trim(Filter()).empty()) Data->SetFilterText(Filter());
  Data->SetFilterCaseInsensitive((FilterOptions() & foCaseInsensitive) != 0);
  Data->SetFilterNoPartialCompare((FilterOptions() & foNoPartialCompare) != 0);
}

void TMemDataSet::DeactivateFilters() {
  if (!Data) return;
  Data->FFilterFunc = nullptr;
  Data->SetFilterText({});
}

bool TMemDataSet::RecordFilter(void* RecBuf) {
  const TDataSetState saved = SetTempState(dsFilter);
  FFilterBuffer = static_cast<std::byte*>(RecBuf);
  // Starts true, so a record passes when no handler is assigned. If the handler throws, the record
  // keeps whatever value accept held at that moment.
  bool accept = true;
  try {
    if (OnFilterRecord()) OnFilterRecord()(this, accept);
  } catch (...) {
    // A failing handler must not abort the store's navigation.
    try {
      InternalHandleException();
    } catch (...) {
    }
  }
  // The pointer and the state are restored on every path, because the catch above swallows handler
  // errors.
  FFilterBuffer = nullptr;
  RestoreState(saved);
  return accept;
}

void TMemDataSet::SetFiltered(bool Value) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  // The sync above happens even when the value is unchanged.
  if (Value == Filtered()) return;
  if (Value) ActivateFilters();
  else DeactivateFilters();
  TDataSet::SetFiltered(Value);
  if (Active()) {
    Assert(Data != nullptr);
    // The store evaluates its filters again, and the cursor moves to the first row that passes.
    Data->FilterUpdated();
    Resync(0);
    First();
  }
}

void TMemDataSet::SetFilterText(const String& Value) { SetFilterData(Value, FilterOptions()); }

void TMemDataSet::SetFilterOptions(TFilterOptions Value) { SetFilterData(Filter(), Value); }

void TMemDataSet::SetFilterData(const String& Text, TFilterOptions Options) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  if (Text == Filter() && Options == FilterOptions()) return;
  if (Data) {
    Data->SetFilterCaseInsensitive((Options & foCaseInsensitive) != 0);
    Data->SetFilterNoPartialCompare((Options & foNoPartialCompare) != 0);
    // The store receives the text only while Filtered is set and the text is not blank. For
    // example, with Filtered false and the text A>1, the store gets an empty text, and the dataset
    // keeps A>1 for ActivateFilters to install later.
    Data->SetFilterText(Filtered() && !Trim(Text).empty() ? Text : String());
  }
  TDataSet::SetFilterText(Text);
  TDataSet::SetFilterOptions(Options);
  // An unfiltered dataset needs no new evaluation, since its store was given no text.
  if (Active() && Filtered()) {
    Data->FilterUpdated();
    Resync(0);
    First();
  }
}

void TMemDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  TDataSet::SetOnFilterRecord(Value);
  if (Data) {
    // The callback is installed only while the dataset is filtered; assigning the handler to an
    // unfiltered dataset removes the store's callback.
    if (Filtered() && Value) Data->FFilterFunc = [this](void* RecBuf) { return RecordFilter(RecBuf); };
    else Data->FFilterFunc = nullptr;
  }
  // Unlike SetFilterData, this re-evaluates and moves to the first row whenever the dataset is
  // active, filtered or not.
  if (Active()) {
    Data->FilterUpdated();
    Resync(0);
    First();
  }
}

// ---- ranges ------------------------------------------------------------------------------

namespace {

// Record number of an initialised range bound (a bound is never a record).
constexpr Integer RangeBoundMark = -2;

TMemData* IndexedStore(TData* Data) {
  auto* memData = dynamic_cast<TMemData*>(Data);
  // Returns null for any other kind of store or for a store with no index fields, since range
  // bounds are index keys.
  return memData && memData->IndexFieldCount() > 0 ? memData : nullptr;
}

}  // namespace

void TMemDataSet::SetRangeBuffer(std::byte* Buffer, const std::vector<Variant>& Values, bool Clear) {
  TMemData* store = IndexedStore(Data);
  if (!store) DatabaseError(SNoIndexActive, this);
  // A pending edit is finished first; the range buffers exist only while the
  // cursor is open (CheckBrowseMode checks that too).
  if (State() != dsSetKey) CheckBrowseMode();
  Assert(Buffer != nullptr);
  // A bound never touched since the buffers were allocated reads as keys of
  // zero: it gets its Null keys now.
  for (std::byte* bound : {FRangeStartBuffer, FRangeEndBuffer})
    if (bound && RecInfo(bound).RecordNumber != RangeBoundMark) InitRangeBuffer(bound);
  // FRangeCurrentBuffer names the bound that KeyExclusive and SetKeyExclusive act on.
  SetState(dsSetKey);
  FRangeCurrentBuffer = Buffer;
  if (Clear) InitRangeBuffer(Buffer);
  // Values beyond the index fields are ignored, and missing ones leave their keys as they were.
  // For example, 3 values with 2 index fields assign only the first two.
  const std::size_t count = std::min<std::size_t>(Values.size(), static_cast<std::size_t>(store->IndexFieldCount()));
  for (std::size_t i = 0; i < count; ++i) {
    TFieldDesc* fd = store->IndexFields(static_cast<Integer>(i))->FieldDesc;
    // An index field without a TField in the dataset gets no value.
    if (TField* field = FieldByNumber(fd->FieldNo())) field->AssignValue(Values[i]);
  }
}

void TMemDataSet::InitRangeBuffer(std::byte* Buffer) {
  if (!Buffer) return;
  std::memset(Buffer, 0, static_cast<std::size_t>(FRecBufSize));
  // The mark tells SetRangeBuffer that this bound already holds Null keys.
  RecInfo(Buffer).RecordNumber = RangeBoundMark;
  if (!Data) return;
  for (TFieldDesc* fd : Data->Fields())
    if (!fd->HasParent()) Data->SetNull(fd, Buffer, true);
}

void TMemDataSet::SetRangeStart() { SetRangeBuffer(FRangeStartBuffer, {}, true); }
void TMemDataSet::SetRangeEnd() { SetRangeBuffer(FRangeEndBuffer, {}, true); }
// The Edit variants keep the bound's current keys; the Set variants clear them first.
void TMemDataSet::EditRangeStart() { SetRangeBuffer(FRangeStartBuffer, {}, false); }
void TMemDataSet::EditRangeEnd() { SetRangeBuffer(FRangeEndBuffer, {}, false); }

void TMemDataSet::CheckSetKeyMode() {
  if (State() != dsSetKey) DatabaseError(SDataSetNotEditing, this);
}

bool TMemDataSet::KeyExclusive() {
  CheckSetKeyMode();
  return RecInfo(FRangeCurrentBuffer).KeyExclusive;
}

void TMemDataSet::SetKeyExclusive(bool Value) {
  CheckSetKeyMode();
  RecInfo(FRangeCurrentBuffer).KeyExclusive = Value;
  // Marking the dataset modified lets ApplyRange install the range even when only exclusivity
  // changed.
  SetModified(true);
}

void TMemDataSet::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues,
                           bool StartExclusive, bool EndExclusive) {
  CheckBrowseMode();
  try {
    SetRangeBuffer(FRangeStartBuffer, StartValues, true);
    RecInfo(FRangeStartBuffer).KeyExclusive = StartExclusive;
    SetRangeBuffer(FRangeEndBuffer, EndValues, true);
    RecInfo(FRangeEndBuffer).KeyExclusive = EndExclusive;
  } catch (...) {
    // A key that does not convert must not leave the dataset in set-key state.
    if (State() == dsSetKey) SetState(dsBrowse);
    throw;
  }
  ApplyRange();
}

void TMemDataSet::ApplyRange() {
  if (State() != dsSetKey) return;
  // Modified is read before CheckBrowseMode ends set-key state. If nothing was changed, the
  // current range is kept and nothing is resynced.
  const bool modified = Modified();
  CheckBrowseMode();
  if (!modified) return;
  Assert(Data != nullptr);
  Data->FFilterRangeFunc = [this](void* RecBuf) { return RecordFilterRange(RecBuf); };
  Data->FilterUpdated();
  Resync(0);
  First();
  FRanged = true;
}

void TMemDataSet::CancelRange() {
  if (!FRanged) return;
  Assert(Data != nullptr);
  Data->FFilterRangeFunc = nullptr;
  Data->FilterUpdated();
  Resync(0);
  First();
  FRanged = false;
}

void TMemDataSet::ResetRange() {
  InitRangeBuffer(FRangeStartBuffer);
  InitRangeBuffer(FRangeEndBuffer);
  // No resync and no move to the first row happen here; the caller resyncs after re-sorting.
  if (Data) Data->FFilterRangeFunc = nullptr;
  FRanged = false;
}

bool TMemDataSet::RecordFilterRange(void* RecBuf) {
  auto* store = dynamic_cast<TMemData*>(Data);
  // Without both bounds or a TMemData store, every record passes.
  if (!store || !FRangeStartBuffer || !FRangeEndBuffer) return true;

  // Bound against record: a blank side sorts first, as Null does in an index.
  auto compare = [&](std::byte* bound, TFieldDesc* fd) {
    Word dataType;
    Integer length;
    bool hasParent, fixed, blank, native;
    void* value = store->GetMappedFieldBuf(bound, fd, dataType, length, hasParent, fixed, blank, native);
    const bool recordNull = store->GetNull(fd, RecBuf);
    Integer result;
    if (blank || recordNull) {
      // Both sides Null compare equal; a blank bound sorts before a record, and a Null record
      // sorts before a bound value. For example, a blank bound against a record of 5 gives -1.
      result = blank == recordNull ? 0 : (blank ? -1 : 1);
    } else {
      try {
        result = store->CompareFieldValue(value, dataType, fd, RecBuf, TCompareOptions{}, true);
      } catch (...) {
        // A converted copy of the bound value is freed even when the comparison throws.
        if (!native) Marshal::FreeHGlobal(value);
        throw;
      }
    }
    if (!native) Marshal::FreeHGlobal(value);
    return result;
  };

  const bool startExclusive = RecInfo(FRangeStartBuffer).KeyExclusive;
  const bool endExclusive = RecInfo(FRangeEndBuffer).KeyExclusive;
  // Each index field is tested on its own against both bounds. A record passes only if every
  // non-Null bound key admits it.
  for (Integer i = 0; i < store->IndexFieldCount(); ++i) {
    TFieldDesc* fd = store->IndexFields(i)->FieldDesc;
    if (!store->GetNull(fd, FRangeStartBuffer)) {
      const Integer r = compare(FRangeStartBuffer, fd);
      // A positive result means the start key lies above the record. For example, start 10 and
      // record 5 give r > 0, so the record is rejected; start 10 and record 10 are rejected only
      // when the start is exclusive.
      if (r > 0 || (r == 0 && startExclusive)) return false;
    }
    if (!store->GetNull(fd, FRangeEndBuffer)) {
      const Integer r = compare(FRangeEndBuffer, fd);
      // Mirrors the start test: a record above the end key fails, and so does one equal to it when
      // the end is exclusive.
      if (r < 0 || (r == 0 && endExclusive)) return false;
    }
  }
  return true;
}

// ---- sort order --------------------------------------------------------------------------

void TMemDataSet::SetIndexFieldNames(const String& Value) {
  auto* memData = dynamic_cast<TMemData*>(Data);
  // A store attached later is handed the names even when they are unchanged.
  if (Value == FIndexFieldNames && (!memData || memData->IndexFieldNames() == Value)) return;
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  if (memData) {
    // Range bounds hold keys of the old index, so they are reset, and omitted marks are cleared
    // before the store re-sorts.
    if (FRanged) {
      ResetRange();
      memData->ClearItemsOmittedStatus();
    }
    memData->SetIndexFieldNames(Value);
    if (Active()) Resync(0);
  }
  // The names are kept even without a TMemData store, so a store attached later still receives
  // them through the check above.
  FIndexFieldNames = Value;
}

}  // namespace varnoth
