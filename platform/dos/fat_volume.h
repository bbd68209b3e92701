// A FAT12 or FAT16 volume served to int 21h: directory search, attributes,
// create, open, read, write, delete, rename and file times, as DOS does them.
//
// The volume sits on a window of sectors (its boot record is sector 0) and
// keeps nothing of the disk between requests: every request reads the boot
// record, the FAT and directory sectors it needs afresh and writes back what
// it changed before it returns, so a sector changed by a BIOS write is what
// the next request sees. An open file keeps its own position and the place
// of its directory entry, as a DOS file table does.
//
// A volume whose parameter block or FAT chains make no sense answers with a
// DOS error; no request reads or writes outside the window.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "platform/disks/disk_backend.h"
#include "platform/dos/volume.h"

namespace pc {

// The sectors of one volume, numbered from 0 at its boot record.
class SectorWindow {
 public:
  virtual ~SectorWindow() = default;
  virtual uint32_t SectorCount() const = 0;
  virtual DiskStatus Read(uint32_t sector, uint8_t* out) = 0;
  // Handed to the medium without a flush: a request that wrote ends with
  // one Flush(), whose failure is the request's failure.
  virtual DiskStatus Write(uint32_t sector, const uint8_t* in) = 0;
  virtual DiskStatus Flush() { return DiskStatus::kOk; }
  // True when every write would be refused; changes then fail up front.
  virtual bool WriteProtected() const { return false; }
};

// A volume held in memory, for tests; chosen sectors and flushes can be made
// to fail and every sector request and flush is logged.
class MemoryWindow : public SectorWindow {
 public:
  explicit MemoryWindow(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t SectorCount() const override { return static_cast<uint32_t>(bytes_.size() / 512); }
  DiskStatus Read(uint32_t sector, uint8_t* out) override;
  DiskStatus Write(uint32_t sector, const uint8_t* in) override;
  DiskStatus Flush() override;
  bool WriteProtected() const override { return write_protected; }
  std::vector<uint8_t>& bytes() { return bytes_; }

  std::set<uint32_t> fail_reads, fail_writes;
  bool write_protected = false, fail_flush = false;
  std::vector<uint32_t> reads, writes;
  std::vector<size_t> flushes;  // for each Flush(), writes.size() when it came

 private:
  std::vector<uint8_t> bytes_;
};

// The DOS error for a sector request that failed.
uint16_t DosErrorOfDisk(DiskStatus status);

// The 11-character directory form of one name component, as DOS forms it:
// upper-cased, the name cut to 8 and the extension to 3 characters. With
// `pattern`, "*" fills the rest of its part with "?" and "?" is kept. False
// when the text is no valid name ("", two dots, a forbidden character).
bool DirectoryName(std::string_view text, char out[11], bool pattern);
// The 11-character form as DOS reports it: "NAME.EXT", blanks at the end of
// each part dropped, no dot without an extension.
std::string ReportedName(const char name[11]);

class FatVolume : public Volume {
 public:
  explicit FatVolume(SectorWindow& window);
  ~FatVolume() override;

  // 0 when the boot record describes a FAT12 or FAT16 volume that fits the
  // window, otherwise the DOS error every request would give.
  uint16_t Check();
  // The packed DOS time and date stamped on files changed without a time of
  // their own (the host's local time unless set).
  void SetClock(std::function<void(uint16_t& time, uint16_t& date)> now);

  uint16_t FindFirst(std::string_view dir_and_pattern, uint8_t attr_mask, SearchState& state,
                     DosFound& found) override;
  uint16_t FindNext(SearchState& state, DosFound& found) override;
  uint16_t GetAttributes(std::string_view path, uint8_t& attr) override;
  uint16_t SetAttributes(std::string_view path, uint8_t attr) override;
  uint16_t Create(std::string_view path, uint8_t attr, std::unique_ptr<VolumeFile>& file) override;
  uint16_t Open(std::string_view path, uint8_t mode, std::unique_ptr<VolumeFile>& file) override;
  uint16_t Delete(std::string_view path) override;
  uint16_t Rename(std::string_view from, std::string_view to) override;

  class Request;  // one request's view of the volume (fat_volume.cc)

 private:
  friend class Request;
  friend class FatFile;
  uint16_t Search(Request& r, SearchState& state, DosFound& found);
  void Now(uint16_t& time, uint16_t& date);

  SectorWindow& window_;
  uint32_t free_hint_ = 2;  // where the search for a free cluster begins
  std::function<void(uint16_t&, uint16_t&)> clock_;
};

}  // namespace pc
