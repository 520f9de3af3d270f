// The record engine's base: field descriptors, the layout of a record buffer,
// field access with null marks and out-of-record values, comparison and
// collation of field values, filter expressions and structured types.
// TData is the abstract record store every dataset and provider record set
// builds on; it keeps no rows itself.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/CRParser.h"
#include "core/CRTypes.h"
#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "core/MemDataTypes.h"
#include "platform/Variant.h"

namespace varnoth {

class TData;
class TDataClass;
class TFieldDesc;
class TObjectType;
class TExpressionNode;
class TBoolParser;

// Library messages.
inline constexpr const char* SFieldNotFound = "Field %s not found";
inline constexpr const char* SIllegalFilter = "Illegal filter expression";
inline constexpr const char* SCannotConvertType = "Cannot convert type";
inline constexpr const char* SFieldNotBlob = "Field is not BLOB";
inline constexpr const char* SAttributeNotFound = "Attribute %s not found";
inline constexpr const char* SInvalidVType = "Invalid VType";
inline constexpr const char* SInvalidDataSize = "Invalid data size";

// ---- unit variables and hooks --------------------------------------------------------

extern String UniqueFieldIndexSeparator;    // "_"
extern bool DefaultExpressionOldBehavior;   // false
extern Integer MaxArrayItem;                // 100
extern Single SingleValueDelta;             // 0
extern Double DoubleValueDelta;             // 0
extern Double DateTimeValueDelta;           // 1.15e-8 days, about one millisecond

extern void (*StartWaitProc)();
extern void (*StopWaitProc)();
extern String (*ApplicationTitleProc)();
void StartWait();
void StopWait();
String ApplicationTitle();
[[noreturn]] void DataError(const String& Msg);

// Value rounded half away from zero to `Scale` decimals; huge, tiny and
// zero values and Scale <= 0 come back unchanged.
double SetScale(double Value, Integer Scale);
// Copy text turning lone LF into CR LF; at most Count characters are read and
// written, the output is NUL-terminated; answers the characters written.
Integer AddCRString(const char* Source, char* Dest, Integer Count);
Integer AddCRUnicode(const WideChar* Source, WideChar* Dest, Integer Count);

// ---- field descriptors -------------------------------------------------------------

// A record-store class as a value: the class-level virtual functions of a
// store class, answered without an instance.
using TRecordSetClass = const TDataClass*;
// The descriptor class of a store (its virtual constructor).
using TFieldDescClass = TFieldDesc* (*)(TRecordSetClass RecordSetClass);

class TFieldDesc : public TObject {
 public:
  // slot 3 (constructors are reached through TFieldDescClass)
  explicit TFieldDesc(TRecordSetClass RecordSetClass);
  ~TFieldDesc() override;

  // Virtual operations, slots 0, 1, 2 and 4.
  virtual Word GetMappedDataType() const { return FDataType; }
  virtual void SetDataType(Word Value);
  virtual void SetSubDataType(Word Value) { FSubDataType = Value; }
  virtual void Assign(const TFieldDesc* Source);

  TRecordSetClass RecordSetClass() const { return FRecordSetClass; }
  Word DataType() const { return FDataType; }
  Word SubDataType() const { return FSubDataType; }
  Word MappedDataType() const { return GetMappedDataType(); }
  TObjectType* ObjectType() const { return FObjectType; }
  void SetObjectType(TObjectType* Value);
  TFieldDesc* ParentField() const { return FParentField; }
  void SetParentField(TFieldDesc* Value) {
    FParentField = Value;
    FHasParent = Value != nullptr;
  }
  bool Updateable() const { return FUpdateable; }
  void SetUpdateable(bool v) { FUpdateable = v; }
  const String& Name() const { return FName; }
  void SetName(const String& v) { FName = v; }
  const String& ActualName() const { return FActualName; }
  void SetActualName(const String& v) { FActualName = v; }
  Word Length() const { return FLength; }
  void SetLength(Word v) { FLength = v; }
  Word Scale() const { return FScale; }
  void SetScale(Word v) { FScale = v; }
  Word FieldNo() const { return FFieldNo; }
  void SetFieldNo(Word v) { FFieldNo = v; }
  Integer ActualFieldNo() const { return FActualFieldNo; }
  void SetActualFieldNo(Integer v) { FActualFieldNo = v; }
  Integer Size() const { return FSize; }
  void SetSize(Integer v) { FSize = v; }
  Integer Offset() const { return FOffset; }
  void SetOffset(Integer v) { FOffset = v; }
  bool Required() const { return FRequired; }
  void SetRequired(bool v) { FRequired = v; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v) { FReadOnly = v; }
  bool IsKey() const { return FIsKey; }
  void SetIsKey(bool v) { FIsKey = v; }
  bool Fixed() const { return FFixed; }
  void SetFixed(bool v) { FFixed = v; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool v) { FHidden = v; }
  bool HiddenObject() const { return FHiddenObject; }
  void SetHiddenObject(bool v) { FHiddenObject = v; }
  void* Handle() const { return FHandle; }
  void SetHandle(void* v) { FHandle = v; }
  bool Reserved() const { return FReserved; }
  void SetReserved(bool v) { FReserved = v; }
  TFieldDescKind FieldDescKind() const { return FFieldDescKind; }
  void SetFieldDescKind(TFieldDescKind v) { FFieldDescKind = v; }
  bool IsAutoIncrement() const { return FIsAutoIncrement; }
  void SetIsAutoIncrement(bool v) { FIsAutoIncrement = v; }
  bool IsBlob() const { return FIsBlob; }
  bool IsObject() const { return FIsObject; }
  bool IsSharedObject() const { return FIsSharedObject; }
  bool IsComplex() const { return FIsComplex; }
  bool HasParent() const { return FHasParent; }

