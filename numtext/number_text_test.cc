// Exact products and grouped number text.
#include <gtest/gtest.h>

#include "numtext/big_number.h"
#include "numtext/number_format.h"

namespace {

// Checks the big-number arithmetic together with the number text. Digits renders a BigNumber as
// its length and then its digits from the least significant up, so one string comparison catches a
// wrong digit as well as a wrong length. ExactProduct is compared as a double, the formatting
// functions as plain strings.
std::string Digits(const BigNumber& b) {
  std::string s = std::to_string(b.length) + ":";
  for (int i = 1; i <= b.length; ++i) s += " " + std::to_string(b.digit[i]);
  return s;
}

TEST(BigNumber, TextToBigGivesBase256Digits) {
  // 4294967296 is 256^4, so four zero digits stand below the 1.
  struct Case { const char* text; const char* digits; } cases[] = {
      {"0", "1: 0"}, {"256", "2: 0 1"}, {"65535", "2: 255 255"}, {"4294967296", "5: 0 0 0 0 1"}};
  for (const Case& c : cases) {
    BigNumber b;
    TextToBig(c.text, b);
    EXPECT_EQ(Digits(b), c.digits) << c.text;
  }
}

TEST(BigNumber, AddAndMultiplyCarry) {
  BigNumber a, b, r;
  TextToBig("255", a);
  TextToBig("1", b);
  AddBig(a, b, r);
  // 255 + 1 leaves digit 0 and carry 1, which becomes a second digit.
  EXPECT_EQ(Digits(r), "2: 0 1");
  MultiplyBig(a, a, r);
  EXPECT_EQ(Digits(r), "2: 1 254");  // 65,025
  // A result may be one of its own inputs.
  MultiplyBig(a, a, a);
  EXPECT_EQ(Digits(a), "2: 1 254");
}

TEST(BigNumber, ExactProductIsExactBeyond32Bits) {
  // The wanted products stay below 2^53, so a double holds them exactly and EXPECT_EQ is fitting.
  struct Case { int32_t a, b; double want; } cases[] = {
      {0, 512, 0}, {1, 512, 512}, {2147483647, 512, 1099511627264.0}, {1030113, 512, 527417856.0},
      // Counts of 2^31 and more are read as unsigned sector counts.
      {-1, 512, 4294967295.0 * 512}};
  for (const Case& c : cases) {
    // Starts at -1 so that the zero product cannot pass with r left unwritten.
    double r = -1;
    ExactProduct(c.a, c.b, r);
    EXPECT_EQ(r, c.want) << c.a << " x " << c.b;
  }
}

TEST(NumberFormat, GroupsThousands) {
  EXPECT_EQ(GroupedNumber(0), "0");
  EXPECT_EQ(GroupedNumber(7), "7");
  EXPECT_EQ(GroupedNumber(999), "999");
  EXPECT_EQ(GroupedNumber(1000), "1,000");
  EXPECT_EQ(GroupedNumber(1234567), "1,234,567");
  EXPECT_EQ(GroupedNumber(2147483647), "2,147,483,647");
  EXPECT_EQ(GroupedNumber(-123), "-123");
  EXPECT_EQ(GroupedNumber(-1000), "-1,000");
  EXPECT_EQ(RealGrouped(4294967296.0), "4,294,967,296");
  EXPECT_EQ(RealGrouped(512.0), "512");
  EXPECT_EQ(RealGrouped(1099511627264.0), "1,099,511,627,264");
}

TEST(NumberFormat, DecimalsRoundHalfAwayFromZero) {
  EXPECT_EQ(DecimalText(527.966208, 1), "528.0");
  // 211,392.9216 rounds to 211,393 before scaling back.
  EXPECT_EQ(DecimalText(2113.929216, 2), "2113.93");
  EXPECT_EQ(DecimalText(0.25, 1), "0.3");
  EXPECT_EQ(DecimalText(0, 1), "0.0");
  EXPECT_EQ(PadLeft("7", 3), "  7");
  EXPECT_EQ(PadLeft("12345", 3), "12345");
}

}  // namespace
