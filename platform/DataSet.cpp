// The dataset's record window: a ring of BufferCount buffers plus one spare
// that receives each fetched record before it is rotated in, so a failed
// fetch never disturbs the visible window.
#include <algorithm>
#include <cstring>

#include "platform/DB.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// True for the three states in which the active buffer holds values the user can change;
// UpdateRecord and ClearFields reject every other state.
bool InEditModes(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

}  // namespace

// Prefixes the component's name when it has one, so the message reads "Orders: Cannot modify a
// read-only dataset". Both branches throw, so the call never returns normally.
void DatabaseError(const String& Message, const TComponent* Component) {
  if (Component && !Component->Name().empty()) throw EDatabaseError(Component->Name() + ": " + Message);
  throw EDatabaseError(Message);
}

// Pos is 1-based and is moved past the separator for the next call. Tracing "ID; Name" from Pos 1:
// the ';' is at index 2, so "ID" is returned and Pos becomes 4. The next call trims " Name" to
// "Name" and sets Pos to 9, past the end. A Pos below 1 is treated as 1, and a Pos beyond the text
// yields an empty name.
String ExtractFieldName(const String& Fields, int& Pos) {
  if (Pos < 1) Pos = 1;
  std::size_t i = static_cast<std::size_t>(Pos) - 1;
  if (i >= Fields.size()) {
    Pos = static_cast<int>(Fields.size()) + 1;
    return {};
  }
  std::size_t end = Fields.find(';', i);
  if (end == String::npos) end = Fields.size();
  String name = Trim(Fields.substr(i, end - i));
  // end + 2 turns the 0-based index of ';' into the 1-based position just after it.
  Pos = static_cast<int>(end < Fields.size() ? end + 2 : Fields.size() + 1);
  return name;
}

// Returns an empty string when the text does not start with SELECT after leading whitespace, or
// when it has no top-level FROM.
String GetTableNameFromSQL(const String& SQL) {
  // Plain SELECT ... FROM name: the first word after FROM outside quotes and
  // brackets; anything after it (joins, aliases) is left to the caller.
  const String up = UpperCase(SQL);
  std::size_t i = 0;
  while (i < up.size() && static_cast<unsigned char>(up[i]) <= ' ') ++i;
  if (up.compare(i, 6, "SELECT") != 0) return {};
  int depth = 0;
  char quote = 0;
  // The keyword scan runs on the upper-cased copy and skips quoted text and anything inside
  // parentheses, so a FROM in a subquery or string literal is not taken. FROM needs whitespace on
  // both sides, so "FROM(" and a trailing FROM do not match.
  for (; i < up.size(); ++i) {
    const char c = up[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (depth == 0 && up.compare(i, 4, "FROM") == 0 && i > 0 &&
             static_cast<unsigned char>(up[i - 1]) <= ' ' && i + 4 < up.size() &&
             static_cast<unsigned char>(up[i + 4]) <= ' ') {
      // The name is cut from the original SQL at the same index, so its case is kept. It ends at
      // whitespace, a comma, ';' or a parenthesis outside a quoted or bracketed part. For "select
      // * from [Order Details] o" the result is "[Order Details]", brackets included.
      std::size_t s = i + 4;
      while (s < SQL.size() && static_cast<unsigned char>(SQL[s]) <= ' ') ++s;
      std::size_t e = s;
      char q = 0;
      while (e < SQL.size()) {
        const char d = SQL[e];
        if (q) {
          if (d == q) q = 0;
        } else if (d == '"' || d == '`' || d == '[') {
          q = d == '[' ? ']' : d;
        } else if (static_cast<unsigned char>(d) <= ' ' || d == ',' || d == ';' || d == '(' || d == ')') {
          break;
        }
        ++e;
      }
      return SQL.substr(s, e - s);
    }
  }
  return {};
}

// Equal only when both bookmarks came from the same dataset and hold the same number of bytes with
// identical contents. Bytes past Size are not compared.
bool operator==(const TBookmark& a, const TBookmark& b) noexcept {
  return a.Owner == b.Owner && a.Size == b.Size && std::memcmp(a.Data.data(), b.Data.data(), a.Size) == 0;
}

// ---- TDataSet -----------------------------------------------------------------

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      FFields(std::make_unique<TFields>(this)),
      FFieldDefs(std::make_unique<TFieldDefs>(this)),
      FFieldDefList(std::make_unique<TFieldDefList>(this)),
      FIndexDefs(std::make_unique<TIndexDefs>(this)) {}

// Each SetDataSet(nullptr) must take the source out of FDataSources, or this loop never ends.
// While destroying, RemoveDataSource does not resize the window.
TDataSet::~TDataSet() {
  // Derived classes close in their own destructor while their slots still
  // exist; here only what the framework owns is released.
  Destroying();
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  FFields->Clear();
}

void TDataSet::ClosedDataSetError() const {
  DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

// Opening runs BeforeOpen, then the cursor open, then AfterOpen. If OpenCursor throws, the state
// goes back to inactive and CloseCursor releases what was already allocated before the exception
// is rethrown.
void TDataSet::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    Fire(BeforeOpen);
    SetState(dsOpening);
    try {
      OpenCursor(false);
    } catch (...) {
      SetState(dsInactive);
      CloseCursor();
      throw;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    // AfterScroll fires only when a record was fetched into the window.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    // During destruction the dataset closes without firing BeforeClose or AfterClose.
    if (!HasState(csDestroying)) Fire(BeforeClose);
    SetState(dsInactive);
    CloseCursor();
    if (!HasState(csDestroying)) Fire(AfterClose);
  }
}

void TDataSet::DoAfterOpen() { Fire(AfterOpen); }

// An info query only builds field definitions and opens no data. A full open computes the
// calculated-field layout before it allocates the temporary buffer, which also serves as the first
// calc buffer. It then sizes the window to the largest link's buffer count.
void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    InternalInitFieldDefs();
    return;
  }
  InternalOpen();
  CalculateFieldOffsets();
  FTempBuffer = AllocRecordBuffer();
  FCalcBuffer = FTempBuffer;
  UpdateBufferCount();
  FBOF = true;
}

