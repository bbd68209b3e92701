// The resident EZ-Drive overlay's remapping of drive 80h through int 13h.
#include "platform/bios/ez_overlay.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/api/memory.h"
#include "platform/api/registers.h"
#include "tests/test_machine.h"

namespace pc {
namespace {

// The first drive's parameter table of a configuration record.
void PutTable(uint8_t* sector, uint16_t cylinders, uint8_t heads, uint8_t spt, uint8_t mark = 0xA0,
              int checksum_error = 0) {
  uint8_t* t = sector + 13;
  t[0] = static_cast<uint8_t>(cylinders & 0xFF);
  t[1] = static_cast<uint8_t>(cylinders >> 8);
  t[2] = heads;
  t[3] = mark;
  t[4] = 63;
  t[8] = 0x08;
  t[9] = 0x21;  // physical cylinders 1057
  t[10] = 0x04;
  t[11] = 16;
  t[14] = spt;
  uint8_t sum = 0;
  for (int i = 0; i < 15; ++i) sum = static_cast<uint8_t>(sum + t[i]);
  t[15] = static_cast<uint8_t>(sum + checksum_error);
}

struct Layout {
  const char* name;
  bool resident;
  uint8_t entry1_type;
  uint8_t driver_sector;  // 1-based sector holding the signed driver, 0 for none
  uint8_t mark;
  int checksum_error;
  bool remapped;
  Geometry bios;  // as 13/08 reports it
};

// 13/02 or 13/03 of one sector at CHS; true on success.
bool Request(uint8_t function, uint8_t dl, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t* buffer) {
  uint8_t* area = Linear(kTransferArea, 512);
  if (function == 0x03) std::memcpy(area, buffer, 512);
  Registers r;
  r.ax = MakeWord(function, 1);
  r.cx = static_cast<uint16_t>(((cylinder & 0xFF) << 8) | ((cylinder >> 2) & 0xC0) | sector);
  r.dx = MakeWord(head, dl);
  r.es = SegmentOf(kTransferArea);
  r.bx = OffsetOf(kTransferArea);
  Interrupt(0x13, r);
  if (function == 0x02) std::memcpy(buffer, area, 512);
  return !CarrySet(r);
}

Geometry Parameters(uint8_t dl) {
  Registers r;
  r.ax = 0x0800;
  r.dx = dl;
  Interrupt(0x13, r);
  return Geometry{static_cast<uint16_t>((((Lo(r.cx) & 0xC0) << 2) | Hi(r.cx)) + 1),
                  static_cast<uint8_t>(Hi(r.dx) + 1), static_cast<uint8_t>(Lo(r.cx) & 0x3F)};
}

TEST(EzOverlay, RemapsDrive80hOnlyForAnInstallation) {
  const Geometry physical{1024, 16, 63};
  Layout layouts[] = {
      {"installed, v5 driver", true, 0x55, 4, 0xA0, 0, true, {528, 32, 63}},
      {"installed, driver in sector 3", true, 0x55, 3, 0xA0, 0, true, {528, 32, 63}},
      {"table not marked", true, 0x55, 4, 0x00, 0, true, physical},
      {"checksum wrong", true, 0x55, 4, 0xA0, 1, true, physical},
      {"no driver signature", true, 0x55, 0, 0xA0, 0, true, {528, 32, 63}},  // sector 4's table still counts
      {"DOS record on sector 1", true, 0x06, 4, 0xA0, 0, false, physical},
      {"overlay not resident", false, 0x55, 4, 0xA0, 0, false, physical},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    testing_pc::NewMachine();
    testing_pc::TestDisk* d80 = testing_pc::AddDisk(physical, 4000);
    testing_pc::TestDisk* d81 = testing_pc::AddDisk(physical, 100);
    for (uint64_t lba = 0; lba < 8; ++lba) d80->bytes()[lba * 512] = d81->bytes()[lba * 512] = static_cast<uint8_t>(0xE0 + lba);
    d80->bytes()[446 + 4] = l.entry1_type;
    d81->bytes()[446 + 4] = 0x55;
    uint8_t* config = d80->bytes().data() + 3 * 512;
    if (l.driver_sector) std::memcpy(d80->bytes().data() + (l.driver_sector - 1) * 512 + 3, "AERMH13V2", 9);
    PutTable(l.driver_sector == 3 ? config - 512 : config, 528, 32, 63, l.mark, l.checksum_error);
    if (l.driver_sector == 3) PutTable(config, 1000, 64, 63);  // an unsigned sector 4 is passed over
    d80->bytes()[1008 * 512] = 0xA1;  // cylinder 1 with 16 heads
    d80->bytes()[2016 * 512] = 0xA2;  // cylinder 1 with 32 heads
    MachineEnvironment().resident = l.resident ? Resident::kEzDrive : Resident::kNone;

    Geometry g = Parameters(0x80);
    EXPECT_EQ(g.cylinders, l.bios.cylinders);
    EXPECT_EQ(g.heads, l.bios.heads);
    EXPECT_EQ(g.sectors, l.bios.sectors);
    uint8_t buffer[512];
    ASSERT_TRUE(Request(0x02, 0x80, 0, 0, 1, buffer));
    EXPECT_EQ(buffer[0], l.remapped ? 0xE1 : 0xE0);
    ASSERT_TRUE(Request(0x02, 0x80, 0, 0, 2, buffer));
    EXPECT_EQ(buffer[0], 0xE1);
    // Cylinder 1 begins one cylinder of the geometry in use further on.
    ASSERT_TRUE(Request(0x02, 0x80, 1, 0, 1, buffer));
    EXPECT_EQ(buffer[0], g.heads == 32 ? 0xA2 : 0xA1);
    // A write of sector 1 lands where a read of it comes from.
    std::memset(buffer, 0x77, 512);
    ASSERT_TRUE(Request(0x03, 0x80, 0, 0, 1, buffer));
    EXPECT_EQ(d80->bytes()[l.remapped ? 512 : 0], 0x77);
    EXPECT_EQ(d80->bytes()[l.remapped ? 0 : 512], l.remapped ? 0xE0 : 0xE1);
    // Drive 81h is never touched.
    EXPECT_EQ(Parameters(0x81).heads, 16);
    ASSERT_TRUE(Request(0x02, 0x81, 0, 0, 1, buffer));
    EXPECT_EQ(buffer[0], 0xE0);
    EXPECT_EQ(LoadedEzOverlay().active, l.remapped);
  }
}

TEST(EzOverlay, LooksAtTheDiskOnceAsWhenItLoads) {
  testing_pc::NewMachine();
  testing_pc::TestDisk* d = testing_pc::AddDisk({1024, 16, 63}, 4000);
  d->bytes()[446 + 4] = 0x55;
  d->bytes()[512] = 0xE1;
  MachineEnvironment().resident = Resident::kEzDrive;
  uint8_t buffer[512];
  ASSERT_TRUE(Request(0x02, 0x80, 0, 0, 1, buffer));
  EXPECT_EQ(buffer[0], 0xE1);
  // Writing a DOS record to (remapped) sector 1 does not unload the overlay.
  d->bytes()[446 + 4] = 0x06;
  ASSERT_TRUE(Request(0x02, 0x80, 0, 0, 1, buffer));
  EXPECT_EQ(buffer[0], 0xE1);
  // A new machine looks again.
  ResetEzOverlay();
  ASSERT_TRUE(Request(0x02, 0x80, 0, 0, 1, buffer));
  EXPECT_EQ(buffer[0], 0x00);
}

}  // namespace
}  // namespace pc
