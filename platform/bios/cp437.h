// Code page 437 text shown on a UTF-8 terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Code page 437 glyph of a byte, as UTF-8.
std::string_view Cp437Glyph(uint8_t ch);
// Writes the glyph of `ch` at `out`, which has room for kMaxGlyphBytes
// (always copied), and returns the end of the glyph.
constexpr size_t kMaxGlyphBytes = 3;
char* AppendGlyph(char* out, uint8_t ch);
// A cp437 text as UTF-8, with every control shown as its glyph.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace pc
