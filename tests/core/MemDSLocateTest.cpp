// Locate, LocateEx and Lookup of the dataset: scan and bisection, the option
// set, position rules, key conversion and bad key input.
#include <gtest/gtest.h>

#include <random>

#include "core/MemDS.h"
#include "tests/core/MemDSFixture.h"

namespace varnoth::test {
namespace {

// A store that counts the records it reads, to tell bisection from a scan.
class CountingStore : public MemDSStore {
 public:
  using MemDSStore::MemDSStore;
  // Each of the three read paths bumps Reads before delegating, so a test can zero Reads, run one
  // search and compare how many records a bisection reads against a scan.
  void GetRecord(void* RecBuf) override {
    ++Reads;
    MemDSStore::GetRecord(RecBuf);
  }
  void GetNextRecord(void* RecBuf) override {
    ++Reads;
    MemDSStore::GetNextRecord(RecBuf);
  }
  void GetPriorRecord(void* RecBuf) override {
    ++Reads;
    MemDSStore::GetPriorRecord(RecBuf);
  }
  // A single total for reads in all directions; the tests reset it to 0 just before the call they
  // measure.
  long Reads = 0;
};

// Three columns are enough for the locate tests: an integer key, a 20-character text and a float.
std::vector<FieldSpec> LocateSpecs() {
  return {{"ID", dtInt32}, {"NAME", dtString, 20}, {"AMOUNT", dtFloat}};
}

// Six rows in this store order (RecNo without an index):
//   1: 1 alpha 1.0   2: 2 Beta 2.0   3: 2 beta 3.0
//   4: NULL gamma NULL   5: 3 delta 4.0   6: 5 Beta 5.0
struct LocateFixture {
  // The rows go into the opened store before the dataset opens, so the dataset sees all six; an
  // empty index leaves store order, so RecNo follows the table above.
  explicit LocateFixture(const String& index = {}) {
    Store = std::make_unique<CountingStore>(LocateSpecs());
    DS = std::make_unique<TestMemDataSet>(nullptr);
    DS->SetIRecordSet(Store.get());
    Store->Open();
    Store->Add({Variant(1), Variant("alpha"), Variant(1.0)});
    Store->Add({Variant(2), Variant("Beta"), Variant(2.0)});
    Store->Add({Variant(2), Variant("beta"), Variant(3.0)});
    Store->Add({Null(), Variant("gamma"), Null()});
    Store->Add({Variant(3), Variant("delta"), Variant(4.0)});
    Store->Add({Variant(5), Variant("Beta"), Variant(5.0)});
    // The index is set before Open so the dataset opens already sorted on it.
    if (!index.empty()) DS->SetIndexFieldNames(index);
    DS->Open();
  }
  // The dataset borrows the store, so it is released first.
  ~LocateFixture() { DS.reset(); }

  int RecNo() { return DS->RecNo(); }
  String Name() { return DS->FieldByName("NAME")->AsString(); }