void TDataSet::CloseCursor() {
  FBlockReadSize = 0;
  FreeAllBuffers();
  InternalClose();
}

// The window counters are reset before the ring and spare are released. FCalcBuffer is cleared
// together with the temporary buffer it may point to.
void TDataSet::FreeAllBuffers() {
  ClearBuffers();
  SetBufListSize(0);
  FBufferCount = 0;
  if (FTempBuffer) FreeRecordBuffer(FTempBuffer);
  FTempBuffer = nullptr;
  FCalcBuffer = nullptr;
}

// Keeps Value + 1 buffers: the window plus the spare fetch slot. A Value of 0 frees them all.
// Shrinking frees from the back, so callers must first move valid records to the front.
void TDataSet::SetBufListSize(int Value) {
  const int want = Value > 0 ? Value + 1 : 0;
  while (static_cast<int>(FBuffers.size()) > want) {
    std::byte* b = FBuffers.back();
    FBuffers.pop_back();
    if (b) FreeRecordBuffer(b);
  }
  while (static_cast<int>(FBuffers.size()) < want) FBuffers.push_back(AllocRecordBuffer());
}

// At least one buffer is kept even with no links; otherwise the largest BufferCount any attached
// link asks for wins. Does nothing while the cursor is closed.
void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  int want = 1;
  for (TDataSource* ds : FDataSources)
    for (TDataLink* link : ds->FDataLinks) want = std::max(want, link->BufferCount());
  SetBufferCount(want);
}

// Values below 1 become 1. With a closed cursor, only the count is stored for the next open.
void TDataSet::SetBufferCount(int Value) {
  if (Value < 1) Value = 1;
  if (Value == FBufferCount && static_cast<int>(FBuffers.size()) == Value + 1) return;
  if (!IsCursorOpen()) {
    FBufferCount = Value;
    return;
  }
  // Shrinking keeps the active record visible: drop buffers before it first.
  if (Value < FRecordCount) {
    UpdateCursorPos();
    // Example: 5 buffered records, active at 3, new size 2. Then drop = min(3, 3) = 3, so records
    // 0..2 rotate behind the window. The active record becomes index 0 and the count becomes 2,
    // leaving the former records 3 and 4.
    const int drop = std::min(FActiveRecord, FRecordCount - Value);
    for (int i = 0; i < drop; ++i) MoveBuffer(0, FRecordCount);
    FActiveRecord -= drop;
    FRecordCount = std::min(FRecordCount - drop, Value);
    FActiveRecord = std::min(FActiveRecord, FRecordCount - 1);
    CursorPosChanged();
  }
  // The spare slot moves with the size: keep valid buffers in front.
  SetBufListSize(Value);
  FBufferCount = Value;
  // After resizing, the window is refilled forward and, if that runs out of records, backward.
  // Each backward fetch pushes the active record one index higher, so FActiveRecord is shifted by
  // their count.
  if (FRecordCount == 0) {
    // Nothing fetched yet: the cursor sits before the first record.
    if (GetNextRecord()) GetNextRecords();
  } else {
    GetNextRecords();
    FActiveRecord += GetPriorRecords();
  }
}

// Index may name the spare slot (index FBufferCount). Any index outside the list yields nullptr
// rather than throwing.
std::byte* TDataSet::Buffers(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(FBuffers.size())) return nullptr;
  return FBuffers[static_cast<std::size_t>(Index)];
}

// An empty window: no records, the cursor before anything, and both BOF and EOF set.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Marks exactly one record as buffered, at index 0: the one just fetched or created there.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Moves the buffer at CurIndex to NewIndex and shifts those in between by one. With buffers A B C
// D, (0, 3) gives B C D A and (3, 0) gives D A B C.
void TDataSet::RotateBuffer(int CurIndex, int NewIndex) {
  auto b = FBuffers.begin();
  if (CurIndex < NewIndex) std::rotate(b + CurIndex, b + CurIndex + 1, b + NewIndex + 1);
  else std::rotate(b + NewIndex, b + CurIndex, b + CurIndex + 1);
}

