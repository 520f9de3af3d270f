// The provider-level result set and its field descriptors: the record
// engine filled from a provider command, with type mapping, decryption,
// smart fetch and the key fields and origins of its columns.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "core/MemData.h"
#include "core/MemDataTypes.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "platform/Variant.h"
#include "provider/CRAccessBase.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessParams.h"
#include "provider/CRAccessSQLInfo.h"
#include "provider/CREncryption.h"
#include "typemap/CRDataTypeMap.h"

namespace varnoth {

// ---- field descriptor ----------------------------------------------------------------------

// A result column as the provider describes it: the database's type, the
// mapping chosen for it, its encryption and the table it comes from.
class TCRFieldDesc : public TFieldDesc {
 public:
  explicit TCRFieldDesc(TRecordSetClass RecordSetClass);

  // The converter's destination type when a converter is set.
  Word GetMappedDataType() const override;
  // Copies the database and mapping attributes too; Source must be a TCRFieldDesc.
  void Assign(const TFieldDesc* Source) override;
  // The actual name quoted when QuoteNames is set or the dialect needs it;
  // cached per QuoteNames until the actual name changes.
  virtual const String& ActualNameQuoted(const TSQLInfo* SQLInfo, bool QuoteNames);

  Word DBType() const { return FDBType; }
  void SetDBType(Word Value) { FDBType = Value; }
  Integer DBLength() const { return FDBLength; }
  void SetDBLength(Integer Value) { FDBLength = Value; }
  Integer DBScale() const { return FDBScale; }
  void SetDBScale(Integer Value) { FDBScale = Value; }
  TCRTableInfo* TableInfo() const { return FTableInfo; }
  void SetTableInfo(TCRTableInfo* Value) { FTableInfo = Value; }
  TOnDemandConverter* OnDemandConverter() const { return FOnDemandConverter; }
  Integer EncryptState() const { return FEncryptState; }
  bool Encrypted() const { return FEncryptState != -1; }

  Word FDBType = 0;
  Integer FDBLength = 0;
  Integer FDBScale = 0;
  bool FIsImplicityPrefetched = false;
  bool FIsPrefetched = false;
  TCRMapRule* FMapRule = nullptr;                    // not owned
  Integer FMapLength = -1;
  Integer FMapScale = -1;
  TOnDemandConverter* FOnDemandConverter = nullptr;  // not owned
  TEncryptor FEncryptor;
  TDecryptor FDecryptor;
  // -1, or (byte index in the encrypt-state area) * 256 + bit mask.
  Integer FEncryptState = -1;
  bool FIsNational = false;
  TCRTableInfo* FTableInfo = nullptr;  // not owned
  String FActualNameQuoted[2];
  String FQuotedFrom;  // the actual name the cached forms were made from
  String FDefaultExpr;
};

// The class object of the provider record sets: their descriptors are TCRFieldDesc.
class TCRRecordSetDataClass : public TDataClass {
 public:
  TFieldDescClass GetFieldDescType() const override;
  static TRecordSetClass Instance();
};

// ---- smart fetch ---------------------------------------------------------------------------

inline constexpr const char* SKeyFieldsNotFound = "Key fields not found";
inline constexpr const char* SNoDataToFetch = "There is no data to fetch";
inline constexpr const char* SOnlySelectAllowed = "Only SELECT statement is allowed";
inline constexpr const char* SFieldsNotCorrespond =
    "Fields of received result set do not correspond to fields of source dataset";
inline constexpr const char* SRecordNotFound = "Record is not found";

VARNOTH_EXCEPTION(ESmartFetchError, Exception);

enum TSmartFetchState : Byte { sfNone = 0, sfMetaInfo = 1, sfKeyOnly = 2, sfDataByKey = 3 };
// Per record: only keys and prefetched columns, complete, or complete once
// and released while a record buffer still refers to its data.
enum TFetchedStatus : Byte { fsNotFetched = 0, fsFetched = 1, fsFree = 2 };

// Holders of one record's shared data: Count 0 = none, 101 = one holder,
// each further holder adds one. Wide enough that no number of buffers wraps it.
struct TItemRefCount {
  bool Used = false;
  Integer Count = 0;
};

// The parts of the data-by-key statement: the user's statement split where
// the key condition goes, and its parameters placed in that statement.
class TSmartFetchInfo : public TObject {
 public:
  TSmartFetchInfo();
  ~TSmartFetchInfo() override;

