// Metadata of a MySQL server. Servers 5 and later answer most kinds from
// information_schema with result columns already named as the kind's;
// servers 3 and 4 answer through SHOW statements whose rows are copied into
// the kind's in-memory result. Indexes and databases use SHOW everywhere.
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"
#include "provider/CRProps.h"
#include "platform/CodePages.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// One "%s" slot takes the WHERE text that OpenQuery builds, or nothing; the constant empty first
// column fills the catalog position so the kind's column order holds.
const char* const fmtGetTablesSQL =
    "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES %s "
    "ORDER BY TABLE_SCHEMA, TABLE_NAME ";

// GetColumns takes this form only when the primary version is 5 and the minor above 5:
// DATA_PRECISION is DATETIME_PRECISION where the server gives one, else NUMERIC_PRECISION.
const char* const fmtGetColumnsSQL56 =
    "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION POSITION, "
    "DATA_TYPE, CHARACTER_MAXIMUM_LENGTH DATA_LENGTH, IF(DATETIME_PRECISION IS NULL, NUMERIC_PRECISION, "
    "DATETIME_PRECISION) DATA_PRECISION, NUMERIC_SCALE DATA_SCALE, (case IS_NULLABLE when 'YES' then 1 else 0 end) "
    "NULLABLE, COLUMN_DEFAULT DEFAULT_VALUE FROM information_schema.COLUMNS %s ORDER BY TABLE_SCHEMA, TABLE_NAME, "
    "ORDINAL_POSITION ";

// Same columns and order as the form above, but DATA_PRECISION always comes from
// NUMERIC_PRECISION; NULLABLE is 1 only for IS_NULLABLE 'YES', 0 for anything else.
const char* const fmtGetColumnsSQL =
    "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION POSITION, "
    "DATA_TYPE, CHARACTER_MAXIMUM_LENGTH DATA_LENGTH, NUMERIC_PRECISION DATA_PRECISION, NUMERIC_SCALE DATA_SCALE, "
    "(case IS_NULLABLE when 'YES' then 1 else 0 end) NULLABLE, COLUMN_DEFAULT DEFAULT_VALUE FROM "
    "information_schema.COLUMNS %s ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION ";

// ROUTINE_ columns are renamed to the PROCEDURE_ names of the kind's result; ROUTINE_TYPE tells a
// procedure from a function.
const char* const fmtGetProceduresSQL =
    "SELECT cast('' as char(1)) PROCEDURE_CATALOG, ROUTINE_SCHEMA PROCEDURE_SCHEMA, ROUTINE_NAME PROCEDURE_NAME, "
    "ROUTINE_TYPE PROCEDURE_TYPE FROM information_schema.ROUTINES %s ORDER BY ROUTINE_SCHEMA, ROUTINE_NAME ";

// The three index columns are constant empty placeholders, so every row's index catalog, owner and
// name are empty.
const char* const fmtGetConstraintsSQL =
    "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, CONSTRAINT_TYPE, "
    "cast('' as char(1)) INDEX_CATALOG, cast('' as char(1)) INDEX_OWNER, cast('' as char(1)) INDEX_NAME FROM "
    "information_schema.table_constraints %s ORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME";

// ORDINAL_POSITION is renamed COLUMN_POSITION, and rows are ordered by it within each constraint.
const char* const fmtGetConstraintColumnsSQL =
    "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, "
    "ORDINAL_POSITION AS COLUMN_POSITION FROM information_schema.KEY_COLUMN_USAGE %s ORDER BY TABLE_SCHEMA, "
    "TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION";

// Field numbers of the SHOW results (sn…) and of the kinds' results (dn…).
constexpr Integer snTableName = 1;

// Numbers are 1-based positions in SHOW COLUMNS output; the fourth column, Key, is never copied.
constexpr Integer snColumnName = 1;
constexpr Integer snColumnType = 2;
constexpr Integer snColumnNull = 3;
constexpr Integer snColumnDefault = 5;

