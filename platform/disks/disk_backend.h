// Disk backends behind the emulated BIOS: a host image file or block device,
// and a memory disk for tests. Both count sectors from 0 and can be made to fail.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pc {

constexpr int kSectorSize = 512;

class DiskBackend {
 public:
  virtual ~DiskBackend() = default;
  // Reads one sector; false when it lies beyond the end or the host fails.
  virtual bool Read(uint64_t lba, uint8_t* out) = 0;
  // Writes one sector and flushes it to the host before returning.
  virtual bool Write(uint64_t lba, const uint8_t* in) = 0;
  virtual uint64_t SectorCount() const = 0;
  virtual std::string Describe() const = 0;
  // Flushes and releases host resources; later accesses fail.
  virtual void Close() {}

  // Failure injection, used by tests and by --read-only.
  std::set<uint64_t> fail_reads, fail_writes;
  bool read_only = false;
  // Every sector number read and written, in order, for access-pattern checks.
  std::vector<uint64_t> reads, writes;
};

// A disk held in memory; the image can be inspected after the run.
class MemoryDisk : public DiskBackend {
 public:
  explicit MemoryDisk(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool Read(uint64_t lba, uint8_t* out) override;
  bool Write(uint64_t lba, const uint8_t* in) override;
  uint64_t SectorCount() const override { return bytes_.size() / kSectorSize; }
  std::string Describe() const override { return "memory"; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A host file or block device. Opened for reading; reopened for writing only
// when the first write comes, so a display needs read permission only.
class ImageDisk : public DiskBackend {
 public:
  // Returns nullptr and sets `error` when the path cannot be opened or sized.
  static std::unique_ptr<ImageDisk> Open(const std::string& path, std::string& error);
  ~ImageDisk() override;
  bool Read(uint64_t lba, uint8_t* out) override;
  bool Write(uint64_t lba, const uint8_t* in) override;
  uint64_t SectorCount() const override { return size_ / kSectorSize; }
  std::string Describe() const override { return path_; }
  void Close() override;

 private:
  ImageDisk(std::string path, int fd, uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}
  std::string path_;
  int fd_ = -1;
  bool writable_ = false;
  uint64_t size_ = 0;
};

}  // namespace pc
