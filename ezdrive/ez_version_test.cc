// The overlay driver's signature and version on the first disk.
#include <gtest/gtest.h>

#include <cstring>

#include "disk/bios_disk.h"
#include "ezdrive/ez_version.h"
#include "run/run_state.h"
#include "tests/test_machine.h"

namespace {

// Drive 80h with `text` at `offset` of sector `sector` (1-based); returns the screen.
std::string VersionLine(uint8_t sector, int offset, const char* text, uint8_t config_sector = 4) {
  testing_pc::NewMachine();
  testing_pc::TestDisk* disk = testing_pc::AddDisk({1024, 16, 63}, 63);
  std::memcpy(disk->bytes().data() + (sector - 1) * 512 + offset, text, std::strlen(text));
  testing_pc::ResetProgramState();
  RunOptions.EzConfigSector = config_sector;
  BuildDriveTable(0);
  ShowEzDriveVersion(0);
  return testing_pc::ScreenText();
}

TEST(EzDriveVersion, SignatureAndVersionDigit) {
  using std::string_literals::operator""s;
  struct Case { uint8_t sector; int offset; const char* text; std::string line; uint8_t config; } cases[] = {
      {4, 3, "AERMH13V2x", "Driver AERMH13V2x = EZ-Drive version v5.x\n", 4},
      {4, 3, "AERMH13V1 ", "Driver AERMH13V1  = EZ-Drive version v2.x\n", 4},
      {3, 3, "AERMH13V3!", "Driver AERMH13V3! = EZ-Drive version v7.x\n", 3},  // only in sector 3
      {4, 3, "AERMH13V9 ", "Driver AERMH13V9  = EZ-Drive version not recognized.\n", 4},
      // Shifted by one: found; the byte at offset 11 is then the signature's "V".
      {4, 4, "AERMH13V", "Driver \0AERMH13V\0 = EZ-Drive version not recognized.\n"s, 4},
      // Shifted by two: still found; the digit is still the byte at offset 11 (here "3").
      {4, 5, "AERMH13V", "Driver \0\0AERMH13V = EZ-Drive version v7.x\n"s, 3},
      {4, 20, "AERMH13V", "Could not determine EZ-Drive version\n", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionLine(c.sector, c.offset, c.text), c.line) << c.text;
    EXPECT_EQ(RunOptions.EzConfigSector, c.config) << c.text;
  }
}

TEST(EzDriveVersion, UnreadableSectorIsReportedAsASector1ReadError) {
  testing_pc::NewMachine();
  testing_pc::TestDisk* disk = testing_pc::AddDisk({1024, 16, 63}, 63);
  disk->fail_reads.insert(3);
  testing_pc::ResetProgramState();
  BuildDriveTable(0);
  ShowEzDriveVersion(2);
  EXPECT_EQ(testing_pc::ScreenText().substr(0, 68),
            "Error reading Sector 1 Master Boot Record!  Selected hard drive not\n");
}

}  // namespace