// Puts the underlying cursor on the buffer at Index. A real or inserted record is reached by its
// bookmark; a BOF or EOF placeholder by going to the first or last record.
void TDataSet::MoveCursorTo(int Index) {
  std::byte* buffer = FBuffers[static_cast<std::size_t>(Index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(buffer); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Copies the bookmark out of the record buffer into a stack array sized for the largest bookmark,
// then seeks to it.
void TDataSet::InternalSetToRecord(std::byte* Buffer) {
  std::array<std::byte, TBookmark::Capacity> bm{};
  GetBookmarkData(Buffer, bm.data());
  InternalGotoBookmark(bm.data());
}

// Fetches the record after the last buffered one into the spare slot. If there is room, it joins
// the window's end. With a full window, e.g. 3 of 3, the oldest buffer rotates into the spare
// slot, so the new record lands at index 2 and the count stays 3. On failure the window is left as
// it was and only CursorPosChanged is called.
bool TDataSet::GetNextRecord() {
  if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
  const bool ok = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmNext, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
      ++FRecordCount;
    } else {
      MoveBuffer(0, FRecordCount);  // oldest goes to the spare slot
    }
    FCurrentRecord = FRecordCount - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// Mirrors GetNextRecord at the window's start: the record before index 0 is fetched into the spare
// slot and then moved to index 0.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      // The fetched record takes index 0; with a full window the last one
      // drops into the spare slot. Callers place the active record.
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) ++FRecordCount;
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// Fills only up to the window size and stops at the first failed fetch. Returns how many records
// were added.
int TDataSet::GetNextRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

// The window is emptied and refilled from the first record. BOF is set last because
// ActivateBuffers clears it during the fetch. Even on failure the links get a dataset-change event
// before the exception continues.
void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    if (GetNextRecord()) GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Fills backward from the last record. Each prior fetch pushes the last record up, so after n
// extra fetches it sits at index n, the window's end.
void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    if (GetPriorRecord()) {
      const int n = GetPriorRecords();
      FActiveRecord = n;  // the last record is at the window's end
    }
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// In block-read mode, scrolling goes through BlockReadNext instead of MoveBy.
void TDataSet::Next() {
  if (FBlockReadSize > 0) BlockReadNext();
  else MoveBy(1);
}

void TDataSet::Prior() { MoveBy(-1); }

// Returns the signed number of records actually moved, which is smaller in size than Distance once
// BOF or EOF is reached. A move inside the window only changes FActiveRecord. A fetch into a full
// window keeps the index while the contents rotate under it.
int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  // A request toward an end already reached moves nothing and fires no AfterScroll.
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    const int oldActive = FActiveRecord;
    bool fetched = false;
    try {
      while (Distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          const bool full = FRecordCount == FBufferCount;
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          fetched = true;
          if (!full) ++FActiveRecord;
        }
        --Distance;
        ++moved;
      }
      while (Distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          const int before = FActiveRecord;
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          fetched = true;
          FActiveRecord = before;  // the fetched record took index 0
        }
        ++Distance;
        --moved;
      }
    } catch (...) {
      DataEvent(deDataSetChange, 0);
      throw;
    }
    // Links see a full change when new records entered the window. Otherwise they get a scroll
    // event carrying the index difference, e.g. 2 for a move from index 0 to 2.
    if (fetched) ScrollEvent(deDataSetChange, 0);
    else if (FActiveRecord != oldActive) ScrollEvent(deDataSetScroll, FActiveRecord - oldActive);
    if (moved != 0) DoAfterScroll();
  }
  return moved;
}

// Rebuilds the window around the cursor's current record, which is fetched into the spare slot.
// rmExact requires that exact record and raises otherwise. Without it, the next and then the prior
// record are tried, and if none exists the window is emptied.
void TDataSet::Resync(TResyncMode Mode) {
  std::byte* spare = FBuffers[static_cast<std::size_t>(FRecordCount)];
  if (Mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found or changed by another user", this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of records to keep before the resynced one. With rmCenter and 7 buffers this is (7
  // - 1) / 2 = 3; otherwise it is the old active index, capped at the window size minus one.
  const int before = (Mode & rmCenter) ? (FBufferCount - 1) / 2 : std::min(FActiveRecord, FBufferCount - 1);
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    // Prior records are fetched first, up to before, then the window fills forward. If the forward
    // fill runs short, the rest is filled backward. E.g. 5 buffers, 2 before but only 1 after: one
    // more prior fetch moves the active record to index 3.
    int n = 0;
    while (n < before && GetPriorRecord()) ++n;
    FActiveRecord = n;
    GetNextRecords();
    FActiveRecord += GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// The cursor is put on the active record before the refresh, so Resync rebuilds the window around
// that record, or a neighbour if it is gone.
void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Fire(AfterRefresh);
}

// Ends any pending edit. A modified edit or insert is posted, an unmodified one cancelled. The
// links are signalled with deCheckBrowseMode before the state is checked.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  ScrollEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // UpdateRecord runs first so that values the links write in response can set FModified
      // before it is tested.
      UpdateRecord();
      if (FModified) Post();
      else Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::UpdateRecord() {
  if (!InEditModes(FState)) DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deUpdateRecord, 0);
}

