// The macro engine: dialect rules, the order of the session macros, values
// that reach the server exactly as given (held back from every rewriting
// and escaped for the live session), and opening queries and in-memory
// tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "components/Zov.h"
#include "components/ZovDataSet.h"
#include "core/VirtualTable.h"
#include "platform/Exceptions.h"
#include "platform/Fields.h"
#include "server/Functions_Datasets.h"
#include "server/Functions_NoNulls.h"
#include "tests/support/TestDb.h"
#include "tests/support/ZovTestConnection.h"

namespace varnoth::test {
namespace {

// A connection that is only asked for its provider name.
struct TDialect {
  // The manager is wired to a connection that is never opened here. Expand only rewrites text, so
  // these tests need no server.
  explicit TDialect(const String& Provider) : Connection(NewObject<TZovConnection>(nullptr)) {
    Connection->SetProviderName(Provider);
    Manager.SetZovConnection(Connection.get());
    Manager.SetUserEntityParams(&Params);
  }
  // The text read back is the SQL after macro expansion and the dialect's rewriting.
  String Expand(const String& SQL) {
    Manager.SetSQL(SQL);
    return Manager.GetSQL();
  }
  TObjectPtr<TZovConnection> Connection;
  TUserEntityParams Params;
  TDataSetManager Manager;
};

TEST(DataSetManagerTest, EachDialectRewritesTheSqlAroundTheValues) {
  // One text carries both limit macros, bracket and backquote quoting, and a value, c[1], that
  // looks like brackets yet must survive every dialect unchanged.
  const String sql = "SELECT *limitmssql* [a],`b` FROM t WHERE x='*currentid*' *limit*";
  struct Case {
    const char* Provider;
    const char* Expected;
  };
  // MySQL turns [a] into backquotes and *limit* into LIMIT 0. SQL Server puts TOP 0 after SELECT
  // and strips the backquotes from b. Oracle wraps the whole query in a ROWNUM filter. Zebra,
  // unknown, keeps every macro and rewrites only the value. The limit is 0 because no row count
  // was set.
  const Case cases[] = {
      {"MySQL", "SELECT `a`,`b` FROM t WHERE x='c[1]' LIMIT 0"},
      {"SQL Server", "SELECT TOP 0 [a],b FROM t WHERE x='c[1]' "},
      {"Oracle", "SELECT * FROM (SELECT \"a\",`b` FROM t WHERE x='c[1]' ) WHERE ROWNUM<=0"},
      {"sqlite", "SELECT \"a\",`b` FROM t WHERE x='c[1]' LIMIT 0"},
      {"Zebra", "SELECT *limitmssql* [a],`b` FROM t WHERE x='c[1]' *limit*"},
  };
  for (const Case& c : cases) {
    TDialect d(c.Provider);
    d.Manager.SetCurrentId("c[1]");
    EXPECT_EQ(d.Expand(sql), c.Expected) << c.Provider;
  }
  // The provider name matches regardless of case: ORACLE behaves as Oracle.
  TDialect oracle("ORACLE");
  oracle.Manager.SetQueryLimitRows(7);
  EXPECT_EQ(oracle.Expand("SELECT 1 FROM t"), "SELECT 1 FROM t") << "no limit macro, no wrap";
  // With 7 limit rows, *limitmssql* alone is enough to make the Oracle wrap, which then carries
  // ROWNUM<=7.
  EXPECT_EQ(oracle.Expand("SELECT 1 FROM t *limitmssql*"), "SELECT * FROM (SELECT 1 FROM t ) WHERE ROWNUM<=7");
}

TEST(DataSetManagerTest, SessionMacrosInTheirOrderAndTextSteps) {
  TDialect d("MySQL");
  d.Params.UserId = "u1";
  d.Params.EntityDB = "ent";
  d.Params.GlobalDB = "glob";
  d.Params.CompanyId = "c9";
  d.Params.EntityId = "e3";
  d.Params.BusinessUnitId = "b2";
  struct Case {
    const char* Sql;
    const char* Expected;
  };
  // Macros match case-sensitively, so *Company* stays. A CR LF becomes a blank and each pair of
  // blanks becomes one: four blanks become two, and the two blanks from a doubled line break
  // become one. Leading and trailing blanks and breaks are trimmed. The word macros turn back into
  // brackets, with the backslash doubled for MySQL.
  const Case cases[] = {
      {"'*user*','*userid*'", "'u1','u1'"},
      {"*database*.x,*globaldatabase*.y", "ent.x,glob.y"},
      {"'*company*','*entityid*','*businessunit*'", "'c9','e3','b2'"},
      {"*Company*", "*Company*"},
      {"a\r\nb    c", "a b  c"},
      {"a\r\n\r\nb", "a b"},
      {"  \t SELECT 1 \r\n", "SELECT 1"},
      {"x /*c*/ *OpenBracket*y*CloseBracket* *BackSlash*", "x /*c*/ [y] \\\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(d.Expand(c.Sql), c.Expected) << c.Sql;

  // The reference goes in front as an SQL comment with no blank after it.
  d.Manager.SetReference("TCaller Method");
  EXPECT_EQ(d.Expand("SELECT 1"), "/*TCaller Method*/SELECT 1");
}

TEST(DataSetManagerTest, FilterIsSqlOfTheApplicationAndDefaultsToTrue) {
  TDialect d("MySQL");
  // The quote in c'1 checks that a value inside the filter is still escaped for MySQL.
  d.Params.CompanyId = "c'1";
  // An unset filter expands to 1=1, which keeps WHERE *filter* valid SQL.
  EXPECT_EQ(d.Expand("WHERE *filter*"), "WHERE 1=1");
  EXPECT_EQ(d.Manager.Filter(), "1=1");
  d.Manager.SetFilter("[k]='*company*'");
  // The filter's own brackets get the main text's rewriting, while the company value inside it
  // only gets escaped.
  EXPECT_EQ(d.Expand("WHERE *filter*"), "WHERE `k`='c\\'1'");
}

TEST(DataSetManagerTest, ValuesAreNeverRewrittenAfterInsertion) {
  struct Case {
    const char* Provider;
    String Value;
    const char* Body;
  };
  // Each value enters through *company*, and Body is what must appear between the quotes. Macros,
  // brackets and double blanks inside a value stay as given, and only the dialect's escaping
  // applies. MySQL escapes quote, backslash, CR, LF and NUL, SQL Server doubles the quote, and
  // SQLite changes nothing, not even the line break.
  const Case cases[] = {
      {"MySQL", "[x]", "[x]"},
      {"MySQL", "*database*", "*database*"},
      {"MySQL", "*OpenComment*", "*OpenComment*"},
      {"MySQL", "a  b", "a  b"},
      {"MySQL", "*limit*", "*limit*"},
      {"MySQL", "O'Neil\\", "O\\'Neil\\\\"},
      {"MySQL", "a\r\nb", "a\\r\\nb"},
      {"MySQL", String("a\0b", 3), "a\\0b"},
      {"SQL Server", "O'Neil `x`", "O''Neil `x`"},
      {"Oracle", "[*limit*]", "[*limit*]"},
      {"SQLite", "a\r\n  b", "a\r\n  b"},
  };
  for (const Case& c : cases) {
    TDialect d(c.Provider);
    d.Params.EntityDB = "e";
    d.Params.CompanyId = c.Value;
    EXPECT_EQ(d.Expand("SELECT 1 FROM *database*.t WHERE c='*company*'"),
              String("SELECT 1 FROM e.t WHERE c='") + c.Body + "'")
        << c.Provider << " " << c.Value;
  }
}

TEST(DataSetManagerTest, NamedValuesComeFirstAndAreLiteralBodies) {
  TDialect d("MySQL");
  d.Params.UserId = "u1";
  // A named value is substituted before the session macros and is not expanded itself, so *userid*
  // inside it stays. Setting *form* twice keeps the last value, g.
  d.Manager.SetValue("*account*", "*userid*'");
  d.Manager.SetValue("*form*", "f");
  d.Manager.SetValue("*form*", "g");
  EXPECT_EQ(d.Expand("'*account*','*form*','*userid*'"), "'*userid*\\'','g','u1'");
}

TEST(DataSetManagerTest, DatabaseNamesAreBareOnlyWhenPlain) {
  struct Case {
    const char* Provider;
    const char* Name;
    const char* Expected;
  };
  // Names of letters, digits, _ and $ stay bare. Any other name is put in the dialect's identifier
  // quotes with each quote character inside doubled, so the injected text stays inside the
  // identifier, and an empty name becomes empty quotes.
  const Case cases[] = {
      {"MySQL", "ent_1$", "ent_1$"},
      {"MySQL", "my-db", "`my-db`"},
      {"MySQL", "a`b", "`a``b`"},
      {"MySQL", "x`;DROP TABLE t;--", "`x``;DROP TABLE t;--`"},
      {"MySQL", "", "``"},
      {"SQL Server", "a]b", "[a]]b]"},
      {"Oracle", "a\"b", "\"a\"\"b\""},
  };
  for (const Case& c : cases) {
    TDialect d(c.Provider);
    d.Params.GlobalDB = c.Name;
    // Only the prefix is compared, since [users] after it is rewritten differently by each
    // dialect.
    EXPECT_EQ(d.Expand("*globaldatabase*.[users]").substr(0, strlen(c.Expected)), c.Expected) << c.Name;
  }
}

TEST(DataSetManagerTest, BlankTextTakesTheQuerysOwnLines) {
  TDialect d("MySQL");
  TObjectPtr<TZovQuery> query(NewObject<TZovQuery>(nullptr));
  query->SQL().SetText("SELECT [a]\r\nFROM t");
  d.Manager.SetDataset(query.get());
  // Blank text falls back to the query's own SQL lines, which get the same rewriting: the line
  // break becomes a blank and [a] becomes `a`.
  EXPECT_EQ(d.Expand(" \t "), "SELECT `a` FROM t");

  TObjectPtr<TVirtualTable> table(NewObject<TVirtualTable>(nullptr));
  d.Manager.SetDataset(table.get());
  // An in-memory table has no SQL lines, and that fallback throws EInvalidCast.
  EXPECT_THROW(d.Expand(""), EInvalidCast);
}

TEST(DataSetManagerTest, SqlPreFixHidesBracketsBackslashesAndComments) {
  EXPECT_EQ(TDataSetManager::SQLPreFix("[a]\\/*c*/"), "*OpenBracket*a*CloseBracket**BackSlash**OpenComment*c*CloseComment*");
  EXPECT_EQ(TDataSetManager::SQLPreFix("plain"), "plain");
}

TEST(DataSetManagerTest, InMemoryTableOpensFilteredOnlyWithAFilter) {
  TObjectPtr<TVirtualTable> table(NewObject<TVirtualTable>(nullptr));
  table->SetName("datasetMain");
  table->FieldDefs().Add("User", ftString, 80);
  table->Open();
  for (const char* user : {"Ann", "bob", "ANN"}) {
    table->Append();
    table->FieldByName("User")->SetAsString(user);
    table->Post();
  }
  // The table is closed so that OpenDataset does the open itself and the test sees which filter it
  // applies.
  table->Close();

  TDataSetManager manager;
  manager.SetDataset(table.get());
  EXPECT_EQ(manager.OpenDataset(), "OK");
  EXPECT_FALSE(table->Filtered());
  EXPECT_EQ(table->Filter(), "");
  EXPECT_EQ(table->RecordCount(), 3);
  table->Close();

  // Once a filter is set, OpenDataset turns on the table's Filtered flag. User='ann' keeps Ann and
  // ANN but not bob.
  manager.SetFilter("User='ann'");
  EXPECT_EQ(manager.OpenDataset(), "OK");
  EXPECT_TRUE(table->Filtered());
  EXPECT_EQ(table->RecordCount(), 2) << "case-insensitive";

  TDataSetManager none;
  // A manager with no dataset returns an empty string, neither OK nor an error text.
  EXPECT_EQ(none.OpenDataset(), "");
}

TEST(NoNullStringTest, NullBecomesEmptyText) {
  // NoNull_String maps Null to an empty string and passes other variants through with their type,
  // so the integer stays 4.
  EXPECT_EQ(NoNull_String(Null()).AsString(), "");
  EXPECT_FALSE(VarIsNull(NoNull_String(Null())));
  EXPECT_EQ(NoNull_String(Variant(String("x"))).AsString(), "x");
  EXPECT_EQ(NoNull_String(Variant(Integer(4))).AsInteger(), 4);
}

// Queries on the private server through the module's provider.
class DataSetManagerDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      // When the database is marked required, a missing configuration fails the test instead of
      // skipping it.
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    Connection.reset(NewObject<TZovConnection>(nullptr));
    PointAtServer(*Connection, *config, "", false);
    Query.reset(NewObject<TZovQuery>(nullptr));
    Query->SetName("q1");
    Manager.SetZovConnection(Connection.get());
    Manager.SetUserEntityParams(&Params);
    Manager.SetDataset(Query.get());
  }

  TObjectPtr<TZovConnection> Connection;
  TObjectPtr<TZovQuery> Query;
  TUserEntityParams Params;
  TDataSetManager Manager;
};

// Each byte becomes two uppercase hex digits, high half first, the form MySQL's HEX returns: a
// quote, 0x27, gives 27, and a NUL byte gives 00.
String Hex(const String& s) {
  static const char digits[] = "0123456789ABCDEF";
  String out;
  for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// The hostile values of the login's arguments; the server tells what it read
// inside the literal.
const String HostileValues[] = {"'",   "\\",   "[",   "*company*", "*/",  "{fn USER()}", "&x",          ":p",
                                "?",   "a  b", "\r\n", "\r",  "\n", "a\rb\nc\r\n\rd\n", String("a\0b", 3),
                                "x' OR '1'='1", "\\'; DROP TABLE t; --", String(1 << 20, 'm')};

TEST_F(DataSetManagerDbTest, HostileValuesReachTheServerVerbatimInEveryEscapeMode) {
  struct Mode {
    const char* SqlMode;
    bool Unicode;
  };
  // In MySQL a backslash escapes inside literals unless NO_BACKSLASH_ESCAPES is set, so each value
  // is tried under both modes, each with UseUnicode off and on.
  for (const Mode& m : {Mode{"", false}, Mode{"NO_BACKSLASH_ESCAPES", false}, Mode{"", true},
                        Mode{"NO_BACKSLASH_ESCAPES", true}}) {
    Connection->SpecificOptions().SetValue("UseUnicode", m.Unicode ? "True" : "False");
    Connection->Connect();
    Connection->ExecSQL(String("SET SESSION sql_mode='") + m.SqlMode + "'");
    std::vector<String> values(std::begin(HostileValues), std::end(HostileValues));
    // Only a Unicode session carries bytes that are no UTF-8 text; otherwise
    // the text travels in the ANSI code page.
    if (m.Unicode) values.push_back("\xC3\x28");
    for (const String& value : values) {
      // Only the first 20 characters of the value go into the label, which keeps the 1 MiB value
      // (1048576 characters) out of failure messages.
      const String label = String(m.SqlMode) + (m.Unicode ? " unicode " : " ansi ") + value.substr(0, 20);
      Params.CompanyId = value;
      Manager.SetSQL("SELECT HEX('*company*') AS h, 1 AS n");
      ASSERT_EQ(Manager.OpenDataset(), "OK") << label;
      EXPECT_EQ(Query->RecordCount(), 1) << label;
      // Comparing hex rather than text shows that every byte, NUL and CR included, arrived exactly
      // as given.
      EXPECT_EQ(Query->FieldValues("h").AsString(), Hex(value)) << label;
    }
    Connection->Disconnect();
  }
}

TEST_F(DataSetManagerDbTest, FailedOpenGivesTheErrorTextAndLeavesTheQueryClosed) {
  Manager.SetReference("R");
  Manager.SetSQL("SELECT *\r\nFROM no_such_table_mac");
  Connection->Connect();
  // USE mysql gives the session a default database for the unqualified table name.
  Connection->ExecSQL("USE mysql");
  const String result = Manager.OpenDataset();
  // The error text starts with Error:, two blanks and the dataset name q1.
  EXPECT_EQ(result.rfind("Error:  q1 ", 0), 0u) << result;
  EXPECT_NE(result.find("no_such_table_mac' doesn't exist"), String::npos) << result;
  // The SQL after the error is the expanded text: the reference comment in front and the CR LF
  // turned into a blank.
  EXPECT_EQ(result.substr(result.find(" SQL:")), " SQL:/*R*/SELECT * FROM no_such_table_mac");
  EXPECT_FALSE(Query->Active());

  Manager.SetSQL("");
  Manager.SetReference("");
  Query->SQL().Clear();
  // With no text, no reference and no query lines, the result is the bare prefix Error:.
  EXPECT_EQ(Manager.OpenDataset(), "Error:");
}

// An unchanged text is not parsed again, but every open still runs it and
// describes what the server answers: new rows, a changed table, a new text,
// a new connection.
TEST_F(DataSetManagerDbTest, ReopeningTheSameTextRunsItAgainAndFollowsEveryChange) {
  // The table name is qualified with the test database so the statements find it whatever database
  // the session is using.
  const String table = testing::TestDbFromEnv()->database + "." + testing::UniqueName("reopen");
  Connection->Connect();
  Connection->ExecSQL("CREATE TABLE " + table + " (a INT)");
  // Drop removes the table when the test ends, even after a failed ASSERT returns early.
  struct Drop {
    TZovConnection& C;
    String T;
    ~Drop() { C.ExecSQL("DROP TABLE IF EXISTS " + T); }
  } drop{*Connection, table};
  Connection->ExecSQL("INSERT INTO " + table + " VALUES (1)");
  auto open = [&](const String& sql) {
    Manager.SetSQL(sql);
    EXPECT_EQ(Manager.OpenDataset(), "OK") << sql;
  };
  const String all = "SELECT * FROM " + table;
  open(all);
  EXPECT_EQ(Query->RecordCount(), 1);

  Connection->ExecSQL("INSERT INTO " + table + " VALUES (2)");
  open(all);
  EXPECT_EQ(Query->RecordCount(), 2) << "the query ran again";

  Connection->ExecSQL("ALTER TABLE " + table + " ADD b VARCHAR(5) DEFAULT 'x'");
  open(all);
  ASSERT_EQ(Query->FieldCount(), 2) << "the changed table's columns";
  EXPECT_EQ(Query->FieldValues("b").AsString(), "x");

  open("SELECT b FROM " + table);
  ASSERT_EQ(Query->FieldCount(), 1);
  EXPECT_NE(Query->FindField("b"), nullptr);

  open(all);
  EXPECT_EQ(Query->FieldCount(), 2);
  // Closing, disconnecting and connecting again before the open means the unchanged text has to
  // run on the new connection and show the UPDATE.
  Query->Close();
  Connection->Disconnect();
  Connection->Connect();
  Connection->ExecSQL("UPDATE " + table + " SET b='y'");
  open(all);
  EXPECT_EQ(Query->RecordCount(), 2) << "on the new connection";
  EXPECT_EQ(Query->FieldValues("b").AsString(), "y");
}

}  // namespace
}  // namespace varnoth::test
