/*
 * Checks how the MySQL formatter rewrites portable SQL into the MySQL dialect. The first test pins
 * the order and contents of the function and macro lists. The second compares expanded text with
 * exact expected strings, and checks that a refused expansion leaves the input unchanged. The
 * third runs each expansion on the server through the fixture's raw query, so the dialect text
 * must both parse there and give the portable result.
 */
#include "mysql/MySQLZovProviderFormatter.h"

#include <gtest/gtest.h>

#include "mysqldriver/MyParserZov.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

class MySqlFormatterTest : public ::testing::Test {
 protected:
  // Set in the fixture's constructor so the parser factory is in place before any test calls
  // Expand.
  MySqlFormatterTest() { Formatter.SetParserClass(&TMyZovParser::Create); }

  // Takes the text by value and expands the copy in place, so callers keep their own text and get
  // the rewritten one back.
  String Expand(String SQL) {
    Formatter.Expand(SQL);
    return SQL;
  }

  TMySqlFormatter Formatter;
};

TEST_F(MySqlFormatterTest, ListsHoldTheRowsInOrder) {
  const char* functions[] = {"USER",   "CHAR_LENGTH", "LOCATE",  "SUBSTRING", "CONCAT", "CHAR",
                             "TRIM",   "TRUNCATE",    "CEILING", "CURRENT_DATE", "YEAR", "MONTH",
                             "DAY",    "DATEADD",     "__DATE_TIME_LITERAL", "__DATE_LITERAL",
                             "__TIME_LITERAL", "TODATE", "TONUMBER", "TOCHAR"};
  // Asserted before the loop so that a longer list fails here instead of indexing past the end of
  // the expected array; names are matched by position, so order matters too.
  ASSERT_EQ(MyFunctions()->Count(), Integer(std::size(functions)));
  for (Integer i = 0; i < MyFunctions()->Count(); ++i) EXPECT_EQ(MyFunctions()->Keys(i), functions[i]);
  const char* macros[][2] = {
      {"PROVIDER", "MySQL"}, {"MYSQL", ""}, {"DATETIME", "DATETIME"}, {"DOUBLE", "DOUBLE"}, {"VARCHAR", "VARCHAR"}};
  ASSERT_EQ(MyMacros()->Count(), Integer(std::size(macros)));
  for (Integer i = 0; i < MyMacros()->Count(); ++i) {
    EXPECT_EQ(MyMacros()->Keys(i), macros[i][0]);
    EXPECT_EQ(MyMacros()->Values(i), macros[i][1]);
  }
  InitMySQLFormatterLists();  // a second start-up changes nothing
  EXPECT_EQ(MyFunctions()->Count(), Integer(std::size(functions)));
}

// Argument spacing is copied through as written: "day, a, b" turns into "TO_DAYS( b) -  TO_DAYS(
// a)". The date part name is matched without regard to case.
TEST_F(MySqlFormatterTest, DialectTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"{fn DATEDIFF(day, a, b)}", "TO_DAYS( b) -  TO_DAYS( a)"},
      {"{fn DATEDIFF(Day,a,b)}", "TO_DAYS(b) -  TO_DAYS(a)"},
      {"{fn datediff(day,a,b)}", "TO_DAYS(b) -  TO_DAYS(a)"},
      {"{fn DATEADD(day, 3, d)}", "( d + INTERVAL ' 3' day)"},
      {"{timestamp '2020-01-31 10:00:00'}", "CAST('2020-01-31 10:00:00' AS DATETIME)"},
      {"{date '2020-01-31'}", "CAST('2020-01-31' AS DATE)"},
      {"{fn CURRENT_DATE}", "CURRENT_DATE"},
      {"{fn CURRENT_DATE()}", "CURRENT_DATE"},
      {"{fn TOCHAR(x)}", "CAST(x AS CHAR)"},
      {"SELECT \"a b\" FROM `t` -- c", "SELECT `a b` FROM `t` /* c*/"},
      // Inside the name a back quote is doubled and a doubled double quote is one.
      {"SELECT \"a`b\", \"c\"\"d\", \"e\"\"\" FROM \"x.y\".\"t\xC3\xBC\"",
       "SELECT `a``b`, `c\"d`, `e\"` FROM `x.y`.`t\xC3\xBC`"},
      {"SELECT \"a\" \"b\", `c``d`", "SELECT `a` `b`, `c``d`"},
      {"{if MYSQL}a{else}b{endif} {PROVIDER} {DATETIME} {DOUBLE} {VARCHAR}", "a MySQL DATETIME DOUBLE VARCHAR"},
      {"{if PROVIDER}{mysql x}{endif}", " x"},
  };
  // The SQL is streamed with each failure so the report shows which case went wrong.
  for (const auto& [sql, expected] : cases) EXPECT_EQ(Expand(sql), expected) << sql;

  // A date part is not trimmed, so " day" with its leading space is unknown and the message shows
  // the space.
  const std::pair<const char*, const char*> errors[] = {
      {"{fn DATEDIFF( day, a, b)}", "Unknown datepart:  day"},
      {"{fn DATEDIFF(week, a, b)}", "Unknown datepart: week"},
      {"{fn DATEDIFF(day, a)}", "Wrong argument count for function: DATEDIFF"},
      {"{fn DATEDIFF}", "Wrong argument count for function: DATEDIFF"},
      {"{fn UCASE(x)}", "Unknown function: UCASE"},
      {"{fn TODATE(a, b, c, d)}", "Wrong argument count for function: TODATE"},
  };
  for (const auto& [sql, message] : errors) {
    String text = sql;
    // RaisedMessage gives the text of the exception the lambda raises.
    EXPECT_EQ(test::RaisedMessage([&] { Formatter.Expand(text); }), message) << sql;
    // A failed expansion must leave the caller's text exactly as it was given.
    EXPECT_EQ(text, sql);
  }
}