  // Fields in declaration order; providers read and write them directly.
  TRecordSetClass FRecordSetClass;
  Word FDataType = dtUnknown;
  Word FSubDataType = 0;
  TObjectType* FObjectType = nullptr;
  TFieldDesc* FParentField = nullptr;
  bool FUpdateable = true;
  String FName;
  String FActualName;
  Word FLength = 0;
  Word FScale = 0;
  Word FFieldNo = 0;
  Integer FActualFieldNo = -1;
  Integer FSize = 0;
  Integer FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FIsKey = false;
  bool FFixed = false;
  bool FHidden = false;
  bool FHiddenObject = false;
  void* FHandle = nullptr;
  bool FReserved = false;
  TFieldDescKind FFieldDescKind = fdkData;
  bool FIsAutoIncrement = false;
  bool FIsBlob = false;
  bool FIsObject = false;
  bool FIsSharedObject = false;
  bool FIsComplex = false;
  bool FHasParent = false;
};

template <class T>
TFieldDesc* NewFieldDesc(TRecordSetClass RecordSetClass) {
  return new T(RecordSetClass);
}

// The descriptors of one store, owned.
class TFieldDescs : public TCRObjectList<TFieldDesc> {
 public:
  TFieldDesc* GetItems(Integer Index) const { return Items(Index); }
  // Top-level names first, then attribute names and actual names; nil when none.
  TFieldDesc* FindField(const String& Name) const;
  // FindField, or Exception "Field %s not found".
  TFieldDesc* FieldByName(const String& Name) const;
  TFieldDesc* FieldByActualFieldNo(Integer ActualFieldNo) const;
};

// ---- structured types ------------------------------------------------------------------

class TAttribute;

class TObjectType : public TSharedObject {
 public:
  TObjectType();
  ~TObjectType() override;

  const String& Name() const { return FName; }
  Word DataType() const { return FDataType; }
  Integer Size() const { return FSize; }
  TAttribute* Attributes(Integer Index) const { return FAttributes.Items(Index); }
  Word AttributeCount() const { return Word(FAttributes.Count()); }

  // The attribute an attribute path ("ADDRESS.CITY", "LIST[3].X") names, or nil.
  TAttribute* FindAttribute(const String& Name) const;
  // FindAttribute, or Exception "Attribute %s not found".
  TAttribute* AttributeByName(const String& Name) const;
  void ClearAttributes() { FAttributes.Clear(); }

  String FName;
  Word FDataType = dtObject;
  Integer FSize = 0;
  TCRObjectList<TAttribute> FAttributes;
};

class TAttribute : public TObject {
 public:
  TAttribute() = default;
  ~TAttribute() override;

  TObjectType* ObjectType() const { return FObjectType; }
  // A type that contains itself is not counted, so no cycle keeps it alive.
  void SetObjectType(TObjectType* Value);

  String FName;
  Word FDataType = dtUnknown;
  Word FSubDataType = 0;
  Word FLength = 0;
  Word FScale = 0;
  Integer FSize = 0;
  Integer FDataSize = 0;
  Integer FOffset = 0;
  Integer FIndicatorOffset = 0;
  Word FAttributeNo = 0;
  TObjectType* FObjectType = nullptr;
  TObjectType* FOwner = nullptr;
  bool FFixed = false;

 private:
  bool Counted() const;
};

// A structured value; its storage belongs to the provider.
class TDBObject : public TSharedObject {
 public:
  TObjectType* ObjectType() const { return FObjectType; }
  bool IsNull() const { return GetIsNull(); }

  // slots 1-4 (Disconnect is slot 0)
  virtual bool GetIsNull() const { AbstractError(); }
  // NativeBuffer false: AttrBuf was allocated by the object and the caller frees it.
  virtual void GetAttributeValue(const String& Name, void*& AttrBuf, bool& IsBlank, bool& NativeBuffer);
  virtual void SetAttributeValue(const String& Name, const void* ValuePtr);
  virtual bool GetAttrIsNull(const String& Name);

  TObjectType* FObjectType = nullptr;
};

// ---- filter expressions ----------------------------------------------------------------

// Token codes of the filter language (their own namespace: the base lexer
// uses the same names for other codes).
namespace filter {
constexpr Integer lxEqual = 1, lxMore = 2, lxLess = 3, lxMoreEqual = 4, lxLessEqual = 5, lxNoEqual = 6,
                  lxLeftBracket = 7, lxRightBracket = 8, lxMinus = 9, lxPlus = 10, lxLeftSqBracket = 11,
                  lxRightSqBracket = 12, lxAND = 13, lxFALSE = 14, lxIS = 15, lxLIKE = 16, lxNOT = 17,
                  lxNULL = 18, lxOR = 19, lxTRUE = 20, lxIN = 21, lxLOWER = 22, lxUPPER = 23,
                  lxBETWEEN = 24;
}  // namespace filter

const TIntValueStringList& BoolSymbolLexems();
const TIntValueStringList& BoolKeywordLexems();
const TCharSet& BoolSymbolChars();

// The filter lexer: the base lexer with the filter's tables; inside an
// apostrophe string two apostrophes stand for one and do not end it.
class TBoolParser : public TParser {
 public:
  explicit TBoolParser(const String& text);

