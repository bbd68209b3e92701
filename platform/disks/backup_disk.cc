// The undo journal and the disk wrapper that fills it.
#include "platform/disks/backup_disk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace pc {

namespace {

// Builds, writes and reads back the undo journal, and wraps a disk so that each write that changes
// a sector is journalled before it is made. BackupDisk reads a sector's old content from the disk
// below, BackupJournal turns it into a checksummed entry, appends it and flushes it, and only then
// does the write go down. Sector and range entries point at their disk's entry by byte offset, so
// that entry has to be in the file first. For outside programs the range saved beforehand is
// remembered until the matching call afterwards. ParseJournal walks the same layout and enforces
// the same limits.
constexpr char kMagic[4] = {'P', 'K', 'J', '1'};
constexpr size_t kHeader = 4 + 1 + 4;  // magic, kind, payload length
constexpr size_t kSectorPayload = 8 + 8 + 2 * kSectorSize;
constexpr size_t kMaxIdentity = 4096;
constexpr size_t kRangeHeader = 8 + 8 + 8;  // disk entry offset, first sector, count
constexpr uint64_t kMaxRange = 1024;        // sectors in one before- or after-entry
constexpr size_t kMaxFormat = 32;
// Sector count, identity, a zero byte, format, then a zero byte and the flag: 8 + 4096 + 1 + 32 +
// 2 = 4139 bytes at most. DiskEntry refuses what would exceed these parts, because ParseJournal
// takes a longer entry for damage.
constexpr size_t kMaxDiskPayload = 8 + kMaxIdentity + 1 + kMaxFormat + 2;

// Both hooks are process-wide and may be null, so each call tests them first.
BackupProblemReporter g_reporter = nullptr;
BackupStepHook g_step_hook = nullptr;

// Lowest byte first, whatever the host's byte order: 0x0102 in 4 bytes becomes 02 01 00 00.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint32_t Crc(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

// One whole entry: header, payload, checksum.
std::vector<uint8_t> Entry(char kind, const std::vector<uint8_t>& payload) {
  // The checksum is taken once header and payload are both in place, so it covers the mark, kind
  // and length too; a changed length is caught even when it is still a plausible one.
  std::vector<uint8_t> e(kMagic, kMagic + 4);
  e.push_back(static_cast<uint8_t>(kind));
  PutLe(e, payload.size(), 4);
  e.insert(e.end(), payload.begin(), payload.end());
  PutLe(e, Crc(e.data(), e.size()), 4);
  return e;
}

// The error number comes in by value, so the string building here cannot change which error is
// described.
std::string Reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

}  // namespace

void SetBackupProblemReporter(BackupProblemReporter reporter) { g_reporter = reporter; }
void SetBackupStepHook(BackupStepHook hook) { g_step_hook = hook; }

// Only the directory is opened here. The journal file waits for the first entry, so a run that
// changes nothing leaves no file behind.
std::shared_ptr<BackupJournal> BackupJournal::Open(const std::string& dir, std::string& error) {
  if (dir.empty()) {
    error = "--backup needs a directory";
    return nullptr;
  }
  // EEXIST also comes back when the name is a plain file; the O_DIRECTORY open below then fails
  // with ENOTDIR and gives the clearer message.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = Reason(dir, errno);
    return nullptr;
  }
  // The descriptor is kept for the journal's lifetime, so the later openat reaches this very
  // directory even if its path is renamed meanwhile.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ENOTDIR ? dir + ": not a directory" : Reason(dir, errno);
    return nullptr;
  }
  // AT_EACCESS asks about the effective user, the one the later openat is judged by. The message
  // is built before close, which may change errno.
  if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    error = Reason(dir, errno);
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<BackupJournal>(new BackupJournal(dir, fd));
}

