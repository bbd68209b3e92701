// A host image file or block device, or a window of one (the sectors after a
// fixed header). Opened for reading; reopened for writing only when the first
// write comes, so a display needs read permission only. A block device is
// not written while it, or a partition of it, is mounted or in use.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/disks/disk_backend.h"

namespace pc {

// Told the path and the host's reason when the host fails a write to an image
// (not when the machine refuses it, as with --read-only); once per disk.
using HostErrorReporter = void (*)(const std::string& path, const std::string& reason);
void SetHostErrorReporter(HostErrorReporter reporter);
// Tells the reporter, when one is set, why the disk at `path` cannot be used.
void ReportHostError(const std::string& path, const std::string& reason);

class ImageDisk : public DiskBackend {
 public:
  // Returns nullptr and sets `error` when the path cannot be opened or sized.
  // With `sectors` above 0, the disk is that many sectors from byte `offset`.
  static std::unique_ptr<ImageDisk> Open(const std::string& path, std::string& error, uint64_t offset = 0,
                                         uint64_t sectors = 0);
  ~ImageDisk() override;
  DiskStatus Read(uint64_t lba, uint8_t* out) override;
  DiskStatus Write(uint64_t lba, const uint8_t* in) override;
  DiskStatus WriteNoFlush(uint64_t lba, const uint8_t* in) override;
  DiskStatus Flush() override;
  uint64_t SectorCount() const override { return size_ / kSectorSize; }
  std::string Describe() const override { return path_; }
  std::string HostFile() const override { return offset_ == 0 ? path_ : std::string(); }
  void Close() override;

 private:
  ImageDisk(std::string path, int fd, uint64_t size, uint64_t offset, bool device)
      : path_(std::move(path)), fd_(fd), size_(size), offset_(offset), device_(device) {}
  // Tells the host's reason once, and answers `status`.
  DiskStatus HostFailed(DiskStatus status, const std::string& reason);
  std::string path_;
  int fd_ = -1;
  bool writable_ = false;
  bool host_error_told_ = false;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;  // byte offset of sector 0 in the file
  bool device_ = false;
};

}  // namespace pc
