// Type registry, mapping rules, converter dictionaries and the manager's
// table of built-in conversions.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

using test::Manager;

// ---- statuses ------------------------------------------------------------------------
TEST(ConvertStatus, OrdinalsAndMessages) {
  // Expected ordinal and message for one status.
  struct Row {
    TConvertStatus Status;
    int Ordinal;
    const char* Message;  // for the value text "X"
  };
  const Row rows[] = {
      {csSuccess, 0, ""},
      {csBinaryTruncated, 1, "Binary value is too long: X"},
      {csStringTruncated, 2, "String value is too long: X"},
      {csDataTruncated, 3, "Date or time value was truncated: X"},
      {csFractionTruncated, 4, "Fractional part was truncated: X"},
      {csInvalidBinaryValue, 5, "Invalid binary value: X"},
      {csInvalidBlobValue, 6, "Invalid blob value: X"},
      {csInvalidDataMapping, 7, "Value cannot be converted: X"},
      {csInvalidValueScale, 8, "X has invalid scale"},
      {csValueOverflow, 9, "Value is too long: X"},
      {csValueOutOfRange, 10, "Value is out of range: X"},
      {csInvalidBooleanValue, 11, "X is an invalid boolean value"},
      {csInvalidGUIDValue, 12, "X is an invalid GUID value"},
      {csInvalidIntervalValue, 13, "X is an invalid Interval value"},
      {csInvalidDateTimeValue, 14, "X is an invalid date or time value"},
      {csInvalidSQLTimeStampValue, 15, "X is an invalid SQLTimeStamp value"},
      {csInvalidIntegerValue, 16, "X is an invalid integer value"},
      {csInvalidNumericValue, 17, "X is an invalid numeric value"},
  };
  // The status must fit one byte, and the row count must equal ConvertStatusCount, so a new status
  // needs a new row here.
  static_assert(sizeof(TConvertStatus) == 1);
  ASSERT_EQ(std::size(rows), size_t(ConvertStatusCount));
  for (const Row& r : rows) {
    EXPECT_EQ(int(r.Status), r.Ordinal);
    // The value text "X" is placed in the message; csSuccess gives an empty message.
    EXPECT_EQ(ConvertStatusMessage(r.Status, "X"), r.Message) << r.Ordinal;
  }
}

// A default-constructed error has a fixed message, and ClassName called through a base reference
// still names the derived class.
TEST(DataTypeMappingErrors, ClassesAndDefaultMessage) {
  EXPECT_EQ(EDataTypeMappingError().Message(), "Unexpected data type mapping error");
  const EInvalidDBTypeMapping e("m");
  const EDataTypeMappingError& base = e;
  EXPECT_STREQ(base.ClassName(), "EInvalidDBTypeMapping");
  EXPECT_STREQ(EDataMappingError("x").ClassName(), "EDataMappingError");
}

// ---- type registry ----------------------------------------------------------------------
TEST(DBTypeInfos, AddKeepsFirstAndFindsByNameAndProvider) {
  // Adding a DBType that is already present keeps the first entry, so three adds leave two.
  TDBTypeInfos infos;
  infos.Add(801, "VARCHAR", true, false);
  infos.Add(801, "OTHER", false, false);
  infos.Add(905, "varchar", false, false);
  ASSERT_EQ(infos.Count(), 2);
  EXPECT_EQ(infos.FindTypeInfo(801)->Name, "VARCHAR");
  EXPECT_EQ(infos.FindTypeInfo(999), nullptr);
  // Name lookup ignores case and surrounding spaces, and 0 as the second argument allows any type.
  // A nonzero second argument limits the match: 900 finds 905 and 700 finds nothing.
  EXPECT_EQ(infos.FindTypeInfo("  VarChar ", 0)->DBType, 801);
  EXPECT_EQ(infos.FindTypeInfo("varchar", 900)->DBType, 905);
  EXPECT_EQ(infos.FindTypeInfo("varchar", 700), nullptr);
  // Delete takes an index; entry 0 is type 801.
  infos.Delete(0);
  EXPECT_EQ(infos.FindTypeInfo(801), nullptr);
}