 protected:
  const TCharClassTable* ClassCharClasses() const override;
  void InitParser() override;
  void ToRightQuote(char rightQuote) override;
};

enum TExpressionType : Byte {
  ntEqual = 0,
  ntMore = 1,
  ntLess = 2,
  ntMoreEqual = 3,
  ntLessEqual = 4,
  ntNoEqual = 5,
  ntAnd = 6,
  ntOr = 7,
  ntNot = 8,
  ntField = 9,
  ntValue = 10,
  ntTrue = 11,
  ntFalse = 12,
  ntLike = 13,
  ntNotLike = 14,
  ntIn = 15,
  ntNotIn = 16,
  ntLower = 17,
  ntUpper = 18,
  ntBetween = 19,
  ntNotBetween = 20,
  ntMatch = 21,
  ntGlob = 22,
  ntRegExp = 23
};

enum TMatchResult : Byte { mrFalse = 0, mrTrue = 1, mrEnd = 2 };
constexpr WideChar WildcardAst = u'*';
constexpr WideChar WildcardPct = u'%';
constexpr WideChar WildcardOne = u'_';

class TExpressionNode : public TObject {
 public:
  TExpressionNode* NextAlloc = nullptr;
  TExpressionType NodeType = ntTrue;
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TExpressionNode* NextOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;
  Variant Value;
  bool UseCalculatedFields = false;
};

// ---- the record store ----------------------------------------------------------------

// One index column (the in-memory store keeps a list of them).
class TSortColumn : public TObject {
 public:
  TFieldDesc* FieldDesc = nullptr;
  bool DescendingOrder = false;
  TSortType SortType = stCaseSensitive;
};

struct TRecBookmark {
  Integer RefreshIteration = 0;
  TItemHeader* Item = nullptr;
  Integer Order = -1;
};

using TItemTypes = TEnumSet<TItemStatus>;
using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord = std::function<void(TUpdateRecKind, TUpdateRecAction&, bool LastItem)>;
using TOnFieldsChanged = std::function<void()>;
using TOnGetCachedFields = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(void* Buffer, void* Source)>;
using TFilterFunc = std::function<bool(void* RecBuf)>;

// The virtual class functions of a store class, in their slot order (40, 41,
// 60-65). A store class that widens them derives its own class object from
// this one and returns it from TData::ClassType.
class TDataClass {
 public:
  virtual ~TDataClass() = default;
  virtual Integer GetBufferSize(Word DataType, Integer Length) const;
  virtual TFieldDescClass GetFieldDescType() const;
  virtual void GetDateFromBuf(const void* Buf, void* Dest, bool HasParent, TDateFormat Format) const;
  virtual void PutDateToBuf(void* Buf, const void* Source, bool HasParent, TDateFormat Format) const;
  virtual bool IsBlobDataType(Word DataType) const;
  virtual bool IsObjectDataType(Word DataType) const;
  virtual bool IsSharedObjectDataType(Word DataType) const;
  virtual bool IsComplexDataType(Word DataType) const;

  static TRecordSetClass Instance();
};

class TData : public TObject {
 public:
  TData();
  ~TData() override;

  // The class object of this store's class.
  virtual TRecordSetClass ClassType() const { return TDataClass::Instance(); }

