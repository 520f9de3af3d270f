// TMemDataSet: the master link, the local master/detail filter and the delayed detail refresh.
#include <array>
#include <cstring>

#include "core/CLRClasses.h"
#include "core/MemDS.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- the link to the master ------------------------------------------------------------

TDADetailDataLink::TDADetailDataLink(TMemDataSet* DataSet) : FDataSet(DataSet) {}
TDADetailDataLink::~TDADetailDataLink() = default;
TDataSet* TDADetailDataLink::DetailDataSet() const { return FDataSet; }

// Fires only while the detail is open and not being destroyed and the link itself is active, so a
// link going inactive triggers no refresh here.
void TDADetailDataLink::ActiveChanged() {
  if (FDataSet && FDataSet->Active() && !FDataSet->HasState(csDestroying) && Active()) FDataSet->MasterRecordChanged();
}

// A null Field stands for a change of the whole master record, which reaches MasterRecordChanged
// whenever the detail is open; a non-null Field must belong to the master, otherwise the call is
// ignored.
void TDADetailDataLink::RecordChanged(TField* Field) {
  if (!FDataSet) return;
  if (Field && Field->DataSet() != DataSet()) return;
  if (!FDataSet->Active()) return;
  if (Field) {
    // A single field change: a pending detail change wins, and a master
    // that is still inserting has no key to follow yet.
    const TDataSetState detail = FDataSet->State();
    if (detail == dsEdit || detail == dsInsert) return;
    TDataSet* master = DataSet();
    // RefreshParamsOnInsert decides whether field changes of a master row being inserted still
    // move the detail.
    if (master && master->State() == dsInsert && !RefreshParamsOnInsert) return;
  }
  FDataSet->MasterRecordChanged();
}

// Forwards the framework's request to post or cancel, except in the one case checked below.
void TDADetailDataLink::CheckBrowseMode() {
  if (!FDataSet || !FDataSet->Active()) return;
  TDataSet* master = DataSet();
  const TDataSetState detail = FDataSet->State();
  // The detail's pending change survives the master's insert.
  if (master && master->State() == dsInsert && (detail == dsEdit || detail == dsInsert)) return;
  FDataSet->CheckBrowseMode();
}

// ---- properties --------------------------------------------------------------------------

TDataSource* TMemDataSet::MasterSource() const { return FDataLink ? FDataLink->DataSource() : nullptr; }

TDataSource* TMemDataSet::GetDataSource() const { return MasterSource(); }

namespace {

// One change of the master source or the field lists, and what follows it.
template <class Change>
void ChangeMasterLink(TMemDataSet& DataSet, Change change) {
  // Connection is sampled before the change, so a change that breaks the link still refilters. For
  // example, clearing MasterFields from "ID" to "" leaves the dataset unconnected, yet
  // MDPropertiesChanged runs and SetLocalMDLinks empties the links.
  const bool wasConnected = DataSet.IsConnectedToMaster();
  change();
  // The filter function is installed or removed before MDPropertiesChanged refilters, so the
  // refilter uses the new setting.
  DataSet.SetLocalDetailFilter();
  if (wasConnected || DataSet.IsConnectedToMaster()) DataSet.MDPropertiesChanged();
}

// Walks two ';'-separated name lists pairwise until either runs out (an
// empty name ends it too).
template <class Split, class Visit>
void ForEachFieldPair(const String& MasterFields, const String& DetailFields, Split split, Visit visit) {
  // Positions are one-based, as the splitter expects. With "A;B" as masters and "X" as details,
  // only the pair (A,X) is visited and B is ignored.
  int masterPos = 1, detailPos = 1;
  for (;;) {
    const String masterName = split(MasterFields, masterPos);
    const String detailName = split(DetailFields, detailPos);
    if (masterName.empty() || detailName.empty()) break;
    visit(masterName, detailName);
  }
}

}  // namespace

