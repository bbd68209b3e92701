// ZAP on the emulated PC: what it prints, asks and erases.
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

// ---- ZAP ----

std::vector<uint64_t> Range(uint64_t first, uint64_t last) {
  // Both ends are included: Range(0, 62) gives the 63 indices of one track. With `first` above
  // `last` the list is empty.
  std::vector<uint64_t> v;
  for (uint64_t s = first; s <= last; ++s) v.push_back(s);
  return v;
}

// Fills the first two tracks (head 0 and head 1 of cylinder 0) with a pattern.
void FillTracks(testing_pc::TestDisk* disk, int sectorsPerTrack) {
  // Replaces the record that Machine put into sector 1 too. A5h is not zero, so erased and skipped
  // sectors can be told apart; with 63 sectors this covers 2 * 63 * 512 = 64512 bytes.
  std::fill(disk->bytes().begin(), disk->bytes().begin() + 2 * sectorsPerTrack * 512, uint8_t{0xA5});
}

// `first` and `count` are in sectors: Zeroed(disk, 0, 4) looks at bytes 0..2047.
bool Zeroed(const testing_pc::TestDisk* disk, uint64_t first, uint64_t count) {
  return std::all_of(disk->bytes().begin() + static_cast<long>(first * 512),
                     disk->bytes().begin() + static_cast<long>((first + count) * 512),
                     [](uint8_t b) { return b == 0; });
}
bool Untouched(const testing_pc::TestDisk* disk, uint64_t first, uint64_t count) {
  return std::all_of(disk->bytes().begin() + static_cast<long>(first * 512),
                     disk->bytes().begin() + static_cast<long>((first + count) * 512),
                     [](uint8_t b) { return b == 0xA5; });
}

TEST(EraseTrack, ZerosHeadZeroOfCylinderZero) {
  // Two track lengths, so that a fixed 63 in place of the drive's own sector count would be
  // noticed on the 17-sector drive.
  for (pc::Geometry g : {pc::Geometry{4, 16, 63}, pc::Geometry{10, 4, 17}}) {
    SCOPED_TRACE(int{g.sectors});
    std::vector<testing_pc::TestDisk*> disks = Machine(1, SampleRecord(), g);
    FillTracks(disks[0], g.sectors);
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "ZAP"}, "YESY");
    EXPECT_EQ(r.exit_code, 0);
    // One write per sector in rising order, and none beyond the last sector of head 0.
    EXPECT_EQ(disks[0]->writes, Range(0, g.sectors - 1u));
    EXPECT_TRUE(Zeroed(disks[0], 0, g.sectors));
    EXPECT_TRUE(Untouched(disks[0], g.sectors, g.sectors)) << "head 1 must stay";
    // The operation writes a blank after "boot track"; the screen text drops blanks at the end of
    // a row, so it is missing here.
    EXPECT_EQ(From(r.screen, " STOP!"),
              " STOP!\n"
              "Are you sure you want to erase the boot track\n"
              "on Drive 0? (YES/N) YES\n"
              "\n"
              "Last chance.... are you sure? (Y/N) Y\n"
              "\n"
              "Boot track is erased.");
    EXPECT_EQ(StopAttributes(), std::vector<uint8_t>{0xCF});
  }
}

// Refusals at either prompt. An empty key string stands for input that runs dry, which counts as
// an abort like Esc.
TEST(EraseTrack, AnyOtherAnswerWritesNothing) {
  const struct {
    const char* keys;
    const char* ending;
  } cases[] = {
      {"N", "on Drive 0? (YES/N) N\nNothing done...."},
      {"\x1b", "on Drive 0? (YES/N) User abort!\n\nNothing done...."},
      {"", "on Drive 0? (YES/N) User abort!\n\nNothing done...."},
      {"YESN", "Last chance.... are you sure? (Y/N) N\nNothing done...."},
      {"YES\x1b", "Last chance.... are you sure? (Y/N) User abort!\n\nNothing done...."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    std::vector<testing_pc::TestDisk*> disks = Machine(1);
    FillTracks(disks[0], 63);
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "ZAP"}, c.keys);
    // A refusal ends normally with 0; exit code 1 is kept for a failed write.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(NothingWritten(disks));
    EXPECT_TRUE(EndsWith(r.screen, c.ending)) << r.screen;
  }
}