// Editing an empty window turns into an insert. An edit or insert already in progress is left as
// it is.
void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  // Calculated fields are recomputed on the active buffer before the state changes and the links
  // are notified.
  UpdateCursorPos();
  InternalEdit();
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

// Shared start of Insert and Append: ends any pending edit, checks that the dataset can be
// modified and fires the before events.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

// If the OnNewRecord handler throws, the insert is dropped: the state goes back to browse and the
// window is resynced before the exception is rethrown. FModified is cleared after the handler, so
// values it sets leave the new record unmodified.
void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  FModified = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

// The bookmark is read before the buffers move, while the active buffer is still the record the
// insert goes in front of. It is empty when the window is empty.
void TDataSet::Insert() {
  BeginInsertAppend();
  const TBookmark old = GetBookmark();
  // The spare buffer becomes the new active record; later ones shift down.
  MoveBuffer(FRecordCount, FActiveRecord);
  std::byte* buffer = ActiveBuffer();
  InitRecord(buffer);
  // An insert into an empty window is marked bfBOF. Otherwise the new buffer carries the bookmark
  // of the record it was inserted before.
  if (FRecordCount == 0) SetBookmarkFlag(buffer, bfBOF);
  else SetBookmarkData(buffer, old.Data.data());
  // With a full window the count stays the same, and the last buffered record has dropped into the
  // spare slot.
  if (FRecordCount < FBufferCount) ++FRecordCount;
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

// The window is rebuilt with the new record, flagged bfEOF, at index 0. Each prior fetch shifts it
// one place up, so with 4 buffers and 3 earlier records it ends at index 3.
void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  std::byte* buffer = FBuffers[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  FActiveRecord = GetPriorRecords();  // the new record stays last
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

// Each new record starts as bfInserted; Insert and Append may replace the flag afterwards.
void TDataSet::InitRecord(std::byte* Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::InternalAddRecord(std::byte*, bool) { DatabaseError("Operation not supported", this); }

// Values map to fields by position. Empty Variants leave the field's initial value, and values
// beyond the field count are ignored.
void TDataSet::InsertRecord(const std::vector<Variant>& Values) {
  Insert();
  for (std::size_t i = 0; i < Values.size() && i < static_cast<std::size_t>(FFields->Count()); ++i)
    if (!Values[i].IsEmpty()) FFields->Fields(static_cast<int>(i))->SetValue(Values[i]);
  Post();
}

void TDataSet::AppendRecord(const std::vector<Variant>& Values) {
  Append();
  for (std::size_t i = 0; i < Values.size() && i < static_cast<std::size_t>(FFields->Count()); ++i)
    if (!Values[i].IsEmpty()) FFields->Fields(static_cast<int>(i))->SetValue(Values[i]);
  Post();
}

// Checks only required, writable data fields. The first null one gets focus and raises, so the
// post stops there.
void TDataSet::InternalPost() {
  for (TField* f : *FFields) {
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      f->FocusControl();
      DatabaseError(Format("Field '%s' must have a value", f->DisplayName()), this);
    }
  }
}

// Outside edit, insert or set-key mode, UpdateRecord raises. The cursor is put on the active
// record before InternalPost. After the switch to browse, which clears FModified, the window is
// resynced.
void TDataSet::Post() {
  UpdateRecord();
  if (FState == dsEdit || FState == dsInsert) {
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforePost);
    UpdateCursorPos();
    InternalPost();
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterPost);
  }
}

// Cancelling an insert removes the record the user was on, so it is wrapped in the scroll events;
// cancelling an edit is not.
void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  const bool scroll = FState == dsInsert;
  if (scroll) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterCancel);
  if (scroll) DoAfterScroll();
}

// In insert or set-key mode, the pending record is cancelled rather than deleted.
void TDataSet::Delete() {
  CheckActive();
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  InternalDelete();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterDelete);
  DoAfterScroll();
}

