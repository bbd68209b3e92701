// Helpers for tests of the writing operations.
#include "tests/maint_fixture.h"

#include <cstring>

namespace testing_pc {

// The code area cycles through 30h to 6Fh, so it holds no zero byte. Entry 1 has 2 * 1008 - 63 =
// 1953 sectors; entry 2 starts at 2016 and ends with the disk at 4032.
PartitionRecord SampleRecord() {
  PartitionRecord rec = SignedRecord();
  for (int i = 0; i < kEntryTableOffset; ++i) rec[static_cast<size_t>(i)] = static_cast<uint8_t>(0x30 + i % 64);
  SetEntry(rec, 1, {0x00, 1, 0, 1, 0x06, 15, 1, 63, 63, 2 * 1008 - 63});
  SetEntry(rec, 2, {0x00, 0, 2, 1, 0x07, 15, 3, 63, 2 * 1008, 2 * 1008});
  return rec;
}

std::vector<TestDisk*> Machine(int count, const PartitionRecord& rec, pc::Geometry g) {
  NewMachine();
  std::vector<TestDisk*> disks;
  for (int i = 0; i < count; ++i) {
    disks.push_back(AddDisk(g, uint64_t{g.cylinders} * g.heads * g.sectors));
    PutSector(disks.back(), 0, rec.data());
  }
  return disks;
}

PartitionRecord Sector1(const TestDisk* disk) { return GetSector(disk, 0); }

// Goes by the write logs, so rewriting a sector with the same bytes counts as a write.
bool NothingWritten(const std::vector<TestDisk*>& disks) {
  for (const TestDisk* d : disks)
    if (!d->writes.empty()) return false;
  return true;
}

// Copies no terminating null; the bytes after the text stay as they were.
void PutText(PartitionRecord& rec, int offset, const char* text) {
  std::memcpy(rec.data() + offset, text, std::strlen(text));
}

}  // namespace testing_pc
