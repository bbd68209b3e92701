// The emulated BIOS services, called through the interrupt entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "platform/api/memory.h"
#include "platform/api/registers.h"
#include "platform/disks/stacked_disk.h"
#include "platform/machine/machine.h"
#include "tests/test_machine.h"

namespace {

// The registers go in by value, so the caller's copy stays as it was and the handler's changes
// show only in the returned set.
pc::Registers Call(uint8_t vector, pc::Registers r) {
  pc::Interrupt(vector, r);
  return r;
}

// `cx` is packed as int 13h wants it: CH the low cylinder bits, CL bits 0-5 the sector (from 1)
// and bits 6-7 the high cylinder bits, so 0x0301 is cylinder 3, sector 1. ES:BX points at the
// shared transfer area for every request.
pc::Registers DiskRequest(uint8_t ah, uint8_t al, uint8_t drive, uint8_t head, uint16_t cx) {
  pc::Registers r;
  r.ax = pc::MakeWord(ah, al);
  r.dx = pc::MakeWord(head, drive);
  r.cx = cx;
  r.es = pc::SegmentOf(pc::kTransferArea);
  r.bx = pc::OffsetOf(pc::kTransferArea);
  return Call(0x13, r);
}

TEST(BiosDisk, StatusInAhCarryAndTheDataArea) {
  testing_pc::NewMachine();
  // 4 cylinders of 2 heads and 8 sectors make exactly the 64 sectors given.
  testing_pc::TestDisk* disk = testing_pc::AddDisk({4, 2, 8}, 64);
  // Disk sectors count from 0: head 1, sector 2 of cylinder 0 is (0 x 2 + 1) x 8 + 1 = 9. The
  // four-sector row covers 12-15 and so misses it.
  disk->fail_reads.insert(9);
  struct Case { uint8_t ah, al, drive, head; uint16_t cx; uint8_t status; uint8_t count; } cases[] = {
      {0x02, 1, 0x80, 0, 0x0001, 0x00, 1},
      {0x02, 4, 0x80, 1, 0x0005, 0x00, 4},   // several sectors, crossing nothing
      {0x02, 1, 0x80, 1, 0x0002, 0x10, 0},   // sector 9 fails: data error
      {0x02, 1, 0x80, 2, 0x0001, 0x04, 0},   // head beyond the geometry
      {0x02, 1, 0x80, 0, 0x0009, 0x04, 0},   // sector beyond the track
      {0x02, 1, 0x80, 0, 0x0000, 0x04, 0},   // sector 0
      {0x02, 1, 0x80, 0, 0x0401, 0x04, 0},   // cylinder 4 of 4
      {0x02, 1, 0x81, 0, 0x0001, 0x01, 0},   // no such drive
      {0x03, 1, 0x80, 0, 0x0301, 0x00, 1},
      {0x00, 0, 0x80, 0, 0x0000, 0x00, 0},
      {0x45, 0, 0x80, 0, 0x0000, 0x01, 0},   // not implemented
  };
  for (const Case& c : cases) {
    pc::Registers r = DiskRequest(c.ah, c.al, c.drive, c.head, c.cx);
    EXPECT_EQ(pc::Hi(r.ax), c.status) << std::hex << int(c.ah) << " " << c.cx;
    EXPECT_EQ(pc::CarrySet(r), c.status != 0);
    EXPECT_EQ(pc::BdaByte(pc::kBdaDiskStatus), c.status);
    // AL carries the number of sectors done only for reads and writes; reset and unknown functions
    // leave it alone.
    if (c.ah == 0x02 || c.ah == 0x03) {
      EXPECT_EQ(pc::Lo(r.ax), c.count);
    }
  }
  EXPECT_EQ(disk->writes, std::vector<uint64_t>{48});  // cylinder 3 = sector 3 x 16
}

// A disk that answers every request with one chosen status.
class StatusDisk : public pc::DiskBackend {
 public:
  explicit StatusDisk(pc::DiskStatus status) : status_(status) {}
  pc::DiskStatus Read(uint64_t, uint8_t*) override { return status_; }
  pc::DiskStatus Write(uint64_t, const uint8_t*) override {
    // Counted even when the status is a failure, so zero means that no write reached the backend.
    ++writes;
    return status_;
  }
  uint64_t SectorCount() const override { return 64; }
  std::string Describe() const override { return "status"; }
  int writes = 0;