BackupJournal::~BackupJournal() {
  if (fd_ >= 0) ::close(fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

// Does nothing once the file is open. fd_ is set only after every check has passed, so a failed
// attempt leaves it at -1 and the next entry tries again.
bool BackupJournal::OpenFile(std::string& error) {
  const std::string name = dir_ + "/" + kJournalName;
  if (fd_ < 0) {
    bool created = false;
    int fd = ::openat(dir_fd_, kJournalName, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
      // Opening first without O_CREAT, then with O_EXCL, tells for certain whether this run made
      // the file, which decides whether the directory needs a flush. O_NOFOLLOW refuses a symbolic
      // link under the journal's name.
      fd = ::openat(dir_fd_, kJournalName, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      created = fd >= 0;
    }
    if (fd < 0) {
      error = Reason(name, errno);
      return false;
    }
    // Asks the open descriptor, not the path, so the file checked is the file written.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = name + ": not a regular file";
      ::close(fd);
      return false;
    }
    // One run at a time appends to a journal.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno == EWOULDBLOCK ? name + ": in use by another run" : Reason(name, errno);
      ::close(fd);
      return false;
    }
    // The new file's name must survive a crash as well as its content.
    if (created && ::fsync(dir_fd_) != 0) {
      error = Reason(dir_, errno);
      ::close(fd);
      return false;
    }
    fd_ = fd;
  }
  return true;
}

bool BackupJournal::Append(const std::vector<uint8_t>& entry, std::string& error) {
  const std::string name = dir_ + "/" + kJournalName;
  if (!OpenFile(error)) return false;
  // One write per entry, so that a killed run leaves whole entries or a torn
  // last one, never an entry cut in the middle of the file.
  ssize_t n = ::write(fd_, entry.data(), entry.size());
  if (n < 0) {
    error = Reason(name, errno);
    return false;
  }
  if (static_cast<size_t>(n) != entry.size()) {
    error = name + ": short write";
    return false;
  }
  // A true result promises that the entry is on the host; callers let the disk write go ahead on
  // the strength of it.
  if (::fdatasync(fd_) != 0) {
    error = Reason(name, errno);
    return false;
  }
  return true;
}

// Held in memory only, and read when the disk's entry is appended: a note made after that changes
// nothing. Of several notes for one identity the last counts, since DiskEntry's search runs to the
// end.
void BackupJournal::NoteOpening(const std::string& identity, const std::string& format, bool allow_backing) {
  openings_.push_back(Opening{identity, format, allow_backing});
}

// Each disk gets one entry per journal object, found again through disks_. A later run that
// appends to an existing file writes its own disk entry, because disks_ starts out empty.
bool BackupJournal::DiskEntry(const std::string& identity, uint64_t sectors, uint64_t& offset, std::string& error) {
  for (const auto& [id, at] : disks_)
    if (id == identity) {
      offset = at;
      return true;
    }
  const Opening* opening = nullptr;
  for (const Opening& o : openings_)
    if (o.identity == identity) opening = &o;
  // A zero byte inside the identity would read back as the end of the name, so it is refused along
  // with over-long parts.
  if (identity.size() > kMaxIdentity || identity.find('\0') != std::string::npos ||
      (opening && opening->format.size() > kMaxFormat)) {
    error = "the disk's name is too long for the journal";
    return false;
  }
  if (!OpenFile(error)) return false;
  // The end of the file before the append is where the new entry will start; in an empty file that
  // is 0. The file lock keeps another run from appending in between.
  off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    error = Reason(dir_ + "/" + kJournalName, errno);
    return false;
  }
  std::vector<uint8_t> payload;
  PutLe(payload, sectors, 8);
  payload.insert(payload.end(), identity.begin(), identity.end());
  // Without a note the payload ends with the identity, and the missing zero byte tells
  // ParseJournal so. With one, "/images/c.qcow2" opened as qcow2 with backing files takes 8 + 15 +
  // 1 + 5 + 1 + 1 = 31 bytes.
  if (opening) {
    payload.push_back(0);
    payload.insert(payload.end(), opening->format.begin(), opening->format.end());
    payload.push_back(0);
    payload.push_back(opening->allow_backing ? '1' : '0');
  }
  if (!Append(Entry('D', payload), error)) return false;
  // Remembered only after the append succeeded; otherwise sector entries could name an offset
  // where no disk entry stands.
  offset = static_cast<uint64_t>(end);
  disks_.emplace_back(identity, offset);
  return true;
}

