// The hex view of a sector.
#include "console/hex_dump.h"

#include <cstring>
#include <string_view>

#include "platform/api/keyboard.h"
#include "platform/api/screen.h"
#include "run/run_state.h"

char HexDigit(uint8_t value) { return "0123456789ABCDEF"[value & 0x0F]; }

std::string HexByte(uint8_t value) { return {HexDigit(static_cast<uint8_t>(value >> 4)), HexDigit(value)}; }

std::string HexWord(uint16_t value) {
  return HexByte(static_cast<uint8_t>(value >> 8)) + HexByte(static_cast<uint8_t>(value));
}

std::string HexLong(uint32_t value) {
  return HexWord(static_cast<uint16_t>(value >> 16)) + HexWord(static_cast<uint16_t>(value));
}

// Writes `text` in `attr`, colours only on the screen.
static void WriteIn(uint8_t attr, std::string_view text) {
  if (!pc::OutputRedirected()) pc::SetTextAttr(attr);
  pc::Write(text);
}

// Row layout: word index right-aligned in 4, the byte offset in 6 and two
// blanks, 8 groups of four hex digits and a blank, one more blank, 8 pairs
// of characters and a blank: 77 characters.
constexpr size_t kIndexEnd = 4, kOffsetEnd = 12, kHexEnd = 53, kRowLength = 77;

// One row of the view, built in place.
static void FormatRow(int w, const uint8_t* row, char (&line)[kRowLength]) {
  std::memset(line, ' ', kRowLength);
  int k = 3;
  for (int v = w; k == 3 || v > 0; v /= 10) line[k--] = static_cast<char>('0' + v % 10);
  unsigned offset = 2u * static_cast<unsigned>(w);
  for (int d = 0; d < 4; ++d) line[9 - d] = HexDigit(static_cast<uint8_t>(offset >> (4 * d)));
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 2; ++b) {
      uint8_t v = row[2 * i + b];
      char* hex = line + kOffsetEnd + 5 * i + 2 * b;
      hex[0] = HexDigit(static_cast<uint8_t>(v >> 4));
      hex[1] = HexDigit(v);
      line[kHexEnd + 3 * i + b] = (v >= 0x20 && v <= 0x7E) ? static_cast<char>(v) : '.';
    }
  }
}

void ShowHexDump(const uint8_t* sector) {
  bool screen = !pc::OutputRedirected();
  pc::WriteLn();
  uint8_t saved = pc::TextAttr();
  if (screen) {
    pc::SetTextAttr(0x1F);
    pc::ClrScr();
  }
  WriteIn(0x1F, "Word ");
  WriteIn(0x1B, "Offset ");
  WriteIn(0x1E, "DATA-----------------------------------  ");
  WriteIn(0x1A, "ASCII------------------");
  pc::WriteLn();
  for (int w = 0; w < 256; w += 8) {
    if (screen && w == 128) pc::ReadLn();
    char line[kRowLength];
    FormatRow(w, sector + 2 * w, line);
    std::string_view text(line, kRowLength);
    WriteIn(0x1F, text.substr(0, kIndexEnd));
    WriteIn(0x1B, text.substr(kIndexEnd, kOffsetEnd - kIndexEnd));
    WriteIn(0x1E, text.substr(kOffsetEnd, kHexEnd - kOffsetEnd));
    WriteIn(0x1A, text.substr(kHexEnd));
    pc::WriteLn();
  }
  pc::SetTextAttr(saved);
  if (screen) pc::ReadLn();
}
