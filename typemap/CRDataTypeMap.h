// Data type mapping: the registry of a provider's database types, the rules
// that present a column as another internal data type, the converter manager
// that finds fetch and on-demand converters, and the value converters' calling
// convention with their shared writing helpers.
#pragma once

#include <memory>
#include <vector>

#include "core/CRTypes.h"
#include "core/MemDataTypes.h"
#include "platform/Bcd.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Types.h"

namespace varnoth {

// Only named here; converters reach it through TConvertInfo::StringHeap and through the heap
// argument of the Ext writers and of InternalCopyToExtVarBytes.
class TStringHeap;

// ---- conversion statuses ---------------------------------------------------------
enum TConvertStatus : Byte {
  // Zero is success, so any nonzero status is a failure or truncation.
  csSuccess = 0,
  csBinaryTruncated = 1,
  csStringTruncated = 2,
  csDataTruncated = 3,
  csFractionTruncated = 4,
  csInvalidBinaryValue = 5,
  csInvalidBlobValue = 6,
  csInvalidDataMapping = 7,
  csInvalidValueScale = 8,
  csValueOverflow = 9,
  csValueOutOfRange = 10,
  csInvalidBooleanValue = 11,
  csInvalidGUIDValue = 12,
  csInvalidIntervalValue = 13,
  csInvalidDateTimeValue = 14,
  csInvalidSQLTimeStampValue = 15,
  csInvalidIntegerValue = 16,
  csInvalidNumericValue = 17,
};
// Must stay one more than the highest enumerator (csInvalidNumericValue = 17), because
// ConvertStatusErrors is sized by this constant and indexed by status; a new status needs this
// raised and a message added.
inline constexpr int ConvertStatusCount = 18;
// Message formats indexed by status; each takes the offending value's text.
extern const char* const ConvertStatusErrors[ConvertStatusCount];
// The status's message for one value ("" for csSuccess).
String ConvertStatusMessage(TConvertStatus status, const String& valueText);

// The one argument of every converter. Lengths count characters or bytes;
// for dtBCD and dtFMTBCD destinations DestLen is the precision.
struct TConvertInfo {
  // Needed by converters that write through the Ext helpers, which take a heap as their first
  // argument.
  TStringHeap* StringHeap = nullptr;
  // The helpers start reading at Source plus SourceOffset, counted in the same units as SourceLen.
  void* Source = nullptr;
  Integer SourceOffset = 0;
  // The helpers take the lengths as Integer&, so a call may change SourceLen and DestLen as well
  // as read them.
  Integer SourceLen = 0;
  Integer SourceScale = 0;
  void* Dest = nullptr;
  Integer DestOffset = 0;
  Integer DestLen = 0;
  // For dtBCD destinations this indexes DecValue, whose table covers scales 0 to 3 only.
  Integer DestScale = 0;
  // Forwarded unchanged as the ignoreConvertErrors argument of every helper below.
  bool IgnoreConvertErrors = false;
  String Format;
};

using TConvertProcedure = TConvertStatus (*)(TConvertInfo& info);
using TCalcSizeFunc = Integer (*)(Integer value);

// ---- exceptions ----------------------------------------------------------------------
class EDataTypeMappingError : public Exception {
 public:
  // The default message is only for the case where no detail is available.
  EDataTypeMappingError() : Exception("Unexpected data type mapping error") {}
  explicit EDataTypeMappingError(String message) : Exception(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EDataTypeMappingError"; }
};
VARNOTH_EXCEPTION(EInvalidMapRuleExpression, EDataTypeMappingError);
VARNOTH_EXCEPTION(EUnsupportedDataTypeMapping, EDataTypeMappingError);
VARNOTH_EXCEPTION(EInvalidDBTypeMapping, EDataTypeMappingError);
VARNOTH_EXCEPTION(EInvalidFieldTypeMapping, EDataTypeMappingError);
VARNOTH_EXCEPTION(EDataMappingError, EDataTypeMappingError);

// ---- database type registry -------------------------------------------------------
struct TDBTypeInfo {
  // Codes are grouped by hundreds: DBProvider drops the last two digits, so code 1507 belongs to
  // group 1500 and code 99 to group 0.
  Word DBType = 0;
  String Name;
  bool Length = false;
  bool Scale = false;
  // Integer division then multiplication: 1507 / 100 = 15, and 15 * 100 = 1500.
  Word DBProvider() const { return Word(DBType / 100 * 100); }
};

class TDBTypeInfos {
 public:
  Integer Count() const { return FItems.Count(); }
  TDBTypeInfo* TypeInfos(Integer index) const { return FItems[index]; }
  // An already registered code keeps its first entry.
  void Add(Word dbType, const String& name, bool length, bool scale);
  void Delete(Integer index) { FItems.Delete(index); }
  void Clear() { FItems.Clear(); }
  TDBTypeInfo* FindTypeInfo(Word dbType) const;
  // Name trimmed and compared ignoring case; dbProvider 0 = any provider group.
  TDBTypeInfo* FindTypeInfo(const String& name, Word dbProvider) const;
  // A new, unraised error for an unacceptable rule; nullptr when acceptable.
  std::unique_ptr<EInvalidDBTypeMapping> Check(Word dbType, Integer lengthMin, Integer lengthMax,
                                               Integer scaleMin, Integer scaleMax, bool isDBTypeRequired) const;

