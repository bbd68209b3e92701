// Signals while a run has helper processes, through the real binary on a
// terminal: a qemu-nbd serving a qcow2 disk (at a question before any write,
// and at the restart prompt after one) and the overlay's tool waiting at its
// own prompt. The run ends by the signal with the terminal restored, and no
// helper is left: no server, no socket, no tool; nothing is written after
// the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/api/program.h"
#include "tests/pty_session.h"
#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_pc::Pty;
using testing_pc::ReadFile;
using testing_pc::Shell;
using testing_pc::WriteFile;

// Answers the run until `text` shows: Enter through the pauses whenever the
// screen is quiet, the drive digit when asked which drive, YES at the typed
// question (unless the question is `text` itself). After the YES no more
// keys are typed: an Enter typed ahead while the run is busy would answer
// the restart prompt, or the tool's own.
bool AnswerUntil(const Pty& pty, std::string& seen, const std::string& text) {
  bool drive_given = false;
  for (int i = 0; i < 300; ++i) {
    if (seen.find(text) != std::string::npos) return true;
    size_t before = seen.size();
    pty.Drain(seen);
    if (seen.size() != before) continue;
    if (seen.find("(YES/N) ") != std::string::npos) {
      pty.Type("YES");
      return pty.ReadUntil(seen, text);
    } else if (!drive_given && seen.find("which drive") != std::string::npos) {
      pty.Type("0");
      drive_given = true;
    } else {
      pty.Type("\r");
    }
  }
  return seen.find(text) != std::string::npos;
}

// True when the run ends by `sig` within 20 s; killed and false otherwise.
bool EndedBy(pid_t pid, int sig) {
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) && WTERMSIG(status) == sig;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

// True when process `pid` is gone; one still there is killed, so that a
// failing case leaves nothing running.
bool Gone(int pid) {
  if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
  ::kill(pid, SIGKILL);
  return false;
}

// A one-partition disk of 20/16/63 in `dir`, and the record WRITE puts on it
// (entry 1's type changed) as NEW.MBR.
std::string MakeDisk(const std::string& dir) {
  std::string raw = testing_pc::WriteOneEntryImage(dir + "/disk.img", 20);
  Bytes record = ReadFile(raw);
  record.resize(512);
  record[0x1C2] = 0x0C;
  WriteFile(dir + "/NEW.MBR", record);
  return raw;
}

TEST(SignalsWithHelpers, QemuNbdAndItsSocketEndWithTheRun) {
  if (!testing_pc::RequireTools({"qemu-img", "qemu-nbd"})) GTEST_SKIP() << "qemu-utils not installed";
  struct Case {
    const char* name;
    std::vector<std::string> params;
    const char* prompt;
    bool written;  // the prompt comes after the operation wrote sector 1
  } cases[] = {
      {"ZAP, its question", {"0", "ZAP"}, "(YES/N) ", false},
      {"WRITE, the restart prompt", {"/NEW.MBR", "WRITE"}, "REBOOT the computer", true},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      SCOPED_TRACE(std::string(c.name) + ", " + strsignal(sig));
      const std::string dir = testing_pc::TempDir();
      const std::string raw = MakeDisk(dir), box = dir + "/disk.qcow2";
      bool ok = false;
      Shell("qemu-img convert -O qcow2 '" + raw + "' '" + box + "'", &ok);
      ASSERT_TRUE(ok);
      const Bytes container = ReadFile(box);
      Pty pty;
      ASSERT_GE(pty.master, 0);
      std::vector<std::string> args = {PIRKEL_BINARY, "--disk", box, "--chs", "20/16/63"};
      args.insert(args.end(), c.params.begin(), c.params.end());
      pid_t pid = pty.Spawn(args, dir);
      std::string seen;
      ASSERT_TRUE(AnswerUntil(pty, seen, c.prompt)) << seen;
      std::set<int> servers = testing_pc::ChildrenOf(pid);
      ASSERT_EQ(servers.size(), 1u) << "one qemu-nbd serves the disk at the prompt";
      const int server = *servers.begin();
      const std::string socket = testing_pc::ListeningSocketOf(server);
      ASSERT_FALSE(socket.empty()) << "qemu-nbd " << server << " has no listening socket";
      ASSERT_TRUE(std::filesystem::exists(socket));

      ::kill(pid, sig);
      EXPECT_TRUE(EndedBy(pid, sig));
      EXPECT_TRUE(pty.Cooked());
      EXPECT_TRUE(Gone(server)) << "qemu-nbd " << server << " outlived the run";
      EXPECT_FALSE(std::filesystem::exists(socket)) << socket;
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(socket).parent_path())) << socket;
      if (!c.written) {
        EXPECT_EQ(ReadFile(box), container) << "the image was written after the signal";
        continue;
      }
      // The write made before the restart prompt is in the image, which
      // qemu closed cleanly.
      std::string said = Shell("qemu-img check -q '" + box + "' 2>&1", &ok);
      EXPECT_TRUE(ok) << said;
      Shell("qemu-img convert -O raw '" + box + "' '" + dir + "/back.img'", &ok);
      ASSERT_TRUE(ok);
      Bytes want = ReadFile(raw), record = ReadFile(dir + "/NEW.MBR");
      std::copy(record.begin(), record.end(), want.begin());
      EXPECT_TRUE(ReadFile(dir + "/back.img") == want) << "the qcow2 disk does not hold what the run wrote";
    }
  }
}

