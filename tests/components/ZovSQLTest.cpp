/*
 * These tests check that ParseZovSQL turns each named parameter marker outside literals, quoted
 * names and comments into '?' and rebuilds the parameter list with one entry per distinct name.
 * They also check the following TZovSQL behaviour with no connection: its text setter runs the
 * same scan, values carry over by name, the result parameter is found by name, and provider
 * requests fail. Last, they check which blob wrapper TZovParams gives memo parameters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "components/Zov.h"
#include "core/CRParser.h"

namespace varnoth {
namespace {

// Collects names in list order, so a test can compare the whole list with one vector equality.
std::vector<String> Names(const TDAParams& Params) {
  std::vector<String> names;
  for (int i = 0; i < Params.Count(); ++i) names.push_back(Params.Items(i)->Name());
  return names;
}

// Only the replaced markers put '?' into the test texts that use this, so the count equals the
// number of positions.
size_t Markers(const String& Text) { return size_t(std::count(Text.begin(), Text.end(), '?')); }

struct TScanCase {
  const char* Sql;
  const char* Expected;
  // Distinct names in first-seen order: a name repeated in another case adds no entry, so "(:a,
  // :B, :A, :b)" gives only "a" and "B".
  std::vector<String> Names;
};

// The lexer of the base dialect: '"' quotes names, '--' and '/* */' comment.
TEST(ZovParseSQL, MarkersOutsideLiteralsAndComments) {
  // A colon followed by a blank, another colon, '=' or the end of text stays as text. A colon
  // followed by '@', a digit, a keyword or a non-empty double-quoted name starts a marker.
  const TScanCase cases[] = {
      {"SELECT * FROM t WHERE a = :p AND b = :p", "SELECT * FROM t WHERE a = ? AND b = ?", {"p"}},
      {"SELECT '12:30' AS t, x::int FROM t /* :c */", "SELECT '12:30' AS t, x::int FROM t /* :c */", {}},
      {"SELECT 'it''s :x', :y", "SELECT 'it''s :x', ?", {"y"}},
      {"-- :a\nSELECT :b", "-- :a\nSELECT ?", {"b"}},
      {"WHERE a = : b", "WHERE a = : b", {}},
      {"SET @v := 1", "SET @v := 1", {}},
      {"WHERE a = :@p", "WHERE a = ?", {"@p"}},
      {"WHERE \"Col\" = :\"My Name\"", "WHERE \"Col\" = ?", {"My Name"}},
      {"VALUES (:a, :B, :A, :b)", "VALUES (?, ?, ?, ?)", {"a", "B"}},
      {"WHERE n = :1 OR k = :select", "WHERE n = ? OR k = ?", {"1", "select"}},
      // Keywords as names, and the keywords after them still plain text.
      {"WHERE a = :and AND b = :@or OR c = :from", "WHERE a = ? AND b = ? OR c = ?", {"and", "@or", "from"}},
      {"SELECT ? , :x", "SELECT ? , ?", {"x"}},
      {"SELECT 1:", "SELECT 1:", {}},
      // An empty quoted name names nothing: the text stays as written.
      {"WHERE a = :\"\" OR b = :c", "WHERE a = :\"\" OR b = ?", {"c"}},
      {"", "", {}},
  };
  for (const TScanCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TDAParams params;
    // The last two arguments are the characters that open and close a quoted name, and the parser
    // is supplied through its Create function.
    const String result = ParseZovSQL(c.Sql, &params, &TSQLParser::Create, '"', '"');
    EXPECT_EQ(result, c.Expected);
    EXPECT_EQ(Names(params), c.Names);
  }
}

TEST(ZovParseSQL, EveryPositionIsFilledAndTheListIsReplaced) {
  TDAParams params;
  // This parameter must be gone afterwards, because the scan replaces the list rather than merging
  // into it.
  params.CreateParam(ftInteger, "stale", ptInput);
  const String sql = "UPDATE t SET a = :x, b = :y WHERE id = :x AND c = ':z'";
  const String result = ParseZovSQL(sql, &params, &TSQLParser::Create, '"', '"');
  // ":x" twice and ":y" once give three markers, while ':z' sits inside a literal and neither
  // counts nor names a parameter.
  EXPECT_EQ(Markers(result), 3u);
  EXPECT_EQ(Names(params), (std::vector<String>{"x", "y"}));
}

