/*
 * Checks how a store turns IndexFieldNames text into sort columns and how it orders rows by them.
 * The checks cover direction, sort type, where nulls go, rows added or edited while sorted, and
 * restoring the first order once the index text is cleared, also under a filter. Most tests share
 * a five-field layout and a six-row fixture. Two tests work on the list directly, through Exchange
 * and CompareBySavedOrder. A last test sorts 3000 pseudo-random rows and compares them with
 * std::sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/core/MemDataStoreFixture.h"

namespace varnoth {
namespace {

using test::FieldSpec;
using test::MemStore;
using test::Null;
using Strings = std::vector<std::string>;

// Five fields. "Unit Price" holds a blank, so index text must bracket or quote it; left bare, the
// blank ends the name and "Unit" is looked up.
std::vector<FieldSpec> Layout() {
  return {{"ID", dtInt32},
          {"Name", dtString, 20},
          {"Code", dtExtString, 20},
          {"Unit Price", dtFloat},
          {"Name2", dtString, 20}};
}

// Columns is what Describe must print once the text is set. For error cases it is whatever columns
// remain after the error was raised.
struct SyntaxCase {
  const char* Text;
  const char* Error;  // nullptr: valid
  const char* Columns;  // name:A or D:sort type, joined by blanks
};

// Prints each index column as name, A or D, and the sort type number, joined by blanks. For
// example, "Name DESC" gives "Name:D:0". No columns gives an empty string.
std::string Describe(MemStore& s) {
  std::string out;
  for (Integer i = 0; i < s.IndexFieldCount(); ++i) {
    TSortColumn* c = s.IndexFields(i);
    if (!out.empty()) out += ' ';
    // In the cases below, sort type 0 comes with no type word or CS, 1 with CIS and 2 with BIN.
    out += c->FieldDesc->Name() + ":" + (c->DescendingOrder ? "D" : "A") + ":" + std::to_string(int(c->SortType));
  }
  return out;
}

TEST(TMemDataSort, IndexFieldNamesSyntax) {
  // Separators are ';', ',' and blanks, and empty items are skipped. Names match without case but
  // print in their declared case. An unclosed bracket still yields its name. A field may appear
  // twice. On an error, the columns parsed before it stay; for example, "Name CIS BIN" keeps Name
  // with CIS.
  const SyntaxCase cases[] = {
      {"", nullptr, ""},
      {"   ", nullptr, ""},
      {"Name", nullptr, "Name:A:0"},
      {"; Name ,,", nullptr, "Name:A:0"},
      {"name desc", nullptr, "Name:D:0"},
      {"Name DESC; [Unit Price] CIS, Code BIN", nullptr, "Name:D:0 Unit Price:A:1 Code:A:2"},
      {"Name CIS DESC", nullptr, "Name:D:1"},
      {"Name asc cs", nullptr, "Name:A:0"},
      {"'Name'", nullptr, "Name:A:0"},
      {"\"Code\" DESC", nullptr, "Code:D:0"},
      {"[Unit Price]", nullptr, "Unit Price:A:0"},
      {"[Unit Price", nullptr, "Unit Price:A:0"},
      {"ID;Name;ID DESC", nullptr, "ID:A:0 Name:A:0 ID:D:0"},
      {"Name Code", "Invalid IndexFieldNames format!", "Name:A:0"},
      {"Name ASC DESC", "Invalid IndexFieldNames format!", "Name:A:0"},
      {"Name CIS BIN", "Invalid IndexFieldNames format!", "Name:A:1"},
      {"Name = 1", "Invalid IndexFieldNames format!", "Name:A:0"},
      {"Name 1", "Invalid IndexFieldNames format!", "Name:A:0"},
      {"(Name)", "Invalid IndexFieldNames format!", ""},
      {"ID; Missing", "Field Missing not found", "ID:A:0"},
      {"''", "Field '' not found", ""},
      {"'x'", "Field x not found", ""},
      {"Unit Price", "Field Unit not found", ""},
  };
  MemStore s(Layout());
  s.Open();
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Clears the columns before each case, so none left by the previous case show up in Describe.
    s.SetIndexFieldNames("");
    if (c.Error) {
      try {
        s.SetIndexFieldNames(c.Text);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Error);
      }
      // After a rejected text the property holds that text, not the empty one set before it.
      EXPECT_EQ(s.IndexFieldNames(), c.Text);  // the text is kept
    } else {
      s.SetIndexFieldNames(c.Text);
    }
    EXPECT_EQ(Describe(s), c.Columns);
  }
}

// Rows have IDs 1 to 6. Row 2 has a null Name and a null Unit Price, and row 5 a null Code. Names
// differ only by case (Alpha/alpha) or repeat (beta twice), and Codes differ by case.
struct SortedStore : ::testing::Test {
  MemStore s{Layout()};
  void SetUp() override {
    s.Open();
    // ID, Name, Code, Unit Price
    s.Add({1, "beta", "b", 2.5});
    s.Add({2, Null(), "B", Null()});
    s.Add({3, "Alpha", "a", 1.0});
    s.Add({4, "alpha", "A", 9.0});
    s.Add({5, "gamma", Null(), -3.0});
    s.Add({6, "beta", "c", 0.0});
  }
};

// Nulls come first ascending and last descending. For example, [Unit Price] gives null(2), -3(5),
// 0(6), 1(3), 2.5(1), 9(4). BIN puts "Alpha" before "alpha". CIS treats them as equal, so the ID
// DESC tie-break orders them 4 then 3.
TEST_F(SortedStore, OrdersByColumnsWithNullsAndDirections) {
  struct Case {
    const char* Index;
    Strings Ids;
  };
  const Case cases[] = {
      {"[Unit Price]", {"2", "5", "6", "3", "1", "4"}},
      {"[Unit Price] DESC", {"4", "1", "3", "6", "5", "2"}},
      {"Name BIN; ID", {"2", "3", "4", "1", "6", "5"}},
      {"Name BIN DESC; ID DESC", {"5", "6", "1", "4", "3", "2"}},
      {"Name CIS; ID DESC", {"2", "4", "3", "6", "1", "5"}},
      {"Code BIN", {"5", "4", "2", "3", "1", "6"}},
      {"Name; [Unit Price] DESC", {"2", "", "", "1", "6", "5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    s.SetIndexFieldNames(c.Index);
    const Strings ids = s.Column(0);
    // The default sort type follows the locale collation, so only the positions it cannot move are
    // checked.
    if (std::string(c.Index) == "Name; [Unit Price] DESC") {
      // Locale order of "alpha" / "Alpha" is the collation's; the rest is fixed.
      EXPECT_EQ(ids[0], "2");
      EXPECT_EQ((Strings{ids[3], ids[4], ids[5]}), (Strings{"1", "6", "5"}));
    } else {
      EXPECT_EQ(ids, c.Ids);
    }
    // Each re-sort must renumber the rows to their new places.
    s.ExpectNumbering();
  }
}

TEST_F(SortedStore, InvertedNullOrderPutsNullsLast) {
  // A store whose columns ask for the inverted null order.
  class InvertStore : public MemStore {
   public:
    using MemStore::MemStore;
    // InvertStore is not exactly MemStore, so the fixture's typeid check makes
    // ComparesValuesPlainly false. Its sorts therefore skip the key-byte path and use these
    // options. With coInvertNullOrder, the null row 1 sorts last ascending and first descending.
    TCompareOptions GetSortOptions(TSortColumn* c) override {
      return TData::GetSortOptions(c) + TCompareOptions{coInvertNullOrder};
    }
  };
  InvertStore t(Layout());
  t.Open();
  t.Add({1, Null()});
  t.Add({2, "b"});
  t.Add({3, "a"});
  t.SetIndexFieldNames("Name BIN");
  EXPECT_EQ(t.Column(0), (Strings{"3", "2", "1"}));
  t.SetIndexFieldNames("Name BIN DESC");
  EXPECT_EQ(t.Column(0), (Strings{"1", "2", "3"}));
}

// When keys are equal, the new row lands after the existing row with the same key: the second 4 at
// record 4 is the new one. The current row moves with it.
TEST_F(SortedStore, NewAndEditedRowsAreMovedToTheirPlace) {
  s.SetIndexFieldNames("ID DESC");
  EXPECT_EQ(s.Column(0), (Strings{"6", "5", "4", "3", "2", "1"}));
  s.Add({4, "four again"});  // appended at the end, then moved up
  EXPECT_EQ(s.Get(1).AsString(), "four again");
  EXPECT_EQ(s.RecordNo(), 4);
  EXPECT_EQ(s.Column(0), (Strings{"6", "5", "4", "4", "3", "2", "1"}));
  s.ExpectNumbering();
  s.SetRecordNo(3);
  // The row is inserted before record 3, then moved to the top because 10 is the largest ID.
  // RecordNo follows it to 1.
  s.Add({10, "ten"}, /*insert=*/true);  // inserted before row 3, moved to the top
  EXPECT_EQ(s.RecordNo(), 1);
  s.ExpectNumbering();
  EXPECT_TRUE(s.Seek(2));
  // Changing ID 2 to 7 moves the row to second place, behind 10, and it stays current.
  s.Edit(0, 7);
  EXPECT_EQ(s.RecordNo(), 2);
  EXPECT_EQ(s.Column(0), (Strings{"10", "7", "6", "5", "4", "4", "3", "1"}));
  s.ExpectNumbering();
  EXPECT_TRUE(s.Seek(10));
  // ID 0 is the smallest, so the row moves to the end.
  s.Edit(0, 0);
  EXPECT_EQ(s.Column(0), (Strings{"7", "6", "5", "4", "4", "3", "1", "0"}));
  s.ExpectNumbering();
}