// SHOW INDEX positions: table, non-unique flag, key name, sequence in index, column, collation.
constexpr Integer snIndexTable = 1;
constexpr Integer snIndexNonUnique = 2;
constexpr Integer snIndexKeyName = 3;
constexpr Integer snIndexSeq = 4;
constexpr Integer snIndexColumn = 5;
constexpr Integer snIndexCollation = 6;

constexpr Integer dnTableSchema = 2;
constexpr Integer dnTableName = 3;

// Same positions as the like-named columns of the information_schema columns query (name 4,
// POSITION 5, DATA_TYPE 6, NULLABLE 10, DEFAULT_VALUE 11), so both paths fill the same slots.
constexpr Integer dnColumnName = 4;
constexpr Integer dnColumnPosition = 5;
constexpr Integer dnColumnDataType = 6;
constexpr Integer dnColumnNullable = 10;
constexpr Integer dnColumnDefault = 11;

constexpr Integer dnParamSchema = 2;
constexpr Integer dnParamProcName = 3;
constexpr Integer dnParamName = 4;
constexpr Integer dnParamPosition = 5;
constexpr Integer dnParamDirection = 6;
constexpr Integer dnParamDataType = 7;
constexpr Integer dnParamDataLength = 8;

// The index and index-column results each have their own layout, so dnIndexUnique and
// dnIndexColumnName can share 7.
constexpr Integer dnIndexSchema = 5;
constexpr Integer dnIndexName = 6;
constexpr Integer dnIndexUnique = 7;
constexpr Integer dnIndexColumnName = 7;
constexpr Integer dnIndexColumnPosition = 8;
constexpr Integer dnIndexSortOrder = 9;

constexpr Integer dnDatabaseName = 1;

// Missing and blank restrictions both come back empty, which callers read as no filter, or as an
// error for the mandatory ones.
String Restriction(TStrings& Restrictions, const char* Name) { return Trim(Restrictions.Values(Name)); }

// Used for restrictions the query cannot do without: TABLE_NAME for SHOW COLUMNS and SHOW INDEX,
// PROCEDURE_NAME for parameters.
[[noreturn]] void RestrictionMissing(const char* Name) {
  throw Exception(Format("%s restriction must be set", Name));
}

// Empty conditions leave the "%s" slot empty; "TABLE_NAME = 't'" becomes "WHERE TABLE_NAME = 't'".
String WhereText(const String& Conditions) { return Conditions.empty() ? String() : "WHERE " + Conditions; }

// pdResult reports as OUT too, so a function's result row reads OUT; any other direction gives an
// empty string.
String Direction(TParamDirection Value) {
  switch (Value) {
    case pdInput: return "IN";
    case pdInputOutput: return "IN/OUT";
    case pdOutput:
    case pdResult: return "OUT";
    default: return "";
  }
}

}  // namespace

// ---- helpers -------------------------------------------------------------------------

TCRRecordSet* TMySQLMetaData::CreateRecordSet() {
  TMySQLRecordSet* recordSet = NewObject<TMySQLRecordSet>();
  // The statements carry no parameters, and the lexer reads backslashes in
  // literals as escapes whatever the session's mode: a "?" or ":name" in a
  // restriction value must never become a parameter.
  recordSet->GetCommand()->SetProp(prDisableParamScan, true);
  return recordSet;
}

// Unchecked cast: FRecordSet must hold a TMySQLRecordSet.
TMySQLRecordSet* TMySQLMetaData::MyRecordSet() const { return static_cast<TMySQLRecordSet*>(FRecordSet); }

TMySQLConnection* TMySQLMetaData::Connection() const {
  // Callers that reach this fail on the assert rather than on a null connection further on.
  TMySQLConnection* connection = static_cast<TMySQLConnection*>(FRecordSet->GetConnection());
  Assert(connection != nullptr, "MyClassesZov: metadata without connection");
  return connection;
}

