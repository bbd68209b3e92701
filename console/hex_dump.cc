// The hex view of a sector.
#include "console/hex_dump.h"

#include "numtext/number_format.h"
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
static void WriteIn(uint8_t attr, const std::string& text) {
  if (!pc::OutputRedirected()) pc::SetTextAttr(attr);
  pc::Write(text);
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
    const uint8_t* row = sector + 2 * w;
    WriteIn(0x1F, PadLeft(std::to_string(w), 4));
    WriteIn(0x1B, PadLeft(HexWord(static_cast<uint16_t>(2 * w)), 6) + "  ");
    std::string hex, chars;
    for (int i = 0; i < 8; ++i) {
      for (int b = 0; b < 2; ++b) {
        uint8_t v = row[2 * i + b];
        hex += HexByte(v);
        chars += (v >= 0x20 && v <= 0x7E) ? static_cast<char>(v) : '.';
      }
      hex += ' ';
      chars += ' ';
    }
    WriteIn(0x1E, hex + " ");
    WriteIn(0x1A, chars);
    pc::WriteLn();
  }
  pc::SetTextAttr(saved);
  if (screen) pc::ReadLn();
}