bool BackupJournal::Save(const std::string& identity, uint64_t sectors, uint64_t lba, const uint8_t* old_bytes,
                         const uint8_t* new_bytes, std::string& error) {
  uint64_t disk_offset = 0;
  if (!DiskEntry(identity, sectors, disk_offset, error)) return false;
  std::vector<uint8_t> payload;
  PutLe(payload, disk_offset, 8);
  PutLe(payload, lba, 8);
  payload.insert(payload.end(), old_bytes, old_bytes + kSectorSize);
  payload.insert(payload.end(), new_bytes, new_bytes + kSectorSize);
  return Append(Entry('S', payload), error);
}

bool BackupJournal::SaveRange(char kind, const std::string& identity, uint64_t sectors, uint64_t first,
                              uint64_t count, const uint8_t* bytes, std::string& error) {
  // Checked before DiskEntry, so a refused range does not leave a disk entry behind.
  if (count == 0 || count > kMaxRange) {
    error = "a range of " + std::to_string(count) + " sectors does not fit a journal entry";
    return false;
  }
  uint64_t disk_offset = 0;
  if (!DiskEntry(identity, sectors, disk_offset, error)) return false;
  std::vector<uint8_t> payload;
  PutLe(payload, disk_offset, 8);
  PutLe(payload, first, 8);
  PutLe(payload, count, 8);
  payload.insert(payload.end(), bytes, bytes + count * kSectorSize);
  return Append(Entry(kind, payload), error);
}

DiskStatus BackupDisk::Saved(uint64_t lba, const uint8_t* in, bool flush) {
  // The qualified names reach the base class; an unqualified Write would come back into Saved
  // without end.
  auto write = [&] { return flush ? StackedDisk::Write(lba, in) : StackedDisk::WriteNoFlush(lba, in); };
  if (lba >= SectorCount()) return write();  // answered by the disk below
  uint8_t old_bytes[kSectorSize];
  DiskStatus read = StackedDisk::Read(lba, old_bytes);
  if (read != DiskStatus::kOk) {
    if (g_reporter)
      g_reporter(identity_ + ": sector " + std::to_string(lba) + " not written: its old content cannot be read to save it");
    return DiskStatus::kWriteError;
  }
  // The write still goes down, so its status and any flush are those of the disk below.
  if (std::memcmp(old_bytes, in, kSectorSize) == 0) return write();  // nothing to undo
  std::string error;
  if (!journal_->Save(identity_, SectorCount(), lba, old_bytes, in, error)) {
    if (g_reporter) g_reporter(error + " (sector " + std::to_string(lba) + " of " + identity_ + " not written)");
    return DiskStatus::kWriteError;
  }
  if (g_step_hook) g_step_hook(1);
  // Should this fail, the entry stays in the journal although the sector may still hold its old
  // bytes.
  DiskStatus status = write();
  if (g_step_hook) g_step_hook(2);
  return status;
}

// On failure the buffer is left partly filled, and both callers drop it.
bool BackupDisk::ReadRange(uint64_t first, uint64_t count, std::vector<uint8_t>& bytes) {
  bytes.resize(count * kSectorSize);
  for (uint64_t i = 0; i < count; ++i)
    if (StackedDisk::Read(first + i, bytes.data() + i * kSectorSize) != DiskStatus::kOk) {
      if (g_reporter)
        g_reporter(identity_ + ": sector " + std::to_string(first + i) + " cannot be read to save it");
      return false;
    }
  return true;
}