  std::unique_ptr<CountingStore> Store;
  std::unique_ptr<TestMemDataSet> DS;
};

// Multi-key values are passed as one variant array, built here from a brace list.
Variant Arr(std::initializer_list<Variant> v) { return VarArrayOf(v); }

// ---- scan ---------------------------------------------------------------------------------

struct ScanCase {
  const char* What;
  const char* Keys;
  Variant Values;
  TLocateExOptions Options;
  // Expected RecNo after the call; 0 means LocateEx returns false.
  int RecNo;  // 0: not found
};

TEST(MemDSLocate, ScanOptionTable) {
  // Traces in store order: "be" with lxPartialKey keeps case, so "Beta" (row 2) fails and "beta"
  // (row 3) matches; the nearest search for 4 skips row 5 (ID 3) and stops at row 6, the first ID
  // greater than 4.
  const ScanCase cases[] = {
      {"integer key", "ID", Variant(2), {}, 2},
      {"text for an integer key", "ID", Variant("2"), {}, 2},
      {"case-sensitive text", "NAME", Variant("beta"), {}, 3},
      {"case-insensitive text", "NAME", Variant("BETA"), {lxCaseInsensitive}, 2},
      {"partial key keeps case", "NAME", Variant("be"), {lxPartialKey}, 3},
      {"partial and case-insensitive", "NAME", Variant("BE"), {lxPartialKey, lxCaseInsensitive}, 2},
      {"two keys", "ID;NAME", Arr({Variant(2), Variant("beta")}), {}, 3},
      {"two keys, later row", "ID;NAME", Arr({Variant(5), Variant("Beta")}), {}, 6},
      {"Null finds the NULL key", "ID", Null(), {}, 4},
      {"Null with a second key", "ID;NAME", Arr({Null(), Variant("gamma")}), {}, 4},
      {"Null does not match a value", "ID;NAME", Arr({Null(), Variant("alpha")}), {}, 0},
      {"missing value", "ID", Variant(4), {}, 0},
      {"one-element array for one key", "ID", Arr({Variant(3)}), {}, 5},
      {"float key", "AMOUNT", Variant(4.0), {}, 5},
      {"nearest: first greater key", "ID", Variant(4), {lxNearest}, 6},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh fixture per case, so no case inherits the position left by the one before.
    LocateFixture fx;
    // From row 1, MoveBy(2) lands on RecNo 3, which is the position a not-found case must keep.
    fx.DS->MoveBy(2);
    const bool found = fx.DS->LocateEx(c.Keys, c.Values, c.Options);
    EXPECT_EQ(found, c.RecNo != 0);
    EXPECT_EQ(fx.RecNo(), c.RecNo != 0 ? c.RecNo : 3);  // not found: the position stays
  }
}

TEST(MemDSLocate, LocateMapsItsTwoOptions) {
  LocateFixture fx;
  // "BE" matches "Beta" on row 2 only when both options apply; with partial key alone no name
  // starts with uppercase "BE", and the failed call leaves the dataset on row 2.
  EXPECT_TRUE(fx.DS->Locate("NAME", Variant("BE"), loCaseInsensitive | loPartialKey));
  EXPECT_EQ(fx.RecNo(), 2);
  EXPECT_FALSE(fx.DS->Locate("NAME", Variant("BE"), loPartialKey));
  EXPECT_EQ(fx.RecNo(), 2);
}

TEST(MemDSLocate, NearestAtTheEndCountsAsFoundAndShowsTheLastRow) {
  LocateFixture fx;
  // No ID reaches 99, yet the nearest search returns true and stops on the last row, ID 5.
  EXPECT_TRUE(fx.DS->LocateEx("ID", Variant(99), {lxNearest}));
  EXPECT_EQ(fx.RecNo(), 6);
  EXPECT_EQ(fx.DS->FieldByName("ID")->AsInteger(), 5);
}

TEST(MemDSLocate, NextStartsAfterTheCurrentRow) {
  // Runs once in store order and once sorted on ID; either way the two ID-2 rows are adjacent
  // (RecNo 2 and 3 unsorted, 3 and 4 sorted), so lxNext moves to first + 1.
  for (const char* index : {"", "ID"}) {
    SCOPED_TRACE(index);
    LocateFixture fx(index);
    ASSERT_TRUE(fx.DS->LocateEx("ID", Variant(2), {}));
    const int first = fx.RecNo();
    const String firstName = fx.Name();
    ASSERT_TRUE(fx.DS->LocateEx("ID", Variant(2), {lxNext}));
    EXPECT_EQ(fx.RecNo(), first + 1);
    EXPECT_NE(fx.Name(), firstName);
    // No third one: the position stays on the second.
    EXPECT_FALSE(fx.DS->LocateEx("ID", Variant(2), {lxNext}));
    EXPECT_EQ(fx.RecNo(), first + 1);
    // On the last row there is nothing after it.
    fx.DS->Last();
    EXPECT_FALSE(fx.DS->LocateEx("ID", Variant(5), {lxNext}));
    // The next line pins the position to row 6 whether or not Eof is set.
    EXPECT_TRUE(fx.DS->Eof() || fx.RecNo() == 6);
    EXPECT_EQ(fx.RecNo(), 6);
  }
}

// ---- bisection -----------------------------------------------------------------------------

TEST(MemDSLocate, IndexFindsFirstOfEqualKeysAndLastWithUp) {
  // Sorted on ID: NULL, 1, 2, 2, 3, 5.
  LocateFixture fx("ID");
  // Sorted order is NULL, 1, 2, 2, 3, 5: a plain search finds the first ID 2 at RecNo 3, while
  // lxUp from the last row stops on RecNo 4, the last of that run.
  ASSERT_TRUE(fx.DS->Locate("ID", Variant(2), 0));
  EXPECT_EQ(fx.RecNo(), 3);
  fx.DS->Last();
  ASSERT_TRUE(fx.DS->LocateEx("ID", Variant(2), {lxUp}));
  EXPECT_EQ(fx.RecNo(), 4);
  EXPECT_EQ(fx.DS->FieldByName("ID")->AsInteger(), 2);
  // NULL sorts first, so a Null key finds RecNo 1; the missing key 4 then leaves the position
  // there.
  ASSERT_TRUE(fx.DS->Locate("ID", Null(), 0));
  EXPECT_EQ(fx.RecNo(), 1);
  EXPECT_FALSE(fx.DS->Locate("ID", Variant(4), 0));
  EXPECT_EQ(fx.RecNo(), 1);
}

TEST(MemDSLocate, IndexWithMoreKeysScansInsideTheRun) {
  LocateFixture fx("ID");
  // The index covers only ID while the key list starts with NAME; both keys must match, giving the
  // lowercase "beta" row with ID 2.
  ASSERT_TRUE(fx.DS->Locate("NAME;ID", Arr({Variant("beta"), Variant(2)}), 0));
  EXPECT_EQ(fx.Name(), "beta");
  EXPECT_EQ(fx.DS->FieldByName("ID")->AsInteger(), 2);
}

TEST(MemDSLocate, CaseInsensitiveIndexIsNotUsedForCaseSensitiveKeys) {
  // Under the case-insensitive index "Beta" and "beta" are equal keys, so the case-sensitive
  // search must still land on lowercase "beta"; with loCaseInsensitive either spelling passes,
  // hence only the length is checked.
  LocateFixture fx("NAME CIS");
  ASSERT_TRUE(fx.DS->Locate("NAME", Variant("beta"), 0));
  EXPECT_EQ(fx.Name(), "beta");
  ASSERT_TRUE(fx.DS->Locate("NAME", Variant("BETA"), loCaseInsensitive));
  EXPECT_EQ(fx.Name().size(), 4u);
}

// The bisection reads a handful of records where a scan reads them all.
TEST(MemDSLocate, BisectionReadsLogarithmicallyManyRecords) {
  auto store = std::make_unique<CountingStore>(LocateSpecs());
  auto ds = std::make_unique<TestMemDataSet>(nullptr);
  ds->SetIRecordSet(store.get());
  store->Open();
  // IDs equal the loop index, so the key n - 10 = 3990 occurs exactly once.
  const int n = 4000;
  for (int i = 0; i < n; ++i) store->Add({Variant(i), Variant("x"), Variant(double(i))});
  ds->SetIndexFieldNames("ID");
  ds->Open();

  store->Reads = 0;
  ASSERT_TRUE(ds->Locate("ID", Variant(n - 10), 0));
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), n - 10);
  const long bisection = store->Reads;

