// Child programs as host processes.
#include "platform/dos/child_program.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/api/dos.h"
#include "platform/bios/console.h"
#include "platform/disks/ending_signals.h"
#include "platform/disks/image_disk.h"
#include "platform/machine/machine.h"

extern char** environ;

namespace pc {

namespace {

constexpr uint16_t kDosNotEnoughMemory = 8;

std::string g_wrapper;

bool IsChildVariable(const char* entry) {
  return std::strncmp(entry, "PIRKEL_DISK", 11) == 0 || std::strncmp(entry, "PIRKEL_FLOPPY=", 14) == 0;
}

// `path` made absolute, so that it holds in the child's directory as well.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// The parent's environment without variables of ours, then the attached disks.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!IsChildVariable(*e)) env.emplace_back(*e);
  for (int i = 0; i < FixedDiskCount() && i < kMaxFixedDisks; ++i)
    env.push_back("PIRKEL_DISK" + std::to_string(i) + "=" + Absolute(FixedDiskAt(i)->backend->HostFile()));
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The child running now (0 when none), for the signal handlers.
volatile pid_t g_running_child = 0;
struct sigaction g_outside[NSIG];  // what each ending signal did before the child started

void Sleep5ms() {
  timespec ts{0, 5 * 1000 * 1000};
  ::nanosleep(&ts, nullptr);
}

// While the child runs, an interrupt or quit typed at the terminal reaches the
// child as well (it is in the same process group): the child's own end
// decides, as it would in a shell. Any other ending signal, or an interrupt
// sent to this process alone, ends the child, then goes on to what it did
// before the child started (which ends the run).
void OnSignalDuringChild(int sig, siginfo_t* info, void*) {
  if ((sig == SIGINT || sig == SIGQUIT) && info && info->si_code == SI_KERNEL) return;
  int saved = errno;
  EndChildProgramNow();
  errno = saved;
  PassSignalOn(sig, g_outside);
}

// Starts the child with default signal handling and waits for it. Returns the
// host error of the start (0 when it started), and in `status` how it ended.
int SpawnAndWait(std::vector<std::string>& args, std::vector<std::string>& env, const std::string& dir, int& status) {
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  // Every signal waits while the child starts, so that no handler runs before
  // the child's pid is known; the child itself starts with the mask of now.
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  TakeEndingSignals(OnSignalDuringChild, g_outside);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &before);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (dir != ".") posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  // A wrapper is a command name looked up on PATH; the program itself is the
  // file found in the current directory.
  int err = g_wrapper.empty() ? posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                              : posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err == 0) {
    g_running_child = pid;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    // Waited for without reaping, so that the pid stays the child's until the
    // handlers no longer name it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    ::sigprocmask(SIG_BLOCK, &all, nullptr);
    g_running_child = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  GiveBackEndingSignals(OnSignalDuringChild, g_outside);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return err;
}

}  // namespace

void EndChildProgramNow() {
  pid_t pid = g_running_child;
  if (pid <= 0) return;
  g_running_child = 0;
  ::kill(pid, SIGTERM);
  for (int waited = 0; waited < 2000; waited += 5) {
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    Sleep5ms();
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void SetExecWrapper(std::string command) { g_wrapper = std::move(command); }
const std::string& ExecWrapper() { return g_wrapper; }

std::vector<std::string> ChildArguments(const std::string& host_path, std::string_view tail) {
  std::vector<std::string> args;
  if (!g_wrapper.empty()) args.push_back(g_wrapper);
  // A bare name would be looked up on PATH by a wrapper; keep it in this directory.
  args.push_back(host_path.find('/') == std::string::npos ? "./" + host_path : host_path);
  std::string word;
  for (size_t i = 0; i <= tail.size(); ++i) {
    char c = i < tail.size() ? tail[i] : ' ';
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!word.empty()) args.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return args;
}

uint16_t DosExecErrorFor(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return kDosFileNotFound;
    case ENOMEM:
    case E2BIG:
    case EAGAIN: return kDosNotEnoughMemory;
    case ENOEXEC:
    case EINVAL: return kDosBadFormat;
    default: return kDosAccessDenied;  // EACCES, EPERM, ETXTBSY, EISDIR and the rest
  }
}

uint16_t RunChildProgram(const std::string& host_path, std::string_view tail, const std::string& dir) {
  // The child would write the disks behind the machine's back.
  if (ReadOnly()) return kDosAccessDenied;
  for (int i = 0; i < FixedDiskCount(); ++i)
    if (FixedDiskAt(i)->backend->Flush() != DiskStatus::kOk) return kDosAccessDenied;
  // The child is given each disk as a host file that it writes as raw
  // sectors; a disk that has none (a container served by qemu-nbd, an image
  // behind a header) would be damaged by those writes.
  for (int i = 0; i < FixedDiskCount(); ++i)
    if (FixedDiskAt(i)->backend->HostFile().empty()) {
      ReportHostError(FixedDiskAt(i)->backend->Describe(),
                      "not a raw image file or device, so a DOS program run by the machine cannot be given it");
      return kDosAccessDenied;
    }
  // The child's writes bypass the undo journal, so the sectors it may write
  // are saved before it starts and again after it ends: the boot track
  // (cylinder 0, head 0) of every fixed disk, where the overlay's tool puts
  // its boot code and driver. Sectors outside it are not saved; a child that
  // wrote there could not be undone. The child does not run when the
  // journal cannot take them.
  auto after = [](int disks) {
    for (int i = 0; i < disks; ++i) FixedDiskAt(i)->backend->AfterOutsideWrites(0, FixedDiskAt(i)->geometry.sectors);
  };
  for (int i = 0; i < FixedDiskCount(); ++i)
    if (FixedDiskAt(i)->backend->BeforeOutsideWrites(0, FixedDiskAt(i)->geometry.sectors) != DiskStatus::kOk) {
      after(i);
      return kDosAccessDenied;
    }
  std::vector<std::string> args = ChildArguments(Absolute(host_path), tail);
  std::vector<std::string> env = ChildEnvironment();
  SuspendConsole();
  int status = 0;
  int err = SpawnAndWait(args, env, dir, status);
  after(FixedDiskCount());
  // A child ended by the interrupt or quit key: the user stopped the run, and
  // it ends as that key ends it (the terminal restored, the disks closed).
  if (err == 0 && WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT))
    ::raise(WTERMSIG(status));
  ResumeConsole();
  // Nothing is cached above the disk backends, so every later read sees what
  // the child wrote.
  return err == 0 ? 0 : DosExecErrorFor(err);
}

}  // namespace pc