void TMemDataSet::SetMasterSource(TDataSource* Value) {
  if (Value == MasterSource()) return;
  // The circular-link check raises before anything is changed.
  if (Value && Value->IsLinkedTo(this)) DatabaseError(SCircularDataLink, this);
  ChangeMasterLink(*this, [&] { FDataLink->SetDataSource(Value); });
}

void TMemDataSet::SetMasterFields(const String& Value) {
  if (Value != FMasterFields) ChangeMasterLink(*this, [&] { FMasterFields = Value; });
}

void TMemDataSet::SetDetailFields(const String& Value) {
  if (Value != FDetailFields) ChangeMasterLink(*this, [&] { FDetailFields = Value; });
}

void TMemDataSet::SetDetailDelay(int Value) {
  if (Value == FDetailDelay) return;
  FDetailDelay = Value;
  // The timer is created before the interval is set, so it exists after any change of the delay.
  CheckRefreshDetailTimer();
  // A negative delay is clamped to 0. For example, -5 gives interval 0, which MasterRecordChanged
  // treats as "refresh at once".
  FDetailRefreshTimer->SetInterval(static_cast<Cardinal>(Value < 0 ? 0 : Value));
}

void TMemDataSet::CheckRefreshDetailTimer() {
  if (FDetailRefreshTimer) return;
  // Ticks arrive through the message queue of the thread creating the timer,
  // which is the thread that uses this dataset.
  FDetailRefreshTimer = new TCRTimer(this);
  // The timer starts disabled; only MasterRecordChanged enables it.
  FDetailRefreshTimer->SetEnabled(false);
  FDetailRefreshTimer->SetOnTimer([this](TObject* Sender) { RefreshDetail(Sender); });
}

bool TMemDataSet::IsMasterDatasetActive() const {
  TDataSource* source = MasterSource();
  return source && source->DataSet() && source->DataSet()->Active();
}

bool TMemDataSet::IsConnectedToMaster() const {
  return MasterSource() && !FMasterFields.empty() && !FDetailFields.empty();
}

// In this class the local filter is used exactly when MasterSource, MasterFields and DetailFields
// are all set.
bool TMemDataSet::UseLocalMasterDetailFilter() { return IsConnectedToMaster(); }

String TMemDataSet::SplitFieldName(const String& Fields, int& Pos) { return ExtractFieldName(Fields, Pos); }

// ---- master values -----------------------------------------------------------------------

