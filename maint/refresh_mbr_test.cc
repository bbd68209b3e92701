// MBR on the emulated PC: what it prints, asks and writes.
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
#include "platform/machine/machine.h"
#include "run/run_state.h"
#include "tests/maint_fixture.h"
#include "tests/operation_run.h"
#include "tests/test_machine.h"

namespace {

using namespace testing_pc;

// ---- MBR ----

TEST(RefreshMbr, ReplacesTheCodeAreaAndKeepsTableAndSignature) {
  // The `keys` of a case answer its prompts in order, so a record that sets off a guard needs a Y
  // ahead of the typed YES.
  struct Case {
    const char* name;
    std::function<void(PartitionRecord&)> change;
    const char* keys;
  };
  // The table starts at 446 and an entry takes 16 bytes with its type at byte 4, so entry 1 has
  // its type at 450; the signature sits at 510 and 511.
  const Case cases[] = {
      {"plain record", [](PartitionRecord&) {}, "YES"},
      {"no signature, bytes below the table set",
       [](PartitionRecord& r) {
         // A missing signature is neither refused nor repaired: bytes 510 and 511 go back as they
         // were read.
         r[510] = r[511] = 0;
         // Bytes 440..445 are the last six before the table and show that the clearing reaches
         // right up to 446.
         std::memset(r.data() + 440, 0xEE, 6);
       },
       "YES"},
      {"EZ-Drive loader with entry 1 of type 55h",
       [](PartitionRecord& r) {
         // The 17-character text covers 421..437 and is wiped by the refresh, while type 55h at
         // 450 belongs to the table and stays.
         PutText(r, 421, "Micro House Int'l");
         r[445] = 0x01;
         r[450] = 0x55;
       },
       "YYES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartitionRecord rec = SampleRecord();
    c.change(rec);
    std::vector<testing_pc::TestDisk*> disks = Machine(1, rec);
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "MBR"}, c.keys);
    PartitionRecord expected = rec;
    // 224 template bytes and 222 zeros fill the 446 bytes before the table; from there on the
    // record must equal what was on the disk.
    std::copy(MasterBootTemplate, MasterBootTemplate + 224, expected.begin());
    std::fill(expected.begin() + 224, expected.begin() + 446, 0);
    EXPECT_EQ(Sector1(disks[0]), expected);
    // Searching for the label together with its question skips the guard's own STOP label in the
    // third case.
    EXPECT_EQ(From(r.screen, " STOP!  Do"),
              " STOP!  Do you really want to refresh the Master Boot Record? (YES/N) YES\n"
              "DOS Master Boot Record refreshed on Drive 0");
    // A second refresh changes nothing more.
    testing_pc::RunPirkel({"0", "MBR"}, "YES");
    EXPECT_EQ(Sector1(disks[0]), expected);
  }
}

TEST(RefreshMbr, WithEzDriveInMemoryAsksFirstThenRunsBothGuards) {
  const char kMemoryWarning[] =
      " STOP!\n"
      "The DOS Master Boot Record code is not utilized with EZ-Drive\n"
      "installations. When EZ-Drive is loaded and present in memory,\n"
      "attempts to refresh the Master Boot Record will be redirected\n"
      "to sector 2.\n"
      "\n"
      "Do you want to continue anyway? (Y/N) ";
  auto ezInMemory = [] { RunOptions.EzDriveInMemory = true; };

  std::vector<testing_pc::TestDisk*> disks = Machine(1);
  // N at the first question returns before a guard runs, hence the single label.
  OpResult r = RunOperation(RefreshMasterBootCode, 0, "N", ezInMemory);
  EXPECT_EQ(From(r.screen, " STOP!"), std::string(kMemoryWarning) + "N\n" + kNothingDone);
  EXPECT_EQ(StopAttributes(), std::vector<uint8_t>{0xCF});
  EXPECT_TRUE(NothingWritten(disks));

  // Y, then the Disk Manager guard (Y), then the YES prompt.
  PartitionRecord marked = SampleRecord();
  PutText(marked, 363, "Error Loading OS");
  disks = Machine(1, marked);
  // The keys split into Y for the memory warning, Y for the Disk Manager guard and YES for the
  // final question.
  r = RunOperation(RefreshMasterBootCode, 0, "YYYES", ezInMemory);
  EXPECT_TRUE(Contains(r.screen, kMemoryWarning)) << r.screen;
  EXPECT_TRUE(Contains(r.screen, kDiskManagerLine)) << r.screen;
  EXPECT_TRUE(EndsWith(r.screen, "DOS Master Boot Record refreshed on Drive 0")) << r.screen;
  EXPECT_EQ(StopAttributes(), (std::vector<uint8_t>{0xCF, 0xCF, 0x4F}));
  EXPECT_EQ(std::memcmp(Sector1(disks[0]).data(), MasterBootTemplate, 224), 0);
}

TEST(RefreshMbr, RefusalsAndFailuresLeaveTheSector) {
  // Drive 0 carries no overlay mark, so these keys go straight to the YES prompt. Running out of
  // keys counts as a refusal, as does Esc after YE.
  for (const char* keys : {"N", "\x1b", "", "YE\x1b"}) {
    SCOPED_TRACE(keys);
    std::vector<testing_pc::TestDisk*> disks = Machine(1);
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "MBR"}, keys);
    EXPECT_TRUE(NothingWritten(disks));
    EXPECT_TRUE(EndsWith(r.screen, std::string("\n") + kNothingDone)) << r.screen;
  }
  std::vector<testing_pc::TestDisk*> disks = Machine(1);
  pc::SetReadOnly(true);
  // The advice begins on the line where YES was typed, because an accepted confirmation leaves
  // that line open.
  const std::string failed =
      Screen(std::string(" STOP!  Do you really want to refresh the Master Boot Record? (YES/N) YES") +
             kWriteProblem + kNothingDone);
  testing_pc::RunResult r = testing_pc::RunPirkel({"0", "MBR"}, "YES");
  EXPECT_EQ(From(r.screen, " STOP!"), failed);
  EXPECT_EQ(Sector1(disks[0]), SampleRecord());

  disks = Machine(2);
  // The test disk counts sectors from 0, so index 0 is what the operation calls sector 1.
  disks[1]->fail_writes.insert(0);
  r = testing_pc::RunPirkel({"1", "MBR"}, "YES");
  EXPECT_EQ(From(r.screen, " STOP!"), failed);
  EXPECT_EQ(Sector1(disks[1]), SampleRecord());

  disks = Machine(2);
  disks[1]->fail_reads.insert(0);
  // Both guards read drive 0 successfully; the refresh's own read then fails, so the report names
  // drive 1.
  r = testing_pc::RunPirkel({"1", "MBR"}, "YES");
  EXPECT_TRUE(EndsWith(r.screen, "Check drive 1 setup.\n\nNothing done....")) << r.screen;
  EXPECT_TRUE(NothingWritten(disks));
}

}  // namespace
