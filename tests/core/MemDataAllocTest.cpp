// Field access and filter evaluation for fixed-size values run for every row
// and every dataset access: they must not touch the heap.
#include <gtest/gtest.h>

#include "MemDataTestStore.h"
#include "core/MemData.h"
#include "tests/support/AllocCounter.h"

namespace varnoth {
namespace {

// The window starts after the store, filter, records and variants are built, so only the calls
// inside the loop are counted. Three rounds mean the first call and each repeat of every call all
// fall inside the window, and the total must stay zero.
TEST(MemDataAllocations, FixedSizeFieldsAndFiltersUseNoHeap) {
  test::TestStore s({{"I", dtInt32},
                     {"F", dtFloat},
                     {"B", dtBoolean},
                     {"FB", dtFMTBCD},
                     {"TS", dtSQLTimeStamp},
                     {"DT", dtDateTime},
                     {"S", dtString, 10},
                     {"BY", dtBytes, 4}});
  s.InitFields();
  s.Open();
  s.SetFilterText("(I > 3 AND F < 5.5) OR B = TRUE OR I IN (1, 2)");
  test::Rec a(s), b(s);
  Byte in[64] = {}, out[64] = {};
  in[0] = 7;
  Variant v;
  const Variant seven(7);
  const double ms = 63871286400000.0;  // 2025-01-01 in the caller's millisecond form
  bool blank;
  const test::TAllocWindow window;
  for (int round = 0; round < 3; ++round) {
    for (TFieldDesc* f : s.Fields()) {
      // String fields read the literal "abc", date-time fields read a double in milliseconds, and
      // every other type reads the zeroed 64-byte buffer whose first byte is 7.
      const void* src = f->DataType() == dtString ? static_cast<const void*>("abc")
                        : f->DataType() == dtDateTime ? static_cast<const void*>(&ms)
                                                      : in;
      s.PutField(f, a.p(), src, false, true);
      s.GetField(f, a.p(), out, false, blank);
      s.CompareFields(a.p(), b.p(), f, TCompareOptions{});
    }
    s.PutFieldAsVariant(s.F("I"), a.p(), seven);
    s.GetFieldAsVariant(s.F("I"), a.p(), v);
    s.GetFieldAsVariant(s.F("F"), a.p(), v);
    s.FilterRecBuf = a.p();
    EXPECT_TRUE(s.Eval(s.FilterExpression()));
  }
  EXPECT_EQ(window.Allocs(), 0);
}

}  // namespace
}  // namespace varnoth