 private:
  pc::DiskStatus status_;
};

TEST(BiosDisk, EveryBackendStatusHasItsBiosCode) {
  struct Case { pc::DiskStatus status; uint8_t read_code, write_code; } cases[] = {
      {pc::DiskStatus::kOk, 0x00, 0x00},
      {pc::DiskStatus::kBeyondEnd, 0x04, 0x04},
      {pc::DiskStatus::kWriteProtected, 0x03, 0x03},
      {pc::DiskStatus::kReadError, 0x10, 0x10},
      {pc::DiskStatus::kWriteError, 0xCC, 0xCC},
      {pc::DiskStatus::kNotReady, 0xAA, 0xAA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    // Requests go to drive 80h, so each case needs a machine whose first disk is its own.
    testing_pc::NewMachine();
    pc::AttachFixedDisk(std::make_unique<StatusDisk>(c.status), {4, 2, 8}, "test");
    EXPECT_EQ(pc::Hi(DiskRequest(0x02, 1, 0x80, 0, 0x0001).ax), c.read_code);
    EXPECT_EQ(pc::Hi(DiskRequest(0x03, 1, 0x80, 0, 0x0001).ax), c.write_code);
    // The write ran last, so its code is the one left in the data area.
    EXPECT_EQ(pc::BdaByte(pc::kBdaDiskStatus), c.write_code);
  }
}

TEST(BiosDisk, ReadOnlyMachineRefusesWritesBeforeTheDisk) {
  testing_pc::NewMachine();
  auto disk = std::make_unique<StatusDisk>(pc::DiskStatus::kOk);
  // Ownership moves to the machine below; this pointer is kept to read the counter afterwards.
  StatusDisk* raw = disk.get();
  pc::AttachFixedDisk(std::move(disk), {4, 2, 8}, "test");
  pc::SetReadOnly(true);
  pc::Registers r = DiskRequest(0x03, 2, 0x80, 0, 0x0001);
  EXPECT_EQ(pc::Hi(r.ax), 0x03);
  // The refusal comes at the first of the two sectors, so none is counted as done.
  EXPECT_EQ(pc::Lo(r.ax), 0);
  EXPECT_EQ(raw->writes, 0);
  EXPECT_EQ(pc::Hi(DiskRequest(0x02, 1, 0x80, 0, 0x0001).ax), 0x00);  // reads still work
}

TEST(BiosDisk, DriveParametersPackCylindersAndSectors) {
  testing_pc::NewMachine();
  testing_pc::AddDisk({1024, 255, 63}, 1);
  testing_pc::AddDisk({1023, 16, 63}, 1);
  EXPECT_EQ(pc::BdaByte(pc::kBdaFixedDisks), 2);
  pc::Registers r = DiskRequest(0x08, 0, 0x80, 0, 0);
  EXPECT_FALSE(pc::CarrySet(r));
  // The last cylinder is 1023 (3FFh): CH takes FFh, CL its top two bits (C0h) with 63 sectors
  // (3Fh).
  EXPECT_EQ(r.cx, 0xFFFF);
  EXPECT_EQ(r.dx, 0xFE02);  // last head 254, two drives
  r = DiskRequest(0x08, 0, 0x81, 0, 0);
  // Last cylinder 1022 (3FEh) changes only CH, to FEh.
  EXPECT_EQ(r.cx, 0xFEFF);
  EXPECT_EQ(pc::Hi(r.dx), 15);
  r = DiskRequest(0x08, 0, 0x82, 0, 0);
  EXPECT_TRUE(pc::CarrySet(r));
}

TEST(BiosWait, WaitAdvancesTheVirtualClock) {
  testing_pc::NewMachine();
  pc::Registers r;
  r.ax = 0x8600;
  // CX is the high word of the wait and DX the low one: 0x0333 is 819 microseconds.
  r.cx = 0x0000;
  r.dx = 0x0333;
  r = Call(0x15, r);
  EXPECT_FALSE(pc::CarrySet(r));
  EXPECT_EQ(pc::ClockMicros(), 819u);
}

TEST(BiosVideo, CursorShapeIsRecorded) {
  testing_pc::NewMachine();
  pc::Registers r;
  r.ax = 0x0100;
  // CH is 26h, with bit 5 set; the handler passes CX on whole, so that bit must survive in the
  // record.
  r.cx = 0x2607;
  Call(0x10, r);
  ASSERT_EQ(pc::CursorShapes().size(), 1u);
  EXPECT_EQ(pc::CursorShapes()[0], 0x2607);
}

}  // namespace
