/*
 * Builds the MySQL text of a dataset's statements on top of TDASQLGenerator. The condition methods
 * decide what a WHERE compares: a quick refresh compares only the TIMESTAMP column with the
 * table's latest stamp. An UPDATE or DELETE that checks row versions compares the keys, then
 * either that stamp or every non-blob data field. GenerateLockSQL fills the header, middle,
 * condition and footer buffers that the base class assembles. GenerateTableSQL emits either a
 * SELECT with LIMIT or HANDLER statements. RecCountSQLOf scans a SELECT with a parser to put
 * COUNT(*) in place, put COUNT over a DISTINCT list, or wrap the whole query as a derived table.
 */
#include "mysqldriver/MySQLGeneratorZov.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// The FMySQLType value that this generator treats as a TIMESTAMP column.
constexpr Byte kMySQLTimestamp = 7;

// Functions that fold rows: a SELECT using one (without GROUP BY) answers
// one row whatever its FROM holds.
bool IsAggregateName(const String& Lexem) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "AVG",        "BIT_AND", "BIT_OR", "BIT_XOR",  "COUNT",   "GROUP_CONCAT", "JSON_ARRAYAGG", "JSON_OBJECTAGG",
      "MAX",        "MIN",     "STD",    "STDDEV",   "STDDEV_POP", "SUM",      "VARIANCE"};
  // The longest listed name, JSON_OBJECTAGG, has 14 characters, so anything over 16 is rejected
  // before a copy is made.
  if (Lexem.size() > 16) return false;
  String upper = Lexem;
  // Matching ignores case because an upper-cased copy is compared against the upper-case names.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  // These three names are accepted here even though they are absent from the 15-entry table.
  if (upper == "STDDEV_SAMP" || upper == "VAR_POP" || upper == "VAR_SAMP") return true;
  return std::find(kNames.begin(), kNames.end(), std::string_view(upper)) != kNames.end();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

TCustomMySQLGenerator::TCustomMySQLGenerator(TSQLGeneratorServiceClass ServiceClass)
    : TDASQLGenerator(ServiceClass) {}

// ---- conditions ------------------------------------------------------------------------------

TMySQLFieldDesc* TCustomMySQLGenerator::GetTimestampField(const TKeyAndDataFields& KeyAndDataFields) const {
  TMySQLFieldDesc* result = nullptr;
  for (TCRFieldDesc* field : KeyAndDataFields.DataFieldDescs) {
    auto* my = dynamic_cast<TMySQLFieldDesc*>(field);
    if (!my || my->FMySQLType != kMySQLTimestamp) continue;
    // The last field that holds the current timestamp wins over earlier ones. For TIMESTAMP fields
    // a, b (current) and c, a is taken first, b replaces it and c does not, so the result is b.
    if (!result || my->FIsCurrentTimestamp) result = my;
  }
  return result;
}

