// TMemDataSet as a whole: the type map, attaching a store and a service,
// preparing, opening and closing, field definitions and field classes.
#include "core/MemDS.h"

#include <array>
#include <cstring>

#include "core/CLRClasses.h"
#include "platform/SysUtils.h"

namespace varnoth {

// DoAfterOpen reads this switch: while it is true, each open ends with a deDataSetChange notice
// after the base after-open handling.
bool SendDataSetChangeEventAfterOpen = true;
bool DoNotRaiseExcetionOnUaFail = false;
bool LocateExOldBehavior = false;
bool RefreshParamsOnInsert = false;

// Replaces only the first occurrence of OldSeparator, in place: "1,234,5" with ',' to '.' becomes
// "1.234,5". Nothing changes when the two separators are equal or the old one is absent.
void ChangeDecimalSeparator(String& S, char OldSeparator, char NewSeparator) {
  if (OldSeparator == NewSeparator) return;
  const auto pos = S.find(OldSeparator);
  if (pos != String::npos) S[pos] = NewSeparator;
}

// ---- type map ------------------------------------------------------------------------

TFieldType TFieldTypeMap::GetFieldType(Word DataType) const {
  // Several store types fold into one field type (dtString and dtExtString both give ftString,
  // dtInt64 and dtUInt64 both give ftLargeint), so GetDataType cannot undo this mapping exactly.
  // An unlisted code asserts with SUnknownDataType and otherwise yields ftUnknown.
  switch (DataType) {
    case dtUnknown: return ftUnknown;
    case dtString:
    case dtExtString: return ftString;
    case dtWideString:
    case dtExtWideString: return ftWideString;
    case dtInt8: return ftShortint;
    case dtInt16: return ftSmallint;
    case dtInt32: return ftInteger;
    case dtInt64:
    case dtUInt64: return ftLargeint;
    case dtUInt8: return ftByte;
    case dtUInt16: return ftWord;
    case dtUInt32: return ftLongWord;
    case dtSingle: return ftSingle;
    case dtFloat: return ftFloat;
    case dtExtended: return ftExtended;
    case dtCurrency: return ftCurrency;
    case dtBCD: return ftBCD;
    case dtFMTBCD: return ftFMTBcd;
    case dtDate: return ftDate;
    case dtTime: return ftTime;
    case dtDateTime: return ftDateTime;
    case dtSQLTimeStamp: return ftTimeStamp;
    case dtSQLTimeStampOffset: return ftDATimeStampOffset;
    case dtBoolean: return ftBoolean;
    case dtBytes: return ftBytes;
    case dtVarBytes:
    case dtExtVarBytes: return ftVarBytes;
    case dtBlob: return ftBlob;
    case dtMemo: return ftMemo;
    case dtWideMemo: return ftWideMemo;
    case dtVariant: return ftVariant;
    case dtObject: return ftADT;
    case dtReference: return ftReference;
    case dtArray: return ftArray;
    case dtTable: return ftDataSet;
    case dtGuid: return ftGuid;
    case dtCursor: return ftCursor;
    default: Assert(false, SUnknownDataType); return ftUnknown;
  }
}

namespace {

// Data type of each field type from ftUnknown (0) to ftSingle (51).
constexpr std::array<Word, ftLastStandard + 1> DataTypeMap = {
    dtUnknown,     dtString,   dtInt16,     dtInt32,   dtUInt16,     dtBoolean,        dtFloat,
    dtCurrency,    dtBCD,      dtDate,      dtTime,    dtDateTime,   dtBytes,          dtVarBytes,
    dtInt32,       dtBlob,     dtMemo,      dtBlob,    dtMemo,       dtUnknown,        dtUnknown,
    dtUnknown,     dtCursor,   dtString,    dtWideString, dtInt64,   dtObject,         dtArray,
    dtReference,   dtTable,    dtUnknown,   dtUnknown, dtVariant,    dtUnknown,        dtUnknown,
    dtGuid,        dtSQLTimeStamp, dtFMTBCD, dtWideString, dtWideMemo, dtUnknown,      dtUnknown,
    dtUInt32,      dtInt8,     dtUInt8,     dtExtended, dtUnknown,   dtUnknown,        dtUnknown,
    dtSQLTimeStampOffset, dtUnknown, dtSingle,
};
// These checks tie four entries to the field types they must line up with, so a table entry added
// or dropped before them breaks the build instead of shifting every later mapping.
static_assert(DataTypeMap[ftFixedWideChar] == dtWideString && DataTypeMap[ftTimeStampOffset] == dtSQLTimeStampOffset &&
              DataTypeMap[ftAutoInc] == dtInt32 && DataTypeMap[ftSingle] == dtSingle);

}  // namespace

Word TFieldTypeMap::GetDataType(TFieldType FieldType, Word SubDataType) const {
  // ftDATimeStampOffset is answered before the table lookup; any other type past ftLastStandard
  // would index beyond the table, so it yields dtUnknown.
  if (FieldType == ftDATimeStampOffset) return dtSQLTimeStampOffset;
  if (FieldType > ftLastStandard) return dtUnknown;
  const Word result = DataTypeMap[FieldType];
  // A sub type refines the coarse mapping only when the table gives dtInt16, dtInt64 or dtFloat
  // and the sub type is one of the four listed: GetDataType(ftFloat, dtSingle) gives dtSingle,
  // while GetDataType(ftFloat, dtString) stays dtFloat.
  if ((result == dtInt16 || result == dtInt64 || result == dtFloat) &&
      (SubDataType == dtInt8 || SubDataType == dtUInt8 || SubDataType == dtUInt32 || SubDataType == dtSingle))
    return SubDataType;
  return result;
}

// Function-local static: one immutable map, built on the first call with thread-safe
// initialization, shared by pointer with every caller.
const TFieldTypeMap* TFieldTypeMap::Instance() {
  static const TFieldTypeMap map;
  return &map;
}

// ---- construction, store and service ---------------------------------------------------

TMemDataSet::TMemDataSet(TComponent* AOwner) : TDataSet(AOwner) {
  // The data link is owned by the dataset and deleted in the destructor.
  FDataLink = new TDADetailDataLink(this);
  // DataEvent here and in TVirtualTable reacts to other notices only.
  FScrollEventsToDataEvent = false;
}

TMemDataSet::~TMemDataSet() {
  // The base destructor cannot reach InternalClose: close while this class still exists.
  Destroying();
  // Timer and data link are owned; each pointer is nulled after delete, so the later teardown
  // steps see them as absent.
  delete FDetailRefreshTimer;
  FDetailRefreshTimer = nullptr;
  delete FDataLink;
  FDataLink = nullptr;
  // UnPrepare closes the dataset if it is active; any exception it throws is swallowed so that the
  // store and the service are still released below.
  try {
    UnPrepare();
  } catch (...) {
    // Closing while destroying must not leak the store or the service.
  }
  // FreeIRecordSet clears the store's callbacks and deletes it only when owned;
  // SetIRecordSet(nullptr) then finds Data already null, and SetDataSetService(nullptr) deletes
  // the current service.
  FreeIRecordSet();
  SetIRecordSet(nullptr);
  SetDataSetService(nullptr);
}

// The default store is a TMemData that this dataset owns.
void TMemDataSet::CreateIRecordSet() { SetOwnedIRecordSet(new TMemData()); }

// Ownership is set after SetIRecordSet, which clears FDataOwned whenever the store changes;
// passing nullptr leaves nothing owned.
void TMemDataSet::SetOwnedIRecordSet(TData* Value) {
  SetIRecordSet(Value);
  FDataOwned = Value != nullptr;
}

void TMemDataSet::UnhookIRecordSet() {
  // Every callback SetIRecordSet installs is cleared here, together with the three filter hooks.
  if (!Data) return;
  // The handlers capture this dataset; a borrowed store may outlive it.
  Data->FOnAppend = nullptr;
  Data->FOnDelete = nullptr;
  Data->FOnUpdate = nullptr;
  Data->FOnApplyRecord = nullptr;
  Data->FOnCacheChanged = nullptr;
  Data->FOnCacheApplied = nullptr;
  Data->FOnCacheCanceled = nullptr;
  Data->FAfterApplyUpdates = nullptr;
  Data->FOnGetCachedFields = nullptr;
  Data->FOnGetCachedBuffer = nullptr;
  Data->FFilterFunc = nullptr;
  Data->FFilterMDFunc = nullptr;
  Data->FFilterRangeFunc = nullptr;
}

// Translates the update-record filter into the store's item-type set flag by flag: modified to
// updated, inserted to appended, deleted to deleted, unmodified to unmodified. An empty input
// gives an empty set.
TItemTypes ItemTypesOf(TUpdateRecordTypes Types) {
  TItemTypes result;
  if (Types & rtModified) result.Include(isUpdated);
  if (Types & rtInserted) result.Include(isAppended);
  if (Types & rtDeleted) result.Include(isDeleted);
  if (Types & rtUnmodified) result.Include(isUnmodified);
  return result;
}

// When the store changes, the old one is unhooked, deleted only if owned, and the read-plan cache
// is dropped. The new store then receives this dataset's cached-update, local-update, sparse-array
// and filter settings before the callbacks are installed. Passing the current store again skips
// the teardown but reapplies the settings and callbacks.
void TMemDataSet::SetIRecordSet(TData* Value) {
  if (Data != Value) {
    if (Data) {
      UnhookIRecordSet();
      // An owned store that is replaced is unreachable afterwards; FreeAndNil
      // lets a provider's store close through its overrides first.
      if (FDataOwned) FreeAndNil(Data);
    }
    // A newly attached store is borrowed unless SetOwnedIRecordSet marks it owned right
    // afterwards.
    FDataOwned = false;
    // Read plans describe the old store's records; a new store at a reused address must not match them.
    FReadPlans.clear();
    FPlanStore = nullptr;
  }
  Data = Value;
  if (!Value) return;

  Data->SetCachedUpdates(FCachedUpdates);
  Data->SetLocalUpdate(FLocalUpdate);
  Data->SetSparseArrays(SparseArrays());
  Data->SetFilterItemTypes(ItemTypesOf(FUpdateRecordTypes));
  // Only a TMemData store receives FIndexFieldNames.
  if (dynamic_cast<TMemData*>(Data)) SetIndexFieldNames(FIndexFieldNames);

  // Each lambda captures this, which is why UnhookIRecordSet clears them before the store is
  // replaced or freed.
  Data->FOnAppend = [this] { DoPerformAppend(); };
  Data->FOnDelete = [this] { DoPerformDelete(); };
  Data->FOnUpdate = [this] { DoPerformUpdate(); };
  Data->FOnApplyRecord = [this](TUpdateRecKind Kind, TUpdateRecAction& Action, bool LastItem) {
    DoApplyRecord(Kind, Action, LastItem);
  };
  Data->FOnCacheChanged = [this] { DoCacheChanged(); };
  Data->FOnCacheApplied = [this] { DoCacheApplied(); };
  Data->FOnCacheCanceled = [this] { DoCacheCanceled(); };
  Data->FAfterApplyUpdates = [this] { DoAfterApplyUpdates(); };
  // Cached-field callbacks are installed only when FCreateCalcFieldDescs is set, so only in that
  // mode does the store call back into this dataset for cached fields and buffers.
  if (FCreateCalcFieldDescs) {
    Data->FOnGetCachedFields = [this] { DoGetCachedFields(); };
    Data->FOnGetCachedBuffer = [this](void* Buffer, void* Source) { DoGetCachedBuffer(Buffer, Source); };
  }
  SetLocalDetailFilter();
}

void TMemDataSet::FreeIRecordSet() {
  if (!Data) return;
  UnhookIRecordSet();
  // FreeAndNil: a provider's store closes through its overrides first.
  if (FDataOwned) FreeAndNil(Data);
  Data = nullptr;
  FDataOwned = false;
}

TDataSetServiceClass TMemDataSet::GetDataSetServiceClass() { return DataSetServiceClassOf<TDataSetService>(); }

// Deletes the old service unless the same one is passed again, then takes ownership of Value;
// nullptr just releases the current service.
void TMemDataSet::SetDataSetService(TDataSetService* Value) {
  if (Value != FDataSetService) delete FDataSetService;
  FDataSetService = Value;
}

// The class returned by GetDataSetServiceClass decides the concrete service, which is created for
// this dataset.
void TMemDataSet::CreateDataSetService() { SetDataSetService(GetDataSetServiceClass()->Create(this)); }

void TMemDataSet::FreeDataSetService() {
  delete FDataSetService;
  FDataSetService = nullptr;
}

// Keeps the existing service only if it is an instance of the class currently asked for; otherwise
// it is replaced, so a subclass that overrides GetDataSetServiceClass gets its own service type on
// first use.
void TMemDataSet::CheckDataSetService() {
  const TDataSetServiceClass cls = GetDataSetServiceClass();
  if (FDataSetService && cls->IsInstance(FDataSetService)) return;
  FreeDataSetService();
  CreateDataSetService();
}

void TMemDataSet::DataReopen() {
  Assert(Data != nullptr);
  Data->Reopen();
}

// ---- prepare -------------------------------------------------------------------------

bool TMemDataSet::Prepared() const { return Data && Data->Prepared(); }

void TMemDataSet::SetPrepared(bool Value) {
  if (Value) Prepare();
  else UnPrepare();
}

// Does nothing without a store or when already prepared. SetDefaultFields is told whether no
// fields exist yet, and the service's cursor pre-initialization runs before defs are built from
// the store's descriptors.
void TMemDataSet::Prepare() {
  if (Prepared() || !Data) return;
  SetDefaultFields(FieldCount() == 0);
  Data->Prepare();
  if (FDataSetService) FDataSetService->PreInitCursor();
  CreateFieldDefs();
}

// Closing first keeps an open cursor from outliving the prepared store; defs are marked stale so
// the next prepare or open rebuilds them, except during destruction.
void TMemDataSet::UnPrepare() {
  if (Active()) Close();
  if (Data) Data->UnPrepare();
  if (!HasState(csDestroying)) FieldDefs().SetUpdated(false);
}

void TMemDataSet::CheckPrepared() {
  if (!Prepared()) DatabaseError(SDataSetNotPrepared, this);
}

// ---- open and close ------------------------------------------------------------------

namespace {

// Rounds up to a multiple of a positive Alignment: AlignUp(13, 8) = (13 + 7) / 8 * 8 = 16, and
// AlignUp(16, 8) = 16.
constexpr int AlignUp(int Value, int Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }
constexpr int RecInfoAlignment = static_cast<int>(alignof(TRecBookmark));

// Takes the pointer by reference so the member is nulled; a null buffer is skipped, so a second
// call does nothing.
void FreeRecBuf(std::byte*& Buffer) {
  if (Buffer) Marshal::FreeHGlobal(Buffer);
  Buffer = nullptr;
}

}  // namespace

// An info query returns right after the base open without touching the buffers; otherwise buffers
// from a previous open are released before fresh ones are allocated at the current record size.
void TMemDataSet::OpenCursor(bool InfoQuery) {
  TDataSet::OpenCursor(InfoQuery);
  if (InfoQuery) return;
  FreeRecBuf(FOldRecBuf);
  FreeRecBuf(FRangeStartBuffer);
  FreeRecBuf(FRangeEndBuffer);
  FOldRecBuf = AllocRecordBuffer();
  FRangeStartBuffer = AllocRecordBuffer();
  FRangeEndBuffer = AllocRecordBuffer();
}

void TMemDataSet::InternalOpen() {
  Assert(Data != nullptr);
  // A store that stayed open (rows kept over a close) still holds the filter
  // marks of the last open; what changed while closed must count.
  const bool storeKept = Data->Active();
  Data->Open();
  if (FDataSetService) FDataSetService->PreInitCursor();
  CreateFieldDefs();

  // With persistent fields, only string definitions are revisited: each matching data field is
  // checked for compatibility, then takes the definition's size, so a column that grew or shrank
  // resizes the persistent field. Without persistent fields, fields are generated from the
  // definitions.
  if (FieldLifeCycles() & lcPersistent) {
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      TFieldDef* def = FieldDefs()[i];
      if (def->DataType() != ftString) continue;
      TField* field = FindField(def->Name());
      if (!field || field->FieldKind() != fkData) continue;
      CheckFieldCompatibility(field, def);
      field->SetSize(def->Size());
    }
  } else {
    CreateFields();
  }