 private:
  TCRObjectList<TDBTypeInfo> FItems;
};

// The process-wide registry the provider fills at start-up.
extern TDBTypeInfos DBTypeInfos;

// ---- mapping rules ---------------------------------------------------------------------
class TMapRule {
 public:
  virtual ~TMapRule() = default;
  String FieldName;
  Word DBType = 0;
  Integer DBLengthMin = -1;
  Integer DBLengthMax = -1;
  Integer DBScaleMin = -1;
  Integer DBScaleMax = -1;
  Integer FieldLength = -1;
  Integer FieldScale = -1;
  String Format;
  bool IgnoreErrors = false;
  // The same hundreds grouping as TDBTypeInfo::DBProvider, so a rule and a registry entry with
  // codes 1501 and 1549 share group 1500.
  Word DBProvider() const { return Word(DBType / 100 * 100); }
  // TCRMapRule overrides AssignTo but not AssignToRule, so only AssignTo can reach its extra
  // DataType field.
  virtual void AssignTo(TMapRule& dest) const;
  virtual void AssignToRule(TMapRule& dest) const;
};

class TCRMapRule : public TMapRule {
 public:
  // The internal data type the matched column is presented as.
  Word DataType = 0;
  void AssignTo(TMapRule& dest) const override;
};

class TConverterManager;

// Rules live in unique_ptr entries and the list cannot be copied, so pointers from Items, Add,
// AddRule and the Detect methods stay valid when the vector grows, until Clear or destruction.
class TCRMapRules {
 public:
  TCRMapRules() = default;
  TCRMapRules(const TCRMapRules&) = delete;
  TCRMapRules& operator=(const TCRMapRules&) = delete;
  virtual ~TCRMapRules() = default;

  bool Enabled = true;
  bool IgnoreInvalidRules = false;

  Integer Count() const { return Integer(FItems.size()); }
  // Uses at(), so an index outside 0..Count()-1 throws std::out_of_range instead of reading past
  // the vector.
  TCRMapRule* Items(Integer index) const { return FItems.at(size_t(index)).get(); }
  void Clear() { FItems.clear(); }
  // Appends a new item of the list's rule class.
  TCRMapRule* Add();

