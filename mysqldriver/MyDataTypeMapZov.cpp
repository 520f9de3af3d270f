/*
 * Builds the MySQL data-type map. InitMyTypes registers each database type with flags saying
 * whether it takes a length and a scale. TMyConverterManager registers fetch converters from a
 * database type, sometimes limited to a length and scale range, to each field type it can be read
 * as, with an internal type in between where one is given. GetDBType derives a result column's
 * database type from its wire type code, flags, byte length and character set number. Start-up and
 * shutdown are counted under a mutex: the first start builds the single manager, the last shutdown
 * frees it, and readers reach it through an atomic pointer.
 */
#include "mysqldriver/MyDataTypeMapZov.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <span>

#include "net/MyCallZov.h"

namespace varnoth {
namespace {

// One row of the type table: the id, the name used in mapping rules, and whether a length and a
// scale are accepted.
struct TMyTypeRow {
  Word Id;
  const char* Name;
  bool Length;
  bool Scale;
};

constexpr TMyTypeRow kMyTypes[] = {
    {myBit, "Bit", true, false},
    {myTiny, "Tinyint", true, false},
    {myTinyUnsigned, "Tinyint Unsigned", true, false},
    {mySmall, "Smallint", false, false},
    {mySmallUnsigned, "Smallint Unsigned", false, false},
    {myMedium, "Mediumint", false, false},
    {myMediumUnsigned, "Mediumint Unsigned", false, false},
    {myInt, "Integer", false, false},
    {myIntUnsigned, "Integer Unsigned", false, false},
    {myBigint, "Bigint", true, false},
    {myBigintUnsigned, "Bigint Unsigned", true, false},
    {myFloat, "Float", false, false},
    {myDouble, "Double", false, false},
    {myDecimal, "Decimal", true, true},
    {myDate, "Date", false, false},
    {myTime, "Time", false, false},
    {myDatetime, "Datetime", false, false},
    {myTimestamp, "Timestamp", true, false},
    {myYear, "Year", true, false},
    {myChar, "Char", true, false},
    {myVarchar, "Varchar", true, false},
    {myBinary, "Binary", true, false},
    {myVarbinary, "Varbinary", true, false},
    {myTinyBlob, "TinyBlob", false, false},
    {myBlob, "Blob", false, false},
    {myTinyText, "TinyText", false, false},
    {myText, "Text", false, false},
    {myEnum, "Enum", false, false},
    {mySet, "Set", false, false},
};

// The integer destinations of a fetch converter row, in registration order.
constexpr Word kI7[] = {dtBoolean, dtInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64};
constexpr std::span<const Word> I7{kI7};
// I6 drops the first entry, dtBoolean, so the bigint and decimal rows below get dtInt8 through
// dtInt64 but no Boolean converter.
constexpr std::span<const Word> I6 = I7.subspan(1);

// This lock serializes start-up and shutdown and guards the counter below, while TheManager is
// atomic so MyConverterManager can read it without the lock.
std::mutex MyTypeMapLock;
int MyTypeMapStarts = 0;  // guarded by MyTypeMapLock
std::atomic<TMyConverterManager*> TheManager{nullptr};

// The flag is cast to Cardinal, and the result is true when any of its bits is set in flags.
bool FlagSet(Cardinal flags, Integer flag) { return (flags & Cardinal(flag)) != 0; }

}  // namespace

void InitMyTypes() {
  for (const auto& t : kMyTypes) DBTypeInfos.Add(t.Id, t.Name, t.Length, t.Scale);
}

// The three helpers differ in what they pass: range gives length and scale bounds plus an internal
// type, into gives only an internal type, and same gives neither.
TMyConverterManager::TMyConverterManager() {
  // One converter per destination; bounds -1 are open.
  auto range = [this](Word dbType, Integer lenMin, Integer lenMax, Integer scaleMin, Integer scaleMax,
                      std::span<const Word> dests, Word internal) {
    for (Word d : dests) AddFetchConverter(dbType, lenMin, lenMax, scaleMin, scaleMax, d, internal, nullptr, nullptr);
  };
  auto same = [this](Word dbType, std::initializer_list<Word> dests) {
    for (Word d : dests) AddFetchConverter(dbType, d);
  };
  auto into = [this](Word dbType, std::initializer_list<Word> dests, Word internal) {
    for (Word d : dests) AddFetchConverter(dbType, d, internal, nullptr, nullptr);
  };

  // Bit columns are split by length: BIT(5) falls in 1..8, so each of the seven destinations reads
  // it through dtUInt16, while BIT(40) goes through dtInt64.
  range(myBit, 1, 8, -1, -1, I7, dtUInt16);
  range(myBit, 9, 32, -1, -1, I7, dtUInt32);
  range(myBit, 33, 64, -1, -1, I7, dtInt64);
  range(myTiny, 1, 4, -1, -1, I7, dtInt8);
  range(myTiny, 5, -1, -1, -1, I7, dtInt16);
  range(myTinyUnsigned, 1, 3, -1, -1, I7, dtUInt8);
  range(myTinyUnsigned, 4, -1, -1, -1, I7, dtUInt16);
  // A bigint with length 1..9 is read through dtInt32 and one with length 10..20 through dtInt64,
  // for either signedness.
  range(myBigint, 1, 9, -1, -1, I6, dtInt32);
  range(myBigint, 10, 20, -1, -1, I6, dtInt64);
  range(myBigintUnsigned, 1, 9, -1, -1, I6, dtInt32);
  range(myBigintUnsigned, 10, 20, -1, -1, I6, dtInt64);
  same(myBigintUnsigned, {dtFMTBCD, dtString});
  // These three rows match only scale 0. DECIMAL(7,0) falls in 5..9 and is read through dtInt32,
  // while DECIMAL(7,2) matches none of them and has only the unbounded converters on the next
  // line.
  range(myDecimal, 1, 4, 0, 0, I6, dtInt16);
  range(myDecimal, 5, 9, 0, 0, I6, dtInt32);
  range(myDecimal, 10, -1, 0, 0, I6, dtInt64);
  same(myDecimal, {dtString, dtFloat, dtBCD, dtFMTBCD});
  same(myMediumUnsigned, {dtUInt32});
  same(myTime, {dtDateTime});
  into(myTime, {dtDate, dtBytes, dtVarBytes}, dtDateTime);
  into(myChar, {dtBytes, dtVarBytes}, dtString);
  same(myChar, {dtString, dtWideString});
  into(myVarchar, {dtBytes, dtVarBytes}, dtString);
  same(myVarchar, {dtString, dtWideString});
  same(myBinary, {dtBytes, dtVarBytes, dtString, dtWideString});
  same(myVarbinary, {dtBytes, dtVarBytes, dtString, dtWideString});
  same(myEnum, {dtString, dtWideString});
  same(mySet, {dtString, dtWideString});
  // Each of the four blob and text types can be read as memo or wide memo directly, and as a
  // string or wide string through the matching memo type.
  for (Word t : {myTinyBlob, myBlob, myTinyText, myText}) {
    same(t, {dtMemo, dtWideMemo});
    into(t, {dtString}, dtMemo);
    into(t, {dtWideString}, dtWideMemo);
  }
}

// The column counts as binary-charset only when BINARY_FLAG is set and charsetNr is 63. Only the
// VARCHAR, VAR_STRING and STRING cases use this; the blob cases look at the flag alone.
Word TMyConverterManager::GetDBType(Word fieldType, Integer lengthInBytes, Cardinal flags, Integer charsetNr) {
  const bool isUnsigned = FlagSet(flags, UNSIGNED_FLAG);
  const bool isBinary = FlagSet(flags, BINARY_FLAG);
  const bool binaryCharset = isBinary && charsetNr == 63;
  switch (fieldType) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return myDecimal;
    case MYSQL_TYPE_TINY: return isUnsigned ? myTinyUnsigned : myTiny;
    case MYSQL_TYPE_SHORT: return isUnsigned ? mySmallUnsigned : mySmall;
    case MYSQL_TYPE_LONG: return isUnsigned ? myIntUnsigned : myInt;
    case MYSQL_TYPE_FLOAT: return myFloat;
    case MYSQL_TYPE_DOUBLE: return myDouble;
    // A column of the NULL type is reported as a varchar.
    case MYSQL_TYPE_NULL: return myVarchar;
    case MYSQL_TYPE_TIMESTAMP: return myTimestamp;
    case MYSQL_TYPE_LONGLONG: return isUnsigned ? myBigintUnsigned : myBigint;
    case MYSQL_TYPE_INT24: return isUnsigned ? myMediumUnsigned : myMedium;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return myDate;
    case MYSQL_TYPE_TIME: return myTime;
    case MYSQL_TYPE_DATETIME: return myDatetime;
    case MYSQL_TYPE_YEAR: return myYear;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return binaryCharset ? myVarbinary : myVarchar;
    case MYSQL_TYPE_BIT: return myBit;
    case MYSQL_TYPE_ENUM: return myEnum;
    case MYSQL_TYPE_SET: return mySet;
    case MYSQL_TYPE_TINY_BLOB: return isBinary ? myTinyBlob : myTinyText;
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_GEOMETRY:
      // Blob-like codes, GEOMETRY included, are chosen by byte length and the binary flag: a
      // binary column of length 255 becomes myTinyBlob and one of 65535 becomes myBlob.
      if (lengthInBytes <= 255) return isBinary ? myTinyBlob : myTinyText;
      return isBinary ? myBlob : myText;
    case MYSQL_TYPE_STRING:
      // The tests run in order, so a binary-charset column is myBinary even if ENUM_FLAG is set,
      // and a column with both ENUM_FLAG and SET_FLAG becomes myEnum.
      if (binaryCharset) return myBinary;
      if (FlagSet(flags, ENUM_FLAG)) return myEnum;
      if (FlagSet(flags, SET_FLAG)) return mySet;
      return myChar;
    // An unknown code yields 0, which is not a registered MySQL type id.
    default: return 0;
  }
}

