// Fault-injecting and recording disk wrappers.
#include "platform/disks/stacked_disk.h"

namespace pc {

DiskStatus FaultyDisk::Read(uint64_t lba, uint8_t* out) {
  if (fail_reads.count(lba) && lba < SectorCount()) return DiskStatus::kReadError;
  return StackedDisk::Read(lba, out);
}

DiskStatus FaultyDisk::Write(uint64_t lba, const uint8_t* in) {
  if (write_protected) return DiskStatus::kWriteProtected;
  if (fail_writes.count(lba) && lba < SectorCount()) return DiskStatus::kWriteError;
  return StackedDisk::Write(lba, in);
}

DiskStatus RecordingDisk::Read(uint64_t lba, uint8_t* out) {
  reads.push_back(lba);
  return StackedDisk::Read(lba, out);
}

DiskStatus RecordingDisk::Write(uint64_t lba, const uint8_t* in) {
  writes.push_back(lba);
  return StackedDisk::Write(lba, in);
}

}  // namespace pc