namespace {

void* CopyBytes(const void* Source, std::size_t Size) {
  // At least one byte is allocated, so a zero size still gives a non-null buffer that ReleaseLinks
  // can free.
  void* result = Marshal::AllocHGlobal(static_cast<NativeInt>(Size > 0 ? Size : 1));
  if (Size > 0) std::memcpy(result, Source, Size);
  return result;
}

void ReleaseLinks(std::vector<TLocalMDLink>& Links) {
  for (TLocalMDLink& link : Links)
    if (!link.NativeBuffer && link.Buffer) Marshal::FreeHGlobal(link.Buffer);
  Links.clear();
}

// The master's value of one field as an owned copy in native form. A value
// that lived outside the record (heap text and bytes) becomes its in-record
// counterpart, so nothing of the master's record or string heap is kept:
// the master may close or scroll while the detail still filters.
// False: the kind of value has no plain copy (structured values, variants).
bool CopyNativeValue(TData* Store, TFieldDesc* Field, std::byte* RecBuf, TLocalMDLink& Link) {
  Word dataType;
  bool blank, native;
  // When native is false, the returned value is a separate allocation that this function must free
  // or take over. Every exit below does one or the other.
  void* value = Store->GetFieldBuf(RecBuf, Field, dataType, blank, native);
  Link.IsNull = blank;
  Link.NativeBuffer = false;
  if (blank || !value) {
    if (value && !native) Marshal::FreeHGlobal(value);
    Link.IsNull = true;
    return true;
  }
  // Heap kinds keep a pointer in the slot. The pointer is read with memcpy, so the slot's
  // alignment does not matter.
  auto slotPointer = [&]() {
    const void* p;
    std::memcpy(&p, value, sizeof p);
    return p;
  };
  switch (dataType) {
    case dtExtString: {
      const auto* text = static_cast<const char*>(slotPointer());
      // A null heap pointer is copied as empty text rather than left null.
      const std::size_t n = text ? std::strlen(text) : 0;
      Link.Buffer = CopyBytes(text ? text : "", n + 1);
      Link.BufferType = dtString;
      break;
    }
    case dtExtWideString: {
      const auto* text = static_cast<const WideChar*>(slotPointer());
      const std::size_t n = text ? std::char_traits<WideChar>::length(text) : 0;
      static constexpr WideChar empty = 0;
      Link.Buffer = CopyBytes(text ? text : &empty, (n + 1) * sizeof(WideChar));
      Link.BufferType = dtWideString;
      break;
    }
    case dtExtVarBytes: {
      const auto* bytes = static_cast<const Byte*>(slotPointer());
      Word n = 0;
      // VarBytes keep a 2-byte length prefix before the data. A length of 3 allocates 5 bytes: the
      // prefix is copied, then the 3 data bytes.
      if (bytes) std::memcpy(&n, bytes, sizeof n);
      Link.Buffer = Marshal::AllocHGlobal(NativeInt(n) + 2);
      std::memcpy(Link.Buffer, &n, sizeof n);
      if (n > 0) std::memcpy(static_cast<Byte*>(Link.Buffer) + 2, bytes + 2, n);
      Link.BufferType = dtVarBytes;
      break;
    }
    case dtVariant:
    case dtObject:
    case dtReference:
    case dtArray:
    case dtTable:
    case dtCursor:
      // Returning false makes SetLocalMDLinks fall back to converting the master's Variant.
      if (!native) Marshal::FreeHGlobal(value);
      return false;
    default:
      if (native) {
        // A native fixed value is copied at the descriptor's Size, detaching it from the master's
        // record.
        Link.Buffer = CopyBytes(value, static_cast<std::size_t>(Field->Size()));
      } else {
        // Ownership moves to the link, and value is cleared so the free at the end skips it.
        Link.Buffer = value;  // already a copy made for us
        value = nullptr;
      }
      Link.BufferType = dataType;
      break;
  }
  if (value && !native) Marshal::FreeHGlobal(value);
  return true;
}

}  // namespace

bool TMemDataSet::SetLocalMDLinks() {
  // Links are rebuilt from scratch on every call. Every path shown returns true; failures surface
  // as exceptions.
  ReleaseLinks(FLocalMDLinks);
  if (!Data || !IsConnectedToMaster() || !IsMasterDatasetActive()) return true;
  auto* master = dynamic_cast<TMemDataSet*>(MasterSource()->DataSet());
  if (!master) throw Exception(SMasterNotMemDataSet);

  ForEachFieldPair(FMasterFields, FDetailFields, ExtractFieldName, [&](const String& masterName,
                                                                      const String& detailName) {
    TField* masterField = master->FindField(masterName);
    TField* detailField = FindField(detailName);
    // A name missing on either side skips the pair silently. A missing descriptor for a found
    // field throws instead.
    if (!masterField || !detailField) return;

    TFieldDesc* detailDesc = Data->FindField(detailField->FieldName());
    if (!detailDesc) throw Exception(Format(SFieldNotFound, detailField->FieldName()));
    TFieldDesc* masterDesc = master->GetFieldDesc(masterField);
    if (!masterDesc) throw Exception(Format(SFieldNotFound, masterField->FieldName()));

    // Appended first, so a failure below leaves nothing unowned.
    FLocalMDLinks.push_back(TLocalMDLink{});
    TLocalMDLink& link = FLocalMDLinks.back();
    link.FieldNo = detailDesc->FieldNo();
    // A null master value leaves Buffer null; LocalDetailFilter treats it as null.
    link.IsNull = masterField->IsNull();
    link.Buffer = nullptr;
    link.NativeBuffer = false;
    if (link.IsNull) return;

    bool copied = false;
    std::byte* masterBuf = nullptr;
    // The direct copy is used only when both descriptors have the same type and the master has an
    // active record buffer. Otherwise the master's Variant is converted to the detail's mapped
    // type.
    if (Data->IsEqualDataType(masterDesc, detailDesc) && master->Data && master->GetActiveRecBuf(masterBuf))
      copied = CopyNativeValue(master->Data, masterDesc, masterBuf, link);
    if (!copied) {
      void* buffer = nullptr;
      Word bufferType = 0;
      CopyFieldValue(masterField->AsVariant(), buffer, bufferType, detailDesc->MappedDataType(), true);
      link.Buffer = buffer;
      link.BufferType = bufferType;
    }
  });
  return true;
}

