// The dataset framework: a dataset keeps a small ring of record buffers over a
// cursor that a derived class supplies through virtual slots; fields, field
// definitions, data sources and links sit on top. This header is its public face.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "platform/Variant.h"

namespace varnoth {

class TDataSet;
class TField;
class TFields;
class TFieldDef;
class TFieldDefs;
class TDataSource;
class TDataLink;
class TParams;
class TIndexDef;
class TIndexDefs;
class TObjectField;
class TStream;

// Ordinals are part of stored and wire forms elsewhere; never reorder.
enum TFieldType : Word {
  ftUnknown = 0, ftString = 1, ftSmallint = 2, ftInteger = 3, ftWord = 4, ftBoolean = 5, ftFloat = 6,
  ftCurrency = 7, ftBCD = 8, ftDate = 9, ftTime = 10, ftDateTime = 11, ftBytes = 12, ftVarBytes = 13,
  ftAutoInc = 14, ftBlob = 15, ftMemo = 16, ftGraphic = 17, ftFmtMemo = 18, ftParadoxOle = 19,
  ftDBaseOle = 20, ftTypedBinary = 21, ftCursor = 22, ftFixedChar = 23, ftWideString = 24,
  ftLargeint = 25, ftADT = 26, ftArray = 27, ftReference = 28, ftDataSet = 29, ftOraBlob = 30,
  ftOraClob = 31, ftVariant = 32, ftInterface = 33, ftIDispatch = 34, ftGuid = 35, ftTimeStamp = 36,
  ftFMTBcd = 37, ftFixedWideChar = 38, ftWideMemo = 39, ftOraTimeStamp = 40, ftOraInterval = 41,
  ftLongWord = 42, ftShortint = 43, ftByte = 44, ftExtended = 45, ftConnection = 46, ftParams = 47,
  ftStream = 48, ftTimeStampOffset = 49, ftObject = 50, ftSingle = 51,
  // Timestamp with offset as the library's own field class stores it.
  ftDATimeStampOffset = 99,
};
inline constexpr int ftLastStandard = ftSingle;
const char* FieldTypeName(TFieldType type);  // "String", "Integer", ...; "Unknown" outside the table

enum TDataSetState : Byte {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
  dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};

enum TDataEvent : Byte {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
  deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl, deParentScroll,
  deConnectChange, deReconcileError, deDisabledStateChange,
};

enum TGetMode : Byte { gmCurrent, gmNext, gmPrior };
enum TGetResult : Byte { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : Byte { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TResyncModeFlag : Byte { rmExact = 1, rmCenter = 2 };
using TResyncMode = Byte;

enum TUpdateStatus : Byte { usUnmodified, usModified, usInserted, usDeleted };
// Scoped: the record store has its own ukInsert/ukDelete in this namespace.
enum class TUpdateKind : Byte { ukModify, ukInsert, ukDelete };
enum TUpdateAction : Byte { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TUpdateRecordType : Byte { rtModified = 1, rtInserted = 2, rtDeleted = 4, rtUnmodified = 8 };
using TUpdateRecordTypes = Byte;

// How the provider's generated UPDATE and DELETE find their row: every
// pfInWhere field, the keys and the changed fields, or the keys alone.
enum TUpdateMode : Byte { upWhereAll, upWhereChanged, upWhereKeyOnly };

enum TLocateOption : Byte { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = Byte;
enum TFilterOption : Byte { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = Byte;

enum TFieldKind : Byte { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TProviderFlag : Byte { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
using TProviderFlags = Byte;

enum TFieldAttribute : Byte {
  faHiddenCol = 1, faReadonly = 2, faRequired = 4, faLink = 8, faUnNamed = 16, faFixed = 32,
};
using TFieldAttributes = Byte;

enum TFieldLifeCycle : Byte { lcAutomatic = 1, lcPersistent = 2 };
using TFieldLifeCycles = Byte;

enum TBlobStreamMode : Byte { bmRead, bmWrite, bmReadWrite };

enum TParamType : Byte { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

enum TIndexOption : Byte {
  ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = Byte;

// Scoped: the provider layer's TCommandType has a ctUnknown of its own, and
// the component layer sees both.
enum class TPSCommandType : Byte {
  ctUnknown, ctQuery, ctTable, ctStoredProc, ctSelect, ctInsert, ctUpdate, ctDelete, ctDDL,
};

// Database errors carry the component's name when it has one.
[[noreturn]] void DatabaseError(const String& Message, const TComponent* Component = nullptr);
// Next ';'-separated name from Pos (1-based, advanced past the separator).
String ExtractFieldName(const String& Fields, int& Pos);
// Table of the first FROM of a plain SELECT; empty when it cannot tell.
String GetTableNameFromSQL(const String& SQL);

// A bookmark is a small value: fixed capacity, no heap, tagged with its dataset.
struct TBookmark {
  static constexpr std::size_t Capacity = 32;
  std::array<std::byte, Capacity> Data{};
  Byte Size = 0;
  const TDataSet* Owner = nullptr;
  bool Empty() const noexcept { return Size == 0; }
};
bool operator==(const TBookmark& a, const TBookmark& b) noexcept;

// A field class is its factory: it makes a field of that class for an owner.
using TFieldClass = TField* (*)(TComponent* Owner);
template <class T>
TField* MakeField(TComponent* Owner) {
  return new T(Owner);
}

using TDataSetNotifyEvent = std::function<void(TDataSet*)>;
using TFilterRecordEvent = std::function<void(TDataSet*, bool& Accept)>;
using TNotifyEvent = std::function<void(TObject*)>;

// ---- Field definitions -------------------------------------------------------

class TFieldDef : public TObject {
 public:
  TFieldDef(TFieldDefs* Owner, const String& Name, TFieldType DataType, int Size, bool Required, int FieldNo);
  ~TFieldDef() override;

