// Exact products of 32-bit counts through a small base-256 number.
#pragma once
#include <cstdint>
#include <string>

// Byte 0 the number of digits in use (0..100); digits least significant first.
struct BigNumber {
  uint8_t length = 0;
  uint8_t digit[101] = {};  // digit[1] .. digit[100]; digit[0] unused
};

// r := a x b, exactly, as a real.
void ExactProduct(int32_t a, int32_t b, double& r);
std::string IntText(int32_t n);
void TextToBig(const std::string& text, BigNumber& big);
void AddBig(const BigNumber& a, const BigNumber& b, BigNumber& r);
void MultiplyBig(const BigNumber& a, const BigNumber& b, BigNumber& r);
void ShiftBig(BigNumber& big, uint8_t count);
void BigToReal(const BigNumber& big, double& r);
void AddDigits(uint8_t x, uint8_t y, uint8_t& carry, uint8_t& d);
void MulDigit(uint8_t x, uint8_t y, uint8_t& carry, uint8_t& d);
uint8_t DigitValue(char ch);
