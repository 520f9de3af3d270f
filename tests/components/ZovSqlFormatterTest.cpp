/*
 * These tests check TZovSqlFormatter::Expand, which rewrites SQL text in place. It turns
 * double-quoted names into the dialect's quotes and '--' comments into block comments. It also
 * resolves {if}/{else}/{endif} blocks, substitutes {macro} values and fills {fn} templates and
 * {date}/{time}/{timestamp} literals. A subclass supplies bracket quotes, function templates and
 * predefined macros, and the fixture adds connection macros, some of which never end. Each error
 * must raise its message and leave the text unchanged. Other tests bound nesting depth, query
 * conditions and defined macros, and run the base formatter with no lists.
 */
#include "components/ZovProviderFormatter.h"

#include <gtest/gtest.h>

#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

// A small dialect: bracket quotes (so a rewritten name is visible), a few
// templates including an indexed one, predefined macros, and the
// connection's active macros, some of which expand into themselves.
class TTestFormatter : public TZovSqlFormatter {
 public:
  // "%s" takes the single argument and "%n:s" places argument n. Going by the cases below, the
  // three "__..._LITERAL" entries are the templates for {date}, {time} and {timestamp}.
  TTestFormatter() {
    for (const auto& [name, pattern] : std::initializer_list<std::pair<const char*, const char*>>{
             {"F0", "f0()"},
             {"F1", "f1(%s)"},
             {"SWAP", "swap(%1:s,%0:s)"},
             {"__DATE_LITERAL", "DATE %s"},
             {"__TIME_LITERAL", "TIME %s"},
             {"__DATE_TIME_LITERAL", "TIMESTAMP %s"}})
      FFunctionList.Add(name, pattern);
    // "FLAG" has an empty value yet counts as defined, so {if FLAG} holds, while this "PROV" is
    // hidden by the connection macro of the same name.
    FMacroList.Add("PROV", "Test");
    FMacroList.Add("FLAG", "");
    FFunctions = &FFunctionList;
    FPredefinedMacros = &FMacroList;
    // The formatter gets the addresses of the two vectors, so macros added by the fixture after
    // construction are still seen.
    SetUserMacros(&FNames, &FValues);
  }

  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }

  // Names and values stay paired by index.
  void AddUserMacro(const String& Name, const String& Value) {
    FNames.push_back(Name);
    FValues.push_back(Value);
  }

 private:
  TStrValueStringList FFunctionList, FMacroList;
  std::vector<String> FNames, FValues;
};

class ZovSqlFormatterTest : public ::testing::Test {
 protected:
  ZovSqlFormatterTest() {
    Formatter.AddUserMacro("WHERE_A", "a = 1");
    Formatter.AddUserMacro("PROV", "User");  // a connection macro hides a predefined one
    // This value is expanded again, so its {fn}, its quoted name and its '--' comment are
    // rewritten like the text itself.
    Formatter.AddUserMacro("NESTED", "{fn F1(1)} \"q\" -- c");
    // SELF expands into itself and PING and PONG into each other, so these only ever reach the
    // nesting bound.
    Formatter.AddUserMacro("SELF", "x{SELF}");
    Formatter.AddUserMacro("PING", "{PONG}");
    Formatter.AddUserMacro("PONG", "{PING}");
  }

  // Expand changes its argument; this returns the rewritten copy.
  String Expand(String SQL) {
    Formatter.Expand(SQL);
    return SQL;
  }

  TTestFormatter Formatter;
};

struct TExpandCase {
  const char* SQL;
  const char* Expected;
};

