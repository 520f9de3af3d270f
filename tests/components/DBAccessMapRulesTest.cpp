/*
 * Tests the component-side data type map rules. It covers the text rule language read by AddRule
 * and AddRules, the type checks applied after parsing, the typed add overloads, copying into
 * provider rules, change counting, and storage through the filer. Before each fixture test, four
 * database type codes are registered in DBTypeInfos, so rule texts can name them. TRuleValues
 * flattens a rule into one comparable value, and ValuesOf fills it. The stored tests write one
 * holder's collection into a property bag and read it back into a second holder.
 */
#include "components/DBAccessMapRules.h"

#include <gtest/gtest.h>

#include "platform/Filer.h"
#include "tests/support/ComponentMapRules.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

// Database type codes used only here. Rules know them only through the fixture's DBTypeInfos
// registration.
constexpr Word kVarChar = 9101, kInt = 9102, kDecimal = 9103, kDouble = 9104;


class MapRules : public ::testing::Test {
 protected:
  // The two flags match what the tests below accept: RLS_INT (false, false) refuses a length,
  // RLS_VARCHAR (true, false) accepts a length but refuses a scale, and RLS_DECIMAL (true, true)
  // takes both.
  void SetUp() override {
    DBTypeInfos.Add(kVarChar, "RLS_VARCHAR", true, false);
    DBTypeInfos.Add(kInt, "RLS_INT", false, false);
    DBTypeInfos.Add(kDecimal, "RLS_DECIMAL", true, true);
    // A name with spaces, so a multi-word database type must be read whole, as in "RLS DOUBLE
    // PRECISION -> Float".
    DBTypeInfos.Add(kDouble, "RLS DOUBLE PRECISION", false, false);
  }
  // A fresh collection for each test. Table-driven tests build their own collection per case
  // instead.
  test::TComponentMapRules Rules;
};