  // ---- virtual operations in slot order ----
  virtual void SetTrimFixedChar(bool Value) { FTrimFixedChar = Value; }                  // 0
  virtual void SetTrimVarChar(bool Value) { FTrimVarChar = Value; }                      // 1
  virtual void InternalPrepare() {}                                                      // 2
  virtual void InternalUnPrepare() {}                                                    // 3
  virtual void InternalOpen(bool DisableInitFields = false) { (void)DisableInitFields; }  // 4
  virtual void InternalClose() {}                                                        // 5
  virtual void InitData();                                                               // 6
  virtual void FreeData() { InitData(); }                                                // 7
  virtual void CheckFetched(void* RecBuf, TFieldDesc* Field) {                           // 8
    (void)RecBuf;
    (void)Field;
  }
  virtual void InitRecordSize();                                                 // 9
  virtual void CreateFieldDescs() {}                                             // 10
  virtual String GetArrayFieldName(TObjectType* ObjectType, Integer ItemIndex);  // 11
  virtual Integer InternalCompareFieldValue(const void* Value, Word ValueType, const void* FieldValue,
                                            Word FieldType, Integer FieldLength, bool HasParent, bool IsFixed,
                                            TCompareOptions Options);  // 12
  virtual Integer GetIndicatorItemSize() { return 1; }                 // 13
  virtual Integer GetIndicatorSize();                                  // 14
  virtual bool GetEOF() { return FEOF; }                               // 15
  virtual bool GetBOF() { return FBOF; }                               // 16
  virtual Integer GetRecordCount() { return FRecordCount; }            // 17
  virtual Integer GetRecordNo() { return -1; }                         // 18
  virtual void SetRecordNo(Integer Value) { (void)Value; }             // 19
  virtual void InternalAppend(void* RecBuf);                           // 20
  virtual void InternalDelete();                                       // 21
  virtual void InternalUpdate(void* RecBuf);                           // 22
  virtual void SetFilterText(const String& Value);                     // 23
  virtual Integer InternalAnsiStrComp(const char* S1, const char* S2, TCompareOptions Options);  // 24
  virtual Integer InternalAnsiCompareText(const AnsiString& S1, const AnsiString& S2,
                                          TCompareOptions Options);  // 25
  virtual Integer InternalWStrLComp(const WideString& S1, const WideString& S2, TCompareOptions Options);  // 26
  virtual Integer InternalWStrComp(const WideString& S1, const WideString& S2, TCompareOptions Options);   // 27
  virtual Integer CompareStrValues(const AnsiString& S1, const AnsiString& S2, TCompareOptions Options);   // 28
  virtual Integer CompareWideStrValues(const WideString& S1, const WideString& S2,
                                       TCompareOptions Options);  // 29
  virtual void InternalCacheChanged();                            // 30
  virtual void InternalCacheApplied();                            // 31
  virtual void InternalCacheCanceled();                           // 32
  virtual bool GetUpdatesPending() { return false; }              // 33
  virtual void SetFilterItemTypes(TItemTypes Value) { FFilterItemTypes = Value; }  // 34
  virtual void Prepare();                                                          // 35
  virtual void UnPrepare();                                                        // 36
  virtual bool IsFullReopen() { return true; }                                     // 37
  virtual void Reopen();                                                           // 38
  virtual bool NeedConvertEOL() { return false; }                                  // 39
  // 40, 41: GetBufferSize, GetFieldDescType (class functions, TDataClass)
  virtual void InitFields();              // 42
  virtual void ExplicitInitFields() { InitFields(); }  // 43
  virtual void ClearFields();             // 44
  virtual void InternalInitFieldDescs();  // 45
  virtual void GetField(TFieldDesc* Field, void* RecBuf, void* Dest, bool NeedConvert, bool& IsBlank);  // 46
  virtual void GetFieldData(TFieldDesc* Field, void* FieldBuf, void* Dest, bool NeedConvert);          // 47
  virtual void* GetMappedFieldBuf(void* RecBuf, TFieldDesc* Field, Word& DataType, Integer& FieldLength,
                                  bool& HasParent, bool& IsFixed, bool& IsBlank, bool& NativeBuffer);  // 48
  virtual void PutField(TFieldDesc* Field, void* RecBuf, const void* Source, bool NeedConvert = false,
                        bool IsDatabaseValue = false);  // 49
  virtual void PutFieldData(TFieldDesc* Field, void* FieldBuf, const void* Source, bool NeedConvert = false,
                            bool IsDatabaseValue = false);              // 50
  virtual bool GetNull(TFieldDesc* Field, void* RecBuf);                // 51
  virtual void SetNull(TFieldDesc* Field, void* RecBuf, bool Value);    // 52
  virtual bool GetChanged(TFieldDesc* Field, void* RecBuf) {            // 53
    (void)Field;
    (void)RecBuf;
    return false;
  }
  virtual void SetChanged(TFieldDesc* Field, void* RecBuf, bool Value) {  // 54
    (void)Field;
    (void)RecBuf;
    (void)Value;
  }
  virtual void GetDataAsVariant(const void* DataBuf, Word DataType, Word SubDataType, Integer FieldLength,
                                bool HasParent, bool IsFixed, Variant& Value, bool UseRollback);  // 55
  virtual void GetFieldAsVariant(TFieldDesc* Field, void* RecBuf, Variant& Value, bool UseRollback = false);  // 56
  virtual void GetMappedFieldAsVariant(TFieldDesc* Field, void* RecBuf, Variant& Value,
                                       bool UseRollback = false);  // 57
  virtual void PutDataAsVariant(void* DataBuf, Word DataType, Integer DataSize, Integer Len, Integer Scale,
                                bool HasParent, const Variant& Value, bool IsDatabaseValue);  // 58
  virtual void PutFieldAsVariant(TFieldDesc* Field, void* RecBuf, const Variant& Value,
                                 bool IsDatabaseValue = false);  // 59
  // 60-65: GetDateFromBuf, PutDateToBuf, Is...DataType (class functions, TDataClass)
  virtual bool FieldListDependsOnParams() { return false; }  // 66
  virtual void InitRecord(void* RecBuf);                     // 67
  virtual void GetRecord(void* RecBuf);                      // 68
  virtual void GetNextRecord(void* RecBuf);                  // 69
  virtual void GetPriorRecord(void* RecBuf);                 // 70
  virtual void PutRecord(void* RecBuf);                      // 71
  virtual void AppendRecord(void* RecBuf);                   // 72
  virtual void InsertRecord(void* RecBuf);                   // 73
  virtual void UpdateRecord(void* RecBuf);                   // 74
  virtual void DeleteRecord();                               // 75
  virtual void CancelRecord(void* RecBuf);                   // 76
  virtual void CreateComplexField(void* RecBuf, TFieldDesc* Field);             // 77
  virtual void FreeComplexField(void* RecBuf, TFieldDesc* Field);               // 78
  virtual void CopyComplexField(void* Source, void* Dest, TFieldDesc* Field);   // 79
  virtual void AddRef(void* RecBuf) { (void)RecBuf; }                           // 80
  virtual void ReleaseRef(void* RecBuf, bool IsResync, bool WithBlob) {         // 81
    (void)RecBuf;
    (void)IsResync;
    (void)WithBlob;
  }
  virtual void SetToBegin();                                      // 82
  virtual void SetToEnd();                                        // 83
  virtual void GetBookmark(TRecBookmark* Bookmark);               // 84
  virtual void SetToBookmark(TRecBookmark* Bookmark);             // 85
  virtual bool BookmarkValid(TRecBookmark* Bookmark);             // 86
  virtual Integer CompareBookmarks(TRecBookmark* B1, TRecBookmark* B2);  // 87
  virtual bool NeedGetRecordAfterGotoBookmark() { return false; }  // 88
  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }   // 89
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }    // 90
  virtual bool HasUpdatedOrDeletedRecords() { return false; }      // 91
  virtual void SetCacheRecBuf(void* NewBuf, void* OldBuf) {        // 92
    (void)NewBuf;
    (void)OldBuf;
  }
  virtual void ApplyUpdates(TUpdateRecKinds Kinds) { (void)Kinds; }  // 93
  virtual void CommitUpdates() {}                                    // 94
  virtual void CancelUpdates() {}                                    // 95
  virtual void RestoreUpdates() {}                                   // 96
  virtual void RevertRecord() {}                                     // 97
  virtual void ApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem);  // 98
  virtual void GetOldRecord(void* RecBuf) { (void)RecBuf; }          // 99
  virtual void FilterUpdated() {}                                    // 100
  virtual TCompareOptions GetSortOptions(TSortColumn* SortColumn);   // 101

  // True when this store reads fields with the engine's own GetField,
  // GetFieldData, GetNull and NeedConvertEOL, so a dataset may copy plain
  // values straight from a record. Only the engine's own classes answer true;
  // a subclass that leaves field access alone may opt in for its exact class
  // (typeid), so that its own subclasses do not inherit the promise.
  virtual bool ReadsFieldsPlainly() const;
  // True when this store compares values with the engine's own
  // InternalCompareFieldValue and text comparisons and reads null marks with
  // the engine's GetNull, so a sort may order rows by keys built from the
  // record bytes (GetSortOptions is still asked). Opted into the same way.
  virtual bool ComparesValuesPlainly() const;

  // ---- class functions, through this store's class object ----
  Integer GetBufferSize(Word DataType, Integer Length) const { return ClassType()->GetBufferSize(DataType, Length); }
  TFieldDescClass GetFieldDescType() const { return ClassType()->GetFieldDescType(); }
  void GetDateFromBuf(const void* Buf, void* Dest, bool HasParent, TDateFormat Format) const {
    ClassType()->GetDateFromBuf(Buf, Dest, HasParent, Format);
  }
  void PutDateToBuf(void* Buf, const void* Source, bool HasParent, TDateFormat Format) const {
    ClassType()->PutDateToBuf(Buf, Source, HasParent, Format);
  }
  bool IsBlobDataType(Word DataType) const { return ClassType()->IsBlobDataType(DataType); }
  bool IsObjectDataType(Word DataType) const { return ClassType()->IsObjectDataType(DataType); }
  bool IsSharedObjectDataType(Word DataType) const { return ClassType()->IsSharedObjectDataType(DataType); }
  bool IsComplexDataType(Word DataType) const { return ClassType()->IsComplexDataType(DataType); }
  TFieldDesc* CreateFieldDesc() const { return GetFieldDescType()(ClassType()); }

  // ---- life cycle ----
  void Open();
  void Close();
  void EditRecord(void* RecBuf);
  void PostRecord(void* RecBuf);
  void AppendBlankRecord();
  void DoAfterApplyUpdates();
  void SetCachedUpdates(bool Value);
  bool Filtered() const;

  TFieldDesc* FindField(const String& Name) const { return FFields->FindField(Name); }
  TFieldDesc* FieldByName(const String& Name) const { return FFields->FieldByName(Name); }

  // RecordSize bytes of unmanaged memory, zeroed.
  void AllocRecBuf(void*& RecBuf);
  void FreeRecBuf(void* RecBuf);

  bool CheckHasBlobFields();
  bool CheckHasComplexFields();
  bool HasFields(std::initializer_list<Word> Types) const;
  bool IsEqualDataType(const TFieldDesc* Field1, const TFieldDesc* Field2) const;

  // ---- field access ----
  void* GetFieldBuf(void* RecBuf, TFieldDesc* Field, Word& DataType, bool& IsBlank, bool& NativeBuffer);
  // Address of a top-level field's value in RecBuf (asserted inside the record).
  Byte* FieldPtr(void* RecBuf, const TFieldDesc* Field) const;
  // Address of the field's null byte.
  Byte* NullPtr(void* RecBuf, const TFieldDesc* Field) const;

  void CreateComplexFields(void* RecBuf, bool WithBlob);
  void AddRefComplexFields(void* RecBuf, bool CreateBlob = false);
  void FreeComplexFields(void* RecBuf, bool WithBlob);
  void CopyComplexFields(void* Source, void* Dest, bool WithBlob);

  // The slot's object; a packed blob value is opened.
  TSharedObject* InternalGetObject(const void* FieldBuf) const;
  // The object the slot's reference counts on, a packed value left packed.
  static TSharedObject* SlotObject(const void* FieldBuf) noexcept;
  TSharedObject* InternalGetObject(TFieldDesc* Field, void* RecBuf);
  TSharedObject* GetObject(TFieldDesc* Field, void* RecBuf);
  void SetObject(TFieldDesc* Field, void* RecBuf, TSharedObject* Obj);
  TBlob* GetBlob(TFieldDesc* Field, void* RecBuf);

  Cardinal ReadBlob(TBlob* Blob, Cardinal Position, Cardinal Count, void* Dest, bool FromRollback = false,
                    bool TrueUnicode = false);
  Cardinal ReadBlob(TFieldDesc* Field, void* RecBuf, Cardinal Position, Cardinal Count, void* Dest,
                    bool FromRollback = false, bool TrueUnicode = false);
  void WriteBlob(TBlob* Blob, Cardinal Position, Integer Count, const void* Source, bool TrueUnicode = false);
  void WriteBlob(TFieldDesc* Field, void* RecBuf, Cardinal Position, Integer Count, const void* Source,
                 bool TrueUnicode = false);
  void TruncateBlob(TBlob* Blob, Cardinal Size, bool TrueUnicode = false);
  void TruncateBlob(TFieldDesc* Field, void* RecBuf, Cardinal Size, bool TrueUnicode = false);
  Cardinal GetBlobSize(TBlob* Blob, bool FromRollback = false, bool TrueUnicode = false);
  Cardinal GetBlobSize(TFieldDesc* Field, void* RecBuf, bool FromRollback = false, bool TrueUnicode = false);
  void SetBlobSize(TBlob* Blob, Cardinal NewSize, bool FromRollback = false, bool TrueUnicode = false);
  void SetBlobSize(TFieldDesc* Field, void* RecBuf, Cardinal NewSize, bool FromRollback = false,
                   bool TrueUnicode = false);

  // ---- structured values ----
  void GetChildFieldInfo(TFieldDesc* Field, TFieldDesc*& RootField, String& AttrName);
  void GetChildField(TFieldDesc* Field, void* RecBuf, void*& AttrBuf, bool& IsBlank, bool& NativeBuffer);
  void PutChildField(TFieldDesc* Field, void* RecBuf, const void* ValuePtr);
  bool GetChildFieldIsNull(TFieldDesc* Field, void* RecBuf);

  // ---- comparison ----
  Integer CompareFields(void* RecBuf1, void* RecBuf2, TFieldDesc* Field, TCompareOptions Options,
                        bool Mapped = false);
  Integer CompareFieldValue(const void* ValuePtr, Word ValueType, TFieldDesc* Field, void* RecBuf,
                            TCompareOptions Options, bool Mapped = false);
  Integer CompareBinValues(const void* Value1, Integer Length1, const void* Value2, Integer Length2,
                           TCompareOptions Options);

  // ---- filter ----
  void CreateFilterExpression(const String& Text);
  void FreeFilterExpression();
  bool Eval(TExpressionNode* Node);
  bool MatchesMask(const WideString& Str, const WideString& Mask) const;

  // ---- properties ----
  bool Active() const { return FActive; }
  bool Prepared() const { return FPrepared; }
  TFieldDescs& Fields() const { return *FFields; }
  bool Bof() { return GetBOF(); }
  bool Eof() { return GetEOF(); }
  Integer RecordSize() const { return FRecordSize; }
  Integer CalcRecordSize() const { return FCalcRecordSize; }
  Integer DataSize() const { return FDataSize; }
  TStringHeap* StringHeap() const { return FStringHeap; }
  Integer RecordCount() { return GetRecordCount(); }
  Integer RecordNo() { return GetRecordNo(); }
  bool CachedUpdates() const { return FCachedUpdates; }
  bool LocalUpdate() const { return FLocalUpdate; }
  void SetLocalUpdate(bool v) { FLocalUpdate = v; }
  bool InCacheProcessing() const { return FInCacheProcessing; }
  void* NewCacheRecBuf() const { return FNewCacheRecBuf; }
  void* OldCacheRecBuf() const { return FOldCacheRecBuf; }
  bool UpdatesPending() { return GetUpdatesPending(); }
  const String& FilterText() const { return FFilterText; }
  bool FilterCaseInsensitive() const { return FFilterCaseInsensitive; }
  void SetFilterCaseInsensitive(bool v) { FFilterCaseInsensitive = v; }
  bool FilterNoPartialCompare() const { return FFilterNoPartialCompare; }
  void SetFilterNoPartialCompare(bool v) { FFilterNoPartialCompare = v; }
  TItemTypes FilterItemTypes() const { return FFilterItemTypes; }
  TExpressionNode* FilterExpression() const { return FFilterExpression; }
  bool AutoInitFields() const { return FAutoInitFields; }
  void SetAutoInitFields(bool v) { FAutoInitFields = v; }
  bool TrimFixedChar() const { return FTrimFixedChar; }
  bool TrimVarChar() const { return FTrimVarChar; }
  bool SetEmptyStrToNull() const { return FSetEmptyStrToNull; }
  void SetSetEmptyStrToNull(bool v) { FSetEmptyStrToNull = v; }
  bool RequireEmptyStrToNull() const { return FRequireEmptyStrToNull; }
  void SetRequireEmptyStrToNull(bool v) { FRequireEmptyStrToNull = v; }
  bool SparseArrays() const { return FSparseArrays; }
  void SetSparseArrays(bool v) { FSparseArrays = v; }
  bool HasBlobFields() const { return FHasBlobFields; }
  bool HasComplexFields() const { return FHasComplexFields; }

  // ---- fields in declaration order (subclasses and providers use them) ----
  bool FActive = false;
  bool FPrepared = false;
  bool FCachedUpdates = false;
  bool FLocalUpdate = false;
  bool FInCacheProcessing = false;
  void* FNewCacheRecBuf = nullptr;
  void* FOldCacheRecBuf = nullptr;
  TOnModifyRecord FOnAppend, FOnDelete, FOnUpdate;
  TOnApplyRecord FOnApplyRecord;
  TOnModifyRecord FOnCacheChanged, FOnCacheApplied, FOnCacheCanceled;
  TOnModifyRecord FAfterApplyUpdates;
  bool FAutoInitFields = true;
  bool FTrimFixedChar = false;
  bool FTrimVarChar = false;
  TOnFieldsChanged FOnFieldsChanged;
  TFilterFunc FFilterFunc;
  TFilterFunc FFilterMDFunc;
  TFilterFunc FFilterRangeFunc;
  String FFilterText;
  bool FFilterCaseInsensitive = false;
  bool FFilterNoPartialCompare = false;
  TItemTypes FFilterItemTypes;
  bool FFilterUseRollBack = false;
  TBoolParser* FParser = nullptr;
  Integer FCode = 0;
  String FStrLexem;
  TExpressionNode* FFilterExpression = nullptr;
  TExpressionNode* FFirstAlloc = nullptr;
  bool FSetEmptyStrToNull = false;
  bool FHasBlobFields = false;
  bool FHasComplexFields = false;
  bool FSparseArrays = false;
  TOnGetCachedFields FOnGetCachedFields;
  TOnGetCachedBuffer FOnGetCachedBuffer;
  Integer FDataSize = 0;
  Integer FRecordSize = 0;
  Integer FCalcDataSize = 0;
  Integer FCalcRecordSize = 0;
  void* FilterRecBuf = nullptr;
  TStringHeap* FStringHeap = nullptr;
  bool FRequireEmptyStrToNull = false;
  Integer FRecordNoOffset = 0;
  Integer FRecordCount = 0;
  bool FBOF = true;
  bool FEOF = true;
  TFieldDescs* FFields = nullptr;

 protected:
  void InitCalcDataSize();
  void InitAliases();
  bool NeedTrim(bool IsFixed) const { return IsFixed ? FTrimFixedChar : FTrimVarChar; }
  // The field value as text for comparisons against text.
  AnsiString FieldValueAsAnsi(const void* FieldValue, Word FieldType, Integer FieldLength);
  WideString FieldValueAsWide(const void* FieldValue, Word FieldType, Integer FieldLength);
  Integer CompareVariants(const Variant& V, const Variant& F, TCompareOptions Options);

  // Filter parsing (recursive descent over FCode / FStrLexem).
  [[noreturn]] void FilterError();
  TExpressionNode* AllocNode(TExpressionType NodeType, TExpressionNode* Left = nullptr,
                             TExpressionNode* Right = nullptr);
  void NextLexem();
  TExpressionNode* OrExpr();
  TExpressionNode* AndExpr();
  TExpressionNode* Condition();
  TExpressionNode* Argument();
  TExpressionNode* FieldNode(const String& Name);
  TExpressionNode* ValueList();
  bool EvalCompare(TExpressionNode* Node);
  TMatchResult SubMatchesMask(const WideString& Str, size_t i, const WideString& Mask, size_t j) const;

 private:
  Integer FParseDepth = 0;
  Integer FNodeCount = 0;
};