  // nullptr when the rule was invalid and IgnoreInvalidRules is set.
  TCRMapRule* AddRule(const String& fieldName, Word dbType, Integer dbLengthMin, Integer dbLengthMax,
                      Integer dbScaleMin, Integer dbScaleMax, Word dataType, Integer fieldLength,
                      Integer fieldScale, bool ignoreErrors, const String& format);
  TCRMapRule* DetectFieldNameMapRule(const String& fieldName, Word dbType, Integer dbLength, Integer dbScale) const;
  TCRMapRule* DetectDBTypeMapRule(Word dbType, Integer dbLength, Integer dbScale) const;
  // Static: tests one rule against a column's type, length and scale without reading the list or
  // its flags.
  static bool CheckSQLType(const TCRMapRule& rule, Word dbType, Integer dbLength, Integer dbScale);
  String CheckFormat(const TCRMapRule& rule, const String& format) const;

  // The item class: concrete lists return their own rule type.
  virtual std::unique_ptr<TCRMapRule> GetMapRuleClass() const { return std::make_unique<TCRMapRule>(); }
  // The manager supplying default formats; every concrete list overrides it.
  virtual TConverterManager& GetConverterManager() const;

 private:
  // Kept in the order of addition; Clear destroys every rule at once.
  std::vector<std::unique_ptr<TCRMapRule>> FItems;
};

// ---- converters and their dictionaries -------------------------------------------------
class TFetchConverter {
 public:
  // Together with the four bounds below this describes which database columns the converter
  // accepts.
  Word DBType = 0;
  Integer DBLengthMin = -1;
  Integer DBLengthMax = -1;
  Integer DBScaleMin = -1;
  Integer DBScaleMax = -1;
  // DestDataType and InternalDataType are separate fields, so a fetched value can be held in one
  // type while presented as another.
  Word DestDataType = 0;
  Word InternalDataType = 0;
  TCalcSizeFunc CalcLength = nullptr;
  TCalcSizeFunc CalcScale = nullptr;
};

class TOnDemandConverter {
 public:
  Word SourceDataType = 0;
  Word DestDataType = 0;
  TCalcSizeFunc CalcLength = nullptr;
  TCalcSizeFunc CalcScale = nullptr;
  TConvertProcedure GetDataConverter = nullptr;
  TConvertProcedure PutDataConverter = nullptr;
  // Copy-constructs a new heap object; the class holds only type codes and function pointers, so
  // the copy shares the same functions, and the result belongs to whoever stores it, such as a
  // dictionary.
  TOnDemandConverter* Clone() const { return new TOnDemandConverter(*this); }
};

// Open addressing with linear probing on a hash of two 16-bit keys. Owns the
// converters it holds.
class TConverterDictionary {
 public:
  struct Item {
    // Because 0 marks an empty slot, a stored entry's code has to differ from 0 for a lookup to
    // tell it from free space.
    Integer HashCode = 0;  // 0 = empty slot
    // Untyped so one table serves both converter kinds; only the subclass's FreeValue knows the
    // real type.
    void* Value = nullptr;
  };

  // The two dictionaries in TConverterManager are built with 256 and 1024.
  explicit TConverterDictionary(Integer capacity = 0);
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;
  virtual ~TConverterDictionary() = default;

  Integer Count() const { return FCount; }
  // The slot vector's size is the capacity; Count is the number of occupied slots and is at most
  // this.
  Integer Capacity() const { return Integer(FItems.size()); }
  Integer GrowThreshold() const { return FGrowThreshold; }
  const std::vector<Item>& Items() const { return FItems; }

  void SetCapacity(Integer n);
  void Grow();
  virtual void Rehash(Integer newCapacity);
  Integer GetRehashBucketIndex(Integer hashCode) const;

  static Integer Hash(Word k1, Word k2);

 protected:
  // Frees one held converter.
  virtual void FreeValue(void* value) = 0;
  void DoClear();

