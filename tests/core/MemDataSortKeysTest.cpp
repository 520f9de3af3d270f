// The sort through key bytes against the sort through the value comparison:
// the same random rows (nulls, ties, values within the date tolerance, text
// that collates and trims) in two stores, one of each kind, must come out of
// every index in the same order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/CodePages.h"
#include "tests/core/MemDataStoreFixture.h"

namespace varnoth {
namespace {

using test::FieldSpec;
using test::MemStore;
using Strings = std::vector<std::string>;

// Sorts through key bytes (Plain) or through the value comparison.
class SortStore : public MemStore {
 public:
  SortStore(std::vector<FieldSpec> specs, bool plain, bool invertNulls)
      : MemStore(std::move(specs)), Plain(plain), InvertNulls(invertNulls) {}
  bool ComparesValuesPlainly() const override { return Plain; }
  TCompareOptions GetSortOptions(TSortColumn* c) override {
    TCompareOptions o = TData::GetSortOptions(c);
    if (InvertNulls) o.Include(coInvertNullOrder);
    return o;
  }
  using TMemData::SortByKeyBytes;

  bool Plain, InvertNulls;
};

std::vector<FieldSpec> Layout() {
  return {{"ID", dtInt32},           {"I8", dtInt8},         {"I16", dtInt16},
          {"I64", dtInt64},          {"U32", dtUInt32},      {"U64", dtUInt64},
          {"B", dtBoolean},          {"C", dtBCD},           {"F", dtFloat},
          {"G", dtSingle},           {"D", dtDateTime},      {"S", dtString, 12},
          {"SF", dtString, 12, fdkData, true},               {"E", dtExtString, 12},
          {"W", dtWideString, 8},    {"X", dtExtWideString, 8}, {"V", dtVarBytes, 6}};
}
enum Col { ID, I8, I16, I64, U32, U64, B, C, F, G, D, S, SF, E, W, X, V };

// Values from small pools, so that rows tie; texts that differ by case,
// accents, trailing blanks and controls, and UTF-16 units beyond the BMP.
struct Pools {
  std::vector<Int64> Ints{std::numeric_limits<Int64>::min(), -300, -1, 0, 1, 2, 255, 70000,
                          std::numeric_limits<Int64>::max()};
  std::vector<double> Floats{-1e300, -2.5, -0.0, 0.0, 0.25, 0.75, 1.0, 3.5, 1e300};
  // 0.6 ms apart: neighbours are equal within the tolerance, their neighbours not.
  std::vector<double> Dates{-700.25, -0.0, 0.0, 45000.0, 45000.0 + 0.6 / 86400000, 45000.0 + 1.2 / 86400000,
                            45000.0 + 1.8 / 86400000, 45000.5, 2958465.0};
  Strings Texts{"",   "a",  "A",   "b",   "B",  "ab",  "aB",   "Ab", "\xC3\xA9", "\xC3\x89", "e",  "E",
                "ss", "\xC3\x9F", "a ", "a  ", "a\t", "a\x01", "o-p", "op", "-",  "1",  "10", "9",
                "\xC3\x86", "ae", "zz"};
  Strings WideOnly{"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", "\xE4\xB8\xAD", "\xD0\x96"};  // U+1F600, U+FF21, U+4E2D, U+0416
};

template <class T>
void Wr(Byte* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

void FillRows(SortStore& s, int rows, unsigned seed, bool withNulls) {
  Pools p;
  std::mt19937 rng(seed);
  auto pick = [&rng](size_t n) { return size_t(rng() % n); };
  void* rec = nullptr;
  s.AllocRecBuf(rec);
  for (int r = 0; r < rows; ++r) {
    s.InitRecord(rec);
    s.CreateComplexFields(rec, true);
    for (Integer c = ID; c <= V; ++c) {
      TFieldDesc* f = s.F(c);
      if (c != ID && withNulls && rng() % 7 == 0) continue;  // stays null
      Byte* slot = s.FieldPtr(rec, f);
      const Int64 i = p.Ints[pick(p.Ints.size())];
      switch (c) {
        case ID: Wr(slot, Integer(r)); break;
        case I8: Wr(slot, ShortInt(i)); break;
        case I16: Wr(slot, SmallInt(i)); break;
        case I64:
        case C: Wr(slot, i); break;
        case U32: Wr(slot, Cardinal(i)); break;
        case U64: Wr(slot, UInt64(i)); break;
        case B: Wr(slot, Byte(rng() % 3)); break;  // any non-zero byte is true
        case F: Wr(slot, p.Floats[pick(p.Floats.size())]); break;
        case G: Wr(slot, float(p.Floats[pick(p.Floats.size())])); break;
        case D: Wr(slot, p.Dates[pick(p.Dates.size())]); break;
        case S:
        case SF:
        case E: {
          const AnsiString a = StringToAnsi(p.Texts[pick(p.Texts.size())] + p.Texts[pick(p.Texts.size())]);
          s.PutField(f, rec, a.c_str());
          break;
        }
        case W:
        case X: {
          const std::string& t = rng() % 4 == 0 ? p.WideOnly[pick(p.WideOnly.size())] : p.Texts[pick(p.Texts.size())];
          const WideString w = UTF8ToWide(t + p.Texts[pick(p.Texts.size())]);
          s.PutField(f, rec, w.c_str());
          break;
        }
        case V: {
          Byte v[8] = {Byte(rng() % 4), 0, Byte(rng() % 3), Byte(rng() % 3), Byte(rng() % 3), Byte(rng() % 3)};
          std::memcpy(slot, v, 2 + v[0]);
          break;
        }
      }
      *s.NullPtr(rec, f) = 0;
    }
    s.AppendRecord(rec);
  }
  s.FreeRecBuf(rec);
}

struct IndexCase {
  const char* Index;
  bool KeyBytes;  // whether the sort through key bytes applies
};

const IndexCase kIndexes[] = {
    {"I8; ID DESC", true},
    {"I16 DESC; S BIN", true},
    {"I64; U64 DESC; B", true},
    {"U32; C DESC", true},
    {"F; G DESC", true},
    {"D", true},
    {"D DESC; S", true},
    {"S", true},
    {"S CIS; E BIN DESC", true},
    {"SF; E", true},
    {"E BIN; W BIN", true},
    {"W; X CIS DESC", true},
    {"X BIN DESC; I8", true},
    {"S BIN; D; I16", true},   // a date after the first column is compared the slow way
    {"E; V; S BIN", true},     // bytes have no key: compared the slow way
    {"V; S", false},
    {"B; S CIS; I8 DESC; W BIN; F", true},
    {"G; D DESC; X", true},
};

// Both stores go through the same indexes in turn, each sorting the order
// the previous one left, so stability is compared too.
void ExpectSameOrders(bool invertNulls, bool withNulls, unsigned seed) {
  SortStore fast(Layout(), true, invertNulls), slow(Layout(), false, invertNulls);
  fast.Open();
  slow.Open();
  FillRows(fast, 700, seed, withNulls);
  FillRows(slow, 700, seed, withNulls);
  for (bool trim : {false, true}) {
    for (SortStore* s : {&fast, &slow}) {
      s->SetTrimFixedChar(trim);
      s->SetTrimVarChar(trim);
    }
    for (const IndexCase& c : kIndexes) {
      SCOPED_TRACE(std::string(c.Index) + (trim ? ", trimmed" : "") + (invertNulls ? ", nulls last" : ""));
      fast.SetIndexFieldNames(c.Index);
      slow.SetIndexFieldNames(c.Index);
      const Strings order = slow.Column(ID);
      ASSERT_EQ(fast.Column(ID), order);
      fast.ExpectNumbering();
      // And again from that order.
      const bool applied = fast.SortByKeyBytes();
      EXPECT_EQ(applied, c.KeyBytes);
      if (!applied) fast.SortItems();
      slow.SortItems();
      ASSERT_EQ(fast.Column(ID), slow.Column(ID));
    }
    fast.SetIndexFieldNames("");
    slow.SetIndexFieldNames("");
  }
}

TEST(TMemDataSortKeys, SameOrderAsTheValueComparison) {
  ExpectSameOrders(false, true, 1);
  ExpectSameOrders(false, false, 2);
}

TEST(TMemDataSortKeys, SameOrderWithNullsLast) { ExpectSameOrders(true, true, 3); }

TEST(TMemDataSortKeys, SameOrderUnderOtherTolerances) {
  // Dates compared exactly, floats within a tolerance (a first float column
  // then sorts like a date).
  const double dateDelta = DateTimeValueDelta, doubleDelta = DoubleValueDelta;
  const Single singleDelta = SingleValueDelta;
  DateTimeValueDelta = 0;
  DoubleValueDelta = 0.5;
  SingleValueDelta = 0.3f;
  ExpectSameOrders(false, true, 4);
  DateTimeValueDelta = dateDelta;
  DoubleValueDelta = doubleDelta;
  SingleValueDelta = singleDelta;
}

// Values with no place in a byte order (a NaN float equals everything, a
// NaN date is greater than everything both ways round) leave the sort to the
// value comparison, unless the column is one compared that way anyway.
// Infinite dates never equal themselves, and keep their place all the same.
TEST(TMemDataSortKeys, UnorderedValuesTakeTheValueComparison) {
  struct Case {
    const char* Index;
    Col Column;
    double Value;
    bool KeyBytes;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"F; ID DESC", F, nan, false}, {"G", G, nan, false}, {"D", D, nan, false},
      {"D DESC", D, -inf, true},     {"S; D", D, nan, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    SortStore fast(Layout(), true, false), slow(Layout(), false, false);
    for (SortStore* s : {&fast, &slow}) {
      s->Open();
      FillRows(*s, 60, 5, true);
      void* rec = nullptr;
      s->AllocRecBuf(rec);
      s->InitRecord(rec);
      s->CreateComplexFields(rec, true);
      Wr(s->FieldPtr(rec, s->F(ID)), Integer(60));
      *s->NullPtr(rec, s->F(ID)) = 0;
      Byte* slot = s->FieldPtr(rec, s->F(c.Column));
      if (c.Column == G)
        Wr(slot, float(c.Value));
      else
        Wr(slot, c.Value);
      *s->NullPtr(rec, s->F(c.Column)) = 0;
      s->AppendRecord(rec);
      s->FreeRecBuf(rec);
      s->SetIndexFieldNames(c.Index);
    }
    EXPECT_EQ(fast.Column(ID), slow.Column(ID));
    EXPECT_EQ(fast.SortByKeyBytes(), c.KeyBytes);
  }
}

// With UTF-8 as the ANSI code page, 8-bit text collates as UTF-8, which the
// key bytes do not follow: such a column is left to the value comparison.
TEST(TMemDataSortKeys, CollatedAnsiTextUnderUtf8IsLeftToTheValueComparison) {
  struct Utf8CodePage {
    int Saved = GetACP();
    Utf8CodePage() { SetSystemAnsiCodePage(CP_UTF8); }
    ~Utf8CodePage() { SetSystemAnsiCodePage(Saved); }
  } scope;
  SortStore fast(Layout(), true, false), slow(Layout(), false, false);
  for (SortStore* s : {&fast, &slow}) {
    s->Open();
    FillRows(*s, 200, 6, true);
  }
  const IndexCase cases[] = {{"E", false}, {"E BIN", true}, {"I8; SF CIS", true}, {"W", true}};
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.Index);
    fast.SetIndexFieldNames(c.Index);
    slow.SetIndexFieldNames(c.Index);
    EXPECT_EQ(fast.Column(ID), slow.Column(ID));
    EXPECT_EQ(fast.SortByKeyBytes(), c.KeyBytes);
  }
}

}  // namespace
}  // namespace varnoth
