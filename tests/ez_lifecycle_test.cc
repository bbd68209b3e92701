// An EZ-Drive installation from start to end on one 2 GB image, run by the
// real binary: built on an old BIOS (BEZ with a stand-in tool), its DOS
// partition made with the overlay in memory (B), formatted by mkfs.fat, then
// converted on a BIOS with LBA support (EZ2LBA) and booted under QEMU. After
// each step the first track holds exactly the bytes listed here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "maint/boot_loader.h"
#include "tests/qemu_boot.h"
#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace {

using testing_pc::Entry;
using Sector = std::vector<uint8_t>;

constexpr uint64_t kSectors = 4096ull * 16 * 63;  // the drive's own geometry
const std::string kOldBios = "1024/16/63";
const std::string kLbaBios = "1024/64/63";
const std::string kIdentify = "4096/16/63";
// Large translation of 4096/16/63: 1024 cylinders of 64 heads.
constexpr uint32_t kTranslationTotal = 1023u * 64 * 63 - 63;
constexpr uint32_t kTranslatedCapacity = 1024u * 64 * 63;

Sector ReadSectors(const std::string& image, uint64_t lba, uint64_t count = 1) {
  Sector data(count * 512);
  FILE* f = std::fopen(image.c_str(), "rb");
  if (!f) return {};
  std::fseek(f, static_cast<long>(lba * 512), SEEK_SET);
  data.resize(std::fread(data.data(), 1, data.size(), f));
  std::fclose(f);
  return data;
}

void WriteSectorOf(const std::string& image, uint64_t lba, const Sector& data) {
  FILE* f = std::fopen(image.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(lba * 512), SEEK_SET);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

Sector Bytes(const PartitionRecord& rec) { return {rec.begin(), rec.end()}; }

// What the stand-in tool puts before the partition table of sector 1.
void PutStandInCode(PartitionRecord& rec, uint8_t flag) {
  std::fill(rec.begin(), rec.begin() + 446, 0);
  const uint8_t start[] = {0xFA, 0xF4, 0xEB, 0xFD};
  std::copy(start, start + 4, rec.begin());
  std::memcpy(rec.data() + 421, "Micro House Int'l", 17);
  rec[445] = flag;
}

// Sector 1 after BEZ: the overlay's loader, entry 1 of type 55h to the end of
// the old BIOS geometry, sized by the translation.
PartitionRecord EzSector1() {
  PartitionRecord rec = testing_pc::SignedRecord();
  PutStandInCode(rec, 0x00);  // the flag byte cleared after the tool ran
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x55, 15, 1023, 63, 63, kTranslationTotal});
  return rec;
}

// The driver sector: the stand-in's jump and signature, then the
// configuration the build filled in for drive 0 (4096/16/63 as 1024/64/63).
PartitionRecord DriverSector() {
  PartitionRecord rec{};
  const char head[] = "\xEB\x3C\x90" "AERMH13V2 ";
  std::memcpy(rec.data(), head, 13);
  const uint8_t table[15] = {0x00, 0x04, 64, 0xA0, 63, 0, 0, 0, 0x08, 0x00, 0x10, 16, 0, 0, 63};
  std::memcpy(rec.data() + 13, table, 15);
  uint8_t sum = 0;
  for (uint8_t b : table) sum = static_cast<uint8_t>(sum + b);
  rec[28] = sum;
  rec[77] = 1;           // drives present
  rec[78] = rec[79] = 1;  // drive 0 has more than 16 translated heads
  rec[80] = 0x10;        // drive 0 transfers several sectors at once
  rec[84] = 64 / 32;
  rec[89] = 1;
  rec[93] = 1;
  rec[96] = 1;
  return rec;
}

// Sector 2 after B with the overlay loaded: the built-in loader and one
// active FAT16 partition over the translated geometry.
PartitionRecord DosSector2() {
  PartitionRecord rec = testing_pc::SignedRecord();
  std::copy(MasterBootTemplate, MasterBootTemplate + 224, rec.begin());
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x06, 63, 1023, 63, 63, kTranslatedCapacity - 63});
  return rec;
}

