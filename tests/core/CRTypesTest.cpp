/*
 * Tests key comparison and the keyed list containers: CompareKeyText's folding and ordering, the
 * integer-valued list in unsorted and sorted modes, the string-valued list's CheckNewValue hook,
 * and the owning object list. Tracked bumps a shared counter in its destructor, so the tests can
 * see exactly when the list frees each object.
 */
#include "core/CRTypes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varnoth {
namespace {

using ::testing::HasSubstr;

TEST(CompareKeyText, FoldsAsciiOnlyAndFollowsUtf16Order) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Only ASCII letters fold, and they fold to upper case. Other text compares by UTF-16 code unit,
  // not by code point, so a character stored as a surrogate pair can sort below a single high code
  // unit.
  const Case cases[] = {
      {"select", "SELECT", 0},
      {"a", "ab", -1},
      {"_", "A", 1},            // folding to upper case puts "_" (95) after the letters
      {"_", "a", 1},
      {"\xC3\xA9", "\xC3\x89", 1},  // é vs É: not folded, code unit order
      {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", 1},  // U+FF21 sorts after a surrogate pair in UTF-16
      {"\xF0\x9F\x98\x80", "\xEE\x80\x80", -1},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    const int r = CompareKeyText(c.a, c.b);
    // Only the sign is checked, since the magnitude is not fixed.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(TIntValueStringList, UnsortedKeepsDuplicatesAndFindsTheFirst) {
  TIntValueStringList list;
  // Unsorted Add appends and returns the new index. Lookups ignore case and stop at the first
  // match.
  EXPECT_EQ(list.Add("a", 1), 0);
  EXPECT_EQ(list.Add("A", 2), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf("A"), 0);
  Integer v = -1;
  EXPECT_TRUE(list.TryGetValue("A", v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(list.TryGetValue("b", v));
  // On a miss, TryGetValue sets the value to 0 and Find sets the index to -1.
  EXPECT_EQ(v, 0);
  Integer index = 7;
  EXPECT_FALSE(list.Find("b", index));
  EXPECT_EQ(index, -1);
}

TEST(TIntValueStringList, SortedModeInsertsInOrderAndRefusesDuplicates) {
  TIntValueStringList list;
  for (const char* k : {"WHERE", "AND", "SELECT", "FROM"}) list.Add(k, Integer(k[0]));
  // After Sort, Add inserts at the folded sorted position. A key that matches an existing one in
  // any case throws.
  list.Sort();
  EXPECT_TRUE(list.Sorted());
  EXPECT_EQ(list.Keys(0), "AND");
  EXPECT_EQ(list.Keys(3), "WHERE");
  EXPECT_EQ(list.Add("order", 5), 2);  // between FROM and SELECT
  EXPECT_EQ(list.Keys(2), "order");
  try {
    list.Add("Select", 9);
    FAIL() << "duplicate accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "String \"Select\" is already in the list");
  }
  EXPECT_EQ(list.Count(), 5);
  Integer index = -5;
  EXPECT_FALSE(list.Find("B", index));
  // On a miss, Find in sorted mode reports where the key would go, while IndexOf still returns -1.
  EXPECT_EQ(index, 1);  // insertion point after AND
  EXPECT_EQ(list.IndexOf("B"), -1);
  EXPECT_TRUE(list.Find("where", index));
  EXPECT_EQ(index, 4);
}

TEST(TIntValueStringList, AssignIntoSortedTargetSortsAndRaisesOnDuplicate) {
  TIntValueStringList source;
  source.Add("b", 2);
  source.Add("a", 1);
  TIntValueStringList target;
  target.Sort();
  // Assigning into a sorted target sorts the copied keys. A source holding keys that differ only
  // in case makes Assign throw.
  target.Assign(source);
  EXPECT_EQ(target.Keys(0), "a");
  EXPECT_EQ(target.Keys(1), "b");
  source.Add("B", 3);
  EXPECT_THROW(target.Assign(source), Exception);
}

TEST(TIntValueStringList, ValuesAndIndexErrors) {
  TIntValueStringList list;
  list.Add("k", 1);
  list.SetValue(0, 42);
  EXPECT_EQ(list.Values(0), 42);
  // Keys and Delete accept indexes from 0 to Count-1, and Insert also accepts Count.
  EXPECT_THROW(list.Keys(1), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  EXPECT_THROW(list.Insert(2, "z", 0), EListError);
  list.Insert(1, "z", 0);  // Count is a valid insertion index
  list.Delete(0);
  EXPECT_EQ(list.Keys(0), "z");
}

class RestrictedList : public TStrValueStringList {
 public:
  void CheckNewValue(const String& key, const String&) override {
    // Only the exact key "Host" is refused, since this comparison does not fold case.
    if (key == "Host") throw Exception("restricted " + key);
  }
};

TEST(TStrValueStringList, HookRefusesBeforeAnythingChanges) {
  RestrictedList list;
  list.Add("Accept", "*/*");
  EXPECT_THROW(list.Add("Host", "x"), Exception);
  EXPECT_THROW(list.Insert(0, "Host", "x"), Exception);
  // The hook runs before the list changes, so both refused calls leave the count at 1.
  EXPECT_EQ(list.Count(), 1);
  String v = "junk";
  EXPECT_FALSE(list.TryGetValue("host", v));
  // On a miss, the value is cleared to empty.
  EXPECT_EQ(v, "");
  EXPECT_TRUE(list.TryGetValue("ACCEPT", v));
  EXPECT_EQ(v, "*/*");
}

struct Tracked {
  explicit Tracked(int* counter) : FCounter(counter) {}
  virtual ~Tracked() { ++*FCounter; }
  int* FCounter;
};

TEST(TCRObjectList, OwnsItsObjectsExceptExtracted) {
  int freed = 0;
  Tracked* kept = nullptr;
  {
    TCRObjectList<Tracked> list;
    for (int i = 0; i < 4; ++i) list.Add(new Tracked(&freed));
    // Delete and Remove free the object, while Extract hands ownership back to the caller.
    // Destroying the list frees whatever remains.
    list.Delete(0);
    EXPECT_EQ(freed, 1);
    list.Remove(list[0]);
    EXPECT_EQ(freed, 2);
    kept = list.Extract(list[0]);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(list.Count(), 1);
  }
  EXPECT_EQ(freed, 3);
  delete kept;
  EXPECT_EQ(freed, 4);
  TCRObjectList<Tracked> list;
  list.Add(nullptr);  // a nil entry is ignored when freed
  list.Clear();
  // Clear leaves the list empty, so index 0 is out of range.
  EXPECT_THROW(list.Delete(0), EListError);
}

}  // namespace
}  // namespace varnoth