String TMySQLMetaData::UnquoteName(const String& Value) const {
  // The flags go to the SQL info as they stand; the bare name returned is what Literal or
  // Identifier then quote for their own context.
  return FRecordSet->GetCommand()->GetSQLInfo()->NormalizeName(Value, false, true);
}

String TMySQLMetaData::Literal(const String& Value) const {
  TMySQLConnection* connection = Connection();
  // With a Unicode connection the String's bytes are sent as they are, so they are escaped
  // directly with no code page step.
  if (connection->UseUnicode()) {
    const AnsiString literal = connection->EscapeAndQuoteStr(AnsiStringView(Value.data(), Value.size()));
    return String(literal.data(), literal.size());
  }
  // The command sends the text in the ANSI code page: escape those bytes.
  return AnsiToString(connection->EscapeAndQuoteStr(StringToAnsi(Value)));
}

// Back quotes for names placed in SHOW statements and in the schema.name passed to GetSPParams.
String TMySQLMetaData::Identifier(const String& Value) const { return BackQuoteName(Value); }

// A value that is empty, or becomes empty once unquoted, adds nothing; otherwise the condition
// joins any before it with AND.
void TMySQLMetaData::AddCondition(String& Where, const String& Column, const String& Value) const {
  if (Value.empty()) return;
  const String value = UnquoteName(Value);
  if (value.empty()) return;
  if (!Where.empty()) Where += " AND ";
  // With FOperator "=" and Value "`t1`" this appends "TABLE_NAME = 't1'"; the value always goes as
  // an escaped literal, never as a name.
  Where += Column + " " + FOperator + " " + Literal(value);
}

// Builds "Column IN (...)" from the items ParseTypes yields, each quoted as a literal.
void TMySQLMetaData::AddTypesCondition(String& Where, const String& Column, const String& Types,
                                       bool TableToBaseTable) const {
  if (Types.empty()) return;
  TStringList items;
  ParseTypes(Types, items);
  String list;
  for (Integer i = 0; i < items.Count(); ++i) {
    String item = items.Get(i);
    // information_schema.TABLES reports ordinary tables as BASE TABLE; only the exact item "TABLE"
    // is mapped, so if ParseTypes yields TABLE and VIEW the list becomes 'BASE TABLE', 'VIEW'.
    if (TableToBaseTable && item == "TABLE") item = "BASE TABLE";
    if (!list.empty()) list += ", ";
    list += Literal(item);
  }
  if (!Where.empty()) Where += " AND ";
  Where += Column + " IN (" + list + ")";
}

// Each template holds one "%s", replaced by the WHERE text; the record set is closed before its
// SQL changes, and it is returned as the result itself, with no copy.
TData* TMySQLMetaData::OpenQuery(const char* Format, const String& Where) {
  String sql = Format;
  const size_t at = sql.find("%s");
  sql.replace(at, 2, WhereText(Where));
  FRecordSet->Close();
  FRecordSet->SetSQL(sql);
  FRecordSet->Open();
  return FRecordSet;
}

// For SHOW statements: no placeholder, and callers copy the rows into FMemData afterwards.
void TMySQLMetaData::OpenShow(const String& SQL) {
  FRecordSet->Close();
  FRecordSet->SetSQL(SQL);
  FRecordSet->Open();
}

// For kinds a server below 5 cannot answer: the kind's fields are built and an open, empty result
// returned, so callers still see the right columns.
TData* TMySQLMetaData::EmptyResult(void (TCRMetaData::*CreateFields)()) {
  (this->*CreateFields)();
  FMemData->Open();
  FMemData->SetToBegin();
  return FMemData;
}

// An empty schema means the connection's current database, so rows copied from SHOW output always
// name a schema.
String TMySQLMetaData::SchemaOrDatabase(const String& Schema) const {
  return Schema.empty() ? Connection()->GetDatabase() : UnquoteName(Schema);
}

// ---- tables --------------------------------------------------------------------------