// ---- the in-memory record store -------------------------------------------------------

inline constexpr const char* SInvalidIndexFieldNames = "Invalid IndexFieldNames format!";

// How ReorderItems renumbers: after an insert, after a delete, or the whole list.
enum TReorderOption : Byte { roInsert = 0, roDelete = 1, roFull = 2 };

// One entry of the cached-update list: a changed row, in order of first change.
class TCacheItem : public TObject {
 public:
  TItemHeader* Item = nullptr;
  TItemHeader* Restore = nullptr;  // the row's rollback record at its first apply
  TCacheItem* Next = nullptr;
};

// Rows live in a doubly linked list of items from BlockMan; the record
// numbers sit in the items and are repaired by walking the shorter side of
// the list, FRecordNoOffset standing for the shift of the rest.
class TMemData : public TData {
 public:
  TMemData();
  ~TMemData() override;

  // ---- TData slots overridden ----
  void InitData() override;                                      // 6
  void FreeData() override;                                      // 7
  // Final and inline: asked once per row by every navigation loop.
  bool GetEOF() final { return CurrentItem == nullptr && FEOF; }  // 15
  bool GetBOF() final { return CurrentItem == nullptr && FBOF; }  // 16
  Integer GetRecordNo() override;                                // 18
  void SetRecordNo(Integer Value) override;                      // 19
  bool GetUpdatesPending() override;                             // 33
  void SetFilterItemTypes(TItemTypes Value) override;            // 34
  void Reopen() override;                                        // 38
  void InitFields() override;                                    // 42
  void ClearFields() override;                                   // 44
  void GetRecord(void* RecBuf) override;                         // 68
  void GetNextRecord(void* RecBuf) override;                     // 69
  void GetPriorRecord(void* RecBuf) override;                    // 70
  void PutRecord(void* RecBuf) override;                         // 71
  void AppendRecord(void* RecBuf) override;                      // 72
  void InsertRecord(void* RecBuf) override;                      // 73
  void UpdateRecord(void* RecBuf) override;                      // 74
  void DeleteRecord() override;                                  // 75
  void SetToBegin() override;                                    // 82
  void SetToEnd() override;                                      // 83
  void GetBookmark(TRecBookmark* Bookmark) override;             // 84
  void SetToBookmark(TRecBookmark* Bookmark) override;           // 85
  bool BookmarkValid(TRecBookmark* Bookmark) override;           // 86
  Integer CompareBookmarks(TRecBookmark* B1, TRecBookmark* B2) override;  // 87
  TItemStatus GetUpdateStatus() override;                        // 89
  TUpdateRecAction GetUpdateResult() override;                   // 90
  bool HasUpdatedOrDeletedRecords() override;                    // 91
  void SetCacheRecBuf(void* NewBuf, void* OldBuf) override;      // 92
  void ApplyUpdates(TUpdateRecKinds UpdateRecKinds) override;    // 93
  void CommitUpdates() override;                                 // 94
  void CancelUpdates() override;                                 // 95
  void RestoreUpdates() override;                                // 96
  // Only the rows Which selects: an apply lost with its transaction.
  void RestoreUpdates(const std::function<bool(TItemHeader*)>& Which);
  void RevertRecord() override;                                  // 97
  void GetOldRecord(void* RecBuf) override;                      // 99
  void FilterUpdated() override;                                 // 100

