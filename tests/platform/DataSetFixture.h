// A small vector-backed dataset for the framework tests: each row is a byte
// record (per field: a null byte, then the native value), and a bookmark is
// the row's stable id, so deleted rows leave detectably stale bookmarks.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "platform/DB.h"
#include "platform/SysUtils.h"

namespace varnoth::testing {

// Rows live in FRows, each holding a stable Id taken from FLastId and a byte record laid out by
// InternalOpen. A framework buffer copies a row's record, followed by the calc-field area, a
// RecInfo flag and the 8-byte Id that serves as the bookmark. FCursor is a row index running from
// -1 (before the first row) to RowCount() (after the last).
class TVectorDataSet : public TDataSet {
 public:
  using TDataSet::ActiveBuffer;
  using TDataSet::CurrentRecord;
  using TDataSet::SetReadOnlyDataSet;

  explicit TVectorDataSet(TComponent* owner = nullptr) : TDataSet(owner) {}
  // Destroying is called before the close, so the close runs with the dataset already marked as
  // being destroyed.
  ~TVectorDataSet() override {
    Destroying();
    if (Active()) Close();
  }

  // Log of the slots and events that tests check for order.
  std::vector<String> Log;
  // Counts every GetRecord call, so tests can tell whether a scroll fetched rows or only moved
  // within the buffers.
  int GetRecordCalls = 0;

  // Replaces any handlers already set on these events with ones that append the event's name to
  // Log.
  void TraceEvents() {
    auto add = [this](const char* name) {
      return [this, name](TDataSet*) { Log.push_back(name); };
    };
    BeforeOpen = add("BeforeOpen");
    AfterOpen = add("AfterOpen");
    BeforeClose = add("BeforeClose");
    AfterClose = add("AfterClose");
    BeforeInsert = add("BeforeInsert");
    AfterInsert = add("AfterInsert");
    BeforeEdit = add("BeforeEdit");
    AfterEdit = add("AfterEdit");
    BeforePost = add("BeforePost");
    AfterPost = add("AfterPost");
    BeforeCancel = add("BeforeCancel");
    AfterCancel = add("AfterCancel");
    BeforeDelete = add("BeforeDelete");
    AfterDelete = add("AfterDelete");
    BeforeScroll = add("BeforeScroll");
    AfterScroll = add("AfterScroll");
    OnNewRecord = add("OnNewRecord");
  }

  int RowCount() const { return static_cast<int>(FRows.size()); }
  Int64 RowId(int index) const { return FRows[static_cast<std::size_t>(index)].Id; }
  // The native bytes of field FieldNo in row `index` (null byte excluded).
  std::byte* RawValue(int index, int fieldNo) {
    // fieldNo is 1-based, and the +1 skips the field's null byte.
    return FRows[static_cast<std::size_t>(index)].Data.data() + FOffsets[static_cast<std::size_t>(fieldNo - 1)] + 1;
  }
  // Id of the record in a framework buffer.
  Int64 BufferId(const std::byte* buffer) const {
    Int64 id;
    // The bookmark offset follows the odd-sized record, so the value is copied rather than read
    // through an Int64 pointer.
    std::memcpy(&id, buffer + FBookmarkOfs, sizeof id);
    return id;
  }
  bool Filtering = false;

  using TDataSet::SetBufferCount;
 protected:
  struct Row {
    Int64 Id;
    std::vector<std::byte> Data;
  };
  struct RecInfo {
    TBookmarkFlag Flag;
  };

  // Buffers are zero-filled and FRecBufSize long, which covers the record, the calc fields,
  // RecInfo and the Id.
  std::byte* AllocRecordBuffer() override { return new std::byte[static_cast<std::size_t>(FRecBufSize)]{}; }
  void FreeRecordBuffer(std::byte*& Buffer) override {
    delete[] Buffer;
    Buffer = nullptr;
  }
  int GetRecordSize() override { return FRecordSize; }

  // gmNext and gmPrior move FCursor one step and report grEOF or grBOF when it passes an end,
  // while gmCurrent re-reads the row under FCursor. When a filter rejects the row, the loop steps
  // again in the same direction, but a rejected current row is grError. Calculated fields are
  // filled only for the row that is returned.
  TGetResult GetRecord(std::byte* Buffer, TGetMode GetMode, bool) override {
    ++GetRecordCalls;
    const int n = RowCount();
    for (;;) {
      switch (GetMode) {
        case gmNext:
          // FCursor never goes past n, so repeated gmNext at the end keep returning grEOF. For n =
          // 3 and FCursor = 2, it moves to 3 and gives grEOF, then stays at 3.
          if (FCursor < n) ++FCursor;
          if (FCursor >= n) return grEOF;
          break;
        case gmPrior:
          if (FCursor >= 0) --FCursor;
          if (FCursor < 0) return grBOF;
          break;
        case gmCurrent:
          if (FCursor < 0 || FCursor >= n) return grError;
          break;
      }
      Fill(Buffer, FRows[static_cast<std::size_t>(FCursor)]);
      // The filter applies only when Filtered is set and a handler exists.
      if (!Filtered() || !OnFilterRecord() || Accept(Buffer)) break;
      if (GetMode == gmCurrent) return grError;
    }
    GetCalcFields(Buffer);
    return grOK;
  }

