// Exact products of 32-bit counts through base-256 numbers.
#include "numtext/big_number.h"

#include <gtest/gtest.h>

namespace {

std::string Digits(const BigNumber& b) {
  std::string s = std::to_string(b.length) + ":";
  for (int i = 1; i <= b.length; ++i) s += " " + std::to_string(b.digit[i]);
  return s;
}

TEST(BigNumber, TextToBigGivesBase256Digits) {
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
  EXPECT_EQ(Digits(r), "2: 0 1");
  MultiplyBig(a, a, r);
  EXPECT_EQ(Digits(r), "2: 1 254");  // 65,025
  // A result may be one of its own inputs.
  MultiplyBig(a, a, a);
  EXPECT_EQ(Digits(a), "2: 1 254");
}

TEST(BigNumber, ExactProductIsExactBeyond32Bits) {
  struct Case { int32_t a, b; double want; } cases[] = {
      {0, 512, 0}, {1, 512, 512}, {2147483647, 512, 1099511627264.0}, {1030113, 512, 527417856.0},
      // Counts of 2^31 and more are read as unsigned sector counts.
      {-1, 512, 4294967295.0 * 512}};
  for (const Case& c : cases) {
    double r = -1;
    ExactProduct(c.a, c.b, r);
    EXPECT_EQ(r, c.want) << c.a << " x " << c.b;
  }
}

}  // namespace
