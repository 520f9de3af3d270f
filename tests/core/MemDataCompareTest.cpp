/*
 * Tests the store's comparison routines at three levels: bare 8-bit text, wide text and byte
 * values under option sets; two records' values of the same field; and a text value against a
 * field of another type. Text and byte cases are tables of value, field text, options and expected
 * sign, and each row runs through one loop. Field comparisons write into Rec buffers of the shared
 * CmpStore with PutField, PutFieldAsVariant or raw memcpy, then compare through the field
 * descriptor. Tests that change store flags or the process collation locale set them back before
 * ending, so later tests start from the defaults.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "MemDataTestStore.h"
#include "core/MemData.h"
#include "platform/Collation.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"

using namespace varnoth;
using varnoth::test::Rec;
using varnoth::test::TestStore;

namespace {

// Option sets shared by the cases; kNone is the empty default, and the tables join sets with +
// (for example kPart + kCI).
const TCompareOptions kNone{};
const TCompareOptions kCI{coCaseInsensitive};
const TCompareOptions kKey{coPartialKey};
const TCompareOptions kPart{coPartialCompare};
const TCompareOptions kOrd{coOrdinalCompare};

// Turns a UTF-8 literal into the 8-bit code-page text that CompareStrValues takes, so non-ASCII
// letters reach it in that form.
AnsiString A(const char* utf8) { return StringToAnsi(utf8); }

}  // namespace

// kKey lets a shorter value match a field that starts with it ("ab" against "abc" gives 0), while
// a longer value sorts after ("abcd" gives 1); kPart matches the value anywhere in the field ("bc"
// in "abcd"), and only with kCI does "BC" match too.
TEST(CompareText, PartialAndCaseOptionsOfEightBitText) {
  TestStore s;
  const struct {
    const char* v;
    const char* f;
    TCompareOptions o;
    Integer r;
  } cases[] = {
      {"abc", "ABC", kCI, 0},
      {"ab", "abc", kKey, 0},
      {"abcd", "abc", kKey, 1},
      {"", "abc", kKey, -1},  // an empty value is compared with the whole field text
      {"", "", kKey, 0},
      {"bc", "abcd", kPart, 0},
      {"BC", "abcd", kPart, 1},
      {"BC", "abcd", kPart + kCI, 0},
      {"ÄB", "xäbx", kPart + kCI, 0},
      {"abd", "abc", kNone, 1},
      {"Zebra", "Äpfel", kNone, 1},  // the locale puts Ä with A
      {"Zebra", "Äpfel", kOrd, -1},  // ordinal: 'Z' < 0xC4
      {"äpfel", "ÄPFEL", kCI, 0},
  };
  // Streaming both texts into the failure message shows which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(s.CompareStrValues(A(c.v), A(c.f), c.o), c.r) << c.v << " vs " << c.f;
  // Without kCI case matters; only inequality is checked, not which side sorts first.
  EXPECT_NE(s.CompareStrValues("abc", "ABC", kNone), 0);
  EXPECT_EQ(s.InternalAnsiStrComp("a", "b", kNone), -1);
  EXPECT_EQ(s.InternalAnsiStrComp("b", "a", kOrd), 1);
}

// Unlike the 8-bit table, where an empty value against "abc" gave -1, an empty wide value with
// kKey equals any field.
TEST(CompareText, WideTextWithNonAsciiCharacters) {
  TestStore s;
  const struct {
    const char16_t* v;
    const char16_t* f;
    TCompareOptions o;
    Integer r;
  } cases[] = {
      {u"", u"anything", kKey, 0},  // an empty wide value equals everything
      {u"Straße", u"straße und mehr", kKey + kCI, 0},
      {u"Straße und mehr!", u"Straße", kKey, 1},
      {u"日本", u"日本語", kKey, 0},
      {u"ÉCOLE", u"école", kCI, 0},
      {u"école", u"ecole", kNone, 1},
      {u"ω", u"Ω", kCI, 0},
      {u"語", u"x語y", kPart, 0},
      {u"b", u"ä", kOrd, -1},
      {u"b", u"ä", kNone, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.CompareWideStrValues(c.v, c.f, c.o), c.r) << WideToUTF8(c.v) << " vs " << WideToUTF8(c.f);
}

// kPart searches the field for the value: v1 {2,3} lies in v2 {1,2,3} at index 1. kKey is a prefix
// test: v3 {1,2} starts v2 and gives 0, but v1 begins with 2 against 1 and gives 1.
TEST(CompareBinary, PartialAndFullComparisons) {
  TestStore s;
  const Byte v1[] = {2, 3}, v2[] = {1, 2, 3}, v3[] = {1, 2}, v4[] = {0xFF};
  EXPECT_EQ(s.CompareBinValues(v1, 2, v2, 3, kPart), 0);  // match at the last position
  EXPECT_EQ(s.CompareBinValues(v2, 3, v2, 3, kPart), 0);
  EXPECT_EQ(s.CompareBinValues(v2, 3, v1, 2, kPart), 1);
  EXPECT_EQ(s.CompareBinValues(v3, 2, v2, 3, kKey), 0);
  EXPECT_EQ(s.CompareBinValues(v1, 2, v2, 3, kKey), 1);
  EXPECT_EQ(s.CompareBinValues(v3, 2, v2, 3, kNone), -1);  // equal prefix: the shorter is less
  EXPECT_EQ(s.CompareBinValues(v4, 1, v2, 3, kNone), 1);   // bytes are unsigned
}

namespace {
// Built once, on the first call, and never freed; the tests share its field layout and each makes
// its own Rec buffers. FX, the spec with the extra true flag, is the field that SetTrimFixedChar
// affects below.
TestStore& CmpStore() {
  static TestStore* s = [] {
    auto* st = new TestStore({{"I", dtInt32},
                              {"F", dtFloat},
                              {"DT", dtDateTime},
                              {"FB", dtFMTBCD},
                              {"S", dtString, 10},
                              {"ES", dtExtString, 10},
                              {"W", dtWideString, 10},
                              {"U", dtUInt16},
                              {"B", dtBoolean},
                              {"VB", dtVarBytes, 4},
                              {"V", dtVariant},
                              {"BCD", dtBCD},
                              {"G", dtGuid},
                              {"FX", dtString, 5, fdkData, true},
                              {"M", dtMemo}});
    // Runs after the specs are given and before any F lookup or Rec buffer uses the store.
    st->InitFields();
    return st;
  }();
  return *s;
}
}  // namespace

// Two fresh records are both null and compare equal. A null sorts before a set value, and
// coInvertNullOrder flips that in both argument orders.
TEST(CompareFields, NullsSortFirstUnlessInverted) {
  TestStore& s = CmpStore();
  Rec a(s), b(s);
  TFieldDesc* f = s.F("I");
  EXPECT_EQ(s.CompareFields(a.p(), b.p(), f, kNone), 0);
  const Integer v = 5;
  s.PutField(f, b.p(), &v);
  EXPECT_EQ(s.CompareFields(a.p(), b.p(), f, kNone), -1);
  EXPECT_EQ(s.CompareFields(a.p(), b.p(), f, TCompareOptions{coInvertNullOrder}), 1);
  EXPECT_EQ(s.CompareFields(b.p(), a.p(), f, kNone), 1);
  EXPECT_EQ(s.CompareFields(b.p(), a.p(), f, TCompareOptions{coInvertNullOrder}), -1);
  const Integer w = 9;
  s.PutField(f, a.p(), &w);
  EXPECT_EQ(s.CompareFields(a.p(), b.p(), f, kNone), 1);
}

TEST(CompareFields, ValuesOfEachKind) {
  TestStore& s = CmpStore();
  Rec a(s), b(s);
  auto cmp = [&](const char* field) { return s.CompareFields(a.p(), b.p(), s.F(field), kNone); };
  auto putV = [&](const char* field, const Variant& va, const Variant& vb) {
    s.PutFieldAsVariant(s.F(field), a.p(), va);
    s.PutFieldAsVariant(s.F(field), b.p(), vb);
  };
  putV("F", 0.1 + 0.2, 0.3);
  // 0.1 + 0.2 is not exactly 0.3 as a double, and the float comparison does not round.
  EXPECT_NE(cmp("F"), 0);  // no tolerance for doubles
  const TDateTime t = EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 6);
  // The slots are written as raw doubles with memcpy, and their null flags are cleared by hand, so
  // no conversion comes between the test and the bytes compared.
  double x = t, y = t + 0.5 / MSecsPerDay;
  std::memcpy(a.bytes() + s.F("DT")->Offset(), &x, 8);
  std::memcpy(b.bytes() + s.F("DT")->Offset(), &y, 8);
  s.SetNull(s.F("DT"), a.p(), false);
  s.SetNull(s.F("DT"), b.p(), false);
  // Half a millisecond apart compares equal, while two milliseconds apart gives -1, so date-times
  // do not compare as exact doubles.
  EXPECT_EQ(cmp("DT"), 0);  // half a millisecond apart
  y = t + 2.0 / MSecsPerDay;
  std::memcpy(b.bytes() + s.F("DT")->Offset(), &y, 8);
  EXPECT_EQ(cmp("DT"), -1);
  // FMTBCD compares by number: -0.5 against -0.25 gives -1, while as text "-0.5" would sort after
  // "-0.25".
  putV("FB", String("0.5"), String("0.25"));
  EXPECT_EQ(cmp("FB"), 1);
  putV("FB", String("-0.5"), String("-0.25"));
  EXPECT_EQ(cmp("FB"), -1);
  putV("U", 65535, 1);
  EXPECT_EQ(cmp("U"), 1);  // unsigned
  putV("B", false, true);
  EXPECT_EQ(cmp("B"), -1);
  putV("VB", TBytes{1, 2}, TBytes{1, 2, 0});
  EXPECT_EQ(cmp("VB"), -1);
  // Collation puts Ä with A, before "Birne"; ordinal order would put it after B.
  putV("S", String("Äpfel"), String("Birne"));
  EXPECT_EQ(cmp("S"), -1);
  putV("ES", String("b"), String("a"));
  EXPECT_EQ(cmp("ES"), 1);
  putV("W", String("é"), String("f"));
  EXPECT_EQ(cmp("W"), -1);
  putV("V", 3, 4.5);
  EXPECT_EQ(cmp("V"), -1);  // numeric variants by value
  putV("V", String("b"), 1);
  EXPECT_EQ(cmp("V"), 1);  // a string against a number: as texts ("b" > "1")
  putV("V", TBytes{1}, Null());
  EXPECT_EQ(cmp("V"), 1);
  putV("BCD", 1.5, 1.25);
  EXPECT_EQ(cmp("BCD"), 1);
}

// Against a number field the value compares as text: "5" against 42 gives 1. A GUID matches
// without case, and memo fields take kCI and kKey.
TEST(CompareFieldValue, TextAgainstOtherFieldKinds) {
  TestStore& s = CmpStore();
  Rec r(s);
  auto text = [&](const char* v, const char* field, TCompareOptions o = {}) {
    return s.CompareFieldValue(v, dtString, s.F(field), r.p(), o);
  };
  const Integer i = 42;
  s.PutField(s.F("I"), r.p(), &i);
  EXPECT_EQ(text("42", "I"), 0);
  EXPECT_EQ(text("5", "I"), 1);  // as texts: "5" > "42"
  s.PutFieldAsVariant(s.F("BCD"), r.p(), 2.5);
  EXPECT_EQ(text("2.5", "BCD"), 0);
  s.PutFieldAsVariant(s.F("G"), r.p(), String("{ABC}"));
  EXPECT_EQ(text("{abc}", "G"), 0);  // GUIDs compare without case
  // FX keeps its trailing blanks, so "ab" differs until SetTrimFixedChar trims the field. Trimming
  // ignores the value's own blanks too ("ab  "), and the flag is switched off again because
  // CmpStore is shared.
  s.PutField(s.F("FX"), r.p(), "ab   ");
  EXPECT_NE(text("ab", "FX"), 0);
  s.SetTrimFixedChar(true);
  EXPECT_EQ(text("ab", "FX"), 0);
  EXPECT_EQ(text("ab  ", "FX"), 0);
  s.SetTrimFixedChar(false);
  s.PutFieldAsVariant(s.F("M"), r.p(), String("memo"));
  EXPECT_EQ(text("MEMO", "M", kCI), 0);
  EXPECT_EQ(text("mem", "M", kKey), 0);
  const WideString w = u"42";
  EXPECT_EQ(s.CompareFieldValue(w.c_str(), dtWideString, s.F("I"), r.p(), kNone), 0);
  // Values the field type cannot take throw EConvertError; a dtXML value type throws
  // EAssertionFailed instead.
  EXPECT_THROW(s.CompareFieldValue("x", dtString, s.F("B"), r.p(), kNone), EConvertError);
  EXPECT_THROW(s.CompareFieldValue(w.c_str(), dtWideString, s.F("G"), r.p(), kNone), EConvertError);
  EXPECT_THROW(s.CompareFieldValue(&i, dtXML, s.F("I"), r.p(), kNone), EAssertionFailed);
}

// The locale is saved and put back so later tests keep their collation; "Äpple" against "Zebra"
// flips from 1 under "sv" to -1 under "de".
TEST(CompareFieldValue, CollationFollowsTheProcessLocale) {
  TestStore s;
  const String saved = GetCollationLocale();
  SetCollationLocale("sv");  // Swedish sorts Ä after Z
  EXPECT_EQ(s.CompareWideStrValues(u"Äpple", u"Zebra", kNone), 1);
  SetCollationLocale("de");
  EXPECT_EQ(s.CompareWideStrValues(u"Äpple", u"Zebra", kNone), -1);
  SetCollationLocale(saved);
}