// Resets the active buffer's values. Calculated fields are not recomputed in set-key mode.
void TDataSet::ClearFields() {
  if (!InEditModes(FState)) DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deCheckBrowseMode, 0);
  InternalInitRecord(ActiveBuffer());
  if (FState != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

// ---- bookmarks --------------------------------------------------------------

void TDataSet::SetBookmarkSize(int Value) {
  // Bookmark bytes live in a fixed array of TBookmark::Capacity bytes, so larger sizes are
  // rejected.
  Assert(Value >= 0 && Value <= static_cast<int>(TBookmark::Capacity), "Bookmark size out of range");
  FBookmarkSize = Value;
}

// The base class stores no bookmark data; these do nothing.
void TDataSet::GetBookmarkData(std::byte*, std::byte*) {}
void TDataSet::SetBookmarkData(std::byte*, const std::byte*) {}

// Needs an open dataset outside insert mode, a non-empty window, a nonzero bookmark size and an
// active buffer flagged bfCurrent. Inserted records and BOF/EOF placeholders therefore never yield
// a bookmark.
bool TDataSet::BookmarkAvailable() const {
  return Active() && FState != dsInsert && FRecordCount > 0 && FBookmarkSize > 0 &&
         const_cast<TDataSet*>(this)->GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

// Returns a default TBookmark whenever BookmarkAvailable is false. Otherwise the bytes are tagged
// with this dataset as owner.
TBookmark TDataSet::GetBookmark() const {
  TBookmark bm;
  if (!BookmarkAvailable()) return bm;
  const_cast<TDataSet*>(this)->GetBookmarkData(ActiveBuffer(), bm.Data.data());
  bm.Size = static_cast<Byte>(FBookmarkSize);
  bm.Owner = this;
  return bm;
}

// An empty bookmark is ignored. After the seek, Resync with rmExact raises if the record is gone,
// and otherwise centres it in the window.
void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.Empty()) return;
  if (!IsOwnBookmark(Bookmark)) DatabaseError("Record not found or changed by another user", this);
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.Data.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// Base answers: no bookmark is valid and all bookmarks compare equal.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }
int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// ---- states and events ------------------------------------------------------

void TDataSet::SetState(TDataSetState Value) {
  // Each real state change clears FModified and announces deUpdateState. Setting the current state
  // again does nothing.
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Switches state without events and counts as one DisableControls level, so events raised
// meanwhile are only marked pending. Each call must be paired with RestoreState, given the
// returned old state.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState old = FState;
  FState = Value;
  ++FDisableCount;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) {
  FState = Value;
  --FDisableCount;
}

// Calls nest. The outermost one records the state to compare against when controls are enabled
// again.
void TDataSet::DisableControls() {
  if (FDisableCount == 0) {
    FEnableState = FState;
    FEventPending = false;
  }
  ++FDisableCount;
}

// Extra calls are ignored. Only the outermost call notifies: a changed state is reported as
// deUpdateState, otherwise deDataSetChange if any event was held back.
void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount != 0) return;
  // One summary event for everything that happened while disabled.
  if (FState != FEnableState) NotifySources(deUpdateState, 0);
  else if (FEventPending) NotifySources(deDataSetChange, 0);
  FEventPending = false;
}

// Only data and internal-calc fields mark the record modified. Outside set-key mode, calculated
// fields are refreshed after every field change.
void TDataSet::FieldChanged(TField* Field) {
  if (Field && (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc)) FModified = true;
  if (FState != dsSetKey && FCalcFieldsSize > 0) GetCalcFields(ActiveBuffer());
  if (Field) Field->DataChanged();
}

void TDataSet::DataEvent(TDataEvent Event, NativeInt Info) {
  // Scrolls send two events per record: the common ones touch nothing here.
  if (Event == deFieldChange) FieldChanged(reinterpret_cast<TField*>(Info));
  else if (Event == dePropertyChange) FFieldDefs->SetUpdated(false);
  // While controls are disabled, events are only marked pending. The exceptions are
  // deCheckBrowseMode and deFocusControl, which the links still receive.
  if (FDisableCount != 0 && Event != deCheckBrowseMode && Event != deFocusControl) FEventPending = true;
  else if (!FDataSources.empty()) NotifySources(Event, Info);  // a plain scan has no listener
}

void TDataSet::NotifySources(TDataEvent Event, NativeInt Info) {
  // A handler may detach a source; walk a copy, on the stack for the usual few
  // sources since every scroll passes here.
  constexpr std::size_t kLocal = 8;
  // Up to 8 sources are copied into a stack array, more into a vector. Either way, a source
  // removed by a handler still gets this event.
  const std::size_t n = FDataSources.size();
  if (n <= kLocal) {
    std::array<TDataSource*, kLocal> local;
    std::copy(FDataSources.begin(), FDataSources.end(), local.begin());
    for (std::size_t i = 0; i < n; ++i) local[i]->DataEvent(Event, Info);
    return;
  }
  const std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* ds : sources) ds->DataEvent(Event, Info);
}

// Each attach or detach resizes the window to the links' new largest buffer count.
void TDataSet::AddDataSource(TDataSource* DataSource) {
  FDataSources.push_back(DataSource);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* DataSource) {
  std::erase(FDataSources, DataSource);
  if (!HasState(csDestroying)) UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource* DataSource) const {
  // True when this dataset follows DataSource through its chain of masters.
  const TDataSource* src = GetDataSource();
  int guard = 0;
  // The guard stops the walk after 1000 steps, so a cycle of masters ends as not linked.
  while (src && guard++ < 1000) {
    if (src == DataSource) return true;
    const TDataSet* master = src->DataSet();
    if (!master) return false;
    src = master->GetDataSource();
  }
  return false;
}