// Check returns an error object or nullptr, with -1 meaning a bound was not given. Required makes
// type 0 an error, and giving a length or scale for a type registered without them is an error.
TEST(DBTypeInfos, CheckReportsEachRuleError) {
  TDBTypeInfos infos;
  infos.Add(801, "INT", false, false);
  infos.Add(802, "DECIMAL", true, true);
  struct Row {
    Word Type;
    Integer LMin, LMax, SMin, SMax;
    bool Required;
    const char* Message;  // nullptr = acceptable
  };
  const Row rows[] = {
      {0, -1, -1, -1, -1, true, "Database type is not defined"},
      {0, -1, -1, -1, -1, false, nullptr},
      {999, -1, -1, -1, -1, false, "Unsupported database type: 999"},
      {801, 10, -1, -1, -1, false, "Length cannot be specified for the \"INT\" database type"},
      {801, -1, -1, -1, 2, false, "Scale cannot be specified for the \"INT\" database type"},
      {802, 1, 10, 0, 4, true, nullptr},
  };
  for (const Row& r : rows) {
    auto error = infos.Check(r.Type, r.LMin, r.LMax, r.SMin, r.SMax, r.Required);
    if (r.Message == nullptr) {
      EXPECT_EQ(error, nullptr);
    } else {
      ASSERT_NE(error, nullptr) << r.Message;
      EXPECT_EQ(error->Message(), r.Message);
    }
  }
}

// ---- rules ---------------------------------------------------------------------------------
class TestManager : public TConverterManager {
 public:
  // Fixed formats, so that date and time rules get known default formats.
  String GetDateFormat() const override { return "yyyy-mm-dd"; }
  String GetTimeFormat() const override { return "hh:nn:ss"; }
  String GetDateTimeFormat() const override { return "yyyy-mm-dd hh:nn:ss"; }
};

class TestRules : public TCRMapRules {
 public:
  // A function-local static gives every TestRules the same manager for the whole test program.
  TConverterManager& GetConverterManager() const override {
    static TestManager manager;
    return manager;
  }
};

class MapRulesTest : public ::testing::Test {
 protected:
  // Add keeps the first entry for a code, so running SetUp before each test leaves the registered
  // names unchanged.
  void SetUp() override {
    DBTypeInfos.Add(8801, "RT_VARCHAR", true, false);
    DBTypeInfos.Add(8802, "RT_INT", false, false);
    DBTypeInfos.Add(8803, "RT_DECIMAL", true, true);
  }
  TestRules Rules;
};

// Without IgnoreInvalidRules an invalid rule throws, with the message from the type check; with it
// AddRule returns nullptr and adds nothing.
TEST_F(MapRulesTest, InvalidRulesRaiseOrAreDropped) {
  EXPECT_THROW(Rules.AddRule("", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, ""), EInvalidDBTypeMapping);
  try {
    Rules.AddRule("", 8802, 10, -1, -1, -1, dtInt32, -1, -1, false, "");
    FAIL();
  } catch (const EInvalidDBTypeMapping& e) {
    EXPECT_EQ(e.Message(), "Length cannot be specified for the \"RT_INT\" database type");
  }
  Rules.IgnoreInvalidRules = true;
  EXPECT_EQ(Rules.AddRule("", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, ""), nullptr);
  EXPECT_EQ(Rules.Count(), 0);
}

