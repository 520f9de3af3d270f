// The dataset class over the record engine: TMemDataSet answers the dataset
// framework's requests (record buffers, field values, bookmarks, navigation,
// editing, filters, ranges, master/detail, cached updates, Locate) from a
// record store (TData, normally a TMemData). Its service object supplies the
// updater, field classes and the rowset XML writer; the blob stream and the
// timestamp field classes live here too.
//
// The code is split by theme: MemDS.cpp (class, field definitions, type map,
// open/close, prepare), MemDSRecords.cpp (buffers, field values, bookmarks),
// MemDSEdit.cpp, MemDSMasterDetail.cpp, MemDSUpdates.cpp, MemDSTimeStamp.cpp,
// MemDSLocate.cpp, MemDSBlobStream.cpp, MemDSService.cpp, MemDSXml.cpp.
#pragma once

#include <memory>
#include <vector>

#include "core/CRTimer.h"
#include "core/MemData.h"
#include "platform/DB.h"

namespace varnoth {

class TMemDataSet;
class TDataSetService;
class TDataSetUpdater;
class TDADetailDataLink;
class XmlTextWriter;

// ---- unit globals and constants ---------------------------------------------------

// Read at the moment of use; they change behaviour system-wide.
extern bool SendDataSetChangeEventAfterOpen;  // true: deDataSetChange after open
extern bool DoNotRaiseExcetionOnUaFail;       // false: uaFail from OnUpdateRecord raises "Update failed"
extern bool LocateExOldBehavior;              // false: LocateEx centres the found record
extern bool RefreshParamsOnInsert;            // false: details ignore a master that is inserting

// Let the updater perform the change (an update action beyond the framework's).
inline constexpr TUpdateAction uaDefault = static_cast<TUpdateAction>(10);
// ftDATimeStampOffset (99) is declared with TFieldType in platform/DB.h.
inline constexpr int rlAny = -1;  // any length or scale
inline constexpr int TicksPerMillisecond = 10000;

// Messages of this unit.
inline constexpr const char* SDataSetNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SDataTypeNotSupported = "Data type is not supported";
inline constexpr const char* SUnknownDataType = "Unknown data type";
inline constexpr const char* SDataSetNotPrepared = "DataSet is not prepared";
inline constexpr const char* SNotCachedUpdate = "Not in cached update mode";
inline constexpr const char* SUpdateFailed = "Update failed";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SNoIndexActive = "No index currently active";
inline constexpr const char* SMasterNotMemDataSet = "Master dataset must be inherited from TMemDataSet";

// Replaces the first OldSeparator in S, and only that one, by NewSeparator.
void ChangeDecimalSeparator(String& S, char OldSeparator, char NewSeparator);
// The store's item kinds that show the given record kinds.
TItemTypes ItemTypesOf(TUpdateRecordTypes Types);

// ---- field type map -----------------------------------------------------------------

// Class functions only (no instance data): derived maps override them and a
// dataset names its map by GetFieldTypeMapClass.
class TFieldTypeMap {
 public:
  virtual ~TFieldTypeMap() = default;
  // Internal data type code -> field type; unknown codes fail "Unknown data type".
  virtual TFieldType GetFieldType(Word DataType) const;
  // Field type -> data type; a narrower SubDataType carried in a wider field type wins.
  virtual Word GetDataType(TFieldType FieldType, Word SubDataType) const;