TData* TMySQLMetaData::GetTables(TStrings& Restrictions) {
  const String schema = Restriction(Restrictions, "TABLE_SCHEMA");
  if (Connection()->ServerPrimaryVer() >= 5) {
    String where;
    // SCOPE is compared case-insensitively here; under LOCAL the schema restriction is ignored.
    if (UpperCase(Restriction(Restrictions, "SCOPE")) == "LOCAL") {
      if (!where.empty()) where += " AND ";
      where += "TABLE_SCHEMA = DATABASE()";
    } else {
      AddCondition(where, "TABLE_SCHEMA", schema);
    }
    AddCondition(where, "TABLE_NAME", Restriction(Restrictions, "TABLE_NAME"));
    // true maps a TABLE type to BASE TABLE.
    AddTypesCondition(where, "TABLE_TYPE", Restriction(Restrictions, "TABLE_TYPE"), true);
    return OpenQuery(fmtGetTablesSQL, where);
  }
  // Fields are built and the result opened before the database check, so with no current database
  // the caller gets an empty result with the right columns.
  CreateTablesFields();
  FMemData->Open();
  // With no current database the SHOW is skipped even when a schema restriction is given.
  if (!Connection()->GetDatabase().empty()) {
    String sql = "SHOW TABLES";
    if (!schema.empty()) sql += " FROM " + Identifier(UnquoteName(schema));
    OpenShow(sql);
    FMemDataHelper->AllocBuffer();
    FRecordSetHelper->AllocBuffer();
    // Every row SHOW TABLES returns is copied; only the schema restriction shapes this path.
    CopyTablesData(Restrictions);
    FRecordSet->Close();
  }
  FMemData->SetToBegin();
  return FMemData;
}

void TMySQLMetaData::CopyTablesData(TStrings& Restrictions) {
  // SHOW TABLES gives only names, so the schema comes from the restriction or the current database
  // and goes into every row.
  const String schema = SchemaOrDatabase(Restriction(Restrictions, "TABLE_SCHEMA"));
  while (FRecordSetHelper->NextRecord()) {
    FMemDataHelper->InitRecord();
    CopyRecord({snTableName}, {dnTableName});
    FMemDataHelper->SetFieldValue(dnTableSchema, schema);
    FMemDataHelper->AppendRecord();
  }
}

// ---- columns -------------------------------------------------------------------------

TData* TMySQLMetaData::GetColumns(TStrings& Restrictions) {
  const String schema = Restriction(Restrictions, "TABLE_SCHEMA");
  const String table = Restriction(Restrictions, "TABLE_NAME");
  TMySQLConnection* connection = Connection();
  if (connection->ServerPrimaryVer() >= 5) {
    String where;
    // Only "LOCAL" as given selects the current database here.
    if (Restriction(Restrictions, "SCOPE") == "LOCAL")
      where = "TABLE_SCHEMA = DATABASE()";
    else
      AddCondition(where, "TABLE_SCHEMA", schema);
    AddCondition(where, "TABLE_NAME", table);
    AddCondition(where, "COLUMN_NAME", Restriction(Restrictions, "COLUMN_NAME"));
    // 5.6 and later 5.x servers get the precision query that also reads DATETIME_PRECISION.
    const bool with56 = connection->ServerPrimaryVer() == 5 && connection->ServerMinorVer() > 5;
    return OpenQuery(with56 ? fmtGetColumnsSQL56 : fmtGetColumnsSQL, where);
  }
  // SHOW COLUMNS needs a table, so the old path cannot list all columns.
  if (table.empty()) RestrictionMissing("TABLE_NAME");
  String sql = "SHOW COLUMNS FROM " + Identifier(UnquoteName(table));
  if (!schema.empty()) sql += " FROM " + Identifier(UnquoteName(schema));
  OpenShow(sql);
  CreateColumnsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  FRecordSetHelper->AllocBuffer();
  CopyColumnsData(Restrictions);
  FRecordSet->Close();
  FMemData->SetToBegin();
  return FMemData;
}

