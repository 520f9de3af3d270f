// The MySQL lexers and identifier rules.
#include "mysqldriver/MyParserZov.h"

#include <gtest/gtest.h>

#include "core/CLRClasses.h"
#include "platform/StringList.h"
#include "platform/Streams.h"

namespace varnoth {
namespace {

struct Tok {
  Integer code;
  String lexem;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) { return os << "{" << t.code << ",'" << t.lexem << "'}"; }

template <class P>
std::vector<Tok> Lex(const String& text, bool quoted = false) {
  P p(text);
  p.QuotedString = quoted;
  std::vector<Tok> out;
  for (int guard = 0; guard < 100000; ++guard) {
    String lexem;
    const Integer code = p.GetNext(lexem);
    if (code == lcEnd) return out;
    out.push_back({code, lexem});
  }
  ADD_FAILURE() << "lexer does not end";
  return out;
}

// A lexer of class Base's overrides that answers no table of its own, so
// that it samples them.
template <class Base>
class Sampled : public Base {
 public:
  explicit Sampled(const String& text) : Base(text) { this->InitParser(); }
};

class MyParser : public testing::Test {
 protected:
  static void SetUpTestSuite() { StartUpMyParser(); }
};

TEST_F(MyParser, QuotesAndComments) {
  struct Case {
    const char* text;
    std::vector<Tok> my;   // TMyParser, strings with their quotes
    std::vector<Tok> zov;  // TMyZovParser
  };
  const Case cases[] = {
      // A backslash keeps the quote after it inside the string.
      {R"('a\'b' c)", {{lcString, R"('a\'b')"}, {lcIdent, "c"}}, {{lcString, R"('a\'b')"}, {lcIdent, "c"}}},
      // A doubled quote ends the first string; the second quote opens another.
      {"'a''b'", {{lcString, "'a'"}, {lcString, "'b'"}}, {{lcString, "'a'"}, {lcString, "'b'"}}},
      // Double quotes: a string for MySQL text, an identifier for the universal text.
      {R"("w" x)", {{lcString, R"("w")"}, {lcIdent, "x"}}, {{lcIdent, R"("w")"}, {lcIdent, "x"}}},
      {"`a b` c", {{lcIdent, "`a b`"}, {lcIdent, "c"}}, {{lcIdent, "`a b`"}, {lcIdent, "c"}}},
      // A backslash escapes nothing in a back-quoted name.
      {"`a\\` ?", {{lcIdent, "`a\\`"}, {lxQuestion, "?"}}, {{lcIdent, "`a\\`"}, {lxQuestion, "?"}}},
      {"\"a\\\" ?\" ?", {{lcString, "\"a\\\" ?\""}, {lxQuestion, "?"}},
       {{lcIdent, "\"a\\\""}, {lxQuestion, "?"}, {lcIdent, "\" ?"}}},
      // "-- " and "#" begin comments; "--x" is two minus signs and a name.
      {"a -- c ?\nb", {{lcIdent, "a"}, {lcComment, "-- c ?"}, {lcIdent, "b"}},
       {{lcIdent, "a"}, {lcComment, "-- c ?"}, {lcIdent, "b"}}},
      {"a--b", {{lcIdent, "a"}, {lcSymbol, "-"}, {lcSymbol, "-"}, {lcIdent, "b"}},
       {{lcIdent, "a"}, {lcSymbol, "-"}, {lcSymbol, "-"}, {lcIdent, "b"}}},
      {"1 --\tc\n2", {{lcNumber, "1"}, {lcComment, "--\tc"}, {lcNumber, "2"}},
       {{lcNumber, "1"}, {lcComment, "--\tc"}, {lcNumber, "2"}}},
      {"a #c\nb", {{lcIdent, "a"}, {lcComment, "#c"}, {lcIdent, "b"}},
       {{lcIdent, "a"}, {lcComment, "#c"}, {lcIdent, "b"}}},
      {"/* ? */x", {{lcComment, "/* ? */"}, {lcIdent, "x"}}, {{lcComment, "/* ? */"}, {lcIdent, "x"}}},
      // An unterminated string and a trailing backslash end at the text's end.
      {R"(x 'ab\)", {{lcIdent, "x"}, {lcString, R"('ab\)"}}, {{lcIdent, "x"}, {lcString, R"('ab\)"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lex<TMyParser>(c.text, true), c.my) << c.text;
    EXPECT_EQ(Lex<TMyZovParser>(c.text, true), c.zov) << c.text;
  }
}

TEST_F(MyParser, LinesCountedInsideStrings) {
  TMyParser p("'a\r\nb\\'\nc' `x\ny`\nz");
  String lexem;
  EXPECT_EQ(p.GetNext(lexem), lcString);
  EXPECT_EQ(p.GetNext(lexem), lcIdent);
  EXPECT_EQ(p.CurrLine(), 3);
  EXPECT_EQ(p.GetNext(lexem), lcIdent);
  EXPECT_EQ(lexem, "z");
  EXPECT_EQ(p.CurrLine(), 4);
  EXPECT_EQ(p.CurrCol(), 1);
}

// A script read from a file: strings long enough to cross the 64 KB blocks
// with escapes, doubled quotes and line breaks at every offset, in 8-bit and
// UTF-8 streams of plain ASCII, give the tokens, positions and lines of the
// text itself.
TEST_F(MyParser, StringsAcrossStreamBlocks) {
  String text;
  for (int i = 0; text.size() < 200000; ++i) {
    text += "INSERT INTO t VALUES (" + std::to_string(i) + ",'";
    text += String(size_t(i % 97), 'a');
    text += i % 5 == 0 ? "\\'\\\\" : i % 5 == 1 ? "\r\n" : i % 5 == 2 ? "''" : i % 5 == 3 ? "\n" : "";
    text += "b',\"q\\\"r\"),(`n\\`);\r\n";
  }
  text += "'open \\";
  struct Tokens {
    std::vector<Tok> tokens;
    std::vector<Int64> ends, lines;
  };
  auto lex = [](TMyParser& p) {
    p.OmitBlank = false;
    p.QuotedString = true;
    Tokens t;
    for (String lexem;;) {
      const Integer code = p.GetNext(lexem);
      if (code == lcEnd) return t;
      t.tokens.push_back({code, lexem});
      t.ends.push_back(p.CurrPos());
      t.lines.push_back(p.CurrLine());
    }
  };
  TMyParser reference(text);
  const Tokens expected = lex(reference);
  for (Encoding* encoding : {Encoding::Default(), Encoding::UTF8()}) {
    TMemoryStream stream;
    stream.Write(text.data(), Integer(text.size()));
    stream.SetPosition(0);
    TMyParser p(&stream, encoding);
    const Tokens got = lex(p);
    ASSERT_EQ(got.tokens.size(), expected.tokens.size());
    for (size_t i = 0; i < got.tokens.size(); ++i) {
      ASSERT_EQ(got.tokens[i], expected.tokens[i]) << i;
      ASSERT_EQ(got.ends[i], expected.ends[i]) << i;
      ASSERT_EQ(got.lines[i], expected.lines[i]) << i;
    }
  }
}

TEST_F(MyParser, Keywords) {
  struct Case {
    const char* word;
    Integer code;
  };
  const Case cases[] = {{"show", lxSHOW},         {"Select", lxSELECT},     {"straight_join", lxSTRAIGHT_JOIN},
                        {"LIMIT", lxLIMIT},       {"procedure", lxPROCEDURE}, {"use", lxUSE},
                        {"describe", lxDESCRIBE}, {"alter", lxALTER}};
  for (const Case& c : cases) {
    TMyParser p(c.word);
    String lexem;
    EXPECT_EQ(p.GetNext(lexem), c.code) << c.word;
  }
  TMyParser desc("desc");
  String lexem;
  const Integer code = desc.GetNext(lexem);
  EXPECT_TRUE(code == lxDESC || code == lxMyDESC) << code;
  // The shared table itself is untouched.
  TSQLParser sql("SHOW");
  EXPECT_EQ(sql.GetNext(lexem), lcIdent);
}

// The clause order puts a condition before LIMIT, FOR UPDATE, LOCK IN SHARE MODE.
TEST_F(MyParser, WhereGoesBeforeTheMySQLClauses) {
  struct Case {
    const char* sql;
    const char* result;
  };
  const Case cases[] = {
      {"SELECT * FROM t LIMIT 5", "SELECT * FROM t\r\nWHERE x = 1  LIMIT 5"},
      {"SELECT * FROM t FOR UPDATE", "SELECT * FROM t\r\nWHERE x = 1  FOR UPDATE"},
      {"SELECT * FROM t LOCK IN SHARE MODE", "SELECT * FROM t\r\nWHERE x = 1  LOCK IN SHARE MODE"},
      {"SELECT * FROM t WHERE a = '#' ORDER BY a", "SELECT * FROM t WHERE (a = '#') AND x = 1  ORDER BY a"},
  };
  for (const Case& c : cases) EXPECT_EQ(_AddWhere(c.sql, "x = 1", TMyParser::Create, true), c.result) << c.sql;
}

TEST(MySQLInfo, QuoteUnQuoteIsQuoted) {
  struct Case {
    const char* value;
    bool quoted;
    const char* quote;
    const char* unquote;
  };
  const Case cases[] = {
      {"a", false, "`a`", "a"},
      {"a`b", false, "`a``b`", "a`b"},
      {"`a``b`", true, "`a``b`", "a`b"},
      {"\"a\"\"b\"", true, "\"a\"\"b\"", "a\"b"},
      {"'it''s'", true, "'it''s'", "it's"},
      // Quote ends around a lone quote are no token: the whole text is a name.
      {"`a`b`", false, "```a``b```", "`a`b`"},
      {"`a` + `b`", false, "```a`` + ``b```", "`a` + `b`"},
      {"`", false, "````", "`"},
      {"``", true, "``", ""},
      {"```", false, "````````", "```"},
      {"`a\"", false, "```a\"`", "`a\""},
      {"", false, "``", ""},
  };
  TMySQLInfo info(TMyParser::Create);
  for (const Case& c : cases) {
    EXPECT_EQ(info.IsQuoted(c.value), c.quoted) << c.value;
    EXPECT_EQ(info.Quote(c.value), c.quote) << c.value;
    EXPECT_EQ(info.UnQuote(c.value), c.unquote) << c.value;
    // Quoting is undone by unquoting.
    EXPECT_EQ(info.UnQuote(info.Quote(c.value)), c.quoted ? c.unquote : c.value) << c.value;
  }
}

TEST(MySQLInfo, ReservedWordsNeedQuotes) {
  TMySQLInfo info(TMyParser::Create);
  struct Case {
    const char* name;
    const char* normalized;
  };
  const Case cases[] = {{"select", "`select`"}, {"Key", "`Key`"},     {"db.order", "db.`order`"},
                        {"selected", "selected"}, {"status", "status"}, {"my name", "`my name`"}};
  for (const Case& c : cases) EXPECT_EQ(info.NormalizeName(c.name, false, false), c.normalized) << c.name;
}

TEST(MySQLInfo, NamesLists) {
  TMySQLInfo info(TMyParser::Create);
  TStringList list;
  list.Add("x");
  info.NamesToList("  a , `b c`;;  d  ;`e``f`,", list);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Get(0), "a");
  EXPECT_EQ(list.Get(1), "b c");
  EXPECT_EQ(list.Get(2), "d");
  EXPECT_EQ(list.Get(3), "e`f");
  EXPECT_EQ(info.NamesFromList(list), "a, `b c`, d, `e``f`");
}

TEST(MySQLInfo, SplitObjectName) {
  struct Case {
    const char* name;
    const char* database;
    const char* object;
  };
  const Case cases[] = {{"p", "", "p"}, {"db.p", "db", "p"}, {"`d.b`.`p.q`", "`d.b`", "`p.q`"}};
  TMySQLInfo info(TMyParser::Create);
  for (const Case& c : cases) {
    String database = "?", object = "?";
    info.SplitObjectName(c.name, database, object);
    EXPECT_EQ(database, c.database) << c.name;
    EXPECT_EQ(object, c.object) << c.name;
  }
}

// The start-up's tables of the two lexers are what their overrides answer.
TEST(MyParserClasses, StartUpTablesAreWhatTheOverridesAnswer) {
  StartUpMyParser();
  EXPECT_EQ(TMyParser("").CharClasses(), Sampled<TMyParser>("").CharClasses());
  EXPECT_EQ(TMyZovParser("").CharClasses(), Sampled<TMyZovParser>("").CharClasses());
  EXPECT_NE(TMyParser("").CharClasses(), TMyZovParser("").CharClasses());
}

}  // namespace
}  // namespace varnoth
