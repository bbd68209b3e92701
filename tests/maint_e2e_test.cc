// The writing operations run by the real binary on disk image files: the
// table read back with sfdisk, and the written master boot loader booted
// under QEMU.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "maint/boot_loader.h"
#include "tests/qemu_boot.h"
#include "tests/test_machine.h"

namespace {

using testing_pc::RunBinary;

// The image size, the --chs option and the disk QEMU presents all use this geometry. They have to
// agree, since the head, cylinder and sector fields of the entries fit no other.
constexpr int kCylinders = 100, kHeads = 16, kSectors = 63;
// 50 * 16 * 63 = 50400, half of the 100800 sectors: partition 1 runs from sector 63 up to here,
// partition 2 takes the other half.
constexpr uint32_t kSecondStart = 50 * kHeads * kSectors;  // 50-0-1
const char kChs[] = "100/16/63";

// Two partitions, the second active, old boot code and a disk identifier.
PartitionRecord ImageRecord() {
  PartitionRecord rec = testing_pc::SignedRecord();
  // The 11-character text repeats up to byte 439, so remains of the old loader can be told from
  // the zeros MBR has to leave.
  for (int i = 0; i < 440; ++i) rec[static_cast<size_t>(i)] = static_cast<uint8_t>("OLD LOADER "[i % 11]);
  // Stored low byte first: 78 56 34 12 is what sfdisk prints as 0x12345678.
  const uint8_t id[4] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(rec.data() + 440, id, 4);
  // The fields are status, start head, cylinder and sector, type, end head, cylinder and sector,
  // first sector, length. Entry 1 covers sectors 63 to 50399, so its length is 50400 - 63 = 50337.
  testing_pc::SetEntry(rec, 1, {0x00, 1, 0, 1, 0x06, 15, 49, 63, 63, kSecondStart - 63});
  testing_pc::SetEntry(rec, 2, {0x80, 0, 50, 1, 0x07, 15, 99, 63, kSecondStart, kSecondStart});
  return rec;
}

// A short read shrinks the result, so comparing it with a full-sized vector also catches an image
// that is too small. An image that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadSectors(const std::string& image, uint64_t lba, uint64_t count = 1) {
  std::vector<uint8_t> data(count * 512);
  FILE* f = std::fopen(image.c_str(), "rb");
  if (!f) return {};
  std::fseek(f, static_cast<long>(lba * 512), SEEK_SET);
  data.resize(std::fread(data.data(), 1, data.size(), f));
  std::fclose(f);
  return data;
}

void WriteSectorOf(const std::string& image, uint64_t lba, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(image.c_str(), "r+b");
  // A failed ASSERT_NE returns from this helper only; the calling test is marked failed but goes
  // on.
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(lba * 512), SEEK_SET);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// A sparse image of the whole disk holding ImageRecord() in sector 1.
std::string MakeImage() {
  std::string path = testing_pc::TempDir() + "/disk.img";
  PartitionRecord rec = ImageRecord();
  testing_pc::WriteFile(path, std::vector<uint8_t>(rec.begin(), rec.end()));
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (f) {
    // One zero at the last byte, offset 100800 * 512 - 1 = 51609599, stretches the file to the
    // full disk size; the skipped range reads as zeros.
    std::fseek(f, long{kCylinders} * kHeads * kSectors * 512 - 1, SEEK_SET);
    std::fputc(0, f);
    std::fclose(f);
  }
  return path;
}

// The partition lines of `sfdisk --dump`, device names and blanks dropped.
std::vector<std::string> SfdiskPartitions(const std::string& image, std::string* labelId = nullptr) {
  std::string out_path = image + ".dump";
  std::string cmd = "sfdisk --dump '" + image + "' > '" + out_path + "' 2>/dev/null";
  std::vector<std::string> parts;
  // The list is empty both when sfdisk fails and when it prints no partition. labelId keeps its
  // old value unless a label-id line is seen.
  if (std::system(cmd.c_str()) != 0) return parts;
  std::string text = testing_pc::ReadText(out_path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind("label-id: ", 0) == 0 && labelId) *labelId = line.substr(10);
    // Partition lines have a blank on both sides of the colon; header lines such as "label-id: "
    // do not and are skipped. "start= 63, size= 50337, type=6" then becomes
    // "start=63,size=50337,type=6".
    size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string fields;
    for (char c : line.substr(colon + 3))
      if (c != ' ') fields += c;
    parts.push_back(fields);
  }
  return parts;
}

