// Disk wrappers stacked on a memory disk.
#include "platform/disks/stacked_disk.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/disks/memory_disk.h"

namespace {

// Both tests stack a RecordingDisk on a FaultyDisk on a MemoryDisk and send every request through
// the top. Statuses show which layer answered, the log shows what was asked, and the memory bytes
// show what got through. Faults are set on the middle layer while the stack is in use.
TEST(StackedDisks, FaultsAreInjectedAndEveryRequestIsLogged) {
  auto memory = std::make_unique<pc::MemoryDisk>(std::vector<uint8_t>(4 * pc::kSectorSize, 0x11));
  // Ownership moves into the stack, so these plain pointers are good only while log lives.
  pc::MemoryDisk* m = memory.get();
  auto faulty = std::make_unique<pc::FaultyDisk>(std::move(memory));
  pc::FaultyDisk* f = faulty.get();
  pc::RecordingDisk log(std::move(faulty));
  f->fail_reads = {1};
  f->fail_writes = {2};
  uint8_t buf[pc::kSectorSize] = {};
  EXPECT_EQ(log.Read(0, buf), pc::DiskStatus::kOk);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(log.Read(1, buf), pc::DiskStatus::kReadError);
  // Four sectors are numbered 0 to 3, so 4 is the first past the end.
  EXPECT_EQ(log.Read(4, buf), pc::DiskStatus::kBeyondEnd);
  buf[0] = 0x22;
  EXPECT_EQ(log.Write(2, buf), pc::DiskStatus::kWriteError);
  EXPECT_EQ(log.Write(3, buf), pc::DiskStatus::kOk);
  f->write_protected = true;
  EXPECT_EQ(log.Write(0, buf), pc::DiskStatus::kWriteProtected);
  // Sectors 1 and 4 failed but are logged, since the recorder sits above the faults.
  EXPECT_EQ(log.reads, (std::vector<uint64_t>{0, 1, 4}));
  EXPECT_EQ(log.writes, (std::vector<uint64_t>{2, 3, 0}));
  EXPECT_EQ(m->bytes()[2 * pc::kSectorSize], 0x11);  // the failed write changed nothing
  EXPECT_EQ(m->bytes()[3 * pc::kSectorSize], 0x22);
  EXPECT_EQ(m->bytes()[0], 0x11);
  EXPECT_EQ(log.SectorCount(), 4u);
  EXPECT_EQ(log.Describe(), "memory");
}

// Unflushed writes meet the same faults and are logged with the flushes;
// a flush fails once the chosen number have passed.
TEST(StackedDisks, UnflushedWritesAndFlushesPassThrough) {
  auto memory = std::make_unique<pc::MemoryDisk>(std::vector<uint8_t>(4 * pc::kSectorSize, 0x11));
  pc::MemoryDisk* m = memory.get();
  auto faulty = std::make_unique<pc::FaultyDisk>(std::move(memory));
  pc::FaultyDisk* f = faulty.get();
  pc::RecordingDisk log(std::move(faulty));
  f->fail_writes = {2};
  // One flush passes, and the two after it fail.
  f->flushes_before_failure = 1;
  uint8_t buf[pc::kSectorSize] = {};
  buf[0] = 0x33;
  EXPECT_EQ(log.WriteNoFlush(1, buf), pc::DiskStatus::kOk);
  EXPECT_EQ(log.WriteNoFlush(2, buf), pc::DiskStatus::kWriteError);
  EXPECT_EQ(log.Flush(), pc::DiskStatus::kOk);
  EXPECT_EQ(log.Write(3, buf), pc::DiskStatus::kOk);
  EXPECT_EQ(log.Flush(), pc::DiskStatus::kWriteError);
  EXPECT_EQ(log.Flush(), pc::DiskStatus::kWriteError);
  f->write_protected = true;
  EXPECT_EQ(log.WriteNoFlush(0, buf), pc::DiskStatus::kWriteProtected);
  EXPECT_EQ(log.writes, (std::vector<uint64_t>{1, 2, 3, 0}));
  EXPECT_EQ(log.unflushed, (std::vector<uint64_t>{1, 2, 0}));
  // Two writes came before the first flush and three before the others. The failed write to sector
  // 2 counts, and so do the failed flushes.
  EXPECT_EQ(log.flushes, (std::vector<size_t>{2, 3, 3}));
  EXPECT_EQ(m->bytes()[1 * pc::kSectorSize], 0x33);
  EXPECT_EQ(m->bytes()[2 * pc::kSectorSize], 0x11);
  EXPECT_EQ(m->bytes()[0], 0x11);
}

}  // namespace
