// The EZ-Drive configuration record and the clean-up of the first disk.
#include "ezdrive/ez_config.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "disk/bios_disk.h"
#include "platform/api/screen.h"
#include "run/run_state.h"
#include "tests/test_machine.h"

namespace {

using Record = std::array<uint8_t, 512>;

// Sets only the geometry and the multiple-sector word; the record's other fields stay as they
// were.
void SetDrive(int k, uint16_t c, uint8_t h, uint8_t s, uint16_t last, uint8_t th, uint8_t ts, uint16_t msw) {
  DriveRecord& d = DriveTable[k];
  d.DefaultCylinders = c;
  d.DefaultHeads = h;
  d.DefaultSectors = s;
  d.TranslatedLastCylinder = last;
  d.TranslatedHeads = th;
  d.TranslatedSectors = ts;
  d.MultipleSectorWord = msw;
}

// The background value shows which bytes the fill leaves alone: a byte it does not write still
// holds this value afterwards.
Record Filled(uint8_t background) {
  Record r;
  r.fill(background);
  FillEzConfigRecord(r.data());
  return r;
}

std::vector<uint8_t> Bytes(const Record& r, int from, int count) {
  return std::vector<uint8_t>(r.begin() + from, r.begin() + from + count);
}

TEST(EzConfigRecord, ParameterTableAndFlagsByTranslatedHeads) {
  struct Case {
    uint16_t cylinders;
    uint16_t last;
    uint8_t heads;
    uint8_t bits, div32, flag;
  } cases[] = {
      {1024, 1023, 16, 0x00, 0xEE, 0xEE},  // no halving: nothing at 78/79, 84, 96
      {1057, 527, 32, 0x01, 1, 1},
      {8192, 1023, 128, 0x01, 4, 1},
  };
  // Only the translated geometry and the cylinders vary. 16 heads is the last value that leaves
  // the flags alone; 32 and 128 give 1 and 4 at offset 84.
  for (const Case& c : cases) {
    testing_pc::ResetProgramState();
    SetDrive(0, c.cylinders, 16, 63, c.last, c.heads, 63, 0x1080);
    Record r = Filled(0xEE);
    // Last cylinder 527 gives 528, or 0210h, so the table starts with 10 02. For 1023 it is 1024,
    // stored as 00 04.
    uint16_t count = static_cast<uint16_t>(c.last + 1);
    std::vector<uint8_t> table = {static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8), c.heads, 0xA0,
                                  63, 0, 0, 0, 0x08, static_cast<uint8_t>(c.cylinders & 0xFF),
                                  static_cast<uint8_t>(c.cylinders >> 8), 16, 0, 0, 63};
    // The checksum is added up here without ByteSum, so a mistake in that function cannot hide
    // itself.
    uint8_t sum = 0;
    for (uint8_t b : table) sum = static_cast<uint8_t>(sum + b);
    table.push_back(sum);
    EXPECT_EQ(Bytes(r, 13, 16), table) << c.cylinders;
    EXPECT_EQ(Bytes(r, 29, 16), std::vector<uint8_t>(16, 0xEE)) << "drive 1 is absent";
    EXPECT_EQ(r[77], 1);
    // The background EEh has bit 0 clear, so OR-ing in 01h gives EFh. A plain assignment would
    // leave 01h and fail here.
    EXPECT_EQ(r[78], c.bits == 0 ? 0xEE : (0xEE | c.bits));
    EXPECT_EQ(r[79], r[78]);
    EXPECT_EQ(r[80], 0x10);   // multiple-sector transfers
    EXPECT_EQ(r[81], 0xEE);
    EXPECT_EQ(r[84], c.div32);
    EXPECT_EQ(r[85], 0xEE);
    EXPECT_EQ(r[88], 0);
    EXPECT_EQ(r[89], 1);
    EXPECT_EQ(r[90], 0xEE);
    EXPECT_EQ(r[93], 1);
    EXPECT_EQ(r[94], 0);
    EXPECT_EQ(r[95], 0);
    EXPECT_EQ(r[96], c.flag);
    EXPECT_EQ(r[97], 0xEE);
    // Everything not named stays as it was.
    for (int i : {0, 1, 2, 3, 11, 12, 45, 76, 82, 83, 86, 87, 91, 92, 98, 511}) EXPECT_EQ(r[i], 0xEE) << i;
    EXPECT_EQ(std::memcmp(SectorBuffer ? SectorBuffer : r.data(), r.data(), 512), 0);
  }
}

