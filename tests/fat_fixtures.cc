/*
 * Gives tests FAT volumes in two ways: a blank one built in memory, or a disk and floppy that a
 * shell script makes in a temporary directory. Call the tool check first, then run the script and
 * test its ok flag before using the image paths. The volume helpers all rest on one fixed offset
 * into the disk image.
 */
#include "tests/fat_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace testing_pc {

std::vector<uint8_t> FormatFat(const FatShape& s) {
  std::vector<uint8_t> v(static_cast<size_t>(s.total) * 512);
  auto put16 = [&](size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
  };
  const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(&v[0], jump, 3);
  std::memcpy(&v[3], "TESTFMT ", 8);
  put16(11, 512);
  v[13] = s.spc;
  put16(14, 1);
  v[16] = s.fats;
  put16(17, s.root_entries);
  // A total of 65536 or more leaves this 16-bit field zero, which tells a reader to take the
  // 32-bit count at offset 32.
  if (s.total < 65536) put16(19, s.total);
  put16(32, s.total);
  put16(34, s.total >> 16);
  v[21] = 0xF8;
  put16(22, s.spf);
  put16(510, 0xAA55);
  uint32_t data = 1 + s.fats * s.spf + (s.root_entries * 32u + 511) / 512;
  // With 1440 sectors, 2 FATs of 3, 112 root entries and 2 sectors a cluster, data starts at 1 + 6
  // + 7 = 14; (1440 - 14) / 2 = 713 clusters, so FAT12.
  bool fat12 = (s.total - data) / s.spc < 4085;
  for (uint32_t f = 0; f < s.fats; ++f) {
    size_t at = (1 + f * s.spf) * 512u;
    v[at] = 0xF8;
    v[at + 1] = 0xFF;
    v[at + 2] = 0xFF;
    // The two reserved entries fill three bytes in FAT12 but four in FAT16.
    if (!fat12) v[at + 3] = 0xFF;
  }
  return v;
}

bool FatToolsPresent() {
  return RequireTools({"nasm", "sfdisk", "mkfs.fat", "fsck.fat", "mformat", "mcopy", "mattrib", "mdir", "mtype",
                       "mmd"});
}

std::string MtoolsCommand(const std::string& command) {
  return "TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 MTOOLSRC=/dev/null " + command;
}

std::string VolumeSpec(const std::string& disk) { return disk + "@@" + std::to_string(kFixtureVolumeOffset); }

FatFixtures MakeFatFixtures(int root_entries) {
  const std::string root = root_entries > 0 ? " " + std::to_string(root_entries) : "";
  FatFixtures f;
  f.dir = TempDir();
  std::string loader = std::filesystem::path(PIRKEL_BINARY).parent_path().string() + "/boot_loader.bin";
  bool ok = false;
  std::string out = Shell("bash " PIRKEL_SOURCE_DIR "/tests/fixtures/make_fat_fixtures.sh " + f.dir + " " + loader +
                              root + " 2>&1",
                          &ok);
  // After a failure only dir is set, so the image paths stay empty.
  if (!ok) {
    ADD_FAILURE() << "make_fat_fixtures.sh failed: " << out;
    return f;
  }
  f.ok = true;
  f.disk = f.dir + "/disk.img";
  f.floppy = f.dir + "/floppy.img";
  f.files = f.dir + "/files";
  return f;
}

bool ExtractVolume(const std::string& disk, const std::string& out) {
  bool ok = false;
  Shell("dd if=" + disk + " of=" + out + " bs=512 skip=" + std::to_string(kFixtureVolumeOffset / 512) +
            " status=none",
        &ok);
  return ok;
}

}  // namespace testing_pc
