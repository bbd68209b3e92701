// An EZ-Drive layout through the real binary: the display run with the
// driver's version line, and the overlay resident in memory.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "ezdrive/ez_config.h"
#include "tests/test_machine.h"

using namespace testing_pc;

namespace {

constexpr uint16_t kCylinders = 1057;  // physical; 528 x 32 x 63 translated

bool PutSector(int fd, uint32_t lba, const PartitionRecord& s) {
  return ::pwrite(fd, s.data(), 512, static_cast<off_t>(lba) * 512) == 512;
}

// A sparse image of 1057/16/63 as the overlay installs itself: a type 55h
// record on sector 1, the DOS record on sector 2 and the driver on sector 4
// with version digit `digit` and the translated table of drive 0.
std::string WriteEzDriveImage(char digit) {
  std::string path = TempDir() + "/ez.img";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  uint32_t total = uint32_t{kCylinders} * 16 * 63;
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(total) * 512), 0);
  PartitionRecord s1 = SignedRecord();
  SetEntry(s1, 1, {0x00, 0, 0, 2, 0x55, 15, 1023, 63, 1, total - 1});
  PartitionRecord s2 = SignedRecord();
  SetEntry(s2, 1, {0x80, 1, 0, 1, 0x06, 31, 526, 63, 63, 527u * 32 * 63 - 63});
  PartitionRecord driver{};
  std::string text = std::string("AERMH13V") + digit;
  std::copy(text.begin(), text.end(), driver.begin() + 3);
  uint8_t* t = driver.data() + kEzParameterTable;
  t[0] = 0x10;  // 528 translated cylinders
  t[1] = 0x02;
  t[2] = 32;
  t[3] = kEzTranslatedMark;
  t[4] = 63;
  t[8] = 0x08;
  t[9] = kCylinders & 0xFF;
  t[10] = kCylinders >> 8;
  t[11] = 16;
  t[14] = 63;
  t[15] = ByteSum(t, 15);
  EXPECT_TRUE(PutSector(fd, 0, s1) && PutSector(fd, 1, s2) && PutSector(fd, 3, driver));
  ::close(fd);
  return path;
}

// The lines from the one holding `first` on, `count` of them.
std::string LinesFrom(const std::string& text, const std::string& first, int count) {
  size_t at = text.find(first);
  if (at == std::string::npos) return "(no line with '" + first + "')";
  at = text.rfind('\n', at) + 1;
  size_t end = at;
  for (int i = 0; i < count && end != std::string::npos; ++i) end = text.find('\n', end + 1);
  return text.substr(at, end - at);
}

TEST(EzDriveImage, DisplayShowsTheDriverVersionWithTheSecondRecord) {
  struct Case {
    char digit;
    const char* version;
  } cases[] = {{'1', "v2.x"}, {'2', "v5.x"}, {'3', "v7.x"}, {'x', "not recognized."}};
  for (const Case& c : cases) {
    std::string image = WriteEzDriveImage(c.digit);
    BinaryResult r = RunBinary({"--disk", image, "0", "R"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(LinesFrom(r.out, "Driver AERMH13V", 4),
              std::string("Driver AERMH13V") + c.digit + "  = EZ-Drive version " + c.version +
                  "\n\nEZ-Drive uses two partition records, a non-DOS, type 55h on sector 1\n"
                  "and a Primary DOS type 06h on sector 2 using Large CHS style translation")
        << r.out;
  }
}

TEST(EzDriveImage, ResidentOverlayShowsTheDosRecordWithTheTranslatedGeometry) {
  std::string image = WriteEzDriveImage('2');
  BinaryResult plain = RunBinary({"--disk", image, "0", "R"});
  BinaryResult resident = RunBinary({"--disk", image, "--resident", "ezdrive", "0", "R"});
  EXPECT_EQ(resident.exit_code, 0);
  // Sector 1 as the BIOS now gives it is the DOS record: no second record to show.
  EXPECT_EQ(resident.out.find("EZ-Drive uses two partition records"), std::string::npos) << resident.out;
  EXPECT_NE(resident.out.find("present in memory"), std::string::npos) << resident.out;
  // The geometry line reports the translated geometry, unlike the plain run.
  EXPECT_NE(resident.out.find(" Drive : 0  BIOS CHS :  528  32  63  =  544,997,376 bytes"), std::string::npos)
      << resident.out;
  EXPECT_NE(resident.out, plain.out);

  BinaryResult machine = RunBinary({"--disk", image, "--resident", "ezdrive", "--machine"});
  EXPECT_NE(machine.out.find("  EZ-Drive overlay: disk 80h sector 1 read from sector 2, BIOS CHS 528/32/63 from "
                             "sector 4\n"),
            std::string::npos)
      << machine.out;
  EXPECT_NE(machine.out.find("  ATA primary master: disk 80h, model \"PIRKEL EMULATED ATA DISK\", identify CHS "
                             "1057/16/63\n"),
            std::string::npos)
      << machine.out;
}

}  // namespace
