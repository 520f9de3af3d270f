/*
 * Checks the lexers and the SQL clause routines built on them. Lex drives any parser through
 * GetNext until lcEnd and collects code and lexem pairs; the Options struct sets the parser's
 * flags before lexing. The lexer subclasses override InitParser, IsAlpha or IsIdentQuote to show
 * that symbol tables, quoting modes and character classes belong to each class. That holds when
 * the classes are made one after another and when threads make them at once. The later tests lex a
 * stream in blocks and check the functions that find, add and replace the FROM, WHERE and ORDER BY
 * clauses of SQL text.
 */
#include "core/CRParser.h"
#include "core/MemData.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/CLRClasses.h"
#include "platform/CodePages.h"
#include "platform/Streams.h"

namespace varnoth {
namespace {

struct Tok {
  Integer code;
  String lexem;
  // The defaulted equality lets token vectors be compared whole, and the printer below names the
  // differing tokens when a check fails.
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) { return os << "{" << t.code << ",'" << t.lexem << "'}"; }

template <class P>
std::vector<Tok> Lex(P& p) {
  std::vector<Tok> out;
  // The guard caps the loop at a million tokens, so a lexer stuck at one position fails the test
  // instead of hanging it.
  for (int guard = 0; guard < 1000000; ++guard) {
    String lexem;
    const Integer code = p.GetNext(lexem);
    if (code == lcEnd) return out;
    out.push_back({code, lexem});
  }
  ADD_FAILURE() << "lexer does not end";
  return out;
}

struct Options {
  bool omitBlank = true, omitComment = false, omitKeywords = false, quoted = false, uppered = true;
};

template <class P>
std::vector<Tok> Lex(const String& text, Options o = {}) {
  // The flags are set after construction and before the first GetNext.
  P p(text);
  p.OmitBlank = o.omitBlank;
  p.OmitComment = o.omitComment;
  p.OmitKeywords = o.omitKeywords;
  p.QuotedString = o.quoted;
  p.Uppered = o.uppered;
  return Lex(p);
}

TEST(TParser, TokensOfTheBaseLexer) {
  struct Case {
    const char* text;
    Options options;
    std::vector<Tok> tokens;
  };
  // In the base lexer "--" is two dashes, not a comment. A point belongs to a number only when a
  // digit follows it, so "12." gives the number and then a point.
  const Case cases[] = {
      {"a--b", {}, {{lcIdent, "a"}, {lxDash, "-"}, {lxDash, "-"}, {lcIdent, "b"}}},
      {"a//b", {}, {{lcIdent, "a"}, {lcComment, "//b"}}},
      {"a//b\nc", {.omitComment = true}, {{lcIdent, "a"}, {lcIdent, "c"}}},
      {"/*/", {}, {{lcComment, "/*/"}}},
      // As the server reads it: "/*/" opens a comment that "*/" closes.
      {"/*/ a */b", {}, {{lcComment, "/*/ a */"}, {lcIdent, "b"}}},
      {"/**/b", {}, {{lcComment, "/**/"}, {lcIdent, "b"}}},
      {"x/* never closed", {}, {{lcIdent, "x"}, {lcComment, "/* never closed"}}},
      {"12.5x", {}, {{lcNumber, "12.5"}, {lcIdent, "x"}}},
      {"12. ", {}, {{lcNumber, "12"}, {lxPoint, "."}}},
      {"12.", {}, {{lcNumber, "12"}, {lxPoint, "."}}},
      {"and", {}, {{lxCommonAND, "AND"}}},
      {"and", {.uppered = false}, {{lxCommonAND, "and"}}},
      {"and", {.omitKeywords = true}, {{lcIdent, "and"}}},
      {"Not_x1$ Or", {}, {{lcIdent, "Not_x1$"}, {lxCommonOR, "OR"}}},
      {"a  b", {.omitBlank = false}, {{lcIdent, "a"}, {lcBlank, "  "}, {lcIdent, "b"}}},
      {"'it''s'", {}, {{lcString, "it"}, {lcString, "s"}}},  // a doubled quote ends one string
      {"'ab'", {.quoted = true}, {{lcString, "'ab'"}}},
      {"\"x\ty\"", {}, {{lcString, "x\ty"}}},
      {"'open", {}, {{lcString, "open"}}},
      {"'", {}, {{lcString, ""}}},
      {"{a}", {}, {{lcSymbol, "{"}, {lcIdent, "a"}, {lcSymbol, "}"}}},
      {"\xC3\xA9t\xC3\xA9 = 1", {}, {{lcIdent, "\xC3\xA9t\xC3\xA9"}, {lxEqual, "="}, {lcNumber, "1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lex<TParser>(c.text, c.options), c.tokens) << c.text;
}

TEST(TParser, UnknownSymbolIsReportedAndTheLexerStaysThere) {
  // Each text holds a character of no class. The message shows its code in hex and the character
  // itself.
  for (const auto& [text, message] : std::vector<std::pair<String, String>>{
           {String("a \x01", 3), String("Parser: The unknown symbol $0001  '\x01'")},
           {"x\x7f", "Parser: The unknown symbol $007F  '\x7f'"},
           {String("\0", 1), String("Parser: The unknown symbol $0000  '\0'", 37)}}) {
    TParser p(text);
    try {
      while (p.GetNextToken() != lcEnd) {
      }
      FAIL() << "no error for " << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
    // After the exception the lexer has not moved past the unknown character.
    EXPECT_EQ(p.GetChar(p.Pos), text[size_t(p.Pos - 1)]);
  }
}

TEST(TParser, PositionsLinesAndColumns) {
  TParser p("ab\r\n  cd\n'x\ny' e");
  EXPECT_EQ(p.GetNextToken(), lcIdent);
  EXPECT_EQ(p.PrevPos(), 0);
  // Positions count from 0: "ab" spans 0 to 2.
  EXPECT_EQ(p.CurrPos(), 2);
  EXPECT_EQ(p.GetNextToken(), lcIdent);  // cd
  EXPECT_EQ(p.PrevPos(), 2);             // blanks before the token count
  EXPECT_EQ(p.CurrPos(), 8);
  EXPECT_EQ(p.CurrLine(), 1);
  EXPECT_EQ(p.PrevLine(), 0);
  EXPECT_EQ(p.CurrCol(), 4);
  EXPECT_EQ(p.GetNextToken(), lcString);  // no line counting inside the string
  EXPECT_EQ(p.Lexem(), "x\ny");
  EXPECT_EQ(p.CurrLine(), 2);
  EXPECT_EQ(p.GetNextToken(), lcIdent);
  EXPECT_EQ(p.CurrLine(), 2);

  TParser adv("'x\ny' e");
  adv.AdvancedStringParsing = true;
  adv.GetNextToken();
  adv.GetNextToken();
  EXPECT_EQ(adv.CurrLine(), 1);
  EXPECT_EQ(adv.PrevCol(), 2);
}

TEST(TParser, NonAsciiPositionsCutTheUtf8Text) {
  const String text = "\xE2\x82\xAC\xE2\x82\xAC x";  // two euro signs, a blank, x
  TParser p(text);
  ASSERT_EQ(p.GetNextToken(), lcIdent);
  // Positions are byte offsets into the UTF-8 text, so the two three-byte euro signs span offsets
  // 0 to 6.
  EXPECT_EQ(text.substr(size_t(p.PrevPos()), size_t(p.CurrPos() - p.PrevPos())), "\xE2\x82\xAC\xE2\x82\xAC");
  ASSERT_EQ(p.GetNextToken(), lcIdent);
  EXPECT_EQ(p.CurrPos(), Int64(text.size()));
}

TEST(TParser, BackRereadsTheLastTokenWithItsLine) {
  TParser p("a\nb c");
  p.GetNextToken();
  EXPECT_EQ(p.GetNextToken(), lcIdent);
  EXPECT_EQ(p.CurrLine(), 1);
  // Back restores the line as well as the position, and the token is read again with its lexem.
  p.Back();
  EXPECT_EQ(p.CurrLine(), 0);
  String lexem;
  EXPECT_EQ(p.GetNext(lexem), lcIdent);
  EXPECT_EQ(lexem, "b");
  EXPECT_EQ(p.CurrLine(), 1);
}

TEST(TParser, ToLexemCountsBracketsBeforeComparing) {
  TParser p("(a) )");
  // With counting on, the closing bracket of "(a)" matches, at CurrPos 3. A ")" that no bracket
  // opened gives 0 instead.
  EXPECT_EQ(p.ToLexem(lxRightBracket, true), lxRightBracket);
  EXPECT_EQ(p.CurrPos(), 3);
  TParser q(") a");
  EXPECT_EQ(q.ToLexem(lxRightBracket, true), 0);
  TParser r("(x, y), z");
  // Without counting, the comma inside the brackets is found at 3. The set form skips it and stops
  // at the comma after ")", at 7.
  EXPECT_EQ(r.ToLexem(lxComma, false), lxComma);
  EXPECT_EQ(r.CurrPos(), 3);
  TParser s("(x, y), z");
  EXPECT_EQ(s.ToLexem({lxComma, lxPoint}), lxComma);
  EXPECT_EQ(s.CurrPos(), 7);
}

TEST(TParser, ToLexemByTextLeavesTokenAndLexem) {
  TParser p("first 'Name' name 12.5 x");
  p.GetNextToken();
  // The search matches the identifier "name" whatever its case and skips the string 'Name'.
  // Afterwards Token and Lexem still report the token read before the search.
  EXPECT_TRUE(p.ToLexem(String("NAME")));
  EXPECT_EQ(p.CurrPos(), 17);  // the string never matches
  EXPECT_EQ(p.Token(), lcIdent);
  EXPECT_EQ(p.Lexem(), "first");
  EXPECT_TRUE(p.ToLexem(String("12")));
  EXPECT_FALSE(p.ToLexem(String("zz")));
}

TEST(TParser, SymbolTableAndKeywordLookup) {
  TParser p("!");
  // An unknown code gives the empty string. Codes 1 to 28 are symbols, which matches the 28
  // entries of the sorted table.
  EXPECT_EQ(p.GetSymbolByCode(lxGrave), "`");
  EXPECT_EQ(p.GetSymbolByCode(99), "");
  EXPECT_TRUE(TParser::IsSymbolCode(1));
  EXPECT_FALSE(TParser::IsSymbolCode(29));
  EXPECT_EQ(CommonSymbolLexems().Count(), 28);
  EXPECT_TRUE(CommonSymbolLexems().Sorted());
  EXPECT_EQ(SQLKeywordLexems().Count(), 50);
  EXPECT_EQ(SQLKeywordLexems().IndexOf("INTERSECT"), -1);
  Integer v;
  // The keyword table has 50 entries, has no INTERSECT entry, and finds "values" in lower case.
  ASSERT_TRUE(SQLKeywordLexems().TryGetValue("values", v));
  EXPECT_EQ(v, lxVALUES);
  ASSERT_TRUE(SQLKeywordLexems().TryGetValue("WITH", v));
  EXPECT_EQ(v, lxWITH);
}

// Adds the symbols "<", "<=", "<=>" and "!=" and lets only '<' and '!' start a symbol of more than
// one character. It also turns on q'...' and $tag$ quoting; '$' is taken out of the letters so
// that a dollar tag can be lexed.
class MultiCharLexer : public TParser {
 public:
  explicit MultiCharLexer(const String& text) : TParser(text) { InitParser(); }

 protected:
  void InitParser() override {
    TParser::InitParser();
    FSymbols.Add("<", 1000);
    FSymbols.Add("<=", 1001);
    FSymbols.Add("<=>", 1002);
    FSymbols.Add("!=", 1003);
    FSymbols.Sort();
    // From here the lexer looks symbols up in this class's own list instead of the base table.
    FSymbolLexems = &FSymbols;
    FSymbolChars.reset();
    FSymbolChars.set('<');
    FSymbolChars.set('!');
    AlternativeQuoting = true;
    DollarQuoting = true;
  }
  bool IsAlpha(char32_t ch) const override { return ch != '$' && TParser::IsAlpha(ch); }

 private:
  TIntValueStringList FSymbols;
};

TEST(TParser, LongestSymbolAndSpecialQuotingOfDialects) {
  struct Case {
    const char* text;
    bool quoted;
    std::vector<Tok> tokens;
  };
  const Case cases[] = {
      {"<=> <= <<", false, {{1002, "<=>"}, {1001, "<="}, {1000, "<"}, {1000, "<"}}},
      {"!= !", false, {{lcSymbol, "!"}, {lcSymbol, "="}, {lcSymbol, "!"}}},  // "!" is no entry: no extension
      {"q'[it's]' x", false, {{lcString, "it's"}, {lcIdent, "x"}}},
      {"Q'(a)'", true, {{lcString, "Q'(a)'"}}},
      {"q'()'", false, {{lcString, ""}}},
      {"q'!a!' q", false, {{lcString, "a"}, {lcIdent, "q"}}},
      {"q'<unterminated", false, {{lcString, "unterminated"}}},
      {"$tag$ a $ b $tag$ c", false, {{lcString, " a $ b "}, {lcIdent, "c"}}},
      {"$$x$$", true, {{lcString, "$$x$$"}}},
      {"$1", false, {{lcSymbol, "$"}, {lcNumber, "1"}}},
      {"$open", false, {{lcSymbol, "$"}, {lcIdent, "open"}}},
  };
  // A symbol extends only while a longer entry exists: "<<" has no entry, so it lexes as two "<".
  for (const Case& c : cases) {
    MultiCharLexer p(c.text);
    p.QuotedString = c.quoted;
    EXPECT_EQ(Lex(p), c.tokens) << c.text;
  }
}

TEST(TSQLParser, TokensOfTheSqlLexer) {
  struct Case {
    const char* text;
    std::vector<Tok> tokens;
  };
  const Case cases[] = {
      {"a<=b", {{lcIdent, "a"}, {lcSymbol, "<"}, {lxEqual, "="}, {lcIdent, "b"}}},
      {"x -- c\ny", {{lcIdent, "x"}, {lcComment, "-- c"}, {lcIdent, "y"}}},
      {"#tmp $v", {{lcIdent, "#tmp"}, {lcIdent, "$v"}}},
      {"\"Select\" select", {{lcIdent, "\"Select\""}, {lxSELECT, "SELECT"}}},
      {"\"a\"\"b\"", {{lcIdent, "\"a\""}, {lcIdent, "\"b\""}}},
      {"'a\"b'", {{lcString, "a\"b"}}},
      {"t.* , :p @v ?", {{lcIdent, "t"}, {lxPoint, "."}, {lxAsterisk, "*"}, {lxComma, ","}, {lxColon, ":"},
                        {lcIdent, "p"}, {lxAt, "@"}, {lcIdent, "v"}, {lxQuestion, "?"}}},
      {"1.5", {{lcNumber, "1.5"}}},
      {"-5", {{lcSymbol, "-"}, {lcNumber, "5"}}},
      {"WHERE and Or", {{lxWHERE, "WHERE"}, {lxAND, "AND"}, {lxOR, "OR"}}},
  };
  // In the SQL lexer "<=" is no single symbol, "--" opens a line comment, and '#' and '$' may
  // start identifiers. A double-quoted name is an identifier that keeps its quotes and is never a
  // keyword, and the sign of "-5" is a separate token.
  for (const Case& c : cases) EXPECT_EQ(Lex<TSQLParser>(c.text), c.tokens) << c.text;
}

TEST(TSQLParser, DialectQuestions) {
  TSQLParser p("");
  EXPECT_TRUE(p.IsFunctionOrConst("NULL"));
  EXPECT_FALSE(p.IsFunctionOrConst("COUNT"));
  EXPECT_FALSE(p.IsQuasiColumn("ROWNUM"));
  EXPECT_TRUE(p.IsSelectModifier(lxDISTINCT));
  EXPECT_FALSE(p.IsSelectModifier(lxSELECT));
  EXPECT_FALSE(p.IsMacroAllowed(lcString));
  EXPECT_TRUE(p.IsMacroAllowed(lcIdent));
  EXPECT_FALSE(p.IsNumericMacroNameAllowed());
  EXPECT_TRUE(p.IsClauseLexem(lxINTERSECT));
  EXPECT_FALSE(p.IsClauseLexem(lxFROM));
  // Clauses compare by their order in a statement: WHERE comes before ORDER and ORDER after GROUP.
  // FROM, which IsClauseLexem rejects, gives -2.
  EXPECT_EQ(p.CompareClauseLexems(lxWHERE, lxORDER), -1);
  EXPECT_EQ(p.CompareClauseLexems(lxORDER, lxGROUP), 1);
  EXPECT_EQ(p.CompareClauseLexems(lxHAVING, lxHAVING), 0);
  EXPECT_EQ(p.CompareClauseLexems(lxFROM, lxWHERE), -2);
}

// "#" is a letter only when the lexer is told so: its classes follow a
// setting, so it samples them again once the setting is made.
class HashLexer : public TParser {
 public:
  HashLexer(const String& text, bool hashIsLetter) : TParser(text), FHashIsLetter(hashIsLetter) {
    // Both calls come in the body, after FHashIsLetter is set. During the base constructor a
    // virtual call does not reach this override, so IsAlpha would be taken from TParser.
    InitParser();
    BuildCharClasses();
  }

 protected:
  bool IsAlpha(char32_t ch) const override { return (FHashIsLetter && ch == '#') || TParser::IsAlpha(ch); }

 private:
  bool FHashIsLetter;
};

// Back quotes enclose identifiers; "$" is no letter.
class GraveLexer : public TSQLParser {
 public:
  explicit GraveLexer(const String& text) : TSQLParser(text) { InitParser(); }

 protected:
  bool IsAlpha(char32_t ch) const override { return ch != '$' && TSQLParser::IsAlpha(ch); }
  bool IsIdentQuote(char32_t ch) const override { return ch == '`'; }
};

const String kClassText = "$a b#c `d e`";
// The base lexer reads '$', '#' and '`' as symbols of its table.
const std::vector<Tok> kPlainTokens = {{lxDollar, "$"}, {lcIdent, "a"}, {lcIdent, "b"}, {lxOctothorp, "#"},
                                       {lcIdent, "c"},  {lxGrave, "`"}, {lcIdent, "d"}, {lcIdent, "e"},
                                       {lxGrave, "`"}};
// The SQL lexer takes '$' and '#' as letters and has no code for '`', so the back quote comes back
// as lcSymbol.
const std::vector<Tok> kSqlTokens = {{lcIdent, "$a"}, {lcIdent, "b#c"}, {lcSymbol, "`"},
                                     {lcIdent, "d"},  {lcIdent, "e"},   {lcSymbol, "`"}};
const std::vector<Tok> kHashTokens = {{lxDollar, "$"}, {lcIdent, "a"}, {lcIdent, "b#c"}, {lxGrave, "`"},
                                      {lcIdent, "d"},  {lcIdent, "e"}, {lxGrave, "`"}};
// The back-quoted name is one identifier that keeps its quotes, and '$' falls back to a plain
// lcSymbol.
const std::vector<Tok> kGraveTokens = {{lcSymbol, "$"}, {lcIdent, "a"}, {lcIdent, "b#c"}, {lcIdent, "`d e`"}};

// Lexers of several classes made in turn: each keeps its own class's
// character classes, whichever class was made before it (a subclass's
// constructor makes its bases' lexers first).
TEST(TParser, CharacterClassesBelongToEachLexerClass) {
  // Three rounds make each class after lexers of other classes, so a table taken from whichever
  // class was made earlier would show up.
  for (int round = 0; round < 3; ++round) {
    GraveLexer grave(kClassText);
    EXPECT_EQ(Lex(grave), kGraveTokens) << round;
    TSQLParser sql(kClassText);
    EXPECT_EQ(Lex(sql), kSqlTokens) << round;
    HashLexer hash(kClassText, true);
    EXPECT_EQ(Lex(hash), kHashTokens) << round;
    HashLexer noHash(kClassText, false);
    EXPECT_EQ(Lex(noHash), kPlainTokens) << round;
    TParser plain(kClassText);
    EXPECT_EQ(Lex(plain), kPlainTokens) << round;
  }
}

// A lexer of class Base's overrides that answers no table of its own, so
// that it samples them.
template <class Base>
class Sampled : public Base {
 public:
  explicit Sampled(const String& text) : Base(text) { this->InitParser(); }
};

// The tables made at compile time are what the overrides answer.
TEST(TParser, ClassTablesAreWhatTheOverridesAnswer) {
  // Each class's built table must equal what a subclass samples from the same overrides, and the
  // base and SQL tables must differ.
  EXPECT_EQ(TParser("").CharClasses(), Sampled<TParser>("").CharClasses());
  EXPECT_EQ(TSQLParser("").CharClasses(), Sampled<TSQLParser>("").CharClasses());
  EXPECT_EQ(TBoolParser("").CharClasses(), Sampled<TBoolParser>("").CharClasses());
  EXPECT_NE(TParser("").CharClasses(), TSQLParser("").CharClasses());
}

// Back-quoted identifiers on the SQL lexer; made by no other test, so the
// threads below race to sample its classes.
class RaceLexer : public TSQLParser {
 public:
  explicit RaceLexer(const String& text) : TSQLParser(text) { InitParser(); }

 protected:
  bool IsIdentQuote(char32_t ch) const override { return ch == '`'; }
};

TEST(TParserThreads, LexersOfSeveralClassesMadeAtOnce) {
  const std::vector<Tok> raceTokens = {{lcIdent, "$a"}, {lcIdent, "b#c"}, {lcIdent, "`d e`"}};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Eight threads each make 200 lexers, and (i + t) % 4 rotates the class, so different classes
  // are made at the same moment. Mismatches go to an atomic counter, and the result is checked
  // once all threads have joined.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        switch ((i + t) % 4) {
          case 0: {
            RaceLexer p(kClassText);
            if (Lex(p) != raceTokens) ++wrong;
            break;
          }
          case 1: {
            TSQLParser p(kClassText);
            if (Lex(p) != kSqlTokens) ++wrong;
            break;
          }
          case 2: {
            // Threads with an even number make lexers with '#' as a letter, and the others make
            // lexers without it.
            HashLexer p(kClassText, t % 2 == 0);
            if (Lex(p) != (t % 2 == 0 ? kHashTokens : kPlainTokens)) ++wrong;
            break;
          }
          default: {
            TParser p(kClassText);
            if (Lex(p) != kPlainTokens) ++wrong;
          }
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(TParser, StreamModeAcrossBlocks) {
  // Enough text to cross several 64 KB blocks and the dropping of old ones,
  // with multi-byte characters at every possible split.
  String text;
  int words = 0;
  while (text.size() < 300000) {
    text += "w";
    text += std::to_string(words++);
    // Every third word is followed by a quoted string holding é, and the others by a euro sign.
    // Multi-byte characters therefore fall at many offsets relative to the block edges.
    text += (words % 3) ? " \xE2\x82\xAC" : " 'x\xC3\xA9y' ";
    text += "\n";
  }
  // The text ends inside an unterminated string, so the last token runs to the very end of the
  // stream.
  text += "'tail";
  struct Enc {
    Encoding* encoding;
    TBytes bytes;
  };
  const WideString wide = UTF8ToWide(text);
  // The same text is lexed from raw UTF-8 bytes and from UTF-16LE bytes.
  const Enc encodings[] = {{Encoding::UTF8(), TBytes(text.begin(), text.end())},
                           {Encoding::Unicode(), Encoding::Unicode()->GetBytes(wide)}};
  TParser reference(text);
  const std::vector<Tok> expected = Lex(reference);
  for (const Enc& e : encodings) {
    TMemoryStream stream;
    stream.Write("junk", 4);
    stream.Write(e.bytes.data(), Integer(e.bytes.size()));
    // Four junk bytes come before the text, and the stream starts at offset 4, so the parser must
    // begin where the stream stands.
    stream.SetPosition(4);
    TParser p(&stream, e.encoding);
    std::vector<Tok> got;
    Int64 lastLine = 0, lastPrev = 0;
    for (;;) {
      String lexem;
      const Integer code = p.GetNext(lexem);
      if (code == lcEnd) break;
      got.push_back({code, lexem});
      // The line and start of the 5000th token are kept, to compare them with a fresh in-memory
      // lex of the same text.
      if (got.size() == 5000) {
        lastLine = p.CurrLine();
        lastPrev = p.PrevPos();
      }
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i;
    // Even from UTF-16 bytes, positions are UTF-8 offsets into the text, so the end equals
    // text.size().
    EXPECT_EQ(p.CurrPos(), Int64(text.size()));
    EXPECT_GT(p.Offset, 0);  // old blocks were dropped
    // Positions stay absolute: the 5000th token starts where it does in the text.
    TParser again(text);
    for (int i = 0; i < 5000; ++i) again.GetNextToken();
    EXPECT_EQ(lastLine, again.CurrLine());
    EXPECT_EQ(lastPrev, again.PrevPos());
    p.ToBegin();
    // ToBegin returns to where the stream stood at the start, offset 4, so the first token is "w0"
    // and not the junk.
    EXPECT_EQ(p.GetNextToken(), lcIdent);
    EXPECT_EQ(p.Lexem(), "w0");
  }
}

// ---- clause routines ---------------------------------------------------------------

const TSQLParserClass kSQL = &TSQLParser::Create;

TEST(CRParserSQL, GetFromWhereOrderBy) {
  struct Case {
    const char* sql;
    const char* from;
    const char* where;
    const char* orderBy;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", "t", "a = 1", "b"},
      {"SELECT (SELECT x FROM u WHERE y = 1) FROM t", "t", "", ""},
      {"SELECT * FROM t &WHERE", "t &WHERE", "", ""},
      {"SELECT * FROM t WHERE a = ')' AND b IN (SELECT c FROM d ORDER BY e) ORDER BY  f DESC , g ",
       "t", "a = ')' AND b IN (SELECT c FROM d ORDER BY e)", "f DESC , g"},
      {"WITH c AS (SELECT 1 FROM inner_t WHERE z = 1) SELECT * FROM c GROUP BY x", "c", "", ""},
      {"UPDATE t SET a = 1", "", "", ""},
      {"SELECT a FROM t /* WHERE x */ WHERE \"WHERE\" = 1", "t /* WHERE x */", "\"WHERE\" = 1", ""},
      {"SELECT a FROM t ORDER x", "t", "", ""},
      // The clause starts at its first token, whatever separates it from the keyword.
      {"SELECT a FROM\r\nt WHERE--c\r\na=1", "t", "a=1", ""},
      {"SELECT a FROM /* x */ t WHERE\r\n\r\n  a=1", "t", "a=1", ""},
      {"SELECT \xE2\x82\xAC FROM \xC3\xA9t\xC3\xA9 WHERE \xC3\xA9 = 1", "\xC3\xA9t\xC3\xA9", "\xC3\xA9 = 1", ""},
  };
  // A subselect's clauses are ignored, and a macro such as "&WHERE" stays part of FROM. A keyword
  // inside a comment or double quotes does not count. ORDER without BY is no ORDER BY clause, and
  // each clause is cut without the blanks around it.
  for (const Case& c : cases) {
    EXPECT_EQ(_GetFrom(c.sql, kSQL, false), c.from) << c.sql;
    EXPECT_EQ(_GetWhere(c.sql, kSQL, false), c.where) << c.sql;
    EXPECT_EQ(_GetOrderBy(c.sql, kSQL), c.orderBy) << c.sql;
  }
}

TEST(CRParserSQL, AddWhere) {
  struct Case {
    const char* sql;
    const char* condition;
    bool omitComment;
    const char* result;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", "b > 2", true, "SELECT * FROM t WHERE (a = 1) AND b > 2  ORDER BY b"},
      {"SELECT * FROM t", "b > 2", true, "SELECT * FROM t\r\nWHERE b > 2 "},
      {"SELECT * FROM t;", "b > 2", true, "SELECT * FROM t\r\nWHERE b > 2 ;"},
      {"SELECT * FROM t WHERE a = 1 -- c\nORDER BY b", "x", false,
       "SELECT * FROM t WHERE (a = 1 -- c\r\n) AND x \nORDER BY b"},
      {"SELECT * FROM t WHERE a = 1 -- c", "x", true, "SELECT * FROM t WHERE (a = 1) AND x  -- c"},
      {"SELECT * FROM t GROUP BY a", "x", true, "SELECT * FROM t\r\nWHERE x  GROUP BY a"},
      {"SELECT * FROM (SELECT * FROM u WHERE k) v", "x", true, "SELECT * FROM (SELECT * FROM u WHERE k) v\r\nWHERE x "},
      {"SELECT * FROM t", "   ", true, "SELECT * FROM t"},
      // The bracket opens at the condition's first token, never inside a
      // comment or between CR and LF.
      {"SELECT * FROM t WHERE--c\r\na=1", "k=1", false, "SELECT * FROM t WHERE--c\r\n(a=1) AND k=1 "},
      {"SELECT * FROM t WHERE--c\r\na=1", "k=1", true, "SELECT * FROM t WHERE--c\r\n(a=1) AND k=1 "},
      {"SELECT * FROM t WHERE\r\na=1", "k=1", false, "SELECT * FROM t WHERE\r\n(a=1) AND k=1 "},
      {"SELECT * FROM t WHERE /* c */ a=1 ORDER BY b", "k=1", false,
       "SELECT * FROM t WHERE /* c */ (a=1) AND k=1  ORDER BY b"},
      {"DELETE FROM t", "x", true, "DELETE FROM t"},
      // An empty condition before the next clause: brackets in order (the
      // server then reports the empty condition).
      {"SELECT * FROM t WHERE ORDER BY b", "x", true, "SELECT * FROM t WHERE() AND x  ORDER BY b"},
      {"SELECT \xC3\xA9 FROM t WHERE \xC3\xA9 = '\xE2\x82\xAC'", "x", true,
       "SELECT \xC3\xA9 FROM t WHERE (\xC3\xA9 = '\xE2\x82\xAC') AND x "},
  };
  // The old condition is bracketed and " AND condition " follows it. Without a WHERE clause,
  // "\r\nWHERE condition " goes before GROUP BY, ORDER BY or a semicolon. A blank condition, or a
  // statement other than SELECT, leaves the text as it is. With omitComment false, a trailing line
  // comment in the old condition gets "\r\n" before the bracket, so the bracket stays out of the
  // comment.
  for (const Case& c : cases) EXPECT_EQ(_AddWhere(c.sql, c.condition, kSQL, c.omitComment), c.result) << c.sql;
}

TEST(CRParserSQL, FindWherePositionWithoutSelect) {
  String condition = "x";
  Integer start = 0, end = 0;
  // A statement without SELECT gives -1 for both positions.
  _FindWherePosition("INSERT INTO t VALUES (1)", condition, kSQL, true, '&', start, end);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
  _FindWherePosition("SELECT * FROM t WHERE a = 1", condition, kSQL, true, '&', start, end);
  EXPECT_EQ(start, 23);
  EXPECT_EQ(end, 27);
  // With an existing WHERE, the condition comes back as the text to add after the old condition,
  // starting with the closing bracket.
  EXPECT_EQ(condition, ") AND x ");
}

TEST(CRParserSQL, SetWhere) {
  struct Case {
    const char* sql;
    const char* condition;
    const char* result;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", "c = 2", "SELECT * FROM t WHERE c = 2 ORDER BY b"},
      {"SELECT * FROM t WHERE a = 1 ORDER BY b", "", "SELECT * FROM t ORDER BY b"},
      {"SELECT * FROM t WHERE a = 1", "", "SELECT * FROM t"},
      {"SELECT * FROM t ORDER BY b", "c = 2", "SELECT * FROM t WHERE c = 2 ORDER BY b"},
      {"SELECT *\r\nFROM t", "c", "SELECT *\r\nFROM t\r\n  WHERE c"},
      {"SELECT * FROM t", "", "SELECT * FROM t"},
      {"SELECT * FROM t WHERE (a = 1)ORDER BY b", "", "SELECT * FROM t ORDER BY b"},
      {"SELECT * FROM t WHERE (a)ORDER BY b", "c", "SELECT * FROM t WHERE c ORDER BY b"},
      {"SELECT * FROM (t)ORDER BY b", "c", "SELECT * FROM (t) WHERE c ORDER BY b"},
      {"SELECT * FROM t WHERE x IN (SELECT y FROM u WHERE z) GROUP BY 1", "k",
       "SELECT * FROM t WHERE k GROUP BY 1"},
  };
  // The condition replaces the whole WHERE clause, subselects included, and an empty one removes
  // the clause. A new clause goes before ORDER BY or GROUP BY, and on its own indented line when
  // FROM began after a line break. A blank is added where a bracket touches the next keyword.
  for (const Case& c : cases) EXPECT_EQ(_SetWhere(c.sql, c.condition, kSQL, true), c.result) << c.sql;
}

TEST(CRParserSQL, SetOrderBy) {
  struct Case {
    const char* sql;
    const char* fields;
    const char* result;
  };
  const Case cases[] = {
      {"SELECT * FROM t ORDER BY x", "a;b", "SELECT * FROM t ORDER BY a,b"},
      {"SELECT * FROM t", "a", "SELECT * FROM t ORDER BY a"},
      {"SELECT * FROM t;", "a", "SELECT * FROM t ORDER BY a;"},
      {"SELECT *\r\nFROM t", "a", "SELECT *\r\nFROM t\r\n  ORDER BY a"},
      {"SELECT * FROM t ORDER BY CASE WHEN a THEN 1 ELSE 2 END DESC, b LIMIT 5", "c",
       "SELECT * FROM t ORDER BY c LIMIT 5"},
      {"SELECT * FROM t ORDER BY a LIMIT 5", "", "SELECT * FROM t LIMIT 5"},
      {"SELECT * FROM t ORDER BY a", "", "SELECT * FROM t"},
      {"SELECT * FROM t ORDER BY a;", "b", "SELECT * FROM t ORDER BY b;"},
      {"SELECT * FROM t ORDER BY (a)LIMIT 1", "b", "SELECT * FROM t ORDER BY b LIMIT 1"},
      {"SELECT * FROM t ORDER BY (a)LIMIT 1", "", "SELECT * FROM t LIMIT 1"},
      {"SELECT * FROM t ORDER BY a LIMIT 1;", "", "SELECT * FROM t LIMIT 1;"},
      {"SELECT * FROM (SELECT * FROM u ORDER BY k) v", "a", "SELECT * FROM (SELECT * FROM u ORDER BY k) v ORDER BY a"},
      {"SELECT * FROM t ORDER BY a UNION SELECT 1", "b", "SELECT * FROM t ORDER BY b UNION SELECT 1"},
  };
  // Fields separated by semicolons are joined with commas. The old list is replaced up to LIMIT,
  // UNION or a semicolon, including a CASE ... END item, and a subselect's ORDER BY is left alone.
  for (const Case& c : cases) EXPECT_EQ(_SetOrderBy(c.sql, c.fields, kSQL), c.result) << c.sql;
}

TEST(CRParserSQL, UnbalancedAndBrokenTextsEnd) {
  const char* texts[] = {"SELECT ((((", "SELECT ) ) ) FROM t WHERE", "SELECT 'x", "SELECT /* x", "SELECT \"a",
                         "SELECT * FROM t WHERE", "SELECT * FROM t ORDER BY", "SELECT * FROM t ORDER"};
  // Each function must come back from the broken text; the results are not checked.
  for (const char* t : texts) {
    (void)_GetFrom(t, kSQL, false);
    (void)_GetWhere(t, kSQL, true);
    (void)_GetOrderBy(t, kSQL);
    (void)_AddWhere(t, "x", kSQL, false);
    (void)_SetWhere(t, "x", kSQL, false);
    (void)_SetWhere(t, "", kSQL, true);
    (void)_SetOrderBy(t, "a", kSQL);
    (void)_SetOrderBy(t, "", kSQL);
  }
  // A character of no class still makes the lexer raise its error through the clause routines.
  EXPECT_THROW(_GetWhere(String("SELECT \x02", 8), kSQL, true), Exception);
}

}  // namespace
}  // namespace varnoth
