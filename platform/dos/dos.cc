// The emulated DOS (int 21h) over host files, and the multiplex interrupt (int 2Fh).
//
// Names without a drive letter resolve in the host's current directory; a
// lookup finds a host file whatever the case of its name. A host file without
// its owner write bit carries the read-only attribute. Hidden, system and
// archive bits have no host form and are kept for the life of the machine.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "platform/services.h"

namespace pc {

namespace {

constexpr int kMaxHandles = 20;
constexpr int kStandardHandles = 5;  // stdin, stdout, stderr, aux, prn
constexpr size_t kMaxSearches = 16;

struct OpenFile {
  bool used = false;
  bool device = false;  // one of the standard handles
  int fd = -1;
  uint8_t access = 0;   // 0 read, 1 write, 2 read/write
};

// A directory search as find first took it; find next walks the snapshot.
struct FoundEntry {
  uint8_t attr = 0;
  uint16_t time = 0, date = 0;
  uint32_t size = 0;
  std::string name;
};
struct Search {
  uint16_t id = 0;
  std::vector<FoundEntry> entries;
};

struct DosState {
  std::array<OpenFile, kMaxHandles> files;
  uint32_t dta = kDtaArea;
  uint16_t next_search_id = 1;
  std::deque<Search> searches;
  // Hidden, system and archive bits of host files, by device and inode.
  std::map<std::pair<dev_t, ino_t>, uint8_t> extra_attr;
  std::array<bool, 26> mapped_drives{};  // letters that name a volume of their own
  int64_t write_limit = -1;              // bytes that may still be written; -1 no limit
};

// A DOS just started: the standard handles open, no files, no searches.
DosState FreshDos() {
  DosState s;
  for (int h = 0; h < kStandardHandles; ++h) s.files[h] = OpenFile{true, true, -1, kOpenReadWrite};
  return s;
}

DosState g_dos = FreshDos();

constexpr uint8_t kExtraBits = kAttrHidden | kAttrSystem | kAttrArchive;

// One exit for a DOS call: carry and AX = error code, or carry clear.
void dos_ret(Registers& r, uint16_t error) {
  if (error) r.ax = error;
  SetCarry(r, error != 0);
}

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

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = Upper(c);
  return u;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

// The ASCIIZ name at seg:off; false when it does not end within 128 bytes of memory.
bool ReadName(uint16_t seg, uint16_t off, std::string& name) {
  name.clear();
  uint32_t addr = LinearOf(seg, off);
  for (uint32_t i = 0; i < 128; ++i) {
    const uint8_t* p = Linear(addr + i);
    if (!p) return false;
    if (*p == 0) return true;
    name += static_cast<char>(*p);
  }
  return false;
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

// Resolves every component but the last to an existing host directory.
// Wildcards are left in the last component for the caller to judge.
uint16_t ResolveParent(std::string_view name, Resolved& out) {
  if (name.size() >= 2 && name[1] == ':') {
    char letter = Upper(name[0]);
    // No volume is mapped to a letter yet: every letter is a drive that does not exist.
    if (letter < 'A' || letter > 'Z' || !g_dos.mapped_drives[letter - 'A']) return kDosPathNotFound;
    return kDosPathNotFound;
  }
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
  std::string dir = absolute ? "/" : ".";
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
uint16_t Resolve(std::string_view name, Resolved& out, uint16_t wildcard_error = kDosFileNotFound) {
  if (uint16_t e = ResolveParent(name, out)) return e;
  if (HasWildcard(out.leaf)) return wildcard_error;
  std::string found;
  if (out.leaf == "." || out.leaf == "..") {
    found = out.leaf;
    out.exists = ::stat(Join(out.dir, found).c_str(), &out.st) == 0;
  } else {
    out.exists = FindEntry(out.dir, out.leaf, found, out.st);
  }
  out.host = Join(out.dir, out.exists ? found : out.leaf);
  return 0;
}

bool HostReadOnly(const struct stat& st) { return !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0; }

uint8_t AttributesOf(const struct stat& st) {
  auto it = g_dos.extra_attr.find({st.st_dev, st.st_ino});
  uint8_t attr;
  if (it != g_dos.extra_attr.end())
    attr = it->second;
  else
    attr = S_ISDIR(st.st_mode) ? 0 : kAttrArchive;  // a host file reads as changed since the last backup
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  if (HostReadOnly(st)) attr |= kAttrReadOnly;
  return attr;
}

void SetExtraAttributes(const struct stat& st, uint8_t attr) {
  g_dos.extra_attr[{st.st_dev, st.st_ino}] = attr & kExtraBits;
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

OpenFile* FileFor(uint16_t handle) {
  if (handle >= kMaxHandles || !g_dos.files[handle].used) return nullptr;
  return &g_dos.files[handle];
}

int FreeHandle() {
  for (int h = 0; h < kMaxHandles; ++h)
    if (!g_dos.files[h].used) return h;
  return -1;
}

// ---- File requests ----

// 21/3C: create or truncate; CX attributes.
void dos_213C(Registers& r) {
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  uint8_t attr = Lo(r.cx);
  Resolved res;
  if (uint16_t e = Resolve(name, res, kDosPathNotFound)) return dos_ret(r, e);
  if (ReadOnly() || (attr & (kAttrDirectory | kAttrVolume))) return dos_ret(r, kDosAccessDenied);
  if (res.exists && (S_ISDIR(res.st.st_mode) || HostReadOnly(res.st))) return dos_ret(r, kDosAccessDenied);
  int h = FreeHandle();
  if (h < 0) return dos_ret(r, kDosTooManyFiles);
  mode_t mode = (attr & kAttrReadOnly) ? 0444 : 0666;
  int fd = ::open(res.host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return dos_ret(r, DosErrorFor(errno, kDosPathNotFound));
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (attr & kAttrReadOnly) ::fchmod(fd, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
    SetExtraAttributes(st, static_cast<uint8_t>(attr | kAttrArchive));
  }
  ::fsync(fd);
  g_dos.files[h] = OpenFile{true, false, fd, kOpenReadWrite};
  r.ax = static_cast<uint16_t>(h);
  dos_ret(r, 0);
}

// 21/3D: open; AL access mode (sharing bits ignored).
void dos_213D(Registers& r) {
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  uint8_t access = Lo(r.ax) & 0x07;
  if (access > kOpenReadWrite) return dos_ret(r, kDosInvalidAccess);
  Resolved res;
  if (uint16_t e = Resolve(name, res)) return dos_ret(r, e);
  if (!res.exists) return dos_ret(r, kDosFileNotFound);
  if (S_ISDIR(res.st.st_mode)) return dos_ret(r, kDosAccessDenied);
  if (access != kOpenRead && HostReadOnly(res.st)) return dos_ret(r, kDosAccessDenied);
  int h = FreeHandle();
  if (h < 0) return dos_ret(r, kDosTooManyFiles);
  // A read-only machine never opens a host file for writing; writes are refused later.
  int flags = (access == kOpenRead || ReadOnly()) ? O_RDONLY : (access == kOpenWrite ? O_WRONLY : O_RDWR);
  int fd = ::open(res.host.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return dos_ret(r, DosErrorFor(errno, kDosFileNotFound));
  g_dos.files[h] = OpenFile{true, false, fd, access};
  r.ax = static_cast<uint16_t>(h);
  dos_ret(r, 0);
}

// 21/3E: close.
void dos_213E(Registers& r) {
  OpenFile* f = FileFor(r.bx);
  if (!f) return dos_ret(r, kDosInvalidHandle);
  int fd = f->fd;
  *f = OpenFile{};
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return dos_ret(r, DosErrorFor(errno, kDosFileNotFound));
  dos_ret(r, 0);
}

// 21/3F: read CX bytes to DS:DX; AX bytes read.
void dos_213F(Registers& r) {
  OpenFile* f = FileFor(r.bx);
  if (!f) return dos_ret(r, kDosInvalidHandle);
  if (f->access == kOpenWrite) return dos_ret(r, kDosAccessDenied);
  uint8_t* buf = Far(r.ds, r.dx, r.cx);
  if (!buf) return dos_ret(r, kDosAccessDenied);
  size_t done = 0;
  if (!f->device) {
    while (done < r.cx) {
      ssize_t n = ::read(f->fd, buf + done, r.cx - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (done == 0) return dos_ret(r, kDosReadFault);
        break;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
  }
  r.ax = static_cast<uint16_t>(done);
  dos_ret(r, 0);
}

// 21/40: write CX bytes from DS:DX; AX bytes written. CX = 0 sets the end of
// the file at the current position. A full disk gives a short count.
void dos_2140(Registers& r) {
  OpenFile* f = FileFor(r.bx);
  if (!f) return dos_ret(r, kDosInvalidHandle);
  if (f->access == kOpenRead) return dos_ret(r, kDosAccessDenied);
  const uint8_t* buf = Far(r.ds, r.dx, r.cx);
  if (!buf) return dos_ret(r, kDosAccessDenied);
  if (f->device) {
    if (r.bx == 1 || r.bx == 2) Write(std::string_view(reinterpret_cast<const char*>(buf), r.cx));
    r.ax = r.cx;
    return dos_ret(r, 0);
  }
  if (ReadOnly()) return dos_ret(r, kDosAccessDenied);
  if (r.cx == 0) {
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd, pos) != 0 || ::fsync(f->fd) != 0) return dos_ret(r, kDosWriteFault);
    r.ax = 0;
    return dos_ret(r, 0);
  }
  size_t allowed = r.cx;
  if (g_dos.write_limit >= 0) allowed = static_cast<size_t>(std::min<int64_t>(g_dos.write_limit, r.cx));
  size_t done = 0;
  while (done < allowed) {
    ssize_t n = ::write(f->fd, buf + done, allowed - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done == 0 && errno != ENOSPC && errno != EDQUOT && errno != EFBIG) return dos_ret(r, kDosWriteFault);
      break;  // the disk is full: a short count
    }
    done += static_cast<size_t>(n);
  }
  if (g_dos.write_limit >= 0) g_dos.write_limit -= static_cast<int64_t>(done);
  if (done > 0 && ::fsync(f->fd) != 0) return dos_ret(r, kDosWriteFault);
  struct stat st {};
  if (done > 0 && ::fstat(f->fd, &st) == 0) SetExtraAttributes(st, AttributesOf(st) | kAttrArchive);
  r.ax = static_cast<uint16_t>(done);
  dos_ret(r, 0);
}

// 21/41: delete.
void dos_2141(Registers& r) {
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  Resolved res;
  if (uint16_t e = Resolve(name, res)) return dos_ret(r, e);
  if (!res.exists) return dos_ret(r, kDosFileNotFound);
  if (ReadOnly() || S_ISDIR(res.st.st_mode) || HostReadOnly(res.st)) return dos_ret(r, kDosAccessDenied);
  if (::unlink(res.host.c_str()) != 0) return dos_ret(r, DosErrorFor(errno, kDosFileNotFound));
  g_dos.extra_attr.erase({res.st.st_dev, res.st.st_ino});
  dos_ret(r, 0);
}

// 21/42: move the file pointer; AL origin, CX:DX offset; DX:AX new position.
void dos_2142(Registers& r) {
  OpenFile* f = FileFor(r.bx);
  if (!f) return dos_ret(r, kDosInvalidHandle);
  uint8_t origin = Lo(r.ax);
  if (origin > 2) return dos_ret(r, kDosInvalidFunction);
  if (f->device) {
    r.ax = 0;
    r.dx = 0;
    return dos_ret(r, 0);
  }
  auto offset = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
  int whence = origin == 0 ? SEEK_SET : (origin == 1 ? SEEK_CUR : SEEK_END);
  // From the start the offset is unsigned; from elsewhere it is signed.
  off_t want = origin == 0 ? static_cast<off_t>(static_cast<uint32_t>(offset)) : static_cast<off_t>(offset);
  off_t pos = ::lseek(f->fd, want, whence);
  if (pos < 0) return dos_ret(r, errno == EINVAL ? kDosSeekError : DosErrorFor(errno, kDosFileNotFound));
  r.ax = static_cast<uint16_t>(pos & 0xFFFF);
  r.dx = static_cast<uint16_t>((pos >> 16) & 0xFFFF);
  dos_ret(r, 0);
}

// 21/43: AL 00 get attributes into CX; AL 01 set them from CX.
void dos_2143(Registers& r) {
  uint8_t sub = Lo(r.ax);
  if (sub > 1) return dos_ret(r, kDosInvalidFunction);
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  Resolved res;
  if (uint16_t e = Resolve(name, res)) return dos_ret(r, e);
  if (!res.exists) return dos_ret(r, kDosFileNotFound);
  if (sub == 0) {
    r.cx = AttributesOf(res.st);
    return dos_ret(r, 0);
  }
  uint8_t attr = Lo(r.cx);
  if (ReadOnly() || (attr & (kAttrVolume | kAttrDirectory)) || r.cx > 0xFF) return dos_ret(r, kDosAccessDenied);
  if (!S_ISDIR(res.st.st_mode)) {
    mode_t mode = res.st.st_mode & 07777;
    mode = (attr & kAttrReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (mode != (res.st.st_mode & 07777) && ::chmod(res.host.c_str(), mode) != 0)
      return dos_ret(r, DosErrorFor(errno, kDosFileNotFound));
  }
  SetExtraAttributes(res.st, attr);
  dos_ret(r, 0);
}

// ---- Directory search ----

// The 11-character directory form of a name: "NAME    EXT"; false when the
// name has no 8.3 form.
bool DirectoryForm(std::string_view name, char out[11], bool pattern) {
  std::memset(out, ' ', 11);
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return false;
  if (base.empty() && !pattern) return false;
  auto fill = [&](std::string_view part, char* field, size_t width) {
    size_t i = 0;
    for (char c : part) {
      if (i >= width) return pattern;  // a pattern is cut; a name does not fit
      if (pattern && c == '*') {
        for (; i < width; ++i) field[i] = '?';
        return true;
      }
      if (!pattern && (static_cast<uint8_t>(c) < 0x21 || std::strchr("\"*+,/:;<=>?[\\]|", c))) return false;
      field[i++] = Upper(c);
    }
    return true;
  };
  return fill(base, out, 8) && fill(ext, out + 8, 3);
}

bool Matches(const char pattern[11], const char name[11]) {
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

// The DTA's reserved bytes hold the search: 0 drive (0 = host), 1..11 the
// pattern, 12 the attribute mask, 13..14 the search, 15..16 the next entry.
void StoreSearch(uint8_t* dta, const char pattern[11], uint8_t mask, uint16_t id, uint16_t next) {
  dta[0] = 0;
  std::memcpy(dta + 1, pattern, 11);
  dta[12] = mask;
  dta[13] = Lo(id);
  dta[14] = Hi(id);
  dta[15] = Lo(next);
  dta[16] = Hi(next);
}

void StoreFound(uint8_t* dta, const FoundEntry& e) {
  dta[21] = e.attr;
  dta[22] = Lo(e.time);
  dta[23] = Hi(e.time);
  dta[24] = Lo(e.date);
  dta[25] = Hi(e.date);
  for (int i = 0; i < 4; ++i) dta[26 + i] = static_cast<uint8_t>(e.size >> (8 * i));
  std::memset(dta + 30, 0, 13);
  std::memcpy(dta + 30, e.name.data(), std::min<size_t>(12, e.name.size()));
}

// Hands out the entry `next` of the search in the DTA, or error 18.
uint16_t NextFound(uint8_t* dta) {
  uint16_t id = MakeWord(dta[14], dta[13]);
  uint16_t next = MakeWord(dta[16], dta[15]);
  for (const Search& s : g_dos.searches) {
    if (s.id != id) continue;
    if (next >= s.entries.size()) return kDosNoMoreFiles;
    StoreFound(dta, s.entries[next]);
    ++next;
    dta[15] = Lo(next);
    dta[16] = Hi(next);
    return 0;
  }
  return kDosNoMoreFiles;
}

// 21/4E: find first; CX attribute mask, DS:DX pattern; the result goes to the DTA.
void dos_214E(Registers& r) {
  uint8_t* dta = Linear(g_dos.dta, 43);
  if (!dta) return dos_ret(r, kDosAccessDenied);
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  Resolved res;
  if (uint16_t e = ResolveParent(name, res)) return dos_ret(r, e == kDosFileNotFound ? kDosNoMoreFiles : e);
  char pattern[11];
  if (!DirectoryForm(res.leaf, pattern, true)) return dos_ret(r, kDosFileNotFound);
  uint8_t mask = Lo(r.cx);
  Search search;
  search.id = g_dos.next_search_id++;
  if (g_dos.next_search_id == 0) g_dos.next_search_id = 1;
  if (mask != kAttrVolume) {  // the volume bit alone asks for the label only; host directories have none
    DIR* d = ::opendir(res.dir.c_str());
    if (!d) return dos_ret(r, DosErrorFor(errno, kDosPathNotFound));
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    // Exact upper-case names first, so a name that differs only in case
    // from one already listed is the one left out.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      bool au = a == UpperText(a), bu = b == UpperText(b);
      return au != bu ? au : a < b;
    });
    std::vector<std::string> seen;
    for (const std::string& n : names) {
      char form[11];
      if (n == "." || n == ".." || !DirectoryForm(n, form, false) || !Matches(pattern, form)) continue;
      std::string shown = UpperText(n);
      if (std::find(seen.begin(), seen.end(), shown) != seen.end()) continue;
      struct stat st {};
      if (::stat(Join(res.dir, n).c_str(), &st) != 0) continue;
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      uint8_t attr = AttributesOf(st);
      // Normal files always match; hidden, system and directories only when asked for.
      if (attr & ~mask & (kAttrHidden | kAttrSystem | kAttrDirectory)) continue;
      FoundEntry fe;
      fe.attr = attr;
      PackTime(st.st_mtime, fe.time, fe.date);
      fe.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
      fe.name = shown;
      seen.push_back(shown);
      search.entries.push_back(fe);
    }
    std::sort(search.entries.begin(), search.entries.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  }
  StoreSearch(dta, pattern, mask, search.id, 0);
  g_dos.searches.push_back(std::move(search));
  if (g_dos.searches.size() > kMaxSearches) g_dos.searches.pop_front();
  dos_ret(r, NextFound(dta));
}

// 21/4F: find next, from the search held in the DTA.
void dos_214F(Registers& r) {
  uint8_t* dta = Linear(g_dos.dta, 43);
  if (!dta) return dos_ret(r, kDosNoMoreFiles);
  dos_ret(r, NextFound(dta));
}

// 21/1A: set the DTA to DS:DX.
void dos_211A(Registers& r) { g_dos.dta = LinearOf(r.ds, r.dx); }

// 21/2F: the DTA in ES:BX.
void dos_212F(Registers& r) {
  r.es = SegmentOf(g_dos.dta);
  r.bx = OffsetOf(g_dos.dta);
}

// 21/56: rename DS:DX to ES:DI.
void dos_2156(Registers& r) {
  std::string from, to;
  if (!ReadName(r.ds, r.dx, from) || !ReadName(r.es, r.di, to)) return dos_ret(r, kDosPathNotFound);
  Resolved src, dst;
  if (uint16_t e = Resolve(from, src)) return dos_ret(r, e);
  if (!src.exists) return dos_ret(r, kDosFileNotFound);
  if (uint16_t e = Resolve(to, dst, kDosPathNotFound)) return dos_ret(r, e);
  bool from_drive = from.size() >= 2 && from[1] == ':', to_drive = to.size() >= 2 && to[1] == ':';
  if (from_drive != to_drive || (from_drive && Upper(from[0]) != Upper(to[0])))
    return dos_ret(r, kDosNotSameDevice);
  if (ReadOnly() || dst.exists) return dos_ret(r, kDosAccessDenied);
  if (::rename(src.host.c_str(), dst.host.c_str()) != 0) return dos_ret(r, DosErrorFor(errno, kDosFileNotFound));
  dos_ret(r, 0);
}

// 21/57: AL 00 get the file's date and time (CX time, DX date); AL 01 set them.
void dos_2157(Registers& r) {
  uint8_t sub = Lo(r.ax);
  if (sub > 1) return dos_ret(r, kDosInvalidFunction);
  OpenFile* f = FileFor(r.bx);
  if (!f) return dos_ret(r, kDosInvalidHandle);
  if (f->device) {
    if (sub == 0) r.cx = r.dx = 0;
    return dos_ret(r, 0);
  }
  if (sub == 0) {
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) return dos_ret(r, DosErrorFor(errno, kDosFileNotFound));
    PackTime(st.st_mtime, r.cx, r.dx);
    return dos_ret(r, 0);
  }
  if (ReadOnly()) return dos_ret(r, kDosAccessDenied);
  time_t t = UnpackTime(r.cx, r.dx);
  timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
  if (::futimens(f->fd, times) != 0) return dos_ret(r, DosErrorFor(errno, kDosFileNotFound));
  dos_ret(r, 0);
}

// 21/30: version.
void dos_2130(Registers& r) {
  const Environment& env = MachineEnvironment();
  r.ax = MakeWord(env.dos_minor, env.dos_major);
  r.bx = 0;
  r.cx = 0;
}

// 21/0C: flush standard input, then run the input function in AL; only the
// flush is served, so AL comes back 0.
void dos_210C(Registers& r) {
  DiscardTypeAhead();
  SetLo(r.ax, 0);
}

// Anything not implemented.
void dos_21XX(Registers& r) { dos_ret(r, kDosInvalidFunction); }

}  // namespace

void ResetDos() {
  for (OpenFile& f : g_dos.files)
    if (f.used && !f.device && f.fd >= 0) ::close(f.fd);
  g_dos = FreshDos();
}

void SetDosWriteLimit(int64_t bytes) { g_dos.write_limit = bytes; }

void DosService(Registers& r) {
  switch (Hi(r.ax)) {
    case 0x0C: dos_210C(r); break;
    case 0x1A: dos_211A(r); break;
    case 0x2F: dos_212F(r); break;
    case 0x30: dos_2130(r); break;
    case 0x3C: dos_213C(r); break;
    case 0x3D: dos_213D(r); break;
    case 0x3E: dos_213E(r); break;
    case 0x3F: dos_213F(r); break;
    case 0x40: dos_2140(r); break;
    case 0x41: dos_2141(r); break;
    case 0x42: dos_2142(r); break;
    case 0x43: dos_2143(r); break;
    case 0x4E: dos_214E(r); break;
    case 0x4F: dos_214F(r); break;
    case 0x56: dos_2156(r); break;
    case 0x57: dos_2157(r); break;
    default: dos_21XX(r); break;
  }
}

// What a Windows DOS box answers; without Windows nothing is installed.
void MultiplexService(Registers& r) {
  const Environment& env = MachineEnvironment();
  if (!env.windows) return;
  switch (r.ax) {
    case 0x4680:  // real and standard mode installation check
      if (env.windows_mode == 2) r.ax = 0x0000;
      break;
    case 0x1600:  // enhanced mode installation check
      if (env.windows_mode == 2)
        SetLo(r.ax, 0x00);
      else
        r.ax = MakeWord(env.windows_minor, env.windows_major);
      break;
    case 0x160A:  // version and mode
      r.ax = 0x0000;
      r.bx = MakeWord(env.windows_major, env.windows_minor);
      r.cx = static_cast<uint16_t>(env.windows_mode);
      break;
    default:
      break;
  }
}

}  // namespace pc
