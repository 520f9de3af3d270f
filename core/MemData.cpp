// Field descriptors, the record layout and the life cycle of TData. Field
// access lives in MemDataFields.cpp, variants in MemDataVariant.cpp,
// comparison in MemDataCompare.cpp, filters in MemDataFilter.cpp and
// structured types in MemDataObjects.cpp.
#include "core/MemData.h"

#include <algorithm>
#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "platform/SysUtils.h"

namespace varnoth {

String UniqueFieldIndexSeparator = "_";
bool DefaultExpressionOldBehavior = false;
Integer MaxArrayItem = 100;
Single SingleValueDelta = 0;
Double DoubleValueDelta = 0;
Double DateTimeValueDelta = 1.15e-8;

// Optional hooks. While null, StartWait and StopWait do nothing and ApplicationTitle returns an
// empty string.
void (*StartWaitProc)() = nullptr;
void (*StopWaitProc)() = nullptr;
String (*ApplicationTitleProc)() = nullptr;

void StartWait() {
  if (StartWaitProc) StartWaitProc();
}

void StopWait() {
  if (StopWaitProc) StopWaitProc();
}

String ApplicationTitle() { return ApplicationTitleProc ? ApplicationTitleProc() : String(); }

void DataError(const String& Msg) { throw Exception(Msg); }

// ---- TFieldDesc ------------------------------------------------------------------------

TFieldDesc::TFieldDesc(TRecordSetClass RecordSetClass) : FRecordSetClass(RecordSetClass) {}

TFieldDesc::~TFieldDesc() {
  // Releases the reference taken by SetObjectType.
  if (FObjectType) FObjectType->Release();
}

void TFieldDesc::SetDataType(Word Value) {
  FDataType = Value;
  // Without a record-set class, the base TDataClass decides. The four flags are fixed here, so
  // they change only when SetDataType runs again.
  TRecordSetClass c = FRecordSetClass ? FRecordSetClass : TDataClass::Instance();
  FIsBlob = c->IsBlobDataType(Value);
  FIsObject = c->IsObjectDataType(Value);
  FIsSharedObject = c->IsSharedObjectDataType(Value);
  FIsComplex = c->IsComplexDataType(Value);
}

// Goes through SetDataType and SetSubDataType so the derived flags match the copied type. The
// object type and other members not listed keep their values.
void TFieldDesc::Assign(const TFieldDesc* Source) {
  FName = Source->FName;
  FActualName = Source->FActualName;
  SetDataType(Source->FDataType);
  SetSubDataType(Source->FSubDataType);
  FLength = Source->FLength;
  FScale = Source->FScale;
  FSize = Source->FSize;
  FOffset = Source->FOffset;
  FRequired = Source->FRequired;
  FFieldNo = Source->FFieldNo;
}

void TFieldDesc::SetObjectType(TObjectType* Value) {
  // The equality check keeps the same object from being released and then re-added, which could
  // free it if this held the last reference.
  if (Value == FObjectType) return;
  if (FObjectType) FObjectType->Release();
  FObjectType = Value;
  if (FObjectType) FObjectType->AddRef();
}

// ---- TFieldDescs -----------------------------------------------------------------------

TFieldDesc* TFieldDescs::FindField(const String& Name) const {
  // Top-level names are searched first, ignoring case. Only then are child names and actual names
  // tried, so a top-level name wins over an actual-name match on another field.
  for (TFieldDesc* f : *this)
    if (f && !f->FHasParent && AnsiCompareText(f->FName, Name) == 0) return f;
  for (TFieldDesc* f : *this)
    if (f && ((f->FHasParent && AnsiCompareText(f->FName, Name) == 0) || AnsiCompareText(f->FActualName, Name) == 0))
      return f;
  return nullptr;
}

// Like FindField, but a missing name raises SFieldNotFound.
TFieldDesc* TFieldDescs::FieldByName(const String& Name) const {
  TFieldDesc* f = FindField(Name);
  if (!f) throw Exception(Format(SFieldNotFound, Name));
  return f;
}

TFieldDesc* TFieldDescs::FieldByActualFieldNo(Integer ActualFieldNo) const {
  for (TFieldDesc* f : *this)
    if (f && f->FActualFieldNo == ActualFieldNo) return f;
  return nullptr;
}

// ---- TDataClass ------------------------------------------------------------------------

TRecordSetClass TDataClass::Instance() {
  static const TDataClass instance;
  return &instance;
}

// Byte sizes in a record. A narrow string takes Length + 1; a wide string takes (Length + 1) * 2,
// so length 10 takes 22. Types not listed take 8.
Integer TDataClass::GetBufferSize(Word DataType, Integer Length) const {
  switch (DataType) {
    case dtString: return Length + 1;
    case dtWideString: return (Length + 1) * 2;
    // One- and two-byte integers and booleans each take 2 bytes.
    case dtInt8: case dtInt16: case dtUInt8: case dtUInt16: case dtBoolean: return 2;
    case dtInt32: case dtUInt32: case dtSingle: return 4;
    case dtFMTBCD: return Integer(sizeof(TBcd));
    case dtSQLTimeStamp: return Integer(sizeof(TSQLTimeStamp));
    case dtSQLTimeStampOffset: return Integer(sizeof(TSQLTimeStampOffset));
    case dtBytes: return Length + 1;
    case dtVarBytes: return Length + 2;
    case dtGuid: return 39;
    default: return 8;
  }
}

TFieldDescClass TDataClass::GetFieldDescType() const { return &NewFieldDesc<TFieldDesc>; }

bool TDataClass::IsBlobDataType(Word DataType) const {
  return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo;
}

bool TDataClass::IsObjectDataType(Word) const { return false; }

bool TDataClass::IsSharedObjectDataType(Word DataType) const {
  return IsBlobDataType(DataType) || IsObjectDataType(DataType);
}

// Complex covers the Ext types, variants, blobs, and any object types a derived class reports.
bool TDataClass::IsComplexDataType(Word DataType) const {
  switch (DataType) {
    case dtExtString: case dtExtWideString: case dtExtVarBytes: case dtVariant: return true;
    default: return IsSharedObjectDataType(DataType);
  }
}

// ---- TData: construction and layout ---------------------------------------------------

TData::TData() {
  // Unmodified, updated and appended items are visible by default.
  FFields = new TFieldDescs;
  FStringHeap = new TStringHeap;
  FFilterItemTypes = TItemTypes{isUnmodified, isUpdated, isAppended};
}

TData::~TData() {
  // Close and ClearFields may throw, but the two members are deleted regardless.
  try {
    Close();
    ClearFields();
  } catch (...) {
    // A destructor must not throw; the memory below is released regardless.
  }
  delete FFields;
  delete FStringHeap;
}

void TData::InitData() {
  FBOF = true;
  FEOF = true;
  FRecordCount = 0;
  FRecordNoOffset = 0;
}

// One indicator item is reserved per descriptor, counting calculated and child descriptors too.
Integer TData::GetIndicatorSize() { return GetIndicatorItemSize() * FFields->Count(); }

// Lays out top-level stored fields in list order and puts the indicators after the data. Example:
// an Int16 field of size 2 at 0, then a string of length 2 and size 3 at 2, ends the data at 5. A
// following wide string moves to 6.
void TData::InitRecordSize() {
  FDataSize = 0;
  for (TFieldDesc* f : *FFields) {
    if (!f || f->FFieldDescKind == fdkCalculated || f->FHasParent) continue;
    Integer offset = FDataSize;
    // UTF-16 text is read in place as 16-bit units.
    if (f->FDataType == dtWideString && (offset & 1)) ++offset;
    f->FOffset = offset;
    FDataSize = offset + f->FSize;
  }
  FRecordSize = FDataSize + GetIndicatorSize();
  // The total is rounded up to an even size.
  if (FRecordSize & 1) ++FRecordSize;
}

// Calculated fields go after FRecordSize, with absolute offsets into the dataset's larger buffer.
// Their FActualFieldNo is numbered 1 to count in list order.
void TData::InitCalcDataSize() {
  FCalcDataSize = 0;
  Integer count = 0;
  for (TFieldDesc* f : *FFields) {
    if (!f || f->FFieldDescKind != fdkCalculated) continue;
    Integer offset = FRecordSize + FCalcDataSize;
    if (f->FDataType == dtWideString && (offset & 1)) ++offset;
    f->FOffset = offset;
    FCalcDataSize = offset - FRecordSize + f->FSize;
    f->FActualFieldNo = ++count;
  }
  // Only calculated fields get indicator items here. Zero calculated fields leave the size at 0.
  FCalcRecordSize = FCalcDataSize + count * GetIndicatorItemSize();
  if (FCalcRecordSize > 0 && (FCalcRecordSize & 1)) ++FCalcRecordSize;
}

// InitCalcDataSize reads FRecordSize, so InitRecordSize must run first. The change handler fires
// once, after both layouts are set.
void TData::InitFields() {
  InternalInitFieldDescs();
  InitRecordSize();
  InitCalcDataSize();
  if (FOnFieldsChanged) FOnFieldsChanged();
}

void TData::ClearFields() {
  FFields->Clear();
  if (FOnFieldsChanged) FOnFieldsChanged();
}

void TData::InternalInitFieldDescs() {
  if (FAutoInitFields) {
    {
      // The handler is parked so clearing does not report an empty field list midway. It is put
      // back on both paths, and InitFields fires it once at the end.
      TOnFieldsChanged held = std::move(FOnFieldsChanged);
      FOnFieldsChanged = nullptr;
      try {
        ClearFields();
      } catch (...) {
        FOnFieldsChanged = std::move(held);
        throw;
      }
      FOnFieldsChanged = std::move(held);
    }
    CreateFieldDescs();
    if (FOnGetCachedFields) FOnGetCachedFields();
    InitAliases();
  }
  CheckHasBlobFields();
  CheckHasComplexFields();
}

// Renames top-level fields whose names match another's ignoring case, and any empty names, by
// adding UniqueFieldIndexSeparator and a number. For example, "ID" (field 1) and "id" (field 2)
// sort together: "ID" keeps its name and "id" becomes "id_1". An empty name becomes "_0".
void TData::InitAliases() {
  std::vector<TFieldDesc*> list;
  for (TFieldDesc* f : *FFields)
    if (f && !f->FHasParent) {
      f->FReserved = false;
      list.push_back(f);
    }
  std::sort(list.begin(), list.end(), [](TFieldDesc* a, TFieldDesc* b) {
    const int c = AnsiCompareText(a->FName, b->FName);
    if (c != 0) return c < 0;
    // Marks both members of any pair the sort finds equal, so FReserved flags names shared with
    // another field. Equal names then keep FFieldNo order.
    a->FReserved = true;
    b->FReserved = true;
    return a->FFieldNo < b->FFieldNo;
  });

  Integer j = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    TFieldDesc* f = list[i];
    if (!f->FReserved && !f->FName.empty()) {
      j = 0;
      continue;
    }
    // The previous entry was renamed with suffix j - 1. Stripping that suffix recovers its base
    // name; if the base differs from this name, a new group starts at 0.
    if (j > 1 && i > 0) {
      const String& prev = list[i - 1]->FName;
      const size_t cut = UniqueFieldIndexSeparator.size() + IntToStr(j - 1).size();
      const String base = prev.size() >= cut ? prev.substr(0, prev.size() - cut) : String();
      if (AnsiCompareText(base, f->FName) != 0) j = 0;
    }
    if (j > 0 || f->FName.empty()) {
      String name = f->FName + UniqueFieldIndexSeparator + IntToStr(j);
      // Skips suffixes already used by another field.
      while (FFields->FindField(name)) {
        ++j;
        name = f->FName + UniqueFieldIndexSeparator + IntToStr(j);
      }
      f->FName = name;
    }
    ++j;
  }
}