// Runs ACTIVE and then MBR on one image and checks after each both sfdisk's view of the table and
// the exact bytes of sector 0. The boot at the end needs the results of both: entry 1 active and
// the new loader in place.
TEST(MaintenanceOnImages, ActiveThenMbrKeepTheTableAndBootTheActivePartition) {
  if (!testing_pc::RequireTools({"sfdisk", "qemu", "nasm"})) GTEST_SKIP() << "sfdisk, QEMU or nasm not found";
  const std::string image = MakeImage();
  std::string labelId;
  ASSERT_EQ(SfdiskPartitions(image, &labelId),
            (std::vector<std::string>{"start=63,size=50337,type=6", "start=50400,size=50400,type=7,bootable"}));
  EXPECT_EQ(labelId, "0x12345678");

  // Boot sectors that tell which partition was started.
  std::string error;
  std::vector<uint8_t> probe =
      qemu_boot::Assemble(PIRKEL_SOURCE_DIR "/tests/fixtures/probe_boot.asm", error);
  ASSERT_EQ(probe.size(), 512u) << error;
  // The tag takes bytes 1F0h to 1F7h, clear of the signature at 1FEh. It comes back as T= in the
  // serial text and so names the partition that was loaded.
  std::memcpy(probe.data() + 0x1F0, "ENTRY-1 ", 8);
  WriteSectorOf(image, 63, probe);
  std::memcpy(probe.data() + 0x1F0, "ENTRY-2 ", 8);
  WriteSectorOf(image, kSecondStart, probe);

  testing_pc::BinaryResult r = RunBinary({"--disk", image, "--chs", kChs, "0", "ACTIVE"}, "YES");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("First partition set active on Drive 0"), std::string::npos) << r.out;
  EXPECT_EQ(SfdiskPartitions(image, &labelId),
            (std::vector<std::string>{"start=63,size=50337,type=6,bootable", "start=50400,size=50400,type=7"}));
  PartitionRecord expected = ImageRecord();
  // 446 and 462 = 446 + 16 are the status bytes of entries 1 and 2. No other byte may differ, old
  // loader and disk identifier included.
  expected[446] = 0x80;
  expected[462] = 0x00;
  EXPECT_EQ(ReadSectors(image, 0), std::vector<uint8_t>(expected.begin(), expected.end()));

  r = RunBinary({"--disk", image, "--chs", kChs, "0", "MBR"}, "YES");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("DOS Master Boot Record refreshed on Drive 0"), std::string::npos) << r.out;
  EXPECT_EQ(SfdiskPartitions(image, &labelId),
            (std::vector<std::string>{"start=63,size=50337,type=6,bootable", "start=50400,size=50400,type=7"}));
  EXPECT_EQ(labelId, "0x00000000") << "bytes 440..445 are cleared with the rest of the code area";
  // MBR replaces the whole area before the table: 224 bytes of template, then 222 zeros up to byte
  // 445. Bytes 446 to 511 stay as ACTIVE left them.
  std::copy(MasterBootTemplate, MasterBootTemplate + 224, expected.begin());
  std::fill(expected.begin() + 224, expected.begin() + 446, 0);
  EXPECT_EQ(ReadSectors(image, 0), std::vector<uint8_t>(expected.begin(), expected.end()));

  qemu_boot::Boot boot;
  boot.image = image;
  boot.geometry = {kCylinders, kHeads, kSectors};
  // Texts of a boot that failed: seeing one ends the run soon after, instead of at the time limit.
  boot.stop_texts = {"Invalid partition table", "Error loading operating system", "Missing operating system",
                     "No bootable device."};
  qemu_boot::Outcome out = qemu_boot::BootAll({boot})[0];
  ASSERT_EQ(out.error, "");
  EXPECT_TRUE(out.exited) << qemu_boot::ScreenText(out);
  // QEMU's debug exit device turns a written value v into exit status 2 * v + 1, so 3 means v = 1.
  EXPECT_EQ(out.exit_status, 3);  // partition 1
  // The E= bytes are entry 1 as ACTIVE left it: 80 active, start head 1, sector 1, cylinder 0,
  // type 06, end head 0Fh, sector 3Fh, cylinder 31h = 49, then, low byte first, start 3Fh = 63 and
  // length C4A1h = 50337.
  EXPECT_EQ(out.serial,
            "PROBE CS=0000 IP=7C00 DS=0000 SI=07BE BP=07BE DL=80 N=1 "
            "E= 80 01 01 00 06 0F 3F 31 3F 00 00 00 A1 C4 00 00 T=ENTRY-1 \r\n");
}

