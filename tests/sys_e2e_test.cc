// SYS through the real binary on a disk image whose volume mkfs.fat made and
// a floppy that mtools filled, checked with fsck.fat and mtools, and booted
// under QEMU through the master boot loader and the test boot record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/fat_fixtures.h"
#include "tests/qemu_boot.h"
#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace {

using testing_pc::BinaryResult;
using testing_pc::FatFixtures;
using testing_pc::MtoolsCommand;
using testing_pc::ReadFile;
using testing_pc::RunBinary;
using testing_pc::Shell;
using testing_pc::VolumeSpec;
using testing_pc::WriteFile;

constexpr uint64_t kBoot = testing_pc::kFixtureVolumeOffset;  // byte offset of the boot record
const char* const kChs = "40/16/63";

uint16_t Get16(const std::vector<uint8_t>& v, uint64_t at) { return static_cast<uint16_t>(v[at] | (v[at + 1] << 8)); }

// Byte offset of the volume's root directory in the disk image.
uint64_t RootOffset(const std::vector<uint8_t>& disk) {
  uint64_t sectors = 63 + Get16(disk, kBoot + 14) + uint64_t{disk[kBoot + 16]} * Get16(disk, kBoot + 22);
  return sectors * 512;
}
unsigned RootEntries(const std::vector<uint8_t>& disk) { return Get16(disk, kBoot + 17); }

// The 11-byte names of the root entries in use, in order.
std::vector<std::string> RootNames(const std::vector<uint8_t>& disk) {
  std::vector<std::string> names;
  uint64_t root = RootOffset(disk);
  for (unsigned i = 0; i < RootEntries(disk); ++i) {
    const uint8_t* e = &disk[root + i * 32];
    if (e[0] == 0) break;
    if (e[0] != 0xE5) names.emplace_back(reinterpret_cast<const char*>(e), 11);
  }
  return names;
}

// A zero-length file's entry at root index `index`.
void PutRootEntry(std::vector<uint8_t>& disk, unsigned index, const std::string& name11) {
  uint8_t* e = &disk[RootOffset(disk) + index * 32];
  std::memset(e, 0, 32);
  std::memcpy(e, name11.data(), 11);
  e[11] = 0x20;
  e[24] = 0x21;  // 1 January 1980
}

// "F00042  TXT": the 11-byte name of filler entry `i`.
std::string FillerName(unsigned i) {
  std::string digits = std::to_string(100000 + i).substr(1);
  return "F" + digits + "  TXT";
}

BinaryResult RunSys(const std::string& disk, const std::string& floppy, const std::string& keys = "",
                 std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--disk", disk, "--chs", kChs};
  if (!floppy.empty()) args.insert(args.end(), {"--floppy", floppy});
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"0", "SYS"});
  return RunBinary(args, keys);
}

bool FsckClean(const std::string& disk, std::string& report) {
  std::string volume = disk + ".volume";
  if (!testing_pc::ExtractVolume(disk, volume)) return false;
  bool ok = false;
  report = Shell("fsck.fat -n " + volume + " 2>&1", &ok);
  return ok;
}

std::string Mdir(const std::string& disk, const std::string& dir = "") {
  return Shell(MtoolsCommand("mdir -a -i " + VolumeSpec(disk) + " ::" + dir));
}

// Lines the run writes from the boot record check to the copies.
const char* const kSysLines =
    "Active partition found.\n"
    "\n"
    "DOS boot record is valid using bios sector number 63\n"
    "System files from DBR : IO.SYS  MSDOS.SYS\n"
    "\n"
    "A:\\COMMAND.COM found. Bootable floppy\n"
    "IO.SYS  Copy was OK\n"
    "MSDOS.SYS  Copy was OK\n"
    "DRVSPACE.BIN  Copy was OK\n"
    "COMMAND.COM  Copy was OK\n";

class Sys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_pc::FatToolsPresent()) GTEST_SKIP() << "FAT tools missing";
    fx_ = testing_pc::MakeFatFixtures();
    ASSERT_TRUE(fx_.ok);
  }
  FatFixtures fx_;
};