  // Number ranges are pushed only when FNumberRange is set and a service exists.
  if (FNumberRange && FDataSetService)
    for (int i = 0; i < FieldDefs().Count(); ++i) FDataSetService->SetNumberRange(FieldDefs()[i]);

  BindFields(true);

  // Only the last descriptor is checked for fdkCached, relying on cached descriptors coming after
  // the data ones.
  auto* memData = dynamic_cast<TMemData*>(Data);
  const Integer fieldCount = Data->Fields().Count();
  if (memData && fieldCount > 0 && Data->Fields().Items(fieldCount - 1)->FieldDescKind() == fdkCached)
    memData->UpdateCachedBuffer(nullptr, nullptr);

  if (ObjectView()) GetObjectTypeNames(Fields());

  // Buffer layout: store record, calculated area, TRecInfo, bookmark. The
  // offset of TRecInfo is aligned so both trailing parts are read in place.
  SetBookmarkSize(sizeof(TRecBookmark));
  // Calculated area: the framework's CalcFieldsSize when FCreateCalcFieldDescs is off; when it is
  // on, the store's CalcRecordSize unless FCacheCalcFields is set, in which case the area is 0.
  int calcArea = 0;
  if (!FCreateCalcFieldDescs) calcArea = CalcFieldsSize();
  else if (!FCacheCalcFields) calcArea = Data->CalcRecordSize();
  // For example, RecordSize 20, calc area 6, alignment 8 and a 12-byte TRecInfo give FRecInfoOfs =
  // AlignUp(26, 8) = 32, FBookmarkOfs = AlignUp(44, 8) = 48, and FRecBufSize = 48 +
  // BookmarkSize().
  FRecInfoOfs = AlignUp(Data->RecordSize() + calcArea, RecInfoAlignment);
  FBookmarkOfs = AlignUp(FRecInfoOfs + static_cast<int>(sizeof(TRecInfo)), RecInfoAlignment);
  FRecBufSize = FBookmarkOfs + BookmarkSize();

