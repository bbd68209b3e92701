// The real binary dumping a record to the current directory and loading it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/test_machine.h"

namespace {

std::string Image(const std::string& dir) {
  std::string path = dir + "/disk.img";
  PartitionRecord rec = testing_pc::SignedRecord();
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x06, 15, 9, 63, 63, 10 * 1008 - 63});
  std::vector<uint8_t> bytes(10 * 1008 * 512, 0);
  std::copy(rec.begin(), rec.end(), bytes.begin());
  testing_pc::WriteFile(path, bytes);
  return path;
}

TEST(EndToEndRecordFile, DumpTwiceThenLoad) {
  std::string dir = testing_pc::TempDir();
  std::string image = Image(dir);
  // The pause after the table, the dump's own pause, then an empty answer to the rename offer.
  testing_pc::BinaryResult r = testing_pc::RunBinary({"--disk", image, "0", "D"}, "\r\r\r", dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\nEnter a save file name for the Partition Record data:\n"), std::string::npos) << r.out;
  std::vector<uint8_t> first = testing_pc::ReadFile(dir + "/PIRKEL.MBR");
  EXPECT_EQ(first.size(), 512u);
  r = testing_pc::RunBinary({"--disk", image, "0", "D"}, "\r\rSAVED\r", dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(testing_pc::ReadFile(dir + "/PIRKEL.BAK"), first);
  EXPECT_EQ(testing_pc::ReadFile(dir + "/SAVED.MBR").size(), 512u);
  EXPECT_NE(::access((dir + "/PIRKEL.MBR").c_str(), F_OK), 0);

  r = testing_pc::RunBinary({"--disk", image, "/saved.mbr"}, "", dir);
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
