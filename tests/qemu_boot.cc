/*
 * Boots disk images under QEMU and reports what the guest showed, sent over the serial port and
 * returned as exit status; it also assembles boot sectors with nasm. Each boot has its own thread,
 * QEMU process and temporary directory, which holds the control socket, the serial output, the
 * screen dump and the log. While the guest runs, its text screen is saved again and again through
 * QMP until it ends, shows a stop text or reaches the time limit. The files are read after the
 * process is gone and before the directory is removed.
 */
#include "tests/qemu_boot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace qemu_boot {
namespace {

using Clock = std::chrono::steady_clock;

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Without either program the path is empty, the start fails and RunOne reports it.
std::string QemuPath() {
  std::string path = FindInPath("qemu-system-i386");
  return path.empty() ? FindInPath("qemu-system-x86_64") : path;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// mkdtemp writes the final name into its argument, hence the writable, null-terminated copy. An
// empty string means failure.
std::string MakeTempDir(const char* stem) {
  std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

// Starts `args` with stdin from /dev/null and stdout and stderr into `log`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Has to follow the opening of descriptor 1, since it makes standard error a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] has to be a path already, as FindInPath gives it.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Commas in a QEMU option value are written twice.
std::string QemuQuote(const std::string& value) {
  // For example, "a,b.img" becomes "a,,b.img"; a single comma would end the file name there.
  std::string out;
  for (char c : value) {
    out += c;
    if (c == ',') out += ',';
  }
  return out;
}

// A QMP connection: one JSON object per line.
struct Qmp {
  int fd = -1;
  std::string pending;

  ~Qmp() {
    if (fd >= 0) close(fd);
  }
  bool Connect(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      // Back to -1, so that the caller can try again: QEMU creates the socket only some time after
      // it starts.
      close(fd);
      fd = -1;
      return false;
    }
    // Without this limit a silent QEMU would block recv, and with it the deadline check in RunOne.
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return true;
  }
  // One recv may bring part of a line or several lines; what follows the newline stays in pending
  // for the next call. False means a closed connection, an error or the timeout.
  bool ReadLine(std::string& line) {
    for (;;) {
      size_t end = pending.find('\n');
      if (end != std::string::npos) {
        line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return true;
      }
      char chunk[1024];
      ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
      if (got <= 0) return false;
      pending.append(chunk, static_cast<size_t>(got));
    }
  }
  // Sends a command and waits for its answer, passing over events.
  bool Execute(const std::string& command) {
    std::string text = command + "\n";
    // MSG_NOSIGNAL turns a write to a QEMU that has ended into an error; otherwise SIGPIPE could
    // end the whole test.
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      return false;
    std::string line;
    while (ReadLine(line)) {
      if (line.find("\"return\"") != std::string::npos) return true;
      if (line.find("\"error\"") != std::string::npos) return false;
    }
    return false;
  }
};

std::vector<std::string> ScreenLines(const std::string& memory) {
  std::vector<std::string> lines;
  for (size_t row = 0; row < 25; ++row) {
    std::string line;
    for (size_t column = 0; column < 80; ++column) {
      // A cell is two bytes, the character first and its attribute second, so row 1 column 0 is at
      // byte 160. Cells missing from a short dump count as blanks.
      size_t at = (row * 80 + column) * 2;
      line += at < memory.size() ? memory[at] : ' ';
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool ShowsAny(const std::vector<std::string>& screen, const std::vector<std::string>& texts) {
  for (const std::string& line : screen)
    for (const std::string& text : texts)
      if (line.find(text) != std::string::npos) return true;
  return false;
}

// Waits up to `seconds` for the child to end; true and `status` set when it did.
bool WaitExit(pid_t pid, double seconds, int& status) {
  const Clock::time_point until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  do {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (Clock::now() < until);
  return false;
}

void Record(Outcome& outcome, int status) {
  outcome.exited = WIFEXITED(status);
  // A child ended by a signal has no exit status and gets -1.
  outcome.exit_status = outcome.exited ? WEXITSTATUS(status) : -1;
}

Outcome RunOne(const Boot& boot) {
  Outcome outcome;
  const std::string dir = MakeTempDir("pirkel-qemu");
  if (dir.empty()) {
    outcome.error = "cannot make a temporary directory";
    return outcome;
  }
  const std::string socket_path = dir + "/qmp";
  const std::string serial_path = dir + "/serial";
  const std::string screen_path = dir + "/screen";
  const std::string log_path = dir + "/log";
  const Geometry& g = boot.geometry;
  // With wait=off the guest starts without waiting for the QMP connection, and -no-reboot makes a
  // guest reset end QEMU. bios-chs-trans=none keeps the BIOS from translating the given geometry.
  // A guest that writes v to port F4h ends QEMU with status 2 * v + 1.
  std::vector<std::string> args = {
      QemuPath(), "-nodefaults", "-machine", "pc", "-m", "16", "-vga", "std", "-display", "none",
      "-no-reboot", "-serial", "file:" + serial_path, "-qmp",
      "unix:" + socket_path + ",server=on,wait=off", "-drive",
      "file=" + QemuQuote(boot.image) + ",format=raw,if=none,id=hd", "-device",
      "ide-hd,drive=hd,cyls=" + std::to_string(g.cylinders) + ",heads=" +
          std::to_string(g.heads) + ",secs=" + std::to_string(g.sectors) +
          ",bios-chs-trans=none",
      "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"};
  // Set before the start, so the limit includes the time QEMU needs to come up.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(boot.limit_seconds));
  pid_t pid = Spawn(args, log_path);
  if (pid < 0) {
    outcome.error = "cannot start " + args[0];
    std::filesystem::remove_all(dir);
    return outcome;
  }

  int status = 0;
  bool ended = false;
  Qmp qmp;
  while (!ended && Clock::now() < deadline && !qmp.Connect(socket_path)) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string greeting;
  // QMP sends a greeting first and takes no other command until qmp_capabilities has been
  // answered.
  bool watching = !ended && qmp.fd >= 0 && qmp.ReadLine(greeting) &&
                  qmp.Execute("{\"execute\":\"qmp_capabilities\"}");
  // 753664 is B8000h, the start of the PC's colour text memory; 4000 bytes are 25 rows of 80
  // two-byte cells.
  const std::string save_screen =
      "{\"execute\":\"pmemsave\",\"arguments\":{\"val\":753664,\"size\":4000,\"filename\":\"" +
      screen_path + "\"}}";
  bool stopping = false;
  Clock::time_point settle;
  while (watching && !ended) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (ended) break;
    if (!qmp.Execute(save_screen)) {
      // The guest may have ended QEMU meanwhile.
      ended = WaitExit(pid, 1.0, status);
      if (!ended) outcome.error = "QMP connection lost";
      break;
    }
    outcome.screen = ScreenLines(ReadWholeFile(screen_path));
    // Tested after a new dump, so the screen returned dates from the end of the 300 ms.
    if (stopping && Clock::now() >= settle) break;
    if (!stopping && ShowsAny(outcome.screen, boot.stop_texts)) {
      // Let the guest go on a little, so that anything it does after the
      // text shows too.
      stopping = true;
      settle = Clock::now() + std::chrono::milliseconds(300);
    }
    if (Clock::now() >= deadline) {
      outcome.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  if (!watching && !ended && outcome.error.empty()) outcome.error = "cannot watch QEMU";
  if (ended) {
    Record(outcome, status);
  } else {
    kill(pid, SIGKILL);
    // Collects the killed child and makes sure it is gone before its files are read and removed.
    waitpid(pid, &status, 0);
  }
  outcome.serial = ReadWholeFile(serial_path);
  if (!outcome.error.empty()) outcome.error += "; QEMU said: " + ReadWholeFile(log_path);
  std::filesystem::remove_all(dir);
  return outcome;
}

}  // namespace

// Returns the raw bytes of the assembled file. On failure the result is empty and error says why,
// with nasm's own messages if it ran; on success error is left alone.
std::vector<uint8_t> Assemble(const std::string& source, std::string& error) {
  const std::string dir = MakeTempDir("pirkel-nasm");
  if (dir.empty()) {
    error = "cannot make a temporary directory";
    return {};
  }
  const std::string out = dir + "/out.bin";
  const std::string log = dir + "/log";
  std::vector<uint8_t> bytes;
  pid_t pid = Spawn({FindInPath("nasm"), "-f", "bin", "-o", out, source}, log);
  int status = 0;
  if (pid < 0) {
    error = "cannot start nasm";
  } else if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "nasm failed: " + ReadWholeFile(log);
  } else {
    std::string content = ReadWholeFile(out);
    bytes.assign(content.begin(), content.end());
  }
  std::filesystem::remove_all(dir);
  return bytes;
}

std::vector<Outcome> BootAll(const std::vector<Boot>& boots) {
  // Sized before the threads start, so each writes its own element and nothing moves; outcomes[i]
  // belongs to boots[i] whichever ends first.
  std::vector<Outcome> outcomes(boots.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < boots.size(); ++i)
    threads.emplace_back([&, i] { outcomes[i] = RunOne(boots[i]); });
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

std::string ScreenText(const Outcome& outcome) {
  std::string text;
  for (const std::string& line : outcome.screen) text += line + "\n";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The whole row has to match, and its trailing blanks are already cut, so the wanted line must
// have none.
int FindLine(const Outcome& outcome, const std::string& line) {
  for (size_t i = 0; i < outcome.screen.size(); ++i)
    if (outcome.screen[i] == line) return static_cast<int>(i);
  return -1;
}

}  // namespace qemu_boot
