// Keyboard entry of a name and of a number, driven by scripted keys.
#include "console/line_input.h"

#include <gtest/gtest.h>

#include "console/hex_dump.h"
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

}  // namespace
