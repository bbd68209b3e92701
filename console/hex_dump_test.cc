// Hexadecimal text and the hex view of a sector.
#include "console/hex_dump.h"

#include <gtest/gtest.h>

#include "console/line_input.h"
#include "console/prompts.h"
#include "platform/api/memory.h"
#include "platform/bios/console.h"
#include "run/run_state.h"
#include "tests/test_machine.h"

namespace {

void Start(const std::string& keys) {
  testing_pc::NewMachine();
  RunOptions = RunOptionsRecord{};
  pc::ScriptKeys(keys);
}

TEST(HexText, ZeroPaddedUpperCase) {
  EXPECT_EQ(HexDigit(0x1A), 'A');
  EXPECT_EQ(HexByte(0x0A), "0A");
  EXPECT_EQ(HexByte(0x06), "06");
  EXPECT_EQ(HexWord(0xAA55), "AA55");
  EXPECT_EQ(HexLong(0x1A2B3C4D), "1A2B3C4D");
  EXPECT_EQ(HexLong(0), "00000000");
}

TEST(HexDump, RowLayoutAndHeadings) {
  Start("");
  pc::RedirectOutput();
  uint8_t sector[512] = {0xFA, 0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C,
                         0x8B, 0xF4, 0x50, 0x07, 0x50, 0x1F, 0xFB, 0xFC};
  sector[510] = 0x55;
  sector[511] = 0xAA;
  sector[16] = 0x20;
  sector[17] = 0x7F;
  ShowHexDump(sector);
  std::string out = testing_pc::RedirectedText();
  std::vector<std::string> lines;
  for (size_t p = 0, q; (q = out.find('\n', p)) != std::string::npos; p = q + 1) lines.push_back(out.substr(p, q - p));
  ASSERT_EQ(lines.size(), 34u);  // a line break, the heading, 32 rows
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1],
            "Word Offset DATA-----------------------------------  ASCII------------------");
  EXPECT_EQ(lines[2],
            "   0  0000  FA33 C08E D0BC 007C 8BF4 5007 501F FBFC  .3 .. .. .| .. P. P. ..");
  EXPECT_EQ(lines[3].substr(0, 18), "   8  0010  207F 0");
  EXPECT_EQ(lines[3].substr(52, 3), "  .");
  EXPECT_EQ(lines[33],
            " 248  01F0  0000 0000 0000 0000 0000 0000 0000 55AA  .. .. .. .. .. .. .. U.");
  EXPECT_EQ(std::string(lines[2]).size(), 76u);  // 77 columns, the last one a blank
}

TEST(HexDump, ScreenClearsAndWaitsForEnterTwice) {
  Start("\r\r");
  pc::SetTextAttr(0x0F);
  uint8_t sector[512] = {};
  ShowHexDump(sector);
  EXPECT_EQ(pc::TextAttr(), 0x0F);
  EXPECT_FALSE(pc::KeysExhausted());  // both Enters were taken and nothing more
  std::string screen = testing_pc::ScreenText();
  // Heading, 16 rows, the empty line left by the first Enter, 16 rows, the last Enter.
  size_t lines = static_cast<size_t>(std::count(screen.begin(), screen.end(), '\n'));
  EXPECT_EQ(lines, 1u + 1u + 16u + 1u + 16u + 1u);
  const pc::Line& heading = pc::ScreenTranscript().at(1);
  EXPECT_EQ(heading[0].attr, 0x1F);
  EXPECT_EQ(heading[5].attr, 0x1B);
  EXPECT_EQ(heading[12].attr, 0x1E);
  EXPECT_EQ(heading[53].attr, 0x1A);
  // A row's columns: index 1-4, offset and its blanks 5-12, hex 13-53, characters 54-77.
  const pc::Line& row = pc::ScreenTranscript().at(2);
  ASSERT_EQ(row.size(), 77u);
  for (size_t c = 1; c <= row.size(); ++c)
    EXPECT_EQ(row[c - 1].attr, c <= 4 ? 0x1F : c <= 12 ? 0x1B : c <= 53 ? 0x1E : 0x1A) << "column " << c;
}

}  // namespace
