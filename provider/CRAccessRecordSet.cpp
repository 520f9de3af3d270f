// The provider record set: construction, the record layout, the property
// codes, preparing, opening, closing and the engine slots that only add to
// the engine's behaviour. The block fetch loop is in CRAccessRecordSetFetch.cpp.
#include <cstring>

#include "platform/SysUtils.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRProps.h"

namespace varnoth {

namespace {
// The record bytes of an item as the block manager places them; MarkNotFetched writes the
// smart-fetch areas through it.
inline Byte* Rec(TItemHeader* Item) noexcept { return TBlockManager::GetRecordPtr(Item); }
}  // namespace

// ---- life cycle ---------------------------------------------------------------------------

TCRRecordSet::TCRRecordSet() { FTmpFields = new TFieldDescs(); }

// CreateCommand is pure virtual here, so it is called from this method rather than the
// constructor. The tables info and the data-type map both take their classes from the command, so
// they must follow it.
void TCRRecordSet::AfterConstruction() {
  FAfterExecFetch = nullptr;
  FAfterFetchAll = nullptr;
  CreateCommand();
  // A provider whose CreateCommand leaves FCommand nil fails here rather than at the dereference
  // on the next line.
  Assert(FCommand != nullptr, "CRAccess: CreateCommand made no command");
  FTablesInfo = new TCRTablesInfo(FCommand->GetTableInfoClass());
  FDataTypeMap = CreateDataTypeMap();
}

void TCRRecordSet::BeforeDestruction() {
  // The overrides of Close and FreeFetchBuffer reach the provider only here.
  Close();
  FreeFetchBuffer();
  // The command is held locally so SetCommand(nullptr) can let an override drop its own reference
  // first. FCommand is then cleared explicitly, since an override need not do it, and only then is
  // the command freed.
  TCRCommand* command = FCommand;
  SetCommand(nullptr);
  FCommand = nullptr;
  FreeAndNil(command);
}

TCRRecordSet::~TCRRecordSet() {
  // Nothing virtual here: a record set freed without BeforeDestruction still
  // releases its own memory.
  if (FFetchBuffer) {
    // The buffer is released with std::free, so whatever allocates it must use the malloc family.
    std::free(FFetchBuffer);
    FFetchBuffer = nullptr;
  }
  // After BeforeDestruction has run, FCommand is already nil here.
  FreeAndNil(FCommand);
  delete FTablesInfo;
  FTablesInfo = nullptr;
  // The engine's destructor closes through this class's slots: the record
  // set is already closed, so FreeData finds no smart-fetch block to drop.
  if (FSmartFetchBlock) {
    BlockMan->FreeBlock(FSmartFetchBlock, true);
    FSmartFetchBlock = nullptr;
  }
  delete FDataTypeMap;
  FDataTypeMap = nullptr;
  delete FTmpFields;
  FTmpFields = nullptr;
  delete FSmartFetchInfo;
  FSmartFetchInfo = nullptr;
}

TCRMapRules* TCRRecordSet::CreateDataTypeMap() { return FCommand->GetMapRulesClass()(); }

// Resetting the cursor state and the command type makes RowsReturn and NeedInitFieldsOnPrepare
// answer false until FCommandType is set again.
void TCRRecordSet::CloseCommand() {
  FCommand->Close();
  FCommand->SetCursorState(csInactive);
  FCommand->FCommandType = ctUnknown;
}

// SetProp drops the buffer whenever FFetchRows changes, and InternalClose drops it on every close.
// The size is zeroed together with the pointer.
void TCRRecordSet::FreeFetchBuffer() {
  if (FFetchBuffer) std::free(FFetchBuffer);
  FFetchBuffer = nullptr;
  FFetchBufferSize = 0;
}

// ---- command wiring -----------------------------------------------------------------------

void TCRRecordSet::SetConnection(TCRConnection* Value) { FCommand->SetConnection(Value); }

void TCRRecordSet::SetTransaction(TCRTransaction* Value) { FCommand->SetTransaction(Value); }

void TCRRecordSet::SetSQL(const String& Value) { FCommand->SetSQL(Value); }

// Keeps the engine's setting and the command's copy in step.
void TCRRecordSet::SetTrimFixedChar(bool Value) {
  TMemData::SetTrimFixedChar(Value);
  FCommand->FTrimFixedChar = Value;
}

// With no connection there is nothing to convert, so the answer is false.
bool TCRRecordSet::NeedConvertEOL() {
  TCRConnection* connection = GetConnection();
  return connection && connection->FConvertEOL;
}

// One TCRFieldDesc with an on-demand converter is enough to veto plain reads. Descriptors of other
// classes fail the dynamic_cast and are skipped.
bool TCRRecordSet::PlainFieldReadsSafe() {
  if (FSmartFetchState != sfNone || NeedConvertEOL()) return false;
  for (TFieldDesc* f : *FFields)
    if (auto* field = dynamic_cast<TCRFieldDesc*>(f); field && field->FOnDemandConverter) return false;
  return true;
}

void TCRRecordSet::SetSortDefaults(TSortColumn* SortColumn) {
  TMemData::SetSortDefaults(SortColumn);
  // The connection's sort type replaces the engine default only when a connection exists.
  if (TCRConnection* connection = GetConnection()) SortColumn->SortType = connection->FDefaultSortType;
}

bool TCRRecordSet::NeedInitFieldsOnPrepare() { return FCommand->FCommandType == ctCursor; }

// Fields are described on fetch when a caller forced it or when none are described yet.
bool TCRRecordSet::NeedInitFieldsOnFetch() { return FForceInitFieldsOnFetch || FFields->Count() == 0; }

// Disconnecting is allowed only with no cursor open or with every row already delivered.
bool TCRRecordSet::CanDisconnect() {
  Assert(FCommand != nullptr, "CRAccess: no command");
  const TCursorState state = FCommand->GetCursorState();
  return state == csInactive || state == csFetched;
}

bool TCRRecordSet::RowsReturn() { return FCommand->FCommandType == ctCursor; }

// Clearing FPrepared makes the next Prepare run in full again.
void TCRRecordSet::Disconnect() {
  InternalUnPrepare();
  FPrepared = false;
}

// The force flag is dropped, so the next fetch re-describes fields only because the list is now
// empty.
void TCRRecordSet::ClearFields() {
  FForceInitFieldsOnFetch = false;
  // The cached lists and the identity field point into the old fields.
  ClearCachedFieldDescs();
  TMemData::ClearFields();
}

// ---- property codes -----------------------------------------------------------------------

bool TCRRecordSet::SetProp(Integer Prop, const Variant& Value) {
  // An unknown code fails an assertion and answers false. Setting UniDirectional to true switches
  // FFetchAll off. FetchAll then stays false while unidirectional and is ignored while
  // FLockFetchAll is set; for example, UniDirectional true followed by FetchAll true leaves
  // FFetchAll false.
  switch (Prop) {
    case prUniDirectional:
      FUniDirectional = VarToBool(Value);
      if (FUniDirectional) FFetchAll = false;
      break;
    case prFetchRows: {
      const Integer rows = VarToInteger(Value);
      // Setting the same row count again keeps the existing fetch buffer.
      if (rows != FFetchRows) {
        FreeFetchBuffer();
        FFetchRows = rows;
      }
      break;
    }
    case prFetchAll:
      if (!FLockFetchAll) FFetchAll = VarToBool(Value) && !FUniDirectional;
      break;
    case prLongStrings: FLongStrings = VarToBool(Value); break;
    case prFlatBuffers: FFlatBuffers = VarToBool(Value); break;
    case prIndexFieldNames: SetIndexFieldNames(VarToStr(Value)); break;
    case prCompressBlobMode: FCommand->FCompressBlob = TCompressBlobMode(VarToInteger(Value)); break;
    case prReadOnly: FReadOnly = VarToBool(Value); break;
    case prLockFetchAll: FLockFetchAll = VarToBool(Value); break;
    case prExtendedFieldsInfo: FExtendedFieldsInfo = VarToBool(Value); break;
    case prDefaultValues: FDefaultValues = VarToBool(Value); break;
    case prFieldsOrigin: FFieldsOrigin = VarToBool(Value); break;
    // Accepted and ignored, so the call still answers true.
    case prRoAfterUpdate: break;
    case prEncryptedFields: FEncryptedFields = VarToStr(Value); break;
    case prFullRefresh: FFullRefresh = VarToBool(Value); break;
    case prSetFieldsReadOnly: FSetFieldsReadOnly = VarToBool(Value); break;
    case prKeyFields:
      FKeyFields = VarToStr(Value);
      ClearCachedKeyFieldDescs();
      break;
    case prUpdatingTable:
      FUpdatingTable = VarToStr(Value);
      ClearCachedFieldDescs();
      // The updating-table index and the identity field depend on the table name, so an open
      // record set recomputes them at once.
      if (FActive) {
        InitUpdatingTableIdx();
        DetectIdentityField();
      }
      break;
    case prPrefetchedFields: FPrefetchedFields = VarToStr(Value); break;
    case prLiveBlockOnSmartFetch: FLiveBlockOnSmartFetch = VarToBool(Value); break;
    case prInsertAllSetFields: FInsertAllSetFields = VarToBool(Value); break;
    default: Assert(false, IntToStr(Prop)); return false;
  }
  return true;
}

// Only a subset of the codes SetProp takes can be read back; any other code asserts.
bool TCRRecordSet::GetProp(Integer Prop, Variant& Value) {
  switch (Prop) {
    case prFetchAll: Value = FFetchAll; break;
    case prReadOnly: Value = FReadOnly; break;
    case prExtendedFieldsInfo: Value = FExtendedFieldsInfo; break;
    case prDefaultValues: Value = FDefaultValues; break;
    case prFieldsOrigin: Value = FFieldsOrigin; break;
    case prFullRefresh: Value = FFullRefresh; break;
    case prSetFieldsReadOnly: Value = FSetFieldsReadOnly; break;
    case prKeyFields: Value = FKeyFields; break;
    case prInsertAllSetFields: Value = FInsertAllSetFields; break;
    default: Assert(false, IntToStr(Prop)); return false;
  }
  return true;
}

// ---- record layout ------------------------------------------------------------------------

Integer TCRRecordSet::GetEncryptStateSize() const {
  Integer n = 0;
  for (TFieldDesc* f : *FFields)
    if (auto* field = dynamic_cast<TCRFieldDesc*>(f); field && field->FDecryptor) ++n;
  // One bit per field with a decryptor, rounded up to whole bytes: 9 such fields give (9+7)/8 = 2
  // bytes.
  return (n + 7) / 8;
}

void TCRRecordSet::InitRecordSize() {
  // The engine places the data and its null bytes (read at DataSize + FieldNo - 1).
  TMemData::InitRecordSize();
  // Each area starts where the previous one ends. If FDataSize is 40 and GetIndicatorSize answers
  // 5, then 10 fields with FInsertAllSetFields put 2 changed bytes at 45. With no decryptors and
  // smart fetch off the record ends at 47.
  FChangedIndicatorOffset = FDataSize + GetIndicatorSize();
  const Integer changedSize = FInsertAllSetFields ? (FFields->Count() + 7) / 8 : 0;
  FEncryptStateOffset = FChangedIndicatorOffset + changedSize;
  FFetchStateOffset = FEncryptStateOffset + GetEncryptStateSize();
  FRefCountOffset = FFetchStateOffset + GetFetchStateSize();
  FItemPtrOffset = FRefCountOffset + GetRefCountSize();
  FRecordSize = FItemPtrOffset + GetItemPtrSize();
  // An odd size is padded to even, so the 47 above becomes 48.
  if (FRecordSize & 1) ++FRecordSize;
}

void TCRRecordSet::ClearChangedIndicators(void* RecBuf) {
  if (!FInsertAllSetFields) return;
  // The area exists only with FInsertAllSetFields, and the memset covers exactly its (Count+7)/8
  // bytes.
  std::memset(static_cast<Byte*>(RecBuf) + FChangedIndicatorOffset, 0, size_t((FFields->Count() + 7) / 8));
}

bool TCRRecordSet::GetChanged(TFieldDesc* Field, void* RecBuf) {
  // FieldNo 0 has no bit and always reads as unchanged.
  if (!FInsertAllSetFields || Field->FFieldNo == 0) return false;
  const Integer bit = Field->FFieldNo - 1;
  const Byte* area = static_cast<const Byte*>(RecBuf) + FChangedIndicatorOffset;
  // Bit FieldNo-1: field 10 gives bit 9, which is byte 1 with mask 0x02.
  return (area[bit / 8] & (1 << (bit % 8))) != 0;
}

void TCRRecordSet::SetChanged(TFieldDesc* Field, void* RecBuf, bool Value) {
  if (!FInsertAllSetFields || Field->FFieldNo == 0) return;
  const Integer bit = Field->FFieldNo - 1;
  Byte* area = static_cast<Byte*>(RecBuf) + FChangedIndicatorOffset;
  if (Value)
    area[bit / 8] = Byte(area[bit / 8] | (1 << (bit % 8)));
  else
    area[bit / 8] = Byte(area[bit / 8] & ~(1 << (bit % 8)));
}

void TCRRecordSet::InitRecord(void* RecBuf) {
  TMemData::InitRecord(RecBuf);
  ClearChangedIndicators(RecBuf);
  // The smart-fetch areas exist only outside sfNone. A new record counts as fetched and holds
  // reference index -1, meaning none.
  if (FSmartFetchState == sfNone) return;
  Byte* rec = static_cast<Byte*>(RecBuf);
  rec[FFetchStateOffset] = fsFetched;
  const Integer none = -1;
  std::memcpy(rec + FRefCountOffset, &none, sizeof none);
}

void TCRRecordSet::InitItem(TItemHeader* Item) {
  TMemData::InitItem(Item);
  // In smart fetch each new item starts as not fetched, so its remaining columns are read later by
  // key.
  if (FSmartFetchState != sfNone) MarkNotFetched(Item);
}

void TCRRecordSet::MarkNotFetched(TItemHeader* Item) {
  Byte* rec = Rec(Item);
  rec[FFetchStateOffset] = fsNotFetched;
  const Integer none = -1;
  std::memcpy(rec + FRefCountOffset, &none, sizeof none);
  // The item's own address goes into its record, so a record buffer can find its item.
  std::memcpy(rec + FItemPtrOffset, &Item, sizeof Item);
}

void TCRRecordSet::PutRecord(void* RecBuf) {
  // Before handing the buffer to the engine, its item-pointer area is set to the current item.
  if (FSmartFetchState != sfNone && CurrentItem) {
    TItemHeader* item = CurrentItem;
    std::memcpy(static_cast<Byte*>(RecBuf) + FItemPtrOffset, &item, sizeof item);
  }
  TMemData::PutRecord(RecBuf);
}

void TCRRecordSet::DeleteItem(TItemHeader* Item) {
  // If the first fetched item is deleted, its successor takes its place so the pointer never
  // refers to a freed item.
  if (Item && Item == FFirstFetchedItem) FFirstFetchedItem = Item->Next;
  TMemData::DeleteItem(Item);
}

// ---- prepare, open, close -----------------------------------------------------------------

void TCRRecordSet::InternalPrepare() { FCommand->Prepare(); }

void TCRRecordSet::InternalUnPrepare() { FCommand->Unprepare(); }

// Fields are described at prepare only for cursors. If that fails, the prepare is undone
// (FPrepared false, command unprepared) and the exception is rethrown.
void TCRRecordSet::Prepare() {
  if (FPrepared) return;
  TMemData::Prepare();
  if (!NeedInitFieldsOnPrepare()) return;
  try {
    InitFields();
  } catch (...) {
    FPrepared = false;
    InternalUnPrepare();
    throw;
  }
}

// ForgetTables runs on both paths, whether or not the engine's UnPrepare throws.
void TCRRecordSet::UnPrepare() {
  try {
    TMemData::UnPrepare();
  } catch (...) {
    ForgetTables();
    throw;
  }
  ForgetTables();
}

void TCRRecordSet::ForgetTables() {
  // Field descriptors kept over the unprepare (fields not made automatically)
  // and the cached lists hold addresses of the tables: all go together.
  ClearCachedFieldDescs();
  for (TFieldDesc* f : *FFields)
    if (auto* field = dynamic_cast<TCRFieldDesc*>(f)) field->SetTableInfo(nullptr);
  // The tables are cleared only after every descriptor has let go of them.
  FTablesInfo->Clear();
}

// Smart fetch keeps the user's SQL and parameter count for InternalClose. It describes fields with
// the meta-info statement, checks them, then executes and fetches the key-only statement. Finally
// it switches to sfDataByKey for reading full rows.
void TCRRecordSet::InternalOpen(bool DisableInitFields) {
  FWaitForFetchBreak = false;
  FNoCountData = false;
  TMemData::InternalOpen(DisableInitFields);
  FEOF = false;
  try {
    if (FSmartFetchState == sfNone) {
      ExecFetch(DisableInitFields);
    } else {
      Assert(!FPrepared, "CRAccess: a smart-fetch record set opens unprepared");
      FOriginalSQL = FCommand->UserSQL();
      FOriginalParamsCount = FCommand->Params().Count();
      FSmartFetchState = sfMetaInfo;
      SetSmartFetchSQL(nullptr, 0);
      CheckFieldDescs();
      FSmartFetchState = sfKeyOnly;
      SetSmartFetchSQL(nullptr, 0);
      ExecFetch(false);
      FSmartFetchState = sfDataByKey;
    }
  } catch (...) {
    // Only an open that prepared the command itself unprepares it. A cursor left above csExecuting
    // falls back to prepared or inactive.
    if (!FPrepared) InternalUnPrepare();
    if (FCommand->GetCursorState() > csExecuting) FCommand->SetCursorState(FPrepared ? csPrepared : csInactive);
    throw;
  }
}

void TCRRecordSet::InternalClose() {
  FNoCountData = false;
  FExtFieldsInfoInited = false;
  FreeFetchBuffer();
  // There is nothing to restore outside smart fetch, or when FOriginalSQL was already restored and
  // cleared.
  if (FSmartFetchState == sfNone || FOriginalSQL.empty()) return;
  // The command gets the user's statement back, without the key parameters.
  FSmartFetchState = sfMetaInfo;
  // FScanParams stays false while the key parameters are cleared and the SQL is set back. It is
  // restored to true on both the failing and the normal path.
  FCommand->FScanParams = false;
  try {
    ClearDataByKeyParams();
    FCommand->SetSQL(FOriginalSQL);
    FOriginalSQL.clear();
  } catch (...) {
    FCommand->FScanParams = true;
    throw;
  }
  FCommand->FScanParams = true;
}

void TCRRecordSet::FreeData() {
  // The smart-fetch bookkeeping is reset before the engine frees the items, so the reference table
  // and its next index start over.
  if (FSmartFetchState != sfNone) {
    FFirstFetchedItem = nullptr;
    FItemRefCounts.clear();
    FLastItemRefInd = 0;
    if (FSmartFetchBlock) {
      BlockMan->FreeBlock(FSmartFetchBlock, true);
      FSmartFetchBlock = nullptr;
    }
  }
  TMemData::FreeData();
}

bool TCRRecordSet::IsFullReopen() { return FSmartFetchState != sfNone; }

// This path is used only without smart fetch. The cursor is kept at most prepared, the data is
// rebuilt, and InternalOpen(true) reopens without re-describing fields. Any filter is then
// reapplied.
void TCRRecordSet::Reopen() {
  if (IsFullReopen()) {
    TMemData::Reopen();
    return;
  }
  if (FCommand->GetCursorState() > csPrepared) FCommand->SetCursorState(csPrepared);
  FreeData();
  InitData();
  if (FOnReopen) FOnReopen();
  InternalOpen(true);
  if (Filtered()) FilterUpdated();
}

void TCRRecordSet::FilterUpdated() {
  const TCursorState state = FCommand->GetCursorState();
  // True while the cursor is open but has not delivered every row. The engine's FilterUpdated may
  // set FEOF, so FEOF is cleared afterwards in that case.
  const bool more = state > csInactive && state < csFetched;
  TMemData::FilterUpdated();
  if (more) FEOF = false;
}

void TCRRecordSet::SortItems() {
  // With a saved order or index fields, sorting needs every row, so the rest is fetched first.
  if (FOrderSaved || HasIndexFields()) FetchAll();
  TMemData::SortItems();
}

}  // namespace varnoth