  // ---- virtual operations added, in slot order ----
  virtual void InitItem(TItemHeader* Item);                      // 102
  virtual void DeleteItem(TItemHeader* Item);                    // 103
  virtual void SetSortDefaults(TSortColumn* SortColumn);         // 104
  virtual bool IsSupportedDataType(Word DataType);               // 105
  virtual bool IsSpecificType(TFieldDesc* Field, Word& DataType, String& TypeName, Integer& Length,
                              Integer& Scale);                   // 106
  virtual bool Fetch(bool FetchBack = false);                    // 107
  virtual void SetIndexFieldNames(const String& Value);          // 108
  virtual void SortItems();                                      // 109

  // ---- items and records ----
  // The state of an item that has just taken a row: unmodified, no rollback,
  // no filter verdict, not numbered. Inline so that a fetch can stamp it on
  // a whole block without a call per row.
  static void ResetItemState(TItemHeader* Item) noexcept {
    Item->Rollback = nullptr;
    Item->Status = isUnmodified;
    Item->UpdateResult = urNone;
    Item->FilterResult = fsNotChecked;
    Item->Order = 0;
    Item->SavedOrder = 0;
  }
  TItemHeader* AppendItem();
  TItemHeader* InsertItem();
  void RemoveRecord();
  void RefreshRecord(void* RecBuf);
  void UpdateCachedBuffer(TItemHeader* FromItem, TItemHeader* ToItem);
  // Number of visible items by record number; builds the cache when empty.
  void PrepareRecNoCache(Integer& Count);
  // The visible item with record number RecNo (1-based) from the cache, or nil.
  TItemHeader* RecNoCacheItem(Integer RecNo) const;