TEST(ZovParseSQL, WithoutAListNothingIsReplaced) {
  const String sql = "SELECT :a FROM t WHERE b = :@c";
  // With a null list the text comes back as written, markers included.
  EXPECT_EQ(ParseZovSQL(sql, nullptr, &TSQLParser::Create, '"', '"'), sql);
}

// The command without a connection scans the text itself.
TEST(ZovSQLCommand, ScansLocallyBeforeAConnectionExists) {
  // The command is made without an owner and is never connected, so the scan uses the base
  // dialect.
  auto* sql = NewObject<TZovSQL>(nullptr);
  sql->SetSQLText("SELECT * FROM t WHERE a = :p AND b = :p AND c = :q");
  EXPECT_EQ(Names(sql->Params()), (std::vector<String>{"p", "q"}));
  // Three markers over two names give two entries here.
  EXPECT_EQ(sql->ParamRefs().size(), 2u);
  EXPECT_TRUE(sql->AutoCommit());

  // Values survive a text change by name.
  sql->ParamByName("q")->SetAsInteger(7);
  // "q" keeps the 7 set above, "p" is dropped and "r" is new.
  sql->SetSQLText("SELECT :q, :r");
  EXPECT_EQ(Names(sql->Params()), (std::vector<String>{"q", "r"}));
  EXPECT_EQ(sql->ParamByName("q")->GetAsInteger(), 7);

  // Any change of the collection drops the position list.
  ASSERT_FALSE(sql->ParamRefs().empty());
  // A parameter added directly, not through the text, empties ParamRefs.
  sql->Params().CreateParam(ftString, "extra", ptInput);
  EXPECT_TRUE(sql->ParamRefs().empty());
  FreeAndNil(sql);
}

TEST(ZovSQLCommand, ResultParameterFoundByName) {
  auto* sql = NewObject<TZovSQL>(nullptr);
  // The parameter is made with ftUnknown, and the lookup by the name "Result" returns it with
  // ftInteger set.
  sql->Params().CreateParam(ftUnknown, "Result", ptUnknown);
  TDAParam* result = sql->FindResultParam();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->DataType(), ftInteger);
  FreeAndNil(sql);
}

TEST(ZovSQLCommand, NoConnectionMeansNoProvider) {
  auto* sql = NewObject<TZovSQL>(nullptr);
  EXPECT_FALSE(sql->CanGetProvider());
  // CanGetProvider answers false without raising, so a caller can test before GetProvider, which
  // raises EDatabaseError.
  EXPECT_THROW(sql->GetProvider(), EDatabaseError);
  FreeAndNil(sql);
}

TEST(ZovParams, WideMemoWrapperIsUnicode) {
  TZovParams params;
  // An ftWideMemo parameter gets a Unicode TZovBlob and round-trips the non-ASCII character, while
  // an ftMemo one gets a non-Unicode blob.
  auto* param = static_cast<TZovParam*>(params.CreateParam(ftWideMemo, "m", ptInput));
  param->SetAsWideString(u"x\u00e9");
  auto* blob = dynamic_cast<TZovBlob*>(param->ParamObject());
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(blob->IsUnicode());
  EXPECT_EQ(param->GetAsWideString(), u"x\u00e9");
  auto* memo = static_cast<TZovParam*>(params.CreateParam(ftMemo, "n", ptInput));
  auto* plain = dynamic_cast<TZovBlob*>(memo->ParamObject());
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->IsUnicode());
  // No connection: no provider blob can be made.
  EXPECT_THROW(param->GetNativeParamObject(blob), EDatabaseError);
}

}  // namespace
}  // namespace varnoth
