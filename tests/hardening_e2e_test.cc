// The real binary attacked as a careless script or a hostile image would:
// closed and failing standard streams, control bytes in images and names,
// special files, signals, bad option values, failing host writes, and a kill
// at every system call of a dump.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pty_session.h"
#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace {

using testing_pc::Pty;
using testing_pc::ReadFile;
using testing_pc::TempDir;
using testing_pc::WriteFile;
using Bytes = std::vector<uint8_t>;

// ---- Starting the binary with chosen standard descriptors ----

// What the child's descriptor 0, 1 or 2 is: closed, a pipe to the test, or a path.
struct Stream {
  enum Kind { kClosed, kPipe, kPath, kFd } kind = kPipe;
  std::string path;
  int fd = -1;
};
Stream Closed() { return {Stream::kClosed, "", -1}; }
Stream Piped() { return {Stream::kPipe, "", -1}; }
Stream Path(const std::string& p) { return {Stream::kPath, p, -1}; }
Stream Fd(int fd) { return {Stream::kFd, "", fd}; }

struct Launch {
  std::vector<std::string> argv;  // argv[0] is the program
  std::string keys;               // standard input when it is a pipe
  Stream in, out, err;
  std::string cwd;
  bool ignore_sigpipe = false;
  bool drop_root = false;  // run as nobody, so that file permissions hold
  int terminal = -1;       // pty slave: made the controlling terminal
};

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // the test's ends of the pipes
};

