// The host's terminal: plain and ANSI output, one write per screen, keys
// from a stream.
#include "platform/host/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/api/program.h"
#include "platform/host/power_on.h"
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

// A report sent to standard output keeps every character the program wrote,
// trailing blanks included; the screen shows lines as a person saw them.
TEST(Screen, RedirectedLinesKeepTheirTrailingBlanks) {
  for (pc::ScreenHost host : {pc::ScreenHost::kPlain, pc::ScreenHost::kAnsi}) {
    std::string out = HostOutput(host, [] {
      pc::RedirectOutput();
      pc::Write("   Partition Type : 0Ah - OS/2 Boot Manager \n");
      pc::Write("File System ID : FAT16   \n");
      pc::Write("YES\b\b\b   ");  // an answer blanked out, unfinished line
    });
    std::string reset = host == pc::ScreenHost::kAnsi ? "\x1b[0m\x1b[?25h" : "";  // the terminal's own
    EXPECT_EQ(out, "   Partition Type : 0Ah - OS/2 Boot Manager \nFile System ID : FAT16   \n   \n" + reset);
  }
  std::string screen = HostOutput(pc::ScreenHost::kPlain, [] { pc::Write("(528.0 MB) \n"); });
  EXPECT_EQ(screen, "(528.0 MB)\n");
}

// The host side of a socket that keeps each write() as one message.
struct WriteLog {
  int fds[2] = {-1, -1};
  WriteLog() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a flood of small writes fails instead of blocking
  }
  ~WriteLog() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // The writes that arrived since the last call, one string each.
  std::vector<std::string> Take() {
    std::vector<std::string> writes;
    std::string buf(1 << 17, '\0');
    ssize_t n;
    while ((n = ::recv(fds[0], buf.data(), buf.size(), MSG_DONTWAIT)) > 0)
      writes.push_back(buf.substr(0, static_cast<size_t>(n)));
    return writes;
  }
};

// A terminal gets a whole screen in one write, sent before the program
// waits for a key, and the answer to that key before the next wait.
TEST(Screen, AFullScreenIsOneWriteBeforeEachKey) {
  for (pc::ScreenHost host : {pc::ScreenHost::kAnsi, pc::ScreenHost::kPlain}) {
    SCOPED_TRACE(host == pc::ScreenHost::kAnsi ? "terminal" : "plain");
    WriteLog log;
    pc::PowerOn(host, log.fds[1]);
    pc::ScriptKeys("yz");
    for (int row = 0; row < 25; ++row) {
      for (int col = 0; col < 80; ++col) {
        pc::SetTextAttr(static_cast<uint8_t>(row * 80 + col));  // a new colour for every cell
        pc::Write(std::string(1, static_cast<char>(0xB0 + col % 3)));  // three-byte glyphs
      }
    }
    EXPECT_EQ(pc::ReadKey(), 'y');
    std::vector<std::string> writes = log.Take();
    ASSERT_EQ(writes.size(), 1u);
    size_t pos = 0, glyphs = 0;
    while ((pos = writes[0].find("\xE2\x96", pos)) != std::string::npos) ++glyphs, pos += 3;
    EXPECT_EQ(glyphs, 25u * 80u);
    pc::Write("y");  // the echo
    EXPECT_EQ(pc::ReadKey(), 'z');
    writes = log.Take();
    ASSERT_EQ(writes.size(), host == pc::ScreenHost::kAnsi ? 1u : 0u);  // plain: the line is not done
    pc::WriteLn();
    pc::FinishConsole();
    EXPECT_EQ(log.Take().size(), 1u);
  }
}

// What was written before a wait in wall-clock time is on the host during it.
TEST(Screen, TextIsOutBeforeARealTimeWait) {
  WriteLog log;
  pc::PowerOn(pc::ScreenHost::kPlain, log.fds[1]);
  pc::WriteLn("Please wait");
  pc::SetRealTime(true);
  pc::Delay(1);
  pc::SetRealTime(false);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Please wait\n"});
  pc::FinishConsole();
}

TEST(Keyboard, StreamKeysComeFromAFileDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "ab\n", 3), 3);
  ::close(fds[1]);
  pc::PowerOn(pc::ScreenHost::kRecordOnly, -1);
  pc::UseStreamKeyboard(fds[0]);
  EXPECT_EQ(pc::ReadKey(), 'a');
  EXPECT_EQ(pc::ReadKey(), 'b');
  EXPECT_EQ(pc::ReadKey(), '\r');
  EXPECT_EQ(pc::ReadKey(), '\x1b');
  ::close(fds[0]);
}


// A terminal's Backspace and Delete, CR and LF, and cursor and function key
// sequences become PC keys; a sequence no PC key has is dropped.
TEST(Keyboard, TerminalSequencesBecomePcKeys) {
  struct Case {
    const char* bytes;
    std::vector<int> keys;  // what ReadKey gives, extended keys as 0 and the scan code
  } cases[] = {
      {"\x7f\x08", {'\b', '\b'}},
      {"\r\n", {'\r', '\r'}},
      {"\x1b[A\x1bOB\x1b[D", {0, 0x48, 0, 0x50, 0, 0x4B}},
      {"\x1b[3~\x1b[11~\x1bOS\x1b[21~", {0, 0x53, 0, 0x3B, 0, 0x3E, 0, 0x44}},
      {"\x1b[99~\xc3\xa9q", {'q'}},  // an unknown sequence and a UTF-8 letter: no PC key
      {"\x1bx", {'\x1b'}},           // Alt+x is taken as Esc
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ssize_t len = static_cast<ssize_t>(std::strlen(c.bytes));
    ASSERT_EQ(::write(fds[1], c.bytes, static_cast<size_t>(len)), len);
    ::close(fds[1]);
    pc::PowerOn(pc::ScreenHost::kRecordOnly, -1);
    pc::UseTerminalKeyboard(fds[0]);  // a pipe: no terminal settings to change
    std::vector<int> keys;
    for (size_t i = 0; i < c.keys.size(); ++i) keys.push_back(static_cast<uint8_t>(pc::ReadKey()));
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(pc::ReadKey(), '\x1b');  // then dry input
    EXPECT_TRUE(pc::KeysExhausted());
    ::close(fds[0]);
  }
}

}  // namespace