DiskStatus BackupDisk::BeforeOutsideWrites(uint64_t first, uint64_t count) {
  // Cleared first, so that after a refusal or an empty range AfterOutsideWrites finds nothing to
  // do.
  outside_count_ = 0;
  if (first >= SectorCount() || count == 0) return DiskStatus::kOk;
  // Compared by subtraction, as first + count could overflow. On an 8-sector disk, first 6 and
  // count 63 become 2 sectors.
  if (count > SectorCount() - first) count = SectorCount() - first;
  std::vector<uint8_t> bytes;
  if (!ReadRange(first, count, bytes)) return DiskStatus::kReadError;
  std::string error;
  if (!journal_->SaveRange('M', identity_, SectorCount(), first, count, bytes.data(), error)) {
    if (g_reporter)
      g_reporter(error + " (sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1) + " of " +
                 identity_ + " not saved)");
    return DiskStatus::kWriteError;
  }
  outside_first_ = first;
  outside_count_ = count;
  if (g_step_hook) g_step_hook(1);
  return DiskStatus::kOk;
}

// The arguments are ignored in favour of the range actually saved: an after-entry must match its
// before-entry in disk, first sector and count, and the caller's count may have been cut.
void BackupDisk::AfterOutsideWrites(uint64_t, uint64_t) {
  if (outside_count_ == 0) return;
  if (g_step_hook) g_step_hook(2);
  const uint64_t first = outside_first_, count = outside_count_;
  // Cleared before anything can fail, so a second call cannot write a second after-entry.
  outside_count_ = 0;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadRange(first, count, bytes)) return;
  if (!journal_->SaveRange('A', identity_, SectorCount(), first, count, bytes.data(), error) && g_reporter)
    g_reporter(error + " (what sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1) + " of " +
               identity_ + " hold now is not saved: an undo puts them back whatever they hold)");
}

