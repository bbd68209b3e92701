// BIOS disk requests, the drive table and sector-number conversion.
#include <gtest/gtest.h>

#include "disk/bios_disk.h"
#include "layout/mbr.h"
#include "platform/bios/console.h"
#include "tests/test_machine.h"

namespace {

using testing_pc::AddDisk;
using testing_pc::NewMachine;

// The sector takes the low six bits, cylinder bits 8 and 9 go to bits 6 and 7, and the low eight
// cylinder bits fill the high byte. Cylinder 256 with sector 1 therefore gives 0x40 + 1 = 0x0041.
TEST(PackCylSec, PacksTenBitCylinders) {
  struct Case { uint16_t sector, cylinder, packed; } cases[] = {
      {63, 1023, 0xFFFF}, {1, 0, 0x0001}, {1, 256, 0x0041}, {63, 1022, 0xFEFF},
      // Bits above bit 9 spill into the high byte.
      {1, 1024, 0x0101}};
  for (const Case& c : cases) {
    EXPECT_EQ(PackCylSec(c.sector, c.cylinder), c.packed) << c.cylinder << "/" << c.sector;
    // Cylinder 1024 can't make the round trip: its packed word 0x0101 is also that of cylinder 1,
    // sector 1.
    if (c.cylinder < 1024) {
      uint8_t s;
      uint16_t cyl;
      UnpackCylSec(c.packed, s, cyl);
      EXPECT_EQ(s, c.sector);
      EXPECT_EQ(cyl, c.cylinder);
    }
  }
  uint8_t s;
  uint16_t cyl;
  UnpackCylSec(0x0000, s, cyl);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(cyl, 0);
}

TEST(DriveTable, RecordsBiosGeometryAndWaitsPerDrive) {
  NewMachine();
  AddDisk({1023, 16, 63}, 64);
  ResetDriveTable();
  uint64_t before = pc::ClockMicros();
  EXPECT_TRUE(BuildDriveTable(0));
  EXPECT_EQ(pc::ClockMicros() - before, 500000u);
  const DriveRecord& d = DriveTable[0];
  EXPECT_EQ(d.BiosDrive, 0x80);
  EXPECT_EQ(d.BiosLastCylinder, 1022);
  EXPECT_EQ(d.BiosLastHead, 15);
  EXPECT_EQ(d.BiosSectors, 63);
  // The count is still one, so index 1 fails the final comparison; the rescan leaves record 1 as
  // the reset left it.
  EXPECT_FALSE(BuildDriveTable(1));
  EXPECT_EQ(DriveTable[1].BiosDrive, 0);

  NewMachine();
  AddDisk({10, 2, 17}, 340);
  AddDisk({1024, 255, 63}, 64);
  // BuildDriveTable overwrites only the records of drives it finds, so old ones must be cleared
  // first.
  ResetDriveTable();
  before = pc::ClockMicros();
  EXPECT_TRUE(BuildDriveTable(1));
  EXPECT_EQ(pc::ClockMicros() - before, 1000000u);  // the last drive waits too
  EXPECT_EQ(DriveTable[1].BiosLastCylinder, 1023);
  EXPECT_EQ(DriveTable[1].BiosLastHead, 254);
}

// With a count of zero the loop body never runs, so not even the 500 ms pause moves the clock.
TEST(DriveTable, NoFixedDisksMeansNoRequestAndNoDrive) {
  NewMachine();
  ResetDriveTable();
  for (uint8_t drive = 0; drive < 4; ++drive) EXPECT_FALSE(BuildDriveTable(drive));
  EXPECT_EQ(pc::ClockMicros(), 0u);
}

TEST(LbaToChs, ConvertsWithBiosGeometry) {
  NewMachine();
  AddDisk({1024, 16, 63}, 1);
  ResetDriveTable();
  BuildDriveTable(0);
  // One cylinder holds 16 x 63 = 1008 sectors. Sector number 1007 has remainder 62, hence sector
  // 63, and track 15, hence head 15; 1008 starts cylinder 1.
  struct Case { int32_t n; uint16_t c; uint8_t h, s; } cases[] = {
      {0, 0, 0, 1}, {62, 0, 0, 63}, {63, 0, 1, 1}, {1007, 0, 15, 63}, {1008, 1, 0, 1}};
  for (const Case& k : cases) {
    uint16_t c = 9;
    uint8_t h = 9, s = 9;
    ASSERT_TRUE(LbaToChs(0, k.n, c, h, s));
    EXPECT_EQ(c, k.c) << k.n;
    EXPECT_EQ(h, k.h) << k.n;
    EXPECT_EQ(s, k.s) << k.n;
  }
  // A record without geometry cannot convert anything.
  uint16_t c;
  uint8_t h, s;
  // Record 1 still has zero sectors per track, so the call returns before dividing and leaves the
  // outputs unset.
  EXPECT_FALSE(LbaToChs(1, 63, c, h, s));
}

TEST(SectorIo, ReadsAndWritesByChsAndReportsFailures) {
  NewMachine();
  testing_pc::TestDisk* disk = AddDisk({2, 2, 4}, 16);
  // With 4 sectors per track, head 1 starts at sector number 4, so its sector 2 is number 5.
  disk->bytes()[5 * 512] = 0xAB;  // cylinder 0, head 1, sector 2
  ResetDriveTable();
  BuildDriveTable(0);
  PartitionRecord buf{};
  ASSERT_TRUE(ReadSector(0x80, 1, PackCylSec(2, 0), buf.data()));
  EXPECT_EQ(buf[0], 0xAB);
  buf[1] = 0xCD;
  ASSERT_TRUE(WriteSector(0x80, 1, PackCylSec(1, 1), buf.data()));  // sector 12
  EXPECT_EQ(disk->bytes()[12 * 512 + 1], 0xCD);

  disk->fail_reads.insert(0);
  PartitionRecord untouched{};
  untouched.fill(0x5A);
  EXPECT_FALSE(ReadSector(0x80, 0, 1, untouched.data()));
  // ReadSector copies out of the transfer area only on success, so the fill pattern survives.
  EXPECT_EQ(untouched[0], 0x5A);
  disk->fail_writes.insert(3);
  EXPECT_FALSE(WriteSector(0x80, 0, 4, buf.data()));
  EXPECT_FALSE(ReadSector(0x80, 0, 5, buf.data()));    // sector beyond the track
  EXPECT_FALSE(ReadSector(0x81, 0, 1, buf.data()));    // no such drive
  pc::SetReadOnly(true);
  EXPECT_FALSE(WriteSector(0x80, 0, 2, buf.data()));
  // BiosRegs keeps the registers of the latest request, so the status in AH must be read before
  // another one is made.
  EXPECT_EQ(pc::Hi(BiosRegs.ax), 0x03);  // write protected
}

TEST(SectorIo, ReadBeyondTheImageEndFails) {
  NewMachine();
  AddDisk({1023, 16, 63}, 100);  // the geometry promises more than the image holds
  ResetDriveTable();
  BuildDriveTable(0);
  PartitionRecord buf{};
  // Head 1 starts at sector number 63, and 63 + 36 = 99 is the last of the 100 sectors held.
  EXPECT_TRUE(ReadSector(0x80, 1, 37, buf.data()));   // sector 99
  EXPECT_FALSE(ReadSector(0x80, 1, 38, buf.data()));  // sector 100
  EXPECT_TRUE(pc::CarrySet(BiosRegs));
}

TEST(SectorIo, ReadErrorReport) {
  NewMachine();
  ReportSector1ReadError(2);
  EXPECT_EQ(testing_pc::ScreenText(),
            "Error reading Sector 1 Master Boot Record!  Selected hard drive not\n"
            "responding.  Check drive 2 setup.\n"
            "\n"
            "Nothing done....\n");
}

}  // namespace
