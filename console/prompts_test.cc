// The pause line and the Y/N and typed-YES questions, driven by scripted keys.
#include "console/prompts.h"

#include <gtest/gtest.h>

#include "console/hex_dump.h"
#include "console/line_input.h"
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

}  // namespace
