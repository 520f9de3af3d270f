/*
 * Checks the enum type-info lookups that map ordinals to names and back over a three-name table,
 * including case-insensitive lookup and the results for unknown names and out-of-range ordinals.
 */
#include "platform/TypeInfo.h"

#include <gtest/gtest.h>

namespace varnoth {
namespace {

constexpr const char* kColorNames[] = {"clRed", "clGreen", "clDarkBlue"};
constexpr TEnumTypeInfo kColorInfo{"TColor", kColorNames};

TEST(TypeInfoTest, NamesAndOrdinalsRoundTrip) {
  for (Integer i = 0; i < 3; ++i)
    EXPECT_EQ(GetEnumValue(&kColorInfo, GetEnumName(&kColorInfo, i)), i);
  EXPECT_EQ(GetEnumName(&kColorInfo, 2), "clDarkBlue");
}

TEST(TypeInfoTest, LookupIgnoresCaseAndRejectsTheUnknown) {
  struct Case {
    const char* name;
    Integer ordinal;
  } cases[] = {{"CLDARKBLUE", 2}, {"clgreen", 1}, {"DarkBlue", -1}, {"", -1}, {"clRed ", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(GetEnumValue(&kColorInfo, c.name), c.ordinal) << c.name;
  EXPECT_EQ(GetEnumName(&kColorInfo, -1), "");
  EXPECT_EQ(GetEnumName(&kColorInfo, 3), "");
}

}  // namespace
}  // namespace varnoth