  std::vector<Item> FItems;
  Integer FCount = 0;
  Integer FGrowThreshold = 0;
};

class TFetchConverterDictionary : public TConverterDictionary {
 public:
  using TConverterDictionary::TConverterDictionary;
  // Calls Clear here because during the base destructor a virtual call no longer reaches this
  // class's FreeValue; without it the held converters would not be freed.
  ~TFetchConverterDictionary() override { Clear(); }
  void Clear() { DoClear(); }
  // Takes ownership: the object is later destroyed with delete as a TFetchConverter*, so it must
  // come from new of exactly that type.
  void Add(TFetchConverter* converter);
  TFetchConverter* FindItem(Word dbType, Integer dbLength, Integer dbScale, Word destDataType) const;

 protected:
  // The cast is only correct because Add accepts nothing but TFetchConverter pointers.
  void FreeValue(void* value) override { delete static_cast<TFetchConverter*>(value); }
};

class TOnDemandConverterDictionary : public TConverterDictionary {
 public:
  using TConverterDictionary::TConverterDictionary;
  ~TOnDemandConverterDictionary() override { Clear(); }
  void Clear() { DoClear(); }
  // Takes ownership as with the fetch dictionary; the object must come from new as a
  // TOnDemandConverter.
  void Add(TOnDemandConverter* converter);
  TOnDemandConverter* FindItem(Word sourceDataType, Word destDataType) const;
  void Clone(Word fromDataType, Word toDataType);

 protected:
  // Matches Add's parameter type, which keeps this cast correct.
  void FreeValue(void* value) override { delete static_cast<TOnDemandConverter*>(value); }
};

// The base returns empty formats and provider 0; a provider's own manager overrides these so that
// map rules and converters get its defaults.
class TConverterManager {
 public:
  // Registers the built-in on-demand converters.
  TConverterManager();
  TConverterManager(const TConverterManager&) = delete;
  TConverterManager& operator=(const TConverterManager&) = delete;
  virtual ~TConverterManager();

  virtual String GetDateFormat() const { return {}; }
  virtual String GetTimeFormat() const { return {}; }
  virtual String GetDateTimeFormat() const { return {}; }
  // 0 is also what TDBTypeInfos::FindTypeInfo treats as any provider group.
  virtual Word GetDBProvider() const { return 0; }

  // Hands the object to FFetchConverters, which then owns and frees it.
  void AddFetchConverter(TFetchConverter* converter);
  void AddFetchConverter(Word dbType, Word destDataType);
  void AddFetchConverter(Word dbType, Word destDataType, Word internalDataType, TCalcSizeFunc calcLength,
                         TCalcSizeFunc calcScale);
  void AddFetchConverter(Word dbType, Integer dbLengthMin, Integer dbLengthMax, Integer dbScaleMin,
                         Integer dbScaleMax, Word destDataType);
  void AddFetchConverter(Word dbType, Integer dbLengthMin, Integer dbLengthMax, Integer dbScaleMin,
                         Integer dbScaleMax, Word destDataType, Word internalDataType, TCalcSizeFunc calcLength,
                         TCalcSizeFunc calcScale);
  // Ownership passes to FOnDemandConverters.
  void AddOnDemandConverter(TOnDemandConverter* converter);
  // The size functions default to nullptr, so callers that need sizes must check for them.
  void AddOnDemandConverter(Word sourceDataType, Word destDataType, TConvertProcedure getDataConverter,
                            TConvertProcedure putDataConverter, TCalcSizeFunc calcLength = nullptr,
                            TCalcSizeFunc calcScale = nullptr);
  // Frees every fetch converter, so any pointer earlier returned by DetectFetchConverter is left
  // dangling.
  void ClearFetchMappers() { FFetchConverters.Clear(); }
  // Also frees the built-in converters the constructor registered; DetectOnDemandConverter finds
  // nothing afterwards until new ones are added.
  void ClearOnDemandConverters() { FOnDemandConverters.Clear(); }
  void CloneOnDemandConverters(Word fromDataType, Word toDataType) {
    FOnDemandConverters.Clone(fromDataType, toDataType);
  }
  // The result stays owned by the dictionary and must not be deleted by the caller.
  TFetchConverter* DetectFetchConverter(Word dbType, Integer dbLength, Integer dbScale, Word destDataType) const {
    return FFetchConverters.FindItem(dbType, dbLength, dbScale, destDataType);
  }
  TOnDemandConverter* DetectOnDemandConverter(Word sourceDataType, Word destDataType) const {
    return FOnDemandConverters.FindItem(sourceDataType, destDataType);
  }