  // The setters tell the owning definitions (and so the dataset) of a change.
  const String& Name() const { return FName; }
  void SetName(const String& v);
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType v);
  int Size() const { return FSize; }
  void SetSize(int v);
  int Precision() const { return FPrecision; }
  void SetPrecision(int v);
  bool Required() const { return (FAttributes & faRequired) != 0; }
  void SetRequired(bool v) { SetAttributes(v ? (FAttributes | faRequired) : (FAttributes & ~faRequired)); }
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes v);
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int v) { FFieldNo = v; }  // the dataset's numbering: no notice
  int Index() const;
  TFieldDefs* Collection() const { return FOwner; }
  TFieldDef* ParentDef() const;
  bool HasChildDefs() const;
  TFieldDefs& ChildDefs();
  // Qualified name: parents' names joined with ".".
  String FullName() const;
  TField* CreateField(TComponent* Owner, TField* ParentField = nullptr, const String& FieldName = {},
                      bool CreateChildren = true);

 private:
  void Changed();
  TFieldDefs* FOwner;
  String FName;
  TFieldType FDataType;
  int FSize;
  int FPrecision = 0;
  TFieldAttributes FAttributes = 0;
  int FFieldNo;
  std::unique_ptr<TFieldDefs> FChildDefs;
};

class TFieldDefs : public TObject {
 public:
  explicit TFieldDefs(TDataSet* DataSet, TFieldDef* ParentDef = nullptr);
  ~TFieldDefs() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  TFieldDef* Items(int Index) const;
  TFieldDef* operator[](int Index) const { return Items(Index); }
  TFieldDef* AddFieldDef();
  TFieldDef* Add(const String& Name, TFieldType DataType, int Size = 0, bool Required = false);
  TFieldDef* Find(const String& Name) const;  // raises "Field '%s' not found"
  int IndexOf(const String& Name) const;
  void Delete(int Index);
  void Clear();
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool v) { FUpdated = v; }
  bool HiddenFields() const { return FHiddenFields; }
  void SetHiddenFields(bool v) { FHiddenFields = v; }
  TDataSet* DataSet() const { return FDataSet; }
  TFieldDef* ParentDef() const { return FParentDef; }
  void Update();  // asks the dataset to describe its fields when they are not up to date

