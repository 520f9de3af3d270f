// Converting into a fixed-size destination must not touch the heap: these
// run on every read and write of a mapped field.
#include <gtest/gtest.h>

#include "tests/support/AllocCounter.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

TEST(ConverterAllocations, FixedSizeDestinationsUseNoHeap) {
  struct Case {
    Word S, D;
    const char* Text;  // text sources
  };
  const Case cases[] = {
      {dtInt64, dtInt8, nullptr},      {dtInt32, dtBCD, nullptr},          {dtUInt64, dtFMTBCD, nullptr},
      {dtInt32, dtString, nullptr},    {dtInt64, dtWideString, nullptr},   {dtFloat, dtInt16, nullptr},
      {dtFloat, dtBCD, nullptr},       {dtBCD, dtInt32, nullptr},          {dtBCD, dtBCD, nullptr},
      {dtDate, dtDateTime, nullptr},   {dtDateTime, dtTime, nullptr},      {dtSQLTimeStamp, dtDate, nullptr},
      {dtBytes, dtInt32, nullptr},     {dtString, dtInt32, "  -12345 "},  {dtString, dtFloat, "1.5e3"},
      {dtWideString, dtInt64, "$7FFF"}, {dtString, dtBCD, "12.3456"},      {dtWideString, dtBoolean, "0.0"},
      {dtString, dtString, "abcdef"},  {dtString, dtBytes, "abcdef"},
  };
  (void)test::Manager();  // built before counting
  for (const Case& c : cases) {
    test::Buffer src, dst;
    if (c.Text) {
      if (c.S == dtWideString) {
        const WideString w = UTF8ToWide(c.Text);
        std::memcpy(src.Bytes, w.c_str(), (w.size() + 1) * 2);
      } else {
        std::memcpy(src.Bytes, c.Text, std::strlen(c.Text) + 1);
      }
    } else {
      std::memset(src.Bytes, 0, sizeof src.Bytes);
      src.Bytes[0] = 7;
    }
    TConvertProcedure proc = test::GetConverter(c.S, c.D);
    ASSERT_NE(proc, nullptr);
    TConvertInfo info;
    info.Source = src.Bytes;
    info.SourceLen = 4;
    info.Dest = dst.Bytes;
    info.DestLen = 30;
    const test::TAllocWindow window;
    proc(info);
    EXPECT_EQ(window.Allocs(), 0) << c.S << " -> " << c.D;
  }
}

}  // namespace
}  // namespace varnoth