TEST_F(MapRulesTest, RuleFieldsAndDefaultFormats) {
  // An empty format on a date, time or timestamp rule takes the manager's format. An explicit
  // format is kept, and non-date types get an empty format.
  TCRMapRule* r = Rules.AddRule("ID", 0, -1, -1, -1, -1, dtDate, 7, 2, true, "");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Format, "yyyy-mm-dd");
  EXPECT_EQ(r->FieldLength, 7);
  EXPECT_EQ(r->FieldScale, 2);
  EXPECT_TRUE(r->IgnoreErrors);
  EXPECT_EQ(Rules.AddRule("A", 0, -1, -1, -1, -1, dtTime, -1, -1, false, "")->Format, "hh:nn:ss");
  EXPECT_EQ(Rules.AddRule("B", 0, -1, -1, -1, -1, dtSQLTimeStamp, -1, -1, false, "")->Format, "yyyy-mm-dd hh:nn:ss");
  EXPECT_EQ(Rules.AddRule("C", 0, -1, -1, -1, -1, dtDate, -1, -1, false, "dd.mm.yy")->Format, "dd.mm.yy");
  EXPECT_EQ(Rules.AddRule("D", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, "")->Format, "");

  // AssignTo fills either a TCRMapRule or the base TMapRule.
  TCRMapRule copy;
  r->AssignTo(copy);
  EXPECT_EQ(copy.DataType, dtDate);
  EXPECT_EQ(copy.FieldName, "ID");
  TMapRule plain;
  r->AssignTo(plain);
  EXPECT_EQ(plain.Format, "yyyy-mm-dd");
}

// The base list has no test manager: a non-date rule is added, but a date rule without a format
// raises EAssertionFailed.
TEST_F(MapRulesTest, BaseListHasNoManagerForDateFormats) {
  TCRMapRules base;
  EXPECT_NE(base.AddRule("X", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, ""), nullptr);
  EXPECT_THROW(base.AddRule("Y", 0, -1, -1, -1, -1, dtDate, -1, -1, false, ""), EAssertionFailed);
}

TEST_F(MapRulesTest, DetectionByNameAndByTypeRanges) {
  // Order matters: two rules for 8801 overlap, and the type-only lookups below expect the earlier
  // one whenever both match.
  Rules.AddRule("", 8801, 1, 255, -1, -1, dtWideString, -1, -1, false, "");
  Rules.AddRule("", 8801, -1, -1, -1, -1, dtMemo, -1, -1, false, "");
  Rules.AddRule("id", 0, -1, -1, -1, -1, dtInt64, -1, -1, false, "");
  Rules.AddRule("price", 8803, -1, -1, 0, 2, dtBCD, -1, -1, false, "");

  // The earlier of two matching type rules wins; a length outside the range falls through.
  EXPECT_EQ(Rules.DetectDBTypeMapRule(8801, 100, -1)->DataType, dtWideString);
  // A length of -1 also matches the 1..255 range rule.
  EXPECT_EQ(Rules.DetectDBTypeMapRule(8801, -1, -1)->DataType, dtWideString);
  EXPECT_EQ(Rules.DetectDBTypeMapRule(8801, 300, -1)->DataType, dtMemo);
  // The "id" rule names no type, so no rule matches 8802 by type.
  EXPECT_EQ(Rules.DetectDBTypeMapRule(8802, -1, -1), nullptr);
  // A rule naming a field also qualifies by type.
  EXPECT_EQ(Rules.DetectDBTypeMapRule(8803, 10, 2)->DataType, dtBCD);
  // Scale 3 is outside the rule's 0..2 range.
  EXPECT_EQ(Rules.DetectDBTypeMapRule(8803, 10, 3), nullptr);

  // Field names match regardless of case, and a rule with type 0 matches any type.
  EXPECT_EQ(Rules.DetectFieldNameMapRule("ID", 8802, -1, -1)->DataType, dtInt64);
  EXPECT_EQ(Rules.DetectFieldNameMapRule("Id", 8801, 5, -1)->DataType, dtInt64);
  // The field name matches but scale 5 is outside 0..2, so nothing is returned.
  EXPECT_EQ(Rules.DetectFieldNameMapRule("PRICE", 8803, 10, 5), nullptr);
  EXPECT_EQ(Rules.DetectFieldNameMapRule("other", 8801, 5, -1), nullptr);
}