  // Records are sorted on open whenever index fields are set, so the first read follows index
  // order.
  if (memData && memData->IndexFieldCount() > 0) memData->SortItems();

  // FilterUpdated runs once, however many reasons apply: cached updates, an active filter, a local
  // master-detail filter, or a store that stayed open.
  bool filterChanged = false;
  if (Filtered()) {
    ActivateFilters();
    filterChanged = true;
  }
  if (IsMasterDatasetActive() && UseLocalMasterDetailFilter()) {
    MDLinksRefreshed();
    filterChanged = true;
  }
  if (FCachedUpdates || filterChanged || storeKept) Data->FilterUpdated();
  // The framework reads on from where the cursor stands; an attached store
  // that was already open may stand anywhere.
  Data->SetToBegin();
  // FCursorOpen is set last, so IsCursorOpen stays false if any step above throws.
  FCursorOpen = true;
}

void TMemDataSet::CloseCursor() {
  // The detail refresh timer is disabled first, so it cannot start a detail refresh while the
  // cursor closes.
  if (FDetailRefreshTimer) FDetailRefreshTimer->SetEnabled(false);
  try {
    if (Data) {
      // The range filter is detached from the store before the range buffers and FRanged are
      // cleared below.
      Data->FFilterRangeFunc = nullptr;
      // An insert or edit still open at close holds complex-field references in the active buffer;
      // they are freed, with the store told whether it was an insert, and both flags are reset so
      // nothing is freed twice.
      if (Data->HasComplexFields() && (FInInserting || FInEditing)) {
        if (std::byte* buffer = ActiveBuffer()) {
          FreeRefComplexFields(buffer, true);
          Data->FreeComplexFields(buffer, FInInserting);
        }
        FInInserting = false;
        FInEditing = false;
      }
    }
    // The deferred copy holds heap strings of the store, which closing clears.
    FreeDeferredBuf();
    FreeRecBuf(FOldRecBuf);
    FreeRecBuf(FRangeStartBuffer);
    FreeRecBuf(FRangeEndBuffer);
    FRangeCurrentBuffer = nullptr;
    FRanged = false;
    TDataSet::CloseCursor();
  } catch (...) {
    // FParentDataSet is cleared on both paths, so a failed close still drops the parent link
    // before rethrowing.
    FParentDataSet = nullptr;
    throw;
  }
  FParentDataSet = nullptr;
}