// Writes a record from a file over the disk's own and checks that the old one was kept in a file.
// The second half types the same keys for a record without the signature, which has to be turned
// away before the drive is asked for.
TEST(MaintenanceOnImages, WriteOfASavedRecordBacksUpAndRestarts) {
  if (!testing_pc::RequireTools({"sfdisk"})) GTEST_SKIP() << "sfdisk not found";
  const std::string image = MakeImage();
  const std::string dir = testing_pc::TempDir();
  // The saved record: one FAT16 partition over the whole disk, active.
  PartitionRecord saved = testing_pc::SignedRecord();
  std::copy(MasterBootTemplate, MasterBootTemplate + 224, saved.begin());
  // The length is 100800 - 63 = 100737 sectors, the disk without its first track; sfdisk has to
  // report the same number below.
  testing_pc::SetEntry(saved, 1, {0x80, 1, 0, 1, 0x06, 15, 99, 63, 63, 2 * kSecondStart - 63});
  testing_pc::WriteFile(dir + "/SAVED.MBR", std::vector<uint8_t>(saved.begin(), saved.end()));

  // Enter for any pause of the display (ignored at the drive prompt), drive
  // 0, Enter for the backup's pause, YES; the restart takes the dry input.
  testing_pc::BinaryResult r =
      RunBinary({"--disk", image, "--chs", kChs, "/saved.mbr", "WRITE"}, "\n\n\n\n0\nYES", dir);
  EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
  EXPECT_NE(r.err.find("restarts (warm start)"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Boot Record and Partition Table written to Sector 1 on Drive 0 using SAVED.MBR\n"
                       "Remove the floppy and press a key to REBOOT the computer ..."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadSectors(image, 0), std::vector<uint8_t>(saved.begin(), saved.end()));
  EXPECT_EQ(SfdiskPartitions(image), (std::vector<std::string>{"start=63,size=100737,type=6,bootable"}));
  PartitionRecord old = ImageRecord();
  EXPECT_EQ(testing_pc::ReadFile(dir + "/OLD0MBR.MBR"), std::vector<uint8_t>(old.begin(), old.end()));

  // A saved record without the signature is shown but never written.
  saved[510] = saved[511] = 0;
  testing_pc::WriteFile(dir + "/NOSIG.MBR", std::vector<uint8_t>(saved.begin(), saved.end()));
  const std::vector<uint8_t> before = ReadSectors(image, 0);
  r = RunBinary({"--disk", image, "--chs", kChs, "/NOSIG.MBR", "WRITE"}, "\n\n\n\n0\nYES", dir);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("To which drive"), std::string::npos) << r.out;
  EXPECT_EQ(ReadSectors(image, 0), before);
}

