// The console's screen model and keyboard.
#include <gtest/gtest.h>

#include "platform/api/program.h"
#include "platform/bios/console.h"
#include "platform/host/power_on.h"

namespace {
TEST(Screen, RedirectedOutputIsPlainAndLeavesTheScreenAlone) {
  pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
  pc::WriteLn("on screen");
  pc::RedirectOutput();
  pc::SetTextAttr(0x5F);
  pc::Write("to stdout Y\bN");
  pc::ClrScr();
  pc::WriteLn();
  pc::FinishConsole();
  EXPECT_EQ(pc::TranscriptText(pc::ScreenTranscript()), "on screen\n");
  EXPECT_EQ(pc::TranscriptText(pc::RedirectedTranscript()), "to stdout N\n");
}

TEST(Keyboard, ExhaustedInputAnswersEscAndEnterAlternately) {
  pc::PowerOn(pc::ScreenHost::kRecordOnly, -1);
  pc::ScriptKeys("a");
  EXPECT_EQ(pc::ReadKey(), 'a');
  EXPECT_FALSE(pc::KeysExhausted());
  EXPECT_EQ(pc::ReadKey(), '\x1b');
  EXPECT_TRUE(pc::KeysExhausted());
  EXPECT_EQ(pc::ReadKey(), '\r');
  EXPECT_EQ(pc::ReadKey(), '\x1b');
  EXPECT_TRUE(pc::KeyPressed());
}

TEST(Keyboard, ScriptBytesBecomeKeys) {
  pc::PowerOn(pc::ScreenHost::kRecordOnly, -1);
  pc::ScriptKeys(std::string("x\n\r\ny\0\x48z", 8));
  EXPECT_EQ(pc::ReadKey(), 'x');
  EXPECT_EQ(pc::ReadKey(), '\r');  // line feed is Enter
  EXPECT_EQ(pc::ReadKey(), '\r');  // CR LF is one Enter
  EXPECT_EQ(pc::ReadKey(), 'y');
  EXPECT_EQ(pc::ReadKey(), '\0');  // an extended key: 0, then its scan code
  EXPECT_EQ(pc::ReadKey(), '\x48');
  EXPECT_EQ(pc::ReadKey(), 'z');
}

}  // namespace
