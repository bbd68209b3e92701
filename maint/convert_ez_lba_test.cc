// EZ2LBA on the emulated PC: the overlay's DOS record moved to sector 1 behind
// the built-in loader, the backup of the old sector 1, and every refusal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/bios_disk.h"
#include "maint/boot_loader.h"
#include "maint/convert_ez_lba.h"
#include "platform/api/program.h"
#include "run/run_state.h"
#include "tests/operation_run.h"
#include "tests/test_machine.h"

namespace {

using testing_pc::Contains;
using testing_pc::EndsWith;
using testing_pc::From;
using testing_pc::OpResult;
using testing_pc::RunOperation;

// Runs the EZ2LBA operation against emulated drives and compares the screen, the exit code, the
// sectors and the backup file with what each path must leave. EzMachine builds drives whose sector
// 1 is the overlay's and whose sector 2 is the DOS record, and Recognised sets the flags a display
// run would have left. RunOperation then calls the operation with scripted keys, so the keys must
// stand in the order of the prompts. Converted works out the expected sector 1 on its own. The
// disk helpers count sectors from 0: index 0 is what the screen calls Sector 1.
constexpr pc::Geometry kGeometry{100, 16, 63};
// 100800 sectors. Both sample tables end exactly here, so a change of the geometry has to be
// carried into their entries too.
constexpr uint32_t kCapacity = 100 * 16 * 63;

// Sector 1 of an EZ-Drive installation: the overlay's loader with its text,
// entry 1 of type 55h over the whole drive.
PartitionRecord EzSector1(bool withText = true) {
  PartitionRecord rec = testing_pc::SignedRecord();
  // A pattern of E0h..EFh that differs from the code bytes of EzSector2, so a result shows which
  // sector its code area came from.
  for (int i = 0; i < 419; ++i) rec[static_cast<size_t>(i)] = static_cast<uint8_t>(0xE0 + i % 16);
  // The 17 characters fill bytes 421..437 and stay below the table at 446. The terminating zero is
  // not copied.
  if (withText) std::memcpy(rec.data() + 421, "Micro House Int'l", 17);
  // Head 1, sector 1 of cylinder 0 is LBA 63, hence the start of 63 and the count of 100800 - 63 =
  // 100737.
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x55, 15, 99, 63, 63, kCapacity - 63});
  return rec;
}

// Sector 2: the overlay's DOS record, with boot code of its own.
PartitionRecord EzSector2() {
  PartitionRecord rec = testing_pc::SignedRecord();
  // The whole code area up to the table is filled, so the tests can tell that the conversion
  // replaces it instead of carrying it over.
  for (int i = 0; i < 446; ++i) rec[static_cast<size_t>(i)] = static_cast<uint8_t>(0x11 * (i % 7));
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x06, 15, 49, 63, 63, 50 * 1008 - 63});
  // The halves meet at cylinder 50: 50 * 1008 = 50400, with 16 * 63 = 1008 sectors per cylinder.
  // The second one ends at 50400 + 50400 = 100800, the end of the drive.
  testing_pc::SetEntry(rec, 2, {0x00, 0, 50, 1, 0x05, 15, 99, 63, 50 * 1008, 50 * 1008});
  return rec;
}

// What sector 1 holds after the conversion of `sector2`.
PartitionRecord Converted(const PartitionRecord& sector2) {
  // Starting from a copy keeps the four entries and the signature, bytes 446..511, as they were in
  // the given record. It works for any record, and the drive 0 refresh below uses it on an
  // EzSector1 as well.
  PartitionRecord rec = sector2;
  std::copy(MasterBootTemplate, MasterBootTemplate + 224, rec.begin());
  // The loader takes 224 bytes; the 222 bytes behind it must be zero, or remains of the old code
  // would stay in front of the table.
  std::fill(rec.begin() + 224, rec.begin() + 446, 0);
  return rec;
}

