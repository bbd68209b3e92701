// The safeguards of the writing operations: the overlay guards and the restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disk/bios_disk.h"
#include "maint/boot_loader.h"
#include "maint/erase_track.h"
#include "maint/refresh_mbr.h"
#include "maint/set_active.h"
#include "maint/write_record.h"
#include "maint/write_safeguards.h"
#include "platform/api/memory.h"
#include "platform/api/program.h"
#include "platform/bios/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/memory_volume.h"
#include "platform/dos/program.h"
#include "platform/host/terminal.h"
#include "platform/machine/machine.h"
#include "run/run_state.h"
#include "tests/maint_fixture.h"
#include "tests/operation_run.h"
#include "tests/test_machine.h"

namespace {

using namespace testing_pc;

// ---- Guards ----

TEST(WriteGuards, LookForTheOverlayMarksOnTheFirstDiskOnly) {
  struct Case {
    const char* name;
    // `mark` edits a copy of the sample record that goes on drive 0 alone; the other drives keep
    // the plain one.
    std::function<void(PartitionRecord&)> mark;
    const char* warning;  // second line of the warning, or nullptr for none
  };
  // The 16-character Disk Manager text matches at 363 and nowhere beside it. The 17-character
  // EZ-Drive text has a window of 419..441, so 425 is the last start that fits (425 + 17 = 442)
  // and 426 runs over. Types count in entry 1 alone: 450 is its type byte, while 466 and 482
  // belong to entries 2 and 3.
  const Case cases[] = {
      {"blank sector", [](PartitionRecord& r) { r.fill(0); }, nullptr},
      {"unmarked record", [](PartitionRecord&) {}, nullptr},
      {"Disk Manager text at 363", [](PartitionRecord& r) { PutText(r, 363, "Error Loading OS"); },
       kDiskManagerLine},
      {"Disk Manager text at 362", [](PartitionRecord& r) { PutText(r, 362, "Error Loading OS"); }, nullptr},
      {"Disk Manager text at 364", [](PartitionRecord& r) { PutText(r, 364, "Error Loading OS"); }, nullptr},
      {"entry 1 of type 54h", [](PartitionRecord& r) { r[450] = 0x54; }, kDiskManagerLine},
      {"entry 2 of type 54h", [](PartitionRecord& r) { r[466] = 0x54; }, nullptr},
      {"EZ-Drive text at 419", [](PartitionRecord& r) { PutText(r, 419, "Micro House Int'l"); }, kEzDriveLine},
      {"EZ-Drive text at 425", [](PartitionRecord& r) { PutText(r, 425, "Micro House Int'l"); }, kEzDriveLine},
      {"EZ-Drive text at 426", [](PartitionRecord& r) { PutText(r, 426, "Micro House Int'l"); }, nullptr},
      {"EZ-Drive text at 418", [](PartitionRecord& r) { PutText(r, 418, "Micro House Int'l"); }, nullptr},
      {"EZ-Drive text in lower case", [](PartitionRecord& r) { PutText(r, 421, "micro house int'l"); }, nullptr},
      {"EZ-Drive text among zeros", [](PartitionRecord& r) {
         // Zeroing the full 23-byte window first shows that zero bytes before the text do not end
         // the search.
         std::memset(r.data() + 419, 0, 23);
         PutText(r, 422, "Micro House Int'l");
       }, kEzDriveLine},
      {"entry 1 of type 55h", [](PartitionRecord& r) { r[450] = 0x55; }, kEzDriveLine},
      {"entry 3 of type 55h", [](PartitionRecord& r) { r[482] = 0x55; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartitionRecord marked = SampleRecord();
    c.mark(marked);
    std::vector<testing_pc::TestDisk*> disks = Machine(3);
    testing_pc::PutSector(disks[0], 0, marked.data());
    // Drive 2 is refreshed; only drive 0 carries the mark.
    testing_pc::RunResult r = testing_pc::RunPirkel({"2", "MBR"}, "N");
    EXPECT_TRUE(NothingWritten(disks));
    if (c.warning) {
      EXPECT_EQ(From(r.screen, " STOP!"),
                std::string(" STOP!\n"
                            "A signature string found in Sector 1 indicating an installation\n") +
                    c.warning +
                    "\nMaster Boot Record code will be replaced. It is not recommended\n"
                    "to continue unless you are absolutely certain that this is what\n"
                    "you need to have happen.\n"
                    "\n"
                    "Do you want to continue anyway? (Y/N) N\n"
                    "Nothing done....");
      // A single CFh label proves that the run stopped at the guard and did not go on to the final
      // question, which would add one in 4Fh.
      EXPECT_EQ(StopAttributes(), std::vector<uint8_t>{0xCF});
    } else {
      EXPECT_FALSE(Contains(r.screen, "A signature string")) << r.screen;
      // The final question being the first STOP label on the screen shows that both guards passed
      // without a word.
      EXPECT_EQ(From(r.screen, " STOP!"),
                " STOP!  Do you really want to refresh the Master Boot Record? (YES/N) N\n"
                "Nothing done....");
    }
  }
}

TEST(WriteGuards, GoingOnAfterTheWarningRefreshesTheSelectedDrive) {
  PartitionRecord marked = SampleRecord();
  PutText(marked, 363, "Error Loading OS");
  std::vector<testing_pc::TestDisk*> disks = Machine(3);
  testing_pc::PutSector(disks[0], 0, marked.data());
  // The first Y answers the guard and YES the final question.
  testing_pc::RunResult r = testing_pc::RunPirkel({"2", "MBR"}, "YYES");
  EXPECT_TRUE(Contains(r.screen, kDiskManagerLine));
  EXPECT_TRUE(Contains(r.screen, "DOS Master Boot Record refreshed on Drive 2")) << r.screen;
  // Drive 0 is read for its marks but must not be written, even though the warning was about its
  // boot code.
  EXPECT_TRUE(disks[0]->writes.empty());
  EXPECT_EQ(Sector1(disks[0]), marked);
  // One write, to index 0 on the selected disk, is the whole effect of the refresh.
  EXPECT_EQ(disks[2]->writes, std::vector<uint64_t>{0});
  EXPECT_EQ(std::memcmp(Sector1(disks[2]).data(), MasterBootTemplate, 224), 0);
}

TEST(WriteGuards, EscAndAnUnreadableFirstDiskStop) {
  PartitionRecord marked = SampleRecord();
  // Type 55h is no mark for the Disk Manager guard, which runs first and passes silently; the
  // question comes from the EZ-Drive guard.
  marked[450] = 0x55;
  std::vector<testing_pc::TestDisk*> disks = Machine(2);
  testing_pc::PutSector(disks[0], 0, marked.data());
  // YES stays in the script behind the Esc, so if the guard let the run continue, the refresh
  // would be confirmed and a write would show up.
  testing_pc::RunResult r = testing_pc::RunPirkel({"1", "MBR"}, "\x1b" "YES");
  EXPECT_TRUE(EndsWith(r.screen, "Do you want to continue anyway? (Y/N) User abort!\n\nNothing done....")) << r.screen;
  EXPECT_TRUE(NothingWritten(disks));

  disks = Machine(2);
  disks[0]->fail_reads.insert(0);
  r = testing_pc::RunPirkel({"1", "MBR"}, "YES");
  // The report names drive 0 although drive 1 was selected, because the guard's read is the one
  // that fails. It appears once: the first guard's stop ends the operation before the second guard
  // runs.
  EXPECT_EQ(From(r.screen, "Error reading"),
            "Error reading Sector 1 Master Boot Record!  Selected hard drive not\n"
            "responding.  Check drive 0 setup.\n"
            "\n"
            "Nothing done....");
  EXPECT_TRUE(NothingWritten(disks));
}


TEST(WarmRestart, SetsTheResetFlagAndEndsTheRunOnAnyKey) {
  // Esc has no special meaning at this prompt and restarts like any other key. The empty script
  // must get through as well, or the wait for a key would loop forever.
  for (const char* keys : {"\x1b", "", "x"}) {
    SCOPED_TRACE(keys);
    Machine(1);
    pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
    pc::ScriptKeys(keys);
    // The lambda needs no return statement because RemoveFloppyAndReboot is declared noreturn; the
    // exit code checked below comes from the restart itself.
    int code = pc::RunProgram([]() -> int { RemoveFloppyAndReboot(); }, {});
    EXPECT_EQ(code, pc::kRestartExitCode);
    // 1234h in the reset flag is the BIOS mark of a warm start, and it must still be there once
    // the program has ended.
    EXPECT_EQ(pc::BdaWord(pc::kBdaResetFlag), 0x1234);
    EXPECT_EQ(From(testing_pc::ScreenText(), "Remove"),
              "Remove the floppy and press a key to REBOOT the computer ...");
  }
}

}  // namespace