void TMemDataSet::InternalClose() {
  // Link buffers not marked NativeBuffer were allocated from the global heap and are freed; links
  // with native buffers are only dropped. This runs whether or not closing the store throws.
  auto releaseLinks = [this] {
    for (TLocalMDLink& link : FLocalMDLinks)
      if (!link.NativeBuffer && link.Buffer) Marshal::FreeHGlobal(link.Buffer);
    FLocalMDLinks.clear();
  };
  // Marked closed first, so IsCursorOpen reports false even if closing the store fails.
  FCursorOpen = false;
  try {
    if (Data) {
      // Fields are unbound before the store closes; generated fields are destroyed, while
      // persistent ones are kept for the next open.
      BindFields(false);
      if (!(FieldLifeCycles() & lcPersistent)) DestroyFields();
      Data->Close();
    }
  } catch (...) {
    releaseLinks();
    throw;
  }
  releaseLinks();
}

// Needs all three: the flag set at the end of InternalOpen, a store, and that store active; a
// store left open while the dataset is closed does not count.
bool TMemDataSet::IsCursorOpen() const { return FCursorOpen && Data && Data->Active(); }

// An active store keeps its descriptors untouched. Otherwise the store reinitializes its fields,
// and defs are invalidated only when the list changed: a different count, or, when defs were up to
// date, a different name at any position (old ID, NAME against new ID, TITLE counts as changed).
void TMemDataSet::InternalInitFieldDefs() {
  Assert(Data != nullptr);
  if (Data->Active()) return;
  const Integer oldCount = Data->Fields().Count();
  std::vector<String> oldNames;
  const bool wasUpdated = FieldDefs().Updated();
  if (wasUpdated)
    for (Integer i = 0; i < oldCount; ++i) oldNames.push_back(Data->Fields().Items(i)->Name());

  Data->ExplicitInitFields();

  const Integer newCount = Data->Fields().Count();
  bool changed = newCount != oldCount;
  if (!changed && wasUpdated)
    for (Integer i = 0; i < newCount && !changed; ++i)
      changed = Data->Fields().Items(i)->Name() != oldNames[static_cast<std::size_t>(i)];
  if (changed) FieldDefs().SetUpdated(false);

  if (FDataSetService) FDataSetService->PreInitCursor();
  CreateFieldDefs();
}

