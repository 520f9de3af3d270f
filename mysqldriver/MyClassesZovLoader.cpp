// The MySQL loader: rows rendered once into a reused row builder and
// appended to one statement builder, sent as plain queries.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace varnoth {

TMySQLLoader::TMySQLLoader() = default;

TMySQLLoader::~TMySQLLoader() { ReleaseValues(); }

void TMySQLLoader::SetConnection(TCRConnection* Value) {
  TCRLoader::SetConnection(Value);
  FMyConnection = static_cast<TMySQLConnection*>(Value);
}

void TMySQLLoader::FillColumn(TCRLoaderColumn* Column, TFieldDesc* FieldDesc) {
  TCRLoader::FillColumn(Column, FieldDesc);
  if (Column->FDataType == dtBoolean) Column->FDataType = dtInteger;
}

bool TMySQLLoader::SetProp(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prLock: FLock = VarToBool(Value); return true;
    case prDelayed: FDelayed = VarToBool(Value); return true;
    case prRowsPerQuery: FRowsPerQuery = VarToInteger(Value); return true;
    case prDuplicateKeys: {
      const Integer v = VarToInteger(Value);
      if (v < _dkNone || v > _dkReplace) throw Exception("Invalid DuplicateKeys value " + IntToStr(v));
      FDuplicateKeys = _TMyDuplicateKeys(v);
      return true;
    }
    default: return TCRLoader::SetProp(Prop, Value);
  }
}

bool TMySQLLoader::GetProp(Integer Prop, Variant& Value) {
  switch (Prop) {
    case prLock: Value = FLock; return true;
    case prDelayed: Value = FDelayed; return true;
    case prRowsPerQuery: Value = FRowsPerQuery; return true;
    case prDuplicateKeys: Value = Integer(FDuplicateKeys); return true;
    default: return TCRLoader::GetProp(Prop, Value);
  }
}

void TMySQLLoader::Prepare() {
  TCRLoader::Prepare();
  Assert(FMyConnection != nullptr, "MyClassesZov: loader without connection");

  String columns;
  for (Integer i = 0; i < FColumns->Count(); ++i) {
    if (i > 0) columns += ", ";
    const String& name = FColumns->Column(i)->FName;
    columns += FQuoteNames ? MySQLInfo()->Quote(name) : MySQLInfo()->QuoteIfNeed(name);
  }

  static constexpr const char* kHeads[3][2] = {
      {"INSERT INTO ", "INSERT DELAYED INTO "},
      {"INSERT IGNORE INTO ", "INSERT DELAYED IGNORE INTO "},
      {"REPLACE INTO ", "REPLACE DELAYED INTO "},
  };
  FInsHeader = String(kHeads[FDuplicateKeys][FDelayed ? 1 : 0]) + FTableName + " (" + columns + ") VALUES ";
  FInsHeaderBytes =
      FMyConnection->UseUnicode() ? AnsiString(FInsHeader.data(), FInsHeader.size()) : StringToAnsi(FInsHeader);
  Clear();

  ReleaseValues();
  FValues.assign(size_t(FColumns->Count()), Variant());
  FTexts.resize(size_t(FColumns->Count()));
  FIsText.assign(size_t(FColumns->Count()), false);

  if (FLock) {
    const String lock = "LOCK TABLES " + FTableName + " WRITE";
    ExecSQL(FMyConnection->UseUnicode() ? AnsiString(lock.data(), lock.size()) : StringToAnsi(lock));
  }
}

void TMySQLLoader::Reset() {
  FInsHeader.clear();
  FInsHeaderBytes.clear();
  FInsHeaderLen = 0;
  FBuffer.SetLength(0);
  ReleaseValues();
  TCRLoader::Reset();
}

void TMySQLLoader::ReleaseValues() {
  for (Variant& value : FValues) {
    DoReleaseObjectRef(value);
    value.Clear();
  }
  std::fill(FIsText.begin(), FIsText.end(), false);
}

void TMySQLLoader::Clear() {
  FBuffer.SetLength(0);
  FBuffer.Append(AnsiStringView(FInsHeaderBytes));
  FInsHeaderLen = Integer(FInsHeaderBytes.size());
}

