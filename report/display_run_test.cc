// The display run of one record, alone and inside the program's run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disk/bios_disk.h"
#include "report/boot_record.h"
#include "report/display_run.h"
#include "report/drive_report.h"
#include "run/run_state.h"
#include "tests/report_fixture.h"
#include "tests/test_machine.h"

using namespace testing_pc;

namespace {

const pc::Geometry kDrive = {1023, 16, 63};

TEST(ShowPartitionRecord, StartSectorByEntryOneType) {
  struct Case {
    uint8_t type;
    uint32_t relative;
    uint8_t end_sector;
    bool disk_manager_seen;
    int32_t expected;  // the value before the call is 5
  };
  const Case cases[] = {
      {0x04, 63, 63, false, 63},   {0x06, 63, 63, false, 63}, {0x06, 63, 63, true, 126},
      {0x05, 0, 63, false, 126},   {0x05, 10, 17, false, 44}, {0x07, 63, 63, false, 5},
      {0x0B, 63, 63, false, 5},    {0x54, 63, 63, false, 5},  {0x06, 0x80000000, 63, true, 0},
      {0x05, 0x7FFFFFFF, 1, false, static_cast<int32_t>(0x80000001u)},
  };
  for (const Case& c : cases) {
    testing_pc::TestDisk* disk = DisplayMachine(kDrive);
    PartitionRecord rec = SignedRecord();
    SetEntry(rec, 1, Entry{0x80, 1, 0, 1, c.type, 15, 1022, c.end_sector, c.relative, 1000});
    PutSector(disk, 0, rec.data());
    RunOptions.DiskManagerPartitionSeen = c.disk_manager_seen;
    int32_t start = 5;
    ShowPartitionRecord(0, 1, start);
    EXPECT_EQ(start, c.expected) << "type " << int{c.type} << " relative " << c.relative;
    EXPECT_EQ(RunOptions.DiskManagerPartitionSeen, c.disk_manager_seen || c.type == 0x54);
    EXPECT_EQ(RunOptions.EzDrivePartitionSeen, false);
  }
}

TEST(ShowPartitionRecord, ShowsRecordAndLeavesItInSectorBuffer) {
  testing_pc::TestDisk* disk = DisplayMachine(kDrive);
  PartitionRecord rec = DosRecord();
  SetEntry(rec, 2, Entry{0, 0, 1, 1, 0x55, 0, 1, 63, 1008, 63});
  PutSector(disk, 63, rec.data());
  PartitionRecord buffer{};
  SectorBuffer = buffer.data();
  int32_t start = 0;
  ShowPartitionRecord(0, 64, start);
  SectorBuffer = nullptr;
  EXPECT_EQ(disk->reads, std::vector<uint64_t>{63});  // sector 64 is 0-1-1
  EXPECT_EQ(buffer, rec);
  EXPECT_EQ(start, 63);
  std::string text = ScreenText();
  EXPECT_EQ(text.rfind("\n Drive : 0  BIOS CHS : 1023  16  63", 0), 0u) << text;
  EXPECT_NE(text.find("   Partition Type : 55h - Micro House EZ-Drive non-DOS partition\n"), std::string::npos);
}

TEST(ShowPartitionRecord, EzDriveBootCodeWindow) {
  struct Case {
    int offset;
    bool seen;
  };
  // The text is 17 bytes; the window ends at offset 441.
  for (const Case& c : {Case{419, true}, Case{425, true}, Case{426, false}, Case{418, false}}) {
    testing_pc::TestDisk* disk = DisplayMachine(kDrive);
    PartitionRecord rec = DosRecord();
    std::memcpy(rec.data() + c.offset, "Micro House Int'l", 17);
    PutSector(disk, 0, rec.data());
    int32_t start = 0;
    ShowPartitionRecord(0, 1, start);
    EXPECT_EQ(RunOptions.EzBootCodeSeen, c.seen) << c.offset;
  }
}

TEST(ShowPartitionRecord, FailedReadChangesNothing) {
  struct Case {
    bool no_geometry;
  };
  for (Case c : {Case{false}, Case{true}}) {
    testing_pc::TestDisk* disk = DisplayMachine(kDrive);
    PartitionRecord rec = DosRecord();
    rec[446 + 4] = 0x54;
    PutSector(disk, 0, rec.data());
    if (c.no_geometry)
      DriveTable[0].BiosSectors = 0;  // a drive whose parameter request gave nothing
    else
      disk->fail_reads.insert(0);
    disk->reads.clear();
    PartitionRecord buffer{};
    buffer.fill(0xEE);
    SectorBuffer = buffer.data();
    int32_t start = 77;
    ShowPartitionRecord(0, 1, start);
    SectorBuffer = nullptr;
    EXPECT_EQ(ScreenText(),
              "Error reading Sector 1 Master Boot Record!  Selected hard drive not\n"
              "responding.  Check drive 0 setup.\n"
              "\n"
              "Nothing done....\n");
    EXPECT_EQ(start, 77);
    EXPECT_FALSE(RunOptions.DiskManagerPartitionSeen);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(disk->reads.size(), c.no_geometry ? 0u : 1u);
  }
}

TEST(ShowPartitionRecord, FileModeShowsTheLoadedRecord) {
  testing_pc::TestDisk* disk = DisplayMachine(kDrive);
  RunOptions.FileMode = true;
  RunOptions.RecordFileName = "SAVED.MBR";
  // Offset 32 and a count beyond the drive: rules 2 and 7 are not evaluated.
  PartitionRecord loaded = DosRecord(9000000);
  Put32(EntryAt(loaded.data(), 1) + 8, 32);
  loaded[510] = 0;  // rule 3 still is
  SectorBuffer = loaded.data();
  int32_t start = 0;
  ShowPartitionRecord(0, 2, start);
  SectorBuffer = nullptr;
  EXPECT_TRUE(disk->reads.empty());
  std::string text = ScreenText();
  EXPECT_EQ(text.rfind("\n Partition file : SAVED.MBR\n", 0), 0u) << text;
  EXPECT_TRUE(AllInAttr(" Partition file : SAVED.MBR ", 0x1B));
  EXPECT_EQ(text.find(" Drive : "), std::string::npos);
  EXPECT_EQ(text.find("larger than"), std::string::npos);
  EXPECT_EQ(text.find("Sector Offset"), std::string::npos);
  EXPECT_NE(text.find("AA55h signature"), std::string::npos);
  EXPECT_NE(text.find("Number of Sectors : 9,000,000  =  4,608,000,000 bytes\n"), std::string::npos);
  EXPECT_EQ(start, 32);
}

// A record built in memory shows the drive's geometry until the overlay's tool has run.
TEST(ShowPartitionRecord, FileModeGeometryOnlyForABuild) {
  struct Case {
    bool build, ez_mbr_done, geometry;
  };
  for (Case c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}}) {
    DisplayMachine(kDrive);
    RunOptions.FileMode = true;
    RunOptions.BuildRequested = c.build;
    RunOptions.EzMbrDone = c.ez_mbr_done;
    PartitionRecord loaded = DosRecord();
    SectorBuffer = loaded.data();
    int32_t start = 0;
    ShowPartitionRecord(0, 1, start);
    SectorBuffer = nullptr;
    EXPECT_EQ(ScreenText().find(" Drive : 0  BIOS CHS : 1023  16  63") != std::string::npos, c.geometry);
  }
}