// The sample disk through every writing operation: D saves its record,
// ACTIVE, MBR and ZAP change it, WRITE puts the saved record back.
TEST(MaintenanceOnImages, SampleImageThroughEveryOperation) {
  if (!testing_pc::RequireTools({"sfdisk"})) GTEST_SKIP() << "sfdisk not found";
  const std::string dir = testing_pc::TempDir();
  const std::string image = dir + "/sample.img";
  ASSERT_EQ(std::system(("'" + std::string(PIRKEL_MAKE_SAMPLE) + "' '" + image + "'").c_str()), 0);
  const std::vector<uint8_t> original = ReadSectors(image, 0);
  const std::vector<std::string> table = SfdiskPartitions(image);
  // One partition is required here, because comparing two empty lists later would pass without
  // proving anything.
  ASSERT_EQ(table.size(), 1u);
  const std::string enters(8, '\n');  // pauses, and an empty name at the rename offer

  testing_pc::BinaryResult r = RunBinary({"--disk", image, "0", "D"}, enters, dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(testing_pc::ReadFile(dir + "/PIRKEL.MBR"), original);

  // The partition is active already, so setting it again has to leave the very same sector.
  r = RunBinary({"--disk", image, "0", "ACTIVE"}, "YES", dir);
  EXPECT_NE(r.out.find("Partition found already active."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("First partition set active on Drive 0"), std::string::npos) << r.out;
  EXPECT_EQ(ReadSectors(image, 0), original);

  r = RunBinary({"--disk", image, "0", "MBR"}, "YES", dir);
  EXPECT_NE(r.out.find("DOS Master Boot Record refreshed on Drive 0"), std::string::npos) << r.out;
  EXPECT_EQ(SfdiskPartitions(image), table);
  std::vector<uint8_t> refreshed = original;
  std::copy(MasterBootTemplate, MasterBootTemplate + 224, refreshed.begin());
  std::fill(refreshed.begin() + 224, refreshed.begin() + 446, 0);
  EXPECT_EQ(ReadSectors(image, 0), refreshed);

  // ZAP asks twice: for YES, then for a single Y.
  r = RunBinary({"--disk", image, "0", "ZAP"}, "YESY", dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Boot track is erased."), std::string::npos) << r.out;
  EXPECT_EQ(ReadSectors(image, 0, 63), std::vector<uint8_t>(63 * 512, 0));
  EXPECT_TRUE(SfdiskPartitions(image).empty());

  // WRITE starts from the erased disk, so the table can come back only from the file D saved, and
  // the backup made on the way is 512 zeros.
  r = RunBinary({"--disk", image, "/PIRKEL.MBR", "WRITE"}, enters + "0\nYES", dir);
  EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
  EXPECT_NE(r.err.find("restarts (warm start)"), std::string::npos) << r.err;
  EXPECT_EQ(ReadSectors(image, 0), original);
  EXPECT_EQ(SfdiskPartitions(image), table);
  EXPECT_EQ(testing_pc::ReadFile(dir + "/OLD0MBR.MBR"), std::vector<uint8_t>(512, 0));
}

TEST(MaintenanceOnImages, RefusalsAndReadOnlyLeaveTheImage) {
  const std::string image = MakeImage();
  // The operations touch the first track at most; two tracks are compared.
  const std::vector<uint8_t> before = ReadSectors(image, 0, 2 * kSectors);
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    int exit_code;
    const char* says;
  };
  // The keys stop each operation at a different point: no input, a plain N, Escape, a word that
  // goes wrong at its third letter (YEP), or a refusal at a later question (YESN). The read-only
  // cases answer every question with consent, so they get as far as the write and show how its
  // failure is reported; of these only ZAP ends with exit code 1.
  const Case cases[] = {
      {{"0", "ACTIVE"}, "", 0, "Nothing done...."},
      {{"0", "ACTIVE"}, "N", 0, "Nothing done...."},
      {{"0", "MBR"}, "\x1b", 0, "Nothing done...."},
      {{"0", "MBR"}, "YEP", 0, "Nothing done...."},
      {{"0", "ZAP"}, "YES", 0, "Nothing done...."},
      {{"0", "ZAP"}, "YESN", 0, "Nothing done...."},
      {{"0", "WRITE"}, "", 0, "Nothing done...."},
      {{"0", "WRITE"}, "0\nN", 0, "Nothing done...."},
      {{"--read-only", "0", "ACTIVE"}, "YES", 0, "\nor Anti-Virus protection needs to temporarily disabled\nduring this procedure.\nNothing done...."},
      {{"--read-only", "0", "MBR"}, "YES", 0, "\nor Anti-Virus protection needs to temporarily disabled\nduring this procedure.\nNothing done...."},
      {{"--read-only", "0", "ZAP"}, "YESY", 1, "Error writing to drive 0"},
      {{"0", "B"}, "YES" + std::string(8, '\n') + "N", 0, "(YES/N) N\nNothing done...."},
      {{"--read-only", "0", "B"}, "YES" + std::string(8, '\n') + "YES", 0,
       "\nor Anti-Virus protection needs to temporarily disabled\nduring this procedure."},
      {{"0", "BEZ"}, "Y", 0, "for this option to proceed.  Option disabled...\n\nNothing done...."},
      {{"0", "UEZ7"}, "YES", 0, "for this option to proceed.  Option disabled...\n\nNothing done...."},
      {{"0", "EZ2LBA"}, std::string(12, '\n') + "N", 0, "(Y/N) N\nNothing done...."},
      {{"--read-only", "0", "EZ2LBA"}, std::string(12, '\n') + "Y" + std::string(12, '\n') + "YES", 0,
       "\nor Anti-Virus protection needs to temporarily disabled\nduring this procedure."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--disk", image, "--chs", kChs};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back() + " " + args[args.size() - 2] + " keys " + c.keys);
    testing_pc::BinaryResult r = RunBinary(args, c.keys, testing_pc::TempDir());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // EXPECT_TRUE on the comparison keeps a failure from printing two vectors of 126 * 512 = 64512
    // bytes.
    EXPECT_TRUE(ReadSectors(image, 0, 2 * kSectors) == before);
  }
}

TEST(MaintenanceOnImages, ZapErasesTheFirstTrackOnly) {
  const std::string image = MakeImage();
  const std::vector<uint8_t> marker(512, 0xA5);
  // Sectors 0 to 62 are the first track. The marker in 63, the sector right behind it, shows an
  // erase that runs one sector too far.
  for (uint64_t lba = 1; lba <= 63; ++lba) WriteSectorOf(image, lba, marker);
  testing_pc::BinaryResult r = RunBinary({"--disk", image, "--chs", kChs, "0", "ZAP"}, "YESY");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Boot track is erased."), std::string::npos) << r.out;
  for (uint64_t lba = 0; lba < 63; ++lba) EXPECT_EQ(ReadSectors(image, lba), std::vector<uint8_t>(512, 0)) << lba;
  EXPECT_EQ(ReadSectors(image, 63), marker) << "head 1 sector 1 stays";
  if (testing_pc::HaveTool("sfdisk")) {
    EXPECT_TRUE(SfdiskPartitions(image).empty());
  }
}

}  // namespace