  // Every field's null byte is set to 1, so a fresh record reads as all null.
  void InternalInitRecord(std::byte* Buffer) override {
    std::memset(Buffer, 0, static_cast<std::size_t>(FRecordSize));
    for (std::size_t i = 0; i < FOffsets.size(); ++i) Buffer[FOffsets[i]] = std::byte{1};
  }
  // Only the calc area after FRecordSize is cleared; the data fields keep their bytes.
  void ClearCalcFields(std::byte* Buffer) override {
    std::memset(Buffer + FRecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
  }
  void GetBookmarkData(std::byte* Buffer, std::byte* Data) override {
    std::memcpy(Data, Buffer + FBookmarkOfs, sizeof(Int64));
  }
  void SetBookmarkData(std::byte* Buffer, const std::byte* Data) override {
    std::memcpy(Buffer + FBookmarkOfs, Data, sizeof(Int64));
  }
  TBookmarkFlag GetBookmarkFlag(std::byte* Buffer) override {
    return reinterpret_cast<RecInfo*>(Buffer + FRecInfoOfs)->Flag;
  }
  void SetBookmarkFlag(std::byte* Buffer, TBookmarkFlag Value) override {
    reinterpret_cast<RecInfo*>(Buffer + FRecInfoOfs)->Flag = Value;
  }
  // An id that no longer names a row raises "Record not found" and leaves FCursor where it was.
  void InternalGotoBookmark(const std::byte* Bookmark) override {
    Int64 id;
    std::memcpy(&id, Bookmark, sizeof id);
    const int i = IndexOf(id);
    if (i < 0) DatabaseError("Record not found", this);
    FCursor = i;
  }

 public:
  // IsOwnBookmark is asked before any bytes are read. After that, the id must still name a row, so
  // a deleted row's bookmark is invalid.
  bool BookmarkValid(const TBookmark& Bookmark) override {
    if (!IsOwnBookmark(Bookmark)) return false;
    Int64 id;
    std::memcpy(&id, Bookmark.Data.data(), sizeof id);
    return IndexOf(id) >= 0;
  }
  // Orders bookmarks by their current row position, not by id. An id with no row has index -1 and
  // so sorts before every present row.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    Int64 x = 0, y = 0;
    std::memcpy(&x, a.Data.data(), sizeof x);
    std::memcpy(&y, b.Data.data(), sizeof y);
    const int i = IndexOf(x), j = IndexOf(y);
    return i < j ? -1 : i > j ? 1 : 0;
  }
  // Gives the 1-based row index of the active buffer, or -1 when there is no buffer or its flag is
  // not bfCurrent, as with a record being inserted.
  int GetRecNo() override {
    std::byte* b = ActiveRecBuf();
    if (!b || GetBookmarkFlag(b) != bfCurrent) return -1;
    return IndexOf(BufferId(b)) + 1;
  }
  int GetRecordCount() override { return RowCount(); }

