// The DOS boot record check and its parameter block listing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "report/boot_record.h"
#include "run/run_state.h"
#include "tests/report_fixture.h"
#include "tests/test_machine.h"

using namespace testing_pc;

namespace {

// 1023 × 16 × 63 gives 1,031,184 sectors. The partition built below starts at sector 63 and takes
// the remaining 1,031,121. Its 63 sectors per track must equal the word at offset 24 for the plain
// validity case to pass.
const pc::Geometry kDrive = {1023, 16, 63};

// A FAT16 boot sector of a 1,031,121-sector partition at sector 63.
PartitionRecord BootSector() {
  // Value-initialised, so a field not written here reads as zero. The 16-bit total at offset 19
  // stays that way, which is why the listing shows Total Sectors-1 as 0.
  PartitionRecord s{};
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  std::memcpy(s.data() + 3, "MSDOS5.0", 8);
  Put16(s.data() + 11, 512);
  s[13] = 16;
  Put16(s.data() + 14, 1);
  s[16] = 2;
  Put16(s.data() + 17, 512);
  s[21] = 0xF8;
  Put16(s.data() + 22, 252);
  Put16(s.data() + 24, 63);
  Put16(s.data() + 26, 16);
  // One 32-bit write fills two listing lines: the low word 003Fh appears as Hidden Sectors-1 : 63,
  // the high word 0001h as Hidden Sectors-2 : 1. Different halves reveal a swap.
  Put32(s.data() + 28, 0x0001003F);
  Put32(s.data() + 32, 1031121);
  s[36] = 0x80;
  s[38] = 0x29;
  Put32(s.data() + 39, 0x1A2B3C4D);
  std::memcpy(s.data() + 43, "NO NAME    ", 11);
  std::memcpy(s.data() + 54, "FAT16   ", 8);
  // An 8.3 name without its dot, with blanks inside the 8-character base. The listing must drop
  // them and put the dot before the last three characters, giving MYFILE.SYS.
  std::memcpy(s.data() + 486, "MY  FILESYS", 11);
  std::memcpy(s.data() + 497, "MSDOS   SYS", 11);
  Put16(s.data() + 510, 0xAA55);
  return s;
}

// Whole expected screen for an unedited BootSector(), shared with the CheckBootRecord test, so a
// change to either one must be matched in the other. The megabytes are decimal: 1,031,121 × 512 =
// 527,933,952 bytes, shown as 527.93. The root directory volume is empty because the directory
// search finds nothing on the test machine.
const char kListing[] =
    "\n"
    " First partition Bios Parameter Block on Drive 0\n"
    "                 Vendor : MSDOS5.0\n"
    "       Bytes Per Sector : 512\n"
    "    Sectors Per Cluster : 16\n"
    "       Reserved Sectors : 1\n"
    "             Fat Copies : 2\n"
    "           Root Entries : 512\n"
    "        Total Sectors-1 : 0 (0.00 MB)\n"
    "                  Media : F8h\n"
    "        Sectors Per Fat : 252\n"
    "      Sectors Per Track : 63\n"
    "                  Heads : 16\n"
    "       Hidden Sectors-1 : 63\n"
    "       Hidden Sectors-2 : 1\n"
    "        Total Sectors-2 : 1,031,121 (527.93 MB)\n"
    "  Physical Drive Number : 80h\n"
    "Extended Boot Signature : 29h\n"
    "   Volume Serial Number : 1A2B-3C4D\n"
    "       BPB Volume Label : NO NAME, (root dir volume: )\n"
    "         File System ID : FAT16\n"
    "     Named System Files : MYFILE.SYS, MSDOS.SYS\n"
    "                ID Code : AA55h\n"
    "\n";

TEST(ShowBootParameterBlock, ListingWithColonsInColumn25) {
  DisplayMachine(kDrive);
  PartitionRecord s = BootSector();
  ShowBootParameterBlock(0x80, s.data());
  std::string text = ScreenText();
  EXPECT_EQ(text, kListing);
  EXPECT_TRUE(AllInAttr(" First partition Bios Parameter Block on Drive 0 ", 0x5F));
  EXPECT_EQ(AttrOf("Vendor"), 15);
  EXPECT_EQ(PauseCount(), 1u);
  size_t lines = 0;
  // Each hit is the blank before a colon, so pos + 1 is the colon itself, and zero-based offset 24
  // is column 25. The colon in "(root dir volume: )" has no blank before it and is not matched,
  // which leaves one hit per field line, 21 in all.
  for (size_t pos = text.find(" : "); pos != std::string::npos; pos = text.find(" : ", pos + 1)) {
    size_t line_start = text.rfind('\n', pos) + 1;
    if (text.compare(line_start, 6, " First") == 0) continue;
    EXPECT_EQ(pos + 1 - line_start, 24u) << text.substr(line_start, pos - line_start);
    ++lines;
  }
  EXPECT_EQ(lines, 21u);
}

TEST(ShowBootParameterBlock, SerialZeroAndNegativeTotal) {
  DisplayMachine(kDrive);
  PartitionRecord s = BootSector();
  Put32(s.data() + 39, 0);
  Put32(s.data() + 32, 0xFFFFFFFF);
  // The largest 16-bit total: 65,535 × 512 = 33,553,920 bytes, or 33.55 MB. It must not turn
  // negative as the 32-bit total does.
  Put16(s.data() + 19, 65535);
  std::memcpy(s.data() + 43, "           ", 11);
  pc::RedirectOutput();
  ShowBootParameterBlock(0x80, s.data());
  std::string text = RedirectedText();
  EXPECT_NE(text.find("   Volume Serial Number : 0000-0000\n"), std::string::npos);
  EXPECT_NE(text.find("        Total Sectors-1 : 65,535 (33.55 MB)\n"), std::string::npos);
  // A 32-bit total of 2^32 - 1 is shown signed; its size as the unsigned count.
  EXPECT_NE(text.find("        Total Sectors-2 : -1 (2199023.26 MB)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("       BPB Volume Label : , (root dir volume: )\n"), std::string::npos);
}

// Each row makes at most one edit to a valid sector, so a refusal can come only from the field
// named. The drive byte is accepted at 84h and refused at 00h and 85h, although the call passes
// 80h throughout. A sectors-per-track mismatch is forgiven once either an EZ-Drive or a Disk
// Manager partition has been seen.
TEST(IsValidBootSector, EachTest) {
  struct Case {
    const char* name;
    std::function<void(PartitionRecord&)> edit;
    bool ez_seen, dm_seen;
    bool valid;
  };
  const Case cases[] = {
      {"as made", [](PartitionRecord&) {}, false, false, true},
      {"1024 bytes per sector", [](PartitionRecord& s) { Put16(s.data() + 11, 1024); }, false, false, false},
      {"one FAT", [](PartitionRecord& s) { s[16] = 1; }, false, false, false},
      {"media F0h", [](PartitionRecord& s) { s[21] = 0xF0; }, false, false, false},
      {"32 sectors per track", [](PartitionRecord& s) { Put16(s.data() + 24, 32); }, false, false, false},
      {"32 sectors per track on EZ-Drive", [](PartitionRecord& s) { Put16(s.data() + 24, 32); }, true, false, true},
      {"32 sectors per track on Disk Manager", [](PartitionRecord& s) { Put16(s.data() + 24, 32); }, false, true,
       true},
      {"drive 00h", [](PartitionRecord& s) { s[36] = 0x00; }, false, false, false},
      {"drive 84h", [](PartitionRecord& s) { s[36] = 0x84; }, false, false, true},
      {"drive 85h", [](PartitionRecord& s) { s[36] = 0x85; }, false, false, false},
      {"no signature", [](PartitionRecord& s) { s[511] = 0; }, false, false, false},
  };
  for (const Case& c : cases) {
    DisplayMachine(kDrive);
    // Both flags are assigned for every row, after the machine is set up, so a true value from one
    // row can't excuse the mismatch in the next.
    RunOptions.EzDrivePartitionSeen = c.ez_seen;
    RunOptions.DiskManagerPartitionSeen = c.dm_seen;
    PartitionRecord s = BootSector();
    c.edit(s);
    EXPECT_EQ(IsValidBootSector(0x80, s.data()), c.valid) << c.name;
  }
}

// A refused record is still listed. The valid one pauses once, after the listing; the refused one
// pauses a second time, at the verdict.
TEST(CheckBootRecord, ValidAndNotValid) {
  testing_pc::TestDisk* disk = DisplayMachine(kDrive);
  PartitionRecord s = BootSector();
  PutSector(disk, 63, s.data());
  CheckBootRecord(0, 63);
  EXPECT_EQ(ScreenText(), std::string("\nDOS boot record is valid using start sector number 63\n") + kListing);
  EXPECT_EQ(PauseCount(), 1u);

  disk = DisplayMachine(kDrive);
  s[21] = 0xF0;
  PutSector(disk, 63, s.data());
  CheckBootRecord(0, 63);
  std::string text = ScreenText();
  // The pause stands on the verdict's line; the verdict stays on the screen.
  EXPECT_EQ(text.rfind("\nDOS boot record is not valid using start sector number 63\n", 0), 0u) << text;
  EXPECT_NE(text.find("                  Media : F0h\n"), std::string::npos);
  EXPECT_EQ(PauseCount(), 2u);
}

// A failed read ends the report after its message, with no verdict, listing or pause.
TEST(CheckBootRecord, UnreadableRecordIsNeitherJudgedNorListed) {
  testing_pc::TestDisk* disk = DisplayMachine(kDrive);
  disk->fail_reads.insert(63);
  CheckBootRecord(0, 63);
  EXPECT_EQ(ScreenText(), "Error reading DOS Boot Record!\n");
  EXPECT_EQ(PauseCount(), 0u);

  PartitionRecord buffer{};
  // The 5Ah filler shows which reads stored data: byte 0 keeps it after the failed read of sector
  // 63 and becomes 0 after sector 64 is read.
  buffer.fill(0x5A);
  EXPECT_FALSE(ReadBootSector(0, 63, buffer.data()));
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_TRUE(ReadBootSector(0, 64, buffer.data()));
  EXPECT_EQ(buffer[0], 0);
}

TEST(CheckBootRecord, HexModeShowsTheSectorRead) {
  testing_pc::TestDisk* disk = DisplayMachine(kDrive);
  PartitionRecord s = BootSector();
  PutSector(disk, 63, s.data());
  RunOptions.HexMode = true;
  pc::RedirectOutput();
  CheckBootRecord(0, 63);
  std::string text = RedirectedText();
  // The first 16 bytes in pairs: the jump, the vendor text, then 0002 for 512 bytes per sector in
  // little-endian order, 10 for 16 sectors per cluster and 0100 for one reserved sector. The dump
  // has to come before the verdict.
  size_t dump = text.find("   0  0000  EB3C 904D 5344 4F53 352E 3000 0210 0100  .< .M SD OS 5. 0. .. ..\n");
  ASSERT_NE(dump, std::string::npos) << text;
  EXPECT_LT(dump, text.find("DOS boot record is valid"));
}

TEST(VolumeLabel, FromTheDirectorySearch) {
  struct Case {
    const char* found;
    const char* label;
  };
  // The dot marks where the base is padded to 8 characters, so DATA.X becomes DATA, four blanks
  // and X. Without a dot nothing is padded, and an empty name stays empty.
  const Case cases[] = {
      {"HARDDISK.123", "HARDDISK123"}, {"DATA.X", "DATA    X"}, {"LABEL", "LABEL"},
      {"A.BCD", "A       BCD"},       {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LabelFromFoundName(c.found), c.label) << c.found;
  DisplayMachine(kDrive);
  // Drive letters hold no volumes on this machine yet: the search finds nothing.
  for (int drive : {0, 1, 3, 26, 27}) EXPECT_EQ(VolumeLabel(static_cast<uint8_t>(drive)), "") << drive;
  EXPECT_EQ(TrimTrailingBlanks("NO NAME    "), "NO NAME");
  EXPECT_EQ(TrimTrailingBlanks("   "), "");
  // Only trailing blanks go; the leading and inner ones stay.
  EXPECT_EQ(TrimTrailingBlanks(" A B "), " A B");
}

}  // namespace
