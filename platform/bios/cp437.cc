// Code page 437 glyphs as UTF-8.
#include "platform/bios/cp437.h"

#include <cstring>

#include "platform/bios/console.h"

namespace pc {

namespace {
// Turns code page 437 bytes into UTF-8 by table lookup. The readable table is indexed by byte
// value and repacked at compile time into fixed-size entries, so that a conversion copies a
// constant number of bytes per character and advances by the glyph's real length. The single-glyph
// lookup reads the readable table directly. Entries are positional: inserting or dropping one
// shifts the glyphs after it.
constexpr std::string_view kGlyphs[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

// The glyphs packed for copying: byte count, then up to three bytes.
struct PackedGlyph {
  uint8_t len;
  char bytes[kMaxGlyphBytes];
};
struct GlyphTable {
  PackedGlyph g[256];
};
constexpr GlyphTable Pack() {
  GlyphTable t{};
  for (int i = 0; i < 256; ++i) {
    t.g[i].len = static_cast<uint8_t>(kGlyphs[i].size());
    // A glyph longer than kMaxGlyphBytes would index past the array here, which a constant
    // expression rejects, so the build stops.
    for (size_t k = 0; k < kGlyphs[i].size(); ++k) t.g[i].bytes[k] = kGlyphs[i][k];
  }
  return t;
}
constexpr GlyphTable kPacked = Pack();
static_assert(kPacked.g[0xC4].len == 3 && kPacked.g[0x41].len == 1);
}  // namespace

std::string_view Cp437Glyph(uint8_t ch) { return kGlyphs[ch]; }

char* AppendGlyph(char* out, uint8_t ch) {
  const PackedGlyph& g = kPacked.g[ch];
  // The unused bytes are copied too; the next glyph overwrites them, since only len is added to
  // the position.
  std::memcpy(out, g.bytes, kMaxGlyphBytes);
  return out + g.len;
}

std::string Cp437ToUtf8(std::string_view text) {
  // Sized for the worst case, so even the last glyph has three bytes to copy into: A and 0xC4 get
  // 7 bytes and use 1 + 3 = 4.
  std::string out(text.size() * kMaxGlyphBytes + 1, '\0');
  char* end = out.data();
  for (char c : text) end = AppendGlyph(end, static_cast<uint8_t>(c));
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

}  // namespace pc