 protected:
  // Each field def takes one null byte plus its data size rounded up to 8; for example, a data
  // size of 11 takes 1 + 16 = 17 bytes. The calc area, RecInfo and the Id follow FRecordSize.
  // Stored rows are resized to the new record size, so a reopen keeps their leading bytes.
  void InternalOpen() override {
    if (FieldDefs().Count() == 0) DatabaseError("No field definitions", this);
    // Default fields are created only when no fields exist yet, so fields created before Open are
    // kept.
    if (Fields().Count() == 0) CreateFields();
    BindFields(true);
    FOffsets.clear();
    int off = 0;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      FOffsets.push_back(off);
      const int size = FieldDataSize(FieldDefs()[i]->DataType(), FieldDefs()[i]->Size());
      off += 1 + ((size + 7) / 8) * 8;
    }
    FRecordSize = off;
    FRecInfoOfs = FRecordSize + CalcFieldsSize();
    FBookmarkOfs = FRecInfoOfs + static_cast<int>(sizeof(RecInfo));
    FRecBufSize = FBookmarkOfs + static_cast<int>(sizeof(Int64));
    SetBookmarkSize(sizeof(Int64));
    for (Row& r : FRows) r.Data.resize(static_cast<std::size_t>(FRecordSize));
    // The cursor starts before the first row, and the framework's first gmNext brings it to row 0.
    FCursor = -1;
    FOpen = true;
  }
  void InternalClose() override {
    BindFields(false);
    DestroyFields();
    FOpen = false;
  }
  bool IsCursorOpen() const override { return FOpen; }
  // First and Last park the cursor just outside the rows, so the next gmNext or gmPrior lands on
  // the end row.
  void InternalFirst() override { FCursor = -1; }
  void InternalLast() override { FCursor = RowCount(); }
  void InternalEdit() override {
    Log.push_back("InternalEdit");
    // Keeps the row's bytes so that dsOldValue reads can see the values from before the edit.
    FOld = FRows[static_cast<std::size_t>(FCursor)].Data;
  }
  void InternalInsert() override { Log.push_back("InternalInsert"); }
  void InternalCancel() override { Log.push_back("InternalCancel"); }
  // An edit overwrites the row at FCursor. An insert gets a fresh Id and goes before the current
  // row, or at the end when the buffer's flag is bfEOF. With rows 1, 2, 3 and FCursor = 1, the new
  // row lands at index 1, ahead of row 2, and becomes current.
  void InternalPost() override {
    // The base call runs before anything is stored, so if it raises, the rows stay as they were.
    TDataSet::InternalPost();
    Log.push_back("InternalPost");
    std::byte* b = ActiveBuffer();
    Row row{0, std::vector<std::byte>(b, b + FRecordSize)};
    if (State() == dsEdit) {
      FRows[static_cast<std::size_t>(FCursor)].Data = row.Data;
      return;
    }
    row.Id = ++FLastId;
    int at = GetBookmarkFlag(b) == bfEOF ? RowCount() : std::max(FCursor, 0);
    // Clamps the index for a cursor parked at RowCount() after Last.
    at = std::min(at, RowCount());
    FRows.insert(FRows.begin() + at, row);
    FCursor = at;
  }
  void InternalDelete() override {
    Log.push_back("InternalDelete");
    // The Ids of later rows don't change, so their bookmarks stay valid.
    FRows.erase(FRows.begin() + FCursor);
  }
  void InternalAddRecord(std::byte* Buffer, bool Append) override {
    Row row{++FLastId, std::vector<std::byte>(Buffer, Buffer + FRecordSize)};
    // Adds the row without moving FCursor. A non-append goes before the current row, or at the
    // front when the cursor is before the first row.
    FRows.insert(Append ? FRows.end() : FRows.begin() + std::max(FCursor, 0), row);
  }
  // Data fields are present when their null byte is 0. Calc fields use the opposite sense, present
  // when the flag is 1, so a zero-cleared calc area reads as null. A null Buffer only tests for
  // presence; otherwise at most Size bytes are copied.
  bool GetFieldData(TField* Field, void* Buffer, std::size_t Size) override {
    std::byte* b = ActiveRecBuf();
    if (!b) return false;
    const std::byte* p;
    std::size_t n = static_cast<std::size_t>(Field->DataSize());
    if (Field->FieldNo() > 0) {
      p = b + FOffsets[static_cast<std::size_t>(Field->FieldNo() - 1)];
      if (p[0] != std::byte{0}) return false;
    } else {
      p = b + FRecordSize + Field->Offset();
      if (p[0] == std::byte{0}) return false;
    }
    if (Buffer) std::memcpy(Buffer, p + 1, std::min(n, Size));
    return true;
  }

