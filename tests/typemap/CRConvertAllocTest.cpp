// Converting into a fixed-size destination must not touch the heap: these
// run on every read and write of a mapped field.
#include <gtest/gtest.h>

#include "tests/support/AllocCounter.h"
#include "tests/typemap/ConvertTestUtil.h"

namespace varnoth {
namespace {

// Runs each converter pair once inside an allocation window and requires zero heap allocations
// during the call.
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
    // Text sources are copied with their terminator; wide texts are first converted to UTF-16, so
    // (size + 1) * 2 bytes include the wide terminator.
    if (c.Text) {
      if (c.S == dtWideString) {
        const WideString w = UTF8ToWide(c.Text);
        std::memcpy(src.Bytes, w.c_str(), (w.size() + 1) * 2);
      } else {
        std::memcpy(src.Bytes, c.Text, std::strlen(c.Text) + 1);
      }
    } else {
      // Every non-text source gets the same input: a zeroed buffer with 7 in its first byte.
      std::memset(src.Bytes, 0, sizeof src.Bytes);
      src.Bytes[0] = 7;
    }
    TConvertProcedure proc = test::GetConverter(c.S, c.D);
    ASSERT_NE(proc, nullptr);
    TConvertInfo info;
    info.Source = src.Bytes;
    // SourceLen is 4 for every case, text sources included.
    info.SourceLen = 4;
    info.Dest = dst.Bytes;
    info.DestLen = 30;
    // The window opens only after GetConverter and the buffer setup, so only the proc(info) call
    // below is counted.
    const test::TAllocWindow window;
    proc(info);
    EXPECT_EQ(window.Allocs(), 0) << c.S << " -> " << c.D;
  }
}

// Decimal and date sources written as text, with the default and with explicit formats, must also
// stay off the heap.
TEST(ConverterAllocations, DecimalAndDateTextUsesNoHeap) {
  // Texts longer than a string's inline room, so a String on the way would show.
  struct Case {
    Word S, D;
    const char* Format;
  };
  const Case cases[] = {
      {dtBCD, dtString, ""},           {dtBCD, dtWideString, ""},        {dtString, dtBCD, ""},
      {dtDateTime, dtString, ""},      {dtDateTime, dtWideString, ""},   {dtDate, dtString, ""},
      {dtTime, dtString, ""},          {dtDateTime, dtString, "yyyy-mm-dd hh:nn:ss"},
      {dtDateTime, dtString, "dd.mm.yyyy hh:nn:ss.zzz"},
  };
  const Int64 bcd = -123456789012345LL;  // -12345678901.2345
  const char bcdText[] = "-12345678901.2345";
  const double dateTime = 737562.0 * MSecsPerDay + 37815250.0;  // 2020-05-17 10:30:15.250
  // Day number and milliseconds of the day, in the converter-side forms of dtDate and dtTime.
  const Integer day = 737562, time = 37815250;
  (void)test::Manager();
  for (const Case& c : cases) {
    // The source is chosen by kind: the dtString source is the decimal text, and dtTime falls
    // through to the last branch.
    const void* src = c.S == dtBCD ? static_cast<const void*>(&bcd)
                      : c.S == dtString ? static_cast<const void*>(bcdText)
                      : c.S == dtDateTime ? static_cast<const void*>(&dateTime)
                      : c.S == dtDate ? static_cast<const void*>(&day)
                                      : static_cast<const void*>(&time);
    test::Buffer dst;
    TConvertProcedure proc = test::GetConverter(c.S, c.D);
    ASSERT_NE(proc, nullptr);
    TConvertInfo info;
    info.Source = const_cast<void*>(src);
    info.Dest = dst.Bytes;
    // A dtBCD destination gets DestLen 0, while text destinations get 40 characters of room,
    // enough for the longest text here.
    info.DestLen = c.D == dtBCD ? 0 : 40;
    info.Format = c.Format;
    const test::TAllocWindow window;
    const TConvertStatus status = proc(info);
    // The count is read before the EXPECT_EQ lines, so anything their failure messages allocate is
    // not counted.
    const auto allocated = window.Allocs();
    EXPECT_EQ(status, csSuccess) << c.S << " -> " << c.D << " '" << c.Format << "'";
    EXPECT_EQ(allocated, 0) << c.S << " -> " << c.D << " '" << c.Format << "'";
  }
}

}  // namespace
}  // namespace varnoth