// Reference buffers are freed before the store reopens, and rows are re-sorted by index fields
// afterwards, as InternalOpen does.
void TMemDataSet::InternalRefresh() {
  FreeRefBuffers();
  DataReopen();
  if (auto* memData = dynamic_cast<TMemData*>(Data); memData && memData->IndexFieldCount() > 0)
    memData->SortItems();
}

void TMemDataSet::DoAfterOpen() {
  TDataSet::DoAfterOpen();
  if (SendDataSetChangeEventAfterOpen) DataEvent(deDataSetChange, 0);
  // The framework stand-in has no nested datasets, so no parent-scroll events follow.
}

// FIsResync marks the span of the base resync and is reset whether it completes or throws.
void TMemDataSet::Resync(TResyncMode Mode) {
  if (!Active()) return;
  FIsResync = true;
  try {
    TDataSet::Resync(Mode);
  } catch (...) {
    FIsResync = false;
    throw;
  }
  FIsResync = false;
}

// Changing sparse arrays unprepares, and so closes, the dataset, because the number of array child
// defs built by CreateObjectFields depends on this setting.
void TMemDataSet::SetSparseArrays(bool Value) {
  if (Value == SparseArrays()) return;
  UnPrepare();
  TDataSet::SetSparseArrays(Value);
  if (Data) Data->SetSparseArrays(Value);
}

// For any value other than 0 and -1, the cursor position is synced before the base setter runs.
void TMemDataSet::SetBlockReadSize(int Value) {
  if (Value == BlockReadSize()) return;
  if (Value > 0 || Value < -1) UpdateCursorPos();
  TDataSet::SetBlockReadSize(Value);
}

