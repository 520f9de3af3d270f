// Dialect rules: quoting, normalising and splitting names, and the readers
// of a SELECT's tables and select list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeProvider.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

TSQLInfo& Base() {
  static TSQLInfo info(&TSQLParser::Create);
  return info;
}

bool ParseTablesLater(const String& sql);

TSQLInfo& Upper() {
  static fake::TUpperSQLInfo info(&TSQLParser::Create);
  return info;
}

// Each pair is a name and whether Base wants it quoted. Going by the table, a name that starts
// with a letter and holds only letters, digits, '_' or '$' goes bare. A leading underscore, digit
// or '$', a space, a quote or a non-ASCII byte sequence forces quotes.
TEST(TSQLInfo, QuotingRules) {
  const std::pair<const char*, bool> needed[] = {
      {"Abc_1", false}, {"a$b", false}, {"_abc", true}, {"1abc", true}, {"a b", true},
      {"", false},      {"\xC3\xA9", true}, {"$a", true}, {"x\"", true},
  };
  for (const auto& [name, expected] : needed) EXPECT_EQ(Base().QuotesNeeded(name), expected) << name;
  // Upper wants quotes on lower-case names and takes upper-case letters, digits and '_' bare.
  EXPECT_TRUE(Upper().QuotesNeeded("abc"));
  EXPECT_FALSE(Upper().QuotesNeeded("ABC_1"));

  EXPECT_EQ(Base().QuoteIfNeed("a b"), "\"a b\"");
  EXPECT_EQ(Base().QuoteIfNeed("ab"), "ab");
  // A value already wrapped in double quotes is returned as it is rather than wrapped a second
  // time.
  EXPECT_EQ(Base().Quote("\"q\""), "\"q\"");
  EXPECT_EQ(Base().Quote("a\"b"), "\"a\"b\"");  // embedded quotes are not doubled
  EXPECT_EQ(Base().Quote("x", '[', ']'), "[x]");
  // A lone quote character is returned unchanged rather than stripped.
  EXPECT_EQ(Base().UnQuote("\""), "\"");
  EXPECT_EQ(Base().UnQuote("\"ab\""), "ab");
  EXPECT_EQ(Base().UnQuote("ab"), "ab");
  // ToStringConst makes a SQL string literal: it wraps the text in single quotes and doubles each
  // inner apostrophe, so it's becomes 'it''s'.
  EXPECT_EQ(TSQLInfo::ToStringConst("it's"), "'it''s'");
}

// NormalizeName works on each dot-separated part. Upper upper-cases unquoted parts, and a quoted
// part, dots inside it included, stays whole. Base quotes a part that needs it even when
// QuoteNames is false. Empty parts, as in a..b., are kept.
TEST(TSQLInfo, NormalizeName) {
  struct Case {
    TSQLInfo* Info;
    const char* Value;
    bool QuoteNames, UnQuoteNames;
    const char* Expected;
  } cases[] = {
      {&Upper(), "abc.def", false, false, "ABC.DEF"},
      {&Upper(), "\"abc\".def", false, false, "\"abc\".DEF"},
      {&Upper(), "abc", false, true, "ABC"},
      {&Base(), "Abc.Def", false, false, "Abc.Def"},
      {&Base(), "\"a.b\".c", false, false, "\"a.b\".c"},
      {&Base(), "a b.c", false, false, "\"a b\".c"},
      {&Base(), "\"a b\"", false, true, "a b"},
      {&Base(), "\"a b\"", true, true, "\"a b\""},
      {&Base(), "\"ab\"", true, true, "ab"},
      {&Base(), "x.y", true, false, "\"x\".\"y\""},
      {&Base(), "", true, false, ""},
      {&Base(), "a..b.", false, false, "a..b."},
  };
  // Traced through the cases: "a b" with UnQuoteNames alone comes back bare. With QuoteNames as
  // well, it stays quoted because it still needs quotes, while "ab" is unquoted. QuoteNames
  // without UnQuoteNames quotes every part: x.y becomes "x"."y".
  for (const Case& c : cases)
    EXPECT_EQ(c.Info->NormalizeName(c.Value, c.QuoteNames, c.UnQuoteNames), c.Expected) << c.Value;
}

// Guards against run time growing with input length: a 200000-dot name and 100000 open brackets
// must both finish.
TEST(TSQLInfo, LongDotRunsAndDeepBracketsStayCheap) {
  const String dots(200000, '.');
  EXPECT_EQ(Base().NormalizeName(dots, false, false), dots);
  EXPECT_TRUE(ParseTablesLater("SELECT * FROM " + String(100000, '(') + "t"));
}