  static const TFieldTypeMap* Instance();
};
using TFieldTypeMapClass = const TFieldTypeMap*;

// ---- record buffer bookkeeping ------------------------------------------------------

// Stored after the store record and the calculated area of every record buffer.
struct TRecInfo {
  Integer RecordNumber;  // -1 for a new record
  TUpdateStatus UpdateStatus;
  TBookmarkFlag BookmarkFlag;
  bool RefComplexFields;  // the buffer holds its own references to complex values
  bool KeyExclusive;      // range buffers only: the bound is excluded
};
// TRecBookmark, the store's bookmark, is declared in core/MemData.h.
static_assert(sizeof(TRecBookmark) <= TBookmark::Capacity);

// A calculated or lookup field and the store descriptor holding its value.
struct TCalcFieldDescMapping {
  TFieldDesc* FieldDesc = nullptr;
  TField* Field = nullptr;
};

// One master/detail field pair of the local master/detail filter.
struct TLocalMDLink {
  bool IsNull = true;
  void* Buffer = nullptr;  // master value in native form
  Word BufferType = 0;     // its data type code
  bool NativeBuffer = false;  // Buffer is not owned by the link
  Integer FieldNo = 0;       // detail descriptor number
};

// ---- Locate options -----------------------------------------------------------------

enum TLocateExOption : Byte {
  lxCaseInsensitive = 0, lxPartialKey = 1, lxNearest = 2, lxNext = 3, lxUp = 4, lxPartialCompare = 5,
};
using TLocateExOptions = TEnumSet<TLocateExOption>;
TLocateExOptions LocateExOptions(TLocateOptions Options);

// ---- events -------------------------------------------------------------------------

using TUpdateErrorEvent =
    std::function<void(TDataSet* DataSet, EDatabaseError& E, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;
using TUpdateRecordEvent = std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

// ---- service class references -------------------------------------------------------

// A service class as a value: makes an instance (running AfterConstruction, as
// a virtual constructor would) and tells whether a service is of the class.
struct TDataSetServiceClassRec {
  TDataSetService* (*Create)(TMemDataSet* DataSet);
  bool (*IsInstance)(const TDataSetService* Service);
};
using TDataSetServiceClass = const TDataSetServiceClassRec*;
template <class T>
TDataSetServiceClass DataSetServiceClassOf();

// ---- the dataset --------------------------------------------------------------------

class TMemDataSet : public TDataSet {
 public:
  explicit TMemDataSet(TComponent* AOwner);
  ~TMemDataSet() override;

  // The record store; public for the component layer and providers.
  TData* Data = nullptr;

  // Store, service and preparation (MemDS.cpp)
  virtual void CreateIRecordSet();
  // Attaches Value borrowed (a store the dataset did not create is never freed
  // by it); nil detaches. A store made by CreateIRecordSet is owned.
  virtual void SetIRecordSet(TData* Value);
  void FreeIRecordSet();
  bool OwnsIRecordSet() const { return FDataOwned; }
  virtual TDataSetServiceClass GetDataSetServiceClass();
  virtual void SetDataSetService(TDataSetService* Value);
  TDataSetService* DataSetService() const { return FDataSetService; }
  void CreateDataSetService();
  void FreeDataSetService();
  void CheckDataSetService();
  virtual void DataReopen();
  virtual void Prepare();
  virtual void UnPrepare();
  bool Prepared() const;
  void SetPrepared(bool Value);
  void CheckPrepared();
  void SaveToXML(const String& FileName);
  void SaveToXML(TStream& Stream);
  void AssignTo(TObject* Dest) override;
  bool LocalConstraints() const { return FLocalConstraints; }
  void SetLocalConstraints(bool Value) { FLocalConstraints = Value; }
  bool NumberRange() const { return FNumberRange; }
  void SetNumberRange(bool Value) { FNumberRange = Value; }
  bool NeedAddRef() const { return FNeedAddRef; }
  void SetNeedAddRef(bool Value) { FNeedAddRef = Value; }
  void SetSparseArrays(bool Value) override;
  void Resync(TResyncMode Mode) override;
  void SetBlockReadSize(int Value) override;

  // Field definitions, field classes and the type map (MemDS.cpp)
  virtual TFieldTypeMapClass GetFieldTypeMapClass();
  virtual bool NeedCreateFieldDefs();
  virtual TFieldDef* CreateFieldDef(TFieldDesc* FieldDesc);
  virtual void CreateFieldDefs();
  virtual bool NeedComplexUpdateFieldDefList();
  virtual String GetObjectFieldDefName(TFieldDef* Parent, int Index, TObjectType* ObjType);
  virtual int GetFieldDefSize(TFieldType FieldType, int Size);
  virtual TFieldType GetFieldType(Word DataType);
  virtual TFieldType GetFieldType(TFieldDesc* FieldDesc, int& Size, int& Precision, int& Scale);
  virtual TFieldClass GetFieldClass(TFieldType FieldType, Word DataType);
  virtual int GetMaxFieldCount();
  virtual TFieldDesc* GetFieldDesc(TField* Field);
  virtual TFieldDesc* GetFieldDesc(int FieldNo);
  TFieldDesc* GetFieldDesc(const String& FieldName);
  Word GetFieldDescNo(TField* Field);
  void GetObjectTypeNames(TFields& Fields);
  void UpdateFieldDefList();

  // Record buffers, field values, bookmarks, blobs (MemDSRecords.cpp)
  virtual bool InternalDataConvert(TField* Field, const void* Source, void* Dest, bool ToNative);
  bool GetActiveRecBuf(std::byte*& RecBuf);
  std::byte* GetOldRecBuf();
  std::byte* GetNewRecBuf();
  std::byte* GetOldRecord();
  bool GetFieldData(TField* Field, void* Buffer, std::size_t Size) override;
  bool GetFieldData(TField* Field, void* Buffer, std::size_t Size, bool NativeFormat) override;
  bool GetFieldData(int FieldNo, void* Buffer, std::size_t Size) override;
  bool GetFieldText(TField* Field, AnsiString& Text) override;
  // True when field values are read with this class's own GetFieldData, so a
  // text read may copy a planned value without it. Only TMemDataSet answers
  // true; a subclass that leaves GetFieldData alone may opt in for its exact
  // class (typeid), so that its own subclasses do not inherit the promise.
  virtual bool ReadsFieldDataPlainly() const;
  void SetFieldData(TField* Field, const void* Buffer, std::size_t Size) override;
  void SetFieldData(TField* Field, const void* Buffer, std::size_t Size, bool NativeFormat) override;
  void DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) override;
  Variant GetStateFieldValue(TDataSetState State, TField* Field) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  void CloseBlob(TField* Field) override;
  TBlob* GetBlob(const String& FieldName);
  TBlob* GetBlob(TField* Field);
  bool SetBlob(TField* Field, TBlob* Blob);
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  int GetRecNo() override;
  void SetRecNo(int Value) override;
  int GetRecordCount() override;
  bool IsSequenced() override { return true; }
  void AddRefComplexFields(std::byte* Buffer);
  void FreeRefComplexFields(std::byte* Buffer, bool WithBlob);
  void FreeRefBuffers();
  // Store event handlers for calculated descriptors.
  void DoGetCachedFields();
  void DoGetCachedBuffer(void* Buffer, void* Source);

  // Navigation, editing, filters and ranges (MemDSEdit.cpp)
  void Post() override;
  void Cancel() override;
  void DeferredPost();
  virtual void InternalDeferredPost();
  void FreeDeferredBuf();
  virtual void SetDefaultExpressionValues();
  virtual void ActivateFilters();
  virtual void DeactivateFilters();
  void SetFiltered(bool Value) override;
  void SetFilterText(const String& Value) override;
  void SetFilterOptions(TFilterOptions Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;
  void SetFilterData(const String& Text, TFilterOptions Options);
  bool RecordFilter(void* RecBuf);
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues,
                bool StartExclusive = false, bool EndExclusive = false);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void ResetRange();
  void SetRangeBuffer(std::byte* Buffer, const std::vector<Variant>& Values, bool Clear);
  void InitRangeBuffer(std::byte* Buffer);
  void CheckSetKeyMode();
  bool KeyExclusive();
  void SetKeyExclusive(bool Value);
  bool Ranged() const { return FRanged; }
  bool RecordFilterRange(void* RecBuf);
  const String& IndexFieldNames() const { return FIndexFieldNames; }
  virtual void SetIndexFieldNames(const String& Value);

  // Local master/detail (MemDSMasterDetail.cpp)
  TDataSource* MasterSource() const;
  void SetMasterSource(TDataSource* Value);
  const String& MasterFields() const { return FMasterFields; }
  void SetMasterFields(const String& Value);
  const String& DetailFields() const { return FDetailFields; }
  void SetDetailFields(const String& Value);
  int DetailDelay() const { return FDetailDelay; }
  void SetDetailDelay(int Value);
  bool IsMasterDatasetActive() const;
  bool IsConnectedToMaster() const;
  virtual bool UseLocalMasterDetailFilter();
  virtual bool SetLocalMDLinks();
  virtual bool MDLinksRefreshed();
  virtual void RefreshDetail(TObject* Sender);
  virtual void MDPropertiesChanged();
  virtual String SplitFieldName(const String& Fields, int& Pos);
  void MasterRecordChanged();
  bool LocalDetailFilter(void* RecBuf);
  void SetLocalDetailFilter();
  void CheckRefreshDetailTimer();
  TDataSource* GetDataSource() const override;
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;
  bool AddFieldToList(const String& FieldName, TDataSet* DataSet, std::vector<TField*>& List);
  void DataEvent(TDataEvent Event, NativeInt Info) override;
  void CheckIfParentScrolled();
  // Copies the master's key values into the link fields of a new detail record.
  void AssignMasterValues();

  // Updater forwarding and cached updates (MemDSUpdates.cpp)
  void DoPerformAppend();
  void DoPerformDelete();
  void DoPerformUpdate();
  void DoApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem);
  void DoCacheChanged();
  void DoCacheApplied();
  void DoCacheCanceled();
  void DoAfterApplyUpdates();
  virtual void ApplyUpdates();
  virtual void ApplyUpdates(TUpdateRecKinds UpdateRecKinds);
  void CommitUpdates();
  void CancelUpdates();
  void RestoreUpdates();
  void RevertRecord();
  TUpdateStatus UpdateStatus() override;
  TUpdateAction UpdateResult();
  TUpdateRecAction InternalGetUpdateResult();
  void CheckCachedUpdateMode();
  bool InCacheProcessing();
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool Value);
  bool LocalUpdate() const { return FLocalUpdate; }
  void SetLocalUpdate(bool Value);
  bool UpdatesPending();
  TUpdateRecordTypes UpdateRecordTypes();
  void SetUpdateRecordTypes(TUpdateRecordTypes Value);
  TUpdateErrorEvent OnUpdateError;
  TUpdateRecordEvent OnUpdateRecord;

  // Locate and lookup (MemDSLocate.cpp)
  bool Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
  bool Locate(const std::vector<TField*>& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  bool LocateEx(const String& KeyFields, const Variant& KeyValues, TLocateExOptions Options);
  bool LocateEx(const std::vector<TField*>& KeyFields, const Variant& KeyValues, TLocateExOptions Options);
  Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) override;
  virtual bool LocateRecord(std::vector<TFieldDesc*>& KeyFields, const Variant& KeyValues,
                            TLocateExOptions Options, bool SavePos);
  bool LocateRecord(const String& KeyFields, const Variant& KeyValues, TLocateExOptions Options, bool SavePos);
  bool LocateRecord(const std::vector<TField*>& KeyFields, const Variant& KeyValues, TLocateExOptions Options,
                    bool SavePos);
  // ValuePtr is allocated with the memory helpers (Marshal) and owned by the caller; nil for Null.
  virtual void CopyFieldValue(const Variant& Value, void*& ValuePtr, Word& ValueType, Word FieldType,
                              bool UseFieldType);
  void DoOnDataChanged();

 private:
  // Locate and LocateEx around LocateRecord: scroll events and the resync.
  template <class TKeys>
  bool LocateAndResync(const TKeys& KeyFields, const Variant& KeyValues, TLocateExOptions Options, bool Ex);
  // CancelUpdates and RestoreUpdates around the store's operation.
  void RunCacheUndo(void (TData::*Operation)());

 public:

 protected:
  friend class TDataSetService;
  friend class TDataSetUpdater;
  friend class TDADetailDataLink;
  friend class TBlobStream;
  friend class TMemDSUtils;

  // Cursor, open and close (MemDS.cpp)
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override;
  void InternalInitFieldDefs() override;
  void InternalRefresh() override;
  void DoAfterOpen() override;
  void BlockReadNext() override;
  void InternalHandleException() override;
  TFieldClass GetFieldClass(TFieldType FieldType) override;
  TFieldClass GetFieldClass(TFieldDef* FieldDef) override;
  void CheckFieldCompatibility(TField* Field, TFieldDef* FieldDef) override;
  void CreateObjectFields(TObjectType* ObjectType, TFieldDef* ParentDef);
  // Sets Data and marks it owned: for CreateIRecordSet overrides.
  void SetOwnedIRecordSet(TData* Value);

  // Record buffers and bookmarks (MemDSRecords.cpp)
  std::byte* AllocRecordBuffer() override;
  void FreeRecordBuffer(std::byte*& Buffer) override;
  int GetRecordSize() override;
  TGetResult GetRecord(std::byte* Buffer, TGetMode GetMode, bool DoCheck) override;
  void InitRecord(std::byte* Buffer) override;
  void InternalInitRecord(std::byte* Buffer) override;
  void ClearCalcFields(std::byte* Buffer) override;
  void GetBookmarkData(std::byte* Buffer, std::byte* Data) override;
  void SetBookmarkData(std::byte* Buffer, const std::byte* Data) override;
  TBookmarkFlag GetBookmarkFlag(std::byte* Buffer) override;
  void SetBookmarkFlag(std::byte* Buffer, TBookmarkFlag Value) override;
  void InternalGotoBookmark(const std::byte* Bookmark) override;
  void InternalSetToRecord(std::byte* Buffer) override;
  TBlob* InternalGetBlob(TFieldDesc* FieldDesc);
  bool InternalSetBlob(TFieldDesc* FieldDesc, TBlob* Blob);
  // FRecInfoOfs is rounded up to the alignment of TRecInfo and TRecBookmark.
  TRecInfo& RecInfo(std::byte* Buffer) const {
    return *reinterpret_cast<TRecInfo*>(Buffer + FRecInfoOfs);
  }

  // Navigation and editing (MemDSEdit.cpp)
  void InternalFirst() override;
  void InternalLast() override;
  void InternalAddRecord(std::byte* Buffer, bool Append) override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalDelete() override;
  void InternalPost() override;
  void InternalCancel() override;
  void DoOnNewRecord() override;
  bool FindRecord(bool Restart, bool GoForward) override;

  // Fields in declaration order
  std::byte* FOldRecBuf = nullptr;
  std::byte* FFilterBuffer = nullptr;
  std::byte* FRangeStartBuffer = nullptr;
  std::byte* FRangeEndBuffer = nullptr;
  std::byte* FRangeCurrentBuffer = nullptr;
  bool FRanged = false;
  bool FCachedUpdates = false;
  bool FLocalUpdate = false;
  std::byte* FNewCacheRecBuf = nullptr;
  std::byte* FOldCacheRecBuf = nullptr;
  std::byte* FOldDeferredPostBuf = nullptr;
  bool FInInserting = false;
  bool FInEditing = false;
  String FIndexFieldNames;
  std::vector<TCalcFieldDescMapping> FCalcFieldsMapping;
  TUpdateRecordTypes FUpdateRecordTypes = rtModified | rtInserted | rtUnmodified;
  TDADetailDataLink* FDataLink = nullptr;
  std::vector<TLocalMDLink> FLocalMDLinks;
  int FDetailDelay = 0;
  TCRTimer* FDetailRefreshTimer = nullptr;
  TDataSetService* FDataSetService = nullptr;
  int FBookmarkOfs = 0;
  int FRecInfoOfs = 0;
  bool FInDeferredPost = false;
  int FRecBufSize = 0;
  TMemDataSet* FParentDataSet = nullptr;
  int FLastParentPos = 0;
  bool FLocalConstraints = true;
  bool FNumberRange = false;
  bool FNeedAddRef = false;
  bool FIsResync = false;
  bool FCacheCalcFields = false;
  bool FCreateCalcFieldDescs = true;
  bool FInSettingDefaultExpressionValues = false;
  bool FDataWasChanged = false;
  bool FDisableResync = false;
  String FMasterFields;
  String FDetailFields;
  bool FDataOwned = false;  // Data was made by CreateIRecordSet
  // Set by InternalOpen: a borrowed store may already be active while this
  // dataset's buffers are not laid out yet.
  bool FCursorOpen = false;

 private:
  void UnhookIRecordSet();

  // How the value of a data field is read from a record buffer of the layout
  // the buffers were made for: a plain value of a store that reads fields with
  // the engine's own functions is copied straight from its slot; anything
  // else goes through the store.
  struct TFieldReadPlan {
    enum TKind : Byte { rpStore, rpCopy, rpText };
    TKind Kind = rpStore;
    bool Fixed = false;  // text: the store's TrimFixedChar applies, else TrimVarChar
    Word Length = 0;     // text: characters at most
    Integer Offset = 0;
    Integer SlotSize = 0;
    Integer NullIndex = 0;
  };
  // Made with each record buffer (AllocRecordBuffer), so it always matches
  // the newest buffer layout; used only while Data is the store it was made for.
  void BuildReadPlans();
  // The active buffer when planned fields may be read straight from it, else
  // nullptr: browse state, a record in the window, the store as it fetched.
  const std::byte* PlainReadRecord() const;
  // GetFieldData for every case: the state's buffer, the store, calculated fields.
  bool ReadFieldValue(TField* Field, void* Buffer, std::size_t Size);
  std::vector<TFieldReadPlan> FReadPlans;  // by field number - 1
  const TData* FPlanStore = nullptr;
  // The latest fetch found the cursor open and a plan for each field the
  // store has at most. Checked once per fetch, not per field read: closing
  // clears the window, so no buffer outlives the check.
  bool FPlainReadsAtFetch = false;
  bool FPlainTextReads = false;  // ReadsFieldDataPlainly, asked with the plans
};