// A base dataset has no master-detail field pairs, so both lists come back empty.
void TDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
}

// Collects every dataset that a link on this dataset's sources reports as a detail, in source
// order. Duplicates are kept.
void TDataSet::GetDetailDataSets(std::vector<TDataSet*>& List) const {
  List.clear();
  for (TDataSource* ds : FDataSources)
    for (TDataLink* link : ds->FDataLinks) {
      TDataSet* detail = nullptr;
      if (link->GetDetailDataSet(detail) && detail) List.push_back(detail);
    }
}

// A positive size needs an open dataset and switches to dsBlockRead, and Next checks the size.
// Zero or less leaves block-read mode.
void TDataSet::SetBlockReadSize(int Value) {
  if (Value > 0) {
    CheckActive();
    FBlockReadSize = Value;
    SetState(dsBlockRead);
  } else {
    FBlockReadSize = 0;
    if (FState == dsBlockRead) SetState(dsBrowse);
  }
}

// This option, like SetSparseArrays, can change only while the dataset is closed.
void TDataSet::SetObjectView(bool Value) {
  CheckInactive();
  FObjectView = Value;
}

void TDataSet::SetSparseArrays(bool Value) {
  CheckInactive();
  FSparseArrays = Value;
}

void TDataSet::InternalHandleException() {
  // No application object here: the exception is swallowed by the caller.
}

// ---- calculated fields --------------------------------------------------------

void TDataSet::CalculateFieldOffsets() {
  // Calculated and lookup fields are packed in order into the calc buffer, each taking DataSize +
  // 1 bytes. An integer of size 4 and a lookup string of size 21 get offsets 0 and 5, for 27 bytes
  // in all. Internal calc fields only set a flag.
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  for (TField* f : *FFields) {
    if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) {
      f->SetOffset(FCalcFieldsSize);
      FCalcFieldsSize += f->DataSize() + 1;  // flag byte, then the value
    } else if (f->FieldKind() == fkInternalCalc) {
      FInternalCalcFields = true;
    }
  }
}

// The buffer becomes the calc target first. Outside dsInternalCalc, and with an open cursor, the
// calc values are cleared and lookups resolved before the OnCalcFields handler runs.
void TDataSet::CalculateFields(std::byte* Buffer) {
  FCalcBuffer = Buffer;
  if (FState != dsInternalCalc && IsCursorOpen()) {
    ClearCalcFields(Buffer);
    for (TField* f : *FFields)
      if (f->FieldKind() == fkLookup) f->CalcLookupValue();
  }
  DoOnCalcFields();
}