  TDAParamsInfo* FParamsInfo;  // owned
  std::vector<TCRFieldDesc*> KeyFieldDescs;
  String SqlBeforeWhere;
  String SqlAfterWhere;
};

// ---- record set ----------------------------------------------------------------------------

inline constexpr const char* SFetchCanceled = "Query opening was canceled during data fetching";
inline constexpr const char* SInvalidFetchRows = "FetchRows must be 1..65535";

class TSQLGenerator;
inline constexpr const char* SUnknownSmartFetchMode = "Unknown smart fetch mode";

using TAfterExecFetchEvent = std::function<void(bool Result)>;
using TBeforeFetchEvent = std::function<void(bool& Cancel)>;
using TGetKeyValuesSQLEvent = std::function<void(String& SQL)>;

// The provider-level result set: a record engine that owns one command,
// lets the provider describe the columns and pulls the rows into the
// engine's item blocks, FFetchRows rows at a time. Abstract: a provider
// creates its command in CreateCommand and moves rows in FetchBlock.
//
// A record holds, after the data: the engine's null bytes (DataSize +
// FieldNo - 1), the changed bits (only with FInsertAllSetFields), the
// encrypt-state bits, then the fetch-state byte, the reference index and the
// item pointer (those three only in smart fetch); its size is even.
class TCRRecordSet : public TMemData {
 public:
  TRecordSetClass ClassType() const override { return TCRRecordSetDataClass::Instance(); }

  TCRRecordSet();
  // Calls nothing virtual: BeforeDestruction closes the record set.
  ~TCRRecordSet() override;
  // Creates the command (an override), the tables info and the data-type map.
  virtual void AfterConstruction();
  // Close, FreeFetchBuffer and SetCommand(nil) while the overrides still run.
  void BeforeDestruction() override;

  // ---- engine slots overridden ----
  void SetTrimFixedChar(bool Value) override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool DisableInitFields = false) override;
  void InternalClose() override;
  void FreeData() override;
  void InitRecordSize() override;
  void Prepare() override;
  void UnPrepare() override;
  bool IsFullReopen() override;
  void Reopen() override;
  bool NeedConvertEOL() override;
  void ClearFields() override;
  bool GetChanged(TFieldDesc* Field, void* RecBuf) override;
  void SetChanged(TFieldDesc* Field, void* RecBuf, bool Value) override;
  void InitRecord(void* RecBuf) override;
  void GetNextRecord(void* RecBuf) override;
  void GetPriorRecord(void* RecBuf) override;
  void DeleteRecord() override;
  void PutRecord(void* RecBuf) override;
  void FilterUpdated() override;
  // Final: a fetch stamps its items with the same state without the call.
  void InitItem(TItemHeader* Item) final;
  void DeleteItem(TItemHeader* Item) override;
  void SetSortDefaults(TSortColumn* SortColumn) override;
  bool Fetch(bool FetchBack = false) override;
  void SortItems() override;

  // ---- mapped field access and decryption (CRAccessRecordSetMapping.cpp) ----
  void InternalInitFieldDescs() override;
  void GetFieldData(TFieldDesc* Field, void* FieldBuf, void* Dest, bool NeedConvert) override;
  void* GetMappedFieldBuf(void* RecBuf, TFieldDesc* Field, Word& DataType, Integer& FieldLength, bool& HasParent,
                          bool& IsFixed, bool& IsBlank, bool& NativeBuffer) override;
  void PutFieldData(TFieldDesc* Field, void* FieldBuf, const void* Source, bool NeedConvert = false,
                    bool IsDatabaseValue = false) override;
  bool GetNull(TFieldDesc* Field, void* RecBuf) override;
  void SetNull(TFieldDesc* Field, void* RecBuf, bool Value) override;