void TMySQLMetaData::CopyColumnsData(TStrings& Restrictions) {
  const String schema = SchemaOrDatabase(Restriction(Restrictions, "TABLE_SCHEMA"));
  // The table name is the unquoted restriction, since SHOW COLUMNS rows do not carry it.
  const String table = UnquoteName(Restriction(Restrictions, "TABLE_NAME"));
  // Positions count from 1 in the order SHOW lists the columns.
  Integer position = 0;
  while (FRecordSetHelper->NextRecord()) {
    FMemDataHelper->InitRecord();
    CopyRecord({snColumnName, snColumnType, snColumnDefault}, {dnColumnName, dnColumnDataType, dnColumnDefault});
    FMemDataHelper->SetFieldValue(dnTableSchema, schema);
    FMemDataHelper->SetFieldValue(dnTableName, table);
    FMemDataHelper->SetFieldValue(dnColumnPosition, ++position);
    const String null = UpperCase(VarToStr(FRecordSetHelper->GetFieldValue(snColumnNull)));
    // "Y" or "YES" in any case gives 1; anything else, including empty, gives 0.
    FMemDataHelper->SetFieldValue(dnColumnNullable, Integer(null == "Y" || null == "YES" ? 1 : 0));
    FMemDataHelper->AppendRecord();
  }
}

// ---- procedures and their parameters ---------------------------------------------------

TData* TMySQLMetaData::GetProcedures(TStrings& Restrictions) {
  // Servers below 5 give an empty result with the procedure fields.
  if (Connection()->ServerPrimaryVer() < 5) return EmptyResult(&TCRMetaData::CreateProceduresFields);
  String where;
  if (UpperCase(Restriction(Restrictions, "SCOPE")) == "LOCAL")
    where = "ROUTINE_SCHEMA = DATABASE()";
  else
    AddCondition(where, "ROUTINE_SCHEMA", Restriction(Restrictions, "PROCEDURE_SCHEMA"));
  AddCondition(where, "ROUTINE_NAME", Restriction(Restrictions, "PROCEDURE_NAME"));
  AddTypesCondition(where, "ROUTINE_TYPE", Restriction(Restrictions, "PROCEDURE_TYPE"), false);
  return OpenQuery(fmtGetProceduresSQL, where);
}

TData* TMySQLMetaData::GetProcedureParameters(TStrings& Restrictions) {
  if (Connection()->ServerPrimaryVer() < 5) return EmptyResult(&TCRMetaData::CreateProcedureParametersFields);
  const String schemaRestriction = Restriction(Restrictions, "PROCEDURE_SCHEMA");
  const String nameRestriction = Restriction(Restrictions, "PROCEDURE_NAME");
  // GetSPParams needs one routine's name, so there is no listing for all routines.
  if (nameRestriction.empty()) RestrictionMissing("PROCEDURE_NAME");
  const String schema = SchemaOrDatabase(schemaRestriction);
  const String name = UnquoteName(nameRestriction);

  // Both parts back-quoted, so a dot inside either cannot split the name.
  auto* command = static_cast<TMySQLCommand*>(FRecordSet->GetCommand());
  bool isFunc = false;
  String paramList, returnParam;
  command->GetSPParams(Identifier(schema) + "." + Identifier(name), isFunc, paramList, returnParam);
  TParamInfos params;
  // The result is described first so it takes index 0 and the declared parameters follow it.
  if (isFunc) command->DescribeParams(returnParam, true, params, nullptr);
  command->DescribeParams(paramList, false, params, nullptr);

  CreateProcedureParametersFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  for (size_t i = 0; i < params.size(); ++i) {
    const TParamInfo& p = params[i];
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(dnParamSchema, schema);
    FMemDataHelper->SetFieldValue(dnParamProcName, name);
    FMemDataHelper->SetFieldValue(dnParamName, p.Name);
    // A function's result is parameter 0.
    FMemDataHelper->SetFieldValue(dnParamPosition, Integer(i) + (isFunc ? 0 : 1));
    FMemDataHelper->SetFieldValue(dnParamDirection, Direction(p.Direction));
    FMemDataHelper->SetFieldValue(dnParamDataType, p.ParamType);
    // A negative size leaves the length field unset.
    if (p.Size >= 0) FMemDataHelper->SetFieldValue(dnParamDataLength, p.Size);
    FMemDataHelper->AppendRecord();
  }
  FMemData->SetToBegin();
  return FMemData;
}

