// Prompts, line input and the hex view, driven by scripted keys.
#include <gtest/gtest.h>

#include "console/hex_dump.h"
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

// Finishes the current line so the transcript shows it.
std::string ScreenAfterLine() {
  pc::WriteLn();
  return testing_pc::ScreenText();
}

TEST(AskYesNo, AcceptsYNEscInAnyCaseAndEchoesUnderTheCursor) {
  struct Case { const char* keys; char answer; const char* line; } cases[] = {
      {"y", 'Y', "Y"}, {"n", 'N', "N"}, {"\x1b", kEsc, "User abort!"},
      {"x\rq\ry", 'Y', "Y"},  // Enter is ignored; stray keys are overwritten
      {"\x00\x48n", 'N', "N"},  // an extended key: 0 ignored, scan code echoed and backed over
  };
  for (const Case& c : cases) {
    Start(std::string(c.keys, std::strlen(c.keys) + (c.keys[0] == 0 ? 3 : 0)));
    EXPECT_EQ(AskYesNo(), c.answer) << c.keys;
    EXPECT_EQ(ScreenAfterLine(), std::string(c.line) + "\n" + (c.answer == kEsc ? "\n" : "")) << c.keys;
  }
}

TEST(AskYesTyped, ReadsYesLetterByLetter) {
  struct Case { std::string keys; const char* answer; const char* line; } cases[] = {
      {"yes", "YES", "YES"},
      {"YXES", "YES", "YES"},   // the stray X is shown, then overwritten by E
      {"YEN", "N", "YEN"},      // the final N stays under the cursor
      {"YYES", "YES", "YES"},   // a second Y does not advance
      {"\rYES", "YES", "YES"},  // Enter alone does nothing
      {"Y\x1b", "N", "YUser abort!"},
      {"", "N", "User abort!"},  // exhausted input reads as no
  };
  for (const Case& c : cases) {
    Start(c.keys);
    EXPECT_EQ(AskYesTyped(), c.answer) << c.keys;
    std::string screen = ScreenAfterLine();
    EXPECT_EQ(screen.substr(0, screen.find('\n')), c.line) << c.keys;
  }
}

TEST(PressAnyKey, DrawsThePauseAndLeavesAnEmptyLine) {
  Start("x");
  pc::SetTextAttr(0x0F);
  pc::Write("text");
  pc::WriteLn();
  PressAnyKey();
  EXPECT_EQ(testing_pc::ScreenText(), "text\n\n");
  EXPECT_EQ(pc::TextAttr(), 0x0F);
  ASSERT_EQ(pc::CursorShapes().size(), 2u);
  EXPECT_EQ(pc::CursorShapes()[0], 0x2607);
  EXPECT_EQ(pc::CursorShapes()[1], 0x0506);
  EXPECT_TRUE(pc::KeysExhausted() == false);
}

TEST(PressAnyKey, AWrappedPauseLeavesItsFirstLine) {
  Start("x");
  pc::Write(std::string(10, '-'));
  PressAnyKey();  // 10 + 43 + 33 characters: the pause ends on the next line
  EXPECT_EQ(testing_pc::ScreenText(), std::string(10, '-') + std::string(43, ' ') + " .... press Enter\x11\xC4\xD9 to con\n\n");
}

TEST(PressAnyKey, ExtendedKeyLeavesItsScanCodeForTheNextPrompt) {
  Start(std::string("\0\x3By", 3));  // F1, then y
  PressAnyKey();
  EXPECT_EQ(AskYesNo(), 'Y');  // the scan code 3Bh (";") is echoed and ignored first
}

TEST(PressAnyKey, RedirectedOutputNeitherWritesNorWaits) {
  Start("z");
  pc::RedirectOutput();
  PressAnyKey();
  EXPECT_EQ(testing_pc::ScreenText(), "");
  EXPECT_EQ(pc::ReadKey(), 'z');  // the key is still there
}

TEST(PressAnyKey, TextAttributeOfThePauseIsDarkGrey) {
  Start("x");
  pc::SetTextAttr(0x1B);
  pc::Write(std::string(50, 'a'));  // the pause wraps and its first line stays
  PressAnyKey();
  const pc::Line& line = pc::ScreenTranscript().at(0);
  EXPECT_EQ(line[49].attr, 0x1B);
  EXPECT_EQ(line[50].attr, 0x1B);  // the 43 blanks are in the caller's attribute
  EXPECT_EQ(line[79].attr, 0x1B);
}

TEST(LineInput, KeepsAllowedCharactersUpToTheLimit) {
  struct Case { std::string keys; const char* text; } cases[] = {
      {"ABCDEFGHI\r", "ABCDEFGH"},         // nine letters into eight
      {"MY.DISK\\:x y\r", "MYDISKxy"},     // dot, backslash, colon and space ignored
      {"AB\b\bC\b\b\r", ""},               // backspace, also on an empty text
      {std::string("\0\x4B", 2) + std::string("\0\x41\r", 3), "KA"},  // Left arrow gives K, F7 gives A
      {"\r", ""},
  };
  for (const Case& c : cases) {
    Start(c.keys);
    std::string text = "junk";
    LineInput(8, text);
    EXPECT_EQ(text, c.text) << c.keys;
  }
  Start("ABCDEFGHI\r");
  std::string text;
  LineInput(8, text);
  EXPECT_EQ(ScreenAfterLine(), "ABCDEFGH\n");  // the ninth is erased again
}

TEST(LineInput, FlushDiscardsTypeAhead) {
  Start("Z\r");
  pc::TypeAhead('Q');  // typed before the prompt: discarded
  std::string text;
  LineInput(8, text);
  EXPECT_EQ(text, "Z");
  EXPECT_EQ(pc::BdaWord(pc::kBdaKbdHead), pc::BdaWord(pc::kBdaKbdTail));
}

TEST(ReadNumber, DigitsBackspaceLimitsAndBeeps) {
  struct Case { std::string keys; int32_t value; size_t beeps; } cases[] = {
      {"\r", 0, 0},
      {"2147483647\r", 2147483647, 0},
      {"2147483648\r", 0, 0},
      {"0002147483647\r", 2147483647, 0},  // leading zeros do not count
      {"1x 2\r", 12, 2},                   // a letter and a space beep
      {"\b\b12\b3\r", 13, 0},              // backspace on empty: no beep
      {std::string("4\0\x48" "5\r", 5), 45, 0},  // an extended key: no echo, no beep
      {"12345678901234\r", 0, 0},          // the 14th digit is not stored; 13 digits overflow
  };
  for (const Case& c : cases) {
    Start(c.keys);
    EXPECT_EQ(ReadNumber(), c.value) << c.keys;
    size_t ons = 0;
    for (const std::string& e : pc::SpeakerLog())
      if (e.rfind("on 880", 0) == 0) ++ons;
    EXPECT_EQ(ons, c.beeps) << c.keys;
  }
}

TEST(Beep, SoundsForTheDuration) {
  Start("");
  Beep(880, 20);
  ASSERT_EQ(pc::SpeakerLog().size(), 2u);
  EXPECT_EQ(pc::SpeakerLog()[0], "on 880 at 0");
  EXPECT_EQ(pc::SpeakerLog()[1], "off at 20");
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
