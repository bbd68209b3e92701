// NBD disks over libnbd, and the qemu-nbd servers started for images.
#include "platform/disks/nbd_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/disks/ending_signals.h"

namespace pc {

namespace {

// ===================== Servers started by this process =====================

// What a signal handler needs to end a server: its pid and the socket that
// libnbd made for it (file and directory), kept in fixed storage.
struct ServerSlot {
  volatile pid_t pid;
  char socket[128];
  char directory[128];
};

constexpr int kMaxServers = 8;
ServerSlot g_servers[kMaxServers];
struct sigaction g_previous[NSIG];
bool g_handlers_installed = false;

// Any signal that ends the process ends the servers first, then goes on to
// what it did before (the terminal's restore, the default end).
void EndOnSignal(int sig, siginfo_t*, void*) {
  EndDiskServersNow();
  PassSignalOn(sig, g_previous);
}

// Installs the signal handlers once, chaining to what was there; a signal
// the process ignores stays ignored. (A normal end closes every disk, which
// ends its server.)
void InstallEndingHooks() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  TakeEndingSignals(EndOnSignal, g_previous);
}

// The text of a small /proc file, or empty; processes may end while it is read.
std::string ReadProcFile(const char* path) {
  std::string text;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// The pids of this process's children: the kernel's list of them when it
// keeps one, otherwise every process whose parent this is.
std::set<pid_t> ChildPids() {
  std::set<pid_t> pids;
  char path[64];
  int self = static_cast<int>(::getpid());
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", self, self);
  struct stat st {};
  if (::stat(path, &st) == 0) {
    std::istringstream list(ReadProcFile(path));
    for (long pid = 0; list >> pid;) pids.insert(static_cast<pid_t>(pid));
    return pids;
  }
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::string text = ReadProcFile(path);
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      pids.insert(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

// The path of the listening socket a socket-activated server holds as fd 3.
std::string ListeningSocketPath(pid_t pid) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/fd/3", static_cast<int>(pid));
  char target[64] = {};
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  unsigned long inode = 0;
  if (n <= 0 || std::sscanf(target, "socket:[%lu]", &inode) != 1) return {};
  std::istringstream unix_sockets(ReadProcFile("/proc/net/unix"));
  std::string line;
  while (std::getline(unix_sockets, line)) {
    std::istringstream f(line);
    std::string num, refs, protocol, flags, type, st, path;
    unsigned long ino = 0;
    if (f >> num >> refs >> protocol >> flags >> type >> st >> ino >> path && ino == inode) return path;
  }
  return {};
}

void RegisterServer(pid_t pid) {
  for (ServerSlot& s : g_servers) {
    if (s.pid != 0) continue;
    std::string socket = ListeningSocketPath(pid);
    std::string dir = socket.substr(0, socket.rfind('/') == std::string::npos ? 0 : socket.rfind('/'));
    if (socket.size() >= sizeof s.socket) socket.clear(), dir.clear();
    std::snprintf(s.socket, sizeof s.socket, "%s", socket.c_str());
    std::snprintf(s.directory, sizeof s.directory, "%s", dir.c_str());
    s.pid = pid;
    return;
  }
}

void UnregisterServer(pid_t pid) {
  for (ServerSlot& s : g_servers)
    if (s.pid == pid) s.pid = 0;
}

// Waits for `pid` to end, up to `millis`; true when it was reaped.
bool WaitEnd(pid_t pid, int millis) {
  for (int waited = 0;; waited += 5) {
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (waited >= millis) return false;
    timespec ts{0, 5 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
  }
}

// ===================== qemu-nbd =====================

// The whole of a file descriptor's content from the start.
std::string ReadBack(int fd) {
  std::string text;
  char buf[512];
  ::lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// qemu-nbd's own last complaint as one line, without its program name and
// the option text it was started with.
std::string ServerComplaint(const std::string& text) {
  std::string last;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) last = line;
  if (last.rfind("qemu-nbd: ", 0) == 0) last = last.substr(10);
  if (last.rfind("Failed to blk_new_open", 0) == 0) {
    size_t cut = last.rfind("': ");
    if (cut != std::string::npos) last = last.substr(cut + 3);
  }
  return last;
}

// The option text that makes qemu open exactly this file with this driver,
// and its backing file only when allowed.
std::string ImageOptions(const ServedImage& image, const std::string& absolute) {
  nlohmann::json options = {{"driver", image.driver}, {"file", {{"driver", "file"}, {"filename", absolute}}}};
  if (!image.allow_backing) options["backing"] = nullptr;
  return "json:" + options.dump();
}

std::string LibnbdError() {
  const char* e = nbd_get_error();
  return e ? e : "unknown libnbd error";
}

}  // namespace

// ===================== Public helpers =====================

bool NbdLinked() { return true; }

void EndDiskServersNow() {
  for (ServerSlot& s : g_servers) {
    pid_t pid = s.pid;
    if (pid <= 0) continue;
    ::kill(pid, SIGTERM);
    if (!WaitEnd(pid, 3000)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (s.socket[0]) ::unlink(s.socket);
    if (s.directory[0]) ::rmdir(s.directory);
    s.pid = 0;
  }
}

// ===================== NbdDisk =====================

std::unique_ptr<NbdDisk> NbdDisk::Connect(const std::string& uri, std::string& error) {
  std::unique_ptr<NbdDisk> disk(new NbdDisk());
  disk->name_ = uri;
  disk->handle_ = nbd_create();
  if (!disk->handle_ || nbd_connect_uri(disk->handle_, uri.c_str()) == -1) {
    error = uri + ": " + LibnbdError();
    return nullptr;
  }
  int64_t size = nbd_get_size(disk->handle_);
  if (size < kSectorSize) {
    error = uri + (size < 0 ? ": " + LibnbdError() : std::string(": smaller than one sector"));
    return nullptr;
  }
  disk->sectors_ = static_cast<uint64_t>(size) / kSectorSize;
  disk->writable_ = nbd_is_read_only(disk->handle_) == 0;
  return disk;
}

std::unique_ptr<NbdDisk> NbdDisk::Serve(const ServedImage& image, std::string& error) {
  if (!QemuNbdInstalled()) {
    error = image.path + ": a " + image.driver +
            " image is opened through qemu-nbd, which is not installed; install the " + kQemuNbdPackage + " package";
    return nullptr;
  }
  std::unique_ptr<NbdDisk> disk(new NbdDisk());
  disk->name_ = image.path;
  disk->image_ = image;
  disk->served_ = true;
  if (!disk->StartServer(false, error)) return nullptr;
  return disk;
}

NbdDisk::~NbdDisk() { Close(); }

bool NbdDisk::StartServer(bool writable, std::string& error) {
  char* real = ::realpath(image_.path.c_str(), nullptr);
  if (!real) {
    error = image_.path + ": " + std::strerror(errno);
    return false;
  }
  std::string absolute = real;
  std::free(real);
  std::string options = ImageOptions(image_, absolute);
  std::vector<std::string> args = {"qemu-nbd", "--shared=1"};
  if (!writable) args.push_back("--read-only");
  args.push_back(options);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  handle_ = nbd_create();
  if (!handle_) {
    error = image_.path + ": " + LibnbdError();
    return false;
  }
  InstallEndingHooks();
  // The server's standard error goes to a memory file, so that its
  // complaint becomes part of one line of ours and never lands on the screen.
  int captured = ::memfd_create("qemu-nbd-stderr", MFD_CLOEXEC);
  int saved = captured >= 0 ? ::fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
  if (saved >= 0) ::dup2(captured, 2);
  std::set<pid_t> before = ChildPids();
  int rc = nbd_connect_systemd_socket_activation(handle_, argv.data());
  std::string connect_error = rc == -1 ? LibnbdError() : std::string();
  if (saved >= 0) {
    ::dup2(saved, 2);
    ::close(saved);
  }
  for (pid_t pid : ChildPids())
    if (!before.count(pid)) server_pid_ = pid;
  if (server_pid_) RegisterServer(server_pid_);
  int64_t size = rc == -1 ? -1 : nbd_get_size(handle_);
  if (rc == -1 || size < kSectorSize) {
    std::string complaint = captured >= 0 ? ServerComplaint(ReadBack(captured)) : std::string();
    if (captured >= 0) ::close(captured);
    EndConnection();
    if (!complaint.empty())
      error = image_.path + ": qemu-nbd cannot open it as " + image_.driver + ": " + complaint;
    else if (rc == -1)
      error = image_.path + ": " + connect_error;
    else
      error = image_.path + ": smaller than one sector";
    return false;
  }
  if (captured >= 0) ::close(captured);
  uint64_t sectors = static_cast<uint64_t>(size) / kSectorSize;
  if (sectors_ != 0 && sectors != sectors_) {
    EndConnection();
    error = image_.path + ": the image changed size while open";
    return false;
  }
  sectors_ = sectors;
  writable_ = writable;
  return true;
}

void NbdDisk::EndConnection() {
  if (!handle_) return;
  if (server_pid_) UnregisterServer(server_pid_);
  nbd_shutdown(handle_, 0);
  nbd_close(handle_);  // ends the server and waits for it
  handle_ = nullptr;
  server_pid_ = 0;
}

void NbdDisk::Close() {
  if (handle_ && writable_ && nbd_can_flush(handle_) == 1) nbd_flush(handle_, 0);
  EndConnection();
}

DiskStatus NbdDisk::Read(uint64_t lba, uint8_t* out) {
  if (!handle_) return DiskStatus::kNotReady;
  if (lba >= sectors_) return DiskStatus::kBeyondEnd;
  if (nbd_pread(handle_, out, kSectorSize, lba * kSectorSize, 0) == -1) return DiskStatus::kReadError;
  return DiskStatus::kOk;
}

DiskStatus NbdDisk::ReopenForWriting() {
  // Refuse before ending the read-only server when the host file is not writable.
  int probe = ::open(image_.path.c_str(), O_RDWR | O_CLOEXEC);
  if (probe < 0) return DiskStatus::kWriteProtected;
  ::close(probe);
  EndConnection();
  std::string error;
  if (StartServer(true, error)) return DiskStatus::kOk;
  std::fprintf(stderr, "pirkel: %s\n", error.c_str());
  std::string again;
  StartServer(false, again);  // keep the disk readable
  return DiskStatus::kWriteError;
}

DiskStatus NbdDisk::Write(uint64_t lba, const uint8_t* in) {
  DiskStatus status = WriteNoFlush(lba, in);
  if (status != DiskStatus::kOk) return status;
  return Flush() == DiskStatus::kOk ? DiskStatus::kOk : DiskStatus::kWriteError;
}

DiskStatus NbdDisk::WriteNoFlush(uint64_t lba, const uint8_t* in) {
  if (!handle_) return DiskStatus::kNotReady;
  if (lba >= sectors_) return DiskStatus::kBeyondEnd;
  if (!writable_) {
    if (!served_) return DiskStatus::kWriteProtected;
    DiskStatus reopened = ReopenForWriting();
    if (reopened != DiskStatus::kOk) return reopened;
  }
  if (nbd_pwrite(handle_, in, kSectorSize, lba * kSectorSize, 0) == -1)
    return nbd_get_errno() == EROFS || nbd_get_errno() == EPERM ? DiskStatus::kWriteProtected
                                                                 : DiskStatus::kWriteError;
  return DiskStatus::kOk;
}

DiskStatus NbdDisk::Flush() {
  if (!handle_) return DiskStatus::kNotReady;
  if (!writable_ || nbd_can_flush(handle_) != 1) return DiskStatus::kOk;
  return nbd_flush(handle_, 0) == -1 ? DiskStatus::kWriteError : DiskStatus::kOk;
}

}  // namespace pc