TConverterManager& TMyMapRules::GetConverterManager() const {
  TMyConverterManager* m = MyConverterManager();
  // The manager is null before the first start-up and after the last shutdown, and using the rules
  // then raises this error instead of dereferencing null.
  if (!m) throw EDataTypeMappingError("The MySQL type map is not started");
  return *m;
}

TMyConverterManager* MyConverterManager() { return TheManager.load(std::memory_order_acquire); }

void StartUpMyDataTypeMap() {
  std::lock_guard lock(MyTypeMapLock);
  // With the post-increment, only the caller that sees 0 builds the types and the manager, and
  // every later start only raises the count.
  if (MyTypeMapStarts++ > 0) return;
  InitMyTypes();
  // The release store publishes a fully built manager to the acquire load in MyConverterManager.
  TheManager.store(new TMyConverterManager, std::memory_order_release);
}

void ShutDownMyDataTypeMap() {
  std::lock_guard lock(MyTypeMapLock);
  // A shutdown with the count already at 0 returns without changing it, and only the call that
  // brings the count from 1 to 0 frees the manager.
  if (MyTypeMapStarts == 0 || --MyTypeMapStarts > 0) return;
  // The pointer is swapped to null before the delete, so later loads see null rather than the
  // freed object.
  delete TheManager.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace varnoth
