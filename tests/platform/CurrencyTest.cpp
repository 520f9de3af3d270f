/*
 * Checks the fixed-point currency type, which keeps a value as an Int64 count of ten-thousandths.
 * Conversion from double rounds to the nearest unit, and out-of-range or NaN input fails:
 * TryFromDouble returns false, while FromDouble throws EOverflow. Arithmetic works exactly on the
 * raw count and raises EOverflow or EZeroDivide.
 */
#include "platform/Currency.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnoth {
namespace {

TEST(Currency, FromDoubleRoundsToTheNearestTenThousandthTiesToEven) {
  const struct {
    double value;
    Int64 raw;
  } cases[] = {
      {1.23456, 12346}, {-1.23456, -12346}, {0.00005, 0}, {1.5, 15000}, {-0.5, -5000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.raw, Currency::FromDouble(c.value).Raw()) << c.value;
  Currency out;
  EXPECT_FALSE(Currency::TryFromDouble(1e15, out));
  EXPECT_FALSE(Currency::TryFromDouble(std::numeric_limits<double>::quiet_NaN(), out));
  EXPECT_THROW(Currency::FromDouble(-1e300), EOverflow);
}

TEST(Currency, ArithmeticIsExactAndChecksOverflow) {
  const Currency a = Currency::FromRaw(15000);  // 1.5
  const Currency b = Currency::FromRaw(22500);  // 2.25
  EXPECT_EQ(37500, (a + b).Raw());
  EXPECT_EQ(-7500, (a - b).Raw());
  // The raw product is rescaled by the unit: 15000 * 22500 / 10000 = 33750, that is 3.375.
  EXPECT_EQ(33750, (a * b).Raw());
  EXPECT_EQ(33333, (Currency::FromInt64(10) / Currency::FromInt64(3)).Raw());
  // 2/3 is 0.66666…, which rounds up to 6667 rather than truncating to 6666.
  EXPECT_EQ(6667, (Currency::FromInt64(2) / Currency::FromInt64(3)).Raw());
  EXPECT_TRUE(a < b);
  EXPECT_EQ(1.5, a.ToDouble());
  EXPECT_EQ(-1, Currency::FromRaw(-15000).Trunc());
  const Currency max = Currency::FromRaw(INT64_MAX);
  EXPECT_THROW(max + Currency::FromRaw(1), EOverflow);
  // INT64_MIN has no positive counterpart in Int64, so negating it overflows.
  EXPECT_THROW(-Currency::FromRaw(INT64_MIN), EOverflow);
  EXPECT_THROW(max * Currency::FromInt64(2), EOverflow);
  EXPECT_THROW(a / Currency(), EZeroDivide);
  EXPECT_THROW(Currency::FromInt64(INT64_MAX / 1000), EOverflow);
}

}  // namespace
}  // namespace varnoth