// Rows 7 and 8 were added while sorted by Name DESC. Blank index text still restores IDs 1 to 8,
// with the new rows after the first six in the order they were added.
TEST_F(SortedStore, ClearingTheIndexRestoresTheFirstOrder) {
  s.SetIndexFieldNames("[Unit Price]");
  s.SetIndexFieldNames("Name BIN DESC");
  s.Add({7, "zeta"});
  s.Add({8, "a"});
  s.SetIndexFieldNames("  ");
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "3", "4", "5", "6", "7", "8"}));
  // The saved order is dropped once restored, so the next sort saves the current order afresh.
  EXPECT_FALSE(s.FOrderSaved);
  s.ExpectNumbering();
  // The next sort saves afresh: rows added after the restore keep their place.
  s.SetIndexFieldNames("ID DESC");
  s.SetIndexFieldNames("");
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

// Row 3 is hidden while sorted. Clearing the index still puts it back at place 3 once the filter
// is removed.
TEST_F(SortedStore, RestoredOrderKeepsRowsHiddenByAFilter) {
  s.FFilterFunc = [this](void* rec) {
    Variant v;
    s.GetFieldAsVariant(s.F(0), rec, v);
    return v.AsInteger() != 3;
  };
  s.FilterUpdated();
  s.SetIndexFieldNames("ID DESC");
  EXPECT_EQ(s.Column(0), (Strings{"6", "5", "4", "2", "1"}));
  s.SetIndexFieldNames("");
  s.FFilterFunc = nullptr;
  s.FilterUpdated();
  EXPECT_EQ(s.Column(0), (Strings{"1", "2", "3", "4", "5", "6"}));
}

