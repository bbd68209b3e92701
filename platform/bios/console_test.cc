// The console's screen model and keyboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/api/program.h"
#include "platform/bios/console.h"
#include "platform/host/power_on.h"

namespace {
// Drives the console through its public calls and checks both ends: the transcripts and host calls
// that come out, and the keys a script turns into. The screen tests write, redirect and then
// finish, because FinishConsole commits a line that is still open. Console and keyboard state is
// global, so each test begins with a reset or power-on call.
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

// A host that notes what the console tells it.
struct NotingHost : pc::ConsoleHost {
  // One entry per noted call, in call order, so the comparison also checks that a finished line is
  // reported before the newline that follows it.
  std::vector<std::string> log;
  void Note(std::string s) { log.push_back(std::move(s)); }
  void ScreenText(const char* c, size_t n, uint8_t attr) override {
    Note("text " + std::string(c, n) + " " + std::to_string(attr));
  }
  void ScreenControl(char c) override { Note(std::string("control ") + c); }
  void ScreenNewline() override { Note("newline"); }
  void ClearScreen(uint8_t attr) override { Note("clear " + std::to_string(attr)); }
  void ClearToEndOfLine(uint8_t attr) override { Note("eol " + std::to_string(attr)); }
  void MoveCursor(int rows, int x) override { Note("move " + std::to_string(rows) + " " + std::to_string(x)); }
  void ShowCursor(bool shown) override { Note(shown ? "cursor on" : "cursor off"); }
  void LineDone(const char* c, size_t n, bool redirected) override {
    Note((redirected ? "redirected " : "line ") + std::string(c, n));
  }
  void Flush() override { Note("flush"); }
  void BeginFinish() override { Note("begin"); }
  void EndFinish(bool mid_line) override { Note(mid_line ? "end mid-line" : "end"); }
  void Suspend() override {}
  void Resume() override {}
  int FailureCode() const override { return 0; }
};

// The host hears of every change on the screen and every finished line; once
// output is redirected, only of the redirected lines.
TEST(Screen, TellsItsHostWhatHappens) {
  pc::ResetBiosConsole();
  NotingHost host;
  pc::AttachConsoleHost(&host);
  pc::SetTextAttr(0x1E);
  pc::Write("ab\rc\n");
  pc::GotoXY(79, 2);
  // Column 79 leaves two cells: xy fills them, the line is committed at 80 cells, and z starts the
  // next row.
  pc::Write("xyz");  // wraps after the last column
  // Going down from row 3 to 5 commits two lines, z and an empty one; going back up to row 2
  // commits none and reports -3 rows.
  pc::GotoXY(1, 5);
  pc::GotoXY(3, 2);
  pc::NoteCursorShape(0x2000);
  pc::ClrEol();
  pc::Write("q");
  pc::RedirectOutput();
  pc::Write("r\a\n");
  pc::ClrScr();
  pc::Sound(440);
  pc::NoteCursorShape(0x0607);
  pc::Write("s");
  // Both lines are still open here: the redirected s is committed first, then the screen's q
  // behind two blanks. The screen column stays 3, hence the mid-line ending.
  pc::FinishConsole();
  // The host is a local, so the global console must drop its pointer before the test returns.
  pc::AttachConsoleHost(nullptr);
  std::vector<std::string> expected = {
      "text ab 30", "control \r", "text c 30", "line cb", "newline",
      "move 0 79", "text xy 30", "line " + std::string(78, ' ') + "xy", "newline", "text z 30",
      "line z", "line ", "move 2 1", "move -3 3", "cursor off", "eol 30", "text q 30",
      "redirected r", "begin", "redirected s", "line   q", "end mid-line"};
  EXPECT_EQ(host.log, expected);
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
  // The length is given because the zero byte would otherwise end the text after y.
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
