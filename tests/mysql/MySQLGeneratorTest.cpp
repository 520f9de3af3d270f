// The MySQL statement generator: the texts it writes (exact), and each
// record-count statement against the true count on the private server.

#include <gtest/gtest.h>

#include "mysqldriver/MyParserZov.h"
#include "mysqldriver/MySQLGeneratorZov.h"
#include "tests/mysql/MyDataSetFixture.h"
#include "tests/support/TestGeneratorService.h"

namespace varnoth {
namespace {

// NeverNull answers false for every column, so the generator treats each column as never NULL;
// cases marked nullable pass an empty std::function instead, and with it a single DISTINCT column
// is wrapped, as the sixth case shows.
auto NeverNull = [](const String&) { return false; };

TEST(MySQLGeneratorText, RecordCountStatements) {
  struct Case {
    const char* sql;
    // The exact expected text; an empty string means no count statement is generated, as for a
    // SELECT with no FROM or for an UPDATE.
    const char* count;
    bool nullable;
  };
  // Only a lone DISTINCT column judged never NULL stays as COUNT( DISTINCT a); LIMIT, GROUP BY,
  // aggregates, UNION, aliased or multi-column DISTINCT are wrapped as derived table q with two
  // spaces after SELECT. In a text of several statements only the first is rewritten, a leading
  // comment is kept and CRLF becomes LF.
  const Case cases[] = {
      {"SELECT a, b FROM t WHERE x = 1", "SELECT COUNT(*) FROM t WHERE x = 1", true},
      {"SELECT DISTINCT a FROM t", "SELECT COUNT( DISTINCT a) FROM t", false},
      {"SELECT a FROM t LIMIT 10", "SELECT COUNT(*) FROM (SELECT  a FROM t LIMIT 10) q", true},
      {"SELECT 1", "", true},
      {"UPDATE t SET a = 1", "", true},
      // NULL is a row of SELECT DISTINCT but no value of COUNT(DISTINCT).
      {"SELECT DISTINCT a FROM t", "SELECT COUNT(*) FROM (SELECT  DISTINCT a FROM t) q", true},
      {"SELECT DISTINCT a, b FROM t", "SELECT COUNT(*) FROM (SELECT  DISTINCT a, b FROM t) q", false},
      {"SELECT DISTINCT a AS x FROM t", "SELECT COUNT(*) FROM (SELECT  DISTINCT a AS x FROM t) q", false},
      {"SELECT a FROM t GROUP BY a", "SELECT COUNT(*) FROM (SELECT  a FROM t GROUP BY a) q", true},
      {"SELECT SUM(a) FROM t", "SELECT COUNT(*) FROM (SELECT  SUM(a) FROM t) q", true},
      {"SELECT a FROM t UNION SELECT b FROM u", "SELECT COUNT(*) FROM (SELECT  a FROM t UNION SELECT b FROM u) q", true},
      {"SELECT a FROM t LIMIT 2; SELECT 1", "SELECT COUNT(*) FROM (SELECT  a FROM t LIMIT 2) q; SELECT 1", true},
      // A sub-select's FROM and a function's FROM are not the statement's.
      {"SELECT (SELECT MAX(b) FROM u), EXTRACT(YEAR FROM d) FROM t",
       "SELECT COUNT(*) FROM t", true},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u LIMIT 1)",
       "SELECT COUNT(*) FROM (SELECT  a FROM t WHERE a IN (SELECT b FROM u LIMIT 1)) q", true},
      {"/* c */ SELECT a\r\nFROM t", "/* c */ SELECT COUNT(*)\nFROM t", true},
      {"SELECT a FROM", "SELECT COUNT(*) FROM", true},
  };
  for (const Case& c : cases) {
    // RecCountSQLOf is static: it takes the text, a parser factory and the nullability callback,
    // and streaming c.sql names the failing case.
    EXPECT_EQ(TCustomMySQLGenerator::RecCountSQLOf(
                  c.sql, &TMyParser::Create,
                  c.nullable ? std::function<bool(const String&)>() : std::function<bool(const String&)>(NeverNull)),
              c.count)
        << c.sql;
  }
}