  // The rule for a column: own rules by name, the connection's by name, own
  // rules by database type, the connection's by database type.
  TCRMapRule* GetMapRule(TCRFieldDesc* Field);
  TCRMapRule* GetMapRule(const String& FieldName, Word DBType, Integer DBLength, Integer DBScale);
  TFetchConverter* GetMapFetchConverter(Word DBType, Integer DBLength, Integer DBScale);
  TFetchConverter* GetMapFetchConverter(const String& FieldName, Word DBType, Integer DBLength, Integer DBScale);
  virtual TOnDemandConverter* GetMapOnDemandConverter(TCRFieldDesc* Field, TCRMapRule*& MapRule);
  TOnDemandConverter* GetMapOnDemandConverter(Word DataType, Word DBType, Integer DBLength, Integer DBScale,
                                              TCRMapRule*& MapRule);
  virtual TOnDemandConverter* GetMapOnDemandConverter(const String& FieldName, Word DataType, Word DBType,
                                                      Integer DBLength, Integer DBScale, TCRMapRule*& MapRule);
  bool IsEqualDataTypes(TCRFieldDesc* Field, TCRMapRule* MapRule);
  String GetDataTypeName(TCRFieldDesc* Field);
  bool FieldIsEncrypted(const String& FieldName);
  virtual bool IsEncryptableDataType(Word DataType);
  virtual Word GetDecryptDataType(Word DataType) { return DataType; }
  bool GetEncrypted(TFieldDesc* Field, void* RecBuf);
  void SetEncrypted(TFieldDesc* Field, void* RecBuf, bool Value);
  // Decrypts the encrypted fields of one item's record in place.
  void DecryptBuffer(TItemHeader* Item);
  // Rebinds every encrypted field's delegates to Value, or clears them for nil.
  void SetEncryptor(TCREncryptor* Value);
  // Converters take dates as 32-bit and date-times as 64-bit millisecond
  // values: a new buffer in that form for the date types, Buf otherwise.
  void* GetBufForDataMappingConverter(void* Buf, Word DataType, bool HasParent, bool NeedConvert);
  void PutBufAfterDataMappingConverter(void* Source, void* Dest, Word DataType, bool HasParent);

  // ---- smart fetch (CRAccessRecordSetSmartFetch.cpp) ----
  void CheckFetched(void* RecBuf, TFieldDesc* Field) override;
  void AddRef(void* RecBuf) override;
  void ReleaseRef(void* RecBuf, bool IsResync, bool WithBlob) override;
  // Puts the statement of the current state into the command.
  void SetSmartFetchSQL(TItemHeader* FirstItem, Integer Count);
  void CheckFieldDescs();
  virtual void SyncKeyFields(TFieldDescs& Fields, TFieldDescs& OriginFields);
  virtual void SyncDataFields(TFieldDescs& Fields, TFieldDescs& OriginFields);
  void FetchDataByKey(TItemHeader* FirstItem, Integer Count);
  // Makes sure Item's data are fetched; a vanished Item is replaced by its neighbour.
  void CheckIfFetchedItem(TItemHeader*& Item, bool& DataChanged);
  void SyncBlocks(TItemHeader* FirstItem, Integer Count);
  Integer GetNewRefCountInd();
  void DisposeRefCountInd(Integer Index);
  void ClearDataByKeyParams();
  TFetchedStatus GetFetchedStatus(const void* RecBuf) const;
  void SetFetchedStatus(void* RecBuf, TFetchedStatus Value);
  bool IsRefCountUsed(const void* RecBuf) const;
  void SetIsRefCountUsed(void* RecBuf, bool Value);
  Integer GetRefCountInd(const void* RecBuf) const;
  void WriteRefCountInd(void* RecBuf, Integer Value);
  TItemHeader* GetItemFromRecBuf(const void* RecBuf) const;
  void WriteItemPtrIntoRecBuf(void* RecBuf, TItemHeader* Item);