  store->Reads = 0;
  // The trailing comment marks this as a scan under the case-sensitive index; reaching 3990 from
  // the start reads more than n - 20 = 3980 records, while bisection over 4000 rows needs about 12
  // comparisons plus the resync counted below 100.
  ASSERT_TRUE(ds->LocateEx("ID", Variant(n - 10), {lxCaseInsensitive}));  // CS index: scan
  const long scan = store->Reads;
  EXPECT_LT(bisection, 100);  // includes the framework's resync of its window
  EXPECT_GT(scan, n - 20);
  ds.reset();
}

// Bisection and scan agree on random data with duplicates and NULLs, on
// ascending and descending indexes.
TEST(MemDSLocate, BisectionEqualsScanOnRandomData) {
  // Ascending, descending and a two-field index led by ID each get the same random data.
  for (const char* index : {"ID", "ID DESC", "ID;AMOUNT"}) {
    SCOPED_TRACE(index);
    auto store = std::make_unique<CountingStore>(LocateSpecs());
    auto ds = std::make_unique<TestMemDataSet>(nullptr);
    ds->SetIRecordSet(store.get());
    store->Open();
    // A fixed seed makes the data and any failure reproducible.
    std::mt19937 rng(1234);
    for (int i = 0; i < 600; ++i) {
      // IDs in 0..119 over 600 rows give about five duplicates per value.
      const int id = int(rng() % 120);
      // IDs divisible by 17 (0, 17, ... 119) are stored as NULL, so those keys exist only as Null.
      store->Add({id % 17 == 0 ? Null() : Variant(id), Variant("r"), Variant(double(rng() % 5))});
    }
    ds->SetIndexFieldNames(index);
    ds->Open();
    std::vector<Variant> keys{Null()};
    // Keys -1 to 121 include values below and above the range and the values that became NULL.
    for (int k = -1; k <= 121; ++k) keys.push_back(Variant(k));
    for (const Variant& key : keys) {
      ds->First();
      const bool byIndex = ds->LocateEx("ID", key, {});
      const int indexRecNo = ds->RecNo();
      ds->First();
      // lxCaseInsensitive forces the scan; both searches start from First, so on success they must
      // land on the same RecNo.
      const bool byScan = ds->LocateEx("ID", key, {lxCaseInsensitive});
      ASSERT_EQ(byIndex, byScan) << VarToStr(key);
      if (byIndex) {
        ASSERT_EQ(indexRecNo, ds->RecNo()) << VarToStr(key);
      }
    }
    ds.reset();
  }
}

