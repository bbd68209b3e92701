// The in-memory volume through the program's DOS calls, as the fixtures use it.
#include "platform/dos/memory_volume.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/api/dos.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "tests/test_machine.h"

namespace {

// Drives an in-memory volume through the DOS calls and checks their results against what the
// volume then holds. A test fills the volume directly with PutFile and MakeDirectory or through
// DosCreate, works on it through the Dos functions, and looks inside with Contents and Exists. DOS
// is given only the address of the fixture's volume, so TearDown resets DOS while that volume
// still exists.
class MemoryVolumeDos : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_pc::NewMachine();
    pc::SetDefaultVolume(&volume_);
  }
  void TearDown() override {
    // A test may leave read-only on, and TearDown also runs after a failed ASSERT, so it is
    // cleared here.
    pc::SetReadOnly(false);
    pc::ResetDos();
  }
  pc::MemoryVolume volume_;
};

TEST_F(MemoryVolumeDos, FilesAreMadeWrittenReadAndTruncated) {
  uint16_t h = 0, done = 0;
  ASSERT_EQ(pc::DosCreate("data.bin", 0, h), 0);
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(pc::DosWrite(h, bytes.data(), 6, done), 0);
  EXPECT_EQ(done, 6);
  uint32_t pos = 0;
  ASSERT_EQ(pc::DosSeek(h, 0, 2, pos), 0);
  EXPECT_EQ(pos, 2u);
  ASSERT_EQ(pc::DosWrite(h, bytes.data(), 0, done), 0);  // the end of the file moves to 2
  // Origin 2 counts from the end: the cut left 2 bytes, so -1 lands on 1. With the file still 6
  // long this would give 5.
  ASSERT_EQ(pc::DosSeek(h, 2, -1, pos), 0);
  EXPECT_EQ(pos, 1u);
  // Five back from position 1 would be -4, before the start of the file: an error, not a clamp to
  // 0.
  EXPECT_EQ(pc::DosSeek(h, 1, -5, pos), pc::kDosSeekError);
  ASSERT_EQ(pc::DosClose(h), 0);
  EXPECT_EQ(volume_.Contents("DATA.BIN"), (std::vector<uint8_t>{1, 2}));

  ASSERT_EQ(pc::DosOpen("Data.Bin", pc::kOpenRead, h), 0);  // any case
  uint8_t buf[8] = {};
  ASSERT_EQ(pc::DosRead(h, buf, 8, done), 0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(pc::DosWrite(h, buf, 1, done), pc::kDosAccessDenied);  // opened for reading
  pc::DosClose(h);
  uint8_t attr = 0;
  ASSERT_EQ(pc::DosGetAttributes("DATA.BIN", attr), 0);
  EXPECT_EQ(attr, pc::kAttrArchive);
}

TEST_F(MemoryVolumeDos, ErrorsAsOnTheHostDirectory) {
  volume_.MakeDirectory("SUB");
  volume_.PutFile("SUB\\IN.TXT", {7});
  volume_.PutFile("RO.DAT", {8}, pc::kAttrReadOnly);
  volume_.PutFile("TAKEN.MBR", {9});
  uint16_t h = 0;
  uint8_t attr = 0;
  EXPECT_EQ(pc::DosOpen("MISSING", pc::kOpenRead, h), pc::kDosFileNotFound);
  EXPECT_EQ(pc::DosOpen("NODIR\\X", pc::kOpenRead, h), pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosCreate("NODIR\\X", 0, h), pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosOpen("SUB", pc::kOpenRead, h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosCreate("SUB", 0, h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosOpen("RO.DAT", pc::kOpenReadWrite, h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosDelete("RO.DAT"), pc::kDosAccessDenied);
  // Unlike Replace, a rename does not take over an existing name. The refusal leaves the source in
  // place, which the successful rename below depends on.
  EXPECT_EQ(pc::DosRename("SUB\\IN.TXT", "TAKEN.MBR"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosRename("MISSING", "OTHER"), pc::kDosFileNotFound);
  ASSERT_EQ(pc::DosRename("sub\\in.txt", "MOVED.TXT"), 0);
  EXPECT_EQ(volume_.Contents("MOVED.TXT"), std::vector<uint8_t>{7});
  EXPECT_FALSE(volume_.Exists("SUB\\IN.TXT"));
  ASSERT_EQ(pc::DosGetAttributes("SUB", attr), 0);
  EXPECT_EQ(attr, pc::kAttrDirectory);

  pc::SetReadOnly(true);
  EXPECT_EQ(pc::DosCreate("NEW", 0, h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosDelete("TAKEN.MBR"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosDelete("NONE"), pc::kDosFileNotFound);  // existence is judged first
  EXPECT_EQ(pc::DosSetAttributes("TAKEN.MBR", 0), pc::kDosAccessDenied);
  EXPECT_TRUE(volume_.Exists("TAKEN.MBR"));
}

TEST_F(MemoryVolumeDos, FindFirstAndNextInADirectory) {
  volume_.PutFile("A.MBR", std::vector<uint8_t>(512, 0));
  volume_.PutFile("B.MBR", {});
  volume_.PutFile("C.TXT", {});
  volume_.PutFile("HID.MBR", {}, pc::kAttrHidden);
  volume_.MakeDirectory("DIR.MBR");
  volume_.PutFile("DIR.MBR\\IN.MBR", {});
  // Joins the names found, each followed by a blank, until a call returns an error. An error from
  // the first call also gives an empty string, so the missing directory is checked without this
  // helper.
  auto list = [](const char* pattern, uint8_t mask) {
    std::string names;
    pc::DosFound f;
    for (uint16_t e = pc::DosFindFirst(pattern, mask, f); e == 0; e = pc::DosFindNext(f)) names += f.name + " ";
    return names;
  };
  EXPECT_EQ(list("*.MBR", 0), "A.MBR B.MBR ");
  // The mask adds hidden files and directories to the plain ones instead of selecting only them.
  // DIR.MBR comes before HID.MBR although it was put later.
  EXPECT_EQ(list("*.MBR", pc::kAttrHidden | pc::kAttrDirectory), "A.MBR B.MBR DIR.MBR HID.MBR ");
  EXPECT_EQ(list("dir.mbr\\*.*", 0), "IN.MBR ");
  EXPECT_EQ(list("*.*", pc::kAttrVolume), "");
  pc::DosFound f;
  EXPECT_EQ(pc::DosFindFirst("NODIR\\*.*", 0, f), pc::kDosPathNotFound);
  ASSERT_EQ(pc::DosFindFirst("A.*", 0, f), 0);
  EXPECT_EQ(f.size, 512u);
}

}  // namespace
