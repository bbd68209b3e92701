// The console's screen model, host output and keyboard sources.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/bios/console.h"
#include "platform/machine/machine.h"

namespace {

// Runs `body` with the console writing to a pipe; returns what the host got.
template <typename F>
std::string HostOutput(pc::ScreenHost host, F body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pc::ResetConsole(host, fds[1]);
  body();
  pc::FinishConsole();
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  return out;
}

TEST(Screen, PlainTextIsWhatAPersonWouldHaveSeen) {
  std::string out = HostOutput(pc::ScreenHost::kPlain, [] {
    pc::Write("Answer? Y\b");  // an echo backed over, then overwritten
    pc::Write("N\n");
    pc::Write("temporary line");
    pc::GotoXY(1, pc::WhereY());
    pc::ClrEol();
    pc::Write("kept\n");
    pc::Write("abc\rX\n");
    pc::Write(std::string(85, 'w'));  // wraps at 80 columns
    pc::Write("\n");
    pc::Write("\xC4\xB3\x11 end");    // code page 437 glyphs
  });
  EXPECT_EQ(out, "Answer? N\nkept\nXbc\n" + std::string(80, 'w') + "\nwwwww\n─│◄ end\n");
}

TEST(Screen, BytesFromDisksNeverBecomeEscapeSequences) {
  std::string hostile;
  for (int c = 0; c < 256; ++c)
    if (c != '\n' && c != '\r' && c != '\b') hostile += static_cast<char>(c);
  for (pc::ScreenHost host : {pc::ScreenHost::kPlain, pc::ScreenHost::kAnsi}) {
    std::string out = HostOutput(host, [&] { pc::WriteLn(hostile); });
    std::string stripped = out;
    if (host == pc::ScreenHost::kAnsi) {
      // Only our own sequences may appear: colours, erase, cursor.
      for (size_t p; (p = stripped.find('\x1b')) != std::string::npos;) {
        size_t end = stripped.find_first_of("mKHJlhABC", p);
        ASSERT_NE(end, std::string::npos);
        std::string seq = stripped.substr(p, end - p + 1);
        EXPECT_TRUE(seq.rfind("\x1b[0;", 0) == 0 || seq == "\x1b[0m" || seq == "\x1b[?25h") << seq;
        stripped.erase(p, end - p + 1);
      }
    }
    EXPECT_EQ(stripped.find('\x1b'), std::string::npos);
    EXPECT_NE(stripped.find("←"), std::string::npos);  // the ESC byte shown as its glyph
  }
}

TEST(Screen, AnsiColoursFollowTheTextAttribute) {
  std::string out = HostOutput(pc::ScreenHost::kAnsi, [] {
    pc::SetTextAttr(0x4E);  // yellow on red
    pc::Write("A");
    pc::SetTextAttr(0xCF);  // blinking bright white on red
    pc::Write("B");
    pc::ClrScr();
  });
  EXPECT_NE(out.find("\x1b[0;93;41mA"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[0;97;41;5mB"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[2J\x1b[H"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 10), "\x1b[0m\x1b[?25h");
}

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
  pc::ResetMachine();
  pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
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
  pc::ResetMachine();
  pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
  pc::ScriptKeys(std::string("x\n\r\ny\0\x48z", 8));
  EXPECT_EQ(pc::ReadKey(), 'x');
  EXPECT_EQ(pc::ReadKey(), '\r');  // line feed is Enter
  EXPECT_EQ(pc::ReadKey(), '\r');  // CR LF is one Enter
  EXPECT_EQ(pc::ReadKey(), 'y');
  EXPECT_EQ(pc::ReadKey(), '\0');  // an extended key: 0, then its scan code
  EXPECT_EQ(pc::ReadKey(), '\x48');
  EXPECT_EQ(pc::ReadKey(), 'z');
}

TEST(Keyboard, StreamKeysComeFromAFileDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "ab\n", 3), 3);
  ::close(fds[1]);
  pc::ResetMachine();
  pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
  pc::UseStreamKeyboard(fds[0]);
  EXPECT_EQ(pc::ReadKey(), 'a');
  EXPECT_EQ(pc::ReadKey(), 'b');
  EXPECT_EQ(pc::ReadKey(), '\r');
  EXPECT_EQ(pc::ReadKey(), '\x1b');
  ::close(fds[0]);
}

}  // namespace
