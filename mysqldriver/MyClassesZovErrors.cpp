// EMyError and the unit routines shared by the connection, the record set
// and the statement writers: type mapping, UTF-8 decoding, names.
#include <atomic>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyConstsZov.h"
#include "mysqldriver/MyParserZov.h"
#include "core/CRFunctions.h"
#include "core/MemDataTypes.h"
#include "net/MySqlErrorsZov.h"
#include "platform/SysUtils.h"

namespace varnoth {

// Read by AppendValue in the literals unit: when true and the server's primary version is 5 or
// higher, boolean parameters are written as b'1'/b'0' instead of 1/0.
bool __UseNewBooleanParamType = false;
Integer SizeForFieldsWithZeroLength = 65530;
bool __Strings65535ToMemo = true;
// CheckDirParam prefixes only a --basedir value that starts with '.' with this folder; while it is
// empty such values are left as they are.
String CurrentProjectOutputDir;

namespace {

// The last run of decimal digits of a text, 0 when there is none or it does
// not fit: a syntax error's message ends with its line number.
Integer LastNumber(const String& Text) {
  size_t end = Text.size();
  while (end > 0 && (Text[end - 1] < '0' || Text[end - 1] > '9')) --end;
  size_t begin = end;
  while (begin > 0 && Text[begin - 1] >= '0' && Text[begin - 1] <= '9') --begin;
  Int64 value = 0;
  for (size_t i = begin; i < end; ++i) {
    value = value * 10 + (Text[i] - '0');
    // Checked after every digit, so a long run returns 0 as soon as it passes 0x7FFFFFFF, before
    // the Int64 multiply could overflow.
    if (value > 0x7FFFFFFF) return 0;
  }
  return Integer(value);
}

}  // namespace

EMyError::EMyError(Integer ErrorCode, String Msg) : EDAError(ErrorCode, std::move(Msg)) {
  // Only parse errors get a line number; for other codes FLineNumber is not touched here.
  if (ErrorCode == ER_PARSE_ERROR) FLineNumber = LastNumber(Message());
}

// True only for the four connection-loss and shutdown codes listed; every other code, including a
// duplicate key, is not fatal.
bool EMyError::IsFatalError() const {
  switch (FErrorCode) {
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_GONE_ERROR:
    case ER_SERVER_SHUTDOWN: return true;
    default: return false;
  }
}

bool EMyError::IsKeyViolation() const { return FErrorCode == ER_DUP_ENTRY; }

void ConvertMySQLTypeToInternalFormat(Byte MySQLType, Integer FieldLengthInBytes, Integer Decimals, Integer CharsetNr,
                                      bool IsBinary, bool IsUnsigned, bool EnableBoolean, bool OptimizedBigInt,
                                      bool BinaryAsString, bool UseUnicode, bool EnableBCD, bool EnableFMTBCD,
                                      bool CheckPrecision, Word& InternalType, bool& Fixed) {
  Fixed = false;
  // Byte types need the binary flag and charset number 63 together, and BinaryAsString turns them
  // back into text; the blob cases below look at IsBinary alone.
  const bool binaryColumn = IsBinary && CharsetNr == 63 && !BinaryAsString;
  switch (MySQLType) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      if (CheckPrecision) {
        // Precision is the length less one, and less one more when there are decimals: length 12
        // with 2 decimals gives 10, which takes dtBCD because 10 <= 14 and 2 <= 4.
        Integer precision = FieldLengthInBytes - 1;
        if (Decimals > 0) --precision;
        if (EnableBCD && precision <= 14 && Decimals <= 4)
          InternalType = dtBCD;
        else
          InternalType = EnableFMTBCD ? dtFMTBCD : dtFloat;
      } else {
        // Without the precision check FMTBCD wins over BCD, and float is the fallback when neither
        // is enabled.
        InternalType = EnableFMTBCD ? dtFMTBCD : EnableBCD ? dtBCD : dtFloat;
      }
      break;
    case MYSQL_TYPE_TINY:
      if (FieldLengthInBytes == 1 && EnableBoolean)
        InternalType = dtBoolean;
      else
        InternalType = IsUnsigned ? dtUInt8 : dtInt8;
      break;
    case MYSQL_TYPE_SHORT: InternalType = IsUnsigned ? dtUInt16 : dtInt16; break;
    case MYSQL_TYPE_LONG: InternalType = IsUnsigned ? dtUInt32 : dtInt32; break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: InternalType = dtFloat; break;
    case MYSQL_TYPE_NULL: InternalType = dtString; break;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME: InternalType = dtDateTime; break;
    case MYSQL_TYPE_LONGLONG:
      // With OptimizedBigInt a BIGINT whose length is at most 11 is narrowed to dtInt32; otherwise
      // it stays dtInt64.
      InternalType = FieldLengthInBytes <= 11 && OptimizedBigInt ? dtInt32 : dtInt64;
      break;
    case MYSQL_TYPE_INT24: InternalType = dtInt32; break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: InternalType = dtDate; break;
    case MYSQL_TYPE_TIME: InternalType = dtTime; break;
    case MYSQL_TYPE_YEAR: InternalType = dtUInt16; break;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: InternalType = binaryColumn ? dtVarBytes : dtString; break;
    case MYSQL_TYPE_BIT: InternalType = FieldLengthInBytes < 32 && OptimizedBigInt ? dtInt32 : dtInt64; break;
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET: InternalType = dtString; break;
    case MYSQL_TYPE_STRING:
      InternalType = binaryColumn ? dtBytes : dtString;
      Fixed = true;
      break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_GEOMETRY: InternalType = IsBinary ? dtBlob : dtMemo; break;
    default: AssertionFailed(Format(SUnknownMySQLDataType, Integer(MySQLType)), __FILE__, __LINE__);
  }
  // Runs after the switch, so every path that ended in dtString or dtMemo, including NULL, ENUM
  // and SET, gets the wide type; byte and blob types are unchanged.
  if (UseUnicode) {
    if (InternalType == dtString)
      InternalType = dtWideString;
    else if (InternalType == dtMemo)
      InternalType = dtWideMemo;
  }
}

