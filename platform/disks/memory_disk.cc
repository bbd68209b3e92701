// A disk held in memory.
#include "platform/disks/memory_disk.h"

#include <cstring>

namespace pc {

// SectorCount() rounds down, so a partial last sector counts as beyond the end.
DiskStatus MemoryDisk::Read(uint64_t lba, uint8_t* out) {
  if (lba >= SectorCount()) return DiskStatus::kBeyondEnd;
  std::memcpy(out, bytes_.data() + lba * kSectorSize, kSectorSize);
  return DiskStatus::kOk;
}

// The bound is checked before copying, so a refused write changes nothing.
DiskStatus MemoryDisk::Write(uint64_t lba, const uint8_t* in) {
  if (lba >= SectorCount()) return DiskStatus::kBeyondEnd;
  std::memcpy(bytes_.data() + lba * kSectorSize, in, kSectorSize);
  return DiskStatus::kOk;
}

}  // namespace pc