void TCustomMySQLGenerator::GenerateConditions(TDAParamsInfo& ParamsInfo, String& SB, _TStatementType StatementType,
                                               const TKeyAndDataFields& KeyAndDataFields, Integer Index) {
  // A quick refresh needs only the rows whose stamp is at or after the table's MaxTimestamp,
  // written as a date-time literal by the connection itself.
  if (StatementType == _stRefreshQuick) {
    TMySQLFieldDesc* stamp = GetTimestampField(KeyAndDataFields);
    if (!stamp) FService->RaiseError("Timestamp field required");
    auto* table = dynamic_cast<TMyTableInfo*>(FTableInfo);
    auto* connection = dynamic_cast<TMySQLConnection*>(GetIConnection());
    Assert(table != nullptr && connection != nullptr, "MySQLGenerator: quick refresh outside a MySQL query");
    AnsiStringBuilder literal(32);
    connection->AppendValueToSQL(literal, dtDateTime, Variant::FromDate(table->MaxTimestamp()), false,
                                 connection->UseUnicode(), false);
    const AnsiString text = literal.ToString();
    AppendActualFieldName(SB, stamp, true);
    SB += " >= ";
    SB.append(text.data(), text.size());
    return;
  }
  // All other statements, and every statement when the version check is off, use the base class
  // conditions.
  if (!FCheckRowVersion || (StatementType != _stUpdate && StatementType != _stDelete)) {
    TDASQLGenerator::GenerateConditions(ParamsInfo, SB, StatementType, KeyAndDataFields, Index);
    return;
  }
  std::array<bool, 256> isKey{};
  for (TCRFieldDesc* field : KeyAndDataFields.KeyFieldDescs) {
    AddFieldToCondition(ParamsInfo, SB, field, StatementType, Index);
    if (field->FieldNo() <= 255) isKey[field->FieldNo()] = true;
  }
  TMySQLFieldDesc* stamp = GetTimestampField(KeyAndDataFields);
  // A non-NULL timestamp is enough to identify the row version. Without one, every non-blob data
  // field is compared.
  if (stamp && !FieldIsNull(stamp, true)) {
    AddFieldToCondition(ParamsInfo, SB, stamp, StatementType, Index);
    return;
  }
  for (TCRFieldDesc* field : KeyAndDataFields.DataFieldDescs)
    if (!field->IsBlob() && (field->FieldNo() > 255 || !isKey[field->FieldNo()]))
      AddFieldToCondition(ParamsInfo, SB, field, StatementType, Index);
}

void TCustomMySQLGenerator::AddFieldToCondition(TDAParamsInfo& ParamsInfo, String& SB, TCRFieldDesc* Field,
                                                _TStatementType StatementType, Integer Index) {
  auto* my = dynamic_cast<TMySQLFieldDesc*>(Field);
  Assert(my != nullptr, "MySQLGenerator: a condition field is not a MySQL field");
  // A computed column belongs to no table: nothing to compare it with.
  if (!Field->TableInfo()) return;
  // In a refresh, a NULL TIMESTAMP is compared with the literal '00000000' rather than through a
  // parameter. " AND " is added only when a condition already precedes it.
  if (StatementType == _stRefresh && my->FMySQLType == kMySQLTimestamp && FieldIsNull(Field, true)) {
    if (!SB.empty()) SB += " AND ";
    AppendActualFieldName(SB, Field, GetFullRefresh());
    SB += " = '00000000'";
    return;
  }
  TDASQLGenerator::AddFieldToCondition(ParamsInfo, SB, Field, StatementType, Index);
}

void TCustomMySQLGenerator::GenerateLockSQL(TDAParamsInfo& ParamsInfo, const TKeyAndDataFields& KeyAndDataFields,
                                            Integer Index) {
  // The three buffers set here, plus FCondSB filled by the _stLock conditions, are joined
  // elsewhere into SELECT … WHERE … and the lock clause.
  FHeaderSB = "SELECT * FROM " + FTableInfo->GetTableNameFull();
  FMiddleSB = "\r\nWHERE\r\n  ";
  GenerateConditions(ParamsInfo, FCondSB, _stLock, KeyAndDataFields, Index);
  // ilrDelayed asks for a shared lock. Every other value asks for FOR UPDATE.
  FFooterSB = FLockRecordType == ilrDelayed ? "\r\nLOCK IN SHARE MODE" : "\r\nFOR UPDATE";
}

// ---- other statements ------------------------------------------------------------------------