Child Start(const Launch& l) {
  int pin[2] = {-1, -1}, pout[2] = {-1, -1}, perr[2] = {-1, -1};
  if (l.in.kind == Stream::kPipe && ::pipe(pin) != 0) return {};
  if (l.out.kind == Stream::kPipe && ::pipe(pout) != 0) return {};
  if (l.err.kind == Stream::kPipe && ::pipe(perr) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (l.terminal >= 0) {
      ::setsid();
      ::ioctl(l.terminal, TIOCSCTTY, 0);
    }
    // Every wanted descriptor first goes above 2, then into its place.
    auto source = [](const Stream& s, int pipe_end, int flags) -> int {
      switch (s.kind) {
        case Stream::kClosed: return -1;
        case Stream::kPipe: return ::fcntl(pipe_end, F_DUPFD, 10);
        case Stream::kPath: {
          int fd = ::open(s.path.c_str(), flags);
          int high = ::fcntl(fd, F_DUPFD, 10);
          ::close(fd);
          return high;
        }
        case Stream::kFd: return ::fcntl(s.fd, F_DUPFD, 10);
      }
      return -1;
    };
    int fds[3] = {source(l.in, pin[0], O_RDONLY), source(l.out, pout[1], O_WRONLY), source(l.err, perr[1], O_WRONLY)};
    for (int fd = 0; fd < 10; ++fd) ::close(fd);
    for (int n = 0; n < 3; ++n)
      if (fds[n] >= 0) ::dup2(fds[n], n);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    if (!l.cwd.empty() && ::chdir(l.cwd.c_str()) != 0) _exit(126);
    if (l.ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
    if (l.drop_root && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(126);
    }
    std::vector<char*> argv;
    std::vector<std::string> copy = l.argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  Child c;
  c.pid = pid;
  if (pin[0] >= 0) {
    ::close(pin[0]);
    c.in = pin[1];
    if (!l.keys.empty()) {
      ssize_t n = ::write(c.in, l.keys.data(), l.keys.size());
      (void)n;
    }
  }
  if (pout[1] >= 0) {
    ::close(pout[1]);
    c.out = pout[0];
  }
  if (perr[1] >= 0) {
    ::close(perr[1]);
    c.err = perr[0];
  }
  return c;
}

struct Outcome {
  bool timed_out = false;
  int exit_code = -1;  // 128 + signal when a signal ended it
  int signal = 0;
  std::string out, err;
};

// Collects output until the child ends; kills it after `seconds`.
Outcome Finish(Child& c, int seconds = 20, bool close_input = true) {
  Outcome o;
  if (close_input && c.in >= 0) {
    ::close(c.in);
    c.in = -1;
  }
  int status = 0;
  for (int tick = 0;; ++tick) {
    pollfd p[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
    ::poll(p, 2, 10);
    for (int n = 0; n < 2; ++n) {
      int& fd = n == 0 ? c.out : c.err;
      if (fd < 0 || !(p[n].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        (n == 0 ? o.out : o.err).append(buf, static_cast<size_t>(got));
      } else {
        ::close(fd);
        fd = -1;
      }
    }
    if (c.out < 0 && c.err < 0 && ::waitpid(c.pid, &status, WNOHANG) == c.pid) break;
    if (c.out < 0 && c.err < 0 && tick % 10 == 0 && ::waitpid(c.pid, &status, WNOHANG) == c.pid) break;
    if (tick > seconds * 100) {
      o.timed_out = true;
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, &status, 0);
      break;
    }
  }
  if (c.out >= 0) ::close(c.out);
  if (c.err >= 0) ::close(c.err);
  if (c.in >= 0) ::close(c.in);
  c.out = c.err = c.in = -1;
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

Outcome RunChild(Launch l, int seconds = 20) {
  Child c = Start(l);
  return Finish(c, seconds);
}

int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

std::string Image(const std::string& name = "disk.img") {
  return testing_pc::WriteOneEntryImage(TempDir() + "/" + name, 2);
}

// ---- 1. Closed standard descriptors ----

TEST(Hardening, ClosedStandardInputNeverReadsTheImage) {
  // An image that would answer the ZAP questions itself if it were the keyboard.
  std::string image = Image("yes.img");
  Bytes before = ReadFile(image);
  int fd = ::open(image.c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, "YESY", 4, 0), 4);
  ::close(fd);
  before = ReadFile(image);
  Launch l;
  l.argv = {PIRKEL_BINARY, "--disk", image, "0", "ZAP"};
  l.in = Closed();
  Outcome o = RunChild(l);
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out.find("Boot track is erased"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Nothing done...."), std::string::npos) << o.out;
  EXPECT_EQ(ReadFile(image), before);
}

// The link target of descriptor `fd` of process `pid`.
std::string FdTarget(pid_t pid, int fd) {
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(Hardening, ClosedStandardErrorIsNeverTheImage) {
  std::string image = Image("err.img");
  char real[PATH_MAX];
  ASSERT_NE(::realpath(image.c_str(), real), nullptr);
  Launch l;
  l.argv = {PIRKEL_BINARY, "--disk", image, "0", "ZAP"};
  l.err = Closed();
  Child c = Start(l);  // waits at the first question on the open input pipe
  ASSERT_GT(c.pid, 0);
  int image_fd = -1;
  for (int i = 0; i < 1000 && image_fd < 0; ++i) {
    for (int fd = 0; fd < 16; ++fd)
      if (FdTarget(c.pid, fd) == real) image_fd = fd;
    if (image_fd < 0) ::usleep(10000);
  }
  std::string err_target = FdTarget(c.pid, 2);
  Outcome o = Finish(c);
  EXPECT_GE(image_fd, 3) << "the image was opened as descriptor " << image_fd;
  EXPECT_EQ(err_target, "/dev/null");
  EXPECT_EQ(o.exit_code, 0);
}

// ---- 2. Control bytes from the disk are glyphs ----

// A small image whose first partition's boot record carries control bytes in
// every text field the report shows.
std::string HostileTextImage() {
  std::string image = Image("texts.img");
  Bytes img = ReadFile(image);
  uint8_t* boot = img.data() + 63 * 512;
  auto put = [&](int offset, const std::string& text) { std::memcpy(boot + offset, text.data(), text.size()); };
  put(3, "\rFAKE:\a\b");                        // OEM name
  put(43, "LBL\nX\r     ");                     // volume label
  put(54, "FAT\b\b\a12");                        // file system ID
  put(486, "IO\rX    SYS");                     // first system file
  put(497, std::string("MSDOS\a  S\nS", 11));  // second system file
  WriteFile(image, img);
  return image;
}

// An EZ-Drive installation whose driver text ends in a carriage return.
std::string HostileEzImage() {
  std::string image = Image("ez.img");
  Bytes img = ReadFile(image);
  img[446 + 4] = 0x55;
  std::memcpy(img.data() + 3 * 512 + 3, "AERMH13V1\r", 10);  // driver sector 4
  WriteFile(image, img);
  return image;
}

TEST(Hardening, BytesFromTheDiskShowAsGlyphs) {
  // Standard output (R): every byte is its cp437 glyph, in place.
  Launch l;
  l.argv = {PIRKEL_BINARY, "--resident", "ezdrive=AB\rCD\bEF", "--disk", HostileTextImage(), "0", "R"};
  Outcome o = RunChild(l);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  const char* lines[] = {
      "\n                 Vendor : ♪FAKE:•◘\n",
      "\n       BPB Volume Label : LBL◙X♪, (root dir volume: )\n",
      "\n         File System ID : FAT◘◘•12\n",
      "\n     Named System Files : IO♪X.SYS, MSDOS•.S◙S\n",
      "\nMicro House EZ-Drive ver. AB♪CD◘EF   present in memory.\n",  // padded to 10
  };
  for (const char* line : lines) EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;

  l.argv = {PIRKEL_BINARY, "--disk", HostileEzImage(), "0", "R"};
  o = RunChild(l);
  EXPECT_NE(o.out.find("\nDriver AERMH13V1♪ = EZ-Drive version v2.x\n"), std::string::npos) << o.out;

  // A saved record named with a control byte.
  l.argv = {PIRKEL_BINARY, "/A\rB.MBR"};
  o = RunChild(l);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.out.find("\nCannot find file: A♪B.MBR\n"), std::string::npos) << o.out;

  // On a terminal: the glyphs go out, not the control bytes.
  Pty pty;
  ASSERT_GE(pty.master, 0);
  l.argv = {PIRKEL_BINARY, "--disk", HostileTextImage(), "0"};
  l.in = l.out = Fd(pty.slave);
  l.err = Piped();
  l.terminal = pty.slave;
  Child c = Start(l);
  std::string seen;
  EXPECT_EQ(pty.PressEnterUntilEnd(c.pid, seen), 0);
  ::close(c.err);
  EXPECT_NE(seen.find("Vendor : ♪FAKE:•◘"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\rFAKE"), std::string::npos);
  EXPECT_EQ(seen.find('\a'), std::string::npos);
}

// ---- 3. Errors on standard output ----

TEST(Hardening, OutputErrorsEndTheRunWithOneLine) {
  std::string image = Image();
  const std::vector<std::vector<std::string>> runs = {
      {"--disk", image, "0", "R"}, {"--disk", image}, {"--help"}, {"--version"}, {"--disk", image, "--machine"},
  };
  struct Target {
    Stream out;
    const char* reason;
  } targets[] = {{Path("/dev/full"), "No space left on device"}, {Closed(), "Bad file descriptor"}};
  for (const auto& args : runs) {
    for (const Target& t : targets) {
      SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[2] : "") + " to " + t.reason);
      Launch l;
      l.argv = {PIRKEL_BINARY};
      l.argv.insert(l.argv.end(), args.begin(), args.end());
      l.out = t.out;
      Outcome o = RunChild(l);
      EXPECT_FALSE(o.timed_out);
      EXPECT_EQ(o.exit_code, 74);
      EXPECT_EQ(o.err, std::string("pirkel: standard output: ") + t.reason + "\n");
    }
  }
}

TEST(Hardening, ClosedPipeEndsQuietlyWithTheTerminalRestored) {
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
    Pty pty;
    ASSERT_GE(pty.master, 0);
    Launch l;
    l.argv = {PIRKEL_BINARY, "--disk", Image(), "0", "H"};
    l.in = Fd(pty.slave);
    l.terminal = pty.slave;
    l.ignore_sigpipe = ignored;
    Child c = Start(l);
    ASSERT_GT(c.pid, 0);
    // Like `| head -c 20`: read a little, then go away.
    std::string head;
    while (head.size() < 20) {
      char buf[20];
      ssize_t n = ::read(c.out, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    ::close(c.out);
    c.out = -1;
    std::string seen;
    int sig = 0;
    int code = pty.PressEnterUntilEnd(c.pid, seen, &sig);
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(c.err, buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    ::close(c.err);
    EXPECT_EQ(head.substr(0, 20), "     Pirkel v1.20 - ");
    EXPECT_TRUE(pty.Cooked());
    EXPECT_EQ(err, "");
    if (ignored)
      EXPECT_EQ(code, 128 + SIGPIPE);
    else
      EXPECT_EQ(sig, SIGPIPE);
  }
}

// ---- 4. Special files ----

TEST(Hardening, SpecialFilesAreRefusedWithoutWaiting) {
  std::string dir = TempDir();
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir + "/F.MBR").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir + "/adir").c_str(), 0755), 0);
  for (const std::string& path : std::vector<std::string>{dir + "/fifo", std::string("/dev/null"), std::string("/dev/zero"), dir + "/adir"}) {
    SCOPED_TRACE(path);
    Launch l;
    l.argv = {PIRKEL_BINARY, "--disk", path, "--machine"};
    Outcome o = RunChild(l, 10);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "pirkel: " + path + ": not a disk image file or block device\n");
  }
  // A saved record that is a FIFO gets the load error.
  Launch l;
  l.argv = {PIRKEL_BINARY, "/F.MBR", "R"};
  l.cwd = dir;
  Outcome o = RunChild(l, 10);
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.out.find("\nFile error of some kind.\n"), std::string::npos) << o.out;
  // A FIFO under the dump's name is not written through, and nothing waits on it.
  ASSERT_EQ(::mkfifo((dir + "/PIRKEL.MBR").c_str(), 0644), 0);
  l.argv = {PIRKEL_BINARY, "--disk", Image(), "0", "D"};
  l.keys = "\r\r\r";
  o = RunChild(l, 10);
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_NE(o.out.find("\nError opening PIRKEL.MBR\n"), std::string::npos) << o.out;
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/PIRKEL.MBR").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// ---- 5. A kill at every system call of a dump ----

// Where strace lies on the PATH.
std::string Strace() {
  std::string path = testing_pc::Shell("command -v strace");
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  return path;
}

// Each system call the command makes, as (name, how many times), from strace.
std::map<std::string, int> SystemCalls(const Launch& base, const std::string& trace, const std::string& from,
                                       std::map<std::string, int>& first_after) {
  Launch l = base;
  l.argv.insert(l.argv.begin(), {Strace(), "-qq", "-o", trace, "--"});
  RunChild(l);
  std::map<std::string, int> counts;
  std::ifstream in(trace);
  std::string line;
  static const std::regex call(R"(^([a-z0-9_]+)\()");
  bool reached = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    std::string name = m[1];
    int n = ++counts[name];
    if (!reached && line.find(from) != std::string::npos) reached = true;
    if (reached && !first_after.count(name)) first_after[name] = n;
  }
  return counts;
}

