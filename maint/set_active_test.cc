// ACTIVE on the emulated PC: what it prints, asks and writes.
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

// ---- ACTIVE ----

TEST(SetActive, ChangesOnlyTheBootIndicators) {
  struct Case {
    const char* name;
    uint8_t indicators[4];
    uint8_t type1;
    bool signature;
    const char* found;
  };
  // The message depends on finding exactly 80h in some entry. With 81h in entries 1 and 2 nothing
  // counts as active, while in the row 7Fh, 01h, FFh, 80h the last entry alone decides.
  const Case cases[] = {
      {"entry 3 active", {0x00, 0x00, 0x80, 0x00}, 0x06, true, "Partition found already active."},
      {"81h in entries 1 and 2", {0x81, 0x81, 0x00, 0x00}, 0x06, true, "No partitions found active."},
      {"entry 1 already the only active one", {0x80, 0x00, 0x00, 0x00}, 0x06, true,
       "Partition found already active."},
      {"odd indicators everywhere", {0x7F, 0x01, 0xFF, 0x80}, 0x01, true, "Partition found already active."},
      {"EZ-Drive type", {0x00, 0x00, 0x00, 0x00}, 0x55, true, "No partitions found active."},
      {"FAT12 type", {0x00, 0x00, 0x00, 0x00}, 0x04, true, "No partitions found active."},
      {"NTFS type", {0x00, 0x00, 0x00, 0x00}, 0x07, true, "No partitions found active."},
      {"no signature", {0x00, 0x80, 0x00, 0x00}, 0x06, false, "Partition found already active."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartitionRecord rec = SampleRecord();
    // Entry 1 starts at 446 and keeps its type at byte 4, hence 450.
    rec[450] = c.type1;
    for (int n = 1; n <= 4; ++n) EntryAt(rec.data(), n)[0] = c.indicators[n - 1];
    // A record without a signature is still accepted, and the signature bytes must come back as
    // zeros.
    if (!c.signature) rec[510] = rec[511] = 0;
    std::vector<testing_pc::TestDisk*> disks = Machine(2, rec);
    testing_pc::RunResult r = testing_pc::RunPirkel({"1", "ACTIVE"}, "YES");
    // The expectation starts from the full original record, so a change to any byte besides the
    // four indicators fails the comparison.
    PartitionRecord expected = rec;
    expected[446] = 0x80;
    // The other indicators lie 16 bytes apart: 446 + 16 = 462, then 478 and 494. They become 0
    // whatever they held, odd values such as FFh included.
    expected[462] = expected[478] = expected[494] = 0;
    EXPECT_EQ(Sector1(disks[1]), expected);
    // Drive 1 was selected, so a write on drive 0 would mean the drive number was lost on the way
    // to the BIOS call.
    EXPECT_TRUE(disks[0]->writes.empty());
    EXPECT_EQ(From(r.screen, c.found), std::string(c.found) +
                                            "\n\n"
                                            " STOP!  Do you really want to set partition 1 active? (YES/N) YES\n"
                                            "First partition set active on Drive 1");
    EXPECT_EQ(StopAttributes(), std::vector<uint8_t>{0x4F});
  }
}

TEST(SetActive, RefusesTypesThatCannotBoot) {
  // Type 05h has a message of its own; 0Fh is not singled out and gets the general one, like 00h
  // and 0Bh.
  const struct {
    uint8_t type;
    const char* says;
  } cases[] = {
      {0x00, "Cannot set this partition type active."},
      {0x05, "Cannot set Extended partition type active."},
      {0x0B, "Cannot set this partition type active."},
      {0x0F, "Cannot set this partition type active."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PartitionRecord rec = SampleRecord();
    rec[450] = c.type;
    std::vector<testing_pc::TestDisk*> disks = Machine(1, rec);
    // YES is supplied although no question should appear: if the type check let the record
    // through, these keys would confirm the write and the test would notice.
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "ACTIVE"}, "YES");
    EXPECT_TRUE(NothingWritten(disks));
    EXPECT_EQ(From(r.screen, "No partitions"),
              std::string("No partitions found active.\n") + c.says + "\n\nNothing done....");
  }
}

TEST(SetActive, AnythingButYesWritesNothing) {
  // Besides a plain N, Esc and an empty script, a YES broken off partway by N or Esc must also
  // count as a refusal.
  for (const char* keys : {"N", "\x1b", "", "YEN", "yx\x1b"}) {
    SCOPED_TRACE(keys);
    std::vector<testing_pc::TestDisk*> disks = Machine(1);
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "ACTIVE"}, keys);
    EXPECT_TRUE(NothingWritten(disks));
    EXPECT_EQ(Sector1(disks[0]), SampleRecord());
    EXPECT_TRUE(EndsWith(r.screen, std::string("\n") + kNothingDone)) << r.screen;
    EXPECT_FALSE(Contains(r.screen, "First partition set active")) << r.screen;
  }
}

TEST(SetActive, FailedReadsAndWritesAreReported) {
  std::vector<testing_pc::TestDisk*> disks = Machine(1);
  // The disk refuses writes to its sector 0, so the run passes the read and the confirmation and
  // fails at the last step.
  disks[0]->fail_writes.insert(0);
  testing_pc::RunResult r = testing_pc::RunPirkel({"0", "ACTIVE"}, "YES");
  EXPECT_EQ(From(r.screen, " STOP!"),
            Screen(std::string(" STOP!  Do you really want to set partition 1 active? (YES/N) YES") +
                   kWriteProblem + kNothingDone));
  EXPECT_EQ(Sector1(disks[0]), SampleRecord());

  disks = Machine(1);
  // Read-only mode has to look the same to the user as a failing disk: same advice, same ending,
  // sector unchanged.
  pc::SetReadOnly(true);
  r = testing_pc::RunPirkel({"0", "ACTIVE"}, "YES");
  EXPECT_EQ(From(r.screen, " STOP!"),
            Screen(std::string(" STOP!  Do you really want to set partition 1 active? (YES/N) YES") +
                   kWriteProblem + kNothingDone));
  EXPECT_EQ(Sector1(disks[0]), SampleRecord());

  disks = Machine(2);
  // The read comes before the active report and the question, so a failure here must end the run
  // without a STOP label. The message carries the selected drive number, 1.
  disks[1]->fail_reads.insert(0);
  r = testing_pc::RunPirkel({"1", "ACTIVE"}, "YES");
  EXPECT_TRUE(EndsWith(r.screen, "Check drive 1 setup.\n\nNothing done....")) << r.screen;
  EXPECT_FALSE(Contains(r.screen, "STOP!"));
  EXPECT_TRUE(NothingWritten(disks));
}

}  // namespace