 private:
  friend class TFieldDef;
  // Marks the definitions out of date and tells the dataset (DefChanged);
  // inside BeginUpdate/EndUpdate only once, at the outermost EndUpdate.
  void Changed();
  TDataSet* FDataSet;
  TFieldDef* FParentDef;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  int FUpdateCount = 0;
  bool FUpdated = false;
  bool FHiddenFields = false;
};

// Every definition, children included, flattened in order with qualified names.
class TFieldDefList : public TObject {
 public:
  explicit TFieldDefList(TDataSet* DataSet) : FDataSet(DataSet) {}
  int Count() const { return static_cast<int>(FItems.size()); }
  TFieldDef* FieldDefs(int Index) const;
  const String& Strings(int Index) const;
  TFieldDef* Find(const String& Name) const;  // nullptr when absent
  TFieldDef* FieldByName(const String& Name) const;  // raises "Field '%s' not found"
  void Update();

 private:
  void AddDefs(TFieldDefs& defs, const String& prefix);
  TDataSet* FDataSet;
  std::vector<std::pair<String, TFieldDef*>> FItems;
};

// ---- Index definitions (provider support) ----------------------------------

class TIndexDef : public TObject {
 public:
  explicit TIndexDef(TIndexDefs* Owner = nullptr, const String& Name = {}, const String& Fields = {},
                     TIndexOptions Options = 0);
  const String& Name() const { return FName; }
  void SetName(const String& v) { FName = v; }
  const String& Fields() const { return FFields; }
  void SetFields(const String& v) { FFields = v; }
  const String& DescFields() const { return FDescFields; }
  void SetDescFields(const String& v) { FDescFields = v; }
  const String& CaseInsFields() const { return FCaseInsFields; }
  void SetCaseInsFields(const String& v) { FCaseInsFields = v; }
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions v) { FOptions = v; }
  TIndexDefs* Collection() const { return FOwner; }

 private:
  TIndexDefs* FOwner;
  String FName, FFields, FDescFields, FCaseInsFields;
  TIndexOptions FOptions;
};

class TIndexDefs : public TObject {
 public:
  explicit TIndexDefs(TDataSet* DataSet) : FDataSet(DataSet) {}
  int Count() const { return static_cast<int>(FItems.size()); }
  TIndexDef* Items(int Index) const;
  TIndexDef* Add(const String& Name, const String& Fields, TIndexOptions Options);
  TIndexDef* FindIndexForFields(const String& Fields) const;  // nullptr when none starts with them
  void Clear() { FItems.clear(); }
  TDataSet* DataSet() const { return FDataSet; }

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
};

// ---- The dataset --------------------------------------------------------------

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;

  // Life cycle
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  virtual void SetActive(bool Value);
  TDataSetState State() const { return FState; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool Modified() const { return FModified; }
  bool DefaultFields() const { return FDefaultFields; }

  // Navigation
  void First();
  void Last();
  void Next();
  void Prior();
  int MoveBy(int Distance);
  void Refresh();
  virtual void Resync(TResyncMode Mode);
  virtual void CheckBrowseMode();
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }

  // Editing
  void Edit();
  void Insert();
  void Append();
  void InsertRecord(const std::vector<Variant>& Values);
  void AppendRecord(const std::vector<Variant>& Values);
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void UpdateRecord();
  void ClearFields();
  virtual bool CanModify() const { return !FReadOnlyDataSet; }
  void SetModified(bool Value) { FModified = Value; }

  // Bookmarks
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& Bookmark);
  bool BookmarkAvailable() const;
  bool IsOwnBookmark(const TBookmark& Bookmark) const {
    return Bookmark.Owner == this && Bookmark.Size == FBookmarkSize && FBookmarkSize > 0;
  }
  virtual bool BookmarkValid(const TBookmark& Bookmark);
  virtual int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);
  int BookmarkSize() const { return FBookmarkSize; }

  // Positions
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNo(int) {}
  int RecNo() { return GetRecNo(); }
  virtual int GetRecordCount() { return -1; }
  int RecordCount() { return GetRecordCount(); }
  virtual bool IsSequenced() { return true; }

  // Fields
  TFields& Fields() const { return *FFields; }
  TFieldDefs& FieldDefs() const { return *FFieldDefs; }
  TFieldDefList& FieldDefList() const { return *FFieldDefList; }
  TIndexDefs& IndexDefsList() const { return *FIndexDefs; }
  int FieldCount() const;
  TField* FindField(const String& FieldName) const;
  TField* FieldByName(const String& FieldName) const;
  TField* FieldByNumber(int FieldNo) const;
  void GetFieldList(std::vector<TField*>& List, const String& FieldNames) const;
  void GetFieldNames(std::vector<String>& List) const;
  Variant FieldValues(const String& FieldNames) const;
  void SetFieldValues(const String& FieldNames, const Variant& Value);
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  bool ObjectView() const { return FObjectView; }
  void SetObjectView(bool Value);
  bool SparseArrays() const { return FSparseArrays; }
  virtual void SetSparseArrays(bool Value);
  TFieldLifeCycles FieldLifeCycles() const;
  void CreateFields();
  void DestroyFields();
  void BindFields(bool Binding);

