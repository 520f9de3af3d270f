// The MySQL dump processor: settings lines, tables then views, and the
// rows, read by each field's MySQL type from the record as fetched.
#include <algorithm>
#include <cstring>

#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessUtils.h"
#include "core/CLRClasses.h"
#include "core/MemDataBlob.h"
#include "mysql/MyServicesZov.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyConstsZov.h"
#include "mysqldriver/MyParserZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "platform/CodePages.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth {
namespace {

// Output is handed to the stream in pieces of this size.
constexpr size_t kFlushSize = 64 * 1024;
// An extended INSERT ends before it would pass this length.
constexpr Int64 kStatementLength = 16384;

// Both types hold UTF-16 in the record and reach the writer as UTF-8 from ReadRaw, so their escape
// at the end of the row loop is given no multi-byte rule.
bool IsWideField(Word DataType) { return DataType == dtWideString || DataType == dtExtWideString; }

// All bytes are ORed together, so the result is below 0x80 only when no byte has its high bit set;
// empty text counts as ASCII.
bool IsAscii(const char* s, size_t n) {
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
  return any < 0x80;
}

// UTF-16 text as UTF-8 into Out, replacing it; ASCII text (most values)
// without the converter's round trip and its string.
void WideToUtf8Into(std::u16string_view s, std::string& Out) {
  // The OR of every unit stays below 0x80 only when each unit is ASCII; then each unit is narrowed
  // to one char, and an empty view leaves Out empty.
  char16_t any = 0;
  for (char16_t c : s) any |= c;
  if (any < 0x80) {
    Out.resize(s.size());
    char* d = Out.data();
    for (size_t i = 0; i < s.size(); ++i) d[i] = char(s[i]);
  } else {
    Out = WideToUTF8(s);
  }
}

// UTF-16 bytes turned into UTF-8 in the same string: ASCII text (most
// values) narrowed where it lies, without the converter and its string.
void NarrowWideInPlace(std::string& Bytes) {
  // Only whole 16-bit units are counted, so a trailing odd byte is never read.
  const size_t n = Bytes.size() / 2;
  const char* p0 = Bytes.data();
  char16_t any = 0;
  for (size_t i = 0; i < n; ++i) {
    char16_t unit;
    // Units are copied out with memcpy because the string's bytes carry no char16_t alignment.
    std::memcpy(&unit, p0 + 2 * i, 2);
    any |= unit;
  }
  // One non-ASCII unit sends the whole text through the converter, which reads the bytes where
  // they lie as WideChar units.
  if (any >= 0x80) {
    Bytes = WideToUTF8(std::u16string_view(reinterpret_cast<const WideChar*>(Bytes.data()), n));
    return;
  }
  // Each unit's low byte moves down to its index: never past a unit still to be read.
  char* p = Bytes.data();
  // Example: the bytes "A\0B\0" become "AB": p[0] takes 'A', p[1] takes 'B', and the resize keeps
  // two bytes.
  for (size_t i = 0; i < n; ++i) {
    char16_t unit;
    std::memcpy(&unit, p + 2 * i, 2);
    p[i] = char(unit);
  }
  Bytes.resize(n);
}

// UTF-8 text appended as UTF-16 (the file's byte order, as WideString's).
void AppendUtf16(std::string& Out, std::string_view Text) {
  // ASCII text widens byte by byte. For example, "ab" appends four bytes, one 16-bit unit per
  // character.
  if (IsAscii(Text.data(), Text.size())) {
    const size_t at = Out.size();
    Out.resize(at + 2 * Text.size());
    // Through local pointers: a store through Out's own would make the
    // compiler read its address again for every character.
    char* d = Out.data() + at;
    const char* s = Text.data();
    const size_t n = Text.size();
    for (size_t i = 0; i < n; ++i) {
      const char16_t unit = char16_t(Byte(s[i]));
      std::memcpy(d + 2 * i, &unit, 2);
    }
    return;
  }
  // Non-ASCII text is converted whole, and each of its units goes in as two raw bytes.
  const WideString w = UTF8ToWide(Text);
  Out.append(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

// The value's bytes as fetched (UTF-16 values as UTF-8): a view of the
// record where the bytes are there as they are, else of Scratch; false for
// a type that is not text or bytes. 8-bit text ends at its first zero byte.
bool ReadRaw(TData& Data, TFieldDesc* Field, void* Rec, std::string& Scratch, std::string_view& Out) {
  // Out starts empty, so a null external pointer still returns true with an empty view; nulls
  // proper are tested by the caller first.
  Out = {};
  // For the fixed types the value lies in this slot; for the Ext types the slot holds a pointer,
  // copied out with memcpy.
  const Byte* p = Data.FieldPtr(Rec, Field);
  switch (Field->DataType()) {
    case dtString: {
      const char* s = reinterpret_cast<const char*>(p);
      // strnlen bounds the search by Length, so a value that fills its slot with no zero byte
      // stops at Length.
      Out = std::string_view(s, strnlen(s, Field->Length()));
      return true;
    }
    case dtExtString: {
      const char* s = nullptr;
      std::memcpy(&s, p, sizeof s);
      // The pointed-to text is read up to its first zero byte, with no length bound.
      if (s) Out = std::string_view(s);
      return true;
    }
    case dtWideString:
    case dtExtWideString: {
      // A fixed slot is read up to Length units or its first zero unit; an Ext value is read up to
      // its zero unit. The view then points at Scratch, so it lasts only until Scratch is next
      // written.
      const WideChar* s = reinterpret_cast<const WideChar*>(p);
      size_t n = 0;
      if (Field->DataType() == dtExtWideString) {
        std::memcpy(&s, p, sizeof s);
        if (!s) return true;
        while (s[n]) ++n;
      } else {
        while (n < Field->Length() && s[n]) ++n;
      }
      WideToUtf8Into(std::u16string_view(s, n), Scratch);
      Out = Scratch;
      return true;
    }
    // Fixed bytes are taken in full, zero bytes included.
    case dtBytes: Out = std::string_view(reinterpret_cast<const char*>(p), Field->Length()); return true;
    // A two-byte length comes first and is capped at Length. For example, a prefix of 5 with a
    // Length of 4 gives 4 bytes.
    case dtVarBytes: {
      Word n;
      std::memcpy(&n, p, 2);
      Out = std::string_view(reinterpret_cast<const char*>(p) + 2, std::min<size_t>(n, Field->Length()));
      return true;
    }
    // The pointer leads to the same length prefix and its bytes, here with no cap.
    case dtExtVarBytes: {
      const Byte* s = nullptr;
      std::memcpy(&s, p, sizeof s);
      if (!s) return true;
      Word n;
      std::memcpy(&n, s, 2);
      Out = std::string_view(reinterpret_cast<const char*>(s) + 2, n);
      return true;
    }
    // Read reports how many bytes it gave, and Scratch is cut to that count. A Unicode blob is
    // then narrowed to UTF-8 in place.
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TBlob* blob = Data.GetBlob(Field, Rec);
      if (!blob) return true;
      const Cardinal size = blob->GetSize();
      Scratch.resize(size);
      if (size) Scratch.resize(blob->Read(0, size, Scratch.data()));
      if (blob->IsUnicode()) NarrowWideInPlace(Scratch);
      Out = Scratch;
      return true;
    }
    // Other types take the Variant path in the row loop.
    default: return false;
  }
}

// The value as an owned string, for the few callers outside the row loop.
bool ReadRaw(TData& Data, TFieldDesc* Field, void* Rec, std::string& Out) {
  // The view may point into scratch, which dies with this call, so the bytes are copied out into
  // Out.
  std::string scratch;
  std::string_view view;
  if (!ReadRaw(Data, Field, Rec, scratch, view)) return false;
  Out.assign(view);
  return true;
}

// These are the types whose values a UTF-8 or UTF-16 dump writes as hex; memo types are not among
// them.
bool IsBinaryData(Word DataType) {
  return DataType == dtBlob || DataType == dtBytes || DataType == dtVarBytes || DataType == dtExtVarBytes;
}

// An empty value is written as '' rather than a bare 0x. For example, the bytes 1F A0 give 0x1FA0.
void AppendHex(std::string& Out, std::string_view Bytes) {
  if (Bytes.empty()) {
    Out += "''";
    return;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const size_t at = Out.size();
  // The string is grown once to its exact final size: two bytes for the prefix and two digits per
  // byte.
  Out.resize(at + 2 + 2 * Bytes.size());
  char* d = Out.data() + at;
  *d++ = '0';
  *d++ = 'x';
  for (unsigned char b : Bytes) {
    *d++ = kDigits[b >> 4];
    *d++ = kDigits[b & 15];
  }
}

// Out is grown by twice the byte count plus two, the room the escape is given, and then cut back
// to the length EscapeMySQLString reports.
void AppendEscaped(std::string& Out, std::string_view Bytes, MyMultiByteRule Rule) {
  const size_t at = Out.size();
  Out.resize(at + 2 * Bytes.size() + 2);
  const size_t n = EscapeMySQLString(reinterpret_cast<const Byte*>(Bytes.data()), Bytes.size(),
                                     reinterpret_cast<Byte*>(Out.data() + at), true, Rule);
  Out.resize(at + n);
}

enum class TValueKind : Byte { Number, Date, Text, Other };

// A value held as a string is written bare when it is a Number, quoted without escaping when it is
// a Date, and escaped when it is Text. Every type not listed here counts as Text.
TValueKind KindOfMySQLType(Byte Type) {
  switch (Type) {
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE: case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR: case MYSQL_TYPE_NEWDECIMAL: return TValueKind::Number;
    case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_NEWDATE: return TValueKind::Date;
    default: return TValueKind::Text;
  }
}

// Sets the record-set properties of the row query for its life and back to
// False on every way out.
class TRowProps {
 public:
  // NumberFieldsAsString is always on, so numeric values come as server text and go into the
  // script bare. FieldsAsString follows the dump's option.
  TRowProps(TCustomDADataSet* Query, bool FieldsAsString) : FQuery(Query) {
    TDBAccessUtils::CheckIRecordSet(FQuery);
    TCRRecordSet* rs = TDBAccessUtils::GetIRecordSet(FQuery);
    rs->SetProp(prFieldsAsString, FieldsAsString);
    rs->SetProp(prNumberFieldsAsString, true);
  }
  ~TRowProps() {
    // If the record set is gone by this time, there is nothing to reset.
    if (TCRRecordSet* rs = TDBAccessUtils::GetIRecordSet(FQuery)) {
      rs->SetProp(prFieldsAsString, false);
      rs->SetProp(prNumberFieldsAsString, false);
    }
  }
  TRowProps(const TRowProps&) = delete;
  TRowProps& operator=(const TRowProps&) = delete;

 private:
  TCustomDADataSet* FQuery;
};

}  // namespace

TCustomMyDumpProcessor::TCustomMyDumpProcessor(TDADump* Owner) : TDADumpProcessor(Owner) {}

TCustomMyDumpProcessor::~TCustomMyDumpProcessor() = default;

// Any other kind of connection fails the assertion.
TMySQLConnection* TCustomMyDumpProcessor::MyConnection() const {
  auto* c = dynamic_cast<TMySQLConnection*>(TDBAccessUtils::GetIConnection(GetConnection()));
  Assert(c != nullptr, "The dump's connection is not a MySQL connection");
  return c;
}

// Each known property is stored as given, and the insert type must lie in the range 0 to 2. An
// unknown property fails the assertion and returns false.
bool TCustomMyDumpProcessor::SetProp(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prBackupTables: FBackupTables = Value.AsBoolean(); return true;
    case prBackupViews: FBackupViews = Value.AsBoolean(); return true;
    case prBackupData: FBackupData = Value.AsBoolean(); return true;
    case prAddLock: FAddLock = Value.AsBoolean(); return true;
    case prDisableKeys: FDisableKeys = Value.AsBoolean(); return true;
    case prHexBlob: FHexBlob = Value.AsBoolean(); return true;
    case prUseExtSyntax: FUseExtSyntax = Value.AsBoolean(); return true;
    case prUseDelayedIns: FUseDelayedIns = Value.AsBoolean(); return true;
    case prCommitBatchSize: FCommitBatchSize = Value.AsInteger(); return true;
    case prInsertType: {
      const Integer v = Value.AsInteger();
      Assert(v >= _itInsert && v <= _itReplaceInto, "Invalid insert type " + IntToStr(v));
      FInsertType = _TMyInsertType(v);
      return true;
    }
    case prFieldsAsString: FFieldsAsString = Value.AsBoolean(); return true;
    default: Assert(false, IntToStr(Prop)); return false;
  }
}

// This mirrors SetProp, with the insert type reported as an integer.
bool TCustomMyDumpProcessor::GetProp(Integer Prop, Variant& Value) {
  switch (Prop) {
    case prBackupTables: Value = FBackupTables; return true;
    case prBackupViews: Value = FBackupViews; return true;
    case prBackupData: Value = FBackupData; return true;
    case prAddLock: Value = FAddLock; return true;
    case prDisableKeys: Value = FDisableKeys; return true;
    case prHexBlob: Value = FHexBlob; return true;
    case prUseExtSyntax: Value = FUseExtSyntax; return true;
    case prUseDelayedIns: Value = FUseDelayedIns; return true;
    case prCommitBatchSize: Value = FCommitBatchSize; return true;
    case prInsertType: Value = Integer(FInsertType); return true;
    case prFieldsAsString: Value = FFieldsAsString; return true;
    default: Assert(false, IntToStr(Prop)); return false;
  }
}

// ---- output ------------------------------------------------------------------------------

void TCustomMyDumpProcessor::Write(const void* Bytes, size_t Count) {
  // The buffer is written out once it reaches kFlushSize. For example, 65,000 buffered bytes plus
  // 1,000 more give 66,000, which is at least 65,536, so all 66,000 go out in one write.
  FOut.append(static_cast<const char*>(Bytes), Count);
  if (FOut.size() >= kFlushSize) Flush();
}

void TCustomMyDumpProcessor::Flush() {
  if (FOut.empty()) return;
  // Written, then emptied: the buffer keeps its capacity for the next rows.
  if (TStream* stream = GetStream()) stream->WriteBuffer(FOut.data(), Integer(FOut.size()));
  FOut.clear();
}

// With no stream, lines go to the base class's SQL text. Otherwise each line ends in CRLF and is
// encoded for the file: String bytes as they are for UTF-8, converted for UTF-16 or for the ANSI
// code page.
void TCustomMyDumpProcessor::Add(const String& Line) {
  if (!GetStream()) {
    TDADumpProcessor::Add(Line);
    return;
  }
  switch (FEncoding) {
    case TDumpEncoding::Utf16: {
      const WideString w = UTF8ToWide(Line + "\r\n");
      Write(w.data(), w.size() * 2);
      break;
    }
    case TDumpEncoding::Utf8:
      Write(Line.data(), Line.size());
      Write("\r\n", 2);
      break;
    case TDumpEncoding::Ansi: {
      const AnsiString a = StringToAnsi(Line);
      Write(a.data(), a.size());
      Write("\r\n", 2);
      break;
    }
  }
}

// Line holds server bytes: UTF-8 in Unicode mode, else code-page bytes.
void TCustomMyDumpProcessor::AddAnsiLine(std::string_view Line) {
  if (!GetStream()) {
    // The SQL lines hold text as the connection gives it back: in 8-bit mode
    // it goes through the code page both ways, so the bytes come back as fetched.
    if (FUseUnicode)
      TDADumpProcessor::Add(String(Line));
    else
      TDADumpProcessor::Add(AnsiToString(AnsiStringView(Line.data(), Line.size())));
    return;
  }
  // This appends to FOut directly, not through Write, so the flush test is repeated here.
  if (FUseUnicode) {
    AppendUtf16(FOut, Line);
    AppendUtf16(FOut, "\r\n");
    if (FOut.size() >= kFlushSize) Flush();
  } else {
    // 8-bit bytes go in unconverted, which also holds when the file is UTF-8 because the session
    // charset is utf8.
    Write(Line.data(), Line.size());
    Write("\r\n", 2);
  }
}

// In 8-bit mode the text becomes code-page bytes, the same form as the fetched rows, instead of
// passing through Add's own conversion.
void TCustomMyDumpProcessor::AddServerText(const String& Text) {
  if (FUseUnicode)
    Add(Text);
  else
    AddAnsiLine(TextBytes(Text));
}

std::string TCustomMyDumpProcessor::TextBytes(const String& Text) const {
  // In Unicode mode the String's bytes are already the UTF-8 the server sent.
  if (FUseUnicode) return Text;
  const AnsiString a = StringToAnsi(Text);
  return std::string(a.data(), a.size());
}

// ---- backup ------------------------------------------------------------------------------

void TCustomMyDumpProcessor::Backup(const String& Query) {
  // The file encoding follows the session. Unicode mode gives UTF-16, an 8-bit utf8 or utf8mb4
  // charset gives UTF-8, and any other charset gives ANSI. For example, "UTF8MB4" is lowered,
  // matches, and gives Utf8.
  TMySQLConnection* connection = MyConnection();
  Variant v;
  connection->GetProp(prUseUnicode, v);
  FUseUnicode = v.AsBoolean();
  if (FUseUnicode) {
    FCharset = "utf8";
  } else {
    connection->GetProp(prCharset, v);
    FCharset = LowerCase(v.AsString());
  }
  const bool utf8 = FCharset == "utf8" || FCharset == "utf8mb4";
  // utf8 (three bytes) would lose four-byte characters on restore.
  if (utf8 && connection->ServerHasUtf8mb4()) FCharset = "utf8mb4";
  FEncoding = FUseUnicode ? TDumpEncoding::Utf16 : utf8 ? TDumpEncoding::Utf8 : TDumpEncoding::Ansi;
  // The view cache and any unwritten bytes from an earlier backup are cleared.
  FViews.clear();
  FOut.clear();
  if (GetStream()) {
    // A stream dump opens with the byte-order mark of its encoding; an ANSI file gets none.
    if (FEncoding == TDumpEncoding::Utf16)
      Write("\xFF\xFE", 2);
    else if (FEncoding == TDumpEncoding::Utf8)
      Write("\xEF\xBB\xBF", 3);
  }
  try {
    TDADumpProcessor::Backup(Query);
  } catch (...) {
    // On failure the unflushed bytes are dropped; what was flushed before stays in the stream.
    FOut.clear();
    throw;
  }
  Flush();
}

// Rows stream forward only, with no record count. Zero dates are not turned into nulls, and no
// boolean or binary-as-string mapping is applied. TObjectPtr frees the query if a setter throws,
// and the caller owns what is released.
TCustomDADataSet* TCustomMyDumpProcessor::CreateQuery() {
  Assert(GetConnection() != nullptr, "Connection is not defined");
  TObjectPtr<TCustomDADataSet> query(TDADumpProcessor::CreateQuery());
  query->SetReadOnly(true);
  query->SetUniDirectional(true);
  query->Options().SetQueryRecCount(false);
  query->Options().SetLongStrings(false);
  TCRRecordSet* rs = TDBAccessUtils::GetIRecordSet(query.get());
  rs->SetProp(prNullForZeroDate, false);
  rs->SetProp(prCreateConnection, false);
  rs->SetProp(prEnableBoolean, false);
  rs->SetProp(prBinaryAsString, false);
  return query.release();
}

TCustomDADataSet* TCustomMyDumpProcessor::OpenSmallQuery(const String& SQL) {
  // The caller owns the open query; if Open throws, the query is freed.
  TObjectPtr<TCustomDADataSet> query(CreateQuery());
  query->SetSQLText(SQL);
  query->Open();
  return query.release();
}

void TCustomMyDumpProcessor::AddSettings() {
  // SET NAMES uses the charset chosen in Backup. The old values are saved first so that
  // RestoreSettings can put them back.
  if (!FCharset.empty()) {
    Add("/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;");
    Add("/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;");
    Add("/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;");
    Add("/*!40101 SET NAMES " + FCharset + " */;");
  }
  if (WantsObjects()) {
    Add("/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;");
    // Setting SQL_MODE to this one value also drops any other modes during the restore;
    // auto-increment zeros are restored as zeros.
    Add("/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;");
  }
}

void TCustomMyDumpProcessor::RestoreSettings() {
  // This reads the @OLD_ variables, so it needs the lines AddSettings wrote under the same flags
  // earlier in the script.
  if (WantsObjects()) {
    Add("/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;");
    Add("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;");
  }
  if (!FCharset.empty()) {
    Add("/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;");
    Add("/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;");
    Add("/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;");
  }
}

void TCustomMyDumpProcessor::BackupObjects(const String& Query) {
  // Nothing is written when tables, views and data are all off.
  CheckQuery();
  if (WantsObjects()) BackupTablesAndData(Query);
}

void TCustomMyDumpProcessor::BackupTablesAndData(const String& Query) {
  // On every way out, including a throw, the view cache is cleared and the shared query is closed.
  struct TCleanUp {
    TCustomMyDumpProcessor* P;
    ~TCleanUp() {
      P->FViews.clear();
      if (P->FQuery) P->FQuery->Close();
    }
  } cleanUp{this};

  // A given query is dumped as one item, 1 of 1; its table name comes from the query itself.
  if (!Query.empty()) {
    BackupTable({}, Query, 1, 1, false, nullptr);
    return;
  }
  TStringList names;
  // Views too: BackupViews finds them in this list.
  TableNamesToDump(names, false);
  const Integer count = names.Count();
  std::vector<bool> isView(static_cast<size_t>(count), false);
  // The first lookup for each database runs the status query; later lookups use the cache.
  for (Integer i = 0; i < count; ++i) isView[size_t(i)] = GetIsView(names.Strings(i), names);

  // Tables come first, so every table already exists when a CREATE VIEW in the script runs.
  if (FBackupTables || FBackupData)
    for (Integer i = 0; i < count; ++i) {
      // Views are skipped here because BackupTable writes no rows for a view.
      if (isView[size_t(i)]) continue;
      DoBackupProgress(names.Strings(i), i, count, 0);
      BackupTable(names.Strings(i), {}, i, count, false, nullptr);
    }
  if (FBackupViews) {
    std::vector<String> views;
    std::vector<std::string> texts;
    for (Integer i = 0; i < count; ++i)
      if (isView[size_t(i)]) {
        views.push_back(names.Strings(i));
        // Each CREATE text is fetched once and serves both the ordering and the output.
        texts.push_back(ShowCreate(names.Strings(i)));
      }
    OrderViews(views, texts);
    for (size_t i = 0; i < views.size(); ++i) {
      // Progress reports the view's position in the full name list.
      const Integer index = names.IndexOf(views[i]);
      DoBackupProgress(views[i], index, count, 0);
      BackupTable(views[i], {}, index, count, true, &texts[i]);
    }
  }
}

void TCustomMyDumpProcessor::OrderViews(std::vector<String>& Names, std::vector<std::string>& Texts) {
  const size_t n = Names.size();
  // The bare (unquoted) name of each view, as a CREATE text names it.
  std::vector<std::string> quoted(n);
  // Each entry holds the name without its database, back-quoted, as the CREATE text's bytes. For
  // example, db.v1 gives `v1`.
  auto* info = static_cast<TMySQLInfo*>(SQLInfo());
  for (size_t i = 0; i < n; ++i) {
    String db, obj;
    info->SplitObjectName(Names[i], db, obj);
    const String bare = BackQuoteName(info->UnQuote(obj));
    quoted[i] = TextBytes(bare);
  }
  // True when a's text, after its own name, holds b's name. If a's own name is not found, the
  // search starts at 0.
  auto names = [&](size_t a, size_t b) {
    // The text after the view's own name, so its own name does not count.
    const std::string& t = Texts[a];
    size_t from = t.find(quoted[a]);
    from = from == std::string::npos ? 0 : from + quoted[a].size();
    return t.find(quoted[b], from) != std::string::npos;
  };
  std::vector<size_t> order;
  std::vector<bool> done(n, false);
  // Each pass takes every view that names no pending view; a view taken earlier in the same pass
  // counts as done. For example, with [v2, v1] where v2's text names `v1`, pass one skips v2 and
  // takes v1, and pass two takes v2.
  while (order.size() < n) {
    bool progressed = false;
    for (size_t i = 0; i < n; ++i) {
      if (done[i]) continue;
      bool ready = true;
      for (size_t j = 0; j < n && ready; ++j)
        if (j != i && !done[j] && names(i, j)) ready = false;
      if (ready) {
        order.push_back(i);
        done[i] = true;
        progressed = true;
      }
    }
    // When no view became ready, the rest are taken in list order, which ends the loop.
    if (!progressed)  // a cycle: the rest in list order
      for (size_t i = 0; i < n; ++i)
        if (!done[i]) {
          order.push_back(i);
          done[i] = true;
        }
  }
  // The entries are moved out in order, and the emptied inputs are swapped away.
  std::vector<String> sortedNames;
  std::vector<std::string> sortedTexts;
  for (size_t i : order) {
    sortedNames.push_back(std::move(Names[i]));
    sortedTexts.push_back(std::move(Texts[i]));
  }
  Names.swap(sortedNames);
  Texts.swap(sortedTexts);
}

bool TCustomMyDumpProcessor::GetIsView(const String& Name, const TStrings& Names) {
  TMySQLConnection* connection = MyConnection();
  // Servers with a primary version below 5, and empty names, always count as tables.
  if (connection->ServerPrimaryVer() < 5 || Name.empty()) return false;
  auto* info = static_cast<TMySQLInfo*>(SQLInfo());
  String db, obj;
  info->SplitObjectName(Name, db, obj);
  db = info->UnQuote(db);
  obj = info->UnQuote(obj);
  if (db.empty()) {
    Variant v;
    connection->GetProp(prDatabase, v);
    db = v.AsString();
  }
  // The cache is keyed by database alone, so the set found on the first call for a database serves
  // every later name in it.
  const String key = LowerCase(db);
  auto found = FViews.find(key);
  if (found == FViews.end()) {
    String sql = "SHOW TABLE STATUS FROM " + BackQuoteName(db);
    // With chosen tables, the status query is limited to the names in the list; an empty list
    // reads the whole database.
    if (GetTables().Count() > 0 && Names.Count() > 0) {
      sql += "\rWHERE NAME IN (";
      for (int i = 0; i < Names.Count(); ++i) {
        String d, o;
        info->SplitObjectName(Names.Strings(i), d, o);
        o = info->UnQuote(o);
        if (i > 0) sql += ",";
        // Each name is escaped as the connection's bytes and then turned back into String for the
        // SQL text.
        const std::string bytes = TextBytes(o);
        const AnsiString literal = connection->EscapeAndQuoteStr(bytes.data(), Integer(bytes.size()));
        sql += FUseUnicode ? String(literal.data(), literal.size()) : AnsiToString(literal);
      }
      sql += ")";
    }
    std::set<String> views;
    TObjectPtr<TCustomDADataSet> status(OpenSmallQuery(sql));
    TField* nameField = status->FindField("Name");
    TField* engineField = status->FindField("Engine");
    // A row with a null or empty Engine is taken as a view. If either column is missing, the set
    // stays empty and every name counts as a table.
    if (nameField && engineField)
      for (; !status->Eof(); status->Next())
        if (engineField->IsNull() || engineField->AsString().empty())
          views.insert(LowerCase(nameField->AsString()));
    found = FViews.emplace(key, std::move(views)).first;
  }
  return found->second.count(LowerCase(obj)) > 0;
}

std::string TCustomMyDumpProcessor::ShowCreate(const String& Name) {
  TObjectPtr<TCustomDADataSet> create(OpenSmallQuery("SHOW CREATE TABLE " + Name));
  std::string text;
  // The CREATE text is the second column, read raw so its bytes stay as fetched; a type ReadRaw
  // cannot read falls back to AsString. An empty result yields just ";".
  if (!create->Eof() && create->Data->Fields().Count() > 1) {
    std::byte* rec = nullptr;
    create->GetActiveRecBuf(rec);
    TFieldDesc* field = create->GetFieldDesc(create->Fields()[1]);
    if (!ReadRaw(*create->Data, field, rec, text)) {
      const String s = create->Fields()[1]->AsString();
      text = TextBytes(s);
    }
  }
  return text + ";";
}

// Name is taken by value because it may be rewritten below.
void TCustomMyDumpProcessor::BackupTable(String Name, const String& Query, Integer Index, Integer Count, bool IsView,
                                         const std::string* CreateText) {
  TMySQLConnection* connection = MyConnection();
  if (!Query.empty()) {
    FQuery->SetSQLText(Query);
    // The 0=1 filter opens the query with no rows, only to learn its first table and whether that
    // table is a view.
    FQuery->AddWhere("0=1");
    FQuery->Open();
    TCRRecordSet* rs = TDBAccessUtils::GetIRecordSet(FQuery);
    TCRTablesInfo* tables = rs ? rs->TablesInfo() : nullptr;
    if (tables && tables->Count() > 0) {
      Name = SQLInfo()->Quote(tables->Items(0)->TableName());
      TStringList none;
      IsView = GetIsView(Name, none);
    }
    FQuery->Close();
  }
  // Structure is written for a table when tables are chosen, and for a view when views are chosen.
  const bool structure = (FBackupTables && !IsView) || (FBackupViews && IsView);
  if (structure) {
    // A table of another database keeps its database in DROP, CREATE and INSERT.
    auto* info = static_cast<TMySQLInfo*>(SQLInfo());
    String db, table;
    info->SplitObjectName(Name, db, table);
    std::string text = CreateText ? *CreateText : ShowCreate(Name);
    // For example, "other.t" with a current database of main becomes `other`.`t`, and the first
    // `t` in "CREATE TABLE `t` (...)" takes that name; later occurrences stay as they are.
    if (!db.empty()) {
      Variant current;
      connection->GetProp(prDatabase, current);
      if (info->UnQuote(db) != current.AsString()) {
        const String bare = BackQuoteName(info->UnQuote(table));
        Name = BackQuoteName(info->UnQuote(db)) + "." + bare;
        const std::string from = TextBytes(bare);
        const std::string to = TextBytes(Name);
        if (const size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
      }
    }
    if (FOwner->Options().GenerateHeader())
      AddLineToSQL("-- \r\n-- Table structure for table " + Name + "\r\n-- \r\n\r\n");
    if (FOwner->Options().AddDrop())
      AddServerText((IsView ? "DROP VIEW IF EXISTS " : "DROP TABLE IF EXISTS ") + Name + ";");
    // The CREATE text goes in as its fetched bytes, followed by a blank line.
    AddAnsiLine(text);
    Add(String{});
    DoBackupProgress(Name, Index, Count, 0);
  }
  // Only tables have rows to dump.
  if (FBackupData && !IsView) BackupRows(Name, Query, Index, Count);
}

std::string TCustomMyDumpProcessor::InsertHead(const String& Name, bool WithColumns,
                                               std::vector<TMySQLFieldDesc*>& Descs) {
  String columns;
  // Descs receives the data fields in the order their values are written, which keeps it aligned
  // with the column list.
  for (int i = 0; i < FQuery->FieldCount(); ++i) {
    TField* field = FQuery->Fields()[i];
    if (field->FieldKind() != fkData) continue;
    auto* desc = static_cast<TMySQLFieldDesc*>(FQuery->GetFieldDesc(field));
    if (!desc) continue;
    if (WithColumns) {
      if (!columns.empty()) columns += ", ";
      columns += QuoteName(field->FieldName());
    }
    Descs.push_back(desc);
  }
  // The row is the insert type and the column is the DELAYED option. For example, _itInsertIgnore
  // without DELAYED and with columns gives "INSERT IGNORE INTO `t`(`a`, `b`) VALUES".
  static constexpr const char* kHeads[3][2] = {{"INSERT INTO ", "INSERT DELAYED INTO "},
                                                {"INSERT IGNORE INTO ", "INSERT DELAYED IGNORE INTO "},
                                                {"REPLACE INTO ", "REPLACE DELAYED INTO "}};
  Assert(FInsertType >= _itInsert && FInsertType <= _itReplaceInto, "Invalid insert type");
  String headText = String(kHeads[FInsertType][FUseDelayedIns ? 1 : 0]) + Name;
  headText += WithColumns ? "(" + columns + ") VALUES" : String(" VALUES");
  return TextBytes(headText);
}

void TCustomMyDumpProcessor::BackupRows(const String& Name, const String& Query, Integer Index, Integer Count) {
  TMySQLConnection* connection = MyConnection();
  if (FOwner->Options().GenerateHeader())
    AddLineToSQL("-- \r\n-- Dumping data for table " + Name + "\r\n-- \r\n\r\n");
  // TRUNCATE is written only when AddDrop is set but no DROP and CREATE precede the rows.
  const bool truncate = FOwner->Options().AddDrop() && !FBackupTables;
  if (truncate) AddServerText("TRUNCATE TABLE " + Name + ";");
  Int64 rowCount = 0;
  {
    // The count is taken on Name even when a custom query is given. It drives the progress
    // percentage and skips empty tables.
    TObjectPtr<TCustomDADataSet> counter(OpenSmallQuery("SELECT COUNT(*) FROM " + Name));
    if (!counter->Eof()) rowCount = StrToInt64Def(counter->Fields()[0]->AsString(), 0);
  }
  DoBackupProgress(Name, Index, Count, 0);
  if (rowCount == 0) {
    if (truncate) Add(String{});
    return;
  }
  // LOCK TABLES is never written when delayed inserts are on.
  const bool lock = FAddLock && !FUseDelayedIns;
  if (lock) AddServerText("LOCK TABLES " + Name + " WRITE;");
  if (FDisableKeys) AddServerText("/*!40000 ALTER TABLE " + Name + " DISABLE KEYS */;");

  {
    // The properties are set before Open so that the fetch uses them. The closer is declared after
    // them, so Close runs before they are reset.
    TRowProps props(FQuery, FFieldsAsString);
    FQuery->SetSQLText(Query.empty() ? "SELECT * FROM " + Name : Query);
    FQuery->Open();
    struct TCloser {
      TCustomDADataSet* Q;
      ~TCloser() { Q->Close(); }
    } closer{FQuery};

    std::vector<TMySQLFieldDesc*> descs;
    // A custom query always gets a column list; a table gets one only when CompleteInsert is set.
    const std::string head = InsertHead(Name, !Query.empty() || FOwner->Options().CompleteInsert(), descs);

    const bool utfDump = FEncoding != TDumpEncoding::Ansi;
    // Only 8-bit mode passes the session charset's multi-byte rule to the escape.
    const MyMultiByteRule rule = FUseUnicode ? MyMultiByteRule::None : MultiByteRuleOf(connection->SessionCharset());
    TData& data = *FQuery->Data;
    // An 8-bit or UTF-8 file takes each row straight into the output buffer;
    // a UTF-16 file or the SQL lines take it from one reused row buffer.
    const bool direct = GetStream() && FEncoding != TDumpEncoding::Utf16;
    std::string rowBuffer, scratch;
    // When direct, FOut may already hold earlier output, so rowStart marks where this row began.
    std::string& row = direct ? FOut : rowBuffer;
    size_t rowStart = 0;
    auto startRow = [&] {
      if (!direct) row.clear();
      rowStart = row.size();
    };
    // In the direct case the row is already in FOut and only its CRLF and a possible flush remain.
    auto endRow = [&] {
      if (!direct) {
        AddAnsiLine(row);
        return;
      }
      row += "\r\n";
      if (FOut.size() >= kFlushSize) Flush();
    };
    AnsiStringBuilder literal(64);
    Variant value;
    // Each field is written as NULL, as raw bytes (hex, bare, quoted or escaped), or, for types
    // ReadRaw cannot read, through the connection's literal builder, with BIT as an unsigned
    // decimal.
    auto appendValues = [&]() {
      std::byte* rec = nullptr;
      FQuery->GetActiveRecBuf(rec);
      for (size_t i = 0; i < descs.size(); ++i) {
        TMySQLFieldDesc* f = descs[i];
        if (i > 0) row += ',';
        if (data.GetNull(f, rec)) {
          row += "NULL";
          continue;
        }
        const Word dt = f->DataType();
        const Byte my = f->FMySQLType;
        const bool binaryText =
            f->FIsBinary && (my == MYSQL_TYPE_VARCHAR || my == MYSQL_TYPE_VAR_STRING || my == MYSQL_TYPE_STRING);
        std::string_view raw;
        if (ReadRaw(data, f, rec, scratch, raw)) {
          const bool binary = IsBinaryData(dt);
          // Hex is used for blobs and binary char columns when HexBlob is set, and for any binary
          // type in a UTF-8 or UTF-16 file. For example, a VARBINARY value in a UTF-8 dump is
          // written as 0x….
          if ((FHexBlob && (dt == dtBlob || binaryText)) || (utfDump && binary)) {
            AppendHex(row, raw);
          } else if ((dt == dtString || dt == dtExtString) && KindOfMySQLType(my) == TValueKind::Number) {
            row += raw;
          } else if ((dt == dtString || dt == dtExtString) && KindOfMySQLType(my) == TValueKind::Date) {
            row += '\'';
            row += raw;
            row += '\'';
          } else {
            // Wide values were already made UTF-8 by ReadRaw, so they need no multi-byte rule.
            AppendEscaped(row, raw, IsWideField(dt) || dt == dtWideMemo ? MyMultiByteRule::None : rule);
          }
          continue;
        }
        data.GetFieldAsVariant(f, rec, value);
        if (my == MYSQL_TYPE_BIT) {
          row += UIntToStr(UInt64(value.AsInt64()));
          continue;
        }
        // The builder is emptied and reused for every value.
        literal.SetLength(0);
        connection->AppendValueToSQL(literal, dt, value, false, FUseUnicode, false);
        // Copied out of the builder, not through a string of its own.
        const size_t at = row.size(), length = size_t(literal.Length());
        row.resize(at + length);
        char* d = row.data() + at;
        for (size_t k = 0; k < length; ++k) d[k] = literal.Chars(Integer(k));
      }
    };

    Integer recNo = 0;
    bool newStatement = true;
    Int64 statementLength = 0;
    const Integer batch = FCommitBatchSize;
    while (!FQuery->Eof()) {
      ++recNo;
      // The percentage is capped at 100 because the count was taken before the fetch. For example,
      // row 3 of 4 gives 75.
      DoBackupProgress(Name, Index, Count, Integer(std::min<Int64>(100, Int64(recNo) * 100 / rowCount)));
      // Each extended statement is the head line and then one line per row, each line counted with
      // its two CRLF bytes. When batches are on, every statement gets its own BEGIN and COMMIT,
      // whatever the batch size.
      if (FUseExtSyntax) {
        if (newStatement) {
          if (batch > 0) Add("BEGIN;");
          AddAnsiLine(head);
          statementLength = Int64(head.size()) + 2;
          newStatement = false;
        }
        startRow();
        row += " (";
        appendValues();
        row += ')';
        const Int64 rowLength = Int64(row.size() - rowStart);
        statementLength += rowLength + 2;
        // The query advances before the terminator is chosen, because only then is Eof known.
        FQuery->Next();
        // For example, with rowLength 1000 and statementLength 14,500, the limit is 16,384 minus
        // 2,000, or 14,384, so the statement ends here.
        if (FQuery->Eof() || statementLength > kStatementLength - 2 * rowLength) {
          row += ';';
          if (batch > 0) row += "\r\nCOMMIT;";
          newStatement = true;
        } else {
          row += ',';
        }
        endRow();
      } else {
        // For example, with a batch of 100 and 250 rows, BEGIN comes before rows 1, 101 and 201,
        // and COMMIT after rows 100, 200 and 250.
        if (batch > 0 && (recNo - 1) % batch == 0) Add("BEGIN;");
        startRow();
        row += head;
        row += " (";
        appendValues();
        row += ");";
        endRow();
        FQuery->Next();
        if (batch > 0 && (recNo % batch == 0 || FQuery->Eof())) Add("COMMIT;");
      }
    }
  }
  // Keys are re-enabled and tables unlocked only after the closer has closed the row query.
  if (FDisableKeys) AddServerText("/*!40000 ALTER TABLE " + Name + " ENABLE KEYS */;");
  if (lock) Add("UNLOCK TABLES;");
  Add(String{});
}

}  // namespace varnoth