// A run of UEZ on a disk in `dir`, with the waiting stand-in as EZ.EXE,
// answered up to the stand-in's own prompt. Returns the run's pid and sets
// `tool` to the stand-in's.
pid_t StartUezUntilTheTool(const Pty& pty, const std::string& dir, std::string& seen, int& tool) {
  std::filesystem::copy_file(PIRKEL_SOURCE_DIR "/tests/fixtures/ez_waiting_stand_in.sh", dir + "/EZ.EXE");
  MakeDisk(dir);
  const std::string pid_file = dir + "/tool.pid";
  ::setenv("PIRKEL_STAND_IN_PID", pid_file.c_str(), 1);
  pid_t pid = pty.Spawn({PIRKEL_BINARY, "--disk", dir + "/disk.img", "--chs", "20/16/63", "0", "UEZ"}, dir);
  ::unsetenv("PIRKEL_STAND_IN_PID");
  tool = 0;
  if (!AnswerUntil(pty, seen, "press Enter to write the boot code")) return pid;
  tool = std::atoi(testing_pc::ReadText(pid_file).c_str());
  return pid;
}

TEST(SignalsWithHelpers, TheOverlaysToolEndsWithTheRun) {
  struct Case {
    const char* name;
    int sig;
    bool typed;  // the terminal's interrupt key rather than a signal to the run
  } cases[] = {
      {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false},        {"SIGPIPE", SIGPIPE, false},
      {"SIGINT", SIGINT, false},   {"the interrupt key", SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testing_pc::TempDir();
    Pty pty;
    ASSERT_GE(pty.master, 0);
    std::string seen;
    int tool = 0;
    pid_t pid = StartUezUntilTheTool(pty, dir, seen, tool);
    ASSERT_GT(tool, 0) << seen;
    EXPECT_EQ(testing_pc::ChildrenOf(pid).count(tool), 1u) << "the tool runs as the run's child";
    const Bytes before = ReadFile(dir + "/disk.img");

    if (c.typed)
      pty.Type("\x03");
    else
      ::kill(pid, c.sig);
    EXPECT_TRUE(EndedBy(pid, c.sig));
    EXPECT_TRUE(pty.Cooked());
    EXPECT_TRUE(Gone(tool)) << "the tool " << tool << " outlived the run";
    EXPECT_EQ(ReadFile(dir + "/disk.img"), before) << "the disk was written after the signal";
  }
}

// A tool that keeps running through the interrupt key keeps the run going:
// the key was the tool's, and the operation ends as it would have.
TEST(SignalsWithHelpers, AnInterruptTheToolSurvivesLeavesTheRunGoing) {
  const std::string dir = testing_pc::TempDir();
  Pty pty;
  ASSERT_GE(pty.master, 0);
  std::string seen;
  int tool = 0;
  ::setenv("PIRKEL_STAND_IN_KEEP_INT", "1", 1);
  pid_t pid = StartUezUntilTheTool(pty, dir, seen, tool);
  ::unsetenv("PIRKEL_STAND_IN_KEEP_INT");
  ASSERT_GT(tool, 0) << seen;
  pty.Type("\x03");
  pty.Drain(seen);
  pty.Type("\r");  // the tool's answer: it writes the driver sector and ends
  int signal = 0;
  EXPECT_EQ(pty.PressEnterUntilEnd(pid, seen, &signal), pc::kRestartExitCode) << seen;
  EXPECT_EQ(signal, 0);
  EXPECT_NE(seen.find("EZ /MBR successful..."), std::string::npos) << seen;
  Bytes disk = ReadFile(dir + "/disk.img");
  EXPECT_EQ(std::string(disk.begin() + 3 * 512 + 3, disk.begin() + 3 * 512 + 12), "AERMH13V2");
}

}  // namespace
