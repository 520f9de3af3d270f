/*
 * Checks that exceptions keep their own class name and message when caught through a base class,
 * and that a failed Assert puts its message, the source file and the line into the exception text.
 */
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace varnoth {
namespace {

TEST(Exceptions, ClassNameAndMessageSurviveCatchingByBase) {
  try {
    throw EConvertError("'x' is not a valid integer value");
  } catch (const Exception& e) {
    EXPECT_STREQ("EConvertError", e.ClassName());
    EXPECT_EQ("'x' is not a valid integer value", e.Message());
  }
  try {
    throw EVariantTypeCastError("Could not convert variant");
  } catch (const EVariantError& e) {
    EXPECT_STREQ("EVariantTypeCastError", e.ClassName());
  }
}

TEST(Exceptions, AssertNamesFileAndLine) {
  EXPECT_NO_THROW(Assert(true));
  try {
    Assert(false, "bad state");
    FAIL();
  } catch (const EAssertionFailed& e) {
    // Only the text up to "line " is matched, so the line number itself is not pinned.
    EXPECT_NE(std::string::npos, e.Message().find("bad state (ExceptionsTest.cpp, line "));
  }
}

}  // namespace
}  // namespace varnoth