bool TData::CheckHasBlobFields() {
  FHasBlobFields = false;
  for (TFieldDesc* f : *FFields)
    if (f && f->FIsBlob) FHasBlobFields = true;
  return FHasBlobFields;
}

bool TData::CheckHasComplexFields() {
  FHasComplexFields = false;
  for (TFieldDesc* f : *FFields)
    if (f && f->FIsComplex) FHasComplexFields = true;
  return FHasComplexFields;
}

bool TData::HasFields(std::initializer_list<Word> Types) const {
  for (TFieldDesc* f : *FFields)
    if (f && std::find(Types.begin(), Types.end(), f->FDataType) != Types.end()) return true;
  return false;
}

bool TData::IsEqualDataType(const TFieldDesc* Field1, const TFieldDesc* Field2) const {
  // Bytes types also need equal lengths. A blob is never reported equal, not even to itself.
  return Field1->FDataType == Field2->FDataType &&
         (Field1->FDataType != dtBytes || Field1->FLength == Field2->FLength) && !Field1->FIsBlob;
}

void TData::AllocRecBuf(void*& RecBuf) {
  // calloc returns zeroed memory. Zero or negative sizes still get one byte, and a failed
  // allocation raises.
  RecBuf = std::calloc(size_t(FRecordSize > 0 ? FRecordSize : 1), 1);
  if (!RecBuf) throw EOutOfMemory("Out of memory");
}