// On a prepared but inactive store, setting the text builds the columns. Rows added after Open are
// then placed in Name DESC order.
TEST_F(SortedStore, PreparedInactiveStoreOnlyBuildsColumns) {
  MemStore t(Layout());
  t.InitFields();
  t.Prepare();
  t.SetIndexFieldNames("Name DESC");
  EXPECT_EQ(Describe(t), "Name:D:0");
  t.Open();
  t.Add({1, "a"});
  t.Add({2, "b"});
  EXPECT_EQ(t.Column(0), (Strings{"2", "1"}));
  // An unprepared, inactive store keeps the text for later.
  MemStore u(Layout());
  u.SetIndexFieldNames("ID");
  // Without Prepare, no columns are built; the text is parsed only at Open.
  EXPECT_EQ(u.IndexFieldCount(), 0);
  u.Open();
  EXPECT_EQ(Describe(u), "ID:A:0");
}

// The pointers follow items, not places. After the first swap b (ID 2) is first. Exchange(f, b)
// swaps the two ends, then Exchange(a, f) swaps two neighbours.
TEST_F(SortedStore, ExchangeSwapsAdjacentAndDistantItems) {
  TItemHeader* a = s.GetFirstItem();
  TItemHeader* b = a->Next;
  TItemHeader* f = s.GetLastItem();
  s.Exchange(a, b);
  EXPECT_EQ(s.Column(0), (Strings{"2", "1", "3", "4", "5", "6"}));
  s.Exchange(f, b);
  EXPECT_EQ(s.Column(0), (Strings{"6", "1", "3", "4", "5", "2"}));
  s.Exchange(a, f);
  EXPECT_EQ(s.Column(0), (Strings{"1", "6", "3", "4", "5", "2"}));
  // After the swaps, both ends must have null outer links.
  EXPECT_EQ(test::V(s.GetFirstItem()->Prev), nullptr);
  EXPECT_EQ(test::V(s.GetLastItem()->Next), nullptr);
  Integer n = 0;
  // Walking back from the last item must reach all six items, so the Prev links stayed consistent
  // through the swaps.
  for (TItemHeader* i = s.GetLastItem(); i; i = i->Prev) ++n;
  EXPECT_EQ(n, 6);
}

