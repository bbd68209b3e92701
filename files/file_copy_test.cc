// The file copy through DOS, on files of the host directory.
#include "files/file_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/screen.h"
#include "platform/bios/console.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "tests/fat_fixtures.h"
#include "tests/test_machine.h"

namespace {

using testing_pc::ReadFile;
using testing_pc::WriteFile;

class FileCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_pc::NewMachine();
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    saved_cwd_ = buf;
    ASSERT_EQ(::chdir(testing_pc::TempDir().c_str()), 0);
  }
  void TearDown() override {
    pc::SetDosWriteLimit(-1);
    pc::ResetDos();
    ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0);
  }
  // A source file with attributes and a date and time of its own.
  static void MakeSource(const std::string& name, size_t size, uint8_t attr) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 300);
    WriteFile(name, bytes);
    uint16_t h = 0;
    ASSERT_EQ(pc::DosOpen(name, pc::kOpenReadWrite, h), 0);
    ASSERT_EQ(pc::DosSetFileTime(h, kTime, kDate), 0);
    ASSERT_EQ(pc::DosClose(h), 0);
    ASSERT_EQ(pc::DosSetAttributes(name, attr), 0);
  }
  static uint8_t Attributes(const std::string& name) {
    uint8_t attr = 0xFF;
    EXPECT_EQ(pc::DosGetAttributes(name, attr), 0) << name;
    return attr;
  }
  static constexpr uint16_t kTime = (6 << 11) | (22 << 5) | 5, kDate = (14 << 9) | (5 << 5) | 31;
  std::string saved_cwd_;
};

TEST_F(FileCopy, CopiesBytesAttributesAndTime) {
  struct Case {
    size_t size;
    uint8_t attr;
  };
  for (const Case& c : {Case{5000, 0x27}, Case{0, 0x20}, Case{2048, 0x21}, Case{4096, 0x06}}) {
    SCOPED_TRACE(c.size);
    MakeSource("SRC.SYS", c.size, c.attr);
    ASSERT_EQ(CopyFile("SRC.SYS", "DST.SYS"), kCopyOk);
    EXPECT_EQ(ReadFile("DST.SYS"), ReadFile("SRC.SYS"));
    EXPECT_EQ(Attributes("DST.SYS"), c.attr);
    EXPECT_EQ(Attributes("SRC.SYS"), c.attr);  // given back
    uint16_t h = 0, t = 0, d = 0;
    ASSERT_EQ(pc::DosOpen("DST.SYS", pc::kOpenRead, h), 0);
    ASSERT_EQ(pc::DosGetFileTime(h, t, d), 0);
    EXPECT_EQ(t, kTime);
    EXPECT_EQ(d, kDate);
    ASSERT_EQ(pc::DosClose(h), 0);
    ASSERT_EQ(pc::DosSetAttributes("DST.SYS", 0), 0);
    ASSERT_EQ(pc::DosSetAttributes("SRC.SYS", 0), 0);
  }
}

TEST_F(FileCopy, FailuresLeaveNoDestinationAndTheSourceAsItWas) {
  MakeSource("SRC.SYS", 5000, 0x27);
  EXPECT_EQ(CopyFile("MISSING.SYS", "DST.SYS"), kCopyNoSource);
  EXPECT_NE(::access("DST.SYS", F_OK), 0);
  EXPECT_EQ(CopyFile("SRC.SYS", "NODIR\\DST.SYS"), kCopyNoDestination);
  EXPECT_EQ(Attributes("SRC.SYS"), 0x27);
  // The disk fills after 3000 bytes: no partial copy stays.
  pc::SetDosWriteLimit(3000);
  EXPECT_EQ(CopyFile("SRC.SYS", "DST.SYS"), kCopyShortWrite);
  pc::SetDosWriteLimit(-1);
  EXPECT_NE(::access("DST.SYS", F_OK), 0);
  EXPECT_EQ(Attributes("SRC.SYS"), 0x27);
  // No room on the heap for the copy buffer.
  pc::SetHeapFree(2047);
  EXPECT_EQ(CopyFile("SRC.SYS", "DST.SYS"), kCopyNoMemory);
  EXPECT_NE(::access("DST.SYS", F_OK), 0);
  // The buffer is given back after each copy.
  pc::SetHeapFree(2048);
  EXPECT_EQ(CopyFile("SRC.SYS", "DST.SYS"), kCopyOk);
  EXPECT_EQ(CopyFile("SRC.SYS", "DST2.SYS"), kCopyOk);
}

// Onto a FAT volume: a sector write that fails and a flush that fails end
// the copy alike, with the DOS write fault of the write request.
TEST_F(FileCopy, AFailedFlushIsReportedAsAFailedWrite) {
  constexpr uint32_t kStart = 63, kData = kStart + 1 + 2 * 20 + 32;  // first data sector
  struct Case {
    const char* what;
    void (*fault)(testing_pc::TestDisk* disk);
  };
  const Case cases[] = {
      {"a sector write fails", [](testing_pc::TestDisk* d) { d->fail_writes.insert(kData); }},
      // The create's flush passes; the first write's fails.
      {"the flush fails", [](testing_pc::TestDisk* d) { d->faults->flushes_before_failure = 1; }},
  };
  MakeSource("SRC.SYS", 5000, 0x21);  // read-only: lifted for the copy, given back
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_pc::NewMachine();
    std::vector<uint8_t> bytes(size_t{100} * 16 * 63 * 512);
    PartitionRecord rec = testing_pc::SignedRecord();
    testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x06, 15, 99, 63, kStart, 20000});
    std::copy(rec.begin(), rec.end(), bytes.begin());
    std::vector<uint8_t> volume = testing_pc::FormatFat({20000, 4, 512, 20});
    std::copy(volume.begin(), volume.end(), bytes.begin() + kStart * 512);
    testing_pc::TestDisk* disk = testing_pc::AddDiskBytes({100, 16, 63}, std::move(bytes));
    c.fault(disk);
    int exit_code = -1;
    try {
      CopyFile("SRC.SYS", "C:\\DST.SYS");
    } catch (const pc::ProgramEnd& end) {
      exit_code = end.exit_code;
    }
    EXPECT_EQ(exit_code, pc::kDosWriteFault);
    EXPECT_EQ(pc::TranscriptText(pc::ScreenTranscript()), "DOS error 29 on write\n");
    // The run ends without a partial copy, the source as it was.
    uint8_t attr = 0;
    EXPECT_EQ(pc::DosGetAttributes("C:\\DST.SYS", attr), pc::kDosFileNotFound);
    EXPECT_EQ(pc::DosGetAttributes("SRC.SYS", attr), 0);
    EXPECT_EQ(attr, 0x21);
    pc::ResetDos();
  }
}

TEST(ReportCopyResult, OneLinePerCodeAndNothingForOthers) {
  testing_pc::NewMachine();
  const char* const lines[] = {"Copy was OK", "Not enough RAM memory to copy the file.",
                               "Error occurred when writing to the Dest file", "Could not open the Source file.",
                               "Could not open the Destination file."};
  std::string want;
  for (uint16_t code = 0; code <= 5; ++code) {
    ReportCopyResult(code);
    if (code < 5) want += std::string(lines[code]) + "\n";
  }
  ReportCopyResult(0xFFFF);
  EXPECT_EQ(pc::TranscriptText(pc::ScreenTranscript()), want);
}

}  // namespace