void TMySQLLoader::ExecSQL(AnsiStringView Text) {
  TMySQLAPI* api = FMyConnection->MySQLAPI();
  MYSQL h = FMyConnection->MySQL();
  Variant timeout;
  FMyConnection->GetProp(prConnectionTimeout, timeout);
  api->SetTimeout(h, VarToInteger(timeout));
  FMyConnection->Check(
      FMyConnection->Checked([&] { return api->mysql_real_query(h, Text.data(), Cardinal(Text.size())); }, this),
      this);
  // An insert returns no result; free one the server sent all the same.
  if (MYSQL_RES result = api->mysql_use_result(h)) api->mysql_free_result(result);
}

void TMySQLLoader::Flush() {
  const Integer length = FBuffer.Length();
  if (length == 0 || length == FInsHeaderLen) return;
  ExecSQL(AnsiStringView(FBuffer.ToString()));
  Clear();
}

namespace {

bool IsFractionalType(Word DataType) {
  switch (DataType) {
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD: return true;
    default: return false;
  }
}

// Sign, digits with at most one point, an optional exponent: text the
// server reads as a number, so it may go as a literal without passing
// through a double.
bool IsNumberText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

}  // namespace

namespace {

bool IsIntegerType(Word DataType) { return DataType >= dtInt8 && DataType <= dtUInt64; }

bool IsStringType(Word DataType) {
  switch (DataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtMemo:
    case dtWideMemo: return true;
    default: return false;
  }
}

template <class T>
void AppendNumber(AnsiStringBuilder& Out, T Value) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Value);
  (void)ec;
  Out.Append(AnsiStringView(buf, size_t(end - buf)));
}

void AppendDigits(char*& p, unsigned Value, int Width) {
  for (int i = Width - 1; i >= 0; --i, Value /= 10) p[i] = char('0' + Value % 10);
  p += Width;
}

// The common values written as the connection's literals would write them,
// straight into the row: no text of their own on the way. False: the
// connection's rendering is needed (other types, text that is not plain
// ASCII, the zero date, values out of the fast path's range).
bool AppendCommonValue(AnsiStringBuilder& Out, Word DataType, const Variant& Value) {
  const TVarType type = Value.VType();
  if (IsIntegerType(DataType)) {
    switch (type) {
      case varUInt64: AppendNumber(Out, Value.AsUInt64()); return true;
      case varShortInt:
      case varSmallint:
      case varInteger:
      case varInt64:
        if (DataType == dtUInt64 && type != varInt64) return false;
        AppendNumber(Out, Value.AsInt64());
        return true;
      case varByte:
      case varWord:
      case varLongWord: AppendNumber(Out, Value.AsUInt64()); return true;
      default: return false;
    }
  }
  if (IsFractionalType(DataType)) {
    if (type == varDouble && DataType != dtBCD) {
      const double d = Value.AsDouble();
      if (!std::isfinite(d)) return false;
      AppendNumber(Out, d);
      return true;
    }
    if (type == varCurrency) {
      const Int64 raw = Value.AsCurrency().Raw();
      const UInt64 magnitude = raw < 0 ? UInt64(0) - UInt64(raw) : UInt64(raw);
      if (raw < 0) Out.Append('-');
      AppendNumber(Out, magnitude / 10000);
      if (unsigned frac = unsigned(magnitude % 10000); frac != 0) {
        char digits[5] = {'.'};
        char* p = digits + 1;
        AppendDigits(p, frac, 4);
        size_t n = 5;
        while (digits[n - 1] == '0') --n;
        Out.Append(AnsiStringView(digits, n));
      }
      return true;
    }
    return false;
  }
  if ((DataType == dtDateTime || DataType == dtSQLTimeStamp) && type == varDate) {
    const TDateTime value = Value.AsDateTime();
    if (value == ZeroDate) return false;
    Word y, m, d, h, n, sec, ms;
    DecodeDateTime(value, y, m, d, h, n, sec, ms);
    if (y > 9999) return false;
    char buf[32];
    char* p = buf;
    *p++ = '\'';
    AppendDigits(p, y, 4);
    *p++ = '-';
    AppendDigits(p, m, 2);
    *p++ = '-';
    AppendDigits(p, d, 2);
    *p++ = ' ';
    AppendDigits(p, h, 2);
    *p++ = ':';
    AppendDigits(p, n, 2);
    *p++ = ':';
    AppendDigits(p, sec, 2);
    if (ms > 0) {
      *p++ = '.';
      AppendDigits(p, ms, 3);
    }
    *p++ = '\'';
    Out.Append(AnsiStringView(buf, size_t(p - buf)));
    return true;
  }
  return false;
}

bool IsAscii(const String& Text) {
  for (char c : Text)
    if (Byte(c) >= 0x80) return false;
  return true;
}

}  // namespace