// `count` disks, each with the EZ-Drive layout on its first track.
std::vector<testing_pc::TestDisk*> EzMachine(int count, const PartitionRecord& sector1 = EzSector1(),
                                       const PartitionRecord& sector2 = EzSector2()) {
  // Comes before the first AddDisk, so that the disks join the new machine in order: disks[0] is
  // drive 0, disks[1] is drive 1.
  testing_pc::NewMachine();
  std::vector<testing_pc::TestDisk*> disks;
  for (int i = 0; i < count; ++i) {
    disks.push_back(testing_pc::AddDisk(kGeometry, kCapacity));
    testing_pc::PutSector(disks.back(), 0, sector1.data());
    testing_pc::PutSector(disks.back(), 1, sector2.data());
  }
  return disks;
}

// What the display run would have found on an EZ-Drive installation.
void Recognised() {
  // Both flags are needed to get past the question "Are you sure that EZ Drive was used?"; one of
  // them alone still brings it up.
  RunOptions.EzDrivePartitionSeen = true;
  RunOptions.EzBootCodeSeen = true;
}

std::vector<uint8_t> Bytes(const PartitionRecord& rec) { return {rec.begin(), rec.end()}; }

// Enough Enters for every pause before a question.
const std::string kPauses(12, '\n');

// Has no line end after the last line, since it is compared as the end of a screen text.
const char kWriteProblem[] =
    "Problem writing Partition Table to hard drive!\n"
    "Check advanced CMOS setup options to see if Boot Track\n"
    "or Anti-Virus protection needs to temporarily disabled\n"
    "during this procedure.";

TEST(ConvertEzDriveToLba, MovesSector2BehindTheLoaderAfterABackupAndRestarts) {
  testing_pc::MemoryFiles files;
  std::vector<testing_pc::TestDisk*> disks = EzMachine(1);
  // The Enters answer the pauses. Those left over at the YES prompt are passed over without a
  // trace, as the expected "(YES/N) YES" shows, so their number need not be exact.
  OpResult r = RunOperation(ConvertEzDriveToLba, 0, kPauses + "YES", Recognised);
  EXPECT_EQ(r.exit_code, pc::kRestartExitCode);
  EXPECT_EQ(testing_pc::GetSector(disks[0], 0), Converted(EzSector2()));
  EXPECT_EQ(testing_pc::GetSector(disks[0], 1), EzSector2()) << "sector 2 stays";
  // The list holds one write, to index 0: the DOS record is copied forward and its old place is
  // not cleared.
  EXPECT_EQ(disks[0]->writes, std::vector<uint64_t>{0});
  // The backup has the overlay's sector 1, so it must be taken before the write replaces that
  // sector.
  EXPECT_EQ(files.Read("OLD0MBR.MBR"), Bytes(EzSector1()));
  EXPECT_FALSE(Contains(r.screen, "Are you sure that EZ Drive was used?"));
  EXPECT_FALSE(Contains(r.screen, "refresh the Master Boot Record")) << "drive 0 is not refreshed";
  // 107 is the length of the three lines below: 48 for the first with its line end, 1 for the
  // empty one and 58 for the last. A change of the wording changes this number.
  EXPECT_EQ(From(r.screen, "Micro House").substr(0, 107),
            "Micro House signature string found in Sector 1.\n"
            "\n"
            "First, make a backup of the original Drive 0 Sector 1....\n");
  // The record about to be written is shown with the drive's geometry.
  EXPECT_TRUE(Contains(r.screen, " Drive : 0  BIOS CHS :  100  16  63")) << r.screen;
  // Type 05h stands in entry 2 of EzSector2 alone, while EzSector1 has just type 55h. Seeing it
  // proves that the record on the screen came from sector 2.
  EXPECT_TRUE(Contains(r.screen, "   Partition Type : 05h")) << r.screen;
  EXPECT_EQ(From(r.screen, " STOP!"),
            " STOP!  Do you want to write this Drive 0 partition record? (YES/N) YES\n"
            "Boot Record and Partition Table written to Sector 1 on Drive 0\n"
            "Remove the floppy and press a key to REBOOT the computer ...");
  // A single 4Fh label is the write prompt. A CFh label would mean that the guard in front of a
  // refresh had been entered.
  EXPECT_EQ(testing_pc::StopAttributes(), std::vector<uint8_t>{0x4F});
}

