#include "tests/fat_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace testing_pc {

bool FatToolsPresent() {
  return ToolsPresent({"nasm", "sfdisk", "mkfs.fat", "fsck.fat", "mformat", "mcopy", "mattrib", "mdir", "mtype",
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