TEST(EraseTrack, WithEzDriveInMemoryAsksFirst) {
  // Passed to RunOperation, which calls the operation directly and lets the test set the flag just
  // before it.
  auto ezInMemory = [] { RunOptions.EzDriveInMemory = true; };
  const char kWarning[] =
      "The entire boot track cannot be erased with EZ-Drive loaded\n"
      "and present in memory. Reboot directly to a bootable floppy\n"
      "to prevent EZ Drive from loading.\n"
      "\n"
      "Do you want to continue anyway? (Y/N) ";
  std::vector<testing_pc::TestDisk*> disks = Machine(1);
  OpResult r = RunOperation(EraseBootTrack, 0, "N", ezInMemory);
  EXPECT_EQ(From(r.screen, "The entire"), std::string(kWarning) + "N\n" + kNothingDone);
  // The N returns before the STOP label is drawn, so neither of the two later prompts appears.
  EXPECT_FALSE(Contains(r.screen, "STOP!"));
  EXPECT_TRUE(NothingWritten(disks));

  disks = Machine(1);
  // The first Y answers the warning, YES the typed confirmation and the last Y the final question.
  r = RunOperation(EraseBootTrack, 0, "YYESY", ezInMemory);
  EXPECT_EQ(From(r.screen, "The entire"), std::string(kWarning) + "Y\n\n"
                                              " STOP!\n"
                                              "Are you sure you want to erase the boot track\n"
                                              "on Drive 0? (YES/N) YES\n\n"
                                              "Last chance.... are you sure? (Y/N) Y\n\n"
                                              "Boot track is erased.");
  EXPECT_EQ(disks[0]->writes, Range(0, 62));
}

TEST(EraseTrack, AFailedWriteEndsTheRunWithExitCodeOne) {
  std::vector<testing_pc::TestDisk*> disks = Machine(2);
  FillTracks(disks[1], 63);
  disks[1]->fail_writes.insert(4);  // sector 5
  // Taken before the run and compared afterwards, to show that the error exit leaves no block on
  // the heap.
  const uint32_t heapBefore = pc::HeapLargestFree();
  testing_pc::RunResult r = testing_pc::RunPirkel({"1", "ZAP"}, "YESY");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Zeroed(disks[1], 0, 4));
  // Of the 126 patterned sectors the first 4 were zeroed, so 122 must still hold A5h, the failed
  // one included.
  EXPECT_TRUE(Untouched(disks[1], 4, 2 * 63 - 4));
  // The refused attempt is logged too, hence index 4 in the list. Index 5 is missing because the
  // loop stops at the first failure.
  EXPECT_EQ(disks[1]->writes, Range(0, 4));
  // The error ends the run at once: no closing lines, attribute left 0Fh,
  // the sector buffer released.
  EXPECT_TRUE(EndsWith(r.screen, "Last chance.... are you sure? (Y/N) Error writing to drive 1")) << r.screen;
  EXPECT_EQ(pc::TextAttr(), 0x0F);
  EXPECT_EQ(pc::HeapLargestFree(), heapBefore);
  // The error path leaves through pc::Terminate, so it has to free the buffer itself beforehand.
  EXPECT_EQ(SectorBuffer, nullptr);

  // A one-head drive leaves its table record empty (DH = 0 reads as no
  // answer): with no track known nothing is erased, and the run says so.
  disks = Machine(1, SampleRecord(), pc::Geometry{10, 1, 17});
  FillTracks(disks[0], 17);
  r = testing_pc::RunPirkel({"0", "ZAP"}, "YESY");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.screen, "Error writing to drive 0")) << r.screen;
  EXPECT_FALSE(Contains(r.screen, "Boot track is erased.")) << r.screen;
  // With 0 sectors in the drive table the operation counts as failed before its loop starts, so
  // both 17-sector stretches keep the pattern.
  EXPECT_TRUE(Untouched(disks[0], 0, 2 * 17));

  disks = Machine(1);
  FillTracks(disks[0], 63);
  // Set after FillTracks. The very first write is refused, and the exit is the same as for a bad
  // sector.
  pc::SetReadOnly(true);
  r = testing_pc::RunPirkel({"0", "ZAP"}, "YESY");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.screen, "Error writing to drive 0")) << r.screen;
  EXPECT_TRUE(Untouched(disks[0], 0, 2 * 63));
}

}  // namespace