void TMemDataSet::BlockReadNext() { TDataSet::BlockReadNext(); }

// Passes the exception currently being handled to the application handler; outside a catch block
// current_exception is null, and with no handler installed nothing happens.
void TMemDataSet::InternalHandleException() {
  const std::exception_ptr error = std::current_exception();
  if (error && ApplicationHandleException) ApplicationHandleException(this, error);
}

// ---- field definitions ---------------------------------------------------------------

TFieldTypeMapClass TMemDataSet::GetFieldTypeMapClass() { return TFieldTypeMap::Instance(); }

// Defs are rebuilt unless they are up to date and the store's field list does not depend on
// parameters.
bool TMemDataSet::NeedCreateFieldDefs() { return !(FieldDefs().Updated() && !Data->FieldListDependsOnParams()); }

bool TMemDataSet::NeedComplexUpdateFieldDefList() { return false; }

// Effectively no limit: the loop in CreateFieldDefs stops only after index 0x7FFFFFFF.
int TMemDataSet::GetMaxFieldCount() { return 0x7FFFFFFF; }

// Only sized types keep a size: string, wide string and GUID get at least 1 (0 becomes 1), byte
// types keep theirs unchanged, and all others get 0.
int TMemDataSet::GetFieldDefSize(TFieldType FieldType, int Size) {
  switch (FieldType) {
    case ftString:
    case ftWideString:
    case ftGuid: return Size == 0 ? 1 : Size;
    case ftBytes:
    case ftVarBytes: return Size;
    default: return 0;
  }
}

TFieldType TMemDataSet::GetFieldType(Word DataType) { return GetFieldTypeMapClass()->GetFieldType(DataType); }

// All three out values come from the descriptor, with Length serving as both size (for sized
// types) and precision. An unmapped type raises a database error after the out values are filled.
TFieldType TMemDataSet::GetFieldType(TFieldDesc* FieldDesc, int& Size, int& Precision, int& Scale) {
  const TFieldType type = GetFieldType(FieldDesc->DataType());
  Size = GetFieldDefSize(type, FieldDesc->Length());
  Precision = FieldDesc->Length();
  Scale = FieldDesc->Scale();
  if (type == ftUnknown) DatabaseError(SDataTypeNotSupported, this);
  return type;
}

// Required is set only when local constraints are on. For BCD types the def's size carries the
// scale: a descriptor of length 10 and scale 2 gives precision 10 and size 2. Object and array
// defs get their child defs built recursively.
TFieldDef* TMemDataSet::CreateFieldDef(TFieldDesc* FieldDesc) {
  int size = 0, precision = 0, scale = 0;
  const TFieldType type = GetFieldType(FieldDesc, size, precision, scale);
  TFieldDef* def = FieldDefs().Add(FieldDesc->Name(), type, size, FieldDesc->Required() && FLocalConstraints);
  def->SetFieldNo(FieldDesc->FieldNo());
  if (FieldDesc->ReadOnly()) def->SetAttributes(def->Attributes() | faReadonly);
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftSingle: def->SetPrecision(precision); break;
    case ftBCD:
    case ftFMTBcd:
      def->SetPrecision(precision);
      def->SetSize(scale);
      break;
    case ftADT:
    case ftArray: CreateObjectFields(FieldDesc->ObjectType(), def); break;
    default: break;
  }
  if (FieldDesc->Hidden()) def->SetAttributes(def->Attributes() | faHiddenCol);
  if (FieldDesc->Fixed()) def->SetAttributes(def->Attributes() | faFixed);
  return def;
}

// Top-level data descriptors become defs: hidden objects are skipped, and children of hidden
// objects are promoted to top level. Updated is off while the def list refreshes, then on only if
// the store has descriptors, so an empty store triggers a rebuild next time.
void TMemDataSet::CreateFieldDefs() {
  Assert(Data != nullptr);
  if (!NeedCreateFieldDefs()) return;
  TFieldDefs& defs = FieldDefs();
  defs.BeginUpdate();
  try {
    defs.Clear();
    const Integer count = Data->Fields().Count();
    for (Integer i = 0; i < count; ++i) {
      TFieldDesc* fd = Data->Fields().Items(i);
      const bool topLevel = !fd->ParentField() || fd->ParentField()->HiddenObject();
      if (!fd->HiddenObject() && fd->FieldDescKind() == fdkData && topLevel) CreateFieldDef(fd);
      if (i >= GetMaxFieldCount()) break;
    }
  } catch (...) {
    defs.EndUpdate();
    throw;
  }
  defs.EndUpdate();
  defs.SetUpdated(false);
  UpdateFieldDefList();
  defs.SetUpdated(Data->Fields().Count() > 0);
}

namespace {

// Name, or Name + "_" + N, that no top-level definition "Parent.name" uses yet.
String UniqueChildName(TFieldDefs& TopLevel, const String& ParentName, const String& Name) {
  // Tries Name, then Name_1, Name_2 and so on: with "P.X" and "P.X_1" already taken, child X of P
  // becomes "X_2". Only the collection passed in is searched.
  for (int n = 0;; ++n) {
    const String candidate = n == 0 ? Name : Name + "_" + IntToStr(n);
    if (TopLevel.IndexOf(ParentName + "." + candidate) < 0) return candidate;
  }
}

}  // namespace

