// WRITE on the emulated PC: the backup, the question and the restart.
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

// ---- WRITE ----

// A record unlike the drives' own, as a saved file would hold it.
PartitionRecord FileRecord() {
  PartitionRecord rec = testing_pc::SignedRecord();
  // The loader template fills the first 224 bytes, which sets this record apart from the one the
  // drives start with.
  std::copy(MasterBootTemplate, MasterBootTemplate + 224, rec.begin());
  // The entry runs from head 1, cylinder 0, sector 1 to head 15, cylinder 3, sector 63. With 16 *
  // 63 = 1008 sectors per cylinder it starts at sector 63 and has 4 * 1008 - 63 = 3969 sectors,
  // ending at the close of cylinder 3.
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x06, 15, 3, 63, 63, 4 * 1008 - 63});
  return rec;
}

// The volume WRITE keeps its backup on (names without a drive letter).
pc::MemoryVolume* g_files = nullptr;

// `selected` is handed on as the command-line drive, which WRITE ignores; the target comes from
// the digit in `keys`.
OpResult RunWrite(const std::string& keys, uint8_t selected = 0) {
  return RunOperation(WriteSavedRecord, selected, keys, [] {
    pc::SetDefaultVolume(g_files);
    // WRITE returns at once without a sector buffer and otherwise takes its record from there, so
    // the buffer is filled before the operation starts.
    std::memcpy(SectorBuffer, FileRecord().data(), kRecordSize);
    RunOptions.RecordFileName = "SAVED.MBR";
    RunOptions.FileMode = true;
  });
}

// A missing file or one of the wrong size gives a record of zeros, so a comparison with a signed
// record fails instead of reading past the data.
PartitionRecord FileBytes(const std::string& name) {
  PartitionRecord rec{};
  std::vector<uint8_t> bytes = g_files->Contents(name).value_or(std::vector<uint8_t>{});
  if (bytes.size() != rec.size()) return rec;
  std::copy(bytes.begin(), bytes.end(), rec.begin());
  return rec;
}

// WRITE leaves its backup on the volume of names without a drive letter: a
// fresh in-memory one per test.
class WriteRecord : public ::testing::Test {
 protected:
  void SetUp() override { g_files = &files_; }
  void TearDown() override {
    // The DOS layer was given a pointer to files_, so it is reset here while that member still
    // exists.
    pc::ResetDos();
    g_files = nullptr;
  }
  pc::MemoryVolume files_;
};

TEST_F(WriteRecord, WritesTheHeldRecordToThePickedDriveAfterABackupAndRestarts) {
  std::vector<testing_pc::TestDisk*> disks = Machine(2);
  PartitionRecord old1 = SampleRecord();
  // The changed byte tells drive 1's sector from drive 0's, so the backup check also proves which
  // drive was read.
  old1[100] = 0x11;
  testing_pc::PutSector(disks[1], 0, old1.data());
  // Keys other than 0..3 are passed over; the pause of the backup takes Enter.
  OpResult r = RunWrite(std::string("x5\0\x3b", 4) + "1\nYES");
  EXPECT_EQ(r.exit_code, pc::kRestartExitCode);
  EXPECT_TRUE(pc::RestartRequested());
  EXPECT_EQ(pc::BdaWord(pc::kBdaResetFlag), 0x1234);
  EXPECT_EQ(Sector1(disks[1]), FileRecord());
  EXPECT_EQ(disks[1]->writes, std::vector<uint64_t>{0});
  EXPECT_TRUE(disks[0]->writes.empty());
  EXPECT_EQ(FileBytes("OLD1MBR.MBR"), old1);
  EXPECT_FALSE(g_files->Exists("OLD1MBR.BAK"));
  // The echoed keys do not show up here: each is followed by a backspace, so the text after the
  // prompt overwrites the last one.
  EXPECT_EQ(From(r.screen, " STOP!"),
            Screen(" STOP!  To which drive do you want to write this partition\n"
                   "        record? (0,1,2,3) First, make a backup of the original Drive 1 Sector 1.\n"
                   "\n"  // the rest of the line, cleared by the backup's pause
                   " STOP!  Do you really want to write this partition record? (YES/N) YES\n"
                   "Boot Record and Partition Table written to Sector 1 on Drive 1 using SAVED.MBR\n"
                   "Remove the floppy and press a key to REBOOT the computer ..."))
      << r.screen;
  EXPECT_EQ(StopAttributes(), (std::vector<uint8_t>{0x4F, 0x4F}));

  // A second WRITE keeps the first backup as .BAK.
  disks = Machine(2);
  // The drive now holds the record written before, so the new backup differs from the first and
  // the two files can be told apart.
  testing_pc::PutSector(disks[1], 0, FileRecord().data());
  r = RunWrite("1\nYES");
  EXPECT_EQ(r.exit_code, pc::kRestartExitCode);
  EXPECT_EQ(FileBytes("OLD1MBR.BAK"), old1);
  EXPECT_EQ(FileBytes("OLD1MBR.MBR"), FileRecord());
}