// Class functions through which other units reach a dataset's blobs.
class TMemDSUtils {
 public:
  static TBlob* GetBlob(TMemDataSet* DataSet, TFieldDesc* FieldDesc);
  static bool SetBlob(TMemDataSet* DataSet, TField* Field, TBlob* Blob);
};

// ---- master link ---------------------------------------------------------------------

class TDADetailDataLink : public TDetailDataLink {
 public:
  explicit TDADetailDataLink(TMemDataSet* DataSet);
  ~TDADetailDataLink() override;
  TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TMemDataSet* FDataSet;
};

// ---- updater -------------------------------------------------------------------------

// The base updater performs nothing and reports success: a TMemDataSet is a
// pure in-memory dataset. The component layer's updater writes to a database.
class TDataSetUpdater : public TObject {
 public:
  explicit TDataSetUpdater(TDataSetService* Owner);
  ~TDataSetUpdater() override;

  // Virtual operations in slot order
  virtual bool PerformAppend();
  virtual bool PerformDelete();
  virtual bool PerformUpdate();
  virtual bool CacheChanged();
  virtual bool CacheApplied();
  virtual bool CacheCanceled();
  virtual bool BatchUpdate();
  virtual bool CanFlushBatch();
  virtual void FlushBatch();

  // Called by the dataset's forwarders
  void DoPerformAppend();
  void DoPerformDelete();
  void DoPerformUpdate();
  void DoApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem);
  void DoCacheChanged();
  void DoCacheApplied();
  void DoCacheCanceled();
  void DoAfterApplyUpdates();

  TMemDataSet* DataSet() const { return FDataSet; }
  TDataSetService* DataSetService() const { return FDataSetService; }

 protected:
  TMemDataSet* FDataSet;
  TDataSetService* FDataSetService;
};