void TData::FreeRecBuf(void* RecBuf) { std::free(RecBuf); }

// ---- TData: life cycle -------------------------------------------------------------------

void TData::Prepare() {
  InternalPrepare();
  FPrepared = true;
}

void TData::UnPrepare() {
  if (!FPrepared) return;
  FPrepared = false;
  if (FAutoInitFields) ClearFields();
  InternalUnPrepare();
}

// On an open store this does nothing. If the filter text fails to compile, the store is closed
// again. Any failure frees the data and the filter expression before rethrowing, leaving FActive
// false.
void TData::Open() {
  if (FActive) return;
  InitData();
  try {
    InternalOpen(false);
    try {
      CreateFilterExpression(FFilterText);
    } catch (...) {
      InternalClose();
      throw;
    }
    FActive = true;
  } catch (...) {
    FreeData();
    FreeFilterExpression();
    throw;
  }
}

// The same cleanup runs whether InternalClose succeeds or throws. Fields are cleared only when
// they are auto-initialised and the store is not prepared.
void TData::Close() {
  try {
    if (FActive) InternalClose();
  } catch (...) {
    FActive = false;
    FreeData();
    if (FAutoInitFields && !FPrepared) ClearFields();
    FreeFilterExpression();
    throw;
  }
  FActive = false;
  FreeData();
  if (FAutoInitFields && !FPrepared) ClearFields();
  FreeFilterExpression();
}