TEST_F(WriteRecord, RefusalsAndFailuresWriteNothing) {
  const struct {
    const char* name;
    const char* keys;
    // An empty function means the case needs no preparation; the loop tests for that before
    // calling it.
    std::function<void(std::vector<testing_pc::TestDisk*>&)> setup;
    std::string ending;
  } cases[] = {
      {"Esc at the drive prompt", "\x1b", {}, "record? (0,1,2,3) User abort!\n\nNothing done...."},
      {"input runs dry at the drive prompt", "", {}, "record? (0,1,2,3) User abort!\n\nNothing done...."},
      {"N at the YES prompt", "1\nN", {}, "(YES/N) N\nNothing done...."},
      {"Esc at the YES prompt", "1\nY\x1b", {}, "(YES/N) YUser abort!\n\nNothing done...."},
      {"unreadable target", "1\nYES", [](std::vector<testing_pc::TestDisk*>& d) { d[1]->fail_reads.insert(0); },
       Screen("        record? (0,1,2,3) First, make a backup of the original Drive 1 Sector 1...."
              "Error reading Sector 1 Master Boot Record!  Selected hard drive not\n"
              "responding.  Check drive 1 setup.\n\nNothing done....")},
      {"missing target", "3\nYES", {}, "responding.  Check drive 3 setup.\n\nNothing done...."},
      {"failed write", "1\nYES", [](std::vector<testing_pc::TestDisk*>& d) { d[1]->fail_writes.insert(0); },
       Screen(std::string(" STOP!  Do you really want to write this partition record? (YES/N) YES") +
              kWriteProblem)},
      {"read-only", "1\nYES", [](std::vector<testing_pc::TestDisk*>&) { pc::SetReadOnly(true); },
       Screen(std::string(" STOP!  Do you really want to write this partition record? (YES/N) YES") +
              kWriteProblem)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<testing_pc::TestDisk*> disks = Machine(2);
    // Faults are set after the machine is built because they belong to its newly made disks.
    if (c.setup) c.setup(disks);
    OpResult r = RunWrite(c.keys);
    // Code 0 and no restart request show that a refusal or failure returns normally; the restart
    // is reached after a successful write alone.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(pc::RestartRequested());
    EXPECT_EQ(Sector1(disks[0]), SampleRecord());
    // Some cases get as far as the backup, or even the write attempt, yet the target's sector must
    // still hold its first contents.
    EXPECT_EQ(Sector1(disks[1]), SampleRecord());
    // Line ends at the close of the expected text are dropped before the comparison, since the
    // write advice ends with one and the captured screen does not show it.
    std::string ending = c.ending;
    while (!ending.empty() && ending.back() == '\n') ending.pop_back();
    EXPECT_TRUE(EndsWith(r.screen, ending)) << r.screen;
    // Read-only mode is switched off again so that it cannot decide the outcome of the next case.
    pc::SetReadOnly(false);
  }
}

}  // namespace
