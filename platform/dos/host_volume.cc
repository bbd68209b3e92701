// The host-directory volume.
#include "platform/dos/host_volume.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "numtext/text_case.h"
#include "platform/dos/child_program.h"
#include "platform/dos/dos_names.h"
#include "platform/machine/machine.h"

namespace pc {

namespace {

constexpr size_t kMaxSearches = 16;
constexpr uint8_t kExtraBits = kAttrHidden | kAttrSystem | kAttrArchive;

// What the host's errno means to a DOS program.
uint16_t DosErrorFor(int err, uint16_t not_found) {
  switch (err) {
    case ENOENT: return not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyFiles;
    case EBADF: return kDosInvalidHandle;
    case EXDEV: return kDosNotSameDevice;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case ENOSPC:  // no room for another directory entry
    case EDQUOT:
    case EBUSY:
    case ETXTBSY: return kDosAccessDenied;
    default: return kDosGeneralFailure;
  }
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

// The entry of host directory `dir` that a DOS name means: the exact name when
// it exists, otherwise the first (by name) that differs only in case.
bool FindEntry(const std::string& dir, const std::string& want, std::string& found, struct stat& st) {
  if (::stat(Join(dir, want).c_str(), &st) == 0) {
    found = want;
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && SameIgnoringCase(n, want)) matches.push_back(n);
  }
  ::closedir(d);
  std::sort(matches.begin(), matches.end());
  for (const std::string& m : matches) {
    if (::stat(Join(dir, m).c_str(), &st) == 0) {
      found = m;
      return true;
    }
  }
  return false;
}

// A DOS name taken apart: the host directory it lies in and its last component.
struct Resolved {
  std::string dir;   // host directory
  std::string leaf;  // last component as the program gave it
  std::string host;  // host path of the entry (the existing one, or the one to make)
  bool exists = false;
  struct stat st {};
};

// Resolves every component but the last to an existing host directory,
// starting at `root`; a leading separator starts at the host's root. Wildcards are left in the last
// component for the caller to judge.
uint16_t ResolveParent(const std::string& root, std::string_view name, Resolved& out) {
  if (name.empty()) return kDosFileNotFound;
  std::vector<std::string> parts;
  std::string current;
  bool absolute = name[0] == '\\' || name[0] == '/';
  for (size_t i = absolute ? 1 : 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (current.empty()) return kDosPathNotFound;  // "A\\B", or a trailing separator
      parts.push_back(current);
      current.clear();
    } else {
      current += name[i];
    }
  }
  std::string dir = absolute ? "/" : root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (HasWildcard(part)) return kDosPathNotFound;
    std::string found;
    struct stat st {};
    if (part == "." || part == "..") {
      found = part;
      if (::stat(Join(dir, found).c_str(), &st) != 0) return kDosPathNotFound;
    } else if (!FindEntry(dir, part, found, st)) {
      return errno == EACCES ? kDosAccessDenied : kDosPathNotFound;
    }
    if (!S_ISDIR(st.st_mode)) return kDosPathNotFound;
    dir = Join(dir, found);
  }
  out.dir = dir;
  out.leaf = parts.back();
  return 0;
}

// Resolves a name for a call that names one file or directory (no wildcards).
uint16_t Resolve(const std::string& root, std::string_view name, Resolved& out,
                 uint16_t wildcard_error = kDosFileNotFound) {
  if (uint16_t e = ResolveParent(root, name, out)) return e;
  if (HasWildcard(out.leaf)) return wildcard_error;
  std::string found;
  if (out.leaf == "." || out.leaf == "..") {
    found = out.leaf;
    out.exists = ::stat(Join(out.dir, found).c_str(), &out.st) == 0;
  } else {
    out.exists = FindEntry(out.dir, out.leaf, found, out.st);
  }
  // DOS keeps names in upper case: a new entry is made under its upper-case name.
  out.host = Join(out.dir, out.exists ? found : UpperCaseText(out.leaf));
  return 0;
}

bool HostReadOnly(const struct stat& st) { return !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0; }

