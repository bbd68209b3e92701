// Fault-injecting and recording disk wrappers.
#include "platform/disks/stacked_disk.h"

namespace pc {

// Each override does its own step, then calls the StackedDisk version, which hands the request to
// the disk below. FaultyDisk returns early on a fault, so the disk below never sees that request,
// while RecordingDisk logs first and so keeps requests that fail further down.
DiskStatus FaultyDisk::Read(uint64_t lba, uint8_t* out) {
  if (++reads_seen == fail_read_number) return DiskStatus::kReadError;
  // Past the end, the disk below gives its own answer instead.
  if (fail_reads.count(lba) && lba < SectorCount()) return DiskStatus::kReadError;
  return StackedDisk::Read(lba, out);
}

DiskStatus FaultyDisk::Write(uint64_t lba, const uint8_t* in) {
  // Counted before the other checks, so refused writes take a number too; WriteNoFlush shares the
  // count.
  if (++writes_seen == fail_write_number) return DiskStatus::kWriteError;
  if (write_protected) return DiskStatus::kWriteProtected;
  if (fail_writes.count(lba) && lba < SectorCount()) return DiskStatus::kWriteError;
  return StackedDisk::Write(lba, in);
}

DiskStatus FaultyDisk::WriteNoFlush(uint64_t lba, const uint8_t* in) {
  if (++writes_seen == fail_write_number) return DiskStatus::kWriteError;
  if (write_protected) return DiskStatus::kWriteProtected;
  if (fail_writes.count(lba) && lba < SectorCount()) return DiskStatus::kWriteError;
  return StackedDisk::WriteNoFlush(lba, in);
}

DiskStatus FaultyDisk::Flush() {
  // With 1, the first flush passes and later ones fail.
  if (flushes_before_failure >= 0 && flushes_passed_ >= flushes_before_failure) return DiskStatus::kWriteError;
  ++flushes_passed_;
  return StackedDisk::Flush();
}

DiskStatus RecordingDisk::Read(uint64_t lba, uint8_t* out) {
  reads.push_back(lba);
  requests.emplace_back('R', lba);
  return StackedDisk::Read(lba, out);
}

DiskStatus RecordingDisk::Write(uint64_t lba, const uint8_t* in) {
  writes.push_back(lba);
  requests.emplace_back('W', lba);
  return StackedDisk::Write(lba, in);
}

DiskStatus RecordingDisk::WriteNoFlush(uint64_t lba, const uint8_t* in) {
  writes.push_back(lba);
  unflushed.push_back(lba);
  requests.emplace_back('W', lba);
  return StackedDisk::WriteNoFlush(lba, in);
}

DiskStatus RecordingDisk::Flush() {
  // Marks how many writes came before this flush.
  flushes.push_back(writes.size());
  return StackedDisk::Flush();
}

}  // namespace pc
