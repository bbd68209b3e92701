// The drive letters of the machine's disks: A: is the floppy in drive A
// (an empty drive answers "not ready"), C: to F: the FAT volume of partition
// entry 1 of fixed disks 0 to 3. A volume is looked up again at every request
// through the same disk backends as the BIOS uses, so a partition table or
// boot record changed through the BIOS is what the next request sees.
#pragma once
#include <cstdint>

#include "platform/disks/disk_backend.h"
#include "platform/dos/fat_volume.h"

namespace pc {

// `count` sectors of `disk` from sector `first`; a disk of nullptr is a drive
// without a medium. Writes are refused while the machine is read-only.
class DiskWindow : public SectorWindow {
 public:
  DiskWindow(DiskBackend* disk, uint64_t first, uint32_t count) : disk_(disk), first_(first), count_(count) {}
  uint32_t SectorCount() const override { return count_; }
  DiskStatus Read(uint32_t sector, uint8_t* out) override;
  DiskStatus Write(uint32_t sector, const uint8_t* in) override;
  DiskStatus Flush() override;
  bool WriteProtected() const override;
  DiskBackend* disk() const { return disk_; }
  uint64_t first() const { return first_; }

 private:
  DiskBackend* disk_;
  uint64_t first_;
  uint32_t count_;
};

// Partition types whose volume gets a drive letter.
bool IsFatPartitionType(uint8_t type);

// Maps A: and C: to F: (DOS calls it when it starts; any file open on them
// must have been closed).
void MapDiskDrives();

}  // namespace pc