// SplitObjectName fills Catalog, Schema and Name from the last three dot parts. Earlier parts are
// dropped, so a.b.c.d gives b, c, d. A quoted part holding dots counts as one part. .t yields Name
// t and an empty Schema.
TEST(TSQLInfo, SplitObjectName) {
  struct Case {
    const char* Name;
    const char* Catalog;
    const char* Schema;
    const char* Object;
  } cases[] = {
      {"cat.sch.tab", "cat", "sch", "tab"},
      {"a.b.c.d", "b", "c", "d"},
      {"\"x.y.z\"", "", "", "\"x.y.z\""},
      {"s.\"t.u\"", "", "s", "\"t.u\""},
      {"tab", "", "", "tab"},
      {".t", "", "", "t"},
  };
  for (const Case& c : cases) {
    TSQLObjectInfo info;
    info.Synonym = "kept";
    info.Name = "old";
    Base().SplitObjectName(c.Name, info);
    EXPECT_EQ(info.Catalog, c.Catalog) << c.Name;
    EXPECT_EQ(info.Schema, c.Schema) << c.Name;
    EXPECT_EQ(info.Name, c.Object) << c.Name;
    // Only the three name fields are rewritten: Synonym keeps its earlier value while Name is
    // overwritten.
    EXPECT_EQ(info.Synonym, "kept");
  }
}