// ---- key conversion and bad input -----------------------------------------------------------

// A key that cannot be converted must not be read as Null, which would find
// the row whose ID is NULL.
TEST(MemDSLocate, UnconvertibleKeyMatchesNothingInsteadOfNull) {
  // Each bad key runs through the scan and through bisection on ID.
  for (const char* index : {"", "ID"}) {
    SCOPED_TRACE(index);
    LocateFixture fx(index);
    fx.DS->Last();
    const int before = fx.RecNo();
    // None of these converts to the key type: "abc" for an integer, three values for one key,
    // bytes for a float, a nested array for ID.
    EXPECT_FALSE(fx.DS->Locate("ID", Variant("abc"), 0));
    EXPECT_FALSE(fx.DS->Locate("ID", Arr({Variant(1), Variant(2), Variant(3)}), 0));
    EXPECT_FALSE(fx.DS->Locate("AMOUNT", Variant(TBytes{1, 2}), 0));
    EXPECT_FALSE(fx.DS->Locate("ID;NAME", Arr({Arr({Variant(1)}), Variant("gamma")}), 0));
    EXPECT_EQ(fx.RecNo(), before);
  }
}

// Text keys are parsed for the index's field type and searched by bisection.
TEST(MemDSLocate, TextKeyIsParsedForTheIndex) {
  // The index order NAME;ID differs from the key order ID;NAME, and the text "2" must be parsed as
  // the integer 2; "2.5" is no integer and finds nothing.
  LocateFixture fx("NAME;ID");
  ASSERT_TRUE(fx.DS->Locate("ID;NAME", Arr({Variant("2"), Variant("beta")}), 0));
  EXPECT_EQ(fx.Name(), "beta");
  EXPECT_EQ(fx.DS->FieldByName("ID")->AsInteger(), 2);
  EXPECT_FALSE(fx.DS->Locate("ID;NAME", Arr({Variant("2.5"), Variant("beta")}), 0));
}

struct BadKeyCase {
  const char* What;
  const char* Keys;
  Variant Values;
  int RecNo;  // 0: not found
};

TEST(MemDSLocate, AnyKeyVariantGivesAResult) {
  // Traces: Unassigned is Null and finds row 4; the long array drops 9 and finds (2, "beta") on
  // row 3; the short array pairs ID 2 with a Null name, which no row has.
  const BadKeyCase cases[] = {
      {"Unassigned counts as Null", "ID", Unassigned(), 4},
      {"empty array", "ID", VarArrayCreate({0, -1}, varVariant), 0},
      {"empty array, two keys", "ID;NAME", VarArrayCreate({0, -1}, varVariant), 0},
      {"short array: missing keys are Null", "ID;NAME", Arr({Variant(2)}), 0},
      {"long array: extra values ignored", "ID;NAME", Arr({Variant(2), Variant("beta"), Variant(9)}), 3},
      {"array element of the wrong kind", "ID;NAME", Arr({Variant("x"), Variant("beta")}), 0},
      {"scalar for two keys", "ID;NAME", Variant(1), 0},
      {"boolean for a float key", "AMOUNT", Variant(true), 0},
      {"byte array for a text key", "NAME", Variant(TBytes{'a'}), 0},
      {"date for a text key", "NAME", Variant::FromDate(1.5), 0},
      {"no key fields", "", Variant(1), 0},
  };
  // The exact RecNo is checked only unindexed, since sorted RecNos differ; a failed search must
  // leave the bookmark where it was.
  for (const char* index : {"", "ID;NAME"}) {
    for (const BadKeyCase& c : cases) {
      SCOPED_TRACE(std::string(c.What) + " / index " + index);
      LocateFixture fx(index);
      fx.DS->Last();
      const TBookmark before = fx.DS->GetBookmark();
      const bool found = fx.DS->Locate(c.Keys, c.Values, 0);
      EXPECT_EQ(found, c.RecNo != 0);
      if (!found) {
        EXPECT_EQ(fx.DS->CompareBookmarks(before, fx.DS->GetBookmark()), 0);
      }
      if (found && !*index) {
        EXPECT_EQ(fx.RecNo(), c.RecNo);
      }
    }
  }
}

