// TMySQLRecordSet: the column descriptions of a result turned into field
// descriptors, each with the reader that will fill it.
#include <algorithm>
#include <cctype>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyDataTypeMapZov.h"
#include "mysqldriver/MyParserZov.h"
#include "platform/CodePages.h"
#include "provider/CRProps.h"

namespace varnoth {
namespace {

// Columns whose length may count characters rather than bytes. NULL and GEOMETRY are included.
bool IsStringColumn(Byte t) {
  switch (t) {
    case MYSQL_TYPE_NULL: case MYSQL_TYPE_VARCHAR: case MYSQL_TYPE_ENUM: case MYSQL_TYPE_SET:
    case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB: case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_VAR_STRING: case MYSQL_TYPE_STRING: case MYSQL_TYPE_GEOMETRY: return true;
    default: return false;
  }
}

// Blob-like columns, which FieldsAsString leaves as they are.
bool IsBlobColumn(Byte t) {
  return t == MYSQL_TYPE_TINY_BLOB || t == MYSQL_TYPE_MEDIUM_BLOB || t == MYSQL_TYPE_LONG_BLOB ||
         t == MYSQL_TYPE_BLOB || t == MYSQL_TYPE_GEOMETRY;
}

// Columns that NumberFieldsAsString turns into strings.
bool IsNumberOrDateColumn(Byte t) {
  switch (t) {
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_TINY: case MYSQL_TYPE_SHORT: case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_FLOAT: case MYSQL_TYPE_DOUBLE: case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24: case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_YEAR: case MYSQL_TYPE_NEWDATE: case MYSQL_TYPE_NEWDECIMAL: return true;
    default: return false;
  }
}

// The text length of a number or date under NumberFieldsAsString.
Integer NumberTextLength(Byte t, Integer chars) {
  switch (t) {
    case MYSQL_TYPE_TINY: return 4;
    case MYSQL_TYPE_SHORT: return 6;
    case MYSQL_TYPE_LONG: return 11;
    case MYSQL_TYPE_FLOAT: return 13;
    case MYSQL_TYPE_DOUBLE: return 23;
    // The fixed lengths leave no room for fractional seconds: the column's own
    // length wins when it is larger.
    case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_NEWDATE: return std::max(19, chars);
    case MYSQL_TYPE_LONGLONG: return 20;
    case MYSQL_TYPE_INT24: return 9;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: return std::max(10, chars);
    default: return chars;
  }
}

// Lower-cases ASCII letters only, byte by byte.
String Lower(String s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

String ColumnText(const AnsiString& s, bool unicode) { return unicode ? String(s.data(), s.size()) : AnsiToString(s); }

// Searches onward from the parser's position.
bool Follows(TParser& parser, Integer code) { return parser.ToLexem(code) != lcEnd; }

// The key's pieces as raw bytes; a text with its length first, so that two
// neighbours cannot trade bytes.
template <class T>
void AppendValue(std::string& Key, T Value) {
  // Appends the value's raw bytes, so two keys built on the same process compare field by field.
  Key.append(reinterpret_cast<const char*>(&Value), sizeof Value);
}

void AppendText(std::string& Key, const char* Text, size_t Size) {
  // The size prefix keeps "ab" followed by "c" distinct from "a" followed by "bc".
  AppendValue(Key, Size);
  Key.append(Text, Size);
}

template <class S>
void AppendText(std::string& Key, const S& Text) {
  AppendText(Key, Text.data(), Text.size());
}

// Every attribute describing sets, and those the engine sets before the
// fields are used; the table is pointed at by the caller.
void CopyDescription(const TMySQLFieldDesc& From, TMySQLFieldDesc& To) {
  To.FDataType = From.FDataType;
  To.FSubDataType = From.FSubDataType;
  To.FUpdateable = From.FUpdateable;
  To.FName = From.FName;
  To.FActualName = From.FActualName;
  To.FLength = From.FLength;
  To.FScale = From.FScale;
  To.FFieldNo = From.FFieldNo;
  To.FActualFieldNo = From.FActualFieldNo;
  To.FSize = From.FSize;
  To.FOffset = From.FOffset;
  To.FRequired = From.FRequired;
  To.FReadOnly = From.FReadOnly;
  To.FIsKey = From.FIsKey;
  To.FFixed = From.FFixed;
  To.FHidden = From.FHidden;
  To.FHiddenObject = From.FHiddenObject;
  To.FReserved = From.FReserved;
  To.FFieldDescKind = From.FFieldDescKind;
  To.FIsAutoIncrement = From.FIsAutoIncrement;
  To.FIsBlob = From.FIsBlob;
  To.FIsObject = From.FIsObject;
  To.FIsSharedObject = From.FIsSharedObject;
  To.FIsComplex = From.FIsComplex;
  To.FDBType = From.FDBType;
  To.FDBLength = From.FDBLength;
  To.FDBScale = From.FDBScale;
  To.FIsImplicityPrefetched = From.FIsImplicityPrefetched;
  To.FIsPrefetched = From.FIsPrefetched;
  To.FMapRule = From.FMapRule;
  To.FMapLength = From.FMapLength;
  To.FMapScale = From.FMapScale;
  To.FOnDemandConverter = From.FOnDemandConverter;
  To.FEncryptor = From.FEncryptor;
  To.FDecryptor = From.FDecryptor;
  To.FEncryptState = From.FEncryptState;
  To.FIsNational = From.FIsNational;
  To.FDefaultExpr = From.FDefaultExpr;
  To.FMySQLType = From.FMySQLType;
  To.FIsUnsigned = From.FIsUnsigned;
  To.FIsPrimaryKey = From.FIsPrimaryKey;
  To.FIsBinary = From.FIsBinary;
  To.FIsCurrentTimestamp = From.FIsCurrentTimestamp;
}

// The text with every single-quoted string's body left out. Describing reads
// the text only through its tokens, and such a string is never a name there
// (double quotes may quote names): texts of one shape differ only in values,
// whose effect on the columns the server's column definitions show.
String TextShape(const String& Text) {
  TMyParser parser(Text);
  parser.OmitBlank = false;
  parser.OmitComment = false;
  parser.Uppered = false;
  String shape;
  shape.reserve(Text.size());
  for (;;) {
    const size_t start = size_t(parser.CurrPos());
    const Integer code = parser.GetNextToken();
    if (code == lcEnd) break;
    const size_t end = std::min(size_t(parser.CurrPos()), Text.size());
    // "WHERE a = 'x'" and "WHERE a = 'yy'" both give "WHERE a = ''". Double-quoted strings are
    // kept whole.
    if (code == lcString && start < end && Text[start] == '\'') shape += "''";
    else shape.append(Text, start, end - start);
  }
  return shape;
}

}  // namespace

// Builds the field descriptors. When nothing has run yet, it runs a row-less form of the text and
// describes that result. A cursor is described from its open result. Any other command type, or a
// cursor with no columns, throws because it returns no rows.
void TMySQLRecordSet::CreateFieldDescs() {
  Assert(FCommand != nullptr);
  FParser = std::make_unique<TMyParser>(FCommand->SQL());
  FParser->OmitBlank = false;
  FParser->OmitComment = true;
  FParser->Uppered = false;
  FIsCanFastClose = false;
  // FParser is released on every way out of this method.
  struct FreeParser {
    std::unique_ptr<TSQLParser>& P;
    ~FreeParser() { P.reset(); }
  } freeParser{FParser};

  if (FCommand->FCommandType == ctUnknown) {
    // Nothing executed yet: the columns come from running a form of the text
    // that returns no rows, or from nothing at all when it is not a query.
    const String savedSQL = FCommand->SQL();
    // Runs on success and on failure alike. It drains pending results, makes an unprepared cursor
    // inactive again, and puts back the saved text with parameter scanning off, so the parameters
    // are not rebuilt.
    auto restore = [&] {
      DrainResults();
      if (!FPrepared) FCommand->SetCursorState(csInactive);
      FCommand->SetProp(prDisableParamScan, true);
      FCommand->SetSQL(savedSQL);
      FCommand->SetProp(prDisableParamScan, false);
    };
    try {
      if (DescribableText()) {
        // A stored procedure call is run as it is, since a LIMIT cannot be added to a call.
        if (!FCommand->FStoredProc) FCommand->SetLimit0();
        Assert(FCommand->FSQLResult == nullptr && FCommand->FSQLResultNext == nullptr);
        FOpenNextState = osNotChecked;
        FCommand->Execute();
        // A first statement with no columns is freed, and the next result is tried. A procedure's
        // rows may come later.
        if (!FCommand->FSQLResult) {
          FreeResult(true, true);
          FCommand->UseNextResult();
        }
        // Texts that yield no result set leave the field list empty, and no exception follows on
        // this path.
        if (FCommand->FSQLResult) InternalCreateFieldDescs();
      }
    } catch (...) {
      restore();
      throw;
    }
    restore();
    return;
  }
  if (FCommand->FCommandType == ctCursor) {
    InternalCreateFieldDescs();
    if (FCommand->FConnectionSwap) {
      // A single plain SELECT may be ended early by killing its thread.
      FParser->ToBegin();
      // Fast close needs a SELECT and no ";" anywhere in the text.
      FIsCanFastClose = FParser->ToLexem(lxSELECT) != lcEnd && FParser->ToLexem(lxSemicolon) == lcEnd;
    }
  }
  if (FFields->Count() == 0) {
    FreeResult(false, true);
    throw Exception("SQL statement doesn't return rows");
  }
}

void TMySQLRecordSet::ClearFields() {
  // A table keeps its timestamp field across opens only as long as the field
  // lives: the next description picks it again.
  for (Integer i = 0; FTablesInfo && i < FTablesInfo->Count(); ++i) {
    auto* table = static_cast<TMyTableInfo*>(FTablesInfo->Items(i));
    TMySQLFieldDesc* stamp = table->TimestampField();
    // A timestamp field that is about to be freed is unhooked from its table, so the table never
    // points at a freed descriptor.
    if (stamp && std::find(FFields->begin(), FFields->end(), stamp) != FFields->end()) table->SetTimestampField(nullptr);
  }
  TCRRecordSet::ClearFields();
}

// Decides whether the text may be run just to learn its columns.
bool TMySQLRecordSet::DescribableText() {
  // Describing must not change data: only one SELECT, a SHOW, DESCRIBE or
  // EXPLAIN, or a procedure call is run to learn the columns.
  if (FCommand->FStoredProc) return true;
  TMyParser parser(FCommand->SQL());
  parser.OmitBlank = true;
  parser.OmitComment = true;
  Integer first = parser.GetNextToken();
  while (first == lxLeftBracket) first = parser.GetNextToken();
  if (first != lxSELECT && first != lxSHOW && first != lxDESC && first != lxMyDESC && first != lxDESCRIBE &&
      first != lxEXPLAIN && !(first == lcIdent && Lower(parser.Lexem()) == "call"))
    return false;
  // Anything after a ';' other than more ';' would run as a statement too.
  for (Integer code = parser.GetNextToken(); code != lcEnd; code = parser.GetNextToken()) {
    if (code != lxSemicolon) continue;
    // Trailing semicolons are allowed: "SELECT 1;;" passes, while "SELECT 1; DELETE ..." does not.
    for (code = parser.GetNextToken(); code == lxSemicolon; code = parser.GetNextToken()) {
    }
    if (code != lcEnd) return false;
    break;
  }
  return true;
}

// Creates one descriptor per result column. When the key, column list and text shape match the
// last description, the kept copies are reused instead.
void TMySQLRecordSet::InternalCreateFieldDescs() {
  // A prepared command that already has fields keeps them.
  if (FCommand->GetPrepared() && FFields->Count() > 0) return;
  FNulls.clear();
  // Keyed by the text the lexer holds: the text run may carry a LIMIT 0.
  const String& text = FParser->Text();
  // The keyword marks are rescanned only when the text changes.
  if (!FTextMarks.Scanned || FTextMarks.Text != text) {
    FTextMarks.Scanned = false;
    FTextMarks.Text = text;
    FParser->ToBegin();
    FTextMarks.Show = FParser->ToLexem(lxSHOW) != lcEnd;
    FParser->ToBegin();
    FTextMarks.Explain = FParser->ToLexem(lxEXPLAIN) != lcEnd;
    FParser->ToBegin();
    FTextMarks.Describe = FParser->ToLexem(lxDESCRIBE) != lcEnd;
    FTextMarks.Scanned = true;
  }
  FShowMark = FTextMarks.Show;
  // EXPLAIN marks the text only below major version 5. DESCRIBE always does.
  FOldExplainMark = (GetServerPrimaryVer() < 5 && FTextMarks.Explain) || FTextMarks.Describe;
  Assert(FCommand->FSQLResult != nullptr);
  if (ReuseKeptDescs(text)) return;
  // Whether describing started from an empty table list, which decides if KeepDescs records the
  // tables.
  const bool fromNoTables = FTablesInfo->Count() == 0;
  TMySQLAPI* api = FCommand->Connection()->MySQLAPI();
  const Integer count = Integer(api->mysql_num_fields(FCommand->FSQLResult));
  const bool unicode = GetUseUnicode();
  FTablesInfo->BeginUpdate();
  try {
    for (Integer i = 0; i < count; ++i) {
      const TMYSQL_FIELD column = api->_mysql_fetch_field_direct(FCommand->FSQLResult, Cardinal(i), unicode);
      auto* desc = static_cast<TMySQLFieldDesc*>(CreateFieldDesc());
      // A descriptor that fails to describe is deleted before it reaches FFields, which otherwise
      // owns it.
      try {
        desc->SetFieldNo(Word(i + 1));
        desc->SetActualFieldNo(i);
        DescribeFieldDesc(column, desc);
      } catch (...) {
        delete desc;
        throw;
      }
      FFields->Add(desc);
    }
  } catch (...) {
    // BeginUpdate and EndUpdate stay paired even when a column throws.
    FTablesInfo->EndUpdate();
    throw;
  }
  FTablesInfo->EndUpdate();
  FillTablesAliases();
  KeepDescs(text, fromNoTables);
}

// Builds FDescribeKey from every setting and column attribute that describing reads. When the key,
// column count and text shape match what KeepDescs stored, copies of the kept descriptors are
// returned. The key is built even on a miss, for KeepDescs to store.
bool TMySQLRecordSet::ReuseKeptDescs(const String& Text) {
  FDescribeKey.clear();
  TMySQLConnection* c = FCommand->Connection();
  // Map rules can change in place: with any, every answer is described.
  const TCRMapRules* connectionMap = c ? c->DataTypeMap() : nullptr;
  // With any map rule present, the cache is invalidated and FDescribeKey stays empty, so KeepDescs
  // keeps nothing.
  if (!c || !FDataTypeMap || FDataTypeMap->Count() > 0 || (connectionMap && connectionMap->Count() > 0)) {
    FKept.Valid = false;
    return false;
  }
  std::string& key = FDescribeKey;
  const bool unicode = GetUseUnicode();
  AppendValue(key, unicode);
  AppendValue(key, GetOptimizedBigInt());
  AppendValue(key, GetServerPrimaryVer());
  AppendValue(key, GetServerMinorVer());
  AppendValue(key, c->ServerReleaseVer());
  AppendValue(key, c->DBCharLength());
  AppendValue(key, c->EnableBCD());
  AppendValue(key, c->EnableFMTBCD());
  AppendValue(key, c->CheckPrecision());
  AppendValue(key, FCommand->FEnableBCD);
  AppendValue(key, FCommand->FEnableFMTBCD);
  AppendValue(key, static_cast<const void*>(FCommand->GetSQLInfo()));
  AppendValue(key, FFieldsAsString);
  AppendValue(key, FNumberFieldsAsString);
  AppendValue(key, FEnableBoolean);
  AppendValue(key, FBinaryAsString);
  AppendValue(key, FLongStrings);
  AppendValue(key, FFlatBuffers);
  AppendValue(key, FUseHandler);
  AppendValue(key, __Strings65535ToMemo);
  AppendValue(key, FTablesInfo->CaseSensitive());
  // Table names without a database are completed with the current one.
  AppendText(key, c->GetDatabase());
  TMySQLAPI* api = c->MySQLAPI();
  const Integer count = Integer(api->mysql_num_fields(FCommand->FSQLResult));
  AppendValue(key, count);
  for (Integer i = 0; i < count; ++i) {
    const TMYSQL_FIELD column = api->_mysql_fetch_field_direct(FCommand->FSQLResult, Cardinal(i), unicode);
    AppendText(key, column.Name);
    AppendText(key, column.OrgName);
    AppendText(key, column.Table);
    AppendText(key, column.OrgTable);
    AppendValue(key, column.Flags);
    AppendValue(key, column.MyType);
    AppendValue(key, column.LengthInBytes);
    AppendValue(key, column.CharsetNr);
    AppendValue(key, column.Decimals);
  }
  // Any mismatch means describing again from the result's columns.
  if (!FKept.Valid || FKept.Key != key || Integer(FKept.Descs.size()) != count || !SameShape(Text)) return false;
  // The tables describing would make from an empty list are those it made
  // last time from one: they follow from the text and the key alone.
  const bool remakeTables = FTablesInfo->Count() == 0 && FKept.HasTables;
  // A non-empty list must have the same count as last time, because the kept table indexes refer
  // to it.
  if (FKept.TablesCount != FTablesInfo->Count() && !remakeTables) return false;
  if (remakeTables && FKept.TablesCount > 0) {
    FTablesInfo->BeginUpdate();
    try {
      for (const auto& kept : FKept.Tables) {
        TCRTableInfo* t = FTablesInfo->Add();
        t->SetTableName(kept.Name);
        t->SetTableAlias(kept.Alias);
        t->SetTableNameFull(kept.NameFull);
        t->SetIsView(kept.IsView);
      }
    } catch (...) {
      FTablesInfo->EndUpdate();
      FTablesInfo->Clear();
      throw;
    }
    FTablesInfo->EndUpdate();
  }

  for (size_t i = 0; i < FKept.Descs.size(); ++i) {
    auto* desc = static_cast<TMySQLFieldDesc*>(CreateFieldDesc());
    try {
      CopyDescription(*FKept.Descs[i], *desc);
      const Integer table = FKept.TableIndexes[i];
      // A kept index of -1 means the field had no table.
      desc->SetTableInfo(table >= 0 ? FTablesInfo->Items(table) : nullptr);
      FFields->Add(desc);
    } catch (...) {
      delete desc;
      throw;
    }
    // As describing does: the table's timestamp field is one of these fields.
    if (desc->FMySQLType == MYSQL_TYPE_TIMESTAMP && desc->TableInfo()) {
      auto* t = static_cast<TMyTableInfo*>(desc->TableInfo());
      if (!t->TimestampField() || desc->FIsCurrentTimestamp) t->SetTimestampField(desc);
    }
  }
  return true;
}

// Texts that differ only in single-quoted string bodies are the same shape. The kept shape is
// computed once, and a matching text replaces the kept text, so the next identical text matches at
// once.
bool TMySQLRecordSet::SameShape(const String& Text) {
  if (FKept.Text == Text) return true;
  // The raw text is searched for a handler statement.
  if (FUseHandler) return false;
  if (!FKept.HasShape) {
    FKept.Shape = TextShape(FKept.Text);
    FKept.HasShape = true;
  }
  if (TextShape(Text) != FKept.Shape) return false;
  FKept.Text = Text;
  return true;
}

// Stores copies of the new descriptors, their table indexes and the current key for
// ReuseKeptDescs. An empty key means map rules were present, and the cache stays invalid.
void TMySQLRecordSet::KeepDescs(const String& Text, bool FromNoTables) {
  FKept.Valid = false;
  if (FDescribeKey.empty()) return;
  FKept.Descs.clear();
  FKept.TableIndexes.clear();
  FKept.Tables.clear();
  FKept.HasTables = FromNoTables;
  // Table names are recorded only when describing built the table list itself.
  for (Integer i = 0; FromNoTables && i < FTablesInfo->Count(); ++i) {
    const TCRTableInfo* t = FTablesInfo->Items(i);
    FKept.Tables.push_back({t->TableName(), t->TableAlias(), t->GetTableNameFull(), t->IsView()});
  }
  for (TFieldDesc* f : *FFields) {
    auto* from = static_cast<TMySQLFieldDesc*>(f);
    TObjectPtr<TMySQLFieldDesc> copy(static_cast<TMySQLFieldDesc*>(CreateFieldDesc()));
    CopyDescription(*from, *copy);
    FKept.TableIndexes.push_back(from->TableInfo() ? from->TableInfo()->Index() : -1);
    FKept.Descs.push_back(std::move(copy));
  }
  FKept.Text = Text;
  FKept.HasShape = false;
  // Swapping moves the new key into FKept. ReuseKeptDescs clears FDescribeKey on its next call.
  std::swap(FKept.Key, FDescribeKey);
  FKept.TablesCount = FTablesInfo->Count();
  FKept.Valid = true;
}

void TMySQLRecordSet::DescribeFieldDesc(const TMYSQL_FIELD& Column, TMySQLFieldDesc* Desc) {
  const bool unicode = GetUseUnicode();
  Desc->SetName(ColumnText(Column.Name, unicode));
  Desc->SetActualName(ColumnText(Column.OrgName, unicode));
  const String table = ColumnText(Column.Table, unicode);
  const String orgTable = ColumnText(Column.OrgTable, unicode);
  TSQLInfo* info = FCommand->GetSQLInfo();
  if (!table.empty()) {
    // The server names one table, never qualified: a dot in it is part of the name.
    const Integer index = AddSQLObjectIfNeed(info->QuoteIfNeed(table), false);
    TCRTableInfo* tableInfo = FTablesInfo->Items(index);
    if (!orgTable.empty()) tableInfo->SetTableName(info->QuoteIfNeed(orgTable));
    tableInfo->SetTableAlias(info->QuoteIfNeed(table));
    Desc->SetTableInfo(tableInfo);
  }

  const Integer chars = GetFieldLengthInChars(Column);
  const Byte type = Column.MyType;
  Desc->SetDBType(TMyConverterManager::GetDBType(type, Integer(Column.LengthInBytes), Column.Flags, Column.CharsetNr));
  // An exact decimal with no scale takes one character less: a length of 11 characters gives 10.
  Desc->SetDBLength((type == MYSQL_TYPE_DECIMAL || type == MYSQL_TYPE_NEWDECIMAL) && Column.Decimals == 0 ? chars - 1
                                                                                                          : chars);
  Desc->SetDBScale(Integer(Column.Decimals));
  TFetchConverter* converter = GetMapFetchConverter(Desc->Name(), Desc->DBType(), Desc->DBLength(), Desc->DBScale());
  Word dataType = dtUnknown, subType = 0;
  bool fixed = false;
  ConvertMYSQL_FIELDToInternalFormat(converter, Column, chars, dataType, subType, fixed);
  Desc->SetFixed(fixed);
  // Blob and memo fields keep no length. Every other field's length is capped at 65535.
  if (dataType != dtBlob && dataType != dtMemo && dataType != dtWideMemo) Desc->SetLength(Word(std::min(chars, 65535)));
  Desc->FMySQLType = type;
  Desc->SetDataType(dataType);
  Desc->SetSubDataType(subType);

  const Cardinal flags = Column.Flags;
  auto flag = [flags](Integer f) { return (flags & Cardinal(f)) != 0; };
  Desc->FIsUnsigned = flag(UNSIGNED_FLAG);
  Desc->SetReadOnly(type == MYSQL_TYPE_NULL);
  Desc->SetIsAutoIncrement(flag(AUTO_INCREMENT_FLAG));
  // Auto-increment and TIMESTAMP columns are never required, even when declared NOT NULL.
  Desc->SetRequired(flag(NOT_NULL_FLAG) && !Desc->IsAutoIncrement() && type != MYSQL_TYPE_TIMESTAMP);
  Desc->FIsBinary = flag(BINARY_FLAG);
  Desc->SetIsKey(flag(PRI_KEY_FLAG) || flag(UNIQUE_KEY_FLAG) || flag(MULTIPLE_KEY_FLAG) || flag(PART_KEY_FLAG));
  Desc->FIsPrimaryKey = flag(PRI_KEY_FLAG);
  Desc->FIsCurrentTimestamp = flag(TIMESTAMP_FLAG);

  if (type == MYSQL_TYPE_TIMESTAMP && Desc->TableInfo()) {
    auto* t = static_cast<TMyTableInfo*>(Desc->TableInfo());
    // The first TIMESTAMP field becomes the table's timestamp field. A later one replaces it only
    // if it carries TIMESTAMP_FLAG.
    if (!t->TimestampField() || Desc->FIsCurrentTimestamp) t->SetTimestampField(Desc);
  }
  // NumberFieldsAsString lengths follow NumberTextLength rather than the column's length.
  if (FNumberFieldsAsString && Desc->DataType() == dtString)
    Desc->SetLength(Word(std::min(NumberTextLength(type, chars), 65535)));
  Desc->SetSize(GetBufferSize(Desc->DataType(), Desc->Length()));

  switch (Desc->DataType()) {
    case dtExtString:
    case dtExtWideString:
      // An out-of-record string of length zero gets SizeForFieldsWithZeroLength. A NULL-typed
      // column stays at zero.
      if (Desc->Length() == 0 && type != MYSQL_TYPE_NULL) Desc->SetLength(Word(SizeForFieldsWithZeroLength));
      break;
    case dtFMTBCD:
      // The FMTBCD size is clamped: a length above 64 is cut to 64, a length below 34 gets size
      // 34, and otherwise the size is the length plus one. A length of 40 gives 41. The size is
      // then raised to at least sizeof(TBcd).
      if (Desc->Length() > 64) {
        Desc->SetSize(64);
        Desc->SetLength(64);
      } else if (Desc->Length() < 34) {
        Desc->SetSize(34);
      } else {
        Desc->SetSize(Desc->Length() + 1);
      }
      Desc->SetSize(std::max<Integer>(Desc->Size(), Integer(sizeof(TBcd))));
      Desc->SetScale(Word(Column.Decimals));
      break;
    case dtSingle:
    case dtFloat:
    case dtBCD: Desc->SetScale(Word(Column.Decimals)); break;
    case dtDate:
    case dtTime:
    case dtDateTime: {
      // Fractional seconds exist from 5.3 on, in every later major version.
      const Integer major = GetServerPrimaryVer();
      // The time scale is taken from the column, capped at 6, and only on servers from 5.3 on.
      if (major > 5 || (major == 5 && GetServerMinorVer() >= 3)) Desc->SetScale(Word(std::min<Cardinal>(Column.Decimals, 6)));
      break;
    }
    default: break;
  }
}

// Turns the byte length into a character length. For Unicode string columns and date or time
// columns, the bytes are divided by the connection's bytes per character: 30 bytes at 3 per
// character gives 10. Columns in the charset numbered 63 are left in bytes. SHOW output and
// EXPLAIN or DESCRIBE "type" columns then get fixed lengths by name.
Integer TMySQLRecordSet::GetFieldLengthInChars(const TMYSQL_FIELD& Column) {
  const Byte type = Column.MyType;
  const Integer bytes = Integer(Column.LengthInBytes);
  const bool binaryCharset = Column.CharsetNr == 63;
  TMySQLConnection* connection = FCommand->Connection();
  const Integer perChar = connection && connection->DBCharLength() > 0 ? connection->DBCharLength() : 1;
  Integer result = bytes;
  // With a charset length of 0, perChar is 1 and the byte length is kept.
  const bool textByChars = GetUseUnicode() && IsStringColumn(type) && !binaryCharset && !FShowMark &&
                           (!Column.OrgTable.empty() || bytes != 1023);
  const bool dateByChars = (type == MYSQL_TYPE_TIMESTAMP || type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_TIME ||
                            type == MYSQL_TYPE_DATETIME) &&
                           !binaryCharset;
  if (textByChars || dateByChars) result = bytes / perChar;

  if (FShowMark) {
    const String name = Lower(ColumnText(Column.Name, GetUseUnicode()));
    const Integer major = GetServerPrimaryVer();
    const Integer release = connection ? connection->ServerReleaseVer() : 0;
    // Every check searches from the start of the text. Within one check, Follows calls move
    // forward in order.
    FParser->ToBegin();
    TParser& p = *FParser;
    if (name == "status" && result <= 10 && Follows(p, lxSTATUS)) {
      result = 65535;
    } else if ((name == "privilege" || name == "context") && result < 30 && Follows(p, lxPRIVILEGES)) {
      result = 40;
    } else if ((name == "state" || name == "command") && Follows(p, lxPROCESSLIST)) {
      result *= 3;
    } else if (name == "slave_io_state" && result < 80 && Follows(p, lxSLAVE) && Follows(p, lxSTATUS)) {
      result = 80;
    } else if ((name == "slave_io_running" || name == "slave_sql_running") && result < 3 && Follows(p, lxSLAVE) &&
               Follows(p, lxSTATUS)) {
      result *= 3;
    } else if ((name == "last_error" || name == "last_io_error" || name == "last_sql_error") && result < 80 &&
               Follows(p, lxSLAVE) && Follows(p, lxSTATUS)) {
      result = 2048;
    } else if (name == "create table" && (major == 4 || major == 5) && Follows(p, lxCREATE)) {
      result = 65535;
    } else if (name == "create procedure" && major == 5 && Follows(p, lxCREATE)) {
      result = 65535;
    } else if (name == "user" && major == 5 && release > 51) {
      result = 16;
    } else if (name == "host" && major == 5 && release > 51) {
      result = 60;
    }
    if (major == 5 && GetServerMinorVer() == 0) {
      FParser->ToBegin();
      // The ENGINES widening applies after the name checks, to whatever length they left.
      if (Follows(*FParser, lxENGINES)) result = result * 3 + 1;
    }
  }
  if (FOldExplainMark && Lower(ColumnText(Column.Name, GetUseUnicode())) == "type") result = 65534;
  return result;
}

// Picks the internal data type. A map converter decides it when one exists. Otherwise the string
// options or the plain type mapping decide. Long strings become memos, and large text or bytes
// move out of the record.
void TMySQLRecordSet::ConvertMYSQL_FIELDToInternalFormat(TFetchConverter* Converter, const TMYSQL_FIELD& Column,
                                                         Integer Chars, Word& DataType, Word& SubDataType,
                                                         bool& Fixed) {
  const Byte type = Column.MyType;
  SubDataType = 0;
  Fixed = type == MYSQL_TYPE_STRING;
  if (Converter) {
    DataType = Converter->InternalDataType;
    // A TIME column mapped to DateTime keeps dtTime as its subtype.
    if (type == MYSQL_TYPE_TIME && DataType == dtDateTime) SubDataType = dtTime;
  } else {
    if (FFieldsAsString && !IsBlobColumn(type)) {
      DataType = dtString;
    } else if (FNumberFieldsAsString && IsNumberOrDateColumn(type)) {
      DataType = dtString;
    } else {
      TMySQLConnection* c = FCommand->Connection();
      const bool enableBCD = FCommand->FEnableBCD || (c && c->EnableBCD());
      const bool enableFMTBCD = FCommand->FEnableFMTBCD || (c && c->EnableFMTBCD());
      ConvertMySQLTypeToInternalFormat(type, Integer(Column.LengthInBytes), Integer(Column.Decimals), Column.CharsetNr,
                                       (Column.Flags & Cardinal(BINARY_FLAG)) != 0,
                                       (Column.Flags & Cardinal(UNSIGNED_FLAG)) != 0, FEnableBoolean,
                                       GetOptimizedBigInt(), FBinaryAsString, GetUseUnicode(), enableBCD, enableFMTBCD,
                                       c && c->CheckPrecision(), DataType, Fixed);
      if (type == MYSQL_TYPE_FLOAT) SubDataType = dtSingle;
      if (Fixed) SubDataType = dtFixedChar;
    }
    // A 65535-byte VAR_STRING with no table becomes a memo or blob, but only under
    // __Strings65535ToMemo.
    if (type == MYSQL_TYPE_VAR_STRING && Column.LengthInBytes == 65535 && __Strings65535ToMemo && Column.Table.empty())
      DataType = (Column.Flags & Cardinal(BINARY_FLAG)) ? dtBlob : GetUseUnicode() ? dtWideMemo : dtMemo;
    // Without long strings, text over 256 characters becomes a memo.
    if (!FLongStrings && Chars > 256) {
      if (DataType == dtString) DataType = dtMemo;
      if (DataType == dtWideString) DataType = dtWideMemo;
    }
  }
  // In-record UTF-16 holds Length code units: a utf8mb4 text may need two
  // per character, so there it lives out of the record.
  TMySQLConnection* c = FCommand->Connection();
  // With four or more bytes per character, a wide string always leaves the record.
  const bool surrogates = DataType == dtWideString && c && c->DBCharLength() >= 4;
  // Zero-length or surrogate-needing values, and values of 32 or more characters without flat
  // buffers, move out of the record. A 40-character dtString becomes dtExtString.
  if (Chars == 0 || (!FFlatBuffers && Chars >= 32) || surrogates) {
    if (DataType == dtString) DataType = dtExtString;
    else if (DataType == dtWideString) DataType = dtExtWideString;
    else if (DataType == dtBytes || DataType == dtVarBytes) DataType = dtExtVarBytes;
  }
}

}  // namespace varnoth
