// A disk held in memory (tests); the image can be inspected after the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/disks/disk_backend.h"

namespace pc {

class MemoryDisk : public DiskBackend {
 public:
  explicit MemoryDisk(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  DiskStatus Read(uint64_t lba, uint8_t* out) override;
  DiskStatus Write(uint64_t lba, const uint8_t* in) override;
  uint64_t SectorCount() const override { return bytes_.size() / kSectorSize; }
  std::string Describe() const override { return "memory"; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace pc