  // ---- filtering and numbering ----
  bool OmitRecord(TItemHeader* Item);
  void ClearItemsOmittedStatus();
  void ReorderItems(TItemHeader* Item, TReorderOption ReorderOption);
  void InitFetchedItems(TItemHeader* FirstFetched, bool NoCount, bool FetchBack);

  // ---- sorting ----
  void UpdateIndexFields();
  void ClearIndexFields();
  Integer CompareRecords(void* RecBuf1, void* RecBuf2);
  Integer CompareByRecBuf(TItemHeader* Item1, TItemHeader* Item2);
  static Integer CompareBySavedOrder(TItemHeader* Item1, TItemHeader* Item2);
  void Exchange(TItemHeader* Item1, TItemHeader* Item2);
  void MoveSortedRecord(Integer Dir);
  TSortColumn* GetIndexField(Integer Index) const { return FIndexFields->Items(Index); }
  Integer GetIndexFieldCount() const { return FIndexFields->Count(); }

  // ---- cached updates ----
  void AddCacheItem(TCacheItem* CacheItem);
  void RemoveItemFromCache(TItemHeader* Item);
  void FreeCachedItem(TCacheItem* CacheItem);
  void RollbackItem(TItemHeader* Item);
  void RevertItem(TItemHeader* Item);