TEST(TSQLInfo, NameLists) {
  TStringList list;
  // Commas and semicolons both separate names, spaces are trimmed and empty entries are dropped,
  // which leaves a, b and c.
  Base().NamesToList("  a, b ;;c , ", list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(Base().NamesFromList(list), "a;b;c");
  // pos is a 1-based cursor that ExtractFieldName moves past each name and its trimmed spaces.
  // Once the text is used up, it returns an empty string.
  Integer pos = 1;
  EXPECT_EQ(ExtractFieldName("a; b ;c", pos), "a");
  EXPECT_EQ(ExtractFieldName("a; b ;c", pos), "b");
  EXPECT_EQ(ExtractFieldName("a; b ;c", pos), "c");
  EXPECT_EQ(ExtractFieldName("a; b ;c", pos), "");
}

using Tables = std::vector<std::pair<String, String>>;

Tables ParseTables(TSQLInfo& info, const String& sql) {
  TCRTablesInfo tables(nullptr);
  info.ParseTablesInfo(sql, &tables);
  Tables result;
  for (Integer i = 0; i < tables.Count(); ++i)
    result.emplace_back(tables.Items(i)->TableName(), tables.Items(i)->TableAlias());
  return result;
}

// Runs both parsers only to see them finish on hostile input, so it always returns true.
bool ParseTablesLater(const String& sql) {
  TCRTablesInfo tables(nullptr);
  Base().ParseTablesInfo(sql, &tables);
  TCRColumnsInfo columns;
  Base().ParseColumnsInfo(sql, &columns);
  return true;
}

// Each case lists (name, alias) pairs in FROM order. A repeat of a table already listed is dropped
// unless both carry different aliases, so "t, t x" keeps only the first. Derived tables and
// non-SELECT statements give nothing. A CTE name is listed like a table.
TEST(TSQLInfo, ParseTablesInfo) {
  struct Case {
    const char* SQL;
    Tables Expected;
  } cases[] = {
      {"SELECT * FROM t1 a LEFT OUTER JOIN t2 b ON a.id = b.id WHERE x = 1", {{"t1", "a"}, {"t2", "b"}}},
      {"SELECT * FROM t, t x", {{"t", ""}}},
      {"SELECT * FROM t a, t b", {{"t", "a"}, {"t", "b"}}},
      {"SELECT * FROM (SELECT * FROM u) d", {}},
      {"SELECT * FROM (t1 JOIN t2 ON 1=1)", {{"t1", ""}, {"t2", ""}}},
      {"WITH c AS (SELECT * FROM x) SELECT * FROM c JOIN y ON c.id = y.id ORDER BY 1", {{"c", ""}, {"y", ""}}},
      {"SELECT * FROM s.t AS q, \"my tab\" m", {{"s.t", "q"}, {"\"my tab\"", "m"}}},
      {"SELECT a FROM t GROUP BY a", {{"t", ""}}},
      {"UPDATE t SET a = 1", {}},
      {"SELECT * FROM ((((", {}},
      {"SELECT * FROM", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTables(Base(), c.SQL), c.Expected) << c.SQL;
  EXPECT_EQ(ParseTables(Upper(), "select * from emp e"), (Tables{{"EMP", "E"}}));
  TCRTablesInfo tables(nullptr);
  // DefaultSQLInfo's ParseTablesInfo raises EAssertionFailed instead of parsing.
  EXPECT_THROW(DefaultSQLInfo()->ParseTablesInfo("SELECT * FROM t", &tables), EAssertionFailed);
}

TEST(TCRTablesInfo, IndexesAndReplacement) {
  TCRTablesInfo tables(nullptr);
  tables.BeginUpdate();
  TCRTableInfo* a = tables.Add();
  a->SetTableName("Orders");
  a->SetTableAlias("o");
  EXPECT_EQ(tables.IndexByName("ORDERS"), 0);  // found by a linear search while updating
  tables.EndUpdate();
  TCRTableInfo* b = tables.Add();
  b->SetTableName("Lines");
  // Lookups by name and alias ignore case until SetCaseSensitive(true).
  EXPECT_EQ(tables.IndexByName("lines"), 1);
  EXPECT_EQ(tables.IndexByAlias("O"), 0);
  EXPECT_EQ(tables.FindByName("nothing"), nullptr);
  try {
    tables.GetItem(5);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (5)");
  }

  // c gets its name through the field, not the setter. IndexByName still finds it after SetItem,
  // so SetItem refreshes the name lookup itself.
  auto* c = new TCRTableInfo(&tables);
  c->FTableName = "Items";
  // SetItem hands the replaced item back to the caller to free, and the list no longer refers to
  // it.
  TCRTableInfo* old = tables.SetItem(1, c);
  EXPECT_EQ(old, b);
  delete old;
  EXPECT_EQ(tables.IndexByName("Lines"), -1);
  EXPECT_EQ(tables.IndexByName("items"), 1);
  // Storing the same item at its own index replaces nothing and returns nullptr.
  EXPECT_EQ(tables.SetItem(1, c), nullptr);
  // The list owns its items once: an item held at another index, or none, is refused.
  EXPECT_THROW(tables.SetItem(0, c), EAssertionFailed);
  EXPECT_THROW(tables.SetItem(0, nullptr), EAssertionFailed);
  EXPECT_EQ(tables.Items(0), a);
  EXPECT_EQ(tables.IndexByName("orders"), 0);

  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.IndexByName("items"), -1);
  EXPECT_EQ(tables.IndexByName("Items"), 1);
  // Clear empties the items and their lookup, so no old name is found.
  tables.Clear();
  EXPECT_EQ(tables.Count(), 0);
  EXPECT_EQ(tables.IndexByName("Items"), -1);
}

struct Col {
  String Name, Table, Expr, Alias;
  bool operator==(const Col&) const = default;
};

std::vector<Col> ParseColumns(const String& sql) {
  TCRColumnsInfo columns;
  Base().ParseColumnsInfo(sql, &columns);
  std::vector<Col> result;
  for (TCRColumnInfo* c : columns) {
    // ParseColumnsInfo never ties a column to a table, so every TableIndex stays -1.
    EXPECT_EQ(c->TableIndex, -1);
    result.push_back({c->Name, c->Table, c->Expr, c->Alias});
  }
  return result;
}

TEST(TSQLInfo, ParseColumnsInfo) {
  // A bare column fills Name. A qualified one fills Table and Name. An alias after AS or alone
  // fills Alias. An expression lands in Expr with its spaces removed, so c + 1 becomes c+1.
  EXPECT_EQ(ParseColumns("SELECT a, t.b AS bb, c + 1 cc, COUNT(*) FROM t"),
            (std::vector<Col>{{"a", "", "", ""}, {"b", "t", "", "bb"}, {"", "", "c+1", "cc"}, {"", "", "COUNT)", ""}}));
  // Every qualifier before the last dot goes into Table. DISTINCT is skipped, NULL becomes an Expr
  // and * a Name.
  EXPECT_EQ(ParseColumns("SELECT DISTINCT a.b.c.d, NULL, * FROM t"),
            (std::vector<Col>{{"d", "a.b.c", "", ""}, {"", "", "NULL", ""}, {"*", "", "", ""}}));
  // Only the outer select list is read, and its quoted name comes back unquoted.
  EXPECT_EQ(ParseColumns("WITH w AS (SELECT x FROM y) SELECT \"a b\" FROM w"),
            (std::vector<Col>{{"a b", "", "", ""}}));
  EXPECT_TRUE(ParseColumns("UPDATE t SET a = 1").empty());
  // Unbalanced brackets still yield one column rather than failing.
  EXPECT_EQ(ParseColumns("SELECT (((a").size(), 1u);
}

}  // namespace
}  // namespace varnoth