void TData::Reopen() {
  Close();
  Open();
}

void TData::SetFilterText(const String& Value) {
  if (Value == FFilterText) return;
  // The expression is built before the text is stored, so a text that fails to compile leaves
  // FFilterText unchanged.
  if (FActive) CreateFilterExpression(Value);
  FFilterText = Value;
}

void TData::SetCachedUpdates(bool Value) {
  if (Value == FCachedUpdates) return;
  // Leaving cached mode cancels any pending updates first.
  if (FCachedUpdates) CancelUpdates();
  FCachedUpdates = Value;
  SetFilterItemTypes(TItemTypes{isUnmodified, isUpdated, isAppended});
}

// These compare exact types, so any subclass other than TMemData gets false.
bool TData::ReadsFieldsPlainly() const { return typeid(*this) == typeid(TData) || typeid(*this) == typeid(TMemData); }

bool TData::ComparesValuesPlainly() const {
  return typeid(*this) == typeid(TData) || typeid(*this) == typeid(TMemData);
}

bool TData::Filtered() const {
  // Cached-updates mode counts as filtered, because item types are filtered in that mode.
  return FCachedUpdates || FFilterFunc || FFilterMDFunc || FFilterExpression != nullptr;
}

void TData::DoAfterApplyUpdates() {
  if (FAfterApplyUpdates) FAfterApplyUpdates();
}

void TData::InternalAppend(void*) {
  if (FOnAppend) FOnAppend();
}

void TData::InternalDelete() {
  if (FOnDelete) FOnDelete();
}

void TData::InternalUpdate(void*) {
  if (FOnUpdate) FOnUpdate();
}

void TData::InternalCacheChanged() {
  if (FOnCacheChanged) FOnCacheChanged();
}

void TData::InternalCacheApplied() {
  if (FOnCacheApplied) FOnCacheApplied();
}

void TData::InternalCacheCanceled() {
  if (FOnCacheCanceled) FOnCacheCanceled();
}

void TData::ApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem) {
  if (FOnApplyRecord) FOnApplyRecord(UpdateKind, Action, LastItem);
}

TCompareOptions TData::GetSortOptions(TSortColumn* SortColumn) {
  switch (SortColumn->SortType) {
    case stCaseInsensitive: return TCompareOptions{coCaseInsensitive};
    case stBinary: return TCompareOptions{coOrdinalCompare};
    default: return TCompareOptions{};
  }
}