// The state is restored on both paths, so an exception in a calc handler does not leave the
// dataset in dsCalcFields.
void TDataSet::RunCalcFields(std::byte* Buffer) {
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    CalculateFields(Buffer);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// ---- fields -------------------------------------------------------------------

int TDataSet::FieldCount() const { return FFields->Count(); }

// A dotted name that matches no top-level field is searched depth-first through the sub-fields of
// object fields, by FullName, ignoring case.
TField* TDataSet::FindField(const String& FieldName) const {
  if (TField* f = FFields->FindField(FieldName)) return f;
  // Sub-fields of object fields by their qualified name.
  if (FieldName.find('.') == String::npos) return nullptr;
  std::vector<const TFields*> stack{FFields.get()};
  while (!stack.empty()) {
    const TFields* list = stack.back();
    stack.pop_back();
    for (TField* f : *list) {
      if (SameText(f->FullName(), FieldName)) return f;
      if (auto* of = dynamic_cast<TObjectField*>(f)) stack.push_back(&of->Fields());
    }
  }
  return nullptr;
}

TField* TDataSet::FieldByName(const String& FieldName) const {
  TField* f = FindField(FieldName);
  if (!f) DatabaseError(Format("Field '%s' not found", FieldName), this);
  return f;
}

TField* TDataSet::FieldByNumber(int FieldNo) const { return FFields->FieldByNumber(FieldNo); }

// Names come from a ';' list. Empty entries, as in "A;;B", are skipped, and an unknown name raises
// through FieldByName.
void TDataSet::GetFieldList(std::vector<TField*>& List, const String& FieldNames) const {
  List.clear();
  int pos = 1;
  while (pos <= static_cast<int>(FieldNames.size())) {
    const String name = ExtractFieldName(FieldNames, pos);
    if (!name.empty()) List.push_back(FieldByName(name));
  }
}

// Uses the field objects when any exist, otherwise the refreshed field definitions.
void TDataSet::GetFieldNames(std::vector<String>& List) const {
  List.clear();
  if (FFields->Count() > 0) {
    for (TField* f : *FFields) List.push_back(f->FieldName());
  } else {
    FFieldDefs->Update();
    for (int i = 0; i < FFieldDefs->Count(); ++i) List.push_back(FFieldDefs->Items(i)->Name());
  }
}

// A name without ';' returns that field's value; a list returns a Variant array in list order.
Variant TDataSet::FieldValues(const String& FieldNames) const {
  if (FieldNames.find(';') == String::npos) return FieldByName(FieldNames)->Value();
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  std::vector<Variant> values;
  values.reserve(list.size());
  for (TField* f : list) values.push_back(f->Value());
  return VarArrayOf(values);
}

// For a list, Value must be an array with exactly one element per field. Elements are read from
// its low bound, so an array based at 1 works as well as one based at 0.
void TDataSet::SetFieldValues(const String& FieldNames, const Variant& Value) {
  if (FieldNames.find(';') == String::npos) {
    FieldByName(FieldNames)->SetValue(Value);
    return;
  }
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  if (!Value.IsArray() || Value.ElementCount() != static_cast<Integer>(list.size()))
    DatabaseError("Invalid variant value count for the fields given", this);
  const Integer lo = Value.LowBound();
  for (std::size_t i = 0; i < list.size(); ++i) list[i]->SetValue(Value.GetElement(lo + static_cast<Integer>(i)));
}

TFieldLifeCycles TDataSet::FieldLifeCycles() const { return FFields->LifeCycles(); }

TFieldClass TDataSet::GetFieldClass(TFieldType FieldType) { return DefaultFieldClass(FieldType); }

TFieldClass TDataSet::GetFieldClass(TFieldDef* FieldDef) { return GetFieldClass(FieldDef->DataType()); }

// Types must match exactly; no widening is accepted.
void TDataSet::CheckFieldCompatibility(TField* Field, TFieldDef* FieldDef) {
  if (Field->DataType() != FieldDef->DataType())
    DatabaseError(Format("Type mismatch for field '%s', expecting: %s actual: %s", Field->DisplayName(),
                         FieldTypeName(Field->DataType()), FieldTypeName(FieldDef->DataType())),
                  this);
}

// Skips definitions of unknown type, and hidden columns unless hidden fields were requested. It
// then marks the fields as created by default.
void TDataSet::CreateFields() {
  FFieldDefs->Update();
  for (int i = 0; i < FFieldDefs->Count(); ++i) {
    TFieldDef* def = FFieldDefs->Items(i);
    if (def->DataType() == ftUnknown) continue;
    if ((def->Attributes() & faHiddenCol) && !FFieldDefs->HiddenFields()) continue;
    def->CreateField(nullptr);
  }
  FDefaultFields = true;
}

void TDataSet::DestroyFields() { FFields->ClearAutomatic(); }

// Binding matches each data field to the definition of the same name, copies its number and
// read-only attribute, and raises if none exists. Unbinding zeroes the numbers. The calc size is
// reset first and recomputed only when binding.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  if (Binding) FFieldDefList->Update();
  for (TField* f : *FFields) {
    if (Binding && f->FieldKind() == fkData) {
      const int i = FFieldDefs->IndexOf(f->FieldName());
      TFieldDef* def = i >= 0 ? FFieldDefs->Items(i) : nullptr;
      if (!def) DatabaseError(Format("Field '%s' not found", f->DisplayName()), this);
      CheckFieldCompatibility(f, def);
      f->SetFieldNo(def->FieldNo());
      if (def->Attributes() & faReadonly) f->SetReadOnly(true);
    } else if (!Binding && f->FieldKind() == fkData) {
      f->SetFieldNo(0);
    }
    f->Bind(Binding);
    f->SetBoundDataSize(Binding);
  }
  if (Binding) CalculateFieldOffsets();
}

// ---- field values: the base has no record layout --------------------------------

bool TDataSet::GetFieldData(TField*, void*, std::size_t) { return false; }

// Non-native reads go through a 64-byte aligned buffer and DataConvert. A field wider than that is
// read natively without conversion, as is a call with no destination buffer.
bool TDataSet::GetFieldData(TField* Field, void* Buffer, std::size_t Size, bool NativeFormat) {
  if (NativeFormat || !Buffer) return GetFieldData(Field, Buffer, Size);
  // Only dates, times and BCD differ from their native form; all fit here.
  alignas(8) std::byte temp[64];
  if (static_cast<std::size_t>(Field->DataSize()) > sizeof(temp)) return GetFieldData(Field, Buffer, Size);
  const bool has = GetFieldData(Field, temp, sizeof(temp));
  if (has) DataConvert(Field, temp, Buffer, false);
  return has;
}

bool TDataSet::GetFieldData(int, void*, std::size_t) { return false; }

void TDataSet::SetFieldData(TField*, const void*, std::size_t) {}

