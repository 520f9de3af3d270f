/*
 * Checks how filter text parses and which rows it keeps, using a seven-field TestStore with a
 * calculated field. The fixture builds eight record buffers and a parallel list of display names.
 * Kept sets a filter, runs it on each buffer through FilterRecBuf and Eval, and joins the names of
 * the rows it keeps. Error parses a text and returns the exception message. Both helpers clear the
 * filter before returning, so each expectation starts with no expression. The last test drives
 * MatchesMask directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "MemDataTestStore.h"
#include "core/MemData.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"

using namespace varnoth;
using varnoth::test::Rec;
using varnoth::test::TestStore;

namespace {

// One fixture row; a Variant given as Null() is written as a null field value.
struct Row {
  const char* name;  // nullptr: null
  Variant qty;
  Variant price;
  // As with name, nullptr skips the write, so the field keeps its initial null.
  const char* code;
  Variant flag;
  Variant date;
};

class FilterTest : public testing::Test {
 protected:
  void SetUp() override {
    // Calc is calculated with size 0; it is never written, and exists so the parser can flag
    // filters that reference calculated fields.
    store = std::make_unique<TestStore>(std::vector<test::FieldSpec>{{"Name", dtString, 20},
                                                                     {"Qty", dtInt32},
                                                                     {"Price", dtFloat},
                                                                     {"Code", dtExtString, 20},
                                                                     {"Flag", dtBoolean},
                                                                     {"Order Date", dtDateTime},
                                                                     {"Calc", dtInt32, 0, fdkCalculated}});
    store->InitFields();
    store->Open();
    const Row rows[] = {
        {"Apple", 1, 1.5, "O'Neil", true, Variant::FromDate(EncodeDate(2024, 1, 15))},
        {"abc", 5, 2.0, "X", false, Null()},
        {"ABC", 3, Null(), "Y", Null(), Variant::FromDate(EncodeDate(2024, 2, 1))},
        {"ac", 0, -5.0, "Z", true, Null()},
        {"a_c", 6, 5.0, "X", false, Null()},
        {"A%", 2, 10.0, "W", true, Null()},
        {"", Null(), 0.0, "", Null(), Null()},
        {nullptr, 4, 7.25, nullptr, false, Null()},
    };
    for (const Row& row : rows) {
      // The rows live only in these Rec buffers, never appended to the store; filters are
      // evaluated against each buffer directly.
      recs.push_back(std::make_unique<Rec>(*store));
      void* p = recs.back()->p();
      if (row.name) store->PutField(store->F("Name"), p, row.name);
      store->PutFieldAsVariant(store->F("Qty"), p, row.qty);
      store->PutFieldAsVariant(store->F("Price"), p, row.price);
      if (row.code) store->PutField(store->F("Code"), p, row.code);
      store->PutFieldAsVariant(store->F("Flag"), p, row.flag);
      store->PutFieldAsVariant(store->F("Order Date"), p, row.date);
      // Kept reports rows by these names, so the empty name shows as "" between two commas and the
      // null name as "<null>".
      names.push_back(row.name ? row.name : "<null>");
    }
  }

  // The names of the rows the filter keeps, joined by ",".
  String Kept(const String& filter) {
    store->SetFilterText(filter);
    String out;
    bool first = true;
    for (size_t i = 0; i < recs.size(); ++i) {
      store->FilterRecBuf = recs[i]->p();
      // A blank text leaves no expression, in which case every row is kept.
      if (!store->FilterExpression() || store->Eval(store->FilterExpression())) {
        out += (first ? "" : ",") + names[i];
        first = false;
      }
    }
    // Clearing here keeps a filter from leaking into the next expectation.
    store->SetFilterText("");
    return out;
  }

  String Error(const String& filter) {
    try {
      store->SetFilterText(filter);
    } catch (const Exception& e) {
      // A failed parse must not leave a half-built expression behind.
      EXPECT_EQ(store->FilterExpression(), nullptr) << "no expression remains";
      store->SetFilterText("");
      return e.Message();
    }
    store->SetFilterText("");
    return "parsed";
  }

  std::unique_ptr<TestStore> store;
  std::vector<std::unique_ptr<Rec>> recs;
  std::vector<String> names;
};

}  // namespace

TEST_F(FilterTest, WildcardsInEqualityAndLike) {
  // With partial comparison on, a trailing % or * on an equality turns it into a case-sensitive
  // prefix match, so "abc" is left out.
  EXPECT_EQ(Kept("Name = 'A%'"), "Apple,ABC,A%");
  EXPECT_EQ(Kept("Name = 'A*'"), "Apple,ABC,A%");
  // With partial comparison off, = compares the text literally, while LIKE still treats % as a
  // wildcard.
  store->SetFilterNoPartialCompare(true);
  EXPECT_EQ(Kept("Name = 'A%'"), "A%");
  EXPECT_EQ(Kept("Name LIKE 'A%'"), "Apple,ABC,A%");
  EXPECT_EQ(Kept("Name LIKE 'A*'"), "");  // a final asterisk stands for itself
  store->SetFilterNoPartialCompare(false);
  // _ stands for exactly one character: "ac" is too short and "ABC" differs in case.
  EXPECT_EQ(Kept("Name LIKE 'a_c'"), "abc,a_c");
  EXPECT_EQ(Kept("Name LIKE 'a\\_c'"), "a_c");
  EXPECT_EQ(Kept("Name LIKE '%c'"), "abc,ac,a_c");
  // NOT LIKE also keeps the empty name and the null name, which "%c" does not match.
  EXPECT_EQ(Kept("Name NOT LIKE '%c'"), "Apple,ABC,A%,,<null>");
  EXPECT_EQ(Kept("Name LIKE '%p%l%'"), "Apple");
  EXPECT_EQ(Kept("Name LIKE 'A\\%'"), "A%");
  // Numbers match as text; a null reads as the empty text, which "%" matches.
  EXPECT_EQ(Kept("Qty LIKE '%'"), "Apple,abc,ABC,ac,a_c,A%,,<null>");
  // Only the null Qty of row "" is dropped, since its empty text has no character for _.
  EXPECT_EQ(Kept("Qty LIKE '_'"), "Apple,abc,ABC,ac,a_c,A%,<null>");
}

TEST_F(FilterTest, CaseInsensitivityAndCaseFunctions) {
  EXPECT_EQ(Kept("Name = 'abc'"), "abc");
  store->SetFilterCaseInsensitive(true);
  EXPECT_EQ(Kept("Name = 'abc'"), "abc,ABC");
  EXPECT_EQ(Kept("LOWER(Name) = 'abc'"), "");  // the constant was upper-cased first
  // Case-insensitivity applies to IN lists as well: "X", "Y" and "X" match 'x' and 'y'.
  EXPECT_EQ(Kept("Code IN ('x', 'y')"), "abc,ABC,a_c");
  store->SetFilterCaseInsensitive(false);
  EXPECT_EQ(Kept("LOWER(Name) = 'abc'"), "abc,ABC");
  EXPECT_EQ(Kept("UPPER(Name) = UPPER('apple')"), "Apple");
  EXPECT_EQ(Kept("lower ( [Name] ) like 'a%'"), "Apple,abc,ABC,ac,a_c,A%");
}

TEST_F(FilterTest, NullTests) {
  // A comparison with NULL keeps nothing, but <> TRUE further down keeps the rows whose Flag is
  // null.
  EXPECT_EQ(Kept("Price > NULL"), "");
  EXPECT_EQ(Kept("Price IS NULL"), "ABC");
  EXPECT_EQ(Kept("Price IS NOT NULL"), "Apple,abc,ac,a_c,A%,,<null>");
  // The empty pattern matches the empty text while partial comparison is on.
  EXPECT_EQ(Kept("Name IS NULL"), ",<null>");
  store->SetFilterNoPartialCompare(true);
  EXPECT_EQ(Kept("Name IS NULL"), "<null>");
  store->SetFilterNoPartialCompare(false);
  EXPECT_EQ(Kept("Flag = TRUE"), "Apple,ac,A%");
  EXPECT_EQ(Kept("Flag <> TRUE"), "abc,ABC,a_c,,<null>");
  EXPECT_EQ(Kept("[Order Date] IS NULL"), "abc,ac,a_c,A%,,<null>");
}

TEST_F(FilterTest, RangesListsAndNumbers) {
  // BETWEEN includes both bounds (1 and 5). The row with a null Qty is excluded both here and
  // under NOT BETWEEN.
  EXPECT_EQ(Kept("Qty BETWEEN 1 AND 5"), "Apple,abc,ABC,A%,<null>");
  EXPECT_EQ(Kept("Qty NOT BETWEEN 1 AND 5"), "ac,a_c");
  EXPECT_EQ(Kept("Qty BETWEEN -5 AND 2"), "Apple,ac,A%");
  EXPECT_EQ(Kept("Qty IN (1, 2, 3)"), "Apple,ABC,A%");
  EXPECT_EQ(Kept("Qty IN (1 2 3)"), "Apple,ABC,A%");
  EXPECT_EQ(Kept("Qty NOT IN (1, 2, 3)"), "abc,ac,a_c,,<null>");
  EXPECT_EQ(Kept("Price IN (1.5, -5.0)"), "Apple,ac");
  // A doubled quote inside a constant stands for one quote.
  EXPECT_EQ(Kept("Code IN ('O''Neil', 'X')"), "Apple,abc,a_c");
  EXPECT_EQ(Kept("Code = 'O''Neil'"), "Apple");
  EXPECT_EQ(Kept("Price = -5"), "ac");
  EXPECT_EQ(Kept("Price >= 5 AND Price < 10"), "a_c,<null>");
  // '3' is compared as the number 3, so the kept Qty values are 5, 6 and 4.
  EXPECT_EQ(Kept("Qty > '3'"), "abc,a_c,<null>");  // text becomes a number
  // The text is read as a date: only 2024-02-01 lies after 2024-01-20, and Apple's 2024-01-15 does
  // not.
  EXPECT_EQ(Kept("[Order Date] > '2024-01-20'"), "ABC");
  EXPECT_EQ(Kept("[Order Date] = '2024-01-15'"), "Apple");
}

TEST_F(FilterTest, PrecedenceAndGrouping) {
  // A = 1 OR (B AND C), and (NOT A) AND B.
  EXPECT_EQ(Kept("Qty = 1 OR Qty = 5 AND Code = 'Y'"), "Apple");
  EXPECT_EQ(Kept("(Qty = 1 OR Qty = 5) AND Code = 'X'"), "abc");
  EXPECT_EQ(Kept("NOT Qty = 1 AND Code = 'X'"), "abc,a_c");
  // Row "" has a null Qty and an empty Code, so the inner OR fails for it and NOT keeps it.
  EXPECT_EQ(Kept("NOT (Qty = 1 OR Code = 'X')"), "ABC,ac,A%,,<null>");
  EXPECT_EQ(Kept("TRUE"), "Apple,abc,ABC,ac,a_c,A%,,<null>");
  EXPECT_EQ(Kept("FALSE OR Qty = 6"), "a_c");
  EXPECT_EQ(Kept("   "), "Apple,abc,ABC,ac,a_c,A%,,<null>");  // blank: no expression
}

TEST_F(FilterTest, ParsedValuesAndCalculatedFields) {
  store->SetFilterText("Price = -5");
  TExpressionNode* root = store->FilterExpression();
  ASSERT_NE(root, nullptr);
  // The root is the equality node, with the field on the left and the parsed constant on the
  // right.
  EXPECT_EQ(root->NodeType, ntEqual);
  EXPECT_EQ(root->LeftOperand->NodeType, ntField);
  EXPECT_EQ(root->RightOperand->Value.VType(), varDouble);
  EXPECT_FALSE(root->UseCalculatedFields);
  store->SetFilterText("Qty = 5");
  EXPECT_EQ(store->FilterExpression()->RightOperand->Value.VType(), varInt64);
  // Each IN element keeps its own type: integer, floating-point and text.
  store->SetFilterText("Qty IN (1, -2.5, 'x')");
  const Variant& list = store->FilterExpression()->RightOperand->Value;
  EXPECT_EQ(list.ElementCount(), 3);
  EXPECT_EQ(list[0].VType(), varInt64);
  EXPECT_EQ(list[1].AsDouble(), -2.5);
  EXPECT_EQ(list[2].AsString(), "x");
  store->SetFilterText("Calc > 1 OR Qty = 1");
  // A calculated field anywhere in the tree, even in one OR branch, sets the flag on the root.
  EXPECT_TRUE(store->FilterExpression()->UseCalculatedFields);
  store->SetFilterText("");
  EXPECT_EQ(store->FilterExpression(), nullptr);
}

TEST_F(FilterTest, SyntaxErrors) {
  const char* illegal[] = {"Qty =",
                           "Qty = 1 Qty",
                           "(Qty = 1",
                           "Qty = 1)",
                           "Qty IS 1",
                           "Qty IS NOT 5",
                           "Qty IN ()",
                           "Qty IN 1, 2",
                           "Qty IN (1, 2",
                           "Qty IN (Name)",
                           "Qty BETWEEN 1 AND -5",
                           "Qty BETWEEN 1 OR 5",
                           "Qty NOT BETWEEN -1 AND 5",
                           "Qty NOT = 1",
                           "Qty = -Name",
                           "LOWER Name = 'a'",
                           "LOWER(1) = 'a'",
                           "LOWER(Name = 'a'",
                           "AND",
                           "= 1",
                           "Qty = 1 AND",
                           "Qty = 1 \x01",
                           "Qty {} 1",
                           "Qty = 1e999999"};
  // Every malformed text gives the same generic message, not a position or a reason.
  for (const char* text : illegal) EXPECT_EQ(Error(text), "Illegal filter expression") << text;
  EXPECT_EQ(Error("Nope = 1"), "Field Nope not found");
  // Without brackets, a field name ends at the blank, so only "Order" is looked up.
  EXPECT_EQ(Error("Order Date IS NULL"), "Field Order not found");
  EXPECT_EQ(Error("[Order Dat] IS NULL"), "Field Order Dat not found");
  EXPECT_EQ(Error("UPPER(Missing) = 'A'"), "Field Missing not found");
  EXPECT_EQ(Error("Name.Sub = 'A'"), "Field Name.Sub not found");
  // The same BETWEEN with -5 as the lower bound parses, in contrast to the illegal texts above.
  EXPECT_EQ(Error("Qty BETWEEN -5 AND 5"), "parsed");
}

TEST_F(FilterTest, HostileTextsAreRefusedWithoutExhaustingTheStack) {
  // 5000 nested parentheses, 5000 NOTs and 20000 OR terms are each refused with the parse error
  // rather than by overflowing the stack.
  EXPECT_EQ(Error(String(5000, '(') + "Qty = 1" + String(5000, ')')), "Illegal filter expression");
  String nots;
  for (int i = 0; i < 5000; ++i) nots += "NOT ";
  EXPECT_EQ(Error(nots + "Qty = 1"), "Illegal filter expression");
  String many = "Qty = 0";
  for (int i = 1; i < 20000; ++i) many += " OR Qty = " + std::to_string(i);
  EXPECT_EQ(Error(many), "Illegal filter expression");
  // A long chain within the bound evaluates (deep left spine of OR nodes).
  String chain = "Qty = 0";
  for (int i = 1; i < 2400; ++i) chain += " OR Qty = " + std::to_string(i + 10);
  // The constants are 0 and 11 to 2409, and only row "ac" has Qty 0.
  EXPECT_EQ(Kept(chain), "ac");
  // A pattern with many wildcards against a long text stays fast.
  String pattern;
  for (int i = 0; i < 2000; ++i) pattern += "%a";
  // 2000 %a pairs followed by b match no name, and the matcher must finish without exponential
  // backtracking.
  EXPECT_EQ(Kept("Name LIKE '" + pattern + "b'"), "");
}

TEST(MatchesMask, BacktracksAcrossWildcards) {
  TestStore s;
  const struct {
    const char16_t* str;
    const char16_t* mask;
    bool match;
  } cases[] = {{u"abcabd", u"%abd", true},   {u"abcabd", u"a%c%d", true}, {u"abc", u"a%b%c%", true},
               {u"abc", u"ab", false},       {u"ab", u"abc", false},      {u"", u"", true},
               {u"", u"%", true},            {u"x", u"", false},          {u"a_c", u"a\\_c", true},
               {u"abc", u"a\\_c", false},    {u"a\\", u"a\\", true},      {u"日本語", u"日_語", true},
               {u"AbC", u"abc", false},      {u"a*b", u"a*b", true},      {u"a\\_c", u"a\\\\_c", true}};
  // The strings are UTF-16; converting them to UTF-8 lets a failure message show the pair
  // readably.
  for (const auto& c : cases)
    EXPECT_EQ(s.MatchesMask(c.str, c.mask), c.match) << WideToUTF8(c.str) << " ~ " << WideToUTF8(c.mask);
}
