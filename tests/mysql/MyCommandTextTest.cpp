// The command's text routines: LIMIT 0, what describing may send,
// placeholders, the values group, routine sources and calls.
#include "mysqldriver/MyCommandText.h"

#include <gtest/gtest.h>

#include "mysqldriver/MyClassesZov.h"
#include "platform/Exceptions.h"

namespace varnoth {
namespace {

// Fixture for every MyCommandText test below. Its only job is to start the parser once for the
// whole suite.
class MyCommandText : public testing::Test {
 protected:
  // SetUpTestSuite runs once before the suite's first test, so the parser is started before
  // MyTokens or any other routine here is called.
  static void SetUpTestSuite() { StartUpMyParser(); }
};

// Checks that MyTokens tiles the text with no gaps and no overlaps. Each token starts where the
// one before it ended and is non-empty, and the last token ends at the text's size. The samples
// include unterminated quotes and a bare "-- ", so unclosed or short constructs must still give
// contiguous tokens.
TEST_F(MyCommandText, TokensCoverTheText) {
  // The first sample mixes a backslash-escaped quote, a doubled backtick, both line-comment
  // styles, a block comment and a placeholder. The last sample has comment markers with no spaces
  // around them.
  const String texts[] = {"SELECT 'a\\'b', `c``d` -- x\n# y\n/* z */ ?", "'open", "`open", "-- ", "a--b#c"};
  for (const String& text : texts) {
    // at holds the end of the previous token and starts at 0, so the first token must begin at the
    // start of the text.
    Integer at = 0;
    for (const TMyToken& t : MyTokens(text)) {
      EXPECT_EQ(t.Start, at) << text;
      EXPECT_GT(t.End, t.Start) << text;
      at = t.End;
    }
    // After the loop, at is the end of the last token. If no tokens came back it stays 0, which
    // fails for any non-empty text.
    EXPECT_EQ(at, Integer(text.size())) << text;
  }
}

// Each case pairs an input with the exact text SetLimit0Text must return. A row count becomes 0,
// and LIMIT offset, count keeps its offset. A placeholder limit is left alone. The limit goes
// before FOR UPDATE or LOCK IN SHARE MODE. Limits inside subqueries or quoted text are ignored,
// and a trailing comment stays after the added limit. Text after the first semicolon is dropped.
// Non-SELECT statements and empty text come back unchanged.
TEST_F(MyCommandText, SetLimit0) {
  struct Case {
    const char* sql;
    const char* result;
  };
  const Case cases[] = {
      {"SELECT * FROM t", "SELECT * FROM t LIMIT 0"},
      {"SELECT * FROM t LIMIT 100", "SELECT * FROM t LIMIT 0"},
      {"SELECT * FROM t LIMIT 10, 20", "SELECT * FROM t LIMIT 10, 0"},
      {"SELECT * FROM t LIMIT 10 OFFSET 5", "SELECT * FROM t LIMIT 0 OFFSET 5"},
      {"SELECT * FROM t LIMIT ?", "SELECT * FROM t LIMIT ?"},
      {"SELECT * FROM t FOR UPDATE", "SELECT * FROM t  LIMIT 0 FOR UPDATE"},
      {"SELECT * FROM t LOCK IN SHARE MODE", "SELECT * FROM t  LIMIT 0 LOCK IN SHARE MODE"},
      {"SELECT * FROM (SELECT a FROM u LIMIT 5) x", "SELECT * FROM (SELECT a FROM u LIMIT 5) x LIMIT 0"},
      {"SELECT 'LIMIT 5', `for` FROM t", "SELECT 'LIMIT 5', `for` FROM t LIMIT 0"},
      // A trailing comment does not swallow the limit.
      {"SELECT a FROM t -- all", "SELECT a FROM t LIMIT 0 -- all"},
      {"SELECT a FROM t # all", "SELECT a FROM t LIMIT 0 # all"},
      // Only the first statement is kept.
      {"SELECT 1; DELETE FROM t", "SELECT 1 LIMIT 0 "},
      {"SELECT 1 LIMIT 3; DELETE FROM t", "SELECT 1 LIMIT 0"},
      {"SELECT 1 FOR UPDATE; DELETE FROM t", "SELECT 1  LIMIT 0 FOR UPDATE"},
      {"SHOW TABLES", "SHOW TABLES"},
      {"SET @a = 1; SELECT @a", "SET @a = 1; SELECT @a"},
      {"", ""},
  };
  // The comparison is exact, so the extra spaces in some expected results are part of the
  // contract. These are the double space before a LIMIT 0 that goes ahead of a locking clause, and
  // the trailing space left where a later statement is cut.
  for (const Case& c : cases) EXPECT_EQ(SetLimit0Text(c.sql), c.result) << c.sql;
}

// DescribeSQLText returns the one statement that may be sent to learn a result's shape, or empty
// when nothing may be sent. SELECT and WITH queries get LIMIT 0. SHOW, DESCRIBE, DESC, EXPLAIN and
// CALL are reduced to their first statement. Data-changing statements, EXPLAIN ANALYZE, SELECT ...
// INTO, a leading SET and comment-only text all give an empty string.
TEST_F(MyCommandText, DescribeSendsOnlyOneHarmlessStatement) {
  struct Case {
    const char* sql;
    const char* sent;
  };
  const Case cases[] = {
      {"select a from t", "select a from t LIMIT 0"},
      {"SELECT a FROM t; UPDATE t SET a = 1", "SELECT a FROM t LIMIT 0"},
      {"WITH c AS (SELECT 1 a) SELECT a FROM c", "WITH c AS (SELECT 1 a) SELECT a FROM c LIMIT 0"},
      {"SHOW COLUMNS FROM t; DROP TABLE t", "SHOW COLUMNS FROM t"},
      {"DESCRIBE t", "DESCRIBE t"},
      {"desc t", "desc t"},
      {"EXPLAIN SELECT 1", "EXPLAIN SELECT 1"},
      {"call p(1); delete from t", "call p(1)"},
      {"EXPLAIN ANALYZE SELECT 1", ""},
      {"UPDATE t SET a = 1", ""},
      {"DELETE FROM t", ""},
      {"INSERT INTO t SELECT * FROM u", ""},
      {"SELECT a INTO @x FROM t", ""},
      {"SELECT a FROM t INTO OUTFILE '/tmp/x'", ""},
      {"SET @a = 1; SELECT @a", ""},
      {"/* c */ ", ""},
  };
  // Letter case is compared too: lower-case input keeps its case, and only the added LIMIT 0 is
  // upper-case.
  for (const Case& c : cases) EXPECT_EQ(DescribeSQLText(c.sql), c.sent) << c.sql;
}

// CutAtPlaceholders splits the text at each bare question mark, so n placeholders give n + 1
// pieces. The last piece is empty when the text ends with a placeholder. A question mark inside
// single, double or backtick quotes, an escaped string, a block comment, or a -- or # comment up
// to its newline does not cut.
TEST_F(MyCommandText, CutAtPlaceholders) {
  struct Case {
    const char* sql;
    std::vector<String> pieces;
  };
  const Case cases[] = {
      {"SELECT ?, ?", {"SELECT ", ", ", ""}},
      {"SELECT '?', \"?\", `?`, 'a\\'?' /* ? */ -- ?\n, ?", {"SELECT '?', \"?\", `?`, 'a\\'?' /* ? */ -- ?\n, ", ""}},
      {"SELECT 1 #?\n+?", {"SELECT 1 #?\n+", ""}},
      {"no places", {"no places"}},
  };
  // One vector is reused across cases, so the check also shows that each call replaces the earlier
  // pieces instead of appending to them.
  std::vector<String> pieces;
  for (const Case& c : cases) {
    CutAtPlaceholders(c.sql, pieces);
    EXPECT_EQ(pieces, c.pieces) << c.sql;
  }
}

// FindValuesGroup finds a group only for a single complete VALUES (...) list. Parentheses that are
// quoted or nested inside that list do not end it. A SET form, a second row, a placeholder after
// the group or an unclosed group all give no group.
TEST_F(MyCommandText, ValuesGroup) {
  struct Case {
    const char* sql;
    const char* group;  // null: none
  };
  const Case cases[] = {
      {"INSERT INTO t (a, b) VALUES (?, ?)", "(?, ?)"},
      {"INSERT INTO t VALUES (CONCAT(?, ')'), (? + 1), '(')", "(CONCAT(?, ')'), (? + 1), '(')"},
      {"INSERT INTO t VALUES (?)", "(?)"},
      {"INSERT INTO t SET a = ?, b = ?", nullptr},
      {"INSERT INTO t VALUES (?) ON DUPLICATE KEY UPDATE b = ?", nullptr},
      {"INSERT INTO t VALUES (?), (?)", nullptr},
      {"INSERT INTO t VALUES (? ", nullptr},
  };
  for (const Case& c : cases) {
    const String sql = c.sql;
    // places collects the start and end offset of every placeholder token; FindValuesGroup
    // receives this list together with the text.
    std::vector<std::pair<Integer, Integer>> places;
    for (const TMyToken& t : MyTokens(sql))
      if (t.Code == lxQuestion) places.emplace_back(t.Start, t.End);
    // start and end begin at -1 and are read only when a group is found. They mark a half-open
    // span: in "INSERT INTO t VALUES (?)" the group "(?)" runs from 21 up to 24, and substr(21, 3)
    // gives it.
    Integer start = -1, end = -1;
    const bool found = FindValuesGroup(sql, places, start, end);
    EXPECT_EQ(found, c.group != nullptr) << c.sql;
    if (found && c.group) {
      EXPECT_EQ(sql.substr(size_t(start), size_t(end - start)), c.group) << c.sql;
    }
  }
}

// GetParamBlock returns the text inside the routine's parameter parentheses and the RETURNS type.
// A backticked name containing a parenthesis does not open the list. The type is upper-cased
// outside quotes ('a(' stays as written) and is cut before CHARSET, comments or DETERMINISTIC. An
// unclosed list keeps the text after its opening parenthesis, and text with no routine gives two
// empty strings.
TEST_F(MyCommandText, ParamBlock) {
  struct Case {
    const char* source;
    const char* params;
    const char* returns;
  };
  const Case cases[] = {
      {"CREATE DEFINER=`root`@`%` PROCEDURE `p(`(IN a INT, OUT b VARCHAR(20))\nBEGIN SELECT 1; END",
       "IN a INT, OUT b VARCHAR(20)", ""},
      {"CREATE FUNCTION `f`(x INT) RETURNS bigint(20)\nRETURN x + 1", "x INT", "BIGINT(20)"},
      {"CREATE FUNCTION f(x DECIMAL(10, 2)) returns decimal(10, 2) /* c */ DETERMINISTIC RETURN x",
       "x DECIMAL(10, 2)", "DECIMAL(10, 2)"},
      {"CREATE FUNCTION f() RETURNS varchar(5) CHARSET utf8mb4 RETURN 'a'", "", "VARCHAR(5)"},
      {"CREATE FUNCTION f() RETURNS enum('a(', 'b') RETURN 'a('", "", "ENUM('a(', 'b')"},
      {"CREATE FUNCTION f() RETURNS x(f(1)) RETURN 1", "", "X("},
      {"CREATE PROCEDURE p(a INT", "a INT", ""},
      {"RETURNS", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const TMyParamBlockResult block = GetParamBlock(c.source);
    EXPECT_EQ(block.Params, c.params) << c.source;
    EXPECT_EQ(block.Returns, c.returns) << c.source;
  }
}

// One described parameter, flattened for comparison. Every field but dataType comes from the
// TParamInfos entry; dataType comes from the matching TParamDesc.
struct ParamRow {
  String name;
  TParamDirection direction;
  String type;
  bool isUnsigned;
  Integer size;
  Word dataType;
};

// Runs DescribeParamList with a fresh TMySQLInfo and a factory making plain TParamDesc objects. It
// then checks each desc against its info: the directions must match, and a result desc is named
// "Result" while the info's name stays empty.
std::vector<ParamRow> Describe(const String& list, bool isResult, bool useUnicode) {
  TMySQLInfo info(TMyParser::Create);
  TParamInfos infos;
  TParamDescs descs;
  DescribeParamList(list, isResult, infos, &descs, info, useUnicode, []() { return new TParamDesc(); });
  // The desc list and the info list must have the same length, because the loop below pairs them
  // by index.
  EXPECT_EQ(Integer(infos.size()), descs.Count());
  std::vector<ParamRow> rows;
  for (size_t i = 0; i < infos.size(); ++i) {
    TParamDesc* d = descs.Items(Integer(i));
    EXPECT_EQ(d->GetName(), isResult ? "Result" : infos[i].Name);
    EXPECT_EQ(d->GetParamType(), infos[i].Direction);
    rows.push_back({infos[i].Name, infos[i].Direction, infos[i].ParamType, infos[i].Unsigned, infos[i].Size,
                    d->GetDataType()});
  }
  return rows;
}

// This equality and the printer below let EXPECT_EQ compare whole vectors of rows and print them
// when they differ.
bool operator==(const ParamRow& a, const ParamRow& b) {
  return a.name == b.name && a.direction == b.direction && a.type == b.type && a.isUnsigned == b.isUnsigned &&
         a.size == b.size && a.dataType == b.dataType;
}
std::ostream& operator<<(std::ostream& os, const ParamRow& r) {
  return os << "{" << r.name << "," << int(r.direction) << "," << r.type << "," << r.isUnsigned << "," << r.size
            << "," << r.dataType << "}";
}

// A parenthesised length becomes Size and is dropped from the type text for VARCHAR and similar
// types. DECIMAL keeps precision and scale in its type text and uses the precision as Size. A Size
// of -1 means no size was given.
TEST_F(MyCommandText, DescribeParams) {
  EXPECT_EQ(Describe("IN a INT, OUT b VARCHAR(20), INOUT c DECIMAL(10,2) UNSIGNED", false, false),
            (std::vector<ParamRow>{{"a", pdInput, "INT", false, -1, dtInt32},
                                   {"b", pdOutput, "VARCHAR", false, 20, dtString},
                                   {"c", pdInputOutput, "DECIMAL(10,2)", true, 10, dtFloat}}));
  // With useUnicode on, VARCHAR and TEXT become wide types and a CHARSET clause is dropped. A
  // backticked name loses its backticks. YEAR reads as unsigned 16-bit. TINYINT(1) maps to
  // boolean, while an unsigned TINYINT keeps Size -1 and maps to dtInt8.
  EXPECT_EQ(Describe("b varchar(20) charset utf8mb4, m text, `y y` year, t tinyint(1), u tinyint unsigned", false,
                     true),
            (std::vector<ParamRow>{{"b", pdInput, "VARCHAR", false, 20, dtWideString},
                                   {"m", pdInput, "TEXT", false, -1, dtWideMemo},
                                   {"y y", pdInput, "YEAR", true, -1, dtUInt16},
                                   {"t", pdInput, "TINYINT", false, 1, dtBoolean},
                                   {"u", pdInput, "TINYINT", true, -1, dtInt8}}));
  EXPECT_EQ(Describe("BIGINT", true, false), (std::vector<ParamRow>{{"", pdResult, "BIGINT", false, -1, dtInt64}}));
  // Spaces inside the DECIMAL arguments are removed from the type text, and the precision 65
  // becomes the Size.
  EXPECT_EQ(Describe("DECIMAL(65, 30)", true, false),
            (std::vector<ParamRow>{{"", pdResult, "DECIMAL(65,30)", false, 65, dtFloat}}));
  EXPECT_TRUE(Describe("", false, false).empty());
  // A size too large for an integer leaves the size unknown.
  EXPECT_EQ(Describe("s CHAR(99999999999)", false, false),
            (std::vector<ParamRow>{{"s", pdInput, "CHAR", false, -1, dtString}}));
}

// DescribeParamList reports a bad list by throwing Exception, and each case checks the exact
// message. An unknown type names the type and the whole list. A bad or missing name gives the
// offending token, the list and the name read so far. ADD_FAILURE flags a case that did not throw.
TEST_F(MyCommandText, DescribeParamsErrors) {
  struct Case {
    const char* list;
    const char* message;
  };
  const Case cases[] = {
      {"a GEOGRAPHY", "Unknown column type \"GEOGRAPHY\" in \"a GEOGRAPHY\""},
      {"IN 5 INT", "5 in IN 5 INT, Name = "},
      {"a 'x'", "'x' in a 'x', Name = a"},
      {"IN", " in IN, Name = "},
  };
  TMySQLInfo info(TMyParser::Create);
  for (const Case& c : cases) {
    TParamInfos infos;
    TParamDescs descs;
    try {
      DescribeParamList(c.list, false, infos, &descs, info, false, []() { return new TParamDesc(); });
      ADD_FAILURE() << c.list;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// BuildProcCall fills two texts: sql uses ? placeholders and user uses :name placeholders. IN
// parameters are passed as placeholders. OUT and INOUT parameters go through user variables named
// after them, and an INOUT value is first set from a placeholder. A trailing SELECT reads the
// variables back, casting DECIMAL and UNSIGNED ones. An odd name is backticked in the variable and
// has its quote doubled in the alias.
TEST_F(MyCommandText, ProcCall) {
  TMySQLInfo info(TMyParser::Create);
  TParamInfos params;
  DescribeParamList("IN a INT, OUT b VARCHAR(20), INOUT c DECIMAL(10,2) UNSIGNED, OUT `d'e` BIGINT UNSIGNED", false,
                    params, nullptr, info, false, nullptr);
  String sql, user;
  BuildProcCall("p", false, params, info, false, sql, user);
  EXPECT_EQ(sql,
            "SET @c = ?; CALL p(?, @b, @c, @`d'e`); SELECT @b AS '@b', CAST(@c AS DECIMAL(10,2)) AS '@c', "
            "CAST(@`d'e` AS UNSIGNED) AS '@d''e'");
  EXPECT_EQ(user,
            "SET @c = :c; CALL p(:a, @b, @c, @`d'e`); SELECT @b AS '@b', CAST(@c AS DECIMAL(10,2)) AS '@c', "
            "CAST(@`d'e` AS UNSIGNED) AS '@d''e'");

  // The result entry is described first with isResult true. A second call appends the parameter x
  // to the same list. With the second argument true, BuildProcCall then builds a SELECT of the
  // function instead of a CALL.
  TParamInfos func;
  DescribeParamList("BIGINT", true, func, nullptr, info, false, nullptr);
  DescribeParamList("x INT", false, func, nullptr, info, false, nullptr);
  BuildProcCall("db.f", true, func, info, false, sql, user);
  EXPECT_EQ(sql, "SELECT db.f(?)");
  EXPECT_EQ(user, "SELECT db.f(:x)");

  // With the fifth argument true, the name containing a space is wrapped in backticks. An empty
  // parameter list gives empty parentheses and no trailing SELECT.
  BuildProcCall("my proc", false, {}, info, true, sql, user);
  EXPECT_EQ(sql, "CALL `my proc`()");
}

// TIME and DATETIME come back with microseconds where the server can cast
// so; older servers get the plain cast they understand.
TEST_F(MyCommandText, ProcCallTimeCasts) {
  TMySQLInfo info(TMyParser::Create);
  TParamInfos params;
  DescribeParamList("OUT d DATE, OUT t TIME(3), OUT dt DATETIME, OUT ts TIMESTAMP(6)", false, params, nullptr, info,
                    false, nullptr);
  String sql, user;
  // By default, TIME and DATETIME outputs are cast to precision 6 whatever precision they were
  // declared with. DATE gets a plain cast, and TIMESTAMP is selected with no cast.
  BuildProcCall("p", false, params, info, false, sql, user);
  EXPECT_EQ(sql,
            "CALL p(@d, @t, @dt, @ts); SELECT CAST(@d AS DATE) AS '@d', CAST(@t AS TIME(6)) AS '@t', "
            "CAST(@dt AS DATETIME(6)) AS '@dt', @ts AS '@ts'");
  // The extra false argument asks for the casts without fractional precision.
  BuildProcCall("p", false, params, info, false, sql, user, false);
  EXPECT_EQ(sql,
            "CALL p(@d, @t, @dt, @ts); SELECT CAST(@d AS DATE) AS '@d', CAST(@t AS TIME) AS '@t', "
            "CAST(@dt AS DATETIME) AS '@dt', @ts AS '@ts'");

  // CastsFractionalSeconds decides from the server greeting whether the fractional casts may be
  // used. Each pair gives a greeting and the expected answer, and an empty greeting gives false.
  const std::pair<const char*, bool> greetings[] = {
      {"5.5.5-10.11.6-MariaDB-0+deb12u1", true}, {"11.4.2-MariaDB", true}, {"5.5.68-MariaDB", true},
      {"5.3.12-MariaDB", true},   {"5.2.14-MariaDB", false}, {"8.0.36", true},
      {"5.7.44-log", true},       {"5.6.4", true},           {"5.6.3-m6", false},
      {"5.5.62", false},          {"4.1.22", false},         {"", false},
  };
  for (const auto& [greeting, fractions] : greetings) EXPECT_EQ(CastsFractionalSeconds(greeting), fractions) << greeting;
}

}  // namespace
}  // namespace varnoth

namespace varnoth {
namespace {

// The command's dialect: SHOW in any letter case returns rows.
TEST(MyCommandDialect, StatementTypes) {
  // This suite has no fixture, so it starts the parser itself before any parsing.
  StartUpMyParser();
  struct Case {
    const char* sql;
    TParsedSQLType type;
  };
  // Leading block, # and -- comments are skipped before the first keyword. SHOW in any letter case
  // is a cursor statement and CALL stays unknown. A backticked `show` is an identifier, not the
  // keyword.
  const Case cases[] = {{"show tables", qtCursor},          {" /* c */ Show Columns FROM t", qtCursor},
                        {"# c\nSELECT 1", qtSelect},         {"insert into t values (1)", qtInsert},
                        {"-- c\nUPDATE t SET a = 1", qtUpdate}, {"CALL p()", qtUnknown},
                        {"`show` tables", qtUnknown}};
  TObjectPtr<TMySQLCommand> command(NewObject<TMySQLCommand>());
  for (const Case& c : cases) {
    // One command is reused, so each SetSQL followed by ParseSQLType must replace the previous
    // result.
    command->SetSQL(c.sql);
    command->ParseSQLType();
    EXPECT_EQ(command->ParsedSQLType(), c.type) << c.sql;
  }
}

}  // namespace
}  // namespace varnoth