// Runs `launch` killed at each system call from the first that names `from`
// to the last; `check` judges the files after each kill.
void KillAtEverySystemCall(const Launch& launch, const std::string& from, const std::function<void()>& reset,
                           const std::function<void(const std::string&)>& check) {
  reset();
  std::map<std::string, int> first;
  std::map<std::string, int> counts = SystemCalls(launch, TempDir() + "/trace", from, first);
  int points = 0;
  for (const auto& [name, count] : counts) {
    if (!first.count(name)) continue;
    for (int n = first[name]; n <= count; ++n) {
      reset();
      Launch l = launch;
      std::string inject = "inject=" + name + ":signal=KILL:when=" + std::to_string(n);
      l.argv.insert(l.argv.begin(), {Strace(), "-qq", "-o", "/dev/null", "-e", "trace=" + name, "-e", inject, "--"});
      Outcome o = RunChild(l);
      ASSERT_FALSE(o.timed_out);
      check(name + " #" + std::to_string(n) + (o.signal == SIGKILL ? " (killed)" : " (ran to the end)"));
      ++points;
    }
  }
  EXPECT_GT(points, 20);  // the trace was read
}

Bytes Record(uint8_t fill) {
  Bytes b(512, fill);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

Bytes FirstSector(const std::string& image) {
  Bytes all = ReadFile(image);
  all.resize(512);
  return all;
}

// Whatever was killed, each name holds its old or its new content, never a
// short file, and a new record never stands without the old one as backup.
TEST(Hardening, KilledDumpLeavesOldOrNewUnderEachName) {
  if (!testing_pc::RequireTools({"strace"})) GTEST_SKIP() << "strace is not installed";
  std::string dir = TempDir();
  std::string image = Image();
  Bytes shown = FirstSector(image);
  Bytes old_mbr = Record(1), old_bak = Record(2);
  Launch l;
  l.argv = {PIRKEL_BINARY, "--disk", image, "0", "D"};
  l.keys = "\r\r\r";
  l.cwd = dir;
  l.err = Path("/dev/null");
  l.out = Path("/dev/null");
  auto reset = [&] {
    for (const char* f : {"PIRKEL.MBR", "PIRKEL.BAK"}) ::unlink((dir + "/" + f).c_str());
    WriteFile(dir + "/PIRKEL.MBR", old_mbr);
    WriteFile(dir + "/PIRKEL.BAK", old_bak);
  };
  KillAtEverySystemCall(l, "PIRKEL", reset, [&](const std::string& at) {
    SCOPED_TRACE(at);
    Bytes mbr = ReadFile(dir + "/PIRKEL.MBR"), bak = ReadFile(dir + "/PIRKEL.BAK");
    bool old_state = mbr == old_mbr && (bak == old_bak || bak == old_mbr);
    bool new_state = mbr == shown && bak == old_mbr;
    EXPECT_TRUE(old_state || new_state) << "PIRKEL.MBR " << mbr.size() << " bytes, PIRKEL.BAK " << bak.size();
  });
}

TEST(Hardening, KilledWriteLeavesOldOrNewBackupAndSector) {
  if (!testing_pc::RequireTools({"strace"})) GTEST_SKIP() << "strace is not installed";
  std::string dir = TempDir();
  std::string image = Image();
  Bytes old_sector = FirstSector(image);
  Bytes saved = old_sector;
  saved[0] = 0xEB;  // a different record to write
  WriteFile(dir + "/NEW.MBR", saved);
  Bytes old_backup = Record(3), older = Record(4);
  Launch l;
  l.argv = {PIRKEL_BINARY, "--disk", image, "/NEW.MBR", "WRITE"};
  l.keys = "\n\n\n\n0\nYES";
  l.cwd = dir;
  l.err = Path("/dev/null");
  l.out = Path("/dev/null");
  auto reset = [&] {
    int fd = ::open(image.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, old_sector.data(), 512, 0), 512);
    ::close(fd);
    for (const char* f : {"OLD0MBR.MBR", "OLD0MBR.BAK"}) ::unlink((dir + "/" + f).c_str());
    WriteFile(dir + "/OLD0MBR.MBR", old_backup);
    WriteFile(dir + "/OLD0MBR.BAK", older);
  };
  KillAtEverySystemCall(l, "OLD0MBR", reset, [&](const std::string& at) {
    SCOPED_TRACE(at);
    Bytes sector = FirstSector(image);
    Bytes mbr = ReadFile(dir + "/OLD0MBR.MBR"), bak = ReadFile(dir + "/OLD0MBR.BAK");
    bool old_files = mbr == old_backup && (bak == older || bak == old_backup);
    bool new_files = mbr == old_sector && bak == old_backup;
    EXPECT_TRUE(old_files || new_files) << "OLD0MBR.MBR " << mbr.size() << " bytes, OLD0MBR.BAK " << bak.size();
    EXPECT_TRUE(sector == old_sector || (sector == saved && new_files));
  });
}