// ---- dictionaries ------------------------------------------------------------------------
TEST(ConverterDictionary, HashAndHomeSlot) {
  // The home slot is the hash masked by capacity minus one; with 2048 slots, 108710 & 2047 is 166.
  EXPECT_EQ(TConverterDictionary::Hash(0, 0), 43);
  EXPECT_EQ(TConverterDictionary::Hash(26, 7), 108710);
  EXPECT_EQ(TConverterDictionary::Hash(26, 7) & 2047, 166);
}

// Capacity is the smallest power of two above the request (4 gives 8, 3 gives 4), 0 stays 0, and
// the grow threshold is half the capacity. A negative request throws.
TEST(ConverterDictionary, CapacityRounding) {
  struct Row {
    Integer Asked, Slots;
  };
  for (Row r : {Row{0, 0}, Row{3, 4}, Row{4, 8}, Row{5, 8}, Row{256, 512}, Row{1024, 2048}}) {
    TOnDemandConverterDictionary d(r.Asked);
    EXPECT_EQ(d.Capacity(), r.Slots) << r.Asked;
    EXPECT_EQ(d.GrowThreshold(), r.Slots / 2);
  }
  EXPECT_THROW(TOnDemandConverterDictionary(-1), EDataTypeMappingError);
}

TEST(ConverterDictionary, DuplicatesGrowthClearAndCapacityErrors) {
  // The dictionary starts empty and takes 4 slots on the first Add. A duplicate pair throws and
  // leaves the count at 1.
  TOnDemandConverterDictionary d;
  auto make = [](Word s, Word t) {
    auto* c = new TOnDemandConverter;
    c->SourceDataType = s;
    c->DestDataType = t;
    return c;
  };
  d.Add(make(1, 2));
  EXPECT_EQ(d.Capacity(), 4);
  try {
    d.Add(make(1, 2));
    FAIL();
  } catch (const EDataTypeMappingError& e) {
    EXPECT_EQ(e.Message(), "List does not allow duplicates");
  }
  EXPECT_EQ(d.Count(), 1);
  // Eight entries with the threshold at half the slots need 16 slots, so the table grows from 4
  // through 8 to 16.
  for (Word k = 3; k < 10; ++k) d.Add(make(1, k));
  EXPECT_EQ(d.Count(), 8);
  EXPECT_EQ(d.Capacity(), 16);
  for (Word k = 3; k < 10; ++k) EXPECT_NE(d.FindItem(1, k), nullptr);
  EXPECT_EQ(d.FindItem(2, 1), nullptr);
  // Shrinking below what the current entries need throws.
  EXPECT_THROW(d.SetCapacity(4), EDataTypeMappingError);
  // Clear drops capacity to 0, and the next Add starts again at 4 slots.
  d.Clear();
  EXPECT_EQ(d.Capacity(), 0);
  EXPECT_EQ(d.FindItem(1, 2), nullptr);
  d.Add(make(5, 6));
  EXPECT_EQ(d.Capacity(), 4);
}

TEST(ConverterManager, FetchConvertersMatchRanges) {
  TConverterManager m;
  EXPECT_EQ(m.FetchConverters().Capacity(), 512);
  m.AddFetchConverter(8801, 1, 10, -1, -1, dtString);
  // This overload maps to internal type dtInt32 with Size20 as the length function, which gives 20
  // for an input of 3; the length and scale passed to the lookup do not matter.
  m.AddFetchConverter(8802, dtInt64, dtInt32, &TSizeConverters::Size20, nullptr);
  m.AddFetchConverter(8803, dtFloat);
  EXPECT_NE(m.DetectFetchConverter(8801, 5, -1, dtString), nullptr);
  EXPECT_NE(m.DetectFetchConverter(8801, -1, 3, dtString), nullptr);
  EXPECT_EQ(m.DetectFetchConverter(8801, 11, -1, dtString), nullptr);
  EXPECT_EQ(m.DetectFetchConverter(8801, 5, -1, dtWideString), nullptr);
  const TFetchConverter* c = m.DetectFetchConverter(8802, 99999, 7, dtInt64);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->InternalDataType, dtInt32);
  EXPECT_EQ(c->CalcLength(3), 20);
  EXPECT_EQ(m.DetectFetchConverter(8803, 1, 1, dtFloat)->InternalDataType, dtFloat);
  // The same type, bounds and target added twice throws, but other bounds under the same key are
  // accepted.
  EXPECT_THROW(m.AddFetchConverter(8801, 1, 10, -1, -1, dtString), EDataTypeMappingError);
  m.AddFetchConverter(8801, 11, 20, -1, -1, dtString);  // other bounds, same key
  EXPECT_NE(m.DetectFetchConverter(8801, 15, -1, dtString), nullptr);
}