// On damage `out` keeps what was parsed before the bad entry, so callers must look at the result
// first. A file that merely stops inside its last entry succeeds with torn_tail set.
bool ParseJournal(const std::vector<uint8_t>& bytes, JournalContents& out, std::string& error) {
  out = JournalContents{};
  // Before-entries not yet followed by their after-entry: disk entry offset,
  // first sector, count, and the index of their first sector in out.sectors.
  struct Open {
    uint64_t disk_offset, first, count;
    size_t index;
  };
  std::vector<Open> open;
  size_t at = 0;
  while (at < bytes.size()) {
    const uint8_t* p = bytes.data() + at;
    size_t left = bytes.size() - at;
    std::string where = "the entry at byte " + std::to_string(at);
    if (left < kHeader) {
      // With less than a header left, the bytes present decide: "PK" may be the start of an entry
      // cut short, "XY" cannot be.
      if (std::memcmp(p, kMagic, left < 4 ? left : 4) != 0) {
        error = where + " is damaged";
        return false;
      }
      out.torn_tail = true;
      break;
    }
    if (std::memcmp(p, kMagic, 4) != 0) {
      error = where + " is damaged (no entry mark)";
      return false;
    }
    char kind = static_cast<char>(p[4]);
    uint64_t length = GetLe(p + 5, 4);
    bool range = kind == 'M' || kind == 'A';
    // The length is judged before it is compared with what remains. Otherwise a damaged, huge
    // length would pass for a torn tail, and the entries after it would be dropped silently.
    bool size_ok = (kind == 'S' && length == kSectorPayload) ||
                   (kind == 'D' && length >= 8 && length <= kMaxDiskPayload) ||
                   (range && length > kRangeHeader && (length - kRangeHeader) % kSectorSize == 0 &&
                    (length - kRangeHeader) / kSectorSize <= kMaxRange);
    if (!size_ok) {
      error = where + " is damaged (unknown kind or length)";
      return false;
    }
    if (left < kHeader + length + 4) {
      out.torn_tail = true;  // the run ended before this entry was complete: its write never went ahead
      break;
    }
    const uint8_t* payload = p + kHeader;
    if (GetLe(payload + length, 4) != Crc(p, kHeader + length)) {
      error = where + " is damaged (checksum)";
      return false;
    }
    if (kind == 'D') {
      JournalDisk d;
      d.offset = at;
      d.sectors = GetLe(payload, 8);
      std::string text(reinterpret_cast<const char*>(payload + 8), length - 8);
      size_t cut = text.find('\0');
      d.identity = text.substr(0, cut);
      // Needed besides the length check: with no zero byte, up to 4139 - 8 = 4131 bytes of text
      // would all count as identity.
      if (d.identity.size() > kMaxIdentity) {
        error = where + " is damaged (unknown kind or length)";
        return false;
      }
      if (cut != std::string::npos) {
        // How it was opened: format, a zero byte, '0' or '1'.
        std::string how = text.substr(cut + 1);
        size_t end = how.find('\0');
        // Exactly one byte may follow the second zero byte: for "qcow2", zero, '1', end is 5 and
        // the size 7.
        if (end == std::string::npos || how.size() != end + 2 || (how[end + 1] != '0' && how[end + 1] != '1')) {
          error = where + " is damaged (how its disk was opened)";
          return false;
        }
        d.format = how.substr(0, end);
        d.allow_backing = how[end + 1] == '1';
      }
      out.disks.push_back(std::move(d));
    } else if (range) {
      uint64_t disk_offset = GetLe(payload, 8), first = GetLe(payload + 8, 8), count = GetLe(payload + 16, 8);
      // One past the last index stands for "not found" until an entry with that offset turns up.
      size_t disk = out.disks.size();
      for (size_t i = 0; i < out.disks.size(); ++i)
        if (out.disks[i].offset == disk_offset) disk = i;
      // The tests run in this order on purpose: the disk is known before it is indexed, and first
      // is below its sector count before the subtraction, which therefore cannot wrap.
      if (count != (length - kRangeHeader) / kSectorSize || disk == out.disks.size() ||
          first >= out.disks[disk].sectors || count > out.disks[disk].sectors - first) {
        error = where + " is damaged (names no disk or sectors past its end)";
        return false;
      }
      const uint8_t* content = payload + kRangeHeader;
      if (kind == 'M') {
        // The range's sectors go in consecutively from this index, which is how the after-entry
        // finds them again.
        open.push_back(Open{disk_offset, first, count, out.sectors.size()});
        ++out.outside_ranges;
        for (uint64_t i = 0; i < count; ++i) {
          JournalSector s;
          s.disk = disk;
          s.lba = first + i;
          s.old_bytes.assign(content + i * kSectorSize, content + (i + 1) * kSectorSize);
          s.outside = true;
          out.sectors.push_back(std::move(s));
        }
      } else {
        // Searched from the newest, so when one range was saved twice, an after-entry goes with
        // the latest before-entry still waiting.
        auto match = open.rbegin();
        while (match != open.rend() &&
               !(match->disk_offset == disk_offset && match->first == first && match->count == count))
          ++match;
        if (match == open.rend()) {
          error = where + " is damaged (what an outside program left, with no entry from before it ran)";
          return false;
        }
        for (uint64_t i = 0; i < count; ++i)
          out.sectors[match->index + i].new_bytes.assign(content + i * kSectorSize, content + (i + 1) * kSectorSize);
        // base() points one past the element a reverse iterator names, so it is advanced once to
        // erase the match itself.
        open.erase(std::next(match).base());
      }
    } else {
      uint64_t disk_offset = GetLe(payload, 8);
      JournalSector s;
      s.lba = GetLe(payload + 8, 8);
      bool found = false;
      for (size_t i = 0; i < out.disks.size(); ++i)
        if (out.disks[i].offset == disk_offset) {
          s.disk = i;
          found = true;
        }
      // `found` is tested first because s.disk stays 0 when nothing matched, and there may be no
      // disk at all.
      if (!found || s.lba >= out.disks[s.disk].sectors) {
        error = where + " is damaged (names no disk or a sector past its end)";
        return false;
      }
      s.old_bytes.assign(payload + 16, payload + 16 + kSectorSize);
      s.new_bytes.assign(payload + 16 + kSectorSize, payload + 16 + 2 * kSectorSize);
      out.sectors.push_back(std::move(s));
    }
    // Moves over header, payload and checksum. Before-entries still open at the end are no error;
    // their sectors keep empty new_bytes.
    at += kHeader + length + 4;
  }
  return true;
}

}  // namespace pc
