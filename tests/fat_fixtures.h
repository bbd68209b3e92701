// The FAT fixtures of tests/fixtures/make_fat_fixtures.sh, made afresh in a
// temporary directory, and the mtools environment they are read with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testing_pc {

struct FatFixtures {
  bool ok = false;      // false: the script failed (the failure is recorded)
  std::string dir;      // where everything lies
  std::string disk;     // hard disk image, FAT16 volume in entry 1
  std::string floppy;   // 1.44 MB system floppy
  std::string files;    // the host files copied onto the floppy
};

// An empty FAT12 or FAT16 volume as a formatter leaves it (one reserved
// sector, media F8h, the type chosen by the cluster count), made in memory.
struct FatShape {
  uint32_t total;
  uint8_t spc;
  uint16_t root_entries;
  uint16_t spf;
  uint8_t fats = 2;
};
std::vector<uint8_t> FormatFat(const FatShape& shape);

// Cylinders, heads and sectors of the fixture disk, and where its volume starts.
constexpr int kFixtureCylinders = 40, kFixtureHeads = 16, kFixtureSectors = 63;
constexpr uint64_t kFixtureVolumeOffset = 63 * 512;

// The tools the fixtures need: skip (or fail, when required) without them.
bool FatToolsPresent();
// Runs the script; `root_entries` above 0 is passed to mkfs.fat -a -r.
FatFixtures MakeFatFixtures(int root_entries = 0);
// `command` with the environment the fixtures were made in (UTC, no VFAT).
std::string MtoolsCommand(const std::string& command);
// The disk's volume as "IMAGE@@OFFSET" for mtools -i.
std::string VolumeSpec(const std::string& disk);
// Copies the disk's volume out to its own file (fsck.fat reads whole files).
bool ExtractVolume(const std::string& disk, const std::string& out);

}  // namespace testing_pc