// ---- indexes -------------------------------------------------------------------------

void TMySQLMetaData::OpenShowIndex(const String& Table, const String& Schema) {
  // Shared by GetIndexes and GetIndexColumns; the schema part is added only when given.
  String sql = "SHOW INDEX FROM " + Identifier(UnquoteName(Table));
  if (!Schema.empty()) sql += " FROM " + Identifier(UnquoteName(Schema));
  OpenShow(sql);
}

TData* TMySQLMetaData::GetIndexes(TStrings& Restrictions) {
  const String table = Restriction(Restrictions, "TABLE_NAME");
  if (table.empty()) RestrictionMissing("TABLE_NAME");
  OpenShowIndex(table, Restriction(Restrictions, "TABLE_SCHEMA"));
  CreateIndexesFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  FRecordSetHelper->AllocBuffer();
  CopyIndexesData(Restrictions);
  FRecordSet->Close();
  FMemData->SetToBegin();
  return FMemData;
}

void TMySQLMetaData::CopyIndexesData(TStrings& Restrictions) {
  const String schema = SchemaOrDatabase(Restriction(Restrictions, "TABLE_SCHEMA"));
  // previous and first track the last key copied, so runs of rows for one index collapse to a
  // single row.
  String previous;
  bool first = true;
  while (FRecordSetHelper->NextRecord()) {
    const String key = VarToStr(FRecordSetHelper->GetFieldValue(snIndexKeyName));
    // One row per index: SHOW INDEX lists an index's columns together.
    if (!first && key == previous) continue;
    first = false;
    previous = key;
    FMemDataHelper->InitRecord();
    CopyRecord({snIndexTable, snIndexKeyName}, {dnTableName, dnIndexName});
    FMemDataHelper->SetFieldValue(dnTableSchema, schema);
    FMemDataHelper->SetFieldValue(dnIndexSchema, schema);
    const Variant nonUnique = FRecordSetHelper->GetFieldValue(snIndexNonUnique);
    // Non_unique "0" means a unique index, stored as 1; any other text gives 0.
    FMemDataHelper->SetFieldValue(dnIndexUnique, Integer(Trim(VarToStr(nonUnique)) == "0" ? 1 : 0));
    FMemDataHelper->AppendRecord();
  }
}

TData* TMySQLMetaData::GetIndexColumns(TStrings& Restrictions) {
  const String table = Restriction(Restrictions, "TABLE_NAME");
  if (table.empty()) RestrictionMissing("TABLE_NAME");
  OpenShowIndex(table, Restriction(Restrictions, "TABLE_SCHEMA"));
  CreateIndexColumnsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  FRecordSetHelper->AllocBuffer();
  CopyIndexColumnsData(Restrictions);
  FRecordSet->Close();
  FMemData->SetToBegin();
  return FMemData;
}

void TMySQLMetaData::CopyIndexColumnsData(TStrings& Restrictions) {
  const String schema = SchemaOrDatabase(Restriction(Restrictions, "TABLE_SCHEMA"));
  while (FRecordSetHelper->NextRecord()) {
    FMemDataHelper->InitRecord();
    CopyRecord({snIndexTable, snIndexKeyName, snIndexColumn, snIndexSeq},
               {dnTableName, dnIndexName, dnIndexColumnName, dnIndexColumnPosition});
    FMemDataHelper->SetFieldValue(dnTableSchema, schema);
    FMemDataHelper->SetFieldValue(dnIndexSchema, schema);
    const String collation = VarToStr(FRecordSetHelper->GetFieldValue(snIndexCollation));
    // SHOW reports A or D; both become ASC or DESC, and any other collation text is stored as it
    // stands.
    FMemDataHelper->SetFieldValue(dnIndexSortOrder,
                                  collation == "A" ? String("ASC") : collation == "D" ? String("DESC") : collation);
    FMemDataHelper->AppendRecord();
  }
}

