// Grouped number text and fixed-point decimals.
#include "numtext/number_format.h"

#include <gtest/gtest.h>

namespace {

// Checks grouped text around the lengths where a comma appears, then rounding and padding.
TEST(NumberFormat, GroupsThousands) {
  EXPECT_EQ(GroupedNumber(0), "0");
  EXPECT_EQ(GroupedNumber(7), "7");
  EXPECT_EQ(GroupedNumber(999), "999");
  EXPECT_EQ(GroupedNumber(1000), "1,000");
  EXPECT_EQ(GroupedNumber(1234567), "1,234,567");
  EXPECT_EQ(GroupedNumber(2147483647), "2,147,483,647");
  // The sign must not count as a digit, or four characters would call for a comma.
  EXPECT_EQ(GroupedNumber(-123), "-123");
  EXPECT_EQ(GroupedNumber(-1000), "-1,000");
  EXPECT_EQ(RealGrouped(4294967296.0), "4,294,967,296");
  EXPECT_EQ(RealGrouped(512.0), "512");
  EXPECT_EQ(RealGrouped(1099511627264.0), "1,099,511,627,264");
}

TEST(NumberFormat, DecimalsRoundHalfAwayFromZero) {
  EXPECT_EQ(DecimalText(527.966208, 1), "528.0");
  EXPECT_EQ(DecimalText(2113.929216, 2), "2113.93");
  // 0.25 is exact in binary, so this is a true tie; half-to-even rounding would give 0.2.
  EXPECT_EQ(DecimalText(0.25, 1), "0.3");
  EXPECT_EQ(DecimalText(0, 1), "0.0");
  EXPECT_EQ(PadLeft("7", 3), "  7");
  EXPECT_EQ(PadLeft("12345", 3), "12345");
}

}  // namespace
