// A host image file behind a disk.
#include "platform/disks/image_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/disks/stacked_disk.h"
#include "tests/test_machine.h"

namespace {

TEST(ImageDisk, OpenedForWritingOnlyWhenAWriteComes) {
  std::string path = testing_pc::TempDir() + "/ro.img";
  testing_pc::WriteFile(path, std::vector<uint8_t>(8 * 512, 0x11));
  std::string error;
  std::unique_ptr<pc::ImageDisk> image = pc::ImageDisk::Open(path, error);
  ASSERT_TRUE(image) << error;
  pc::FaultyDisk disk(std::move(image));
  uint8_t buf[512];
  ASSERT_EQ(disk.Read(7, buf), pc::DiskStatus::kOk);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(disk.Read(8, buf), pc::DiskStatus::kBeyondEnd);
  std::memset(buf, 0x22, sizeof buf);
  ASSERT_EQ(disk.Write(3, buf), pc::DiskStatus::kOk);
  EXPECT_EQ(disk.Write(8, buf), pc::DiskStatus::kBeyondEnd);
  disk.write_protected = true;
  EXPECT_EQ(disk.Write(4, buf), pc::DiskStatus::kWriteProtected);
  disk.Close();
  EXPECT_EQ(disk.Read(7, buf), pc::DiskStatus::kNotReady);
  std::vector<uint8_t> bytes = testing_pc::ReadFile(path);
  ASSERT_EQ(bytes.size(), 8u * 512);  // never grown
  EXPECT_EQ(bytes[3 * 512], 0x22);
  EXPECT_EQ(bytes[4 * 512], 0x11);
}

TEST(ImageDisk, ShortOrMissingImagesAreRefused) {
  std::string error;
  EXPECT_FALSE(pc::ImageDisk::Open("/nonexistent/x.img", error));
  std::string tiny = testing_pc::TempDir() + "/tiny.img";
  testing_pc::WriteFile(tiny, std::vector<uint8_t>(100, 0));
  EXPECT_FALSE(pc::ImageDisk::Open(tiny, error));
  EXPECT_NE(error.find("smaller than one sector"), std::string::npos);
  EXPECT_FALSE(pc::ImageDisk::Open(testing_pc::TempDir(), error));  // a directory
}

}  // namespace