void TMySQLLoader::CalculateRowBuffer() {
  FRowBuffer.SetLength(0);
  const bool useUnicode = FMyConnection->UseUnicode();
  bool backslashesKnown = false, backslashes = true;
  for (Integer i = 0; i < Integer(FValues.size()); ++i) {
    if (i > 0) FRowBuffer.Append(", ");
    Variant& value = FValues[size_t(i)];
    Word dataType = FColumns->Column(i)->FDataType;
    if (FIsText[size_t(i)]) {
      FIsText[size_t(i)] = false;
      const String& text = FTexts[size_t(i)];
      if (IsStringType(dataType) && IsAscii(text)) {
        // ASCII reads the same in every session character set and is never
        // part of a multi-byte character: escaped as it is.
        if (!backslashesKnown) {
          backslashes = FMyConnection->NeedBackslashes();
          backslashesKnown = true;
        }
        FEscaped.resize(2 * text.size() + 2);
        const size_t n = EscapeMySQLString(reinterpret_cast<const Byte*>(text.data()), text.size(),
                                           reinterpret_cast<Byte*>(FEscaped.data()), backslashes,
                                           MyMultiByteRule::None);
        FRowBuffer.Append(AnsiStringView(FEscaped.data(), n));
        continue;
      }
      value = Variant(text);
    }
    const bool isNull = value.IsEmpty() || value.IsNull();
    if (isNull) {
      FRowBuffer.Append("NULL");
      value = Variant::FromNull();
      continue;
    }
    if (value.VType() == varBoolean && IsIntegerType(dataType)) {
      // True is 1 in SQL; the variant's integer value of True is -1.
      value = Integer(value.AsBoolean() ? 1 : 0);
    } else if (IsFractionalType(dataType) && VarIsStr(value) && IsNumberText(VarToStr(value))) {
      // A number given as text keeps all its digits (DECIMAL(65,30) has
      // more than a double or a TBcd holds): a quoted literal the server
      // converts itself.
      dataType = dtString;
    }
    if (!AppendCommonValue(FRowBuffer, dataType, value))
      FMyConnection->AppendValueToSQL(FRowBuffer, dataType, value, false, useUnicode, false);
    DoReleaseObjectRef(value);
    value = Variant::FromNull();
  }
}

void TMySQLLoader::AppendRowBufferToBuffer() {
  if (FBuffer.Length() > FInsHeaderLen) FBuffer.Append(", ");
  FBuffer.Append('(');
  FBuffer.Append(&FRowBuffer);
  FBuffer.Append(')');
  ++FLoadedRows;
}

void TMySQLLoader::AppendRow(Integer Row) {
  CalculateRowBuffer();
  if (FRowsPerQuery <= 0) {
    // A row longer than the buffer still goes out, alone.
    if (FRowBuffer.Length() + FBuffer.Length() + 10 > kBufferSize && FBuffer.Length() > FInsHeaderLen) Flush();
    AppendRowBufferToBuffer();
  } else {
    AppendRowBufferToBuffer();
    if ((Row - 1) % FRowsPerQuery == 0) Flush();
  }
}

void TMySQLLoader::PutColumnData(Integer Col, Integer Row, const Variant& Value) {
  if (FLastRow != -1 && Row > FLastRow + 1) {
    if (Row != FLastRow + 2) throw Exception("Invalid row number");
    AppendRow(Row);
  }
  TCRLoader::PutColumnData(Col, Row, Value);
  Variant& slot = FValues[size_t(Col)];
  DoReleaseObjectRef(slot);
  if (Value.VType() == varUString) {
    // Text is kept in the column's own string, whose room is reused row
    // after row.
    FTexts[size_t(Col)] = Value.AsString();
    FIsText[size_t(Col)] = true;
    slot = Variant::FromNull();
    return;
  }
  FIsText[size_t(Col)] = false;
  slot = Value;
  DoAddObjectRef(slot);
}

void TMySQLLoader::DoLoad() {
  // The last row keeps the size rule too: a statement never grows past the
  // buffer because of it.
  if (FLastRow >= FLoadedRows) AppendRow(FLastRow + 2);
  Flush();
}

void TMySQLLoader::Finish() {
  // The load's state goes whatever the unlock answers.
  struct TResetOnExit {
    TMySQLLoader* Loader;
    ~TResetOnExit() { Loader->Reset(); }
  } reset{this};
  if (FLock && FMyConnection && FMyConnection->MySQL()) ExecSQL("UNLOCK TABLES");
}

}  // namespace varnoth
