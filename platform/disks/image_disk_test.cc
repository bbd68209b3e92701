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
  // Eight sectors: 7 is the last that can be reached and 8 the first past the end.
  testing_pc::WriteFile(path, std::vector<uint8_t>(8 * 512, 0x11));
  std::string error;
  std::unique_ptr<pc::ImageDisk> image = pc::ImageDisk::Open(path, error);
  ASSERT_TRUE(image) << error;
  // The wrapper takes over the image; its `write_protected` switch is used below.
  pc::FaultyDisk disk(std::move(image));
  uint8_t buf[512];
  ASSERT_EQ(disk.Read(7, buf), pc::DiskStatus::kOk);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(disk.Read(8, buf), pc::DiskStatus::kBeyondEnd);
  std::memset(buf, 0x22, sizeof buf);
  ASSERT_EQ(disk.Write(3, buf), pc::DiskStatus::kOk);
  EXPECT_EQ(disk.Write(8, buf), pc::DiskStatus::kBeyondEnd);
  // The image was already reopened for writing by the write to sector 3, so the refusal has to
  // come from the wrapper. The check of sector 4 at the end shows that nothing got through.
  disk.write_protected = true;
  EXPECT_EQ(disk.Write(4, buf), pc::DiskStatus::kWriteProtected);
  disk.Close();
  EXPECT_EQ(disk.Read(7, buf), pc::DiskStatus::kNotReady);
  std::vector<uint8_t> bytes = testing_pc::ReadFile(path);
  ASSERT_EQ(bytes.size(), 8u * 512);  // never grown
  EXPECT_EQ(bytes[3 * 512], 0x22);
  EXPECT_EQ(bytes[4 * 512], 0x11);
}

// A write without a flush reaches the file at once; Flush() makes it durable,
// and a closed disk has nothing to flush.
TEST(ImageDisk, UnflushedWritesReachTheFileAndFlushAnswers) {
  std::string path = testing_pc::TempDir() + "/nf.img";
  testing_pc::WriteFile(path, std::vector<uint8_t>(4 * 512, 0x11));
  std::string error;
  std::unique_ptr<pc::ImageDisk> disk = pc::ImageDisk::Open(path, error);
  ASSERT_TRUE(disk) << error;
  // The file is still open read-only at this point, so Flush() answers without a sync.
  EXPECT_EQ(disk->Flush(), pc::DiskStatus::kOk);  // nothing written yet
  uint8_t buf[512];
  std::memset(buf, 0x44, sizeof buf);
  ASSERT_EQ(disk->WriteNoFlush(2, buf), pc::DiskStatus::kOk);
  EXPECT_EQ(disk->WriteNoFlush(4, buf), pc::DiskStatus::kBeyondEnd);
  // Read back through the path before Flush(), at byte 1024, to show that the write is not held in
  // a buffer of the disk's own.
  EXPECT_EQ(testing_pc::ReadFile(path)[2 * 512], 0x44);
  EXPECT_EQ(disk->Flush(), pc::DiskStatus::kOk);
  disk->Close();
  // The closed state is tested before anything else, so even a sector within range gets kNotReady.
  EXPECT_EQ(disk->Flush(), pc::DiskStatus::kNotReady);
  EXPECT_EQ(disk->WriteNoFlush(1, buf), pc::DiskStatus::kNotReady);
}

// Three different refusals: stat fails, the 100 bytes are less than a sector, and a directory is
// neither a regular file nor a block device.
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