// ---- dataset service -----------------------------------------------------------------

class TDataSetService : public TObject {
 public:
  // Keeps the dataset; the updater is made by AfterConstruction (the class
  // reference's Create runs it) since a constructor cannot reach overrides.
  explicit TDataSetService(TMemDataSet* DataSet);
  ~TDataSetService() override;
  virtual void AfterConstruction();

  // Virtual operations in slot order
  virtual void CreateDataSetUpdater();                                                     // 0
  virtual void SetDataSetUpdater(TDataSetUpdater* Value);                                  // 1
  virtual void SetNumberRange(TFieldDef* FieldDef);                                        // 2
  virtual TFieldClass GetFieldClass(TFieldType FieldType, Word DataType);                  // 3
  virtual void PreInitCursor();                                                            // 4
  // Alias: the column's XML name ("c" + n) when its own name is not a valid
  // XML name, else empty.
  virtual void WriteFieldXMLDataType(TField* Field, TFieldDesc* FieldDesc, const String& Alias,
                                     XmlTextWriter& Writer);                               // 5
  virtual void WriteFieldXMLAttributeType(TField* Field, TFieldDesc* FieldDesc, const String& Alias,
                                          XmlTextWriter& Writer);                          // 6
  // The value's text in UTF-8, as the XML writer takes it.
  virtual void GetFieldXMLValue(TField* Field, TFieldDesc* FieldDesc, String& Value);     // 7
  // 8: the constructor with AfterConstruction
  virtual bool SetProp(int Prop, const Variant& Value);                                    // 9
  virtual bool GetProp(int Prop, Variant& Value);                                          // 10