TEST(MySQLGeneratorText, TableAndEmptyTableStatements) {
  // A generator on the test service with no connection, so no server versions are known.
  TCustomMySQLGenerator gen(&test::TTestGeneratorService::Create);
  EXPECT_EQ(gen.GenerateEmptyTableSQL("db.t"), "TRUNCATE TABLE db.t");
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "SELECT * FROM t");
  EXPECT_EQ(gen.GenerateTableSQL("t", "a, b"), "SELECT * FROM t ORDER BY a, b");
  gen.SetLimit(20);
  // A limit of 20 at offset 0 is written as "LIMIT 0, 20": offset first, then row count.
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "SELECT * FROM t LIMIT 0, 20");
  gen.SetLimit(-1);
  gen.SetOffset(5);
  // Limit -1 means no limit, yet a non-zero offset still needs a row count, so 2147483647, the
  // largest 32-bit signed value, fills it.
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "SELECT * FROM t LIMIT 5, 2147483647");
  gen.SetOffset(0);
  // Without a connection the versions are unknown: no OPEN and CLOSE.
  gen.SetUseHandler(true);
  // The limit is still -1 here, so the HANDLER read carries the same "LIMIT 0, 2147483647" tail.
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "HANDLER t READ FIRST LIMIT 0, 2147483647");
  gen.SetHandlerIndex(" idx ");
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "HANDLER t READ idx FIRST LIMIT 0, 2147483647");
  // The index is stored trimmed of the spaces it was given.
  EXPECT_EQ(gen.HandlerIndex(), "idx");
  // An index text with a comparison replaces FIRST: the expected read has "idx = (5)" and no
  // FIRST.
  gen.SetHandlerIndex("idx = (5)");
  // Service() gives the base service type; the cast reaches the test service's Filter, which comes
  // out as the WHERE clause.
  static_cast<test::TTestGeneratorService*>(gen.Service())->Filter = "a > 1";
  EXPECT_EQ(gen.GenerateTableSQL("t", ""), "HANDLER t READ idx = (5) WHERE a > 1 LIMIT 0, 2147483647");
}

// Each count statement answers the number of rows its SELECT gives.
using MySQLGeneratorServer = test::MyDataSetFixture;

TEST_F(MySQLGeneratorServer, CountStatementsMatchTheRows) {
  // Column a holds 1, 1, NULL, 2, NULL, 3: SELECT DISTINCT a gives 4 rows (1, 2, 3, NULL) while
  // COUNT(DISTINCT a) would give 3, which is why a nullable column must be wrapped.
  const String t = Table("id INT PRIMARY KEY, a INT NULL, g VARCHAR(5) NOT NULL",
                         "(1, 1, 'x'), (2, 1, 'x'), (3, NULL, 'y'), (4, 2, 'y'), (5, NULL, 'z'), (6, 3, 'z')");
  // The 1 in u repeats a value of t.a, so the UNION yields 6 rows: 1, 2, 3, NULL, 7, 8.
  const String u = Table("b INT", "(1), (7), (8)");
  // Worked counts: LIMIT 2, 3 over ordered ids gives 3, 4, 5; the HAVING keeps only y and z; the
  // IN list from u matches only id 1.
  const String selects[] = {
      "SELECT id, a FROM " + t + " WHERE id > 1",
      "SELECT DISTINCT a FROM " + t,
      "SELECT DISTINCT g FROM " + t,
      "SELECT DISTINCT a, g FROM " + t,
      "SELECT g, COUNT(*) FROM " + t + " GROUP BY g",
      "SELECT g FROM " + t + " GROUP BY g HAVING COUNT(*) > 1 AND g <> 'x'",
      "SELECT a FROM " + t + " UNION SELECT b FROM " + u,
      "SELECT MAX(a) FROM " + t,
      "SELECT id FROM " + t + " ORDER BY id LIMIT 2, 3",
      "SELECT id, (SELECT MAX(b) FROM " + u + ") AS m FROM " + t + " WHERE id IN (SELECT b FROM " + u + ")",
  };
  // g is NOT NULL: its DISTINCT count may stay COUNT(DISTINCT g).
  auto nullable = [](const String& Column) { return Column != "g"; };
  for (const String& sql : selects) {
    const String count = TCustomMySQLGenerator::RecCountSQLOf(sql, &TMyParser::Create, nullable);
    // An empty text would mean no statement was made, so the test stops before running it.
    ASSERT_FALSE(count.empty()) << sql;
    // Scalar runs the count on the server; the truth is the number of rows Other returns for the
    // SELECT itself.
    EXPECT_EQ(Scalar(count), std::to_string(Other.Query(sql).size())) << sql << "\n" << count;
  }
  // DISTINCT g keeps the direct COUNT form because the callback says g is never NULL.
  EXPECT_EQ(TCustomMySQLGenerator::RecCountSQLOf(selects[2], &TMyParser::Create, nullable),
            "SELECT COUNT( DISTINCT g) FROM " + t);
}

// The dataset's own road: QueryRecCount counts on the server with the
// dataset's parameters, without fetching the rows.
TEST_F(MySQLGeneratorServer, DataSetRecordCountUsesTheCountQuery) {
  // Values above 2 are 5, 7 and 9, so the distinct count is 3.
  const String t = Table("id INT PRIMARY KEY, a INT", "(1, 1), (2, 5), (3, 7), (4, 9)");
  DataSet->SQL().SetText("SELECT DISTINCT a FROM " + t + " WHERE a > :low ORDER BY a");
  DataSet->Params().ParamByName("low")->SetAsInteger(2);
  DataSet->SetFetchAll(false);
  DataSet->Options().SetQueryRecCount(true);
  // With FetchAll off and one row per fetch, the 3 cannot come from the rows read at open; it
  // needs the count query with :low bound to 2.
  DataSet->SetFetchRows(1);
  DataSet->Open();
  EXPECT_EQ(DataSet->RecordCount(), 3);
  DataSet->Close();
}

}  // namespace
}  // namespace varnoth
