// Display runs of whole images: the sample disk's full report, hostile
// records, and a 2 TiB sparse image read only where the report looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/disks/image_disk.h"
#include "platform/disks/stacked_disk.h"
#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

using namespace testing_pc;

namespace {

// The sample image made by the project's tool.
std::string SampleImage() {
  static std::string path;
  if (path.empty()) {
    path = TempDir() + "/sample.img";
    bool ok = false;
    Shell(std::string("'") + PIRKEL_MAKE_SAMPLE + "' '" + path + "'", &ok);
    EXPECT_TRUE(ok);
  }
  return path;
}

TEST(SampleImage, FullReportOnStandardOutput) {
  BinaryResult r = RunBinary({"--disk", SampleImage(), "0", "R"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Expected("sample_report.txt"));
}

TEST(SampleImage, ScreenWithEnterKeys) {
  // One Enter for the pause after the table, one after the parameter block.
  BinaryResult r = RunBinary({"--disk", SampleImage()}, "\n\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Expected("sample_screen.txt"));

  // The same run in-process: exactly those two keys are taken.
  NewMachine();
  std::string error;
  std::unique_ptr<pc::ImageDisk> disk = pc::ImageDisk::Open(SampleImage(), error);
  ASSERT_TRUE(disk) << error;
  pc::AttachFixedDisk(std::move(disk), pc::Geometry{1023, 16, 63}, "test");
  RunResult run = RunPirkel({}, "\n\n");
  EXPECT_FALSE(pc::KeysExhausted());
  EXPECT_EQ(run.screen, Expected("sample_screen.txt"));
}

// Small deterministic garbage.
uint8_t Noise(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return static_cast<uint8_t>(state >> 16);
}

// Sector `lba` of `image` filled from `bytes`.
void Put(std::vector<uint8_t>& image, uint64_t lba, const uint8_t* bytes, size_t n = 512) {
  std::memcpy(image.data() + lba * 512, bytes, n);
}

// Hostile images: extreme fields, garbage text with ESC bytes, no signatures.
std::vector<std::vector<uint8_t>> HostileImages() {
  std::vector<std::vector<uint8_t>> images;
  const char kEscText[] = "\x1b[2J\x1b[H\x1b]0;x\x07\x1b[31m\x1b[m\x1b";
  auto garbage = [&](uint32_t seed) {
    std::vector<uint8_t> s(512);
    for (uint8_t& b : s) b = Noise(seed);
    for (size_t i = 0; i < s.size(); i += 7) s[i] = 0x1B;
    return s;
  };
  auto blank = [] { return std::vector<uint8_t>(300 * 512, 0); };

  // Every byte FFh: each field at its top, no signature.
  std::vector<uint8_t> img = blank();
  std::fill(img.begin(), img.begin() + 512, 0xFF);
  images.push_back(img);

  // A DOS entry 1 leading to a boot record whose texts carry escape sequences.
  for (uint8_t type : {uint8_t{0x04}, uint8_t{0x05}, uint8_t{0x06}}) {
    img = blank();
    PartitionRecord mbr{};
    std::fill(mbr.begin(), mbr.end(), 0xFF);
    for (int i = 0; i < 446; ++i) mbr[static_cast<size_t>(i)] = static_cast<uint8_t>(kEscText[static_cast<size_t>(i) % (sizeof kEscText - 1)]);
    SetEntry(mbr, 1, Entry{0xFF, 0xFF, 1023, 0, type, 0xFF, 0, 1, 63, 0xFFFFFFFF});
    Put(img, 0, mbr.data());
    std::vector<uint8_t> boot = garbage(type);
    std::memcpy(boot.data() + 3, kEscText, 8);
    std::memcpy(boot.data() + 43, kEscText + 8, 11);
    std::memcpy(boot.data() + 54, kEscText, 8);
    std::memcpy(boot.data() + 486, kEscText + 3, 11);
    std::memcpy(boot.data() + 497, kEscText + 5, 11);
    Put(img, 63, boot.data());
    Put(img, 65, boot.data());
    images.push_back(img);
  }

  // Boot records far beyond the drive: the read fails or lands elsewhere.
  for (uint32_t relative : {0x7FFFFFFFu, 0x7FFFFF00u, 1000000u}) {
    img = blank();
    PartitionRecord mbr = SignedRecord();
    SetEntry(mbr, 1, Entry{0x80, 1, 0, 1, 0x06, 15, 1022, 63, relative, 1000});
    Put(img, 0, mbr.data());
    images.push_back(img);
  }

  // Overlay layouts whose second records and driver sectors are garbage.
  for (uint8_t type : {uint8_t{0x54}, uint8_t{0x55}}) {
    img = blank();
    PartitionRecord mbr = SignedRecord();
    SetEntry(mbr, 1, Entry{0x80, 0, 0, 1, type, 0, 0, 63, 1, 62});
    Put(img, 0, mbr.data());
    for (uint64_t lba : {1, 2, 3, 63, 126}) Put(img, lba, garbage(static_cast<uint32_t>(lba)).data());
    images.push_back(img);
  }

  // Every type code, four to a record.
  for (int code = 0; code < 256; code += 4) {
    img = blank();
    PartitionRecord mbr = SignedRecord();
    for (int n = 1; n <= 4; ++n)
      SetEntry(mbr, n, Entry{0x80, 1, 0, 1, static_cast<uint8_t>(code + n - 1), 15, 1022, 63, 63, 1000});
    Put(img, 0, mbr.data());
    Put(img, 63, garbage(static_cast<uint32_t>(code)).data());
    images.push_back(img);
  }
  return images;
}

TEST(HostileRecords, RealBinaryWritesNoControlSequence) {
  std::vector<std::vector<uint8_t>> images = HostileImages();
  for (size_t i = 0; i < images.size(); ++i) {
    std::string path = TempDir() + "/hostile.img";
    WriteFile(path, images[i]);
    for (const std::vector<std::string>& params :
         {std::vector<std::string>{"0", "R"}, std::vector<std::string>{"0"}, std::vector<std::string>{"0", "H"}}) {
      std::vector<std::string> args = {"--disk", path, "--chs", "1023/16/63"};
      args.insert(args.end(), params.begin(), params.end());
      BinaryResult r = RunBinary(args);
      SCOPED_TRACE("image " + std::to_string(i) + " with " + params.back());
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
      EXPECT_NE(r.out.find("Partition # : 1"), std::string::npos);
    }
  }
}

TEST(HostileRecords, InProcessRunsEndNormally) {
  for (const std::vector<uint8_t>& image : HostileImages()) {
    for (const std::vector<std::string>& params : {std::vector<std::string>{"0", "R"}, std::vector<std::string>{}}) {
      NewMachine();
      AddDiskBytes(pc::Geometry{1023, 16, 63}, image);
      RunResult r = RunPirkel(params);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_NE((r.screen + r.redirected).find("Partition # : 1"), std::string::npos);
    }
  }
}

// The first 64 sectors of the sample in a sparse image of `bytes` bytes.
std::string SparseCopy(uint64_t bytes, const std::string& name) {
  std::vector<uint8_t> head(64 * 512);
  std::ifstream in(SampleImage(), std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::string path = TempDir() + "/" + name;
  WriteFile(path, head);
  EXPECT_TRUE(SizeFile(path, bytes));
  return path;
}

TEST(DisplaySpeed, TwoTebibyteImageReadsOnlyWhatIsShown) {
  std::string small = SparseCopy(1ull << 20, "small.img");
  std::string huge = SparseCopy(2ull << 40, "huge.img");
  std::string text[2];
  std::vector<uint64_t> reads[2];
  const std::string paths[2] = {small, huge};
  for (int i = 0; i < 2; ++i) {
    NewMachine();
    std::string error;
    std::unique_ptr<pc::ImageDisk> image = pc::ImageDisk::Open(paths[i], error);
    ASSERT_TRUE(image) << error;
    auto disk = std::make_unique<pc::RecordingDisk>(std::move(image));
    pc::RecordingDisk* raw = disk.get();
    pc::AttachFixedDisk(std::move(disk), pc::Geometry{1023, 16, 63}, "test");
    RunResult r = RunPirkel({"0", "R"});
    text[i] = r.redirected;
    reads[i] = raw->reads;
  }
  EXPECT_EQ(reads[0], (std::vector<uint64_t>{0, 63}));
  EXPECT_EQ(reads[1], reads[0]);
  EXPECT_EQ(text[1], text[0]);
  EXPECT_NE(text[1].find("ID Code : AA55h"), std::string::npos);

  BinaryResult a = RunBinary({"--disk", small, "--chs", "1023/16/63", "0", "R"});
  BinaryResult b = RunBinary({"--disk", huge, "--chs", "1023/16/63", "0", "R"});
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(b.out, a.out);
}

}  // namespace
