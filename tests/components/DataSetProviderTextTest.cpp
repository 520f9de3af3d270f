/*
 * Checks three text helpers of the dataset provider against tables of cases. The first turns
 * question-mark parameters into numbered ones while leaving quoted strings, quoted names and
 * comments alone. The second reads an ORDER BY text into known field names and the subset marked
 * DESC. The third decides whether a default expression is one literal in balanced brackets. Each
 * test loops over its table and tags any failure with the input text.
 */
#include <gtest/gtest.h>

#include "components/DBAccessDataSetProvider.h"
#include "platform/FormatSettings.h"

namespace varnoth {
namespace {

TEST(DataSetProviderText, QuestionMarkersBecomeNumberedParameters) {
  struct Case {
    String In, Out;
    int Count;
  };
  const std::vector<Case> cases = {
      {"update t set a = ? where k = ?", "update t set a = :1 where k = :2", 2},
      {"select '?', ? -- ?\nfrom t /* ? */ where x=?", "select '?', :1 -- ?\nfrom t /* ? */ where x=:2", 2},
      {"insert into \"a?b\" values (?,?,'it''s ?')", "insert into \"a?b\" values (:1,:2,'it''s ?')", 2},
      {"select 1", "select 1", 0},
      {"", "", 0},
      {"?", ":1", 1},
      {"select 'open", "select 'open", 0},  // an unclosed literal swallows the rest
      // A comment right before a marker stays in the text.
      {"where a=/* c */?", "where a=/* c */:1", 1},
      {"where a=-- c\n?", "where a=-- c\n:1", 1},
  };
  for (const Case& c : cases) {
    // The count starts at -1, so a call that never writes it fails the check instead of matching a
    // zero.
    int n = -1;
    EXPECT_EQ(ReplaceQuestionMarkers(c.In, TSQLParser::Create, &n), c.Out) << c.In;
    EXPECT_EQ(n, c.Count) << c.In;
  }
}

TEST(DataSetProviderText, DefaultOrderTakesNamesPositionsAndDesc) {
  const std::vector<String> defs = {"ID", "NAME", "AMOUNT"};
  auto has = [&](const String& n) {
    for (const String& d : defs)
      if (d == n) return true;
    return false;
  };
  // The lookup answers an empty name for any index at or past the list's size, the path that
  // out-of-range numbers such as 9 take.
  auto def = [&](int i) { return i < static_cast<int>(defs.size()) ? defs[static_cast<std::size_t>(i)] : String(); };
  struct Case {
    String OrderBy, Fields, Desc;
  };
  // For example, "AMOUNT DESC, 2" yields AMOUNT then NAME, joined by ';', and only AMOUNT is
  // marked DESC; "t.ID ASC" keeps ID without its prefix.
  const std::vector<Case> cases = {
      {"AMOUNT DESC, 2", "AMOUNT;NAME", "AMOUNT"},
      {"ID, 3 desc", "ID;AMOUNT", "AMOUNT"},
      {"t.ID ASC", "ID", ""},
      // A skipped name or number leaves nothing for its DESC to mark.
      {"ID, OTHER DESC", "ID", ""},
      {"ID, 9 DESC", "ID", ""},
      {"ID, 0 DESC", "ID", ""},
      {"NAME, 99999999999999999999 DESC", "NAME", ""},
      {"ID, 1.5 DESC", "ID", ""},
      {"'NAME' DESC", "NAME", "NAME"},
      {"DESC", "", ""},
  };
  for (const Case& c : cases) {
    String fields, desc;
    ReadDefaultOrder(c.OrderBy, has, def, fields, desc);
    EXPECT_EQ(fields, c.Fields) << c.OrderBy;
    EXPECT_EQ(desc, c.Desc) << c.OrderBy;
  }
}

TEST(DataSetProviderText, SimpleDefaultsAreOneLiteralInBalancedBrackets) {
  // One parser, with the options set here, serves every case in the table.
  TSQLParser parser("");
  parser.OmitBlank = true;
  parser.OmitComment = true;
  parser.QuotedString = false;
  struct Case {
    String Expr;
    bool Numeric;
    bool Simple;
    String Value;
  };
  // An empty expression counts as simple with an empty value; a sign, a call, an operator or an
  // unmatched bracket makes the text not simple.
  const std::vector<Case> cases = {
      {"5", false, true, "5"},
      {"((5))", false, true, "5"},
      {"'abc'", false, true, "abc"},
      {"( 'a b' )", false, true, "a b"},
      {"TRUE", false, true, "TRUE"},
      {"false", false, true, "false"},
      {"", false, true, ""},
      {"-1", true, false, ""},
      {"now()", false, false, ""},
      {"1 + 2", true, false, ""},
      {"(5", true, false, ""},
      {"5)", true, false, ""},
      {"maybe", false, false, ""},
      {"((", false, false, ""},
  };
  for (const Case& c : cases) {
    // The value is checked only for simple cases.
    String value = "stale";
    EXPECT_EQ(ExtractSimpleDefault(parser, c.Expr, c.Numeric, value), c.Simple) << c.Expr;
    if (c.Simple) {
      EXPECT_EQ(value, c.Value) << c.Expr;
    }
  }
}

TEST(DataSetProviderText, SimpleNumbersTakeTheLocaleSeparator) {
  TSQLParser parser("");
  parser.OmitBlank = true;
  parser.OmitComment = true;
  // The separator is restored before the expectations run, so a failure cannot leave ',' in place
  // for later tests.
  const char saved = FormatSettings.DecimalSeparator;
  FormatSettings.DecimalSeparator = ',';
  String number, numericText, plainText;
  // The unquoted number takes the locale separator whatever the flag says; a quoted one takes it
  // only when Numeric is true.
  const bool a = ExtractSimpleDefault(parser, "1.5", false, number);
  const bool b = ExtractSimpleDefault(parser, "'2.5'", true, numericText);
  const bool c = ExtractSimpleDefault(parser, "'3.5'", false, plainText);
  FormatSettings.DecimalSeparator = saved;
  EXPECT_TRUE(a && b && c);
  EXPECT_EQ(number, "1,5");
  EXPECT_EQ(numericText, "2,5");
  EXPECT_EQ(plainText, "3.5");
}

}  // namespace
}  // namespace varnoth