// Every sector of the first track: those listed, all others zero.
void ExpectFirstTrack(const std::string& image, const std::map<uint64_t, PartitionRecord>& listed,
                      const char* step) {
  SCOPED_TRACE(step);
  const Sector track = ReadSectors(image, 0, 63);
  ASSERT_EQ(track.size(), 63u * 512);
  for (uint64_t lba = 0; lba < 63; ++lba) {
    Sector got(track.begin() + static_cast<long>(lba * 512), track.begin() + static_cast<long>(lba * 512 + 512));
    auto it = listed.find(lba);
    EXPECT_EQ(got, it == listed.end() ? Sector(512, 0) : Bytes(it->second)) << "sector " << lba + 1;
  }
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(EzDriveLifeCycle, BuildPartitionFormatConvertAndBoot) {
  if (!testing_pc::RequireTools({"sfdisk", "mkfs.fat", "fsck.fat", "dd", "qemu", "nasm"}))
    GTEST_SKIP() << "disk tools or QEMU missing";
  const std::string dir = testing_pc::TempDir();
  const std::string image = dir + "/ez.img";
  ASSERT_TRUE(testing_pc::SizeFile(image, kSectors * 512));
  const std::string tool = dir + "/EZ.EXE";
  std::filesystem::copy_file(PIRKEL_SOURCE_DIR "/tests/fixtures/ez_overlay_stand_in.sh", tool);
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  const std::string enters(40, '\n');

  // 1. BEZ on the old BIOS: the detected geometry confirmed, both STOP
  //    questions answered, the tool run, the restart.
  testing_pc::BinaryResult r =
      testing_pc::RunBinary({"--disk", image, "--chs", kOldBios, "--identify", kIdentify, "0", "BEZ"},
                            "Y" + enters + "YES" + enters + "YES" + enters, dir);
  EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "     Total Sectors : 4,124,673 (available from this translation.)")) << r.out;
  EXPECT_TRUE(Has(r.out, "EZ /MBR successful...")) << r.out;
  EXPECT_TRUE(Has(r.out, "Driver AERMH13V2  = EZ-Drive version v5.x")) << r.out;
  EXPECT_TRUE(Has(r.out, "Partition Table written to Sector 2 on Drive 0")) << r.out;
  ExpectFirstTrack(image, {{0, EzSector1()}, {1, testing_pc::SignedRecord()}, {3, DriverSector()}}, "after BEZ");

  // 2. B with the overlay in memory: sector 1 reaches sector 2, the BIOS
  //    shows the translated geometry; no boot record yet, so the capacity.
  r = testing_pc::RunBinary(
      {"--disk", image, "--chs", kOldBios, "--identify", kIdentify, "--resident", "ezdrive", "0", "B"},
      "YES" + enters + "YES" + enters, dir);
  EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Micro House EZ-Drive ver.")) << r.out;
  EXPECT_TRUE(Has(r.out, " BIOS CHS : 1024  64  63")) << r.out;
  EXPECT_TRUE(Has(r.out, "Boot Record and Partition Table written to Sector 1 on Drive 0")) << r.out;
  ExpectFirstTrack(image, {{0, EzSector1()}, {1, DosSector2()}, {3, DriverSector()}}, "after B");

  // 3. The DOS partition formatted where its entry puts it.
  bool ok = false;
  testing_pc::Shell("mkfs.fat --offset=63 --mbr=n -F 16 -s 64 -h 63 -g 64/63 -D 0x80 -M 0xF8 -i 0EE2DA7A "
                    "-n EZLBA '" + image + "' " + std::to_string((kTranslatedCapacity - 63) / 2) +
                        " >/dev/null 2>&1",
                    &ok);
  ASSERT_TRUE(ok) << "mkfs.fat";
  ExpectFirstTrack(image, {{0, EzSector1()}, {1, DosSector2()}, {3, DriverSector()}}, "after mkfs.fat");

  // 4. On a BIOS with LBA support the display finds the installation, then
  //    EZ2LBA moves sector 2 behind the loader into sector 1.
  r = testing_pc::RunBinary({"--disk", image, "--chs", kLbaBios, "0", "EZ2LBA"}, enters + "YES" + enters, dir);
  EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "   Partition Type : 55h - Micro House EZ-Drive non-DOS partition")) << r.out;
  EXPECT_TRUE(Has(r.out, "Driver AERMH13V2  = EZ-Drive version v5.x")) << r.out;
  EXPECT_TRUE(Has(r.out, "Now the DOS partition on sector 2:")) << r.out;
  EXPECT_TRUE(Has(r.out, "DOS boot record is valid using start sector number 63")) << r.out;
  EXPECT_FALSE(Has(r.out, "Are you sure that EZ Drive was used?")) << r.out;
  EXPECT_TRUE(Has(r.out, "Boot Record and Partition Table written to Sector 1 on Drive 0")) << r.out;
  PartitionRecord converted = DosSector2();
  std::fill(converted.begin() + 224, converted.begin() + 446, 0);
  ExpectFirstTrack(image, {{0, converted}, {1, DosSector2()}, {3, DriverSector()}}, "after EZ2LBA");
  EXPECT_EQ(testing_pc::ReadFile(dir + "/OLD0MBR.MBR"), Bytes(EzSector1()));

  // The final table as sfdisk reads it, and the volume as fsck.fat sees it.
  const std::string dump = testing_pc::Shell("sfdisk --dump '" + image + "' 2>/dev/null", &ok);
  ASSERT_TRUE(ok) << dump;
  std::string line = dump.substr(dump.find(" : ") + 3);
  line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
  EXPECT_EQ(line, "start=63,size=" + std::to_string(kTranslatedCapacity - 63) + ",type=6,bootable\n") << dump;
  const std::string part = dir + "/part.img";
  testing_pc::Shell("dd if='" + image + "' of='" + part + "' bs=4M iflag=skip_bytes,count_bytes skip=" +
                        std::to_string(63 * 512) + " count=" + std::to_string((kTranslatedCapacity - 63) * 512ull) +
                        " conv=sparse status=none",
                    &ok);
  ASSERT_TRUE(ok);
  const std::string fsck = testing_pc::Shell("fsck.fat -n '" + part + "' 2>&1", &ok);
  EXPECT_TRUE(ok) << fsck;
  std::filesystem::remove(part);

  // 5. The converted disk boots through the built-in loader into a test boot
  //    sector put over the volume's first sector.
  std::string error;
  std::vector<uint8_t> probe = qemu_boot::Assemble(PIRKEL_SOURCE_DIR "/tests/fixtures/probe_boot.asm", error);
  ASSERT_EQ(probe.size(), 512u) << error;
  std::memcpy(probe.data() + 0x1F0, "EZ-LBA  ", 8);
  WriteSectorOf(image, 63, probe);
  qemu_boot::Boot boot;
  boot.image = image;
  boot.geometry = {1024, 16, 63};
  boot.stop_texts = {"Invalid partition table", "Error loading operating system", "Missing operating system",
                     "No bootable device."};
  qemu_boot::Outcome out = qemu_boot::BootAll({boot})[0];
  ASSERT_EQ(out.error, "");
  EXPECT_TRUE(out.exited) << qemu_boot::ScreenText(out);
  EXPECT_EQ(out.exit_status, 3);  // partition 1
  EXPECT_EQ(out.serial,
            "PROBE CS=0000 IP=7C00 DS=0000 SI=07BE BP=07BE DL=80 N=1 "
            "E= 80 01 01 00 06 3F FF FF 3F 00 00 00 C1 FF 3E 00 T=EZ-LBA  \r\n");
}

}  // namespace