// ---- 6. Signals restore the terminal ----

TEST(Hardening, EverySignalThatEndsTheRunRestoresTheTerminal) {
  const int signals[] = {SIGPIPE, SIGSEGV, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGBUS, SIGFPE, SIGILL,
                         SIGTRAP, SIGSYS,  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGHUP};
  std::string image = Image();
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    Pty pty;
    ASSERT_GE(pty.master, 0);
    Launch l;
    l.argv = {PIRKEL_BINARY, "--disk", image, "0", "ZAP"};
    l.in = l.out = Fd(pty.slave);
    l.err = Path("/dev/null");
    l.terminal = pty.slave;
    Child c = Start(l);
    std::string seen;
    ASSERT_TRUE(pty.ReadUntil(seen, "(YES/N) ")) << seen;
    EXPECT_FALSE(pty.Cooked());
    ::kill(c.pid, sig);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    EXPECT_TRUE(pty.Cooked());
    // Ended by the signal itself (a sanitizer's own crash report may end it with a code).
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == sig) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
  }
}

// ---- 7. Option values ----

TEST(Hardening, BadOrRepeatedOptionValuesAreRefused) {
  std::string image = Image();
  const std::vector<std::vector<std::string>> bad = {
      {"--disk", image, "--chs", "4294967297/16/63"},
      {"--disk", image, "--chs", "-4294967295/16/63"},
      {"--disk", image, "--chs", " 10/16/63"},
      {"--disk", image, "--chs", "10/16/63 "},
      {"--disk", image, "--chs", "+10/16/63"},
      {"--disk", image, "--chs", "10/16/0x3"},
      {"--disk", image, "--chs", "10//63"},
      {"--disk", image, "--chs", "10/16/63/2"},
      {"--disk", image, "--chs", "0/16/63"},
      {"--disk", image, "--chs", "10/256/63"},
      {"--disk", image, "--chs", "10/16/64"},
      {"--disk", image, "--chs", "10/16/63", "--chs", "10/16/63"},
      {"--resident", "ezdrive", "--resident", "diskmanager"},
      {"--dos", "5.0", "--dos", "6.22"},
      {"--windows", "3.10", "--windows", "3.10/standard"},
  };
  for (const auto& args : bad) {
    std::string shown;
    for (const std::string& a : args) shown += " '" + a + "'";
    SCOPED_TRACE(shown);
    Launch l;
    l.argv = {PIRKEL_BINARY};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.argv.push_back("--machine");
    Outcome o = RunChild(l);
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(Lines(o.err), 1) << o.err;
    EXPECT_EQ(o.err.rfind("pirkel: ", 0), 0u) << o.err;
  }
  // Good values, and --chs once for each of two disks.
  Launch l;
  l.argv = {PIRKEL_BINARY, "--disk", image, "--chs", "1024/255/63", "--disk", image, "--chs", "007/1/1", "--machine"};
  Outcome o = RunChild(l);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("BIOS CHS 1024/255/63 from --chs"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("BIOS CHS 7/1/1 from --chs"), std::string::npos) << o.out;
}