// An unknown field name raises with the field named and leaves the dataset on row 1; on a closed
// dataset Locate raises EDatabaseError.
TEST(MemDSLocate, UnknownFieldAndClosedDataSetRaise) {
  LocateFixture fx;
  try {
    fx.DS->Locate("ID;NOPE", Arr({Variant(1), Variant(2)}), 0);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field NOPE not found");
  }
  EXPECT_EQ(fx.RecNo(), 1);
  fx.DS->Close();
  EXPECT_THROW(fx.DS->Locate("ID", Variant(1), 0), EDatabaseError);
}

TEST(MemDSLocate, FieldArrayFrontEndSkipsNilFields) {
  LocateFixture fx;
  TField* name = fx.DS->FieldByName("NAME");
  // The null entry is skipped, leaving one field, NAME, for the one value "delta" on row 5.
  ASSERT_TRUE(fx.DS->Locate(std::vector<TField*>{nullptr, name}, Variant("delta"), 0));
  EXPECT_EQ(fx.RecNo(), 5);
  ASSERT_TRUE(fx.DS->LocateEx(std::vector<TField*>{name}, Variant("DELTA"), {lxCaseInsensitive}));
  EXPECT_EQ(fx.RecNo(), 5);
}

TEST(MemDSLocate, ScrollEventsOnlyWhenFound) {
  LocateFixture fx;
  std::vector<std::string> events;
  fx.DS->BeforeScroll = [&](TDataSet*) { events.push_back("before"); };
  fx.DS->AfterScroll = [&](TDataSet*) { events.push_back("after"); };
  fx.DS->Locate("ID", Variant(3), 0);
  fx.DS->Locate("ID", Variant(42), 0);
  // The found search fires both events; the failed one fires BeforeScroll but not AfterScroll.
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after", "before"}));
}

// ---- lookup -------------------------------------------------------------------------------

TEST(MemDSLookup, ReturnsValuesWithoutMoving) {
  LocateFixture fx;
  // From row 1, MoveBy(1) puts the dataset on row 2, "Beta", where every Lookup below must leave
  // it.
  fx.DS->MoveBy(1);
  EXPECT_EQ(VarToStr(fx.DS->Lookup("ID", Variant(3), "NAME")), "delta");
  EXPECT_TRUE(fx.DS->Lookup("ID", Variant(42), "NAME").IsNull());
  // Two result fields give an array in the listed order: AMOUNT 3.0, then NAME "beta" from row 3.
  const Variant both = fx.DS->Lookup("ID;NAME", Arr({Variant(2), Variant("beta")}), "AMOUNT;NAME");
  ASSERT_TRUE(both.IsArray());
  EXPECT_DOUBLE_EQ(both.GetElement(0).AsDouble(), 3.0);
  EXPECT_EQ(VarToStr(both.GetElement(1)), "beta");
  EXPECT_EQ(fx.RecNo(), 2);
  EXPECT_EQ(fx.Name(), "Beta");
}

TEST(MemDSLookup, FilteredDataSetSeesTheCurrentFilter) {
  LocateFixture fx;
  int threshold = 1;
  // The handler reads threshold by reference, so changing the variable changes the filter with no
  // refresh.
  fx.DS->SetOnFilterRecord([&](TDataSet* ds, bool& accept) {
    TField* id = ds->FieldByName("ID");
    accept = !id->IsNull() && id->AsInteger() > threshold;
  });
  fx.DS->SetFiltered(true);
  fx.DS->Last();  // ID 5
  // With threshold 1 the visible IDs are 2, 2, 3 and 5, and the first ID 2 row is "Beta"; raising
  // the threshold to 2 hides both, so the next Lookup returns Null while the current row stays on
  // ID 5.
  EXPECT_EQ(VarToStr(fx.DS->Lookup("ID", Variant(2), "NAME")), "Beta");
  threshold = 2;  // the rows with ID 2 leave the filter
  EXPECT_TRUE(fx.DS->Lookup("ID", Variant(2), "NAME").IsNull());
  EXPECT_EQ(fx.DS->FieldByName("ID")->AsInteger(), 5);
}

}  // namespace
}  // namespace varnoth::test
