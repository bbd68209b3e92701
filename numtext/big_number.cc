// Base-256 big numbers: decimal input, addition, multiplication, real output.
#include "numtext/big_number.h"

// Holds numbers as base-256 digits, least significant first, so that products wider than 32 bits
// keep every digit. ExactProduct drives the path: TextToBig builds each factor from decimal text,
// MultiplyBig sums shifted rows through AddBig, and BigToReal folds the digits into a double.
// Adding and multiplying work on local copies and assign the result last, so a result may also be
// an input.
void AddDigits(uint8_t x, uint8_t y, uint8_t& carry, uint8_t& d) {
  uint16_t v = static_cast<uint16_t>(x + y + carry);
  carry = static_cast<uint8_t>(v / 256);
  d = static_cast<uint8_t>(v % 256);
}

// The largest case still fits 16 bits: 255 * 255 + 255 = 65,280 gives digit 0 and carry 255.
void MulDigit(uint8_t x, uint8_t y, uint8_t& carry, uint8_t& d) {
  uint16_t v = static_cast<uint16_t>(x * y + carry);
  carry = static_cast<uint8_t>(v / 256);
  d = static_cast<uint8_t>(v % 256);
}

uint8_t DigitValue(char ch) { return static_cast<uint8_t>(static_cast<uint8_t>(ch) - 48); }

std::string IntText(int32_t n) { return std::to_string(n); }

void AddBig(const BigNumber& a_in, const BigNumber& b_in, BigNumber& r) {
  BigNumber a = a_in, b = b_in, out;
  uint8_t carry = 0;
  int n = a.length > b.length ? a.length : b.length;
  if (n > 99) n = 99;  // keeps the carry digit inside the block
  for (int i = 1; i <= n; ++i) {
    // Reads the shorter number beyond its length, so digits above length must be zero.
    AddDigits(a.digit[i], b.digit[i], carry, out.digit[i]);
    ++out.length;
  }
  out.digit[n + 1] = carry;
  if (carry != 0) ++out.length;
  r = out;
}

void ShiftBig(BigNumber& big, uint8_t count) {
  if (count == 0) return;
  int top = big.length + count;
  if (top > 100) top = 100;
  // Moves from the top down because the ranges overlap; upward, a digit would be overwritten
  // before it was copied.
  for (int k = top; k >= count + 1; --k) big.digit[k] = big.digit[k - count];
  for (int k = 1; k <= count && k <= 100; ++k) big.digit[k] = 0;
  big.length = static_cast<uint8_t>(top);
}

void MultiplyBig(const BigNumber& a_in, const BigNumber& b_in, BigNumber& r) {
  BigNumber a = a_in, b = b_in, out;
  for (int i = 1; i <= a.length; ++i) {
    BigNumber row;
    uint8_t carry = 0;
    for (int j = 1; j <= b.length; ++j) {
      MulDigit(a.digit[i], b.digit[j], carry, row.digit[j]);
      ++row.length;
    }
    if (carry != 0 && b.length < 100) {
      row.digit[b.length + 1] = carry;
      ++row.length;
    }
    // Row i carries the weight 256^(i - 1), hence i - 1 zero digits below it.
    ShiftBig(row, static_cast<uint8_t>(i - 1));
    AddBig(row, out, out);
  }
  r = out;
}

void TextToBig(const std::string& text, BigNumber& big) {
  BigNumber p, ten, d;
  ten.length = 1;
  ten.digit[1] = 10;
  d.length = 1;
  p.length = 1;
  p.digit[1] = text.empty() ? 0 : DigitValue(text[0]);
  for (size_t i = 1; i < text.size(); ++i) {
    d.digit[1] = DigitValue(text[i]);
    // Multiplies before adding: "256" runs 2, 20 + 5 = 25, 250 + 6 = 256.
    MultiplyBig(ten, p, p);
    AddBig(d, p, p);
  }
  big = p;
}

void BigToReal(const BigNumber& big, double& r) {
  r = 0;
  for (int k = big.length; k >= 1; --k) r = r * 256 + big.digit[k];
}

void ExactProduct(int32_t a, int32_t b, double& r) {
  // Counts of 2^31 and more arrive as negatives: they are taken as unsigned.
  auto unsigned_text = [](int32_t n) { return std::to_string(static_cast<uint32_t>(n)); };
  BigNumber A, B, P;
  TextToBig(a < 0 ? unsigned_text(a) : IntText(a), A);
  TextToBig(b < 0 ? unsigned_text(b) : IntText(b), B);
  MultiplyBig(A, B, P);
  BigToReal(P, r);
}
