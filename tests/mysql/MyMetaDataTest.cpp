// TMySQLMetaData against the private server: every kind through the provider
// object and through the connection component's name lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "components/Zov.h"
#include "mysqldriver/MyClassesZov.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/mysql/ZovMySqlFixture.h"
#include "tests/support/PassThroughMySql.h"

namespace varnoth::test {
namespace {

using Row = std::vector<std::string>;

// The named columns of every row of a result, NULL as "<null>".
std::vector<Row> Rows(TData* Data, const std::vector<std::string>& Columns) {
  // Each requested column is mapped to a 1-based field number by a case-insensitive name match,
  // and a later match overwrites an earlier one, so with two fields of one name the last wins.
  // Zero means the name was not found: the EXPECT records the failure but the rows are still
  // built. Example: {"TABLE_NAME"} over the fields TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME gives
  // 3.
  std::vector<Integer> numbers;
  for (const std::string& name : Columns) {
    Integer number = 0;
    for (Integer i = 0; i < Data->Fields().Count(); ++i)
      if (SameText(Data->Fields().Items(i)->Name(), name)) number = i + 1;
    EXPECT_NE(number, 0) << "no column " << name;
    numbers.push_back(number);
  }
  // With an empty column list every record still yields an empty Row, so the size of the result
  // counts the records; the tests use Rows(data, {}).empty() to check that a result has no
  // records.
  std::vector<Row> rows;
  TDataHelper helper(Data);
  helper.AllocBuffer();
  // Rewinding first makes each call walk every record from the start, even when the same result
  // was read before.
  Data->SetToBegin();
  while (helper.NextRecord()) {
    Row row;
    for (Integer number : numbers) {
      // An unmatched column (number 0) reads as a default Variant instead of asking the helper for
      // field 0.
      const Variant value = number ? helper.GetFieldValue(number) : Variant();
      row.push_back(VarIsNull(value) ? std::string("<null>") : std::string(VarToStr(value)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Copies the list entries in order, so the name lists of the connection component can be compared
// with EXPECT_EQ and searched with Has.
std::vector<std::string> Names(const TStrings& List) {
  std::vector<std::string> names;
  for (int i = 0; i < List.Count(); ++i) names.push_back(List.Get(i));
  return names;
}

// The match is exact and case-sensitive.
bool Has(const std::vector<std::string>& Names, const std::string& Name) {
  return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

// A provider connection whose greeting can be overridden after the login,
// for the paths of servers older than the private one.
class TVersionedConnection : public TMySQLConnection {
 public:
  // Overwrites the version the connection read at login. The metadata object chooses its
  // statements by these values on each later request, as the older-server tests show, so call this
  // after Connect and before Get.
  void ForceVersion(Integer Major, Integer Minor) {
    FServerPrimaryVer = Major;
    FServerMinorVer = Minor;
  }
};

// The kind's objects in the test database, dropped at the end: a table with
// a two-column primary key and a unique key, a view over it, a child table
// with a foreign key, a function and a procedure.
class MyMetaData : public ::testing::Test {
 protected:
  void SetUp() override {
    VARNOTH_REQUIRE_DB(config);
    Db = config;
    // Every object name comes from one unique base, so repeated runs don't collide and TearDown
    // can drop each object by name.
    Table = testing::UniqueName("mdt");
    View = Table + "_v";
    Child = Table + "_c";
    Fk = Table + "_fk";
    Func = Table + "_f";
    Proc = Table + "_p";
    // Admin is a separate pass-through connection for DDL and for checking data; it is independent
    // of the connection under test.
    Admin.reset(NewObject<TPassThroughConnection>());
    Admin->Open(Db);
    // The two-column primary key and the unique key on the nullable amount give the index and
    // constraint kinds two unique indexes. The default 'x' feeds DEFAULT_VALUE, and DATETIME(6)
    // feeds the precision checks of the older-server paths.
    Admin->Query("CREATE TABLE " + Table +
                 " (id INT NOT NULL, code VARCHAR(20) NOT NULL DEFAULT 'x', amount DECIMAL(10,2) NULL, "
                 "at DATETIME(6) NULL, PRIMARY KEY (id, code), UNIQUE KEY uq_amount (amount)) ENGINE=InnoDB");
    Admin->Query("CREATE VIEW " + View + " AS SELECT id, code FROM " + Table);
    // The foreign key covers both key columns, so its constraint columns come at positions 1 and
    // 2, and the Indexes case expects a non-unique index of the same name on the child.
    Admin->Query("CREATE TABLE " + Child + " (cid INT PRIMARY KEY, id INT, code VARCHAR(20), CONSTRAINT " + Fk +
                 " FOREIGN KEY (id, code) REFERENCES " + Table + " (id, code)) ENGINE=InnoDB");
    // ProcedureParameters reports the function's return type as a parameter with an empty name at
    // position 0, direction OUT.
    Admin->Query("CREATE FUNCTION " + Func + " (a INT, b VARCHAR(10)) RETURNS DECIMAL(10,2) RETURN a");
    // One parameter in each mode, so the directions IN, OUT and IN/OUT all appear.
    Admin->Query("CREATE PROCEDURE " + Proc + " (IN x INT, OUT y VARCHAR(5), INOUT z BIGINT) SET y = 'a'");
    Connect(true);
  }
  void TearDown() override {
    // Meta is released before the connection whose class created it.
    Meta.reset();
    Connection.reset();
    // Admin stays empty when SetUp stops before creating it. The child is dropped before the table
    // its foreign key references, and IF EXISTS lets a half-finished SetUp clean up.
    if (Admin) {
      Admin->Query("DROP PROCEDURE IF EXISTS " + Proc);
      Admin->Query("DROP FUNCTION IF EXISTS " + Func);
      Admin->Query("DROP TABLE IF EXISTS " + Child);
      Admin->Query("DROP VIEW IF EXISTS " + View);
      Admin->Query("DROP TABLE IF EXISTS " + Table);
    }
  }

  // A fresh provider connection and metadata object.
  void Connect(bool UseUnicode, const std::string& Database = "") {
    // The old metadata object is cleared first, so none survives the swap to a new connection.
    Meta.reset();
    Connection.reset(NewObject<TVersionedConnection>());
    Connection->SetServer(Db.host);
    Connection->SetUsername(Db.user);
    Connection->SetPassword(Db.password);
    Connection->SetProp(prPort, Integer(Db.port));
    // An empty Database means the configured one; a test passes another name to start elsewhere.
    Connection->SetProp(prDatabase, Database.empty() ? Db.database : Database);
    Connection->SetProp(prUseUnicode, UseUnicode);
    Connection->Connect("");
    // GetMetaDataClass returns a factory; calling it builds the metadata object that Meta then
    // owns.
    Meta.reset(Connection->GetMetaDataClass()());
  }

  // The kind's result for restrictions given as NAME=VALUE lines.
  TData* Get(const std::string& Kind, const std::vector<std::string>& Restrictions) {
    TStringList list;
    // Each NAME=VALUE line goes into the list verbatim; trimming, quoting and case are left to the
    // metadata object.
    for (const std::string& line : Restrictions) list.Add(line);
    return Meta->GetMetaData(Connection.get(), nullptr, Kind, list);
  }
  std::vector<Row> Get(const std::string& Kind, const std::vector<std::string>& Restrictions,
                       const std::vector<std::string>& Columns) {
    // Keeps only the named columns, in the given order, so the expected rows need not list every
    // field of a kind.
    return Rows(Get(Kind, Restrictions), Columns);
  }
  // The message of what Get raises, with the class for the provider's errors.
  std::string Error(const std::string& Kind, const std::vector<std::string>& Restrictions) {
    // Provider errors become "EMyError" plus the server code, e.g. 1146 for a missing table. Other
    // exceptions give their message, and no exception gives an empty string. Handlers are tried in
    // order, so EMyError is matched before the general Exception.
    try {
      Get(Kind, Restrictions);
    } catch (const EMyError& E) {
      return "EMyError " + std::to_string(E.ErrorCode());
    } catch (const Exception& E) {
      return E.Message();
    }
    return "";
  }
  // Only the statements the server received on this connection's thread id are returned, so
  // Admin's queries are left out.
  std::vector<std::string> Sent(TSqlObserver& Observer) { return Observer.Sent(Connection->GetThreadId()); }

  testing::TestDbConfig Db;
  // Names of the objects SetUp creates and TearDown drops.
  std::string Table, View, Child, Fk, Func, Proc;
  TObjectPtr<TPassThroughConnection> Admin;
  TObjectPtr<TVersionedConnection> Connection;
  TObjectPtr<TCRMetaData> Meta;
};

// What labels a failing case. Kind is passed as written, and the cases spell it in several cases
// ("tables", "TABLES", "Tables").
struct KindCase {
  const char* What;
  std::string Kind;
  std::vector<std::string> Restrictions;
  std::vector<std::string> Columns;
  std::vector<Row> Expected;
};

TEST_F(MyMetaData, TablesListsTablesAndViewsOfTheCurrentDatabase) {
  const std::vector<Row> rows =
      Rows(Get("Tables", {"SCOPE=local", "TABLE_NAME=" + Table}), {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"});
  EXPECT_EQ(rows, (std::vector<Row>{{Db.database, Table, "BASE TABLE"}}));

  // The connection's table list includes views unless only tables are asked.
  TObjectPtr<TZovConnection> zov(NewZovMySqlConnection(Db));
  TStringList list;
  // The first flag qualifies each name with its database, as the last test shows. With the third
  // flag false views are included; with it true only base tables are.
  zov->GetTableNames(list, false, false);
  EXPECT_TRUE(Has(Names(list), Table));
  EXPECT_TRUE(Has(Names(list), View));
  zov->GetTableNames(list, false, true);
  EXPECT_TRUE(Has(Names(list), Table));
  EXPECT_FALSE(Has(Names(list), View));
}

// Every kind with its restrictions on the private server (5.5.5-10.x: the
// information_schema path, the NUMERIC_PRECISION column query).
TEST_F(MyMetaData, KindsAndRestrictions) {
  const std::string db = Db.database;
  const std::vector<std::string> tableCols = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"};
  const std::vector<std::string> columnCols = {"TABLE_NAME", "COLUMN_NAME", "POSITION",  "DATA_TYPE",    "DATA_LENGTH",
                                               "DATA_PRECISION", "DATA_SCALE", "NULLABLE", "DEFAULT_VALUE"};
  const std::vector<std::string> procCols = {"PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"};
  const std::vector<std::string> paramCols = {"PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME", "POSITION",
                                              "DIRECTION",        "DATA_TYPE",      "DATA_PRECISION"};
  const std::vector<std::string> indexCols = {"TABLE_SCHEMA", "TABLE_NAME", "INDEX_SCHEMA", "INDEX_NAME", "UNIQUE"};
  const std::vector<std::string> indexColumnCols = {"TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME",
                                                    "COLUMN_NAME",  "COLUMN_POSITION", "SORT_ORDER"};
  const std::vector<std::string> constraintCols = {"TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  const std::vector<std::string> constraintColumnCols = {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME",
                                                         "COLUMN_POSITION"};
  // Character columns fill DATA_LENGTH, and numeric ones fill DATA_PRECISION and DATA_SCALE.
  // DEFAULT_VALUE keeps the server's text: 'x' with its quotes, and the word NULL for the nullable
  // columns, while id has no default.
  const std::vector<Row> tableColumns = {
      {Table, "id", "1", "int", "<null>", "10", "0", "0", "<null>"},
      {Table, "code", "2", "varchar", "20", "<null>", "<null>", "0", "'x'"},
      {Table, "amount", "3", "decimal", "<null>", "10", "2", "1", "NULL"},
      {Table, "at", "4", "datetime", "<null>", "<null>", "<null>", "1", "NULL"},
  };
  // TABLE_CATALOG is always the empty cast, and a back-quoted schema is unquoted before use. A
  // TABLE_TYPE list is trimmed and matched case-insensitively, with empty entries skipped, and
  // TABLE means BASE TABLE, so "TABLE" alone excludes the view. Under SCOPE=LOCAL and SCOPE=Local,
  // procedures and columns keep to the current database. For ProcedureParameters, a function's
  // result is at 0 and a procedure's parameters start at 1. A foreign-key index on the child is
  // non-unique.
  const std::vector<KindCase> cases = {
      {"table by scope", "tables", {"SCOPE=local", "TABLE_NAME=" + Table}, tableCols, {{"", db, Table, "BASE TABLE"}}},
      {"view by quoted schema", "TABLES", {"TABLE_SCHEMA=`" + db + "`", "TABLE_NAME=" + View}, tableCols,
       {{"", db, View, "VIEW"}}},
      {"type list with blanks and case", "Tables", {"TABLE_NAME=" + View, "TABLE_TYPE= table ,View,,view"}, tableCols,
       {{"", db, View, "VIEW"}}},
      {"type excludes", "Tables", {"TABLE_NAME=" + View, "TABLE_TYPE=TABLE"}, tableCols, {}},
      {"another schema", "Tables", {"TABLE_SCHEMA=information_schema", "TABLE_NAME=TABLES"}, tableCols,
       {{"", "information_schema", "TABLES", "SYSTEM VIEW"}}},
      {"columns by schema", "Columns", {"TABLE_SCHEMA=" + db, "TABLE_NAME=" + Table}, columnCols, tableColumns},
      {"column by name", "Columns", {"SCOPE=LOCAL", "TABLE_NAME=" + Table, "COLUMN_NAME=code"}, columnCols,
       {tableColumns[1]}},
      // Only "LOCAL" as written selects the current database for columns.
      {"lower-case scope keeps the schema", "Columns",
       {"SCOPE=local", "TABLE_SCHEMA=information_schema", "TABLE_NAME=" + Table}, columnCols, {}},
      {"upper-case scope overrides the schema", "Columns",
       {"SCOPE=LOCAL", "TABLE_SCHEMA=information_schema", "TABLE_NAME=" + Table, "COLUMN_NAME=id"}, columnCols,
       {tableColumns[0]}},
      {"function by scope", "Procedures", {"SCOPE=Local", "PROCEDURE_NAME=" + Func}, procCols,
       {{db, Func, "FUNCTION"}}},
      {"procedure by type", "Procedures", {"PROCEDURE_SCHEMA=" + db, "PROCEDURE_NAME=" + Proc, "PROCEDURE_TYPE=procedure"},
       procCols, {{db, Proc, "PROCEDURE"}}},
      {"procedure excluded by type", "Procedures", {"PROCEDURE_NAME=" + Proc, "PROCEDURE_TYPE=function"}, procCols, {}},
      {"function parameters: the result first at 0", "ProcedureParameters", {"PROCEDURE_NAME=" + Func}, paramCols,
       {{db, Func, "", "0", "OUT", "DECIMAL(10,2)", "<null>"},
        {db, Func, "a", "1", "IN", "INT", "<null>"},
        {db, Func, "b", "2", "IN", "VARCHAR", "<null>"}}},
      {"procedure parameters from 1", "ProcedureParameters", {"PROCEDURE_SCHEMA=" + db, "PROCEDURE_NAME=" + Proc},
       paramCols,
       {{db, Proc, "x", "1", "IN", "INT", "<null>"},
        {db, Proc, "y", "2", "OUT", "VARCHAR", "<null>"},
        {db, Proc, "z", "3", "IN/OUT", "BIGINT", "<null>"}}},
      {"indexes, one row each", "Indexes", {"TABLE_NAME=" + Table}, indexCols,
       {{db, Table, db, "PRIMARY", "1"}, {db, Table, db, "uq_amount", "1"}}},
      {"a foreign key's index is not unique", "Indexes", {"TABLE_SCHEMA=" + db, "TABLE_NAME=" + Child}, indexCols,
       {{db, Child, db, "PRIMARY", "1"}, {db, Child, db, Fk, "0"}}},
      {"index columns in key order", "IndexColumns", {"TABLE_NAME=" + Table}, indexColumnCols,
       {{db, Table, "PRIMARY", "id", "1", "ASC"},
        {db, Table, "PRIMARY", "code", "2", "ASC"},
        {db, Table, "uq_amount", "amount", "1", "ASC"}}},
      {"constraints of a table", "Constraints", {"TABLE_SCHEMA=" + db, "TABLE_NAME=" + Table}, constraintCols,
       {{db, Table, "PRIMARY", "PRIMARY KEY"}, {db, Table, "uq_amount", "UNIQUE"}}},
      {"constraints by type", "Constraints", {"TABLE_NAME=" + Child, "CONSTRAINT_TYPE=foreign key, check"},
       constraintCols, {{db, Child, Fk, "FOREIGN KEY"}}},
      {"constraint columns", "ConstraintColumns", {"TABLE_SCHEMA=" + db, "TABLE_NAME=" + Child, "CONSTRAINT_NAME=" + Fk},
       constraintColumnCols, {{Child, Fk, "id", "1"}, {Child, Fk, "code", "2"}}},
      {"constraint column by name", "ConstraintColumns", {"TABLE_NAME=" + Table, "COLUMN_NAME=code"},
       constraintColumnCols, {{Table, "PRIMARY", "code", "2"}}},
  };
  // Rows come in the server's ORDER BY order, so each case compares whole ordered lists.
  for (const KindCase& c : cases) EXPECT_EQ(Get(c.Kind, c.Restrictions, c.Columns), c.Expected) << c.What;

  // The server holds other databases too, so only membership is checked.
  const std::vector<Row> databases = Get("databases", {}, {"DATABASE_NAME"});
  EXPECT_NE(std::find(databases.begin(), databases.end(), Row{db}), databases.end());
  EXPECT_NE(std::find(databases.begin(), databases.end(), Row{"information_schema"}), databases.end());
}

TEST_F(MyMetaData, RequiredRestrictionsAndServerErrors) {
  // A missing required restriction fails before any query, and a blank value such as "TABLE_NAME=
  // " counts as missing. A missing table or schema reaches the server and raises its error 1146.
  // An unknown kind raises its own message.
  const std::pair<std::pair<const char*, std::vector<std::string>>, std::string> cases[] = {
      {{"ProcedureParameters", {"PROCEDURE_SCHEMA=" + Db.database}}, "PROCEDURE_NAME restriction must be set"},
      {{"Indexes", {"TABLE_SCHEMA=" + Db.database}}, "TABLE_NAME restriction must be set"},
      {{"IndexColumns", {"TABLE_NAME=  "}}, "TABLE_NAME restriction must be set"},
      {{"Indexes", {"TABLE_NAME=" + Table + "_none"}}, "EMyError 1146"},
      {{"IndexColumns", {"TABLE_SCHEMA=" + Table + "_none", "TABLE_NAME=" + Table}}, "EMyError 1146"},
      {{"Unknown", {}}, "Unsupported metadata kind"},
  };
  for (const auto& [request, message] : cases)
    EXPECT_EQ(Error(request.first, request.second), message) << request.first;
  // A missing routine has no parameters.
  EXPECT_TRUE(Get("ProcedureParameters", {"PROCEDURE_NAME=" + Proc + "_none"}, {"PARAMETER_NAME"}).empty());
}

// The statements as the server receives them: the fixed texts with their
// trailing blanks, the conditions in order, literals and identifiers quoted.
TEST_F(MyMetaData, StatementTexts) {
  // The observer is created before any statement it must see.
  TSqlObserver observer(Db);
  // Each fixed head ends with a blank, and the WHERE clause or ORDER BY follows it directly.
  const std::string tablesHead =
      "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES ";
  const std::string columnsHead =
      "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION POSITION, "
      "DATA_TYPE, CHARACTER_MAXIMUM_LENGTH DATA_LENGTH, NUMERIC_PRECISION DATA_PRECISION, NUMERIC_SCALE DATA_SCALE, "
      "(case IS_NULLABLE when 'YES' then 1 else 0 end) NULLABLE, COLUMN_DEFAULT DEFAULT_VALUE FROM "
      "information_schema.COLUMNS ";
  const std::string columnsTail = " ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION ";
  struct Case {
    std::string Kind;
    std::vector<std::string> Restrictions;
    std::string Sent;
  };
  // The type lists are rewritten, not copied: view,table becomes IN ('BASE TABLE', 'VIEW') and
  // procedure,function becomes IN ('FUNCTION', 'PROCEDURE'). SCOPE becomes DATABASE(). With no
  // restriction, ConstraintColumns keeps two blanks before ORDER BY. A back-quoted index table
  // name is not quoted twice.
  const Case cases[] = {
      {"Tables", {"SCOPE=local", "TABLE_NAME=" + Table, "TABLE_TYPE=view,table"},
       tablesHead + "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" + Table +
           "' AND TABLE_TYPE IN ('BASE TABLE', 'VIEW') ORDER BY TABLE_SCHEMA, TABLE_NAME "},
      {"Tables", {"TABLE_NAME=" + Table}, tablesHead + "WHERE TABLE_NAME = '" + Table + "' ORDER BY TABLE_SCHEMA, TABLE_NAME "},
      {"Columns", {"TABLE_SCHEMA=" + Db.database, "TABLE_NAME=" + Table, "COLUMN_NAME=id"},
       columnsHead + "WHERE TABLE_SCHEMA = '" + Db.database + "' AND TABLE_NAME = '" + Table +
           "' AND COLUMN_NAME = 'id'" + columnsTail},
      {"Procedures", {"SCOPE=LOCAL", "PROCEDURE_NAME=" + Proc, "PROCEDURE_TYPE=procedure,function"},
       "SELECT cast('' as char(1)) PROCEDURE_CATALOG, ROUTINE_SCHEMA PROCEDURE_SCHEMA, ROUTINE_NAME PROCEDURE_NAME, "
       "ROUTINE_TYPE PROCEDURE_TYPE FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE() AND "
       "ROUTINE_NAME = '" + Proc + "' AND ROUTINE_TYPE IN ('FUNCTION', 'PROCEDURE') ORDER BY ROUTINE_SCHEMA, ROUTINE_NAME "},
      {"Constraints", {"TABLE_NAME=" + Table, "CONSTRAINT_TYPE=unique"},
       "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, CONSTRAINT_TYPE, "
       "cast('' as char(1)) INDEX_CATALOG, cast('' as char(1)) INDEX_OWNER, cast('' as char(1)) INDEX_NAME FROM "
       "information_schema.table_constraints WHERE TABLE_NAME = '" + Table + "' AND CONSTRAINT_TYPE IN ('UNIQUE') "
       "ORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME"},
      {"ConstraintColumns", {},
       "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, "
       "ORDINAL_POSITION AS COLUMN_POSITION FROM information_schema.KEY_COLUMN_USAGE  ORDER BY TABLE_SCHEMA, "
       "TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION"},
      {"Indexes", {"TABLE_SCHEMA=" + Db.database, "TABLE_NAME=`" + Table + "`"},
       "SHOW INDEX FROM `" + Table + "` FROM `" + Db.database + "`"},
      {"Databases", {}, "SHOW DATABASES"},
  };
  for (const Case& c : cases) {
    Get(c.Kind, c.Restrictions);
    // The server drops trailing blanks before it logs a statement.
    EXPECT_EQ(Meta->RecordSet()->GetCommand()->SQL(), c.Sent) << c.Kind;
    const std::vector<std::string> sent = Sent(observer);
    // The last statement seen must be this request's; ASSERT ends the loop when the server logged
    // nothing.
    ASSERT_FALSE(sent.empty()) << c.Kind;
    EXPECT_EQ(sent.back(), TrimRight(c.Sent)) << c.Kind;
  }
  // The result of the constraints query names its seventh column INDEX_OWNER.
  TData* constraints = Get("Constraints", {"TABLE_NAME=" + Table});
  ASSERT_EQ(constraints->Fields().Count(), 8);
  EXPECT_EQ(constraints->Fields().Items(6)->Name(), "INDEX_OWNER");
}

// Older servers, by overriding the connection's version after the login:
// SHOW statements for tables and columns, empty results where those servers
// have nothing to ask, and the 5.6/5.7 column query with DATETIME_PRECISION.
TEST_F(MyMetaData, OlderServerPaths) {
  TSqlObserver observer(Db);
  // Runs the old paths as 3.23 and then as 4.1.
  for (Integer major : {3, 4}) {
    SCOPED_TRACE(major);
    Connection->ForceVersion(major, major == 4 ? 1 : 23);
    // SHOW TABLES lists everything: the name and type restrictions do not apply.
    std::vector<Row> tables =
        Get("Tables", {"TABLE_SCHEMA=" + Db.database, "TABLE_NAME=" + View}, {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"});
    EXPECT_EQ(Sent(observer).back(), "SHOW TABLES FROM `" + Db.database + "`");
    EXPECT_NE(std::find(tables.begin(), tables.end(), Row{Db.database, Table, "<null>"}), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), Row{Db.database, View, "<null>"}), tables.end());
    // Without a schema restriction plain SHOW TABLES is sent, yet TABLE_SCHEMA is still filled
    // with the current database.
    tables = Get("Tables", {}, {"TABLE_SCHEMA", "TABLE_NAME"});
    EXPECT_EQ(Sent(observer).back(), "SHOW TABLES");
    EXPECT_NE(std::find(tables.begin(), tables.end(), Row{Db.database, Child}), tables.end());

    // SHOW COLUMNS ignores COLUMN_NAME, so all four columns return. DATA_TYPE holds the full type
    // text such as int(11), and the default 'x' loses its quotes.
    EXPECT_EQ(Get("Columns", {"TABLE_NAME=" + Table, "COLUMN_NAME=id"},
                  {"TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "POSITION", "DATA_TYPE", "NULLABLE", "DEFAULT_VALUE"}),
              (std::vector<Row>{{Db.database, Table, "id", "1", "int(11)", "0", "<null>"},
                                {Db.database, Table, "code", "2", "varchar(20)", "0", "x"},
                                {Db.database, Table, "amount", "3", "decimal(10,2)", "1", "<null>"},
                                {Db.database, Table, "at", "4", "datetime(6)", "1", "<null>"}}));
    EXPECT_EQ(Sent(observer).back(), "SHOW COLUMNS FROM `" + Table + "`");
    Get("Columns", {"TABLE_SCHEMA=" + Db.database, "TABLE_NAME=" + Table});
    EXPECT_EQ(Sent(observer).back(), "SHOW COLUMNS FROM `" + Table + "` FROM `" + Db.database + "`");
    // On this path TABLE_NAME is required.
    EXPECT_EQ(Error("Columns", {"TABLE_SCHEMA=" + Db.database}), "TABLE_NAME restriction must be set");

    // Each kind that these servers can't answer returns its full set of fields and no rows: 4, 10,
    // 8 and 6. The one restriction list names both a table and a routine, so each kind gets
    // whichever name it requires.
    const std::pair<const char*, Integer> empties[] = {
        {"Procedures", 4}, {"ProcedureParameters", 10}, {"Constraints", 8}, {"ConstraintColumns", 6}};
    for (const auto& [kind, columns] : empties) {
      TData* data = Get(kind, {"TABLE_NAME=" + Table, "PROCEDURE_NAME=" + Proc});
      EXPECT_EQ(data->Fields().Count(), columns) << kind;
      EXPECT_TRUE(Rows(data, {}).empty()) << kind;
    }
    // Indexes use SHOW on every server.
    EXPECT_EQ(Get("Indexes", {"TABLE_NAME=" + Table}, {"INDEX_NAME"}), (std::vector<Row>{{"PRIMARY"}, {"uq_amount"}}));
  }

  // For 5.6 and 5.7 the column query folds DATETIME_PRECISION into DATA_PRECISION, so DATETIME(6)
  // gives 6. For 5.5 and 8.0 it stays null.
  const std::vector<std::string> columns = {"COLUMN_NAME", "DATA_PRECISION"};
  const std::vector<std::string> restrictions = {"SCOPE=LOCAL", "TABLE_NAME=" + Table, "COLUMN_NAME=at"};
  const std::pair<std::pair<Integer, Integer>, const char*> versions[] = {
      {{5, 6}, "6"}, {{5, 7}, "6"}, {{5, 5}, "<null>"}, {{8, 0}, "<null>"}};
  for (const auto& [version, precision] : versions) {
    Connection->ForceVersion(version.first, version.second);
    EXPECT_EQ(Get("Columns", restrictions, columns), (std::vector<Row>{{"at", precision}}))
        << version.first << "." << version.second;
    // Ties the expected 6 to the presence of the IF(DATETIME_PRECISION IS NULL text in the
    // statement sent.
    EXPECT_EQ(Sent(observer).back().find("IF(DATETIME_PRECISION IS NULL") != std::string::npos,
              std::string(precision) == "6");
  }
}

// An old server without a current database has no table list to show.
TEST_F(MyMetaData, OldServerWithoutDatabaseListsNoTables) {
  // Starting in information_schema and then clearing prDatabase leaves the connection open with no
  // current database, which GetDatabase confirms.
  Connect(true, "information_schema");
  Connection->SetProp(prDatabase, String());
  Connection->ForceVersion(4, 1);
  ASSERT_TRUE(Connection->GetDatabase().empty());
  TData* tables = Get("Tables", {});
  // The result is empty, yet it still has the four table fields.
  EXPECT_EQ(tables->Fields().Count(), 4);
  EXPECT_TRUE(Rows(tables, {}).empty());
}

// Hostile restriction values and names are data, never SQL: under both
// escape modes and both character modes.
TEST_F(MyMetaData, HostileValuesStayLiterals) {
  // Mixes a backslash, a single quote, OR and a line-comment mark, so it reads differently with
  // and without NO_BACKSLASH_ESCAPES. Each request must still match it literally and find nothing.
  const std::string hostile = "x\\'OR(1)#";
  // One table name holding a single quote, a back-quote and a backslash.
  const std::string quoted = Table + "_q'`\\";
  // Inside back-quotes a back-quote is written twice; the name has only one, so one replace
  // suffices.
  Admin->Query("CREATE TABLE `" + std::string(quoted).replace(quoted.find('`'), 1, "``") + "` (k INT PRIMARY KEY)");
  for (bool useUnicode : {true, false}) {
    for (bool noBackslashes : {false, true}) {
      SCOPED_TRACE(std::string(useUnicode ? "unicode" : "ansi") + (noBackslashes ? " NO_BACKSLASH_ESCAPES" : ""));
      // A fresh connection for each combination, so the session mode set below never carries over.
      Connect(useUnicode);
      // Switches the tested connection's session to treat backslashes as plain characters.
      if (noBackslashes) RawQuery(*Connection, std::string("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"));
      const std::pair<const char*, std::vector<std::string>> nothing[] = {
          {"Tables", {"TABLE_NAME=" + hostile}},
          {"Tables", {"TABLE_SCHEMA=" + hostile}},
          {"Tables", {"TABLE_TYPE=" + hostile}},
          {"Tables", {"TABLE_NAME=" + Table, "TABLE_TYPE=VIEW," + hostile}},
          {"Tables", {"TABLE_NAME=x\\'?"}},
          {"Tables", {"TABLE_NAME=x\\':p OR 1 #"}},
          {"Columns", {"TABLE_NAME=" + hostile}},
          {"Columns", {"COLUMN_NAME=" + hostile}},
          {"Procedures", {"PROCEDURE_NAME=" + hostile}},
          {"Procedures", {"PROCEDURE_TYPE=" + hostile}},
          {"ProcedureParameters", {"PROCEDURE_NAME=" + hostile}},
          {"ProcedureParameters", {"PROCEDURE_SCHEMA=" + hostile, "PROCEDURE_NAME=" + Proc}},
          {"Constraints", {"CONSTRAINT_NAME=" + hostile}},
          {"Constraints", {"CONSTRAINT_TYPE=" + hostile}},
          {"ConstraintColumns", {"TABLE_SCHEMA=" + hostile}},
      };
      // The "?" and ":p" names check that parameter-like marks stay text too.
      for (const auto& [kind, restrictions] : nothing)
        EXPECT_TRUE(Rows(Get(kind, restrictions), {}).empty()) << kind << " " << restrictions[0];

      // A name with every quote character is found as itself.
      EXPECT_EQ(Get("Tables", {"SCOPE=LOCAL", "TABLE_NAME=" + quoted}, {"TABLE_NAME"}), (std::vector<Row>{{quoted}}));
      // SHOW INDEX must quote the same name as an identifier and still find its own table.
      EXPECT_EQ(Get("Indexes", {"TABLE_NAME=" + quoted}, {"TABLE_NAME", "INDEX_NAME"}),
                (std::vector<Row>{{quoted, "PRIMARY"}}));
      // A name that tries to leave its back-quotes is a missing table.
      EXPECT_EQ(Error("Indexes", {"TABLE_NAME=" + Table + "` FROM mysql #"}), "EMyError 1146");
      EXPECT_EQ(Error("IndexColumns", {"TABLE_NAME=" + Table, "TABLE_SCHEMA=x`; SELECT 1 #"}), "EMyError 1146");
      // Forcing 4.1 sends Tables and Columns down the SHOW path. There a bad schema gives 1049
      // (unknown database) and a bad table 1146.
      Connection->ForceVersion(4, 1);
      EXPECT_EQ(Error("Tables", {"TABLE_SCHEMA=x` #"}), "EMyError 1049");
      EXPECT_EQ(Error("Columns", {"TABLE_NAME=" + hostile}), "EMyError 1146");
    }
  }
  // Dropped with the same doubling of the back-quote.
  Admin->Query("DROP TABLE `" + std::string(quoted).replace(quoted.find('`'), 1, "``") + "`");
}

// A table of the same name in another database, with another key: the
// local scope of the constraints keeps to one database, the current one or
// the table's own when it is qualified, and so does the connection's key
// list that an update relies on.
TEST_F(MyMetaData, LocalScopeKeepsConstraintsToOneDatabase) {
  const std::string other = testing::UniqueName("mdo");
  const std::string same = testing::UniqueName("mds");
  Admin->Query("CREATE DATABASE " + other);
  // The destructor runs when the test leaves by any path, including a failed ASSERT. It drops the
  // other database with its tables, and then the keyless table.
  struct Drop {
    TPassThroughConnection& Admin;
    std::string Db, Table;
    ~Drop() {
      Admin.Query("DROP DATABASE IF EXISTS " + Db);
      Admin.Query("DROP TABLE IF EXISTS " + Table);
    }
  } drop{*Admin, other, same};
  // Here no key at all; there a key on grp.
  Admin->Query("CREATE TABLE " + same + " (id INT NOT NULL, grp INT, name VARCHAR(10))");
  Admin->Query("INSERT INTO " + same + " VALUES (1, 7, 'a'), (2, 7, 'b')");
  Admin->Query("CREATE TABLE " + other + "." + same + " (grp INT NOT NULL PRIMARY KEY, id INT)");
  Admin->Query("CREATE TABLE " + other + "." + Table + " (code VARCHAR(20) NOT NULL PRIMARY KEY)");

  const std::vector<std::string> constraintCols = {"TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME"};
  const std::vector<std::string> columnCols = {"TABLE_SCHEMA", "COLUMN_NAME"};
  const std::string db = Db.database;
  // Unlike Columns, Constraints accepts SCOPE in any case. A qualified TABLE_NAME uses its own
  // database, and SCOPE=LOCAL overrides TABLE_SCHEMA. Without the scope both databases are
  // searched, and only the other one holds a key for this name.
  const std::vector<KindCase> cases = {
      {"constraints here", "Constraints", {"SCOPE=LOCAL", "TABLE_NAME=" + Table}, constraintCols,
       {{db, Table, "PRIMARY"}, {db, Table, "uq_amount"}}},
      {"scope in any case", "Constraints", {"SCOPE=local", "TABLE_NAME=" + Table, "CONSTRAINT_TYPE=primary key"},
       constraintCols, {{db, Table, "PRIMARY"}}},
      {"none here", "Constraints", {"SCOPE=LOCAL", "TABLE_NAME=" + same}, constraintCols, {}},
      {"qualified: the table's own database", "Constraints", {"SCOPE=LOCAL", "TABLE_NAME=`" + other + "`." + same},
       constraintCols, {{other, same, "PRIMARY"}}},
      {"the scope wins over a schema", "Constraints",
       {"SCOPE=LOCAL", "TABLE_SCHEMA=" + other, "TABLE_NAME=" + Table, "CONSTRAINT_TYPE=PRIMARY KEY"},
       constraintCols, {{db, Table, "PRIMARY"}}},
      {"without the scope both databases", "Constraints", {"TABLE_NAME=" + same}, constraintCols,
       {{other, same, "PRIMARY"}}},
      {"key columns here", "ConstraintColumns", {"SCOPE=LOCAL", "TABLE_NAME=" + Table, "CONSTRAINT_NAME=PRIMARY"},
       columnCols, {{db, "id"}, {db, "code"}}},
      {"key columns there", "ConstraintColumns",
       {"SCOPE=LOCAL", "TABLE_NAME=" + other + "." + Table, "CONSTRAINT_NAME=PRIMARY"}, columnCols,
       {{other, "code"}}},
  };
  for (const KindCase& c : cases) EXPECT_EQ(Get(c.Kind, c.Restrictions, c.Columns), c.Expected) << c.What;

  TObjectPtr<TZovConnection> zov(NewZovMySqlConnection(Db));
  TStringList list;
  // The key list follows the same rules: an unqualified name means the current database, and a
  // qualified one means that database.
  zov->GetKeyFieldNames(Table, list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"id", "code"}));
  zov->GetKeyFieldNames(same, list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{}));
  zov->GetKeyFieldNames(other + "." + same, list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"grp"}));

  // An update keyed by the connection's list changes its own row only.
  zov->GetKeyFieldNames(same, list);
  TObjectPtr<TZovQuery> query(NewObject<TZovQuery>(nullptr));
  query->SetConnection(zov.get());
  query->SetSQLText("SELECT id, grp, name FROM " + same);
  query->SetKeyFields(list.CommaText());
  query->Open();
  // With default options the match is exact. A failed ASSERT ends the test, and Drop still cleans
  // up.
  ASSERT_TRUE(query->Locate("id", Variant(Integer(1)), TLocateOptions{}));
  query->Edit();
  query->FieldByName("name")->SetValue(String("z"));
  query->Post();
  query->Close();
  // Only row 1 changed; row 2 keeps 'b'.
  EXPECT_EQ(Admin->Query("SELECT id, name FROM " + same + " ORDER BY id"),
            (std::vector<TTextRow>{{"1", "z"}, {"2", "b"}}));
}

// The connection component's name lists over the real metadata.
TEST_F(MyMetaData, ConnectionNameLists) {
  TObjectPtr<TZovConnection> zov(NewZovMySqlConnection(Db));
  TStringList list;
  zov->GetDatabaseNames(list);
  EXPECT_TRUE(Has(Names(list), Db.database)) << list.Text();
  zov->GetStoredProcNames(list);
  EXPECT_TRUE(Has(Names(list), Func)) << list.Text();
  EXPECT_TRUE(Has(Names(list), Proc)) << list.Text();
  // Field names come in column order.
  zov->GetFieldNames(Table, list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"id", "code", "amount", "at"}));
  zov->GetKeyFieldNames(Table, list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"id", "code"}));
  // With the first flag set, each name is qualified with its database.
  zov->GetTableNames(list, true, false);
  EXPECT_TRUE(Has(Names(list), Db.database + "." + Table)) << list.Text();
}

}  // namespace
}  // namespace varnoth::test
