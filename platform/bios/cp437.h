// Code page 437 text shown on a UTF-8 terminal.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Code page 437 glyph of a byte, as UTF-8.
std::string_view Cp437Glyph(uint8_t ch);
// A cp437 text as UTF-8, with every control shown as its glyph.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace pc