  void FreeDataSetUpdater();
  void SaveToXML(TStream& Destination);

  TMemDataSet* DataSet() const { return FDataSet; }
  TDataSetUpdater* Updater() const { return FUpdater; }

 protected:
  TMemDataSet* FDataSet;
  TDataSetUpdater* FUpdater = nullptr;
};

template <class T>
TDataSetServiceClass DataSetServiceClassOf() {
  static const TDataSetServiceClassRec rec{
      [](TMemDataSet* DataSet) -> TDataSetService* {
        std::unique_ptr<T> service(new T(DataSet));
        service->AfterConstruction();
        return service.release();
      },
      [](const TDataSetService* Service) { return dynamic_cast<const T*>(Service) != nullptr; },
  };
  return &rec;
}

// Rowset XML helpers
bool IsValidFieldName(const String& Name);
String EncodeXMLDate(TDateTime Value);
String EncodeXMLTime(TDateTime Value);
String EncodeXMLDateTime(TDateTime Value);

// ---- blob stream ---------------------------------------------------------------------

// A stream over one blob field of the dataset's current record buffer.
class TBlobStream : public TStream {
 public:
  TBlobStream(TField* Field, TBlobStreamMode Mode);
  ~TBlobStream() override;

  Integer Read(void* Buffer, Integer Count) override;
  Integer Write(const void* Buffer, Integer Count) override;
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  Int64 Size() override { return GetBlobSize(); }
  void SetSize(Int64 NewSize) override;
  void Truncate();
  Int64 GetBlobSize();