bool TMemDataSet::MDLinksRefreshed() { return SetLocalMDLinks(); }

void TMemDataSet::MasterRecordChanged() {
  // References held by the buffers are dropped before the detail's rows are refiltered.
  FreeRefBuffers();
  TDataSource* source = MasterSource();
  TDataSet* master = source ? source->DataSet() : nullptr;
  // A master that is closed or in key-entry state has no record to follow, so nothing changes.
  if (!master || !master->Active() || master->State() == dsSetKey) return;
  if (!MDLinksRefreshed()) return;
  // The timer exists only once DetailDelay has been set. A zero interval means the detail
  // refreshes immediately.
  if (FDetailRefreshTimer && FDetailRefreshTimer->Interval() != 0) {
    // Re-armed on every change: one refresh, DetailDelay after the last one.
    FDetailRefreshTimer->SetEnabled(false);
    FDetailRefreshTimer->SetEnabled(true);
  } else {
    RefreshDetail(nullptr);
  }
}

void TMemDataSet::RefreshDetail(TObject*) {
  // Disabled first, so a pending tick does not repeat a refresh already done directly.
  if (FDetailRefreshTimer) FDetailRefreshTimer->SetEnabled(false);
  if (Active() && UseLocalMasterDetailFilter()) {
    Data->FilterUpdated();
    // The rows are refiltered and reread, and the cursor then goes to the first matching detail
    // record.
    Resync(0);
    First();
  }
}

// Refilters with the current links, but unlike RefreshDetail does not move to the first record.
void TMemDataSet::MDPropertiesChanged() {
  if (!Active()) return;
  MDLinksRefreshed();
  Data->FilterUpdated();
  Resync(0);
}

bool TMemDataSet::LocalDetailFilter(void* RecBuf) {
  TDataSource* source = MasterSource();
  TDataSet* master = source ? source->DataSet() : nullptr;
  // An open but empty master hides every detail row, unless RefreshParamsOnInsert is set.
  if (master && master->Active() && master->RecordCount() == 0 && !RefreshParamsOnInsert) return false;
  // Every link must match, and an empty link list accepts every row. Null matches only null:
  // master null with detail null is accepted; master 5 with detail null is rejected; two values
  // are accepted when they compare equal.
  for (const TLocalMDLink& link : FLocalMDLinks) {
    TFieldDesc* fd = GetFieldDesc(link.FieldNo);
    if (!fd) continue;
    const bool masterNull = link.IsNull || !link.Buffer;
    const bool recordNull = Data->GetNull(fd, RecBuf);
    bool accept = masterNull && recordNull;
    if (!masterNull && !recordNull)
      accept = Data->CompareFieldValue(link.Buffer, link.BufferType, fd, RecBuf, TCompareOptions{}, true) == 0;
    if (!accept) return false;
  }
  return true;
}