// Returns the bytes written to Dest, counting the terminator only when AddNull; a MaxDestBytes
// below 2 writes nothing and returns 0.
Cardinal Utf8ToWs(WideChar* Dest, Cardinal MaxDestBytes, const char* Source, Cardinal SourceBytes, bool AddNull) {
  const Cardinal maxChars = MaxDestBytes / 2;
  if (maxChars == 0) return 0;
  // Counts the terminator it always writes; 0 when the text does not fit.
  Cardinal written = SourceBytes > 0 ? Utf8ToUnicode(Dest, maxChars, Source, SourceBytes) : 0;
  if (written == 0 && SourceBytes > 0) {
    // Too long: the longest prefix of whole characters that leaves room for
    // the terminator.
    Cardinal units = 0;
    Cardinal bytes = 0;
    while (bytes < SourceBytes) {
      const Byte lead = Byte(Source[bytes]);
      // Width comes from the lead byte alone; a four-byte sequence needs a surrogate pair, two
      // UTF-16 units, any other sequence one.
      const Cardinal width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      const Cardinal need = width == 4 ? 2 : 1;
      // maxChars - 1 keeps a slot for the terminator, and a sequence cut off by the end of Source
      // also stops the scan: "abcd" with maxChars 4 stops after "abc".
      if (units + need > maxChars - 1 || bytes + width > SourceBytes) break;
      units += need;
      bytes += width;
    }
    written = bytes > 0 ? Utf8ToUnicode(Dest, maxChars, Source, bytes) : 0;
  }
  // A written count of 0 or 1 means no characters; Dest still gets a terminator, and the result is
  // 2 with AddNull or 0 without.
  if (written <= 1) {
    Dest[0] = 0;
    return AddNull ? 2 : 0;
  }
  // written includes the terminator, so without AddNull one unit is dropped: "abc" gives written 4
  // and returns 8 or 6 bytes.
  return (AddNull ? written : written - 1) * 2;
}

// Rewrites one directory parameter in EmbParams in place; an absent or empty value is left as it
// is.
void CheckDirParam(TStrings& EmbParams, const String& ParamName) {
  String value = EmbParams.Values(ParamName);
  if (value.empty()) return;
  // A leading "/" makes the path absolute on this platform and is kept (the
  // server would take the rest as relative to its base folder); a leading
  // backslash goes.
  if (value[0] == '\\') value.erase(0, 1);
  // Only a --basedir value beginning with '.' is joined to CurrentProjectOutputDir, with a
  // backslash unless the folder already ends in one; the loop below then turns every backslash
  // into '/', so C:\out and .\data give C:/out/./data.
  if (ParamName == "--basedir" && !value.empty() && value[0] == '.' && !CurrentProjectOutputDir.empty())
    value = CurrentProjectOutputDir + (CurrentProjectOutputDir.back() == '\\' ? "" : "\\") + value;
  for (char& c : value)
    if (c == '\\') c = '/';
  EmbParams.SetValues(ParamName, value);
}

// Blob, memo and wide memo count as large; strings and byte types do not. ParamDesc must not be
// null.
bool IsLargeDataTypeUsed(const TParamDesc* ParamDesc) {
  const Word dataType = ParamDesc->GetDataType();
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

namespace {

// The unit's process-wide dialect object, built by StartUpMyClasses and
// read-only until ShutDownMyClasses.
std::atomic<TMySQLInfo*> GMySQLInfo{nullptr};

}  // namespace

// Asserts when called before StartUpMyClasses or after ShutDownMyClasses, since both of those
// states leave the pointer null.
TMySQLInfo* MySQLInfo() {
  TMySQLInfo* info = GMySQLInfo.load(std::memory_order_acquire);
  Assert(info != nullptr, "MyClasses: used before StartUpMyClasses");
  return info;
}

// After the keywords and the type map (StartUpMySQL).
void StartUpMyClasses() {
  // Once the pointer is set, later calls keep the first object; the release store pairs with the
  // acquire loads in MySQLInfo, so readers see a fully built object.
  if (!GMySQLInfo.load(std::memory_order_acquire))
    GMySQLInfo.store(NewObject<TMySQLInfo>(&TMyParser::Create), std::memory_order_release);
}

void ShutDownMyClasses() {
  // The exchange clears the shared pointer before the object is freed, so a later MySQLInfo call
  // asserts instead of reaching freed memory, and a second shutdown finds null.
  TMySQLInfo* info = GMySQLInfo.exchange(nullptr, std::memory_order_acq_rel);
  FreeAndNil(info);
}

String GenerateTableName(const String& CatalogName, const String& TableName, const String& DefaultCatalogName) {
  TMySQLInfo* info = MySQLInfo();
  // The catalog is added only when it is given and differs from the default: ("shop", "orders",
  // "main") gives shop.orders, while ("main", "orders", "main") gives only orders; QuoteIfNeed
  // quotes each part only where it needs quoting.
  if (!CatalogName.empty() && CatalogName != DefaultCatalogName)
    return Format("%s.%s", info->QuoteIfNeed(CatalogName), info->QuoteIfNeed(TableName));
  return Format("%s", info->QuoteIfNeed(TableName));
}

}  // namespace varnoth