// Cloning copies each converter of dtGuid to dtXML with the same procedures and size functions.
// The 7 new entries match dtGuid's four text and three byte targets, and cloning again, or adding
// an existing pair, throws.
TEST(ConverterManager, CloneCopiesEverySourceConverter) {
  TConverterManager m;
  const Integer before = m.OnDemandConverters().Count();
  m.CloneOnDemandConverters(dtGuid, dtXML);
  EXPECT_EQ(m.OnDemandConverters().Count(), before + 7);
  const TOnDemandConverter* a = m.DetectOnDemandConverter(dtGuid, dtString);
  const TOnDemandConverter* b = m.DetectOnDemandConverter(dtXML, dtString);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->GetDataConverter, b->GetDataConverter);
  EXPECT_EQ(b->CalcLength, a->CalcLength);
  EXPECT_THROW(m.CloneOnDemandConverters(dtGuid, dtXML), EDataTypeMappingError);
  EXPECT_THROW(m.AddOnDemandConverter(dtInt32, dtInt16, nullptr, nullptr), EDataTypeMappingError);
}

// ---- the built-in table ----------------------------------------------------------------------
// The registered pairs, as the conversion table lists them (written out, not
// derived from the implementation).
const std::vector<Word> N = {dtBoolean, dtInt8,   dtUInt8,    dtInt16,    dtUInt16, dtInt32, dtUInt32, dtInt64,
                             dtUInt64,  dtSingle, dtFloat,    dtCurrency, dtExtended, dtBCD, dtFMTBCD};
const std::vector<Word> D = {dtDate, dtTime, dtDateTime, dtSQLTimeStamp};
const std::vector<Word> S = {dtString, dtExtString, dtWideString, dtExtWideString};
const std::vector<Word> B = {dtBytes, dtVarBytes, dtExtVarBytes};