// A host entry that is neither a file nor a directory (a FIFO, a device, a
// socket) is no DOS file: every request on it is refused, none waits on it.
bool Special(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

// Opens a host file without waiting on a FIFO that took its place since it was
// looked up; -1 with errno set when it is not a regular file.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Flushes the directory that holds `path`, so that a rename in it lasts.
void SyncDirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// DOS packed date and time of a host time, in local time; clamped to 1980..2107.
void PackTime(time_t t, uint16_t& dos_time, uint16_t& dos_date) {
  struct tm tm {};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    dos_time = 0;
    dos_date = (1 << 5) | 1;  // 1 January 1980
    return;
  }
  if (year > 2107) {
    dos_time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    dos_date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dos_date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

time_t UnpackTime(uint16_t dos_time, uint16_t dos_date) {
  struct tm tm {};
  tm.tm_year = ((dos_date >> 9) & 0x7F) + 80;
  tm.tm_mon = ((dos_date >> 5) & 0x0F) - 1;
  tm.tm_mday = dos_date & 0x1F;
  tm.tm_hour = (dos_time >> 11) & 0x1F;
  tm.tm_min = (dos_time >> 5) & 0x3F;
  tm.tm_sec = (dos_time & 0x1F) * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// An open host file.
class HostFile : public VolumeFile {
 public:
  HostFile(HostDirectoryVolume& volume, int fd) : volume_(volume), fd_(fd) {}
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  uint16_t Read(void* buffer, uint16_t count, uint16_t& done) override {
    auto* buf = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < count) {
      ssize_t n = ::read(fd_, buf + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (got == 0) return kDosReadFault;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    done = static_cast<uint16_t>(got);
    return 0;
  }

  uint16_t Write(const void* buffer, uint16_t count, uint16_t& done) override {
    done = 0;
    if (ReadOnly()) return kDosAccessDenied;
    if (count == 0) {
      off_t pos = ::lseek(fd_, 0, SEEK_CUR);
      if (pos < 0 || ::ftruncate(fd_, pos) != 0 || ::fsync(fd_) != 0) return kDosWriteFault;
      return 0;
    }
    auto* buf = static_cast<const uint8_t*>(buffer);
    size_t put = 0;
    while (put < count) {
      ssize_t n = ::write(fd_, buf + put, count - put);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (put == 0 && errno != ENOSPC && errno != EDQUOT && errno != EFBIG) return kDosWriteFault;
        break;  // the disk is full: a short count
      }
      put += static_cast<size_t>(n);
    }
    if (put > 0 && ::fsync(fd_) != 0) return kDosWriteFault;
    struct stat st {};
    if (put > 0 && ::fstat(fd_, &st) == 0)
      volume_.SetExtraAttributes(st.st_dev, st.st_ino, volume_.ExtraAttributes(st.st_dev, st.st_ino, false) | kAttrArchive);
    done = static_cast<uint16_t>(put);
    return 0;
  }

  uint16_t Seek(uint8_t origin, int32_t offset, uint32_t& position) override {
    int whence = origin == 0 ? SEEK_SET : (origin == 1 ? SEEK_CUR : SEEK_END);
    // From the start the offset is unsigned; from elsewhere it is signed.
    off_t want = origin == 0 ? static_cast<off_t>(static_cast<uint32_t>(offset)) : static_cast<off_t>(offset);
    off_t pos = ::lseek(fd_, want, whence);
    if (pos < 0) return errno == EINVAL ? kDosSeekError : DosErrorFor(errno, kDosFileNotFound);
    position = static_cast<uint32_t>(pos);
    return 0;
  }

  uint16_t GetTime(uint16_t& time, uint16_t& date) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return DosErrorFor(errno, kDosFileNotFound);
    PackTime(st.st_mtime, time, date);
    return 0;
  }

  uint16_t SetTime(uint16_t time, uint16_t date) override {
    if (ReadOnly()) return kDosAccessDenied;
    time_t t = UnpackTime(time, date);
    timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    if (::futimens(fd_, times) != 0) return DosErrorFor(errno, kDosFileNotFound);
    return 0;
  }

  uint16_t Close() override {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return DosErrorFor(errno, kDosFileNotFound);
    return 0;
  }

 private:
  HostDirectoryVolume& volume_;
  int fd_;
};

}  // namespace

uint8_t HostDirectoryVolume::ExtraAttributes(dev_t dev, ino_t ino, bool directory) const {
  auto it = extra_attr_.find({dev, ino});
  if (it != extra_attr_.end()) return it->second;
  return directory ? 0 : kAttrArchive;  // a host file reads as changed since the last backup
}

void HostDirectoryVolume::SetExtraAttributes(dev_t dev, ino_t ino, uint8_t attr) {
  extra_attr_[{dev, ino}] = attr & kExtraBits;
}

// The DOS attributes of a host entry.
static uint8_t AttributesOf(const HostDirectoryVolume& v, const struct stat& st) {
  uint8_t attr = v.ExtraAttributes(st.st_dev, st.st_ino, S_ISDIR(st.st_mode));
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  if (HostReadOnly(st)) attr |= kAttrReadOnly;
  return attr;
}

uint16_t HostDirectoryVolume::Create(std::string_view path, uint8_t attr, std::unique_ptr<VolumeFile>& file) {
  Resolved res;
  if (uint16_t e = Resolve(root_, path, res, kDosPathNotFound)) return e;
  if (ReadOnly() || (attr & (kAttrDirectory | kAttrVolume))) return kDosAccessDenied;
  if (res.exists && (!S_ISREG(res.st.st_mode) || HostReadOnly(res.st))) return kDosAccessDenied;
  mode_t mode = (attr & kAttrReadOnly) ? 0444 : 0666;
  int fd = OpenRegular(res.host, O_RDWR | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return DosErrorFor(errno, kDosPathNotFound);
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (attr & kAttrReadOnly) ::fchmod(fd, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
    SetExtraAttributes(st.st_dev, st.st_ino, static_cast<uint8_t>(attr | kAttrArchive));
  }
  ::fsync(fd);
  file = std::make_unique<HostFile>(*this, fd);
  return 0;
}

uint16_t HostDirectoryVolume::HostFilePath(std::string_view path, std::string& host) {
  Resolved res;
  if (uint16_t e = Resolve(root_, path, res)) return e;
  if (!res.exists) return kDosFileNotFound;
  if (!S_ISREG(res.st.st_mode)) return kDosAccessDenied;
  host = res.host;
  return 0;
}

uint16_t HostDirectoryVolume::Exec(std::string_view path, std::string_view tail) {
  std::string host;
  if (uint16_t e = HostFilePath(path, host)) return e;
  return RunChildProgram(host, tail, root_);
}

uint16_t HostDirectoryVolume::Open(std::string_view path, uint8_t mode, std::unique_ptr<VolumeFile>& file) {
  Resolved res;
  if (uint16_t e = Resolve(root_, path, res)) return e;
  if (!res.exists) return kDosFileNotFound;
  if (!S_ISREG(res.st.st_mode)) return kDosAccessDenied;
  if (mode != kOpenRead && HostReadOnly(res.st)) return kDosAccessDenied;
  // A read-only machine never opens a host file for writing; writes are refused later.
  int flags = (mode == kOpenRead || ReadOnly()) ? O_RDONLY : (mode == kOpenWrite ? O_WRONLY : O_RDWR);
  int fd = OpenRegular(res.host, flags);
  if (fd < 0) return DosErrorFor(errno, kDosFileNotFound);
  file = std::make_unique<HostFile>(*this, fd);
  return 0;
}

uint16_t HostDirectoryVolume::Delete(std::string_view path) {
  Resolved res;
  if (uint16_t e = Resolve(root_, path, res)) return e;
  if (!res.exists) return kDosFileNotFound;
  if (ReadOnly() || !S_ISREG(res.st.st_mode) || HostReadOnly(res.st)) return kDosAccessDenied;
  if (::unlink(res.host.c_str()) != 0) return DosErrorFor(errno, kDosFileNotFound);
  extra_attr_.erase({res.st.st_dev, res.st.st_ino});
  return 0;
}

uint16_t HostDirectoryVolume::GetAttributes(std::string_view path, uint8_t& attr) {
  Resolved res;
  if (uint16_t e = Resolve(root_, path, res)) return e;
  if (!res.exists) return kDosFileNotFound;
  if (Special(res.st)) return kDosAccessDenied;
  attr = AttributesOf(*this, res.st);
  return 0;
}

uint16_t HostDirectoryVolume::SetAttributes(std::string_view path, uint8_t attr) {
  Resolved res;
  if (uint16_t e = Resolve(root_, path, res)) return e;
  if (!res.exists) return kDosFileNotFound;
  if (ReadOnly() || (attr & (kAttrVolume | kAttrDirectory))) return kDosAccessDenied;
  if (!S_ISDIR(res.st.st_mode)) {
    mode_t mode = res.st.st_mode & 07777;
    mode = (attr & kAttrReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (mode != (res.st.st_mode & 07777) && ::chmod(res.host.c_str(), mode) != 0)
      return DosErrorFor(errno, kDosFileNotFound);
  }
  SetExtraAttributes(res.st.st_dev, res.st.st_ino, attr);
  return 0;
}

uint16_t HostDirectoryVolume::Rename(std::string_view from, std::string_view to) {
  Resolved src, dst;
  if (uint16_t e = Resolve(root_, from, src)) return e;
  if (!src.exists) return kDosFileNotFound;
  if (uint16_t e = Resolve(root_, to, dst, kDosPathNotFound)) return e;
  if (ReadOnly() || dst.exists || Special(src.st)) return kDosAccessDenied;
  if (::rename(src.host.c_str(), dst.host.c_str()) != 0) return DosErrorFor(errno, kDosFileNotFound);
  return 0;
}

uint16_t HostDirectoryVolume::Replace(std::string_view from, std::string_view to) {
  Resolved src, dst;
  if (uint16_t e = Resolve(root_, from, src)) return e;
  if (!src.exists) return kDosFileNotFound;
  if (uint16_t e = Resolve(root_, to, dst, kDosPathNotFound)) return e;
  if (ReadOnly() || !S_ISREG(src.st.st_mode)) return kDosAccessDenied;
  if (dst.exists && (!S_ISREG(dst.st.st_mode) || HostReadOnly(dst.st))) return kDosAccessDenied;
  if (::rename(src.host.c_str(), dst.host.c_str()) != 0) return DosErrorFor(errno, kDosFileNotFound);
  if (dst.exists) extra_attr_.erase({dst.st.st_dev, dst.st.st_ino});
  SyncDirectoryOf(dst.host);
  return 0;
}

uint16_t HostDirectoryVolume::CreateUnique(std::string_view dir, uint8_t attr, std::string& name,
                                           std::unique_ptr<VolumeFile>& file) {
  std::string host_dir = root_;
  if (!dir.empty()) {
    if (dir.back() != '\\' && dir.back() != '/') return kDosPathNotFound;
    std::string_view trimmed = dir.substr(0, dir.size() - 1);
    if (trimmed.empty()) {
      host_dir = "/";
    } else {
      Resolved res;
      if (uint16_t e = Resolve(root_, trimmed, res, kDosPathNotFound)) return e;
      if (!res.exists || !S_ISDIR(res.st.st_mode)) return kDosPathNotFound;
      host_dir = res.host;
    }
  }
  if (ReadOnly() || (attr & (kAttrDirectory | kAttrVolume))) return kDosAccessDenied;
  static uint32_t seed = static_cast<uint32_t>(::getpid()) * 2654435761u ^ static_cast<uint32_t>(::time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    char made[9];
    std::snprintf(made, sizeof made, "%08X", seed);
    int fd = ::open(Join(host_dir, made).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                    (attr & kAttrReadOnly) ? 0444 : 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return DosErrorFor(errno, kDosPathNotFound);
    struct stat st {};
    if (::fstat(fd, &st) == 0) SetExtraAttributes(st.st_dev, st.st_ino, static_cast<uint8_t>(attr | kAttrArchive));
    name = made;
    file = std::make_unique<HostFile>(*this, fd);
    return 0;
  }
  return kDosAccessDenied;
}

uint16_t HostDirectoryVolume::FindFirst(std::string_view dir_and_pattern, uint8_t attr_mask, SearchState& state,
                                        DosFound& found) {
  Resolved res;
  if (uint16_t e = ResolveParent(root_, dir_and_pattern, res)) return e == kDosFileNotFound ? kDosNoMoreFiles : e;
  char pattern[11];
  if (!DirectoryForm(res.leaf, pattern, true)) return kDosFileNotFound;
  Search search;
  search.id = next_search_id_++;
  if (next_search_id_ == 0) next_search_id_ = 1;
  if (attr_mask != kAttrVolume) {  // the volume bit alone asks for the label only; host directories have none
    DIR* d = ::opendir(res.dir.c_str());
    if (!d) return DosErrorFor(errno, kDosPathNotFound);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    // Exact upper-case names first, so a name that differs only in case
    // from one already listed is the one left out.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      bool au = a == UpperCaseText(a), bu = b == UpperCaseText(b);
      return au != bu ? au : a < b;
    });
    std::vector<std::string> seen;
    for (const std::string& n : names) {
      char form[11];
      if (n == "." || n == ".." || !DirectoryForm(n, form, false) || !Matches(pattern, form)) continue;
      std::string shown = UpperCaseText(n);
      if (std::find(seen.begin(), seen.end(), shown) != seen.end()) continue;
      struct stat st {};
      if (::stat(Join(res.dir, n).c_str(), &st) != 0) continue;
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      uint8_t attr = AttributesOf(*this, st);
      // Normal files always match; hidden, system and directories only when asked for.
      if (attr & ~attr_mask & (kAttrHidden | kAttrSystem | kAttrDirectory)) continue;
      DosFound fe;
      fe.attr = attr;
      PackTime(st.st_mtime, fe.time, fe.date);
      fe.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
      fe.name = shown;
      seen.push_back(shown);
      search.entries.push_back(fe);
    }
    std::sort(search.entries.begin(), search.entries.end(),
              [](const DosFound& a, const DosFound& b) { return a.name < b.name; });
  }
  std::copy(pattern, pattern + 11, state.pattern);
  state.attr_mask = attr_mask;
  state.dir_cluster = search.id;  // the host volume keeps its snapshot under this number
  state.next_index = 0;
  searches_.push_back(std::move(search));
  if (searches_.size() > kMaxSearches) searches_.pop_front();
  return FindNext(state, found);
}

uint16_t HostDirectoryVolume::FindNext(SearchState& state, DosFound& found) {
  for (const Search& s : searches_) {
    if (s.id != state.dir_cluster) continue;
    if (state.next_index >= s.entries.size()) return kDosNoMoreFiles;
    found = s.entries[state.next_index];
    ++state.next_index;
    return 0;
  }
  return kDosNoMoreFiles;
}

}  // namespace pc
