// Grouped and fixed-point number text.
#include "numtext/number_format.h"

#include <cmath>
#include <cstdio>

// Turns numbers into decimal text, grouped by commas or with fixed decimals. The grouped forms
// make plain digits first and hand them to GroupDigits, which counts characters from the right.
std::string GroupDigits(const std::string& s) {
  if (s.size() <= 3) return s;
  std::string result;
  int taken = 0;
  for (size_t i = s.size(); i-- > 0;) {
    result.insert(result.begin(), s[i]);
    // At i == 0 no digit is left, so 123456 gets no leading comma.
    if (++taken == 3 && i != 0) {
      result.insert(result.begin(), ',');
      taken = 0;
    }
  }
  return result;
}

// A minus sign stands in front of the grouped digits (-1,000 and -123).
std::string GroupedNumber(int32_t n) {
  if (n >= 0) return GroupDigits(std::to_string(n));
  // Widened before negating, since 2,147,483,648 does not fit int32_t.
  return "-" + GroupDigits(std::to_string(-static_cast<int64_t>(n)));
}

std::string RealGrouped(double r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", std::round(r));
  return GroupDigits(buf);
}

std::string DecimalText(double value, int decimals) {
  double scale = std::pow(10.0, decimals);
  // 0.25 with one decimal: 2.5 rounds to 3, giving 0.3.
  double rounded = std::round(value * scale) / scale;  // std::round: half away from zero
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
  return buf;
}

std::string PadLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