// Every value a rule carries. -1 marks an unset bound, length or scale. A rule keyed on a field
// name keeps DBType 0, and one keyed on a database type keeps FieldName empty.
struct TRuleValues {
  String FieldName{};
  Word DBType = 0;
  Integer DBLengthMin = -1, DBLengthMax = -1, DBScaleMin = -1, DBScaleMax = -1;
  TFieldType FieldType = ftUnknown;
  Integer FieldLength = -1, FieldScale = -1;
  bool IgnoreErrors = false;
  String Format{};
  // Defaulted equality lets EXPECT_EQ compare whole rules, and operator<< below prints both sides
  // on a mismatch.
  bool operator==(const TRuleValues&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TRuleValues& v) {
  return os << "[" << v.FieldName << "] " << v.DBType << " (" << v.DBLengthMin << ".." << v.DBLengthMax << ", "
            << v.DBScaleMin << ".." << v.DBScaleMax << ") -> " << int(v.FieldType) << " (" << v.FieldLength << ", "
            << v.FieldScale << ") '" << v.Format << "' " << v.IgnoreErrors;
}

// The braced list is positional aggregate initialisation, so its order must follow the members of
// TRuleValues. Swapping two entries would silently pair the wrong values. FieldType is read
// through a method, while the rest are fields.
TRuleValues ValuesOf(const TDAMapRule* rule) {
  return {rule->FieldName,   rule->DBType,      rule->DBLengthMin, rule->DBLengthMax,
          rule->DBScaleMin,  rule->DBScaleMax,  rule->FieldType(), rule->FieldLength,
          rule->FieldScale,  rule->IgnoreErrors, rule->Format};
}

// Each text must yield exactly one rule. Spacing, letter case, an arrow split as "- >", ANY as an
// open bound, and a trailing comma or ';' are all accepted. For example, "RLS_VARCHAR(ANY..255)"
// leaves DBLengthMin at -1 and sets DBLengthMax to 255.
TEST_F(MapRules, ValidRuleTexts) {
  struct TCase {
    const char* Text;
    TRuleValues Expected;
  };
  const TCase cases[] = {
      {"RLS_INT -> Integer", {.DBType = kInt, .FieldType = ftInteger}},
      {"  rls_int->largeint  ", {.DBType = kInt, .FieldType = ftLargeint}},
      {"RLS_VARCHAR(ANY..255) -> String(100)",
       {.DBType = kVarChar, .DBLengthMax = 255, .FieldType = ftString, .FieldLength = 100}},
      {"RLS_DECIMAL ( 1 .. 10 , 0 .. any ) - > BCD ( 10 , 2 )",
       {.DBType = kDecimal, .DBLengthMin = 1, .DBLengthMax = 10, .DBScaleMin = 0, .FieldType = ftBCD,
        .FieldLength = 10, .FieldScale = 2}},
      {"RLS DOUBLE PRECISION -> Float", {.DBType = kDouble, .FieldType = ftFloat}},
      {"[Unit Price] -> FMTBCD(12, 4), '0.0000', IgnoreErrors",
       {.FieldName = "Unit Price", .FieldType = ftFMTBcd, .FieldLength = 12, .FieldScale = 4,
        .IgnoreErrors = true, .Format = "0.0000"}},
      {"[d]->DateTime, 'yyyy-mm-dd' ignoreerrors",
       {.FieldName = "d", .FieldType = ftDateTime, .IgnoreErrors = true, .Format = "yyyy-mm-dd"}},
      {"[d]->Date,IgnoreErrors", {.FieldName = "d", .FieldType = ftDate, .IgnoreErrors = true}},
      {"[d]->Date, 'dd.mm.yyyy',", {.FieldName = "d", .FieldType = ftDate, .Format = "dd.mm.yyyy"}},
      {"[d]->Date,", {.FieldName = "d", .FieldType = ftDate}},
      {"RLS_INT -> Integer;", {.DBType = kInt, .FieldType = ftInteger}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // A local collection per case, so a count of 1 reflects only this text.
    test::TComponentMapRules rules;
    // RaisedMessage yields an empty string when nothing is raised, so a parse failure appears here
    // with its message.
    ASSERT_EQ(test::RaisedMessage([&] { rules.AddRule(c.Text); }), "");
    ASSERT_EQ(rules.Count(), 1);
    EXPECT_EQ(ValuesOf(rules.Items(0)), c.Expected);
  }
}

// One case per error the parser reports, each with its exact message. In "RLS_INT; -> Integer" the
// ';' ends the rule before the arrow. 4294967296 is 2^32, past a 32-bit integer, so it is refused
// as an integer value. An unknown field type is reported with all its words, as "Str ing" shows.
TEST_F(MapRules, EachErrorOfTheRuleLanguage) {
  struct TCase {
    const char* Text;
    const char* Message;
  };
  const TCase cases[] = {
      {"RLS_INT", "Unexpected end of data type map rule expression"},
      {"RLS_INT -", "Unexpected end of data type map rule expression"},
      {"RLS_INT ->", "Unexpected end of data type map rule expression"},
      {"RLS_INT; -> Integer", "Unexpected end of data type map rule expression"},
      {"[name", "Unexpected end of data type map rule expression"},
      {"RLS_VARCHAR(1..", "Unexpected end of data type map rule expression"},
      {";", "Unexpected end of data type map rule expression"},
      {"[a] = Integer", "Expected \"-\" instead of \"=\" in data type map rule expression"},
      {"RLS_INT -= Integer", "Expected \">\" instead of \"=\" in data type map rule expression"},
      {"RLS_VARCHAR(1.5) -> String", "Expected \"Integer value\" instead of \"1.5\" in data type map rule expression"},
      {"RLS_VARCHAR(1:5) -> String", "Expected \".\" instead of \":\" in data type map rule expression"},
      {"RLS_VARCHAR(1..5] -> String", "Expected \")\" instead of \"]\" in data type map rule expression"},
      {"RLS_VARCHAR(x..5) -> String", "Expected \"Integer value\" instead of \"x\" in data type map rule expression"},
      {"RLS_VARCHAR(4294967296..5) -> String",
       "Expected \"Integer value\" instead of \"4294967296\" in data type map rule expression"},
      {"RLS_VARCHAR(''..5) -> String", "Invalid data type map rule expression"},
      {"[a] -> String(10 x", "Expected \")\" instead of \"x\" in data type map rule expression"},
      {"[a] -> String(10, 2, 3)", "Expected \")\" instead of \",\" in data type map rule expression"},
      {"[a] -> String, 5", "Expected \"IgnoreErrors\" instead of \"5\" in data type map rule expression"},
      {"[a] -> String, 'f', x", "Expected \"IgnoreErrors\" instead of \"x\" in data type map rule expression"},
      {"[a] -> String(5) x", "Expected \"End of Rule\" instead of \"x\" in data type map rule expression"},
      {"[a] -> String, IgnoreErrors 'f'",
       "Expected \"End of Rule\" instead of \"f\" in data type map rule expression"},
      {"NO_SUCH_TYPE -> String", "Unsupported database type: NO_SUCH_TYPE"},
      {"[a] -> Text", "Unsupported field type: Text"},
      {"[a] -> Str ing", "Unsupported field type: Str ing"},
      {"[a] -> \x01", "Invalid data type map rule expression"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    test::TComponentMapRules rules;
    try {
      // AddRules is used so that texts containing ';' take the multi-rule path.
      rules.AddRules(c.Text);
      // Reached only when the text raised nothing.
      ADD_FAILURE() << "no error";
    } catch (const EInvalidMapRuleExpression& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // A text that fails leaves the collection empty.
    EXPECT_EQ(rules.Count(), 0);
  }
}

TEST_F(MapRules, CheckedRulesRaiseOrAreDropped) {
  // A rule the language accepts can still be invalid for its types.
  EXPECT_EQ(test::RaisedMessage([&] { Rules.AddRule("RLS_INT(1..2) -> Integer"); }),
            "Length cannot be specified for the \"RLS_INT\" database type");
  // Problems on the database side raise EInvalidDBTypeMapping, and problems on the field side
  // raise EInvalidFieldTypeMapping. The typed adds below are checked as well, and the ftCursor
  // message shows the type as its number.
  EXPECT_THROW(Rules.AddRule("RLS_VARCHAR(1..2, 0..1) -> String"), EInvalidDBTypeMapping);
  EXPECT_THROW(Rules.AddRule("RLS_INT -> Integer(4)"), EInvalidFieldTypeMapping);
  EXPECT_EQ(test::RaisedMessage([&] { Rules.AddFieldNameRule("a", ftCursor, false, ""); }),
            "Unsupported field type: 22");
  EXPECT_EQ(test::RaisedMessage([&] { Rules.AddDBTypeRule(0, ftString, false, ""); }),
            "Database type is not defined");
  EXPECT_EQ(Rules.Count(), 0);

  // With the flag on, each rule that fails its checks is skipped and the others are kept: of the
  // three rules, only the Largeint one remains.
  Rules.SetIgnoreInvalidRules(true);
  EXPECT_NO_THROW(Rules.AddRules("RLS_INT(1..2) -> Integer; RLS_INT -> Integer(4); RLS_INT -> Largeint"));
  ASSERT_EQ(Rules.Count(), 1);
  EXPECT_EQ(Rules.Items(0)->FieldType(), ftLargeint);
  // Only rules that check badly are dropped; bad text still raises.
  EXPECT_THROW(Rules.AddRules("RLS_INT -> "), EInvalidMapRuleExpression);
}

// Empty or blank text adds nothing and raises nothing. AddRules splits at ';', ignores spaces
// around separators, and makes no empty rule from a trailing ';'.
TEST_F(MapRules, SeveralRulesAndEmptyTexts) {
  Rules.AddRules("");
  Rules.AddRules("  ");
  Rules.AddRule("");
  EXPECT_EQ(Rules.Count(), 0);
  Rules.AddRules("RLS_INT -> Integer; [a] -> String(5);RLS_VARCHAR(0..10) -> WideString ; ");
  ASSERT_EQ(Rules.Count(), 3);
  EXPECT_EQ(Rules.Items(1)->FieldName, "a");
  EXPECT_EQ(Rules.Items(2)->FieldType(), ftWideString);
  // AddRule reads one rule only.
  Rules.AddRule("[b] -> Integer; [c] -> Integer");
  // Only "[b]" was added, taking the count from 3 to 4.
  EXPECT_EQ(Rules.Count(), 4);
}

// Overloads that omit the scale, or the DB bounds, leave those values at -1. The second call gives
// DBScaleMin, DBScaleMax and FieldScale of -1. The field-name overload leaves DBType at 0 and all
// DB bounds at -1.
TEST_F(MapRules, TypedAddsFillWhatTheyDoNotTake) {
  Rules.AddDBTypeRule(kDecimal, 1, 10, 0, 4, ftFMTBcd, 12, 4, true, "0.00");
  Rules.AddDBTypeRule(kVarChar, 0, 100, ftString, 50, false, "");
  Rules.AddFieldNameRule("x", ftBCD, 8, false, "");
  ASSERT_EQ(Rules.Count(), 3);
  EXPECT_EQ(ValuesOf(Rules.Items(0)), (TRuleValues{"", kDecimal, 1, 10, 0, 4, ftFMTBcd, 12, 4, true, "0.00"}));
  EXPECT_EQ(ValuesOf(Rules.Items(1)), (TRuleValues{"", kVarChar, 0, 100, -1, -1, ftString, 50, -1, false, ""}));
  EXPECT_EQ(ValuesOf(Rules.Items(2)), (TRuleValues{"x", 0, -1, -1, -1, -1, ftBCD, 8, -1, false, ""}));
}

// WriteTo replaces what the provider held: the earlier kInt rule is gone and the count is 2.
// IgnoreInvalidRules is carried over. Field types become provider data types, e.g. Largeint
// becomes dtInt64, and WideString becomes whatever TDAFieldTypeMap gives for it.
TEST_F(MapRules, WrittenIntoTheProviderRulesAsDataTypes) {
  Rules.AddRules("RLS_VARCHAR(0..20) -> WideString(20); [n] -> Largeint, IgnoreErrors");
  Rules.SetIgnoreInvalidRules(true);
  test::TProviderMapRules provider;
  provider.AddRule("", kInt, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
  Rules.WriteTo(provider);
  ASSERT_EQ(provider.Count(), 2);
  EXPECT_TRUE(provider.IgnoreInvalidRules);
  EXPECT_EQ(provider.Items(0)->DBType, kVarChar);
  EXPECT_EQ(provider.Items(0)->DataType, TDAFieldTypeMap::Instance()->GetDataType(ftWideString, 0));
  EXPECT_EQ(provider.Items(0)->FieldLength, 20);
  EXPECT_EQ(provider.Items(1)->FieldName, "n");
  EXPECT_EQ(provider.Items(1)->DataType, dtInt64);
  EXPECT_TRUE(provider.Items(1)->IgnoreErrors);
}

// Changes counts the collection's change notifications. Adding a rule, setting a different field
// type and clearing each add one; setting the same field type adds none. AssignTo replaces the
// target's rules, so "[z]" is gone.
TEST_F(MapRules, EveryChangeDropsTheConnection) {
  Rules.AddRule("RLS_INT -> Integer");
  EXPECT_EQ(Rules.Changes, 1);
  Rules.Items(0)->SetFieldType(ftLargeint);
  EXPECT_EQ(Rules.Changes, 2);
  Rules.Items(0)->SetFieldType(ftLargeint);  // no change
  EXPECT_EQ(Rules.Changes, 2);

  test::TComponentMapRules copy;
  copy.SetIgnoreInvalidRules(true);
  copy.AddRule("[z] -> String");
  Rules.AssignTo(copy);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Items(0)->FieldType(), ftLargeint);
  EXPECT_GE(copy.Changes, 2);
  EXPECT_TRUE(copy.IgnoreInvalidRules());  // not copied
  Rules.Clear();
  EXPECT_EQ(Rules.Changes, 3);
}

TEST_F(MapRules, FieldTypesBeyondTheStandardOnesAreStoredApart) {
  // A standard type such as ftSingle is kept as FieldType. After WriteExtFieldType sets a value
  // outside the standard ones (52 here), the rule stores it as ExtFieldType instead.
  // ReadExtFieldType and WriteExtFieldType carry that value to another rule unchanged.
  TDAMapRule* rule = Rules.DoAddRule("a", 0, -1, -1, -1, -1, ftSingle, -1, -1, false, "");
  EXPECT_TRUE(rule->IsFieldTypeStored());
  rule->WriteExtFieldType(52);
  EXPECT_FALSE(rule->IsFieldTypeStored());
  EXPECT_TRUE(rule->IsExtFieldTypeStored());
  const Integer stored = rule->ReadExtFieldType();
  TDAMapRule* loaded = Rules.DoAddRule("a", 0, -1, -1, -1, -1, ftUnknown, -1, -1, false, "");
  loaded->WriteExtFieldType(stored);
  EXPECT_EQ(int(loaded->FieldType()), 52);
}

// The rules as a stored collection property, written and read by the filer.
class TRulesHolder : public TComponent {
 public:
  TRulesHolder() : TComponent(nullptr) {}
  // Registers "MapRules" with a reader lambda and a writer lambda that stream the whole collection
  // through the filer.
  void DefineProperties(TFiler* Filer) override {
    Filer->DefineProperty(
        "MapRules", [this](TReader& R) { R.ReadCollection(&Rules); }, [this](TWriter& W) { W.WriteCollection(&Rules); },
        true);
  }
  test::TComponentMapRules Rules;
};

// For each type, two rules are written and the bag is checked for which key holds the type.
// ftUnknown stores neither key, a standard type stores FieldType, and 52 and 60 store ExtFieldType
// as Int64. The bag is then read into a holder that already has one rule; that rule is replaced by
// exactly the two written ones, compared value by value.
TEST(MapRulesStored, EveryValueRoundTripsAndOwnFieldTypesGoToExtFieldType) {
  struct Case {
    TFieldType type;
    bool ext;
  };
  const Case cases[] = {{ftUnknown, false}, {ftLargeint, false}, {ftSingle, false},
                        {TFieldType(52), true}, {TFieldType(60), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    TRulesHolder source;
    source.Rules.DoAddRule("price", 0, -1, -1, -1, -1, c.type, 10, 2, true, "0.00");
    source.Rules.DoAddRule("", 3, 0, 255, 1, 4, ftString, -1, -1, false, "");
    TPropertyBag bag;
    WriteComponentProperties(source, bag);
    const TPropertyBag& first = std::get<TStoredCollection>(*bag.Find("MapRules")).Items.at(0);
    EXPECT_EQ(first.Contains("ExtFieldType"), c.ext);
    EXPECT_EQ(first.Contains("FieldType"), !c.ext && c.type != ftUnknown);
    if (c.ext) {
      EXPECT_EQ(std::get<Int64>(*first.Find("ExtFieldType")), int(c.type));
    }

    TRulesHolder target;
    target.Rules.DoAddRule("old", 0, -1, -1, -1, -1, ftString, -1, -1, false, "");
    // Reset, so the counter measures only the read.
    target.Rules.Changes = 0;
    ReadComponentProperties(target, bag);
    ASSERT_EQ(target.Rules.Count(), 2);
    EXPECT_EQ(target.Rules.Changes, 1);  // the connection is dropped once, not per value
    for (Integer i = 0; i < 2; ++i) {
      const TDAMapRule* a = source.Rules.Items(i);
      const TDAMapRule* b = target.Rules.Items(i);
      EXPECT_EQ(b->FieldName, a->FieldName);
      EXPECT_EQ(b->DBType, a->DBType);
      EXPECT_EQ(b->DBLengthMin, a->DBLengthMin);
      EXPECT_EQ(b->DBLengthMax, a->DBLengthMax);
      EXPECT_EQ(b->DBScaleMin, a->DBScaleMin);
      EXPECT_EQ(b->DBScaleMax, a->DBScaleMax);
      EXPECT_EQ(b->FieldType(), a->FieldType());
      EXPECT_EQ(b->FieldLength, a->FieldLength);
      EXPECT_EQ(b->FieldScale, a->FieldScale);
      EXPECT_EQ(b->IgnoreErrors, a->IgnoreErrors);
      EXPECT_EQ(b->Format, a->Format);
    }
  }
}

// Each case stores one bad value in a one-item collection. The bad value is either the wrong
// variant kind (a string, a nested collection, an Int64 for a bool) or a number outside what the
// property takes (DBType 65536, DBLengthMin 2^32, a negative FieldType, ExtFieldType 256, or 52
// under FieldType).
TEST(MapRulesStored, BadStoredValuesAreRefused) {
  struct Case {
    const char* name;
    TStoredValue value;
  };
  const Case cases[] = {
      {"FieldType", Int64(52)},      {"FieldType", Int64(-1)},        {"ExtFieldType", Int64(256)},
      {"ExtFieldType", String("x")}, {"DBType", Int64(65536)},        {"DBLengthMin", Int64(1) << 32},
      {"IgnoreErrors", Int64(1)},    {"FieldName", TStoredCollection{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStoredCollection rules;
    rules.Items.resize(1);
    rules.Items[0].Put(c.name, c.value);
    TPropertyBag bag;
    bag.Put("MapRules", rules);
    TRulesHolder target;
    EXPECT_EQ(test::RaisedMessage([&] { ReadComponentProperties(target, bag); }), "Invalid property value");
    // UpdateCount is back to 0 after the failed read.
    EXPECT_EQ(target.Rules.UpdateCount(), 0);
  }
}

}  // namespace
}  // namespace varnoth
