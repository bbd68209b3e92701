// The partition record diagnostics, rule by rule.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "report/diagnostics.h"
#include "run/run_state.h"
#include "tests/report_fixture.h"
#include "tests/test_machine.h"

using namespace testing_pc;

namespace {

// The figures come from kBigDrive and a 4,200,000-sector partition: 4,200,000 × 512 bytes is
// 2150.40 decimal MB, against 4,128,768 × 512, or 2113.93. The empty line closing this and the
// other complete paragraphs comes from the pause, not from the problem text.
const std::string kRule2 =
    "PROBLEM: Partition is defined larger than the current BIOS support.\n"
    "         The Partition record calls for 2150.40 MBytes, however,\n"
    "         the BIOS Int13 shows only 2113.93 MBytes are supported.\n\n";
const std::string kRule3 =
    "PROBLEM: Partition record is missing a valid AA55h signature (also\n"
    "         known as the \"magic number\").\n\n";
const std::string kRule4 =
    "PROBLEM: Partition #1 starting location is abnormal or undefined.\n"
    "         Typical partitions begin on Cylinder 0, Head 1, Sector 1.\n\n";
std::string Rule5(int n) {
  return "PROBLEM: Partition #" + std::to_string(n) +
         " shows an End Cylinder that is lower than\n"
         "         the Start Cylinder.  This table entry is corrupt.\n\n";
}
std::string Rule6(int n) { return "PROBLEM: Partition #" + std::to_string(n) + " Start Cylinder is too high (>1023).\n\n"; }
// Stops before the pause's empty line, because optional notes may follow within the same
// paragraph. Cases append the notes and then "\n" themselves; kRule8Head works the same way.
const std::string kRule7Head =
    "PROBLEM: Partition #1 Sector Offset not equal to BIOS Sectors per Track\n"
    "         setting.\n";
// Opens with the empty line that the check prints ahead of the indented note. The Disk Manager
// note below has neither that line nor the indent.
const std::string kRule7Ez =
    "\n"
    "         (This is expected while converting from EZ-Drive to Logical Block\n"
    "         Address (LBA) mode support.)\n";
const std::string kRule7Dm = "(This is expected from some Disk Manager intallations.)\n";
const std::string kRule8Head =
    "PROBLEM: No partition marked as Active boot partition; requires boot from\n"
    "         floppy drive.  Many systems will give \"System Halted No ROM Basic\"\n"
    "         error message if direct hard drive boot attempted.\n";
const std::string kRule8Ez =
    "\n"
    "         EZ-Drive systems will show a \"Part Err\" message.  Use the Control\n"
    "         key boot method to boot the system and then use FDisk to set the\n"
    "         partition status active. Pirkel may also be used for this purpose.\n"
    "         See Pirkel.txt for command options.\n";
const std::string kRule9 = "PROBLEM: More than one partition marked as Active boot partition.\n\n";
std::string Rule10(int n) {
  return "PROBLEM: Partition #" + std::to_string(n) +
         " references a sector number 0 (zero).\n"
         "         This is invalid and must be in the range of 1 to 63.\n\n";
}

// Its 63 sectors per track is the value rule 7 compares with entry 1's relative start, and its
// 1,031,184 sectors, 527.97 MB, are the capacity rule 2 compares with the sum of the entries.
const pc::Geometry kDrive = {1023, 16, 63};
const pc::Geometry kBigDrive = {1024, 64, 63};  // 4,128,768 sectors

// One row of the rule table: `edit` changes a fresh DosRecord(), `options` changes the run flags,
// and the rest is what the check must leave behind. The drive and geometry come last with
// defaults, so only rows that depend on them name them.
struct Case {
  const char* name;
  std::function<void(PartitionRecord&)> edit;
  std::function<void(RunOptionsRecord&)> options;
  std::string expected;  // the whole screen; each paragraph ends with the pause's empty line
  bool write_after;      // WriteRequested after the call (it starts set)
  uint8_t drive = 0x80;
  pc::Geometry geometry = kDrive;
};

void None(PartitionRecord&) {}
void NoOptions(RunOptionsRecord&) {}

TEST(CheckPartitionRecord, Rules) {
  auto entry = [](PartitionRecord& r, int n, const Entry& e) { SetEntry(r, n, e); };
  // Rule 2 adds the counts of all four entries, used or not, in 32 unsigned bits. A count of
  // FFFFFFFFh therefore acts as -1 and the wrapped sum raises no problem. Rules 7 and 8 report
  // without withdrawing WRITE, while rule 4 withdraws it even when a Disk Manager partition keeps
  // it silent.
  const Case cases[] = {
      {"clean", None, NoOptions, "", true},
      {"rule 2 larger than BIOS", [](PartitionRecord& r) { r = DosRecord(4200000); }, NoOptions, kRule2, false,
       0x80, kBigDrive},
      {"rule 2 counts unused entries", [&](PartitionRecord& r) { entry(r, 2, Entry{.count = 3098656}); },
       NoOptions,
       "PROBLEM: Partition is defined larger than the current BIOS support.\n"
       "         The Partition record calls for 2113.93 MBytes, however,\n"
       "         the BIOS Int13 shows only 527.97 MBytes are supported.\n\n",
       false},
      {"rule 2 sum wraps at 2^32", [&](PartitionRecord& r) { entry(r, 2, Entry{.count = 0xFFFFFFFF}); }, NoOptions,
       "", true},
      {"rule 2 not in file mode", [](PartitionRecord& r) { r = DosRecord(4200000); },
       [](RunOptionsRecord& o) { o.FileMode = true; }, "", true, 0x80, kBigDrive},
      {"rule 3 signature", [](PartitionRecord& r) { r[510] = 0; }, NoOptions, kRule3, false},
      {"rule 4 start head", [](PartitionRecord& r) { EntryAt(r.data(), 1)[1] = 0; }, NoOptions, kRule4, false},
      {"rule 4 silent on Disk Manager, still withdraws WRITE", [](PartitionRecord& r) { EntryAt(r.data(), 1)[1] = 0; },
       [](RunOptionsRecord& o) { o.DiskManagerPartitionSeen = true; }, "", false},
      {"rule 5 names the first",
       [&](PartitionRecord& r) {
         // Entries 2 and 3 both end below their start cylinder, 5 < 10 and 800 < 900, yet the
         // check stops at the first. Sector 1 at both ends keeps rule 10 out of the expected text.
         entry(r, 2, Entry{.start_cyl = 10, .start_sec = 1, .end_cyl = 5, .end_sec = 1});
         entry(r, 3, Entry{.start_cyl = 900, .start_sec = 1, .end_cyl = 800, .end_sec = 1});
       },
       NoOptions, Rule5(2), false},
      {"rule 6 names the first",
       [&](PartitionRecord& r) {
         // Cylinder 1022 is the highest start rule 6 accepts, so entry 2 passes. Entries 3 and 4
         // both start on 1023 and only entry 3 is named. Equal start and end cylinders keep rule 5
         // quiet.
         entry(r, 2, Entry{.start_cyl = 1022, .start_sec = 1, .end_cyl = 1022, .end_sec = 1});
         entry(r, 3, Entry{.start_cyl = 1023, .start_sec = 1, .end_cyl = 1023, .end_sec = 1});
         entry(r, 4, Entry{.start_cyl = 1023, .start_sec = 1, .end_cyl = 1023, .end_sec = 1});
       },
       NoOptions, Rule6(3), false},
      {"rule 7 offset", [](PartitionRecord& r) { Put32(EntryAt(r.data(), 1) + 8, 32); }, NoOptions,
       kRule7Head + "\n", true},
      {"rule 7 notes", [](PartitionRecord& r) { Put32(EntryAt(r.data(), 1) + 8, 32); },
       [](RunOptionsRecord& o) { o.Ez2LbaRequested = o.DiskManagerInMemory = true; },
       kRule7Head + kRule7Ez + kRule7Dm + "\n", true},
      {"rule 7 Disk Manager note alone", [](PartitionRecord& r) { Put32(EntryAt(r.data(), 1) + 8, 32); },
       [](RunOptionsRecord& o) { o.DiskManagerPartitionSeen = true; }, kRule7Head + kRule7Dm + "\n", true},
      {"rule 7 not in file mode", [](PartitionRecord& r) { Put32(EntryAt(r.data(), 1) + 8, 32); },
       [](RunOptionsRecord& o) { o.FileMode = true; }, "", true},
      {"rule 8 no active", [](PartitionRecord& r) { EntryAt(r.data(), 1)[0] = 0x81; }, NoOptions, kRule8Head + "\n",
       true},
      {"rule 8 EZ-Drive note", [](PartitionRecord& r) { EntryAt(r.data(), 1)[0] = 0; },
       [](RunOptionsRecord& o) { o.EzDriveInMemory = true; }, kRule8Head + kRule8Ez + "\n", true},
      {"rule 8 only for drive 80h", [](PartitionRecord& r) { EntryAt(r.data(), 1)[0] = 0; }, NoOptions, "", true,
       0x81},
      {"rule 9 two active",
       [&](PartitionRecord& r) { entry(r, 2, Entry{0x80, 0, 1, 1, 0x83, 0, 2, 63, 2016, 63}); }, NoOptions, kRule9,
       false},
      {"rule 10 names the last in use",
       [&](PartitionRecord& r) {
         // Entry 2 has a start sector of 0, but a later match replaces it, since this rule scans
         // to the end. Entry 3 also has zeros but its type is 0, so it is skipped. Entry 4
         // qualifies through its end sector alone and is the one named.
         entry(r, 2, Entry{0, 0, 1, 0, 0x83, 0, 2, 63, 2016, 63});
         entry(r, 3, Entry{0, 0, 3, 0, 0x00, 0, 3, 0, 0, 0});
         entry(r, 4, Entry{0, 0, 4, 1, 0x82, 0, 5, 0, 4032, 63});
       },
       NoOptions, Rule10(4), false},
      {"rules in order",
       [](PartitionRecord& r) {
         // Three faults at once, for rules 3, 4 and 8, must appear in rule order. The start head
         // is cleared after the active flag here, so the edit order differs from the output order.
         r[510] = 0;
         EntryAt(r.data(), 1)[0] = 0;
         EntryAt(r.data(), 1)[1] = 0;
       },
       NoOptions, kRule3 + kRule4 + kRule8Head + "\n", false},
  };
  for (const Case& c : cases) {
    DisplayMachine(c.geometry, 256, 2);
    c.options(RunOptions);
    // Set after the row's options, so every row begins with a pending WRITE and a false value
    // afterwards means the check withdrew it.
    RunOptions.WriteRequested = true;
    PartitionRecord rec = DosRecord();
    c.edit(rec);
    // Kept to prove that the check only reads the record.
    PartitionRecord before = rec;
    bool clean = CheckPartitionRecord(c.drive, rec.data());
    std::string screen = ScreenText();
    EXPECT_EQ(screen, c.expected) << c.name;
    // The result follows what was printed, not what was withdrawn: the silent Disk Manager row
    // returns true although its WRITE is gone.
    EXPECT_EQ(clean, screen.find("PROBLEM: ") == std::string::npos) << c.name;
    EXPECT_EQ(RunOptions.WriteRequested, c.write_after) << c.name;
    // Only rule 2 clears this flag, so it must be false exactly when that paragraph is expected.
    EXPECT_EQ(RunOptions.PartitionsFitBios, c.expected.find("larger than the current") == std::string::npos) << c.name;
    EXPECT_EQ(rec, before) << c.name;
    EXPECT_EQ(pc::TextAttr(), 15) << c.name;
  }
}

// One pause after each paragraph, none for a clean record.
TEST(CheckPartitionRecord, PausesOncePerProblem) {
  DisplayMachine(kDrive);
  PartitionRecord rec = DosRecord();
  rec[510] = 0;
  EntryAt(rec.data(), 1)[0] = 0;
  EXPECT_FALSE(CheckPartitionRecord(0x80, rec.data()));
  EXPECT_EQ(PauseCount(), 2u);
  ClearScreen();
  rec = DosRecord();
  EXPECT_TRUE(CheckPartitionRecord(0x80, rec.data()));
  EXPECT_EQ(PauseCount(), 0u);
}

// An all-zero record counts as undefined, not faulty: the check prints its notice, sets
// RunOptions.TableClear and returns true before reaching the signature rule, leaving WRITE
// pending. The check itself never resets that flag, so later calls in the same run return true at
// once.
TEST(CheckPartitionRecord, EmptyTableSilencesLaterCalls) {
  DisplayMachine(kDrive);
  RunOptions.WriteRequested = true;
  PartitionRecord zero{};
  EXPECT_TRUE(CheckPartitionRecord(0x80, zero.data()));
  EXPECT_EQ(ScreenText(),
            "\n"
            "Partition table appears to be undefined and clear of data. If this is a\n"
            "new installation, use SETUP on Installation Disk #1; DOS FDISK and FORMAT\n"
            "can also be used to prepare the drive.  If this is not a new installation,\n"
            "Pirkel may be used to rebuild active primary DOS partition. See Pirkel\n"
            "text file for information about building a partition record.\n"
            "\n");
  EXPECT_EQ(PauseCount(), 0u);
  EXPECT_TRUE(RunOptions.TableClear);
  EXPECT_TRUE(RunOptions.WriteRequested);

  // A later record full of faults is no longer judged.
  ClearScreen();
  // This record would break rules 2, 3, 4 and 8 on a fresh machine. The silence, the true result
  // and the still pending WRITE therefore come from TableClear alone.
  PartitionRecord bad = DosRecord(4200000);
  bad[510] = 0;
  EntryAt(bad.data(), 1)[0] = 0;
  EntryAt(bad.data(), 1)[1] = 0;
  EXPECT_TRUE(CheckPartitionRecord(0x80, bad.data()));
  EXPECT_EQ(ScreenText(), "");
  EXPECT_TRUE(RunOptions.WriteRequested);
}

// Entry 1 is judged for rule 4 even when only entry 3 is in use.
TEST(CheckPartitionRecord, OnlyEntryThreeDefined) {
  DisplayMachine(kDrive);
  PartitionRecord rec = SignedRecord();
  SetEntry(rec, 3, Entry{0x80, 1, 0, 1, 0x06, 15, 1022, 63, 63, 1000});
  CheckPartitionRecord(0x80, rec.data());
  std::string text = ScreenText();
  EXPECT_NE(text.find(kRule4), std::string::npos);
  // Entry 1's relative start 0 differs from 63 sectors per track.
  EXPECT_NE(text.find(kRule7Head), std::string::npos);
}

}  // namespace