TEST_F(Sys, MakesTheVolumeBootableAsTheToolsSeeIt) {
  const std::vector<uint8_t> floppy_before = ReadFile(fx_.floppy), disk_before = ReadFile(fx_.disk);
  ASSERT_EQ(RootNames(disk_before), (std::vector<std::string>{"HARDDISK123", "CONFIG  SYS", "DOS        "}));
  BinaryResult r = RunSys(fx_.disk, fx_.floppy);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(kSysLines), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Nothing done"), std::string::npos) << r.out;

  // The floppy ends as it began: each source got its attributes back.
  EXPECT_TRUE(ReadFile(fx_.floppy) == floppy_before);
  const std::vector<uint8_t> disk = ReadFile(fx_.disk);
  // The boot record's drive field read 80h 00h: it was not written.
  EXPECT_TRUE(std::equal(disk.begin() + kBoot, disk.begin() + kBoot + 512, disk_before.begin() + kBoot));
  // The two system files first; every other entry once.
  std::vector<std::string> names = RootNames(disk);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "IO      SYS");
  EXPECT_EQ(names[1], "MSDOS   SYS");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"COMMAND COM", "CONFIG  SYS", "DOS        ", "DRVSPACEBIN", "HARDDISK123",
                                             "IO      SYS", "MSDOS   SYS"}));

  std::string report;
  EXPECT_TRUE(FsckClean(fx_.disk, report)) << report;
  std::string listing = Mdir(fx_.disk);
  for (const char* line : {"IO       SYS     40000 1994-05-31   6:22", "MSDOS    SYS      1234 1994-05-31   6:22",
                           "DRVSPACE BIN      2048 1995-01-02   3:04", "COMMAND  COM     54645 1994-05-31   6:22",
                           "Volume in drive : is HARDDISK123"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  std::string attrs = Shell(MtoolsCommand("mattrib -i " + VolumeSpec(fx_.disk) + " ::*"));
  for (const char* line : {"  A  SHR     ::/IO.SYS\n", "  A  SHR     ::/MSDOS.SYS\n", "  A  SHR     ::/DRVSPACE.BIN\n",
                           "  A          ::/COMMAND.COM\n"})
    EXPECT_NE(attrs.find(line), std::string::npos) << line << attrs;
  for (const char* name : {"IO.SYS", "MSDOS.SYS", "DRVSPACE.BIN", "COMMAND.COM"}) {
    std::vector<uint8_t> want = ReadFile(fx_.files + "/" + name);
    std::string back = Shell(MtoolsCommand("mtype -i " + VolumeSpec(fx_.disk) + " ::" + name));
    EXPECT_TRUE(back == std::string(want.begin(), want.end())) << name;
  }
}

TEST_F(Sys, FilesInOrderAskFirstAndNLeavesEverything) {
  ASSERT_EQ(RunSys(fx_.disk, fx_.floppy).exit_code, 0);
  const std::vector<uint8_t> after_first = ReadFile(fx_.disk);
  BinaryResult r = RunSys(fx_.disk, fx_.floppy, "N");
  EXPECT_NE(r.out.find("System files from DBR : IO.SYS  MSDOS.SYS\n\nFiles are in order.\n"
                       "Do you still want to sys the drive? YES/N N\n\nNothing done....\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(ReadFile(fx_.disk) == after_first);
  // YES copies again; each file is found at its own place and the root's
  // first sector is written back as it was.
  r = RunSys(fx_.disk, fx_.floppy, "YES");
  EXPECT_NE(r.out.find("Do you still want to sys the drive? YES/N YES\nA:\\COMMAND.COM found. Bootable floppy\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("COMMAND.COM  Copy was OK\n"), std::string::npos) << r.out;
  const std::vector<uint8_t> after_second = ReadFile(fx_.disk);
  const uint64_t root = RootOffset(after_first);
  EXPECT_TRUE(std::equal(after_first.begin() + root, after_first.begin() + root + 512, after_second.begin() + root));
  std::string report;
  EXPECT_TRUE(FsckClean(fx_.disk, report)) << report;
}

// Drive 1 is served through D:; a drive field reading 80h 01h becomes 80h 00h.
TEST_F(Sys, SecondDiskThroughDAndTheDriveFieldMended) {
  std::vector<uint8_t> disk = ReadFile(fx_.disk);
  disk[kBoot + 0x25] = 0x01;
  WriteFile(fx_.disk, disk);
  const std::string other = testing_pc::TempDir() + "/other.img";
  WriteFile(other, std::vector<uint8_t>(1 << 20));
  BinaryResult r = RunBinary({"--disk", other, "--disk", fx_.disk, "--chs", kChs, "--floppy", fx_.floppy, "1", "SYS"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(kSysLines), std::string::npos) << r.out;
  const std::vector<uint8_t> after = ReadFile(fx_.disk);
  EXPECT_EQ(after[kBoot + 0x24], 0x80);
  EXPECT_EQ(after[kBoot + 0x25], 0x00);
  disk[kBoot + 0x25] = 0x00;
  EXPECT_TRUE(std::equal(after.begin() + kBoot, after.begin() + kBoot + 512, disk.begin() + kBoot));
  EXPECT_EQ(RootNames(after)[0], "IO      SYS");
  EXPECT_TRUE(ReadFile(other) == std::vector<uint8_t>(1 << 20));
}

// Refusals before anything is copied, and the read-only machine.
TEST_F(Sys, RefusalsWriteNothing) {
  const std::vector<uint8_t> pristine = ReadFile(fx_.disk), floppy = ReadFile(fx_.floppy);
  struct Case {
    const char* what;
    void (*mend)(std::vector<uint8_t>& disk);
    bool with_floppy;
    std::vector<std::string> extra;
    const char* text;
    int exit_code;
  };
  const Case cases[] = {
      {"no floppy in A:", nullptr, false, {},
       "\nCannot find A:\\COMMAND.COM file required to make the drive bootable.\n\nNothing done....\n", 0},
      {"boot record counts other hidden sectors",
       [](std::vector<uint8_t>& d) { d[kBoot + 0x1C] = 0; },
       true, {},
       "Partition 1 starts at sector 63 and its boot record counts 0 hidden sectors;\n"
       "the boot record at sector 63 is not that of drive C:.\n\nNothing done....\n",
       0},
      {"entry 1 starts elsewhere",
       [](std::vector<uint8_t>& d) { d[446 + 8] = 64; },
       true, {},
       "Partition 1 starts at sector 64 and its boot record counts 63 hidden sectors;\n"
       "the boot record at sector 63 is not that of drive C:.\n\nNothing done....\n",
       0},
      {"an extended partition", [](std::vector<uint8_t>& d) { d[446 + 4] = 0x05; }, true, {},
       "\nExtended partition type cannot be bootable.\n\nNothing done....\n", 0},
      {"a one-FAT boot record", [](std::vector<uint8_t>& d) { d[kBoot + 16] = 1; }, true, {},
       "\nDOS boot record is not valid using bios sector number 63\n\nNothing done....\n", 0},
      {"read-only machine", nullptr, true, {"--read-only"}, "IO.SYS  DOS error 19 on set attributes\n", 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> disk = pristine;
    if (c.mend) c.mend(disk);
    WriteFile(fx_.disk, disk);
    BinaryResult r = RunSys(fx_.disk, c.with_floppy ? fx_.floppy : "", "", c.extra);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Copy was"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadFile(fx_.disk) == disk);
    EXPECT_TRUE(ReadFile(fx_.floppy) == floppy);
  }
}

// A blank in the boot record's extension never matches a directory name:
// the files are copied, the directory is left alone.
TEST_F(Sys, BlankInTheExtensionIsNeverFound) {
  std::vector<uint8_t> disk = ReadFile(fx_.disk);
  std::memcpy(&disk[kBoot + 0x1EE], "SY ", 3);
  WriteFile(fx_.disk, disk);
  BinaryResult r = RunSys(fx_.disk, fx_.floppy);
  EXPECT_NE(r.out.find("System files from DBR : IO.SY   MSDOS.SYS\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("COMMAND.COM  Copy was OK\n\nUnable to fully SYS the drive.  Use the actual SYS.COM that came\n"
                       "with your DOS to accomplish the task.\n\n"),
            std::string::npos)
      << r.out;
  std::vector<std::string> names = RootNames(ReadFile(fx_.disk));
  EXPECT_EQ(names[0], "HARDDISK123");
  std::string report;
  EXPECT_TRUE(FsckClean(fx_.disk, report)) << report;
}

// The root directory is searched in its own sectors only, and in at most 31.
TEST_F(Sys, RootSearchCoversThirtyOneSectorsOfTheRoot) {
  const std::vector<uint8_t> pristine = ReadFile(fx_.disk);
  for (unsigned sector : {30u, 31u}) {
    SCOPED_TRACE(sector);
    std::vector<uint8_t> disk = pristine;
    // Entries 3 .. up to the sector taken by empty files, then IO.SYS.
    unsigned io = sector * 16;
    for (unsigned i = 3; i < io; ++i) {
      PutRootEntry(disk, i, FillerName(i));
    }
    PutRootEntry(disk, io, "IO      SYS");
    WriteFile(fx_.disk, disk);
    BinaryResult r = RunSys(fx_.disk, fx_.floppy);
    EXPECT_NE(r.out.find("COMMAND.COM  Copy was OK\n"), std::string::npos) << r.out;
    bool unable = r.out.find("Unable to fully SYS the drive.") != std::string::npos;
    EXPECT_EQ(unable, sector == 31) << r.out;
    std::vector<std::string> names = RootNames(ReadFile(fx_.disk));
    EXPECT_EQ(names[0], sector == 31 ? "HARDDISK123" : "IO      SYS");
    std::string report;
    EXPECT_TRUE(FsckClean(fx_.disk, report)) << report;
  }
}

// A root of 7 sectors (mkfs.fat -r 112) is full, so IO.SYS cannot be copied
// into it; the search must not go on into the data area, where C:\DOS holds
// an IO.SYS of its own.
TEST_F(Sys, SmallRootIsSearchedOnlyInItsOwnSectors) {
  FatFixtures fx = testing_pc::MakeFatFixtures(112);
  ASSERT_TRUE(fx.ok);
  std::vector<uint8_t> disk = ReadFile(fx.disk);
  ASSERT_EQ(RootEntries(disk), 112u);
  for (unsigned i = 3; i < 112; ++i) {
    PutRootEntry(disk, i, FillerName(i));
  }
  WriteFile(fx.disk, disk);
  bool ok = false;
  Shell(MtoolsCommand("mcopy -i " + VolumeSpec(fx.disk) + " " + fx.files + "/IO.SYS ::DOS/IO.SYS"), &ok);
  ASSERT_TRUE(ok);
  const std::vector<uint8_t> before = ReadFile(fx.disk);
  BinaryResult r = RunSys(fx.disk, fx.floppy);
  EXPECT_NE(r.out.find("IO.SYS  Could not open the Destination file.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Unable to fully SYS the drive."), std::string::npos) << r.out;
  EXPECT_TRUE(ReadFile(fx.disk) == before);
  EXPECT_NE(Mdir(fx.disk, "DOS").find("IO       SYS     40000"), std::string::npos);
  std::string report;
  EXPECT_TRUE(FsckClean(fx.disk, report)) << report;
}

// A volume that fills during the copies: COMMAND.COM does not fit, leaves no
// partial file, and the run goes on to place the system files.
TEST_F(Sys, VolumeThatFillsDuringTheCopies) {
  const std::string filler = testing_pc::TempDir() + "/FILLER.BIN";
  // 24 clusters of 2 KB stay free: room for IO.SYS, MSDOS.SYS and DRVSPACE.BIN only.
  ASSERT_TRUE(testing_pc::SizeFile(filler, (10030ull - 24) * 2048));
  bool ok = false;
  Shell(MtoolsCommand("mcopy -i " + VolumeSpec(fx_.disk) + " " + filler + " ::FILLER.BIN"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_NE(Mdir(fx_.disk).find("49 152 bytes free"), std::string::npos) << Mdir(fx_.disk);
  BinaryResult r = RunSys(fx_.disk, fx_.floppy);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("DRVSPACE.BIN  Copy was OK\nCOMMAND.COM  Error occurred when writing to the Dest file\n\n"),
            std::string::npos)
      << r.out;
  std::vector<std::string> names = RootNames(ReadFile(fx_.disk));
  EXPECT_EQ(names[0], "IO      SYS");
  EXPECT_EQ(names[1], "MSDOS   SYS");
  EXPECT_EQ(std::count(names.begin(), names.end(), "COMMAND COM"), 0);
  std::string report;
  EXPECT_TRUE(FsckClean(fx_.disk, report)) << report;
}

// The boot record report's root directory label, as mkfs.fat and mlabel wrote it.
TEST_F(Sys, BootRecordReportShowsTheRootLabel) {
  struct Case {
    const char* mlabel;  // nullptr: as mkfs.fat left it
    const char* shown;
  };
  const Case cases[] = {
      {nullptr, "(root dir volume: HARDDISK123)"},
      {"::'DATA    X'", "(root dir volume: DATA    X)"},
      {"-c ::", "(root dir volume: )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    if (c.mlabel) {
      bool ok = false;
      Shell(MtoolsCommand("mlabel -i " + VolumeSpec(fx_.disk) + " " + c.mlabel), &ok);
      ASSERT_TRUE(ok);
    }
    BinaryResult r = RunBinary({"--disk", fx_.disk, "--chs", kChs, "0", "R"});
    EXPECT_NE(r.out.find(std::string(", ") + c.shown + "\n"), std::string::npos) << r.out;
  }
}

// Booted for real: before SYS the test boot record finds no system files;
// after it, it runs the stand-in IO.SYS through the master boot loader.
TEST_F(Sys, ImageBootsUnderQemuAfterSysAndNotBefore) {
  if (!testing_pc::RequireTools({"qemu", "nasm"})) GTEST_SKIP() << "QEMU or nasm not found";
  const std::string before = testing_pc::TempDir() + "/before.img";
  WriteFile(before, ReadFile(fx_.disk));
  ASSERT_EQ(RunSys(fx_.disk, fx_.floppy).exit_code, 0);
  qemu_boot::Boot boot;
  boot.geometry = qemu_boot::Geometry{40, 16, 63};
  boot.stop_texts = {"TESTBOOT: NO SYSTEM FILES", "STAND-IN SYSTEM FILE RUNNING"};
  std::vector<qemu_boot::Boot> boots(2, boot);
  boots[0].image = before;
  boots[1].image = fx_.disk;
  std::vector<qemu_boot::Outcome> out = qemu_boot::BootAll(boots);
  ASSERT_TRUE(out[0].error.empty()) << out[0].error;
  ASSERT_TRUE(out[1].error.empty()) << out[1].error;
  EXPECT_NE(out[0].serial.find("TESTBOOT: NO SYSTEM FILES"), std::string::npos) << qemu_boot::ScreenText(out[0]);
  EXPECT_EQ(out[0].serial.find("STAND-IN"), std::string::npos);
  EXPECT_NE(out[1].serial.find("STAND-IN SYSTEM FILE RUNNING"), std::string::npos) << qemu_boot::ScreenText(out[1]);
  EXPECT_TRUE(out[1].exited);
}

}  // namespace

namespace {

TEST(FloppyOption, ImagesOfFloppySizeOnlyAndOnce) {
  const std::string dir = testing_pc::TempDir();
  WriteFile(dir + "/small.img", std::vector<uint8_t>(100 * 1024));
  WriteFile(dir + "/floppy.img", std::vector<uint8_t>(1440 * 1024));
  BinaryResult r = RunBinary({"--floppy", dir + "/small.img", "--machine"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "pirkel: " + dir + "/small.img: not a floppy image (160 KB to 2.88 MB)\n");
  r = RunBinary({"--floppy", dir + "/floppy.img", "--floppy", dir + "/floppy.img", "--machine"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "pirkel: --floppy is given twice\n");
  r = RunBinary({"--floppy", dir + "/missing.img", "--machine"});
  EXPECT_EQ(r.exit_code, 2);
  r = RunBinary({"--floppy", dir + "/floppy.img", "--machine"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  floppy A: " + dir + "/floppy.img, 1474560 bytes\n"), std::string::npos) << r.out;
}

}  // namespace
