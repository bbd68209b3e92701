/*
 * Runs a program on a pseudo-terminal of 25 rows by 80 columns and plays the user at the other
 * end. The child gets the slave side, while the test polls the master with short timeouts and
 * appends the output to a string the caller keeps between calls. The test's own slave descriptor
 * stays open until the end, so the terminal outlives the child and its last output and mode can
 * still be read.
 */
#include "tests/pty_session.h"

#include <poll.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace testing_pc {

Pty::Pty() {
  winsize ws{25, 80, 0, 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) master = slave = -1;
}

Pty::~Pty() {
  if (master >= 0) ::close(master);
  if (slave >= 0) ::close(slave);
}

bool Pty::Cooked() const {
  termios t{};
  ::tcgetattr(master, &t);
  // If the settings cannot be read, t stays zero and the answer is false.
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

// Appends whatever one read of the master gives, when it is ready within `ms`.
static bool ReadSome(int master, std::string& seen, int ms) {
  pollfd p{master, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(master, buf, sizeof buf);
  if (n <= 0) return false;
  seen.append(buf, static_cast<size_t>(n));
  return true;
}

bool Pty::ReadUntil(std::string& seen, const std::string& text) const {
  for (int i = 0; i < 1000; ++i) {
    if (seen.find(text) != std::string::npos) return true;
    ReadSome(master, seen, 10);
  }
  return false;
}

void Pty::Drain(std::string& seen) const {
  while (ReadSome(master, seen, 100)) {
  }
}

pid_t Pty::Spawn(const std::vector<std::string>& argv, const std::string& cwd) const {
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  // The pointers refer to the local copy in args, which execv needs in writable form.
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(master);
    // A descriptor of 0 to 2 is one of the standard ones just set up and must stay open.
    if (slave > 2) ::close(slave);
    if (null > 2) ::close(null);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    ::execv(pointers[0], pointers.data());
    _exit(127);
  }
  return pid;
}

void Pty::Type(const std::string& keys) const {
  ssize_t n = ::write(master, keys.data(), keys.size());
  (void)n;
}

int Pty::PressEnterUntilEnd(pid_t pid, std::string& seen, int* signal_out) const {
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (signal_out) *signal_out = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      Drain(seen);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Every tenth round, so about every 50 ms while the terminal is quiet.
    if (i % 10 == 0) Type("\r");
    ReadSome(master, seen, 5);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

}  // namespace testing_pc