TEST(ConvertEzDriveToLba, AnUnrecognisedDriveIsConvertedOnlyAfterY) {
  const std::string question =
      "PROBLEM: The selected drive does not appear to have been setup using\n"
      "         the EZ Drive boot program.\n"
      "         Are you sure that EZ Drive was used? (Y/N) ";
  // The three combinations in which at least one flag is missing; with both set there is no
  // question.
  const struct {
    const char* name;
    bool partition, text;
  } unrecognised[] = {
      {"type 55h without the text", true, false},
      {"the text without type 55h", false, true},
      {"neither", false, false},
  };
  for (const auto& c : unrecognised) {
    SCOPED_TRACE(c.name);
    for (const char* answer : {"N", "\x1b"}) {
      testing_pc::MemoryFiles files;
      std::vector<testing_pc::TestDisk*> disks = EzMachine(1);
      // The answer comes first because the question precedes every pause. The YES behind it stays
      // unread: if the run went on after a refusal, it would find the keys to write the sector.
      OpResult r = RunOperation(ConvertEzDriveToLba, 0, std::string(answer) + kPauses + "YES", [&] {
        RunOptions.EzDrivePartitionSeen = c.partition;
        RunOptions.EzBootCodeSeen = c.text;
      });
      EXPECT_EQ(r.exit_code, 0);
      // N is echoed and ends its line, while Esc prints "User abort!" and an empty line. Both then
      // lead to the same closing words.
      EXPECT_EQ(From(r.screen, "PROBLEM"),
                question + (answer[0] == 'N' ? "N\n" : "User abort!\n\n") + "Nothing done....");
      EXPECT_TRUE(disks[0]->writes.empty());
      EXPECT_FALSE(files.Exists("OLD0MBR.MBR"));
    }
    testing_pc::MemoryFiles files;
    std::vector<testing_pc::TestDisk*> disks = EzMachine(1);
    // The same flags as in the refused runs, now with Y: the answer stands in for the missing
    // recognition and the rest of the conversion is unchanged.
    OpResult r = RunOperation(ConvertEzDriveToLba, 0, "Y" + kPauses + "YES", [&] {
      RunOptions.EzDrivePartitionSeen = c.partition;
      RunOptions.EzBootCodeSeen = c.text;
    });
    const std::string lead = question + "Y\n\nMicro House signature string found in Sector 1.\n";
    EXPECT_EQ(From(r.screen, "PROBLEM").substr(0, lead.size()), lead);
    // Two of the cases start with this flag false, so the operation itself must have set it after
    // the Y.
    EXPECT_TRUE(RunOptions.EzBootCodeSeen);
    EXPECT_EQ(r.exit_code, pc::kRestartExitCode);
    EXPECT_EQ(testing_pc::GetSector(disks[0], 0), Converted(EzSector2()));
  }
}

