// The real binary on a pseudo-terminal: raw keys, colours, and the terminal
// settings restored on every way out.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <regex>

#include "tests/test_machine.h"

namespace {

struct PtyRun {
  pid_t pid = -1;
  int master = -1;
  std::string out;
};

// Starts the binary with a pseudo-terminal as its standard input and output,
// NO_COLOR set to `no_colour` (unset when null) and TERM to `term`.
PtyRun Start(const std::vector<std::string>& args, const char* no_colour = nullptr, const char* term = "xterm") {
  PtyRun run;
  winsize ws{25, 80, 0, 0};
  run.pid = ::forkpty(&run.master, nullptr, nullptr, &ws);
  if (run.pid == 0) {
    if (no_colour)
      ::setenv("NO_COLOR", no_colour, 1);
    else
      ::unsetenv("NO_COLOR");
    ::setenv("TERM", term, 1);
    testing_pc::ExecPirkel(args);
  }
  return run;
}

// Reads what the program writes until `text` shows up (empty: until the
// terminal closes), for at most ten seconds; false when it did not.
bool ReadUntil(PtyRun& run, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (!text.empty() && run.out.find(text) != std::string::npos) return true;
    pollfd p{run.master, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buf[4096];
      ssize_t n = ::read(run.master, buf, sizeof buf);
      if (n > 0)
        run.out.append(buf, static_cast<size_t>(n));
      else if (text.empty())
        return true;  // the program has closed the terminal
    }
  }
  return false;
}

// Reads until `text` has shown up `times` times; false when the terminal
// closed first or ten seconds passed.
bool ReadUntilCount(PtyRun& run, const std::string& text, size_t times) {
  auto count = [&] {
    size_t n = 0;
    for (size_t p = run.out.find(text); p != std::string::npos; p = run.out.find(text, p + 1)) ++n;
    return n;
  };
  for (int i = 0; i < 1000; ++i) {
    if (count() >= times) return true;
    pollfd p{run.master, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buf[4096];
      ssize_t n = ::read(run.master, buf, sizeof buf);
      if (n <= 0) return false;
      run.out.append(buf, static_cast<size_t>(n));
    }
  }
  return false;
}

int Finish(PtyRun& run) {
  ReadUntil(run, "");
  int status = 0;
  ::waitpid(run.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Cooked(int master) {
  termios t{};
  ::tcgetattr(master, &t);
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

std::string Image() { return testing_pc::WriteOneEntryImage(testing_pc::TempDir() + "/tty.img", 10); }

TEST(Terminal, RawKeysColoursAndSettingsRestoredAtTheEnd) {
  PtyRun run = Start({"--disk", Image(), "0", "ACTIVE"});
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(ReadUntil(run, "(YES/N) ")) << run.out;
  EXPECT_FALSE(Cooked(run.master));  // raw mode while the program runs
  // A cursor key (ignored: 0, then its scan code echoed), then Esc.
  ASSERT_EQ(::write(run.master, "\x1b[A", 3), 3);
  ::usleep(100000);
  ASSERT_EQ(::write(run.master, "\x1b", 1), 1);
  ASSERT_TRUE(ReadUntil(run, "Nothing done....")) << run.out;
  EXPECT_EQ(Finish(run), 0);
  EXPECT_TRUE(Cooked(run.master));
  EXPECT_NE(run.out.find("User abort!"), std::string::npos);
  EXPECT_NE(run.out.find("H\b"), std::string::npos);  // scan code 48h of the up key, backed over
  EXPECT_NE(run.out.find("\x1b[0;97;41m STOP! "), std::string::npos) << run.out;
}

// A display run answered with Enter at each pause, then ACTIVE answered N:
// everything the terminal was sent.
std::string PausesAndAPrompt(const char* no_colour, const char* term) {
  std::string image = Image();
  PtyRun run = Start({"--disk", image, "0"}, no_colour, term);
  for (size_t n = 1; ReadUntilCount(run, "to continue", n); ++n) EXPECT_EQ(::write(run.master, "\r", 1), 1);
  EXPECT_EQ(Finish(run), 0);
  std::string out = run.out;
  run = Start({"--disk", image, "0", "ACTIVE"}, no_colour, term);
  EXPECT_TRUE(ReadUntil(run, "(YES/N) ")) << run.out;
  EXPECT_EQ(::write(run.master, "N", 1), 1);
  EXPECT_EQ(Finish(run), 0);
  return out + run.out;
}

TEST(Terminal, NoColourAndDumbTerminalKeepEverythingButTheColours) {
  const std::regex sgr("\x1b\\[[0-9;]*m");
  std::string coloured = PausesAndAPrompt(nullptr, "xterm");
  ASSERT_NE(coloured.find("\x1b[0;97;41m STOP! "), std::string::npos) << coloured;
  ASSERT_NE(coloured.find("to continue"), std::string::npos);
  std::string plain = std::regex_replace(coloured, sgr, "");
  struct Case {
    const char* no_colour;
    const char* term;
  };
  for (const Case& c : {Case{"1", "xterm"}, Case{"yes", "xterm-256color"}, Case{nullptr, "dumb"}}) {
    SCOPED_TRACE(std::string(c.no_colour ? c.no_colour : "(unset)") + " " + c.term);
    std::string out = PausesAndAPrompt(c.no_colour, c.term);
    EXPECT_FALSE(std::regex_search(out, sgr)) << out;
    EXPECT_EQ(out, plain);
  }
  // An empty NO_COLOR asks for nothing.
  EXPECT_TRUE(std::regex_search(PausesAndAPrompt("", "xterm"), sgr));
}

TEST(Terminal, SettingsRestoredWhenASignalEndsTheRun) {
  PtyRun run = Start({"--disk", Image(), "0", "WR"});
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(ReadUntil(run, "to continue")) << run.out;
  EXPECT_FALSE(Cooked(run.master));
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(Finish(run), 128 + SIGTERM);
  EXPECT_TRUE(Cooked(run.master));
  EXPECT_NE(run.out.find("\x1b[0m\x1b[?25h"), std::string::npos);  // colours reset, cursor shown
}

}  // namespace