String TCustomMySQLGenerator::GenerateTableSQL(const String& TableName, const String& OrderFields) {
  const String name = SQLInfo()->NormalizeName(TableName, GetQuoteNames(), false);
  // FLimit -1 means no row cap. The count 2147483647 fills the LIMIT offset, count form, so an
  // offset of 20 without a limit gives " LIMIT 20, 2147483647".
  const String count = FLimit == -1 ? String("2147483647") : IntToStr(FLimit);
  const String limit = " LIMIT " + IntToStr(FOffset) + ", " + count;
  if (!FUseHandler) {
    String sql = "SELECT * FROM " + name;
    if (!OrderFields.empty()) sql += " ORDER BY " + OrderFields;
    if (FLimit != -1 || FOffset != 0) sql += limit;
    return sql;
  }
  auto* connection = dynamic_cast<TMySQLConnection*>(GetIConnection());
  // Only when both the client and the server report 4.1 is the READ wrapped in OPEN and CLOSE
  // within the same text. Otherwise the text is the READ alone.
  const bool is41 = connection && connection->IsClient41() && connection->IsServer41();
  String sql;
  if (is41) sql = "HANDLER " + name + " OPEN; ";
  sql += "HANDLER " + name + " READ";
  // The trimmed index text is stored back into FHandlerIndex.
  FHandlerIndex = Trim(FHandlerIndex);
  if (FHandlerIndex.empty()) {
    sql += " FIRST";
  } else {
    sql += " " + FHandlerIndex;
    // "idx = (5)" reads by key; a bare index name starts at its first row.
    auto parser = TMyParser::Create(FHandlerIndex);
    parser->OmitBlank = true;
    parser->OmitComment = true;
    parser->GetNextToken();
    parser->GetNextToken();
    const String& next = parser->Lexem();
    // The second token is the one after the index name. "idx" gives "READ idx FIRST", while "idx =
    // (5)" gives "READ idx = (5)" with no FIRST.
    if (parser->Token() == lcEnd || (next != "=" && next != "<" && next != ">")) sql += " FIRST";
  }
  // The service's filter becomes the HANDLER READ's WHERE clause.
  const String filter = FService->FilterSQL();
  if (!filter.empty()) sql += " WHERE " + filter;
  sql += limit;
  if (is41) sql += "; HANDLER " + name + " CLOSE";
  return sql;
}

// The name is used exactly as given. Unlike GenerateTableSQL, it is not normalized or quoted.
String TCustomMySQLGenerator::GenerateEmptyTableSQL(const String& TableName) { return "TRUNCATE TABLE " + TableName; }

String TCustomMySQLGenerator::GenerateSmartFetchMetaInfoSQL() { return FIRecordSet->FOriginalSQL; }

String TCustomMySQLGenerator::GenerateRecCountSQL(bool UseBaseSQL) {
  Clear();
  // The ORDER BY is set to an empty list before counting, from the base or the final SQL as
  // UseBaseSQL chooses.
  const String sql = SQLSetOrderBy(UseBaseSQL ? FService->BaseSQL() : FService->FinalSQL(), "");
  // A plain column of the open result may be known never to be NULL.
  auto nullable = [this](const String& Column) {
    // With no open record set, an unknown column or a field that is not Required, the column
    // counts as nullable. That rules out the COUNT(DISTINCT col) form.
    if (!FIRecordSet) return true;
    TFieldDesc* field = FIRecordSet->FindField(SQLInfo()->UnQuote(Column));
    return !field || !field->Required();
  };
  FHeaderSB = RecCountSQLOf(sql, GetParserClass(), nullable);
  return AssembleSB();
}