TEST(ShowPartitionRecord, HexModeListsTheRecordAfterTheTable) {
  testing_pc::TestDisk* disk = DisplayMachine(kDrive);
  PartitionRecord rec = DosRecord();
  PutSector(disk, 0, rec.data());
  RunOptions.HexMode = true;
  pc::RedirectOutput();
  PartitionRecord buffer{};
  SectorBuffer = buffer.data();
  int32_t start = 0;
  ShowPartitionRecord(0, 1, start);
  SectorBuffer = nullptr;
  std::string text = RedirectedText();
  size_t table = text.find("Number of Sectors");
  size_t dump = text.find("Word Offset DATA");
  ASSERT_NE(dump, std::string::npos);
  EXPECT_LT(table, dump);
  EXPECT_NE(text.find(" 248  01F0  0000 0000 0000 0000 0000 0000 0000 55AA  .. .. .. .. .. .. .. U."),
            std::string::npos);
}

TEST(DisplayBranch, WriteAfterAnUnreadSector1IsWithdrawn) {
  // Drive 0 does not answer; drive 1 holds a record. The keys would pick
  // drive 1 and confirm, but no record was read, so none may be written.
  NewMachine();
  auto* d0 = AddDisk(pc::Geometry{20, 1, 63}, 20 * 63);
  auto* d1 = AddDisk(pc::Geometry{20, 16, 63}, 20 * 16 * 63);
  d0->fail_reads.insert(0);
  PartitionRecord rec = DosRecord(20 * 16 * 63 - 63);
  PutSector(d1, 0, rec.data());
  RunResult r = RunPirkel({"0", "WRITE"}, "1\nYES");  // Enter for the backup's pause
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(d1->writes.empty());
  EXPECT_EQ(GetSector(d1, 0), rec);
  EXPECT_EQ(r.screen.find("STOP!"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("responding.  Check drive 0 setup.\n\nNothing done....\n"), std::string::npos) << r.screen;

  // The same run with drive 0 readable reaches the drive prompt.
  NewMachine();
  d0 = AddDisk(pc::Geometry{20, 16, 63}, 20 * 16 * 63);
  PutSector(d0, 0, rec.data());
  r = RunPirkel({"0", "WRITE"}, "\x1b");
  EXPECT_NE(r.screen.find("To which drive do you want to write"), std::string::npos) << r.screen;
}

// The program's display branch: a Disk Manager layout shows sector 64 and
// checks the boot record at the doubled start.
TEST(DisplayBranch, DiskManagerSecondRecordAndBootRecord) {
  NewMachine();
  testing_pc::TestDisk* disk = AddDisk(kDrive, 400);
  PartitionRecord first = DosRecord();
  EntryAt(first.data(), 1)[4] = 0x54;
  EntryAt(first.data(), 1)[1] = 0;  // starts at 0-0-1
  PutSector(disk, 0, first.data());
  PartitionRecord second = DosRecord();
  PutSector(disk, 63, second.data());
  RunResult r = RunPirkel({"0", "R"});
  // The last read of sector 1 is DOS looking for C:'s label: type 54h gives no C:.
  EXPECT_EQ(disk->reads, (std::vector<uint64_t>{0, 63, 126, 0}));
  EXPECT_NE(r.redirected.find("Record starts on the first sector of head 2 (0-2-1). Now the DOS partition:\n"),
            std::string::npos);
  // Sector 126 holds zeros: the check still runs and lists the block.
  EXPECT_NE(r.redirected.find("DOS boot record is not valid using start sector number 126\n"), std::string::npos)
      << r.redirected;
  // The type 54h entry is noted before the record is judged, so its own
  // start at 0-0-1 is not reported as abnormal.
  EXPECT_EQ(r.redirected.find("starting location is abnormal"), std::string::npos);
}

TEST(DisplayBranch, OverlayExplanations) {
  struct Case {
    uint8_t type;
    const char* block;
    std::vector<uint64_t> reads;
  };
  const Case cases[] = {
      {0x55,
       "\nEZ-Drive uses two partition records, a non-DOS, type 55h on sector 1\n"
       "and a Primary DOS type 06h on sector 2 using Large CHS style translation\n"
       "parameters. Now the DOS partition on sector 2:\n\n\n Drive : 0 ",
       {0, 3, 1, 63, 0}},  // the last: DOS finds no C: for the label
      {0x54,
       "\nDisk Manager uses two partition records, a non-DOS, type 54h on sector 1\n"
       "(0-0-1) and a DOS type 05h or 06h on the first sector of the next head (0-1-1)\n"
       "using Large CHS style translation parameters. Also, a backup copy of the DOS\n"
       "type partition is stored on the last sector of head one (0-1-63). The DOS Boot\n"
       "Record starts on the first sector of head 2 (0-2-1). Now the DOS partition:\n\n\n Drive : 0 ",
       {0, 63, 126, 0}},
  };
  for (const Case& c : cases) {
    NewMachine();
    testing_pc::TestDisk* disk = AddDisk(kDrive, 400);
    PartitionRecord first = DosRecord();
    EntryAt(first.data(), 1)[4] = c.type;
    PutSector(disk, 0, first.data());
    PartitionRecord second = DosRecord();
    PutSector(disk, 1, second.data());
    PutSector(disk, 63, second.data());
    PartitionRecord driver{};
    std::memcpy(driver.data() + 3, "AERMH13V2 ", 10);
    PutSector(disk, 3, driver.data());
    RunResult r = RunPirkel({"0", "R"});
    EXPECT_NE(r.redirected.find(c.block), std::string::npos) << r.redirected;
    EXPECT_EQ(disk->reads, c.reads);
  }
}

TEST(DisplayBranch, EveryTypeCodeInEveryEntry) {
  // No type code, in any entry, upsets the display; each shows its name.
  for (int code = 0; code < 256; ++code) {
    testing_pc::TestDisk* disk = DisplayMachine(kDrive, 200);
    PartitionRecord rec = SignedRecord();
    for (int n = 1; n <= 4; ++n)
      SetEntry(rec, n, Entry{0x80, 1, 0, 1, static_cast<uint8_t>(code), 15, 1022, 63, 63, 1000});
    PutSector(disk, 0, rec.data());
    pc::RedirectOutput();
    int32_t start = 0;
    ShowPartitionRecord(0, 1, start);
    std::string text = RedirectedText();
    // A name's trailing blank does not survive in the transcript.
    std::string name = "h - " + TrimTrailingBlanks(PartitionTypeName(static_cast<uint8_t>(code))) + "\n";
    size_t shown = 0;
    for (size_t pos = text.find(name); pos != std::string::npos; pos = text.find(name, pos + 1)) ++shown;
    EXPECT_EQ(shown, code == 0 ? 1u : 4u) << code;
  }
}

}  // namespace
