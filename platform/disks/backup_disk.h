// The undo journal: before a disk of the machine has a sector overwritten,
// the sector's old content (and the new, so that a later undo can tell the
// disk is still the one that was written) goes to a journal file in a
// directory the user names, flushed to the host before the write goes ahead.
//
// The journal is a sequence of entries, each checked by a CRC-32:
//   "PKJ1", kind (1 byte), payload length (4), payload, CRC-32 of all before.
// A disk entry ('D') holds the disk's sector count and identity (its absolute
// path, or its NBD URI), then, after a zero byte, how it was opened: the
// format asked for (empty when its content decided), a zero byte, and '1' or
// '0' for whether its backing files were allowed. A sector entry ('S') holds
// the byte offset of its disk's entry, the sector number, the old and the new
// 512 bytes. A program outside the machine (the overlay's tool, a host
// process) writes a disk's host file directly, past every wrapper: for it a
// before-entry ('M') holds its disk's entry offset, a first sector, a count
// and those sectors as they were before it started, and an after-entry ('A')
// the same range as it left them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/disks/stacked_disk.h"

namespace pc {

// The fixed names of the files inside the journal directory.
inline constexpr char kJournalName[] = "pirkel-undo.journal";
inline constexpr char kUndoneJournalName[] = "pirkel-undo.journal.undone";

// Appends to the journal of one directory; shared by every disk of a run.
class BackupJournal {
 public:
  // Opens (creating it when missing, with mode 0700) the directory `dir`;
  // nullptr with `error` set when it is not a directory one can write to.
  static std::shared_ptr<BackupJournal> Open(const std::string& dir, std::string& error);
  ~BackupJournal();
  BackupJournal(const BackupJournal&) = delete;
  BackupJournal& operator=(const BackupJournal&) = delete;

  // Notes how the disk `identity` was opened (its --format, empty when its
  // content decides, and --allow-backing), for its disk entry, so that an
  // undo opens it the same way.
  void NoteOpening(const std::string& identity, const std::string& format, bool allow_backing);
  // Saves `old_bytes` of sector `lba` of the disk `identity` before `new_bytes`
  // replace them; true once the entry is on the host. The journal file is
  // created and locked at the first entry.
  bool Save(const std::string& identity, uint64_t sectors, uint64_t lba, const uint8_t* old_bytes,
            const uint8_t* new_bytes, std::string& error);
  // Saves `count` sectors from `first` as they are before ('M') or after ('A')
  // a program outside the machine writes them; true once on the host.
  bool SaveRange(char kind, const std::string& identity, uint64_t sectors, uint64_t first, uint64_t count,
                 const uint8_t* bytes, std::string& error);
  const std::string& dir() const { return dir_; }

 private:
  BackupJournal(std::string dir, int dir_fd) : dir_(std::move(dir)), dir_fd_(dir_fd) {}
  bool OpenFile(std::string& error);
  // The offset of the disk's entry, appended at its first use.
  bool DiskEntry(const std::string& identity, uint64_t sectors, uint64_t& offset, std::string& error);
  bool Append(const std::vector<uint8_t>& entry, std::string& error);
  std::string dir_;
  int dir_fd_ = -1;
  int fd_ = -1;
  std::vector<std::pair<std::string, uint64_t>> disks_;  // identity, offset of its disk entry
  struct Opening {
    std::string identity, format;
    bool allow_backing = false;
  };
  std::vector<Opening> openings_;
};

// Saves every sector before it is overwritten; a write whose old content
// cannot be read or saved is refused (answered kWriteError) and reported.
class BackupDisk : public StackedDisk {
 public:
  BackupDisk(std::unique_ptr<DiskBackend> inner, std::shared_ptr<BackupJournal> journal, std::string identity)
      : StackedDisk(std::move(inner)), journal_(std::move(journal)), identity_(std::move(identity)) {}
  DiskStatus Write(uint64_t lba, const uint8_t* in) override { return Saved(lba, in, true); }
  // The journal entry is flushed before the sector goes to the disk below.
  DiskStatus WriteNoFlush(uint64_t lba, const uint8_t* in) override { return Saved(lba, in, false); }
  // The range (cut to the disk's end) saved before an outside program runs;
  // refused (kReadError / kWriteError, reported) when it cannot be saved.
  DiskStatus BeforeOutsideWrites(uint64_t first, uint64_t count) override;
  // What that program left in the range, so that an undo can tell the disk
  // has not changed since; without it an undo puts the range back whatever
  // it holds.
  void AfterOutsideWrites(uint64_t first, uint64_t count) override;

 private:
  // Saves the old content, then writes the sector (with or without a flush).
  DiskStatus Saved(uint64_t lba, const uint8_t* in, bool flush);
  // The range as it is now, or false (reported) when a sector cannot be read.
  bool ReadRange(uint64_t first, uint64_t count, std::vector<uint8_t>& bytes);
  std::shared_ptr<BackupJournal> journal_;
  std::string identity_;
  uint64_t outside_first_ = 0, outside_count_ = 0;  // the range saved before, until after
};

// Told why a write was refused (once per journal problem); the host prints it.
using BackupProblemReporter = void (*)(const std::string& text);
void SetBackupProblemReporter(BackupProblemReporter reporter);

// Called after each step of a saved write: 1 when its entry is on the host,
// 2 when the sector itself is written (a test hook that ends the process at
// a chosen step).
using BackupStepHook = void (*)(int step);
void SetBackupStepHook(BackupStepHook hook);

// ---- Reading a journal back ----

struct JournalDisk {
  uint64_t offset = 0;  // of its entry, which sector entries name
  uint64_t sectors = 0;
  std::string identity;
  std::string format;  // as the run was asked to open it; empty: its content decided
  bool allow_backing = false;
};
struct JournalSector {
  size_t disk = 0;  // index into JournalContents::disks
  uint64_t lba = 0;
  std::vector<uint8_t> old_bytes, new_bytes;
  // Saved before an outside program wrote the disk: new_bytes is what it left
  // there, empty when the run ended before that was saved.
  bool outside = false;
};
struct JournalContents {
  std::vector<JournalDisk> disks;
  std::vector<JournalSector> sectors;  // in the order they were saved
  size_t outside_ranges = 0;           // before-entries (each a range of sectors)
  bool torn_tail = false;  // the file ends inside an entry that never completed
};

// Parses `bytes`; false with `error` naming the first damaged entry.
bool ParseJournal(const std::vector<uint8_t>& bytes, JournalContents& out, std::string& error);

}  // namespace pc