struct TServerCase {
  const char* Expression;  // expanded, then selected
  const char* Expected;    // the server's text
};

// Every template and every DATEDIFF part, run on the server: the dialect's
// texts must be SQL the server takes and answer the universal meaning.
TEST_F(MySqlFormatterTest, EachFunctionAndDatePartOnTheServer) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = test::NewMyConnection(db);
  // s and e are the start and end for every DATEDIFF case; diff is the shared tail "s, e)}" that
  // closes each part's call.
  const char* s = "'2020-01-31 10:00:00'";
  const char* e = "'2021-03-01 12:30:45'";
  const String diff = String(s) + ", " + e + ")}";
  // Values that depend on the session or on the clock (USER, CURRENT_DATE) are compared on the
  // server with its own function, so the expected text is "1".
  const TServerCase cases[] = {
      {"{fn USER} = USER()", "1"},
      {"{fn CHAR_LENGTH('abc')}", "3"},
      {"{fn LOCATE('b', 'abc')}", "2"},
      {"{fn SUBSTRING('abcdef', 2, 3)}", "bcd"},
      {"{fn CONCAT('ab', 'cd')}", "abcd"},
      {"{fn CHAR(65)}", "A"},
      {"{fn TRIM('  x  ')}", "x"},
      {"{fn TRUNCATE(1.789, 1)}", "1.7"},
      {"{fn CEILING(1.2)}", "2"},
      {"{fn CURRENT_DATE} = CURDATE()", "1"},
      {"{fn YEAR('2021-03-04')}", "2021"},
      {"{fn MONTH('2021-03-04')}", "3"},
      {"{fn DAY('2021-03-04')}", "4"},
      {"{fn DATEADD(month, 1, '2021-01-31')}", "2021-02-28"},
      {"{fn DATEADD(day,3,'2021-03-04')}", "2021-03-07"},
      {"{timestamp '2020-01-31 10:00:00'}", "2020-01-31 10:00:00"},
      {"{date '2020-01-31'}", "2020-01-31"},
      {"{time '10:11:12'}", "10:11:12"},
      {"{fn TODATE('2020-01-31 10:00:00')}", "2020-01-31 10:00:00"},
      {"{fn TONUMBER('1.5')}", "1.5"},
      {"{fn TOCHAR(12)}", "12"},
      {"\"v\" FROM (SELECT 7 AS v) AS \"t\" -- tail", "7"},
  };
  // Year and month count calendar boundaries crossed: (2021*12+3) - (2020*12+1) = 14, not the 13
  // whole months elapsed. Day is 366 + 29 = 395. Hours add 2.5 h, which gives 395*24 + 2 = 9482,
  // and seconds are 395*86400 + 9045 = 34137045.
  const String parts[][2] = {
      {"{fn DATEDIFF(year, " + diff, "1"},
      {"{fn DATEDIFF(month, " + diff, "14"},
      {"{fn DATEDIFF(day, " + diff, "395"},
      {"{fn DATEDIFF(hour, " + diff, "9482"},
      {"{fn DATEDIFF(minute, " + diff, "568950"},
      {"{fn DATEDIFF(second, " + diff, "34137045"},
      {"{fn DATEDIFF(MilliSecond, " + diff, "34137045000"},
  };
  std::vector<std::pair<String, String>> all;
  for (const TServerCase& c : cases) all.emplace_back(c.Expression, c.Expected);
  for (const auto& p : parts) all.emplace_back(p[0], p[1]);
  // Every case is expanded after "SELECT " and must give exactly one row. A NULL first column is
  // compared as "NULL".
  for (const auto& [expression, expected] : all) {
    const String sql = Expand("SELECT " + expression);
    // A server error is recorded as a failure for this expression only, so the remaining
    // expressions still run.
    try {
      const auto rows = test::RawQuery(*connection, sql);
      ASSERT_EQ(rows.size(), 1u) << sql;
      EXPECT_EQ(rows[0].at(0).value_or("NULL"), expected) << sql;
    } catch (const Exception& error) {
      ADD_FAILURE() << sql << ": " << error.Message();
    }
  }
}

}  // namespace
}  // namespace varnoth