  // ---- own virtual operations ----
  virtual void CreateCommand() = 0;
  virtual void SetCommand(TCRCommand* Value) { FCommand = Value; }
  virtual bool NeedInitFieldsOnPrepare();
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // Fills up to the block's item count of records in its items; RowsObtained
  // 0 when the cursor is exhausted. A driver calls StampFetchedItem for each
  // row it obtains, so that a forward fetch sets the item headers in the same
  // pass over the block as the records.
  virtual void FetchBlock(TBlockHeader* Block, bool FetchBack, Integer& RowsObtained);
  // The header of the block's Index-th item, whose row is in: used, linked
  // to its neighbours, numbered. Nothing when the fetch sets headers itself
  // afterwards (fetching back, smart fetch, a block kept apart).
  void StampFetchedItem(TItemHeader* Item, Integer Index) noexcept {
    if (!FStamp.On) return;
    // Straight into the item: a copy built on the stack and read back
    // whole stalls on its own field stores.
    std::memcpy(static_cast<void*>(Item), &FStamp.Proto, sizeof(TItemHeader));
    Byte* const at = reinterpret_cast<Byte*>(Item);
    Item->Prev = Index == 0 ? FStamp.Prev : reinterpret_cast<TItemHeader*>(at - FStamp.Stride);
    Item->Next = reinterpret_cast<TItemHeader*>(at + FStamp.Stride);
    Item->Order = FStamp.Order + Index + 1;
    FStamp.Stamped = Index + 1;
  }
  virtual void ProcessFetchedBlock(TBlockHeader* Block, bool FetchBack) {
    (void)Block;
    (void)FetchBack;
  }
  virtual void ProcessNoResult(bool FetchBack) { (void)FetchBack; }
  virtual bool ProcessFetchedException(const Exception& E) {
    (void)E;
    return false;
  }
  virtual bool FetchingAccessible(bool FetchBack) {
    (void)FetchBack;
    return true;
  }
  virtual bool InternalFetch(bool FetchBack);
  virtual void InitBlock(TBlockHeader* Block);
  virtual bool CanFetchBack() { return false; }
  virtual void InitFetchedBlock(TBlockHeader* Block, Integer RowsFetched, bool FetchBack);
  virtual void DoBeforeFetch(bool& Cancel);
  virtual void DoAfterFetch();
  virtual bool NeedInitFieldsOnFetch();
  virtual bool NeedUnPrepareAfterFetch() { return false; }
  virtual void Disconnect();
  virtual void ExecCommand(Integer Iters = 1, Integer Offset = 0);
  virtual void ExecFetch(bool DisableInitFields);
  virtual void FetchAll();
  virtual void BreakFetch() { FWaitForFetchBreak = true; }
  virtual void WaitForFetch() {}
  virtual bool CanDisconnect();
  virtual bool RowsReturn();
  virtual void SetConnection(TCRConnection* Value);
  virtual void SetTransaction(TCRTransaction* Value);
  virtual void SetSQL(const String& Value);
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);
  virtual bool IsCaseSensitive() { return true; }

  // ---- other operations ----
  TCRCommand* GetCommand() const { return FCommand; }
  TCRConnection* GetConnection() const { return FCommand ? FCommand->GetConnection() : nullptr; }
  void SetComponent(TObject* Value) { FCommand->SetComponent(Value); }
  TObject* GetComponent() const { return FCommand->Component(); }
  void CloseCommand();
  TCRMapRules* CreateDataTypeMap();
  TCRTableInfoClass GetTableInfoClass() const { return FCommand->GetTableInfoClass(); }
  TCRMapRules* DataTypeMap() const { return FDataTypeMap; }
  // Whether a dataset may copy values straight from the records: smart fetch
  // off, no on-demand converter, no end-of-line conversion. A provider's
  // record set opts into ReadsFieldsPlainly for its exact class through it.
  bool PlainFieldReadsSafe();
  // Clears the changed bits of a record.
  void ClearChangedIndicators(void* RecBuf);
  bool NoCountData() const { return FNoCountData; }
  Integer LastRowsObtained() const { return FLastRowsObtained; }

  // Sizes of the smart-fetch areas of a record: 0 with smart fetch off.
  Integer GetFetchStateSize() const { return FSmartFetchState != sfNone ? 1 : 0; }
  Integer GetRefCountSize() const { return FSmartFetchState != sfNone ? 4 : 0; }
  Integer GetItemPtrSize() const { return FSmartFetchState != sfNone ? Integer(sizeof(void*)) : 0; }
  // Bytes of encrypt-state flags: one bit per field with a decryptor.
  Integer GetEncryptStateSize() const;

  // Fields in declaration order.
  TCRCommand* FCommand = nullptr;
  TSQLGenerator* FSQLGenerator = nullptr;  // not owned
  TFieldDescs* FTmpFields = nullptr;
  bool FUniDirectional = false;
  Integer FFetchRows = 0;
  bool FFetchAll = false;
  bool FLockFetchAll = false;
  std::function<void()> FOnConnectRequest;
  std::function<void()> FOnDisconnectRequest;
  bool FNoCountData = false;
  bool FLongStrings = true;
  bool FFlatBuffers = true;
  bool FExtendedFieldsInfo = false;
  bool FDefaultValues = false;
  bool FFieldsOrigin = false;
  bool FReadOnly = false;
  bool FFullRefresh = false;
  bool FSetFieldsReadOnly = false;
  String FKeyFields;
  void* FFetchBuffer = nullptr;
  Integer FFetchBufferSize = 0;
  TAfterExecFetchEvent FAfterExecFetch;
  std::function<void()> FAfterFetchAll;
  TBeforeFetchEvent FOnBeforeFetch;
  std::function<void()> FOnAfterFetch;
  std::function<void()> FOnDataChanged;
  std::function<void()> FOnReopen;
  bool FWaitForFetchBreak = false;
  Integer FLastRowsObtained = 0;
  bool FInsertAllSetFields = false;
  bool FForceInitFieldsOnFetch = false;
  Integer FChangedIndicatorOffset = 0;
  Integer FEncryptStateOffset = 0;
  Integer FFetchStateOffset = 0;
  Integer FRefCountOffset = 0;
  Integer FItemPtrOffset = 0;
  bool FInFetching = false;
  TConvertInfo FConvertInfo{};
  TCRMapRules* FDataTypeMap = nullptr;
  TCREncryptor* FEncryptor = nullptr;  // not owned
  String FEncryptedFields;
  String FOriginalSQL;
  Integer FOriginalParamsCount = 0;
  TSmartFetchState FSmartFetchState = sfNone;
  TGetKeyValuesSQLEvent FGetKeyValuesSQL;
  String FPrefetchedFields;
  bool FNotFetchPrefetchedFields = false;
  bool FLiveBlockOnSmartFetch = true;
  bool FDataFieldsWasSynchronized = false;
  TSmartFetchInfo* FSmartFetchInfo = nullptr;
  bool FIsFetchingDataByKey = false;
  TBlockHeader* FSmartFetchBlock = nullptr;
  std::vector<TItemRefCount> FItemRefCounts;
  Integer FLastItemRefInd = 0;
  TItemHeader* FFirstFetchedItem = nullptr;

 protected:
  // What StampFetchedItem gives the items of the block being fetched.
  struct TFetchStamp {
    TItemHeader Proto{};
    TItemHeader* Prev = nullptr;  // the item before the block's first
    NativeInt Stride = 0;
    Integer Order = 0;    // the order of that item
    Integer Stamped = 0;  // items stamped in a row from the first
    bool On = false;
  } FStamp;
  // The items of a filled block linked into the list (or chained alone).
  void CreateBlockStruct(TBlockHeader* Block, Integer Rows, bool FetchBack, bool StandAloneBlock);
  // Smart fetch's marks of an item whose row is still to be read.
  void MarkNotFetched(TItemHeader* Item);
  // OmitRecord without its call where nothing can omit a row: no filter and
  // no cached updates leave only a mark set by smart fetch.
  bool Omitted(TItemHeader* Item) {
    if (Item->FilterResult != fsNotChecked) return Item->FilterResult == fsOmitted;
    if (FCachedUpdates || FFilterFunc || FFilterMDFunc || FFilterRangeFunc || FFilterExpression)
      return OmitRecord(Item);
    return false;
  }
  // Frees the complex fields of every record of the block.
  void ClearBlock(TBlockHeader* Block);
  // Takes a failed block's free items off the free list and gives the block back.
  void ReleaseFailedBlock(TBlockHeader* Block);
  // Clears the statement's tables and every address of them.
  void ForgetTables();
  void DecryptItems(TBlockHeader* Block, Integer Rows);
  void FillConvertInfo(TCRFieldDesc* Field, void* Source, Integer SourceLen, Integer SourceScale, void* Dest,
                       Integer DestLen, Integer DestScale);
  // A value's text for a conversion error (time stamps in the rule's format).
  String ValueText(const void* Buf, Word DataType, Word SubDataType, Integer Length, bool HasParent, bool Fixed);
  void CheckFetchRows() const;

  // Key fields, updating table and column origins
 public:
  using TFieldDescArray = std::vector<TCRFieldDesc*>;
  // Answers a key list (names separated by ";") for a table and index.
  using TGetDBKeyListProc = std::function<String(const String& TableName, const String& IndexName)>;
  struct TKeyAndDataFields {
    TFieldDescArray KeyFieldDescs;
    TFieldDescArray DataFieldDescs;
  };
  using TRequestFieldsInfoProc = std::function<void(TSQLObjectsInfo& Tables, TCRColumnsInfo& Columns)>;

  // Cached per open (and per ForceUseAllFields) until cleared.
  void GetKeyFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields = false);
  void GetDataFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields = false);
  void GetKeyAndDataFields(TKeyAndDataFields& KeyAndDataFields, bool ForceUseAllFields);
  virtual void FillKeyFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields);
  virtual void FillDataFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields);
  // The fields of a ";"-separated name list; a missing name raises
  // "Field %s not found" when RaiseError, and is skipped otherwise.
  void FillFieldDescs(TFieldDescArray& Fields, const String& FieldNames, bool RaiseError);
  virtual bool CanUseAllKeyFields() { return false; }
  virtual bool IdentityFieldIsData() { return false; }

  void InitUpdatingTableIdx();
  TCRTableInfo* GetUpdatingTableInfo() const;
  virtual Integer FindTableInfoBySimpleName(const String& Name) {
    (void)Name;
    return -1;
  }
  virtual void DetectIdentityField();
  void SetIdentityField(TCRFieldDesc* Value) { FIdentityField = Value; }
  TCRFieldDesc* IdentityField() const { return FIdentityField; }
  virtual void DetectKeyGeneratorField();
  void ClearKeyGeneratorField() { FKeyGeneratorField = nullptr; }
  TCRFieldDesc* KeyGeneratorField() const { return FKeyGeneratorField; }
  void SetFieldsReadOnly();
  void ClearCachedKeyFieldDescs();
  void ClearCachedFieldDescs();

  void InitExtFieldsInfo();
  void GetExtFieldsInfo(const TRequestFieldsInfoProc& RequestFieldsInfo);
  // A provider may ask the server for the columns' origins here.
  virtual void RequestFieldsInfo(TSQLObjectsInfo& Tables, TCRColumnsInfo& Columns) {
    (void)Tables, (void)Columns;
  }
  // True when the provider knows the origins from the server.
  virtual bool ExtFieldsInfoIsInternal() { return true; }

  TCRTablesInfo* TablesInfo() const { return FTablesInfo; }
  Integer UpdatingTableInfoIdx() const { return FUpdatingTableInfoIdx; }
  bool UpdTableIsArtificial() const { return FUpdTableIsArtificial; }

  String FUpdatingTable;
  TCRTablesInfo* FTablesInfo = nullptr;
  Integer FUpdatingTableInfoIdx = -1;
  bool FUpdTableIsArtificial = false;
  TCRFieldDesc* FIdentityField = nullptr;      // not owned
  TCRFieldDesc* FKeyGeneratorField = nullptr;  // not owned
  TGetDBKeyListProc FGetDBKeyList;
  bool FFillExtFieldsInfo = false;
  bool FExtFieldsInfoInited = false;
  // Indexed by the force-all-fields flag; the descriptors are not owned.
  TFieldDescArray FCachedKeyFieldDescs[2];
  bool FKeyFieldDescsIsCached[2] = {false, false};
  TFieldDescArray FCachedDataFieldDescs[2];
  bool FDataFieldDescsIsCached[2] = {false, false};
};

}  // namespace varnoth