void TMemDataSet::SetLocalDetailFilter() {
  if (!Data) return;
  // The closure captures this, so the store calls back into this dataset for each record it
  // filters.
  if (UseLocalMasterDetailFilter()) Data->FFilterMDFunc = [this](void* RecBuf) { return LocalDetailFilter(RecBuf); };
  else Data->FFilterMDFunc = nullptr;
}

// ---- link fields for the framework -------------------------------------------------------

void TMemDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  // The lists are cleared first, so an early return leaves both empty.
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* source = MasterSource();
  TDataSet* master = source ? source->DataSet() : nullptr;
  if (!master || FMasterFields.empty() || FDetailFields.empty() || !master->Active()) return;
  ForEachFieldPair(FMasterFields, FDetailFields, ExtractFieldName, [&](const String& masterName,
                                                                      const String& detailName) {
    // A pair whose master field is not found adds nothing to either list.
    if (AddFieldToList(masterName, master, MasterFields)) AddFieldToList(detailName, this, DetailFields);
  });
}

void TMemDataSet::AssignMasterValues() {
  TDataSource* source = MasterSource();
  TDataSet* master = source ? source->DataSet() : nullptr;
  if (!master || !master->Active() || FMasterFields.empty() || FDetailFields.empty()) return;
  // This walk splits names through SplitFieldName, while the other walks call ExtractFieldName
  // directly.
  auto split = [this](const String& Fields, int& Pos) { return SplitFieldName(Fields, Pos); };
  ForEachFieldPair(FMasterFields, FDetailFields, split, [&](const String& masterName, const String& detailName) {
    TField* masterField = master->FindField(masterName);
    TField* detailField = FindField(detailName);
    // Read-only detail fields are never written; the other fields of the pair list are still
    // assigned.
    if (!masterField || !detailField || detailField->ReadOnly()) return;
    if (dynamic_cast<TLargeintField*>(detailField)) {
      // A Null master key leaves the link Null rather than failing the conversion.
      const Variant value = masterField->AsVariant();
      if (value.IsNull() || value.IsEmpty()) detailField->Clear();
      else detailField->SetAsLargeInt(VarToInt64(value));
    } else {
      detailField->Assign(masterField);
    }
  });
}

bool TMemDataSet::AddFieldToList(const String& FieldName, TDataSet* DataSet, std::vector<TField*>& List) {
  TField* field = DataSet ? DataSet->FindField(FieldName) : nullptr;
  if (field) List.push_back(field);
  return field != nullptr;
}

// ---- parent scrolling --------------------------------------------------------------------

void TMemDataSet::DataEvent(TDataEvent Event, NativeInt Info) {
  // Parent scrolling is checked before the base class handles the event.
  if (Event == deParentScroll) CheckIfParentScrolled();
  TDataSet::DataEvent(Event, Info);
}

void TMemDataSet::CheckIfParentScrolled() {
  if (!FParentDataSet) return;
  // The checksum is the byte sum of the parent's current bookmark, limited to the bookmark
  // buffer's capacity. For example, bytes 1, 2, 3 give 6.
  int checksum = 0;
  if (!FParentDataSet->IsEmpty() && FParentDataSet->ActiveBuffer()) {
    std::array<std::byte, TBookmark::Capacity> bookmark{};
    FParentDataSet->GetBookmarkData(FParentDataSet->ActiveBuffer(), bookmark.data());
    const int size = std::min<int>(FParentDataSet->BookmarkSize(), static_cast<int>(bookmark.size()));
    for (int i = 0; i < size; ++i) checksum += std::to_integer<int>(bookmark[static_cast<std::size_t>(i)]);
  }
  // An equal non-zero sum counts as the same parent row, and the rows are reread in place. An
  // empty parent yields 0, which always takes the First branch.
  if (FLastParentPos != 0 && FLastParentPos == checksum) {
    UpdateCursorPos();
    Resync(0);
  } else {
    First();
    FLastParentPos = checksum;
  }
}

}  // namespace varnoth