  const TFetchConverterDictionary& FetchConverters() const { return FFetchConverters; }
  const TOnDemandConverterDictionary& OnDemandConverters() const { return FOnDemandConverters; }

 private:
  // The on-demand table starts four times larger, 1024 against 256 slots.
  TFetchConverterDictionary FFetchConverters{256};
  TOnDemandConverterDictionary FOnDemandConverters{1024};
};

// ---- size functions --------------------------------------------------------------------
struct TSizeConverters {
  // Each takes the database size and returns the field size; Size0, Size20, Size32 and GuidSize
  // ignore their argument.
  static Integer CopySize(Integer v) { return v; }
  static Integer SizeX2(Integer v) { return v * 2; }
  // Integer division truncates: 7 gives 3 and -7 gives -3.
  static Integer SizeDiv2(Integer v) { return v / 2; }
  static Integer Size0(Integer) { return 0; }
  static Integer Size20(Integer) { return 20; }
  static Integer Size32(Integer) { return 32; }
  static Integer GuidSize(Integer) { return 38; }
};

// ---- shared values ------------------------------------------------------------------------
// Divisor leaving DestScale (0..3) decimals of a dtBCD value.
inline constexpr Integer DecValue[4] = {10000, 1000, 100, 10};
// 0 with precision 8 and two places: the FMTBCD substitute.
extern const TBcd Bcd_0;
// The date and number settings copied once at start-up; only read afterwards.
const TFormatSettings& LocalFormatSettings();

// ---- shared helpers of the converters --------------------------------------------------
// Stateless. Text writers count characters, byte writers bytes; see each.
struct TDataConverters {
  // Fixed-width copies: one byte for CopyByte, two for CopyInt16, four for CopyInt32, eight for
  // CopyInt64 and pointer size for CopyPtr.
  static TConvertStatus CopyByte(TConvertInfo& info);
  static TConvertStatus CopyInt16(TConvertInfo& info);
  static TConvertStatus CopyInt32(TConvertInfo& info);
  static TConvertStatus CopyInt64(TConvertInfo& info);
  static TConvertStatus CopyPtr(TConvertInfo& info);