  // Field values: record buffers are std::byte*, value buffers pointer + size.
  virtual bool GetFieldData(TField* Field, void* Buffer, std::size_t Size);
  virtual bool GetFieldData(TField* Field, void* Buffer, std::size_t Size, bool NativeFormat);
  virtual bool GetFieldData(int FieldNo, void* Buffer, std::size_t Size);
  // A text field's value as 8-bit text into Text (emptied first); false when
  // Null. The default reads through GetFieldData; a dataset may copy its
  // stored text straight into Text, sparing the terminated copy and its scan.
  virtual bool GetFieldText(TField* Field, AnsiString& Text);
  virtual void SetFieldData(TField* Field, const void* Buffer, std::size_t Size);
  virtual void SetFieldData(TField* Field, const void* Buffer, std::size_t Size, bool NativeFormat);
  virtual void DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative);
  virtual Variant GetStateFieldValue(TDataSetState State, TField* Field);
  virtual void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value);
  // The caller owns the stream; the base has no blobs.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  virtual void CloseBlob(TField*) {}

  // Search, filters
  virtual bool Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  virtual Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields);
  bool FindFirst() { return SetFound(FindRecord(true, true)); }
  bool FindLast() { return SetFound(FindRecord(true, false)); }
  bool FindNext() { return SetFound(FindRecord(false, true)); }
  bool FindPrior() { return SetFound(FindRecord(false, false)); }
  bool Found() const { return FFound; }
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  const String& Filter() const { return FFilterText; }
  virtual void SetFilterText(const String& Value) { FFilterText = Value; }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& Value) { FOnFilterRecord = Value; }

  // Controls and block reads
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  int BlockReadSize() const { return FBlockReadSize; }
  virtual void SetBlockReadSize(int Value);
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int Value);  // window size wanted by links; at least 1
  int ActiveRecord() const { return FActiveRecord; }
  int RecordCountInBuffers() const { return FRecordCount; }
  // Inline: every field read of the current record asks for it.
  std::byte* ActiveBuffer() const {
    return FBuffers.empty() ? nullptr : FBuffers[static_cast<std::size_t>(FActiveRecord)];
  }
  std::byte* TempBuffer() const { return FTempBuffer; }
  std::byte* CalcBuffer() const { return FCalcBuffer; }
  std::byte* Buffers(int Index) const;

  // Temporary states (calculations, filters, old/new values); nest as a stack.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  virtual void DataEvent(TDataEvent Event, NativeInt Info);
  void CalculateFields(std::byte* Buffer);
  // For a dataset that calculates into a buffer of its own: it puts the
  // previous CalcBuffer back before freeing that buffer.
  void SetCalcBuffer(std::byte* Buffer) { FCalcBuffer = Buffer; }
  // Runs the calculation only when some field is calculated: every fetched
  // record passes here.
  void GetCalcFields(std::byte* Buffer) {
    if (Buffer && (FCalcFieldsSize != 0 || FInternalCalcFields)) RunCalcFields(Buffer);
  }

  // Data sources
  // True when this dataset follows DataSource through its chain of masters.
  bool IsLinkedTo(TDataSource* DataSource) const;
  virtual TDataSource* GetDataSource() const { return nullptr; }
  virtual void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);
  void GetDetailDataSets(std::vector<TDataSet*>& List) const;

  // Provider support slots with neutral behaviour
  virtual int PSExecuteStatement(const String& ASQL, TParams* AParams);
  virtual int PSExecuteStatement(const String& ASQL, TParams* AParams, TDataSet*& ResultSet);
  // ResultSet points at a TDataSet*: the second form, storing the new dataset
  // there; null: the first form.
  virtual int PSExecuteStatement(const String& ASQL, TParams* AParams, void* ResultSet);
  virtual void PSEndTransaction(bool) {}
  virtual void PSExecute();
  virtual String PSGetCommandText() { return {}; }
  virtual TPSCommandType PSGetCommandType() { return TPSCommandType::ctUnknown; }
  virtual TIndexDef* PSGetDefaultOrder() { return nullptr; }  // caller owns the result
  virtual TIndexDefs* PSGetIndexDefs(TIndexOptions) { return nullptr; }
  virtual String PSGetKeyFields();
  virtual TParams* PSGetParams() { return nullptr; }
  virtual String PSGetQuoteChar() { return "\""; }
  virtual String PSGetTableName() { return {}; }
  virtual bool PSInTransaction() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  virtual void PSReset() {}
  virtual void PSSetCommandText(const String&) {}
  virtual void PSSetParams(TParams*) {}
  virtual void PSStartTransaction() {}
  virtual bool PSUpdateRecord(TUpdateKind, TDataSet*) { return false; }

  // Events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
      BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;

  virtual TUpdateStatus UpdateStatus() { return usUnmodified; }
  // Copies settings into Dest; the base knows no target and refuses.
  virtual void AssignTo(TObject* Dest);

 protected:
  friend class TField;
  friend class TFields;
  friend class TFieldDefs;
  friend class TDataSource;
  friend class TFieldDef;

  // Buffers and records
  virtual std::byte* AllocRecordBuffer() { return nullptr; }
  virtual void FreeRecordBuffer(std::byte*& Buffer) { Buffer = nullptr; }
  virtual TGetResult GetRecord(std::byte* Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual int GetRecordSize() { return 0; }
  virtual void InitRecord(std::byte* Buffer);
  virtual void InternalInitRecord(std::byte*) {}
  virtual void ClearCalcFields(std::byte*) {}
  virtual void GetBookmarkData(std::byte* Buffer, std::byte* Data);
  virtual void SetBookmarkData(std::byte* Buffer, const std::byte* Data);
  virtual TBookmarkFlag GetBookmarkFlag(std::byte*) { return bfCurrent; }
  virtual void SetBookmarkFlag(std::byte*, TBookmarkFlag) {}
  virtual void InternalGotoBookmark(const std::byte* Bookmark) = 0;
  virtual void InternalSetToRecord(std::byte* Buffer);
  void SetBookmarkSize(int Value);

  // Cursor
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() {}
  // The field definitions changed (added, removed or edited); Sender is the
  // definitions' collection.
  virtual void DefChanged(TObject*) {}
  virtual void InternalHandleException();
  virtual void InternalRefresh() {}
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalAddRecord(std::byte* Buffer, bool Append);
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalDelete() {}
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual bool FindRecord(bool, bool) { return false; }
  virtual void BlockReadNext() { MoveBy(1); }

  // Field classes: the factory for a type, and for a definition (which may
  // look at the column behind it). nullptr: the type has no field class.
  virtual TFieldClass GetFieldClass(TFieldType FieldType);
  virtual TFieldClass GetFieldClass(TFieldDef* FieldDef);
  virtual void CheckFieldCompatibility(TField* Field, TFieldDef* FieldDef);

  // Event dispatch
  virtual void DoAfterOpen();
  virtual void DoOnNewRecord();
  void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }

  // Dataset classes add their own checks; the base raises for a closed
  // (respectively open) dataset.
  virtual void CheckActive() const {
    if (FState == dsInactive) [[unlikely]]
      ClosedDataSetError();
  }
  virtual void CheckInactive() const;
  void CheckCanModify() const;
  void SetState(TDataSetState Value);
  void SetDefaultFields(bool Value) { FDefaultFields = Value; }
  void SetReadOnlyDataSet(bool Value) { FReadOnlyDataSet = Value; }
  void ClearBuffers();
  void SetCurrentRecord(int Index) {
    if (FCurrentRecord != Index) MoveCursorTo(Index);
  }
  // One record into the window; dataset classes release what the record
  // that leaves the window held.
  virtual bool GetNextRecord();
  virtual bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  int CurrentRecord() const { return FCurrentRecord; }
  void Fire(const TDataSetNotifyEvent& Event) {
    if (Event) Event(this);
  }
  // A class whose DataEvent does nothing of its own with the scroll notices
  // (deCheckBrowseMode, deDataSetChange, deDataSetScroll of a move) clears
  // this: a scan then calls DataEvent only while a data source listens or
  // controls are disabled.
  bool FScrollEventsToDataEvent = true;

 private:
  friend class TDataLink;
  void ActivateBuffers();
  [[noreturn]] void ClosedDataSetError() const;
  void SetBufListSize(int Value);
  void FreeAllBuffers();
  void UpdateBufferCount();
  void BeginInsertAppend();
  void EndInsertAppend();
  // Neighbours (a one-record window and its spare, on every fetch) just swap.
  void MoveBuffer(int CurIndex, int NewIndex) {
    if (CurIndex - NewIndex == 1 || NewIndex - CurIndex == 1)
      std::swap(FBuffers[static_cast<std::size_t>(CurIndex)], FBuffers[static_cast<std::size_t>(NewIndex)]);
    else if (CurIndex != NewIndex)
      RotateBuffer(CurIndex, NewIndex);
  }
  void RotateBuffer(int CurIndex, int NewIndex);
  bool SetFound(bool Value) {
    FFound = Value;
    return Value;
  }
  void AddDataSource(TDataSource* DataSource);
  void RemoveDataSource(TDataSource* DataSource);
  void NotifySources(TDataEvent Event, NativeInt Info);
  // A scroll notice: two per record of a scan, so skipped when nothing hears it.
  void ScrollEvent(TDataEvent Event, NativeInt Info) {
    if (FScrollEventsToDataEvent || !FDataSources.empty() || FDisableCount != 0) DataEvent(Event, Info);
  }
  void CalculateFieldOffsets();
  void RunCalcFields(std::byte* Buffer);
  void MoveCursorTo(int Index);
  void FieldChanged(TField* Field);

  std::unique_ptr<TFields> FFields;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  std::unique_ptr<TFieldDefList> FFieldDefList;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  std::vector<TDataSource*> FDataSources;
  std::vector<std::byte*> FBuffers;  // BufferCount + 1; the last is the look-ahead spare
  std::byte* FTempBuffer = nullptr;
  std::byte* FCalcBuffer = nullptr;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  int FBookmarkSize = 0;
  int FCalcFieldsSize = 0;
  int FDisableCount = 0;
  int FBlockReadSize = 0;
  TDataSetState FState = dsInactive;
  TDataSetState FEnableState = dsInactive;
  TDataEvent FPendingEvent = deDataSetChange;
  bool FEventPending = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FFiltered = false;
  bool FDefaultFields = true;
  bool FObjectView = false;
  bool FSparseArrays = false;
  bool FReadOnlyDataSet = false;
  bool FInternalCalcFields = false;
  TFilterOptions FFilterOptions = 0;
  String FFilterText;
  TFilterRecordEvent FOnFilterRecord;
};