TEST(EzConfigRecord, TwoDrivesAndTheConditionsThatKeepOldBytes) {
  testing_pc::ResetProgramState();
  // Drive 0 has 32 translated heads and sets bit 0. Drive 1 has only 4, so bit 1 stays clear and
  // offset 78 ends as 01h.
  SetDrive(0, 1057, 16, 63, 527, 32, 63, 0);
  SetDrive(1, 615, 4, 17, 1, 4, 17, 0x1080);  // last cylinder 1: the cylinder word stays
  Record r = Filled(0x00);
  EXPECT_EQ(r[77], 2);
  EXPECT_EQ(r[93], 2);
  EXPECT_EQ(r[78], 0x01);
  EXPECT_EQ(r[80], 0x00);  // drive 0 has no multiple-sector word: untouched
  EXPECT_EQ(r[81], 0x10);
  EXPECT_EQ(r[89], 1);
  EXPECT_EQ(r[90], 1);
  // Drive 1's table starts at 13 + 16 = 29. Its cylinder word keeps the zero background because
  // last cylinder 1 is not above the limit.
  EXPECT_EQ(r[29], 0x00);
  EXPECT_EQ(r[30], 0x00);
  EXPECT_EQ(r[29 + 15], ByteSum(r.data() + 29, 15));  // the checksum still covers it
  EXPECT_EQ(r[13 + 15], ByteSum(r.data() + 13, 15));

  // Bits already set in 78 and 79 are never cleared.
  testing_pc::ResetProgramState();
  // After the reset both drives are absent, so the fill sets no bits, yet it still writes the
  // count as 0.
  Record old;
  old.fill(0);
  old[78] = old[79] = 0x82;
  FillEzConfigRecord(old.data());
  EXPECT_EQ(old[78], 0x82);
  EXPECT_EQ(old[77], 0);
  EXPECT_EQ(old[93], 0);
}

TEST(EzConfigRecord, ByteSumIsThePlainSum) {
  const uint8_t bytes[] = {0x80, 0x80, 0x01, 0xFF};
  // 80h + 80h + 01h + FFh is 200h, of which the low byte 00h remains. Without the last byte the
  // sum is 101h, giving 01h.
  EXPECT_EQ(ByteSum(bytes, 4), 0x00);
  EXPECT_EQ(ByteSum(bytes, 3), 0x01);
  EXPECT_EQ(ByteSum(bytes, 0), 0x00);
}

TEST(EzBootFlag, ClearedOnlyWhenItHoldsOne) {
  struct Case {
    uint8_t flag;
    bool written;
  } cases[] = {{0x01, true}, {0x00, false}, {0x02, false}};
  for (const Case& c : cases) {
    testing_pc::NewMachine();
    testing_pc::TestDisk* disk = testing_pc::AddDisk({1024, 16, 63}, 63);
    disk->bytes()[445] = c.flag;
    testing_pc::ResetProgramState();
    BuildDriveTable(0);
    // A colour other than 0Fh is set first, so the check below can tell whether the call went as
    // far as the write.
    pc::SetTextAttr(0x07);
    EXPECT_TRUE(ClearEzBootFlag());
    EXPECT_EQ(disk->bytes()[445], c.written ? 0 : c.flag);
    EXPECT_EQ(disk->writes.size(), c.written ? 1u : 0u);
    EXPECT_EQ(pc::TextAttr(), c.written ? 0x0F : 0x07);
  }
}

TEST(EzBootFlag, FailuresAreReported) {
  testing_pc::NewMachine();
  testing_pc::TestDisk* disk = testing_pc::AddDisk({1024, 16, 63}, 63);
  disk->bytes()[445] = 1;
  // The disk numbers its sectors from 0, so this is sector 1, the one with the flag.
  disk->fail_writes.insert(0);
  testing_pc::ResetProgramState();
  BuildDriveTable(0);
  EXPECT_FALSE(ClearEzBootFlag());
  EXPECT_EQ(pc::TranscriptText(pc::ScreenTranscript()).substr(0, 46), "Problem writing Partition Table to hard drive!");

  // The second call fails on the read, before the flag is looked at. The screen still holds the
  // first report, so the text is searched for rather than compared from the start.
  disk->fail_reads.insert(0);
  EXPECT_FALSE(ClearEzBootFlag());
  EXPECT_NE(pc::TranscriptText(pc::ScreenTranscript()).find("responding.  Check drive 0 setup."), std::string::npos);
}

TEST(EzBootCode, ZerosGoToSectorFour) {
  testing_pc::NewMachine();
  testing_pc::TestDisk* disk = testing_pc::AddDisk({1024, 16, 63}, 63);
  // The whole first track gets a pattern, so the cleared sector stands out and an overwritten
  // neighbour would show.
  std::memset(disk->bytes().data(), 0x5A, 63 * 512);
  testing_pc::ResetProgramState();
  RunOptions.EzConfigSector = 3;  // a version-7 driver: still sector 4 is cleared
  ASSERT_TRUE(AllocateSectorBuffer());
  BuildDriveTable(0);
  EXPECT_TRUE(ClearEzBootCode());
  // Entry 3 is zero-based and means sector 4. EzConfigSector, set to 3 above, has no say in which
  // sector is cleared.
  EXPECT_EQ(disk->writes, std::vector<uint64_t>{3});
  EXPECT_EQ(testing_pc::GetSector(disk, 3), PartitionRecord{});
  EXPECT_EQ(testing_pc::GetSector(disk, 2)[0], 0x5A);
  // The zeros went through the shared buffer, so its former content is gone.
  EXPECT_EQ(SectorBuffer[100], 0);

  disk->fail_writes.insert(3);
  EXPECT_FALSE(ClearEzBootCode());
  EXPECT_EQ(pc::TranscriptText(pc::ScreenTranscript()), "Error clearing boot code.\n\nNothing done....\n");
  FreeSectorBuffer();
}

}  // namespace
