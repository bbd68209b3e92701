// BIOS translations of recorded geometries and of capacities.
#include "platform/disks/drive_translation.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(DriveTranslation, RecordedGeometries) {
  struct Case {
    RecordedChs drive;
    RecordedChs bios;
    const char* how;
  };
  const Case cases[] = {
      {{302, 4, 17}, {302, 4, 17}, "302/4/17"},
      {{1024, 16, 63}, {1024, 16, 63}, "1024/16/63"},
      // Large: heads doubled until the cylinders fit.
      {{1025, 16, 63}, {512, 32, 63}, "1025/16/63, large translation"},
      {{4161, 16, 63}, {520, 128, 63}, "4161/16/63, large translation"},
      {{8000, 15, 63}, {1000, 120, 63}, "8000/15/63, large translation"},
      {{16383, 15, 63}, {963, 255, 63}, "16383/15/63, LBA-assisted translation"},
      // More than large can hold: the capacity, LBA-assisted.
      {{16383, 16, 63}, {1024, 255, 63}, "16383/16/63, LBA-assisted translation"},
      {{65535, 16, 63}, {1024, 255, 63}, "65535/16/63, LBA-assisted translation"},
  };
  for (const Case& c : cases) {
    RecordedChs bios;
    std::string how;
    ASSERT_TRUE(TranslateDriveGeometry(c.drive, bios, how)) << c.how;
    EXPECT_EQ(bios.cylinders, c.bios.cylinders) << c.how;
    EXPECT_EQ(bios.heads, c.bios.heads) << c.how;
    EXPECT_EQ(bios.sectors, c.bios.sectors) << c.how;
    EXPECT_EQ(how, c.how);
  }
  // Beyond int 13h: a VHD of a large disk records 255 sectors per track.
  RecordedChs bios;
  std::string how;
  EXPECT_FALSE(TranslateDriveGeometry({65535, 16, 255}, bios, how));
  EXPECT_NE(how.find("beyond"), std::string::npos);
  EXPECT_FALSE(TranslateDriveGeometry({100, 256, 63}, bios, how));
}

TEST(DriveTranslation, Capacities) {
  struct Case {
    uint64_t sectors;
    RecordedChs bios;
  };
  const Case cases[] = {
      {20480, {20, 16, 63}},          // 10 MiB
      {1024 * 16 * 63, {1024, 16, 63}},
      {1025 * 16 * 63, {512, 32, 63}},
      {8388608, {522, 255, 63}},      // 4 GiB
      {uint64_t{1} << 40, {1024, 255, 63}},
      {100, {1, 1, 63}},              // less than a track
      {40, {1, 1, 40}},
  };
  for (const Case& c : cases) {
    RecordedChs g = LbaAssistedGeometry(c.sectors);
    EXPECT_EQ(g.cylinders, c.bios.cylinders) << c.sectors;
    EXPECT_EQ(g.heads, c.bios.heads) << c.sectors;
    EXPECT_EQ(g.sectors, c.bios.sectors) << c.sectors;
  }
}

}  // namespace
}  // namespace pc
