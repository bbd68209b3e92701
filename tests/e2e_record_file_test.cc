// The real binary dumping a record to the current directory and loading it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/test_machine.h"

namespace {

// Runs the binary with a temporary directory as its current one, then checks the record files left
// there, the output and the disk. Image and Sample put the disk into that same directory.
// EntryBlocks and FirstTrack cut output and image down to the parts that two runs can be compared
// by. Within a test the order of runs matters, since a later run works on the files an earlier one
// left.
std::string Image(const std::string& dir) { return testing_pc::WriteOneEntryImage(dir + "/disk.img", 10); }

TEST(EndToEndRecordFile, DumpTwiceThenLoad) {
  std::string dir = testing_pc::TempDir();
  std::string image = Image(dir);
  // The pause after the table, the dump's own pause, then an empty answer to the rename offer.
  testing_pc::BinaryResult r = testing_pc::RunBinary({"--disk", image, "0", "D"}, "\r\r\r", dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\nEnter a save file name for the Partition Record data:\n"), std::string::npos) << r.out;
  std::vector<uint8_t> first = testing_pc::ReadFile(dir + "/PIRKEL.MBR");
  EXPECT_EQ(first.size(), 512u);
  // The name typed is stored in upper case, as DOS does.
  r = testing_pc::RunBinary({"--disk", image, "0", "D"}, "\r\rmyDisk\r", dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The second dump finds the first PIRKEL.MBR in place and must keep it as the backup, byte for
  // byte.
  EXPECT_EQ(testing_pc::ReadFile(dir + "/PIRKEL.BAK"), first);
  EXPECT_EQ(testing_pc::ReadFile(dir + "/MYDISK.MBR").size(), 512u);
  // access gives 0 for an existing file, so a nonzero result means that no file kept the typed
  // case. This needs a file system that tells the two cases apart.
  EXPECT_NE(::access((dir + "/myDisk.MBR").c_str(), F_OK), 0);
  // The renamed dump leaves nothing under the default name; the failing load at the end of this
  // test relies on that.
  EXPECT_NE(::access((dir + "/PIRKEL.MBR").c_str(), F_OK), 0);

  // The lower-case parameter has to reach the file stored as MYDISK.MBR.
  r = testing_pc::RunBinary({"--disk", image, "/mydisk.mbr"}, "", dir);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("Cannot find file"), std::string::npos) << r.out;
  r = testing_pc::RunBinary({"--disk", image, "/pirkel.mbr"}, "", dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Cannot find file: PIRKEL.MBR\n"), std::string::npos) << r.out;
}

TEST(EndToEndRecordFile, ReadOnlyHostWritesNoFile) {
  std::string dir = testing_pc::TempDir();
  std::string image = Image(dir);
  testing_pc::BinaryResult r = testing_pc::RunBinary({"--read-only", "--disk", image, "0", "D"}, "\r\r", dir);
  // A dump that cannot open its file is reported in the output but does not change the exit code.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\nError opening PIRKEL.MBR\n"), std::string::npos) << r.out;
  EXPECT_NE(::access((dir + "/PIRKEL.MBR").c_str(), F_OK), 0);
  // A Windows DOS box withdraws the dump as well.
  r = testing_pc::RunBinary({"--windows", "3.10/enhanced", "--disk", image, "0", "D"}, "\r\r", dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("Enter a save file name"), std::string::npos) << r.out;
  EXPECT_NE(::access((dir + "/PIRKEL.MBR").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// The lines of the entry blocks, from "Partition #" to the sector count's bytes.
std::string EntryBlocks(const std::string& out) {
  std::string blocks;
  size_t p = 0;
  while ((p = out.find("Partition # :", p)) != std::string::npos) {
    // The inner search skips to the sector count first, so an earlier " bytes" in the block cannot
    // end it. If either text is missing, end is npos: the rest of the output is taken and the next
    // search ends the loop.
    size_t end = out.find(" bytes", out.find("Number of Sectors", p));
    blocks += out.substr(p, end - p) + "\n";
    p = end;
  }
  return blocks;
}

// The first track of an image: all that a display or ZAP may touch.
std::vector<uint8_t> FirstTrack(const std::string& path) {
  // Zero-filled, 32256 bytes. A file that cannot be opened or is too short fails the test but
  // still returns a buffer of full size. ASSERT cannot be used here because the function returns a
  // value.
  std::vector<uint8_t> bytes(63 * 512);
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  if (f) {
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  return bytes;
}

std::string Sample(const std::string& dir) {
  std::string image = dir + "/sample.img";
  std::string cmd = std::string(PIRKEL_MAKE_SAMPLE) + " " + image;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return image;
}

TEST(EndToEndRecordFile, DumpOfTheSampleShowsTheSameTableWithoutADisk) {
  std::string dir = testing_pc::TempDir();
  std::string image = Sample(dir);
  testing_pc::BinaryResult drive = testing_pc::RunBinary({"--disk", image, "0", "D"}, "\r\r\r\r\r", dir);
  ASSERT_EQ(drive.exit_code, 0) << drive.err;
  std::vector<uint8_t> dump = testing_pc::ReadFile(dir + "/PIRKEL.MBR");
  std::vector<uint8_t> disk = FirstTrack(image);
  // Has to stop the test on a wrong size: std::equal below takes its length from the dump and
  // would run past the track if the dump were longer than 32256 bytes.
  ASSERT_EQ(dump.size(), 512u);
  EXPECT_TRUE(std::equal(dump.begin(), dump.end(), disk.begin()));

  // No --disk is given, so the table shown can come only from the dumped file.
  testing_pc::BinaryResult file = testing_pc::RunBinary({"/PIRKEL.MBR"}, "", dir);
  EXPECT_EQ(file.exit_code, 0) << file.out;
  EXPECT_NE(file.out.find(" Partition file : PIRKEL.MBR\n"), std::string::npos) << file.out;
  EXPECT_EQ(EntryBlocks(file.out), EntryBlocks(drive.out));
  // Without this check two outputs with no entry block at all would compare equal above.
  EXPECT_NE(EntryBlocks(file.out), "");
  EXPECT_EQ(file.out.find("% of bios"), std::string::npos);  // no share in file mode
  EXPECT_EQ(file.out.find("PROBLEM"), std::string::npos);
  EXPECT_EQ(file.out.find("DOS boot record"), std::string::npos);
}

TEST(EndToEndRecordFile, WindowsDosBoxOnlyDisplays) {
  std::string dir = testing_pc::TempDir();
  std::string image = Sample(dir);
  // Taken before the run, as the comparison at the end needs the untouched bytes. The keys offer
  // YES and Y, so a ZAP that did ask its questions would get answers.
  std::vector<uint8_t> before = FirstTrack(image);
  testing_pc::BinaryResult r =
      testing_pc::RunBinary({"--windows", "3.10/enhanced", "--disk", image, "0", "ZAP"}, "YESY\r\r\r", dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Run under Windows version 3.10 in Enhanced mode. This forces\n"
                       "Pirkel to operate in Read Only mode.\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Partition # : 1"), std::string::npos);
  EXPECT_EQ(r.out.find("STOP!"), std::string::npos);
  EXPECT_TRUE(FirstTrack(image) == before);
}

}  // namespace