  // In-place text: copies from value + sourceOffset, appends a NUL.
  static TConvertStatus InternalWritePAChar(const char* value, Integer sourceOffset, Integer& sourceLen, void* dest,
                                            Integer destOffset, Integer& destLen, bool ignoreConvertErrors);
  // Unlike InternalWritePAChar it takes no offsets; reading starts at the string's first character
  // and writing at dest.
  static TConvertStatus InternalWriteAStr(const AnsiString& value, Integer& sourceLen, void* dest, Integer& destLen,
                                          bool ignoreConvertErrors);
  static TConvertStatus InternalWritePWChar(const WideChar* value, Integer sourceOffset, Integer& sourceLen,
                                            void* dest, Integer destOffset, Integer& destLen,
                                            bool ignoreConvertErrors);
  // Into a string-heap slot: a new buffer that keeps the first destOffset characters.
  static TConvertStatus InternalWriteExtPAChar(TStringHeap* heap, const char* value, Integer sourceOffset,
                                               Integer& sourceLen, void* destSlot, Integer destOffset,
                                               Integer& destLen, bool ignoreConvertErrors);
  // The wide counterpart of InternalWriteExtPAChar, with lengths in WideChar units.
  static TConvertStatus InternalWriteExtPWChar(TStringHeap* heap, const WideChar* value, Integer sourceOffset,
                                               Integer& sourceLen, void* destSlot, Integer destOffset,
                                               Integer& destLen, bool ignoreConvertErrors);
  // Byte counts rather than characters, so no terminating NUL is involved.
  static TConvertStatus InternalCopyToBytes(const void* source, Integer sourceOffset, Integer& sourceLen, void* dest,
                                            Integer destOffset, Integer& destLen, bool ignoreConvertErrors);
  static TConvertStatus InternalCopyToVarBytes(const void* source, Integer sourceOffset, Integer& sourceLen,
                                               void* dest, Integer destOffset, Integer& destLen,
                                               bool ignoreConvertErrors);
  // Allocates through heap like the Ext text writers, with destSlot receiving the new buffer.
  static TConvertStatus InternalCopyToExtVarBytes(TStringHeap* heap, const void* source, Integer sourceOffset,
                                                  Integer& sourceLen, void* destSlot, Integer destOffset,
                                                  Integer& destLen, bool ignoreConvertErrors);
  static TConvertStatus InternalCopyToBlob(const void* source, Integer sourceOffset, Integer& sourceLen,
                                           void* destSlot, Integer destOffset, Integer& destLen,
                                           bool ignoreConvertErrors);
  static TConvertStatus InternalAStrToMemo(const AnsiString& value, Integer sourceOffset, Integer& sourceLen,
                                           void* destSlot, Integer destOffset, Integer& destLen,
                                           bool ignoreConvertErrors);
  static TConvertStatus InternalWStrToWideMemo(const WideString& value, Integer sourceOffset, Integer& sourceLen,
                                               void* destSlot, Integer destOffset, Integer& destLen,
                                               bool ignoreConvertErrors);

  // Narrow a 64-bit value to the named width; the ranges are those of the target types, for
  // example -128..127 for Int8 and 0..255 for UInt8, so 300 does not fit either.
  static TConvertStatus InternalInt64ToInt8(Int64 value, void* dest, bool ignoreConvertErrors);
  static TConvertStatus InternalInt64ToUInt8(Int64 value, void* dest, bool ignoreConvertErrors);
  static TConvertStatus InternalInt64ToInt16(Int64 value, void* dest, bool ignoreConvertErrors);
  static TConvertStatus InternalInt64ToUInt16(Int64 value, void* dest, bool ignoreConvertErrors);
  static TConvertStatus InternalInt64ToInt32(Int64 value, void* dest, bool ignoreConvertErrors);
  static TConvertStatus InternalInt64ToUInt32(Int64 value, void* dest, bool ignoreConvertErrors);

  // value is already times 10,000.
  static TConvertStatus WriteInt64AsBCD(Int64 value, void* dest, Integer destLen, Integer destScale,
                                        bool ignoreConvertErrors);
  static TConvertStatus InternalExtendedToBCD(double value, void* dest, Integer destLen, Integer destScale,
                                              bool ignoreConvertErrors);
  // The source TBcd is passed by value, so nothing the call does to it reaches the caller.
  static TConvertStatus InternalBCDToFMTBCD(TBcd bcd, void* dest, Integer destLen, Integer destScale,
                                            bool ignoreConvertErrors);

  // The text is read with the given format and the result goes to dest.
  static TConvertStatus InternalStrToDate(const String& value, const String& format, void* dest,
                                          bool ignoreConvertErrors);
  static TConvertStatus InternalStrToTime(const String& value, const String& format, void* dest,
                                          bool ignoreConvertErrors);
  // Unlike the other helpers it reports success as a bool and returns the parsed value through
  // dateTime.
  static bool ConvertStrToDateTime(const String& value, const String& format, TDateTime& dateTime);
  static String CheckDateTimeFormat(const String& format, Integer maxLength);
  // Returns a new string; the number passed in is const and left unchanged.
  static String ChangeDecimalSeparator(const String& number, char separator = '\0');
};

}  // namespace varnoth