// ---- constraints ---------------------------------------------------------------------

// SCOPE=LOCAL keeps to one database: a table of the same name elsewhere must
// not add its keys. That is the table's own database when its name is
// qualified, else the connection's current one; the schema restriction
// then does not count, as for tables.
void TMySQLMetaData::AddTableConditions(String& Where, TStrings& Restrictions) const {
  const String table = Restriction(Restrictions, "TABLE_NAME");
  if (UpperCase(Restriction(Restrictions, "SCOPE")) != "LOCAL") {
    AddCondition(Where, "TABLE_SCHEMA", Restriction(Restrictions, "TABLE_SCHEMA"));
    AddCondition(Where, "TABLE_NAME", table);
    return;
  }
  TSQLObjectInfo name;
  // A qualified name such as db.t splits into schema db and name t; an unqualified one leaves
  // Schema empty.
  FRecordSet->GetCommand()->GetSQLInfo()->SplitObjectName(table, name);
  const String schema = name.Schema.empty() ? String() : UnquoteName(name.Schema);
  if (!Where.empty()) Where += " AND ";
  // A schema taken from the table name is compared with FOperator like the other conditions;
  // without one the current database is used.
  Where += schema.empty() ? String("TABLE_SCHEMA = DATABASE()") : "TABLE_SCHEMA " + FOperator + " " + Literal(schema);
  AddCondition(Where, "TABLE_NAME", name.Name);
}

TData* TMySQLMetaData::GetConstraints(TStrings& Restrictions) {
  // information_schema is needed here, so servers below 5 get an empty result with the constraint
  // fields.
  if (Connection()->ServerPrimaryVer() < 5) return EmptyResult(&TCRMetaData::CreateConstraintsFields);
  String where;
  AddTableConditions(where, Restrictions);
  AddCondition(where, "CONSTRAINT_NAME", Restriction(Restrictions, "CONSTRAINT_NAME"));
  AddTypesCondition(where, "CONSTRAINT_TYPE", Restriction(Restrictions, "CONSTRAINT_TYPE"), false);
  return OpenQuery(fmtGetConstraintsSQL, where);
}

TData* TMySQLMetaData::GetConstraintColumns(TStrings& Restrictions) {
  // As for constraints, servers below 5 get an empty result with the right fields.
  if (Connection()->ServerPrimaryVer() < 5) return EmptyResult(&TCRMetaData::CreateConstraintColumnsFields);
  String where;
  AddTableConditions(where, Restrictions);
  AddCondition(where, "CONSTRAINT_NAME", Restriction(Restrictions, "CONSTRAINT_NAME"));
  AddCondition(where, "COLUMN_NAME", Restriction(Restrictions, "COLUMN_NAME"));
  return OpenQuery(fmtGetConstraintColumnsSQL, where);
}

// ---- databases -----------------------------------------------------------------------

TData* TMySQLMetaData::GetDatabases(TStrings&) {
  // Restrictions are ignored: every database the server lists is returned.
  OpenShow("SHOW DATABASES");
  CreateDatabasesFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  FRecordSetHelper->AllocBuffer();
  while (FRecordSetHelper->NextRecord()) {
    FMemDataHelper->InitRecord();
    // Field 1 of SHOW DATABASES, its only column, becomes the database name.
    CopyRecord({1}, {dnDatabaseName});
    FMemDataHelper->AppendRecord();
  }
  FRecordSet->Close();
  FMemData->SetToBegin();
  return FMemData;
}

}  // namespace varnoth