// The converted value is written with the field's own DataSize, not the caller's Size.
void TDataSet::SetFieldData(TField* Field, const void* Buffer, std::size_t Size, bool NativeFormat) {
  if (NativeFormat || !Buffer) {
    SetFieldData(Field, Buffer, Size);
    return;
  }
  alignas(8) std::byte temp[64]{};
  const auto need = static_cast<std::size_t>(Field->DataSize());
  if (need > sizeof(temp)) {
    SetFieldData(Field, Buffer, Size);
    return;
  }
  DataConvert(Field, Buffer, temp, true);
  SetFieldData(Field, temp, need);
}

// To native form, dates become a 4-byte day number, times 4-byte milliseconds of the day, and
// date-times an 8-byte double of milliseconds. Back from native form, a time gets DateDelta as its
// day so the result has no date part, and a date with day number 0 or less becomes 0.0. BCD uses
// precision 32 with the field's Size as scale, and an unconvertible BCD raises. Other types are
// copied as DataSize bytes.
void TDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) {
  // Native forms: dates as day numbers / milliseconds, BCD as TBcd.
  switch (Field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (ToNative) {
        TDateTime v;
        std::memcpy(&v, Source, sizeof v);
        const TTimeStamp ts = DateTimeToTimeStamp(v);
        if (Field->DataType() == ftDate) std::memcpy(Dest, &ts.Date, 4);
        else if (Field->DataType() == ftTime) std::memcpy(Dest, &ts.Time, 4);
        else {
          const double ms = TimeStampToMSecs(ts);
          std::memcpy(Dest, &ms, 8);
        }
      } else {
        TTimeStamp ts{};
        if (Field->DataType() == ftDate) {
          std::memcpy(&ts.Date, Source, 4);
        } else if (Field->DataType() == ftTime) {
          ts.Date = DateDelta;
          std::memcpy(&ts.Time, Source, 4);
        } else {
          double ms;
          std::memcpy(&ms, Source, 8);
          ts = MSecsToTimeStamp(ms);
        }
        const TDateTime v = (ts.Date <= 0 && Field->DataType() == ftDate) ? 0.0 : TimeStampToDateTime(ts);
        std::memcpy(Dest, &v, sizeof v);
      }
      break;
    case ftBCD:
      if (ToNative) {
        Currency c;
        std::memcpy(&c, Source, sizeof c);
        TBcd b;
        CurrToBCD(c, b, 32, Field->Size());
        std::memcpy(Dest, &b, sizeof b);
      } else {
        TBcd b;
        std::memcpy(&b, Source, sizeof b);
        Currency c;
        if (!BCDToCurr(b, c)) DatabaseError(Format("Invalid value for field '%s'", Field->DisplayName()), this);
        std::memcpy(Dest, &c, sizeof c);
      }
      break;
    default: std::memcpy(Dest, Source, static_cast<std::size_t>(Field->DataSize())); break;
  }
}

// Reads the field under a temporary state, and the state is put back even if the read throws;
// SetStateFieldValue does the same for writes.
Variant TDataSet::GetStateFieldValue(TDataSetState State, TField* Field) {
  const TDataSetState saved = SetTempState(State);
  Variant v;
  try {
    v = Field->Value();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return v;
}

void TDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  const TDataSetState saved = SetTempState(State);
  try {
    Field->SetValue(Value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// The base dataset has no blob storage, so this raises on every call.
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode) {
  DatabaseError(Format("Field '%s' is not a blob field", Field ? Field->DisplayName() : String()), this);
}

// ---- search -------------------------------------------------------------------

bool TDataSet::Locate(const String&, const Variant&, TLocateOptions) {
  DatabaseError("Operation not supported", this);
}

// The base Lookup finds nothing and answers Null.
Variant TDataSet::Lookup(const String&, const Variant&, const String&) { return Null(); }

void TDataSet::AssignTo(TObject* Dest) {
  (void)Dest;
  // A dataset cannot be assigned to anything here; every call throws EConvertError.
  throw EConvertError("Cannot assign a dataset to this object");
}

// ---- provider support: neutral answers ------------------------------------------

int TDataSet::PSExecuteStatement(const String&, TParams*) {
  DatabaseError("Operation not supported", this);
}

int TDataSet::PSExecuteStatement(const String&, TParams*, TDataSet*& ResultSet) {
  ResultSet = nullptr;
  DatabaseError("Operation not supported", this);
}

// A null ResultSet calls the overload without a result. Otherwise it must point at a TDataSet*
// that receives the result set.
int TDataSet::PSExecuteStatement(const String& ASQL, TParams* AParams, void* ResultSet) {
  if (!ResultSet) return PSExecuteStatement(ASQL, AParams);
  return PSExecuteStatement(ASQL, AParams, *static_cast<TDataSet**>(ResultSet));
}

void TDataSet::PSExecute() { DatabaseError("Operation not supported", this); }

// Key fields are joined with ';', the same list format GetFieldList accepts.
String TDataSet::PSGetKeyFields() {
  String result;
  for (TField* f : *FFields) {
    if (f->FieldKind() == fkData && (f->ProviderFlags() & pfInKey)) {
      if (!result.empty()) result += ';';
      result += f->FieldName();
    }
  }
  return result;
}

}  // namespace varnoth