  // Only the listed states allow writes, and data fields are refused in dsCalcFields. Read-only
  // fields can still be set in dsSetKey and dsFilter. A null Buffer only marks the field null. The
  // data area is zeroed before the copy, so a shorter value leaves no old bytes behind. Calc,
  // filter and new-value writes send no deFieldChange.
  void SetFieldData(TField* Field, const void* Buffer, std::size_t Size) override {
    const TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue)
      DatabaseError("Dataset not in edit or insert mode", this);
    std::byte* b = ActiveRecBuf();
    std::byte* p;
    if (Field->FieldNo() > 0) {
      if (s == dsCalcFields) DatabaseError("Dataset not in edit or insert mode", this);
      if (Field->ReadOnly() && s != dsSetKey && s != dsFilter)
        DatabaseError(Format("Field '%s' cannot be modified", Field->DisplayName()), this);
      Field->Validate(Buffer, Size);
      p = b + FOffsets[static_cast<std::size_t>(Field->FieldNo() - 1)];
      p[0] = Buffer ? std::byte{0} : std::byte{1};
    } else {
      p = b + FRecordSize + Field->Offset();
      p[0] = Buffer ? std::byte{1} : std::byte{0};
    }
    const std::size_t n = static_cast<std::size_t>(Field->DataSize());
    if (Buffer) {
      std::memset(p + 1, 0, n);
      std::memcpy(p + 1, Buffer, std::min(n, Size));
    }
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue)
      DataEvent(deFieldChange, reinterpret_cast<NativeInt>(Field));
  }

  // KeyFields is looked up as a single field, and the first matching row wins. The result is Null
  // when no row matches.
  Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) override {
    // A plain scan over the rows in the temporary buffer; the position stays.
    const int saved = FCursor;
    Variant result = Null();
    TField* key = FieldByName(KeyFields);
    for (int i = 0; i < RowCount(); ++i) {
      Fill(TempBuffer(), FRows[static_cast<std::size_t>(i)]);
      const TDataSetState old = SetTempState(dsCalcFields);
      CalculateFields(TempBuffer());
      const bool hit = VarSameValue(key->Value(), KeyValues);
      if (hit) result = FieldValues(ResultFields);
      RestoreState(old);
      if (hit) break;
    }
    FCursor = saved;
    return result;
  }

 private:
  // Chooses by state the buffer that field reads and writes use. A browse over an empty dataset
  // gives nullptr, so every field reads as null.
  std::byte* ActiveRecBuf() {
    switch (State()) {
      case dsBrowse:
      case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert: return ActiveBuffer();
      case dsCalcFields: return CalcBuffer();
      case dsFilter: return FFilterBuffer;
      case dsOldValue: return FOld.empty() ? nullptr : FOld.data();
      default: return nullptr;
    }
  }
  void Fill(std::byte* Buffer, const Row& r) {
    std::memcpy(Buffer, r.Data.data(), static_cast<std::size_t>(FRecordSize));
    reinterpret_cast<RecInfo*>(Buffer + FRecInfoOfs)->Flag = bfCurrent;
    std::memcpy(Buffer + FBookmarkOfs, &r.Id, sizeof r.Id);
  }
  // Whatever the handler throws goes to InternalHandleException. accept keeps the value it had
  // when the exception was thrown, which is true unless the handler set it first.
  bool Accept(std::byte* Buffer) {
    const TDataSetState old = SetTempState(dsFilter);
    FFilterBuffer = Buffer;
    bool accept = true;
    try {
      OnFilterRecord()(this, accept);
    } catch (...) {
      InternalHandleException();
    }
    RestoreState(old);
    return accept;
  }
  // The neighbours of the cursor are checked first, and then every row is scanned. -1 means the id
  // is gone.
  int IndexOf(Int64 id) const {
    // A scan asks for the row at or next to the cursor: look there first.
    for (int i = FCursor - 1; i <= FCursor + 1; ++i)
      if (i >= 0 && i < RowCount() && FRows[static_cast<std::size_t>(i)].Id == id) return i;
    for (std::size_t i = 0; i < FRows.size(); ++i)
      if (FRows[i].Id == id) return static_cast<int>(i);
    return -1;
  }

  std::vector<Row> FRows;
  std::vector<int> FOffsets;
  std::vector<std::byte> FOld;
  std::byte* FFilterBuffer = nullptr;
  int FCursor = -1;
  int FRecordSize = 0, FRecInfoOfs = 0, FBookmarkOfs = 0, FRecBufSize = 0;
  // FLastId only grows, so a deleted row's Id is never reused.
  Int64 FLastId = 0;
  bool FOpen = false;
};

// A link that records what it is told; BufferCount widens the dataset's ring.
class TRecordingLink : public TDataLink {
 public:
  std::vector<String> Events;

 protected:
  void ActiveChanged() override { Events.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Events.push_back("changed"); }
  // d is the scroll distance the dataset reports.
  void DataSetScrolled(int d) override { Events.push_back("scrolled " + IntToStr(d)); }
  void RecordChanged(TField* f) override { Events.push_back(f ? "field " + f->FieldName() : String("record")); }
  void CheckBrowseMode() override { Events.push_back("checkbrowse"); }
  void EditingChanged() override { Events.push_back(Editing() ? "editing" : "not editing"); }
};

// ID integer required, NAME string(10), AMOUNT float.
inline void DefineBasic(TVectorDataSet& ds) {
  // The true argument makes ID required, and Post refuses a record without it.
  ds.FieldDefs().Add("ID", ftInteger, 0, true);
  ds.FieldDefs().Add("NAME", ftString, 10);
  ds.FieldDefs().Add("AMOUNT", ftFloat);
}

// Opens ds with rows ID 1..n, NAME "rowI", AMOUNT I * 1.5.
inline void FillBasic(TVectorDataSet& ds, int n) {
  DefineBasic(ds);
  ds.Open();
  // Ids are appended in order, so each row's ID equals its Id in the vector, a fact the window
  // checks in the tests rely on.
  for (int i = 1; i <= n; ++i) ds.AppendRecord({Variant(i), Variant("row" + IntToStr(i)), Variant(i * 1.5)});
  ds.First();
}

}  // namespace varnoth::testing