// ---- Data sources and links ---------------------------------------------------

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool Value) { FAutoEdit = Value; }
  TDataSetState State() const { return FState; }
  void Edit();
  // True when this source reaches DataSet through a chain of master sources.
  bool IsLinkedTo(const TDataSet* DataSet) const;
  int LinkCount() const { return static_cast<int>(FDataLinks.size()); }

  TNotifyEvent OnStateChange, OnDataChange, OnUpdateData;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);
  void DataEvent(TDataEvent Event, NativeInt Info);
  void NotifyLinks(TDataEvent Event, NativeInt Info);
  void SetState(TDataSetState Value);
  void UpdateState();

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  TDataSetState FState = dsInactive;
  bool FEnabled = true;
  bool FAutoEdit = true;
};

class TDataLink : public TObject {
 public:
  TDataLink();
  ~TDataLink() override;
  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int Value);
  bool Edit();
  void UpdateRecord();
  virtual bool GetDetailDataSet(TDataSet*&) { return false; }  // overridden by detail links

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField*) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent Event, NativeInt Info);
  void SetActive(bool Value);
  void UpdateState();
  TDataSource* FDataSource = nullptr;
  int FBufferCount = 1;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// A link whose owner is itself a dataset following the master (master/detail).
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
  bool GetDetailDataSet(TDataSet*& DataSet) override {
    DataSet = DetailDataSet();
    return DataSet != nullptr;
  }
};

}  // namespace varnoth

#include "platform/Fields.h"
#include "platform/Params.h"