  // ---- properties ----
  TSortColumn* IndexFields(Integer Index) const { return GetIndexField(Index); }
  Integer IndexFieldCount() const { return GetIndexFieldCount(); }
  const String& IndexFieldNames() const { return FIndexFieldNames; }
  Integer RowsFetched() const { return FRowsFetched; }
  TItemHeader* GetFirstItem() const { return FirstItem; }
  TItemHeader* GetLastItem() const { return LastItem; }
  TItemHeader* GetCurrentItem() const { return CurrentItem; }
  Integer GetRefreshIteration() const { return FRefreshIteration; }
  TCacheItem* GetCache() const { return Cache; }

  // ---- fields in declaration order (provider record sets use them) ----
  TCacheItem* Cache = nullptr;
  TCacheItem* LastCacheItem = nullptr;
  Integer FRefreshIteration = 0;
  TCRObjectList<TSortColumn>* FIndexFields = nullptr;
  void* FCalcRecBuf = nullptr;
  void* FCalcRecBuf2 = nullptr;
  std::vector<TItemHeader*> FRecordNoCache;
  String FIndexFieldNames;
  Integer FRowsFetched = 0;
  bool FOrderSaved = false;
  TItemHeader* FirstItem = nullptr;
  TItemHeader* LastItem = nullptr;
  TItemHeader* CurrentItem = nullptr;
  TBlockManager* BlockMan = nullptr;

 protected:
  void AddRecord(void* RecBuf);
  void PackBlobs(void* Row, void* RecBuf);
  // A bookmarked item of this refresh iteration is safe to read: deleted row
  // items are parked (FDeadItems) until the next FreeData, never reused.
  bool IsLiveItem(TItemHeader* Item) const;
  void FreeCalcRecBufs();
  void QuickSort(TItemHeader* L, TItemHeader* R, bool BySavedOrder);
  void SortByKeys();
  // The sort through order-preserving key bytes (MemDataSortKeys.cpp); false,
  // having changed nothing, where it does not apply.
  bool SortByKeyBytes();
  // CompareRecords over the sort columns from index First on.
  Integer CompareColumns(void* RecBuf1, void* RecBuf2, Integer First);
  void MoveItem(TItemHeader* Item, Integer Dir);
  TCacheItem* FindCacheItem(TItemHeader* Item, TCacheItem** PrevEntry = nullptr) const;
  // A new rollback-style item holding a copy of Source's record with one
  // more reference on each complex value.
  TItemHeader* NewRecordCopy(TItemHeader* Source);
  void FreeRecordCopy(TItemHeader* Copy);
  bool HasIndexFields() const { return FIndexFields && FIndexFields->Count() > 0; }

  TItemHeader* FDeadItems = nullptr;  // deleted rows, chained through Next
  bool FItemMoved = false;             // a MoveItem changed the list order
  Integer FCacheRemovals = 0;          // entries freed so far (apply detects handler removals)
};

}  // namespace varnoth