String TCustomMySQLGenerator::RecCountSQLOf(const String& SQL, TSQLParserClass ParserClass,
                                            const std::function<bool(const String& Column)>& Nullable) {
  // Tokens are skipped up to the first SELECT. The result is empty when there is none.
  auto parser = ParserClass(SQL);
  parser->OmitBlank = true;
  parser->OmitComment = true;
  Integer t;
  do {
    t = parser->GetNextToken();
  } while (t != lcEnd && t != lxSELECT);
  if (t == lcEnd) return {};
  // The text up to here, including SELECT, is kept as the head of every form returned.
  const Int64 selectEnd = parser->CurrPos();

  // The select list: what it holds decides between the three forms.
  bool distinct = false, aliased = false, folds = false;
  bool single = true;           // one item in the list
  Integer columnTokens = 0;     // a plain column: name, or qualified names
  bool plainColumn = true;
  String column;
  Integer depth = 0;
  bool afterAggregateName = false;
  t = parser->GetNextToken();
  if (t == lxDISTINCT || t == lxDISTINCTROW) {
    distinct = true;
    t = parser->GetNextToken();
  }
  for (; t != lcEnd; t = parser->GetNextToken()) {
    if (depth == 0 && t == lxFROM) break;
    // An AS only matters under DISTINCT, where it forces the derived-table form.
    if (t == lxAS && distinct) aliased = true;
    if (t == lxUNION) folds = true;
    if (t == lxLeftBracket) {
      // A "(" at top level right after an aggregate name marks a folding list. For example, SELECT
      // MAX(x) FROM t must be wrapped, not counted in place.
      if (depth == 0 && afterAggregateName) folds = true;
      ++depth;
    } else if (t == lxRightBracket) {
      if (depth > 0) --depth;
    }
    afterAggregateName = depth == 0 && t != lxLeftBracket && IsAggregateName(parser->Lexem());
    if (depth == 0 && t == lxComma) single = false;
    // A plain column reads name ( "." name )*.
    if (columnTokens % 2 == 0 ? t != lcIdent : t != lxPoint) plainColumn = false;
    if (t == lcIdent) column = parser->Lexem();
    ++columnTokens;
  }
  // No FROM at top level means no count statement can be derived.
  if (t != lxFROM) return {};
  // The token's start may include the blanks read before it.
  Int64 fromStart = parser->PrevPos();
  while (size_t(fromStart) < SQL.size() && IsBlank(SQL[size_t(fromStart)])) ++fromStart;

  // After FROM: what makes the rows of the result differ from the rows counted.
  Int64 semicolon = Int64(SQL.size());
  depth = 0;
  bool limit = false;
  // LIMIT counts at any depth. GROUP, HAVING and UNION count only at top level. The first
  // top-level semicolon cuts the statement, and the text from it on is kept after the count.
  for (t = parser->GetNextToken(); t != lcEnd; t = parser->GetNextToken()) {
    if (t == lxLeftBracket) ++depth;
    else if (t == lxRightBracket && depth > 0) --depth;
    if (t == lxLIMIT) limit = true;
    if (depth > 0) continue;
    if (t == lxSemicolon) {
      semicolon = parser->PrevPos();
      while (size_t(semicolon) < SQL.size() && IsBlank(SQL[size_t(semicolon)])) ++semicolon;
      break;
    }
    if (t == lxGROUP || t == lxHAVING || t == lxUNION) folds = true;
  }

  const String head = SQL.substr(0, size_t(selectEnd));
  // COUNT(DISTINCT x) leaves NULL out where SELECT DISTINCT keeps it as a row.
  const bool countDistinct =
      distinct && !aliased && single && plainColumn && columnTokens % 2 == 1 && Nullable && !Nullable(column);
  // These cases wrap the statement, up to any top-level semicolon, as SELECT COUNT(*) FROM (SELECT
  // …) q, with the semicolon's text appended afterwards.
  if (aliased || limit || folds || (distinct && !countDistinct)) {
    return head + " COUNT(*) FROM (SELECT " + SQL.substr(size_t(selectEnd), size_t(semicolon - selectEnd)) + ") q" +
           SQL.substr(size_t(semicolon));
  }
  // When a blank precedes FROM, the list ends before it and the rest starts with that blank.
  // Otherwise a blank is inserted, so "SELECT a FROM t" becomes "SELECT COUNT(*) FROM t".
  const bool blank = fromStart > selectEnd && IsBlank(SQL[size_t(fromStart - 1)]);
  const Int64 listEnd = blank ? fromStart - 1 : fromStart;
  const String rest = blank ? SQL.substr(size_t(listEnd)) : " " + SQL.substr(size_t(fromStart));
  // The list text, DISTINCT included, goes inside COUNT(...).
  if (distinct) return head + " COUNT(" + SQL.substr(size_t(selectEnd), size_t(listEnd - selectEnd)) + ")" + rest;
  return head + " COUNT(*)" + rest;
}

}  // namespace varnoth