// The store keeps no rows: these are what a concrete store supplies.
void TData::GetRecord(void*) { AbstractError(); }
void TData::GetNextRecord(void*) { AbstractError(); }
void TData::GetPriorRecord(void*) { AbstractError(); }
void TData::PutRecord(void*) { AbstractError(); }
void TData::AppendRecord(void*) { AbstractError(); }
void TData::InsertRecord(void*) { AbstractError(); }
void TData::UpdateRecord(void*) { AbstractError(); }
void TData::DeleteRecord() { AbstractError(); }

void TData::SetToBegin() {
  FBOF = true;
  FEOF = false;
}

void TData::SetToEnd() {
  FEOF = true;
  FBOF = false;
}

// A bookmark is the record number. Order -1 marks it invalid, and SetToBookmark then does nothing.
void TData::GetBookmark(TRecBookmark* Bookmark) { Bookmark->Order = GetRecordNo(); }

void TData::SetToBookmark(TRecBookmark* Bookmark) {
  if (Bookmark && Bookmark->Order != -1) SetRecordNo(Bookmark->Order);
}

bool TData::BookmarkValid(TRecBookmark* Bookmark) { return Bookmark && Bookmark->Order != -1; }

// A null bookmark sorts after any non-null one.
Integer TData::CompareBookmarks(TRecBookmark* B1, TRecBookmark* B2) {
  if (!B1 && !B2) return 0;
  if (!B1) return 1;
  if (!B2) return -1;
  return B1->Order < B2->Order ? -1 : (B1->Order > B2->Order ? 1 : 0);
}

// ---- TData: record editing ------------------------------------------------------------

void TData::InitRecord(void* RecBuf) {
  // The buffer is zeroed only when complex fields exist. Every stored top-level field then has its
  // null indicator set to 1.
  if (FHasComplexFields) FillChar(RecBuf, FRecordSize, 0);
  // Calculated fields keep their null bytes in the dataset's calculated
  // area, which a store buffer (RecordSize bytes) does not have.
  for (TFieldDesc* f : *FFields)
    if (f && !f->FHasParent && f->FFieldDescKind != fdkCalculated) *NullPtr(RecBuf, f) = 1;
}

void TData::AppendBlankRecord() {
  void* buf = nullptr;
  AllocRecBuf(buf);
  try {
    InitRecord(buf);
    AppendRecord(buf);
  } catch (...) {
    FreeRecBuf(buf);
    throw;
  }
  FreeRecBuf(buf);
}

// Reads the store's copy of the current row and gives it its own complex fields. It then copies
// RecBuf's complex values into that copy and writes it back.
void TData::EditRecord(void* RecBuf) {
  CheckFetched(RecBuf, nullptr);
  void* tmp = nullptr;
  AllocRecBuf(tmp);
  try {
    GetRecord(tmp);
    CreateComplexFields(tmp, false);
    CopyComplexFields(RecBuf, tmp, false);
    PutRecord(tmp);
  } catch (...) {
    FreeRecBuf(tmp);
    throw;
  }
  FreeRecBuf(tmp);
}

void TData::PostRecord(void* RecBuf) {
  // The flag stays set until UpdateRecord and the blob commits finish, and is cleared on both
  // paths.
  FFilterUseRollBack = true;
  void* tmp = nullptr;
  try {
    AllocRecBuf(tmp);
    // The old row is kept in tmp so its complex fields can be freed once the update has gone
    // through.
    GetRecord(tmp);
    UpdateRecord(RecBuf);
    for (TFieldDesc* f : *FFields)
      if (f && f->FIsBlob && !f->FHasParent && f->FFieldDescKind != fdkCalculated)
        if (TBlob* blob = static_cast<TBlob*>(InternalGetObject(FieldPtr(RecBuf, f)))) blob->Commit();
    FreeComplexFields(tmp, false);
  } catch (...) {
    FFilterUseRollBack = false;
    FreeRecBuf(tmp);
    throw;
  }
  FFilterUseRollBack = false;
  FreeRecBuf(tmp);
}

void TData::CancelRecord(void* RecBuf) {
  // Cancels pending blob changes in the buffer before its complex fields are freed.
  for (TFieldDesc* f : *FFields)
    if (f && f->FIsBlob && !f->FHasParent && f->FFieldDescKind != fdkCalculated)
      if (TBlob* blob = static_cast<TBlob*>(InternalGetObject(FieldPtr(RecBuf, f)))) blob->Cancel();
  FreeComplexFields(RecBuf, false);
}

}  // namespace varnoth