TEST_F(ZovSqlFormatterTest, RewritesEscapesQuotedNamesAndComments) {
  const TExpandCase cases[] = {
      // Nothing to rewrite: blanks, line breaks, block comments and strings stay byte for byte.
      {"SELECT a,\tb /* c */\r\n  FROM t WHERE s = 'x'", "SELECT a,\tb /* c */\r\n  FROM t WHERE s = 'x'"},
      {"SELECT '{fn F0}', '\"n\"', '-- c' FROM t", "SELECT '{fn F0}', '\"n\"', '-- c' FROM t"},
      {"SELECT \"my col\" FROM \"t\"", "SELECT [my col] FROM [t]"},
      // The closing quote inside a name is doubled; a doubled double quote is one.
      {"SELECT \"a]b\", \"c\"\"d\", \"e\" \"f\" FROM t", "SELECT [a]]b], [c\"d], [e] [f] FROM t"},
      {"SELECT a -- note\r\nFROM t", "SELECT a /* note*/\r\nFROM t"},
      {"SELECT a -- note */\nFROM t", "SELECT a -- note */\nFROM t"},
      {"SELECT a --", "SELECT a /**/"},
      {"{if FLAG}a{else}b{endif}", "a"},
      {"{IF flag}a{ELSE}b{ENDIF}", "a"},
      {"{if X}{if FLAG}a{endif}{else}b{endif}", "b"},
      {"{if X}a{else}{if FLAG}b{else}c{endif}{endif}", "b"},
      {"{if FLAG}{if X}a{else}b{endif}{endif}", "b"},
      {"{if}x{endif}", "x"},
      {"{if  where_a }x{endif}", "x"},
      // An excluded branch is parsed but nothing in it runs.
      {"{if X}{fn NOPE(a)}{endif}ok", "ok"},
      {"WHERE {WHERE_A}", "WHERE a = 1"},
      {"WHERE {where_a and b > 1}", "WHERE a = 1 and b > 1"},
      {"{PROV} }", "User }"},
      {"a{UNKNOWN some text}b", "ab"},
      {"{FLAG text}", " text"},
      {"{NESTED}\n", "f1(1) [q] /* c*/\n"},
      {"{fn F0}", "f0()"},
      {"{fn F0()}", "f0()"},
      {"{FN f1(x)}", "f1(x)"},
      {"{fn SWAP(a, b)}", "swap( b,a)"},
      {"{fn F1(g(a, (b)), c)}", "f1(g(a, (b)))"},
      {"{fn F1(\"c\")}", "f1([c])"},
      {"{fn F1('a)')}", "f1('a)')"},
      {"{date '2020-01-31'}", "DATE '2020-01-31'"},
      {"{time  '10:00:00' }", "TIME '10:00:00'"},
      {"{timestamp 'x'}", "TIMESTAMP 'x'"},
  };
  // The SQL in the message identifies a failing row, since this loop has no trace scope.
  for (const TExpandCase& c : cases) EXPECT_EQ(Expand(c.SQL), c.Expected) << c.SQL;
}

struct TErrorCase {
  const char* SQL;
  const char* Message;
};

TEST_F(ZovSqlFormatterTest, FailuresRaiseTheirMessageAndLeaveTheTextAlone) {
  // "{{PROV}}" and "x {" fail on the name, because a second '{' or the end cannot start one.
  // "{fn(x)}" needs a blank after fn. Trailing text after a call counts as a bracket error, and
  // date and time values must be quoted.
  const TErrorCase cases[] = {
      {"SELECT {else}", "Unexpected {else}"},
      {"{if FLAG}a{else}b{else}c{endif}", "Unexpected {else}"},
      {"a {endif}", "Unexpected {endif}"},
      {"{if FLAG}a", "{if} statement not completed"},
      {"{fn F1({if FLAG})}", "{if} statement not completed"},
      {"{ fn x}", "Empty macro or function name"},
      {"{1}", "Empty macro or function name"},
      {"{{PROV}}", "Empty macro or function name"},
      {"x {", "Empty macro or function name"},
      {"{fn}", "Empty function name"},
      {"{fn (a)}", "Empty function name"},
      {"{fn(x)}", "Unexpected character"},
      {"{fn F1 x}", "Unexpected character"},
      {"{PROV", "Unexpected character"},
      {"{fn F1(a, b c}", "Invalid bracket count in function call"},
      {"{fn F1(a}", "Invalid bracket count in function call"},
      {"{fn F1(a) b}", "Invalid bracket count in function call"},
      {"{fn F1(a))}", "Invalid bracket count in function call"},
      {"{fn SWAP(a, b, c, d)}", "Wrong argument count for function: SWAP"},
      {"{fn NOPE(a)}", "Unknown function: NOPE"},
      {"{date 2020-01-31}", "Invalid year-month-day string. The format is {date 'yyyy-mm-dd'}"},
      {"{date '}", "Invalid year-month-day string. The format is {date 'yyyy-mm-dd'}"},
      {"{time 10:00:00}", "Invalid hour-minute-second string. The format is {time 'hh:mm:ss'}"},
      {"{timestamp}", "Invalid timestamp string. The format is {timestamp 'yyyy-mm-dd hh:mm:ss'}"},
      // A macro's value is expanded like the text, errors included.
      {"{SELF}", "Escape nesting is too deep"},
      {"{PING}", "Escape nesting is too deep"},
  };
  for (const TErrorCase& c : cases) {
    // The prefix makes each failure arise after some text has been processed, yet sql must still
    // equal its original.
    String sql = String("SELECT 1 ") + c.SQL;
    const String before = sql;
    EXPECT_EQ(test::RaisedMessage([&] { Formatter.Expand(sql); }), c.Message) << c.SQL;
    EXPECT_EQ(sql, before);
  }
  // A failure leaves no state behind.
  EXPECT_EQ(Expand("{if FLAG}{PROV}{endif}"), "User");
}