// Cat joins the groups in order; Without removes every occurrence of t.
std::vector<Word> Cat(std::initializer_list<std::vector<Word>> parts) {
  std::vector<Word> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
std::vector<Word> Without(std::vector<Word> v, Word t) {
  std::erase(v, t);
  return v;
}

// Numeric types convert to every other numeric type, and BCD and FMTBCD to all 15 including
// themselves. Dates convert between their kinds, texts reach everything but memos and blobs, and
// memos and blobs have narrower sets. Each type maps to the sorted-by-key list of its
// destinations.
std::map<Word, std::vector<Word>> ExpectedPairs() {
  std::map<Word, std::vector<Word>> m;
  for (Word n : N) m[n] = Cat({n == dtBCD || n == dtFMTBCD ? N : Without(N, n), S, B, {dtVariant}});
  m[dtDate] = Cat({{dtDateTime, dtSQLTimeStamp}, S, B, {dtVariant}});
  m[dtTime] = Cat({{dtDateTime, dtSQLTimeStamp}, S, B, {dtVariant}});
  m[dtDateTime] = Cat({{dtDate, dtTime, dtSQLTimeStamp}, S, B, {dtVariant}});
  m[dtSQLTimeStamp] = Cat({{dtDate, dtTime, dtDateTime}, S, B, {dtVariant}});
  for (Word s : S) m[s] = Cat({N, D, S, B, {dtVariant, dtGuid}});
  m[dtMemo] = Cat({S, {dtWideMemo, dtBytes}});
  m[dtWideMemo] = Cat({S, {dtMemo, dtBytes}});
  m[dtBlob] = Cat({N, D, S, {dtMemo, dtWideMemo}, B, {dtVariant}});
  for (Word b : B) m[b] = Cat({N, D, S, {dtBlob}, B, {dtVariant, dtGuid}});
  m[dtVariant] = Cat({N, D, S, B});
  m[dtGuid] = Cat({S, B});
  return m;
}

TEST(ConverterManager, RegistersExactlyTheListedPairs) {
  const auto expected = ExpectedPairs();
  size_t total = 0;
  for (const auto& [s, ds] : expected) total += ds.size();
  // 647 = 332 numeric + 42 date and time + 112 text + 12 memo + 29 blob + 87 byte + 26 variant + 7
  // GUID pairs.
  EXPECT_EQ(total, 647u);
  EXPECT_EQ(Manager().OnDemandConverters().Count(), 647);
  // With the threshold at half the slots, 1024 slots allow 512 entries, fewer than 647, so the
  // table needs 2048.
  EXPECT_EQ(Manager().OnDemandConverters().Capacity(), 2048);
  // Every pair up to dtXML is checked, so an unlisted pair that is registered fails as well as a
  // listed pair that is missing.
  for (Word s = 0; s <= dtXML; ++s) {
    const auto it = expected.find(s);
    const std::set<Word> want = it == expected.end() ? std::set<Word>() : std::set<Word>(it->second.begin(), it->second.end());
    for (Word d = 0; d <= dtXML; ++d) {
      const TOnDemandConverter* c = Manager().DetectOnDemandConverter(s, d);
      EXPECT_EQ(c != nullptr, want.count(d) == 1) << s << " -> " << d;
      if (c) {
        EXPECT_NE(c->GetDataConverter, nullptr);
        EXPECT_NE(c->PutDataConverter, nullptr);
      }
    }
  }
}

// A converter named AToB is the get of A to B and the put of B to A, so the two directions share
// functions.
TEST(ConverterManager, ConverterIdentitiesFollowTheNamingRule) {
  auto get = [](Word s, Word d) { return Manager().DetectOnDemandConverter(s, d)->GetDataConverter; };
  auto put = [](Word s, Word d) { return Manager().DetectOnDemandConverter(s, d)->PutDataConverter; };
  // Int32ToInt16 / Int16ToInt32.
  EXPECT_EQ(get(dtInt32, dtInt16), put(dtInt16, dtInt32));
  EXPECT_EQ(put(dtInt32, dtInt16), get(dtInt16, dtInt32));
  // Currency shares the Float members.
  EXPECT_EQ(get(dtInt8, dtCurrency), get(dtInt8, dtFloat));
  EXPECT_EQ(put(dtInt8, dtCurrency), get(dtFloat, dtInt8));
  EXPECT_EQ(get(dtFloat, dtCurrency), &TDataConverters::CopyInt64);
  EXPECT_EQ(put(dtCurrency, dtFloat), &TDataConverters::CopyInt64);
  EXPECT_NE(get(dtCurrency, dtBCD), get(dtFloat, dtBCD));
  EXPECT_EQ(put(dtCurrency, dtBCD), get(dtBCD, dtFloat));
  EXPECT_EQ(get(dtMemo, dtWideMemo), &TDataConverters::CopyPtr);
  EXPECT_EQ(get(dtBlob, dtMemo), &TDataConverters::CopyPtr);
  EXPECT_EQ(get(dtMemo, dtBytes), get(dtBlob, dtBytes));
  EXPECT_EQ(put(dtWideMemo, dtBytes), put(dtBlob, dtBytes));
  EXPECT_EQ(get(dtBlob, dtWideString), get(dtMemo, dtWideString));
  EXPECT_EQ(put(dtBlob, dtExtString), put(dtMemo, dtExtString));
  EXPECT_EQ(get(dtVariant, dtInt8), put(dtInt8, dtVariant));
}

// Every pair's get and put converter, named as the conversion table names
// them: one name must always be one function, and two names two functions,
// so a put wired to the wrong direction or a pair wired to another's
// converter shows up.
TEST(ConverterManager, EveryPairIsWiredByTheNamingRule) {
  // dtCurrency maps to "Float", so Currency pairs are expected to reuse the Float converters.
  const std::map<Word, String> token = {
      {dtBoolean, "Bool"},     {dtInt8, "Int8"},         {dtUInt8, "UInt8"},     {dtInt16, "Int16"},
      {dtUInt16, "UInt16"},    {dtInt32, "Int32"},       {dtUInt32, "UInt32"},   {dtInt64, "Int64"},
      {dtUInt64, "UInt64"},    {dtSingle, "Single"},     {dtFloat, "Float"},     {dtCurrency, "Float"},
      {dtExtended, "Extended"}, {dtBCD, "BCD"},          {dtFMTBCD, "FMTBCD"},   {dtDate, "Date"},
      {dtTime, "Time"},        {dtDateTime, "DateTime"}, {dtSQLTimeStamp, "SQLTimeStamp"},
      {dtString, "AStr"},      {dtExtString, "ExtAStr"}, {dtWideString, "WStr"}, {dtExtWideString, "ExtWStr"},
      {dtMemo, "Memo"},        {dtWideMemo, "WideMemo"}, {dtBlob, "Blob"},       {dtBytes, "Bytes"},
      {dtVarBytes, "VarBytes"}, {dtExtVarBytes, "ExtVarBytes"}, {dtVariant, "Variant"}, {dtGuid, "Guid"},
  };
  // The table's exceptions to the rule: pair -> (get name, put name).
  std::map<std::pair<Word, Word>, std::pair<String, String>> exceptions = {
      {{dtFloat, dtCurrency}, {"CopyInt64", "CopyInt64"}},
      {{dtCurrency, dtFloat}, {"CopyInt64", "CopyInt64"}},
      {{dtCurrency, dtBCD}, {"CurrencyToBCD", "BCDToFloat"}},
      {{dtMemo, dtWideMemo}, {"CopyPtr", "CopyPtr"}},
      {{dtWideMemo, dtMemo}, {"CopyPtr", "CopyPtr"}},
      {{dtBlob, dtMemo}, {"CopyPtr", "CopyPtr"}},
      {{dtBlob, dtWideMemo}, {"CopyPtr", "CopyPtr"}},
      {{dtMemo, dtBytes}, {"BlobToBytes", "BytesToBlob"}},
      {{dtWideMemo, dtBytes}, {"BlobToBytes", "BytesToBlob"}},
  };
  // Blob to text pairs use the Memo names, e.g. MemoToAStr and AStrToMemo.
  for (Word s : S) exceptions[{dtBlob, s}] = {"MemoTo" + token.at(s), token.at(s) + "ToMemo"};

  // byName records the first function seen for each name, and note fails when a later pair with
  // that name brings a different function.
  std::map<String, TConvertProcedure> byName;
  auto note = [&](const String& name, TConvertProcedure proc, Word s, Word d) {
    ASSERT_NE(proc, nullptr) << name;
    const auto [it, added] = byName.emplace(name, proc);
    EXPECT_EQ(it->second, proc) << name << " differs for the pair " << s << " -> " << d;
  };
  for (const auto& [s, ds] : ExpectedPairs())
    for (Word d : ds) {
      const TOnDemandConverter* c = Manager().DetectOnDemandConverter(s, d);
      ASSERT_NE(c, nullptr);
      const auto ex = exceptions.find({s, d});
      // Outside the exceptions, the get is named source To destination and the put destination To
      // source.
      const String getName = ex != exceptions.end() ? ex->second.first : token.at(s) + "To" + token.at(d);
      const String putName = ex != exceptions.end() ? ex->second.second : token.at(d) + "To" + token.at(s);
      note(getName, c->GetDataConverter, s, d);
      note(putName, c->PutDataConverter, s, d);
    }
  EXPECT_EQ(byName.at("CopyInt64"), &TDataConverters::CopyInt64);
  EXPECT_EQ(byName.at("CopyPtr"), &TDataConverters::CopyPtr);
  // Inverting the map fails when one function appears under two names.
  std::map<TConvertProcedure, String> names;
  for (const auto& [name, proc] : byName) {
    const auto [it, added] = names.emplace(proc, name);
    EXPECT_TRUE(added) << name << " and " << it->second << " are one function";
  }
}

// Checks the length and scale size functions of every registered pair.
TEST(ConverterManager, SizeFunctionsOfTheTable) {
  using Z = TSizeConverters;
  struct Expect {
    TCalcSizeFunc Length, Scale;
  };
  // Size rules, in order: BCD to BCD copies both sizes. Numeric, text and byte sources into BCD
  // give Size0 for both. Text or bytes to and from GUID use GuidSize. ANSI copies size, wide into
  // bytes doubles it, and bytes into wide halves it. Everything else has no size functions.
  auto expected = [&](Word s, Word d) -> Expect {
    const bool bcdS = s == dtBCD || s == dtFMTBCD, bcdD = d == dtBCD || d == dtFMTBCD;
    const auto in = [](const std::vector<Word>& g, Word t) { return std::find(g.begin(), g.end(), t) != g.end(); };
    if (bcdS && bcdD) return {&Z::CopySize, &Z::CopySize};
    if (bcdD && (in(N, s) || in(S, s) || in(B, s))) return {&Z::Size0, &Z::Size0};
    if ((d == dtGuid && (in(S, s) || in(B, s))) || (s == dtGuid && (in(S, d) || in(B, d)))) return {&Z::GuidSize, nullptr};
    const bool ansi = s == dtString || s == dtExtString, wide = s == dtWideString || s == dtExtWideString;
    if (ansi && (in(S, d) || in(B, d))) return {&Z::CopySize, nullptr};
    if (wide && in(S, d)) return {&Z::CopySize, nullptr};
    if (wide && in(B, d)) return {&Z::SizeX2, nullptr};
    if (in(B, s) && (d == dtString || d == dtExtString || in(B, d))) return {&Z::CopySize, nullptr};
    if (in(B, s) && (d == dtWideString || d == dtExtWideString)) return {&Z::SizeDiv2, nullptr};
    return {nullptr, nullptr};
  };
  std::map<TCalcSizeFunc, int> counts;
  for (const auto& [s, ds] : ExpectedPairs())
    for (Word d : ds) {
      const TOnDemandConverter* c = Manager().DetectOnDemandConverter(s, d);
      const Expect e = expected(s, d);
      EXPECT_EQ(c->CalcLength, e.Length) << s << " -> " << d;
      EXPECT_EQ(c->CalcScale, e.Scale) << s << " -> " << d;
      ++counts[c->CalcLength];
    }
  // 40 = 13 non-BCD numerics × 2 BCD targets + 4 texts × 2 + 3 byte types × 2.
  EXPECT_EQ(counts[&Z::Size0], 40);
  // 4 BCD-to-BCD pairs, plus 37: 14 ANSI to text or bytes, 8 wide to text and 15 bytes to ANSI or
  // bytes.
  EXPECT_EQ(counts[&Z::CopySize], 4 + 37);
  EXPECT_EQ(counts[&Z::SizeX2], 6);
  EXPECT_EQ(counts[&Z::SizeDiv2], 6);
  EXPECT_EQ(counts[&Z::GuidSize], 14);
  // SizeDiv2 rounds toward zero, so -5 gives -2. GuidSize gives 38, the length of the braced GUID
  // text, for an input of 1.
  EXPECT_EQ(Z::SizeDiv2(-5), -2);
  EXPECT_EQ(Z::GuidSize(1), 38);
}

}  // namespace
}  // namespace varnoth