// Objects get one child per attribute; arrays repeat each attribute count times, the array size
// capped at MaxArrayItem, except with sparse arrays, where count stays 1. Only string types carry
// a size, read-only passes from parent to child, and nested objects and arrays recurse.
void TMemDataSet::CreateObjectFields(TObjectType* ObjectType, TFieldDef* ParentDef) {
  if (!ObjectType) return;
  int count = 1;
  if (ObjectType->DataType() != dtObject && !SparseArrays())
    count = std::min<int>(ObjectType->Size(), MaxArrayItem);
  for (Word a = 0; a < ObjectType->AttributeCount(); ++a) {
    TAttribute* attr = ObjectType->Attributes(a);
    for (int j = 0; j < count; ++j) {
      const TFieldType type = GetFieldType(attr->FDataType);
      const int size = (type == ftString || type == ftWideString) ? attr->FLength : 0;
      const String base =
          ObjectType->DataType() == dtObject ? attr->FName : GetObjectFieldDefName(ParentDef, j, ObjectType);
      const String name = UniqueChildName(FieldDefs(), ParentDef->Name(), base);
      TFieldDef* def = ParentDef->ChildDefs().Add(name, type, size, false);
      if (ParentDef->Attributes() & faReadonly) def->SetAttributes(def->Attributes() | faReadonly);
      if (type == ftADT || type == ftArray) CreateObjectFields(attr->ObjectType(), def);
    }
  }
}

// In this class NeedComplexUpdateFieldDefList is false, so names are plain indices ("0", "1"); a
// subclass answering true gets names qualified up to the nearest array ancestor, e.g. parent B
// under non-array A with index 2 gives "A.B[2]".
String TMemDataSet::GetObjectFieldDefName(TFieldDef* Parent, int Index, TObjectType* ObjType) {
  if (NeedComplexUpdateFieldDefList() && ObjType && ObjType->DataType() == dtArray) {
    String name = Parent->Name();
    for (TFieldDef* p = Parent->ParentDef(); p && p->DataType() != ftArray; p = p->ParentDef())
      name = p->Name() + "." + name;
    return name + "[" + IntToStr(Index) + "]";
  }
  return IntToStr(Index);
}

namespace {

// Recursively turns arrays into ADTs flagged faUnNamed, or such ADTs back into arrays; the flag is
// how the reverse pass finds them.
void ArraysAsUnnamedADT(TFieldDefs& Defs, bool ToADT) {
  for (int i = 0; i < Defs.Count(); ++i) {
    TFieldDef* def = Defs[i];
    if (ToADT && def->DataType() == ftArray) {
      def->SetDataType(ftADT);
      def->SetSize(0);
      def->SetAttributes(def->Attributes() | faUnNamed);
    } else if (!ToADT && def->DataType() == ftADT && (def->Attributes() & faUnNamed)) {
      def->SetDataType(ftArray);
      def->SetSize(0);
      def->SetAttributes(def->Attributes() & ~faUnNamed);
    }
    if (def->HasChildDefs()) ArraysAsUnnamedADT(def->ChildDefs(), ToADT);
  }
}

}  // namespace

// Arrays appear as unnamed ADTs only for the duration of the list update, and only when complex
// updating is requested, which this class never does.
void TMemDataSet::UpdateFieldDefList() {
  const bool complex = NeedComplexUpdateFieldDefList();
  if (complex) ArraysAsUnnamedADT(FieldDefs(), true);
  FieldDefList().Update();
  if (complex) ArraysAsUnnamedADT(FieldDefs(), false);
}

// Copies the object type name from each object field's descriptor and recurses into its children;
// for a sparse array whose first element is an ADT, only that first element's children are
// visited.
void TMemDataSet::GetObjectTypeNames(TFields& AFields) {
  for (TField* field : AFields) {
    auto* objectField = dynamic_cast<TObjectField*>(field);
    if (!objectField) continue;
    TFieldDesc* fd = GetFieldDesc(field);
    if (fd && fd->ObjectType()) objectField->SetObjectType(fd->ObjectType()->Name());
    if (field->DataType() == ftArray && SparseArrays() && objectField->FieldCount() > 0 &&
        objectField->Fields()[0]->DataType() == ftADT) {
      if (auto* first = dynamic_cast<TObjectField*>(objectField->Fields()[0])) GetObjectTypeNames(first->Fields());
    } else {
      GetObjectTypeNames(objectField->Fields());
    }
  }
}

// ---- descriptors of fields -------------------------------------------------------------