// ---- 8. Paths in the program's own messages ----

TEST(Hardening, ControlBytesInPathsAreEscaped) {
  std::string dir = TempDir();
  std::string hostile = dir + "/e\033]0;pwned\007.img";
  ASSERT_EQ(std::rename(Image().c_str(), hostile.c_str()), 0);
  std::string escaped = dir + "/e\\033]0;pwned\\007.img";
  Launch l;
  l.argv = {PIRKEL_BINARY, "--disk", hostile, "--machine"};
  Outcome o = RunChild(l);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("  disk 80h: " + escaped + ", "), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find('\033'), std::string::npos);

  struct Case {
    std::string path, shown;
  } cases[] = {
      {dir + "/x\033]0;pwned\007.img", dir + "/x\\033]0;pwned\\007.img"},
      {dir + "/tab\there\177.img", dir + "/tab\\011here\\177.img"},
      {dir + "/bad\xff\xc2\x9b.img", dir + "/bad\\377\\302\\233.img"},  // not UTF-8; a C1 control
      {dir + "/caf\xc3\xa9.img", dir + "/caf\xc3\xa9.img"},             // UTF-8 stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    l.argv = {PIRKEL_BINARY, "--disk", c.path};
    o = RunChild(l);
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.err, "pirkel: " + c.shown + ": No such file or directory\n");
  }
  // A value echoed in an option error.
  l.argv = {PIRKEL_BINARY, "--disk", hostile, "--chs", "1\033[2J"};
  o = RunChild(l);
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err.find('\033'), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("1\\033[2J"), std::string::npos) << o.err;
}

// ---- Also: the host's reason for a failed write ----

TEST(Hardening, FailedHostWriteNamesTheHostReason) {
  std::string dir = TempDir();
  // Nobody must reach the directory: the temporary root is made 0700.
  ASSERT_EQ(::chmod(dir.substr(0, dir.rfind('/')).c_str(), 0711), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  std::string image = testing_pc::WriteOneEntryImage(dir + "/d.img", 2);
  ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
  Bytes before = ReadFile(image);
  // The unprivileged run cannot reach the build folder when the checkout
  // lies in a private directory (mktemp -d makes one 0700): it runs a copy.
  std::string binary = dir + "/pirkel";
  ASSERT_TRUE(std::filesystem::copy_file(PIRKEL_BINARY, binary));
  ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
  Launch l;
  l.argv = {binary, "--disk", "d.img", "0", "MBR"};
  l.keys = "YES";
  l.cwd = dir;
  l.drop_root = true;
  Outcome o = RunChild(l);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_NE(o.out.find(" writing Partition Table to hard drive!\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "pirkel: d.img: Permission denied\n");
  EXPECT_EQ(ReadFile(image), before);
}

}  // namespace