// A SavedOrder of 0 counts as unsaved and sorts after any saved value. Two zeros compare equal.
TEST(TMemDataSort, CompareBySavedOrderPutsUnsavedRowsLast) {
  TItemHeader a{}, b{};
  const struct {
    Integer A, B, R;
  } cases[] = {{1, 2, -1}, {2, 1, 1}, {3, 3, 0}, {0, 2, 1}, {2, 0, -1}, {0, 0, 0}};
  for (const auto& c : cases) {
    a.SavedOrder = c.A;
    b.SavedOrder = c.B;
    EXPECT_EQ(TMemData::CompareBySavedOrder(&a, &b), c.R) << c.A << " " << c.B;
  }
}

// 3000 rows come from a linear congruential sequence: K is in 0..49 and S is two lower-case
// letters. std::sort is not stable, but rows tied on both K and S are identical in the two
// compared columns, so the checks do not depend on tie order.
TEST(TMemDataSort, LargeSortMatchesAReferenceOrder) {
  MemStore s({{"K", dtInt32}, {"S", dtString, 10}});
  s.Open();
  std::vector<std::pair<int, std::string>> ref;
  unsigned x = 12345;
  for (int i = 0; i < 3000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run.
    x = x * 1103515245u + 12345u;
    const int k = int((x >> 8) % 50);
    std::string str(1, char('a' + (x >> 20) % 26));
    str += char('a' + (x >> 12) % 26);
    ref.emplace_back(k, str);
    s.Add({k, str});
  }
  s.SetIndexFieldNames("K DESC; S BIN");
  std::sort(ref.begin(), ref.end(), [](const auto& p, const auto& q) {
    // BIN compares lower-case ASCII the same way std::string's < does, so this lambda mirrors "K
    // DESC; S BIN".
    return p.first != q.first ? p.first > q.first : p.second < q.second;
  });
  const Strings ks = s.Column(0), ss = s.Column(1);
  ASSERT_EQ(ks.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    ASSERT_EQ(ks[i], std::to_string(ref[i].first)) << i;
    ASSERT_EQ(ss[i], ref[i].second) << i;
  }
  s.ExpectNumbering();
}

}  // namespace
}  // namespace varnoth