TFieldDesc* TMemDataSet::GetFieldDesc(TField* Field) {
  Assert(Data != nullptr, "FIRecordSet must be setted to this time");
  Assert(Field != nullptr, "Field cannot be nil");
  Assert(Field->DataSet() == this, "Wrong DataSet");
  TFieldDescs& descs = Data->Fields();
  // Lookup order: a positive FieldNo indexes the descriptors directly (1-based); else generated
  // fields matching the descriptor count use their position; else a case-insensitive name search,
  // where calculated and lookup fields match only non-data descriptors, by name or actual name.
  // Out of range gives nullptr.
  if (Field->FieldNo() > 0) return Field->FieldNo() <= descs.Count() ? descs.Items(Field->FieldNo() - 1) : nullptr;
  if (!(FieldLifeCycles() & lcPersistent) && Fields().Count() == descs.Count()) {
    const int index = Field->Index();
    return index >= 0 && index < descs.Count() ? descs.Items(index) : nullptr;
  }
  const bool calculated = Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup;
  for (Integer i = 0; i < descs.Count(); ++i) {
    TFieldDesc* fd = descs.Items(i);
    if (!calculated) {
      if (AnsiSameText(fd->Name(), Field->FieldName())) return fd;
    } else if (fd->FieldDescKind() != fdkData &&
               (AnsiSameText(fd->Name(), Field->FieldName()) || AnsiSameText(fd->ActualName(), Field->FieldName()))) {
      return fd;
    }
  }
  return nullptr;
}

TFieldDesc* TMemDataSet::GetFieldDesc(int FieldNo) {
  // FieldNo is 1-based; no store, 0, negative values or values past the count give nullptr.
  if (!Data || FieldNo < 1 || FieldNo > Data->Fields().Count()) return nullptr;
  return Data->Fields().Items(FieldNo - 1);
}

TFieldDesc* TMemDataSet::GetFieldDesc(const String& FieldName) {
  // Without a store this throws a field-not-found error; with one, FieldByName decides what a
  // missing name does.
  if (!Data) throw Exception(Format(SFieldNotFound, FieldName));
  return Data->Fields().FieldByName(FieldName);
}

Word TMemDataSet::GetFieldDescNo(TField* Field) {
  TFieldDesc* fd = GetFieldDesc(Field);
  // A missing descriptor becomes a field-not-found error instead of a null result.
  if (!fd) throw Exception(Format(SFieldNotFound, Field->FieldName()));
  return fd->FieldNo();
}

// ---- field classes ---------------------------------------------------------------------

TFieldClass TMemDataSet::GetFieldClass(TFieldType FieldType) { return GetFieldClass(FieldType, 0); }

TFieldClass TMemDataSet::GetFieldClass(TFieldDef* FieldDef) {
  Word dataType = 0;
  const int no = FieldDef->FieldNo();
  // The descriptor supplies the sub data type only when FieldNo falls inside the store's list;
  // otherwise 0 is passed.
  if (Data && no >= 1 && Data->Fields().Count() >= no) dataType = Data->Fields().Items(no - 1)->DataType();
  return GetFieldClass(FieldDef->DataType(), dataType);
}

TFieldClass TMemDataSet::GetFieldClass(TFieldType FieldType, Word DataType) {
  // Makes sure a service of the current class exists before asking it.
  CheckDataSetService();
  return FDataSetService->GetFieldClass(FieldType, DataType);
}

void TMemDataSet::CheckFieldCompatibility(TField* Field, TFieldDef* FieldDef) {
  const TFieldType f = Field->DataType(), d = FieldDef->DataType();
  // Float and currency are accepted in either direction, and BCD, FMTBcd, single and offset
  // timestamps when both sides agree; every other pairing goes to the base check.
  const bool floatLike = (f == ftFloat || f == ftCurrency) && (d == ftFloat || d == ftCurrency);
  const bool sameExact = f == d && (f == ftBCD || f == ftFMTBcd || f == ftSingle || f == ftDATimeStampOffset);
  if (floatLike || sameExact) return;
  TDataSet::CheckFieldCompatibility(Field, FieldDef);
}

// ---- copying settings and XML ----------------------------------------------------------

void TMemDataSet::AssignTo(TObject* Dest) {
  auto* target = dynamic_cast<TMemDataSet*>(Dest);
  // Another TMemDataSet receives only these settings, without the base assign; any other target
  // goes to the base.
  if (!target) {
    TDataSet::AssignTo(Dest);
    return;
  }
  target->SetCachedUpdates(FCachedUpdates);
  target->SetLocalConstraints(FLocalConstraints);
  target->SetLocalUpdate(FLocalUpdate);
  target->SetMasterSource(MasterSource());
  target->SetMasterFields(FMasterFields);
  target->SetDetailFields(FDetailFields);
  target->SetDetailDelay(FDetailDelay);
}

void TMemDataSet::SaveToXML(const String& FileName) {
  // The file is created or replaced, and the stream closes when this function returns, including
  // on exceptions.
  TFileStream stream(FileName, fmCreate);
  SaveToXML(stream);
}

void TMemDataSet::SaveToXML(TStream& Stream) {
  // Writing is delegated to the service, created first if needed.
  CheckDataSetService();
  FDataSetService->SaveToXML(Stream);
}

}  // namespace varnoth