 private:
  bool TrueUnicode() const;

  TBlobField* FField;
  TFieldDesc* FFieldDesc = nullptr;
  TMemDataSet* FDataSet;
  std::byte* FBuffer = nullptr;
  [[maybe_unused]] TBlobStreamMode FMode;  // kept for inspection; the constructor acts on it
  bool FOpened = false;
  bool FModified = false;
  Integer FPosition = 0;
};

// ---- timestamp fields ----------------------------------------------------------------

// Buffers hold fractions in ticks (TicksPerMillisecond per millisecond).
class TDASQLTimeStampField : public TSQLTimeStampField {
 public:
  explicit TDASQLTimeStampField(TComponent* AOwner);
  const String& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const String& Value) { FDisplayFormat = Value; }

  TDateTime GetAsDateTime() const override;
  // The text of GetText: the base's conversion would read ticks as milliseconds.
  String GetAsString() const override;
  String GetText(bool DisplayText) const override;

 private:
  String FDisplayFormat;
};

class TDASQLTimeStampOffsetField : public TDASQLTimeStampField {
 public:
  explicit TDASQLTimeStampOffsetField(TComponent* AOwner);
  // The stored stamp, or the Null stamp; answers whether there was a value.
  bool GetValue(TSQLTimeStampOffset& Value) const;

  TDateTime GetAsDateTime() const override;
  TSQLTimeStampOffset GetAsSQLTimeStampOffset() const override;
  Variant GetAsVariant() const override;
  String GetText(bool DisplayText) const override;
  void SetAsDateTime(TDateTime Value) override;
  void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& Value) override;
  void SetAsString(const String& Value) override;
  void SetVarValue(const Variant& Value) override;

 protected:
  int GetDataSize() const override { return 20; }
};

}  // namespace varnoth