TEST(ConvertEzDriveToLba, RefusalsWriteNothingAndMakeNoBackup) {
  const struct {
    const char* name;
    void (*prepare)();
    std::string ending;
  } cases[] = {
      {"overlay in memory",
       [] {
         // Set first, so that the refusal comes from the one flag changed below and not from an
         // unrecognised drive.
         Recognised();
         RunOptions.EzDriveInMemory = true;
       },
       "\nPROBLEM: Cannot convert from EZ Drive to LBA support when EZ Drive\n"
       "         is loaded and present in memory.  Reboot directly to a bootable\n"
       "         floppy to prevent EZ Drive from loading."},
      {"partitions larger than the BIOS",
       [] {
         Recognised();
         // This check follows the recognition: its screen shows the signature line before the
         // PROBLEM text.
         RunOptions.PartitionsFitBios = false;
       },
       "Micro House signature string found in Sector 1.\n"
       "\n"
       "PROBLEM: BIOS is not setup to handle the size of the combined partitions.\n"
       "         Check that the CMOS setup for this drive is correctly set to\n"
       "         LBA mode."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_pc::MemoryFiles files;
    std::vector<testing_pc::TestDisk*> disks = EzMachine(1);
    OpResult r = RunOperation(ConvertEzDriveToLba, 0, kPauses + "YES", c.prepare);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(EndsWith(r.screen, c.ending)) << r.screen;
    // These two refusals explain themselves and end there, unlike an answer of N, which closes
    // with "Nothing done....".
    EXPECT_FALSE(Contains(r.screen, "Nothing done....")) << r.screen;
    // Both refusals are decided from the flags alone, before the backup would read sector 1.
    EXPECT_TRUE(disks[0]->reads.empty()) << "nothing is read";
    EXPECT_TRUE(disks[0]->writes.empty());
    EXPECT_FALSE(files.Exists("OLD0MBR.MBR"));
  }
}

TEST(ConvertEzDriveToLba, ASector2WithProblemsMayStillBeWritten) {
  testing_pc::MemoryFiles files;
  PartitionRecord faulty = EzSector2();
  // Clears the AA55h signature in the last two bytes; the entries and the code stay valid.
  faulty[510] = faulty[511] = 0;
  std::vector<testing_pc::TestDisk*> disks = EzMachine(1, EzSector1(), faulty);
  OpResult r = RunOperation(ConvertEzDriveToLba, 0, kPauses + "YES", Recognised);
  EXPECT_TRUE(Contains(r.screen, "Partition record is missing a valid AA55h signature")) << r.screen;
  // The prompt is wider than the screen. Its first 80 characters end exactly at "record?", and "
  // (YES/N) YES" goes to the next row, which Screen reproduces.
  EXPECT_TRUE(Contains(r.screen, testing_pc::Screen(" STOP!  Problems were found! Do you want to write this "
                                                    "Drive 0 partition record? (YES/N) YES")))
      << r.screen;
  // The zeroed signature is expected on the drive as well: the record is written with the fault
  // that was reported, not repaired.
  EXPECT_EQ(testing_pc::GetSector(disks[0], 0), Converted(faulty));
}

TEST(ConvertEzDriveToLba, Drive1LeadsIntoTheRefreshOfDrive0) {
  // Drive 0 carries the overlay too: the refresh warns, then asks for YES.
  const struct {
    const char* keys;
    bool refreshed;
    const char* says;
    // In order: 4Fh for the write prompt of drive 1, CFh for the overlay warning about drive 0,
    // and 4Fh for the refresh prompt if the warning was answered with Y.
    std::vector<uint8_t> stops;
  } cases[] = {
      {"YES" "Y" "YES", true, "DOS Master Boot Record refreshed on Drive 0", {0x4F, 0xCF, 0x4F}},
      {"YES" "N", false, "Do you want to continue anyway? (Y/N) N\nNothing done....", {0x4F, 0xCF}},
      {"YES" "Y" "N", false, "Do you really want to refresh the Master Boot Record? (YES/N) N\nNothing done....",
       {0x4F, 0xCF, 0x4F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    testing_pc::MemoryFiles files;
    std::vector<testing_pc::TestDisk*> disks = EzMachine(2);
    OpResult r = RunOperation(ConvertEzDriveToLba, 1, kPauses + c.keys, Recognised);
    // Declining the refresh does not cancel the restart, because drive 1 has already been
    // rewritten by then.
    EXPECT_EQ(r.exit_code, pc::kRestartExitCode);
    EXPECT_EQ(testing_pc::GetSector(disks[1], 0), Converted(EzSector2()));
    EXPECT_EQ(files.Read("OLD1MBR.MBR"), Bytes(EzSector1()));
    EXPECT_TRUE(Contains(r.screen, "using Micro House EZ-Drive.  If you continue, the EZ-Drive")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, std::string(c.says) + "\nRemove the floppy and press a key to REBOOT"))
        << r.screen;
    // Drive 0 keeps its entries and sector 2; only its code area may change.
    PartitionRecord drive0 = c.refreshed ? Converted(EzSector1()) : EzSector1();
    EXPECT_EQ(testing_pc::GetSector(disks[0], 0), drive0);
    EXPECT_EQ(testing_pc::GetSector(disks[0], 1), EzSector2());
    EXPECT_EQ(testing_pc::StopAttributes(), c.stops);
  }
}

TEST(ConvertEzDriveToLba, FailuresAreReportedWithoutARestart) {
  const std::string stop = " STOP!  Do you want to write this Drive 1 partition record? (YES/N) ";
  const struct {
    const char* name;
    void (*setup)(std::vector<testing_pc::TestDisk*>&);
    const char* keys;
    std::string ending;
    // Whether OLD1MBR.MBR exists afterwards. It does once sector 1 was read, even if sector 2 or
    // the write fails later; the read-only machine leaves no file.
    bool backup;
  } cases[] = {
      {"unreadable sector 1", [](std::vector<testing_pc::TestDisk*>& d) { d[1]->fail_reads.insert(0); }, "YES",
       testing_pc::Screen("First, make a backup of the original Drive 1 Sector 1....Error reading Sector 1 "
                          "Master Boot Record!  Selected hard drive not\nresponding.  Check drive 1 setup.\n\n"
                          "Nothing done...."),
       false},
      {"unreadable sector 2", [](std::vector<testing_pc::TestDisk*>& d) { d[1]->fail_reads.insert(1); }, "YES",
       "\nError reading Sector 1 Master Boot Record!  Selected hard drive not\n"
       "responding.  Check drive 1 setup.\n\nNothing done....",
       true},
      {"N at the YES prompt", [](std::vector<testing_pc::TestDisk*>&) {}, "N", stop + "N\nNothing done....", true},
      {"failed write", [](std::vector<testing_pc::TestDisk*>& d) { d[1]->fail_writes.insert(0); }, "YES",
       testing_pc::Screen(stop + "YES" + kWriteProblem), true},
      {"read-only machine", [](std::vector<testing_pc::TestDisk*>&) { pc::SetReadOnly(true); }, "YES",
       testing_pc::Screen(stop + "YES" + kWriteProblem), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_pc::MemoryFiles files;
    std::vector<testing_pc::TestDisk*> disks = EzMachine(2);
    // Runs after EzMachine, since the failures are set on the disks just created.
    c.setup(disks);
    OpResult r = RunOperation(ConvertEzDriveToLba, 1, kPauses + c.keys, Recognised);
    // Switched back before the checks so that the setting cannot reach the next case.
    pc::SetReadOnly(false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(EndsWith(r.screen, c.ending)) << r.screen;
    EXPECT_FALSE(Contains(r.screen, "REBOOT")) << r.screen;
    // The refresh of drive 0 follows a successful write of drive 1; a failure or a refusal must
    // end before it.
    EXPECT_FALSE(Contains(r.screen, "refresh the Master Boot Record")) << "drive 0 is not refreshed";
    EXPECT_TRUE(disks[0]->writes.empty());
    EXPECT_EQ(testing_pc::GetSector(disks[1], 0), EzSector1());
    EXPECT_EQ(testing_pc::GetSector(disks[1], 1), EzSector2());
    EXPECT_EQ(files.Exists("OLD1MBR.MBR"), c.backup);
  }
}

// The whole run: the display finds the installation and shows both records,
// then the conversion follows without the question.
TEST(ConvertEzDriveToLba, AfterTheDisplayOfAnInstallation) {
  testing_pc::MemoryFiles files;
  std::vector<testing_pc::TestDisk*> disks = EzMachine(1);
  // No flags are prepared here: the display has to find type 55h and the text by itself. The
  // thirty Enters cover its pauses as well as those of the conversion.
  testing_pc::RunResult r = testing_pc::RunPirkel({"0", "EZ2LBA"}, std::string(30, '\n') + "YES");
  EXPECT_EQ(r.exit_code, pc::kRestartExitCode) << r.screen;
  EXPECT_TRUE(Contains(r.screen, "Now the DOS partition on sector 2:")) << r.screen;
  EXPECT_FALSE(Contains(r.screen, "Are you sure that EZ Drive was used?")) << r.screen;
  EXPECT_TRUE(Contains(r.screen, "Micro House signature string found in Sector 1.")) << r.screen;
  EXPECT_EQ(testing_pc::GetSector(disks[0], 0), Converted(EzSector2()));
  EXPECT_EQ(files.Read("OLD0MBR.MBR"), Bytes(EzSector1()));
}

}  // namespace
