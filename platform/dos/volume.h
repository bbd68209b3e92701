// What int 21h works on: DOS volumes, and the files open on them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/api/dos.h"

namespace pc {

// What int 21h keeps between find-first and find-next, stored in the DTA's
// reserved 21 bytes as DOS does: the drive, the upper-cased 11-byte pattern,
// the attribute mask, the directory searched (start cluster, 0 = root) and the
// index of the next entry to look at.
struct SearchState {
  uint8_t drive = 0;      // 0 = current host directory volume, 1 = A:, 3 = C: ...
  char pattern[11] = {};  // 8.3 pattern, blank-padded, '?' for wildcards
  uint8_t attr_mask = 0;
  uint16_t dir_cluster = 0;
  uint16_t next_index = 0;
};

// One open file of a volume. Every call returns the DOS error code (0 success).
class VolumeFile {
 public:
  virtual ~VolumeFile() = default;
  virtual uint16_t Read(void* buffer, uint16_t count, uint16_t& done) = 0;
  // A short count means the volume is full; a count of 0 sets the end of the
  // file at the current position.
  virtual uint16_t Write(const void* buffer, uint16_t count, uint16_t& done) = 0;
  // `origin` 0 start (offset unsigned), 1 current, 2 end (offset signed).
  virtual uint16_t Seek(uint8_t origin, int32_t offset, uint32_t& position) = 0;
  virtual uint16_t GetTime(uint16_t& time, uint16_t& date) = 0;
  virtual uint16_t SetTime(uint16_t time, uint16_t date) = 0;
  // Flushes; the directory entry is final after it.
  virtual uint16_t Close() = 0;
};

// A DOS volume: the host's current directory, a FAT12/16 volume on a disk, or
// memory (tests). Paths are relative to the volume's root, '\'-separated,
// without the drive letter; every call returns the DOS error code (0 success).
class Volume {
 public:
  virtual ~Volume() = default;
  virtual uint16_t FindFirst(std::string_view dir_and_pattern, uint8_t attr_mask, SearchState& state,
                             DosFound& found) = 0;
  virtual uint16_t FindNext(SearchState& state, DosFound& found) = 0;
  virtual uint16_t GetAttributes(std::string_view path, uint8_t& attr) = 0;
  virtual uint16_t SetAttributes(std::string_view path, uint8_t attr) = 0;
  virtual uint16_t Create(std::string_view path, uint8_t attr, std::unique_ptr<VolumeFile>& file) = 0;
  virtual uint16_t Open(std::string_view path, uint8_t mode, std::unique_ptr<VolumeFile>& file) = 0;
  virtual uint16_t Delete(std::string_view path) = 0;
  virtual uint16_t Rename(std::string_view from, std::string_view to) = 0;
  // Renames over a file already under `to` in one step, so that the name never
  // stands empty; a directory or a read-only file is not replaced. A volume
  // that cannot do it in one step refuses.
  virtual uint16_t Replace(std::string_view, std::string_view) { return kDosInvalidFunction; }
  // Creates a file of a new name in directory `dir` ("" for the root, or a
  // path ending in '\'); `name` gets the name made, without the directory.
  virtual uint16_t CreateUnique(std::string_view, uint8_t, std::string&, std::unique_ptr<VolumeFile>&) {
    return kDosInvalidFunction;
  }
  // Loads and runs the program file `path` with the command tail `tail` and
  // waits for it; 0 when it ran (whatever its own exit status), else the DOS
  // error. A volume that holds no runnable programs answers "file not found".
  virtual uint16_t Exec(std::string_view, std::string_view) { return kDosFileNotFound; }
};

}  // namespace pc