// Each escape opens inside the previous one, so Nested(2) is "{x {x }}". The macro x is undefined,
// so the result is empty.
String Nested(int Levels) {
  String sql;
  for (int i = 0; i < Levels; ++i) sql += "{x ";
  return sql + String(size_t(Levels), '}');
}

TEST_F(ZovSqlFormatterTest, NestingIsBoundedNotSequences) {
  // Exactly MaxNesting levels are accepted and one more is refused.
  EXPECT_EQ(Expand(Nested(TZovSqlFormatter::MaxNesting)), "");
  String deep = Nested(TZovSqlFormatter::MaxNesting + 1);
  const String before = deep;
  EXPECT_EQ(test::RaisedMessage([&] { Formatter.Expand(deep); }), "Escape nesting is too deep");
  EXPECT_EQ(deep, before);

  // Far deeper than a stack would hold: refused at the bound, not crashed.
  String hostile;
  // The nesting message, not "{if} statement not completed", shows that depth is checked as
  // escapes open, before the end of the text.
  for (int i = 0; i < 100000; ++i) hostile += "{if ";
  EXPECT_EQ(test::RaisedMessage([&] { Formatter.Expand(hostile); }), "Escape nesting is too deep");

  // Many escapes one after the other do not nest.
  String many, expected;
  for (int i = 0; i < 1000; ++i) {
    many += "{PROV}{if FLAG}+{endif}";
    // Each round adds "User+", so the escapes' total count is not limited, only their depth.
    expected += "User+";
  }
  EXPECT_EQ(Expand(many), expected);
}

TEST_F(ZovSqlFormatterTest, ConditionsAndDefinedMacros) {
  // An empty or blank condition holds. A name is trimmed, matched in any case and looked up in
  // both macro lists, and X is in neither.
  EXPECT_TRUE(Formatter.CheckIfCondition(""));
  EXPECT_TRUE(Formatter.CheckIfCondition("  "));
  EXPECT_TRUE(Formatter.CheckIfCondition(" flag "));
  EXPECT_TRUE(Formatter.CheckIfCondition("where_a"));
  EXPECT_FALSE(Formatter.CheckIfCondition("X"));
  EXPECT_TRUE(Formatter.IsDefinedMacro("prov"));
  // Unlike CheckIfCondition, this lookup does not trim, so a leading blank misses.
  EXPECT_FALSE(Formatter.IsDefinedMacro(" PROV"));
}

TEST(ZovSqlFormatterBase, KeepsDoubleQuotesAndKnowsNoFunction) {
  // With no overrides, '"' serves as both quotes, so names come out as written, and there is no
  // function list.
  TZovSqlFormatter formatter;
  String sql = "SELECT \"a\" FROM t -- c";
  formatter.Expand(sql);
  EXPECT_EQ(sql, "SELECT \"a\" FROM t /* c*/");
  String fn = "{fn F1(a)}";
  EXPECT_EQ(test::RaisedMessage([&] { formatter.Expand(fn); }), "Unknown function: F1");
  // Without macro lists a macro is simply absent.
  String macro = "a{M b}c";
  formatter.Expand(macro);
  EXPECT_EQ(macro, "ac");
}

}  // namespace
}  // namespace varnoth
