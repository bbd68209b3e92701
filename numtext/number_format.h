// Grouped number text (1,234,567) and fixed-point decimals.
#pragma once
#include <cstdint>
#include <string>

std::string GroupDigits(const std::string& s);
std::string GroupedNumber(int32_t n);
std::string RealGrouped(double r);
// `value` with exactly `decimals` digits after the point, rounded half away from zero.
std::string DecimalText(double value, int decimals);
// The decimal number right-aligned in `width` characters (longer ones in full).
std::string PadLeft(const std::string& text, size_t width);
