// The real binary: host options, the program's command line and exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/test_machine.h"

namespace {

using testing_pc::RunBinary;

// An array rather than a pointer, so that sizeof gives the text's length plus one for the closing
// null.
const char kBanner[] = "     Pirkel v1.20 - Partition Record display and maintenance\n";

// A small image whose table says 16 heads and 63 sectors per track.
std::string SmallImage() { return testing_pc::WriteOneEntryImage(testing_pc::TempDir() + "/disk.img", 10); }

TEST(HostCommandLine, HostOptions) {
  testing_pc::BinaryResult r = RunBinary({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "pirkel 1.20\n");
  r = RunBinary({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("--disk PATH"), std::string::npos);

  struct Bad { std::vector<std::string> args; const char* says; } bad[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--disk", "/nonexistent/disk.img"}, "/nonexistent/disk.img: No such file or directory"},
      {{"--chs", "10/2/3"}, "--chs must follow the --disk"},
      {{"--disk", SmallImage(), "--chs", "1025/16/63"}, "bad geometry"},
      {{"--disk", SmallImage(), "--chs", "100/16"}, "bad geometry"},
      {{"--disk"}, "--disk needs a path"},
  };
  for (const Bad& b : bad) {
    r = RunBinary(b.args);
    // Status 2 sets a bad host option apart from the program's own failures, which give 1 in the
    // tests below. The message must be a single line on standard error, with nothing on standard
    // output.
    EXPECT_EQ(r.exit_code, 2) << b.says;
    EXPECT_EQ(r.out, "") << b.says;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(HostCommandLine, MachineShowsDisksAndWhereTheirGeometryCameFrom) {
  std::string image = SmallImage();
  std::string blank = testing_pc::TempDir() + "/blank.img";
  // The division leaves 1083801 bytes, or 2116 whole sectors. At 16 heads and 63 sectors a
  // cylinder has 1008, so two fit, which is the 2/16/63 expected below. With all bytes zero there
  // is no partition table to take a geometry from.
  testing_pc::WriteFile(blank, std::vector<uint8_t>(2100 * 1008 * 512 / 1000, 0));
  testing_pc::BinaryResult r =
      RunBinary({"--disk", image, "--disk", blank, "--disk", image, "--chs", "5/4/17", "--machine"});
  EXPECT_EQ(r.exit_code, 0);
  // 10 cylinders of 16 x 63 sectors make 10080 sectors, and 512 bytes each make 5160960. The same
  // image is attached again as the third disk, where the --chs after it overrides the table.
  EXPECT_NE(r.out.find("disk 80h: " + image + ", 5160960 bytes (10080 sectors), BIOS CHS 10/16/63 from partition table"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("BIOS CHS 2/16/63 from size"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("BIOS CHS 5/4/17 from --chs"), std::string::npos) << r.out;
}

TEST(HostCommandLine, ProgramParametersFollowTheHostOptions) {
  testing_pc::BinaryResult r = RunBinary({"/?"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, testing_pc::Expected("cmdline/slash_question.txt"));
  r = RunBinary({"--", "--not-an-option"});  // after -- it is parameter 1
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Invalid Drive # designation on command line."), std::string::npos);
  r = RunBinary({"4"});
  EXPECT_EQ(r.exit_code, 1);
  r = RunBinary({"/A:\\ABCDEFGH.MBR"});
  EXPECT_EQ(r.exit_code, 1);
  // The 17 is the length of "Invalid filename" with its newline; the 1 taken off drops the null
  // that sizeof counts. Comparing only this prefix leaves the text after it open.
  EXPECT_EQ(r.out.substr(0, sizeof kBanner - 1 + 17), std::string(kBanner) + "Invalid filename\n");
}

TEST(HostCommandLine, ExhaustedInputNeverHangs) {
  // The invalid-switch pause takes an Esc from the dry keyboard and goes on.
  testing_pc::BinaryResult r = RunBinary({"--disk", SmallImage(), "1", "WR"});
  EXPECT_EQ(r.exit_code, 0);
  // Searching backwards from position 0 can match only at the very start, so this proves that the
  // message comes before all other output.
  EXPECT_EQ(r.out.rfind("Pirkel: Invalid command line switch used. Display only.\n\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Could not find drive 1."), std::string::npos) << r.out;
}

TEST(HostCommandLine, ADisplayNeedsOnlyReadPermission) {
  std::string image = SmallImage();
  // Takes away write permission, so opening the image for writing would fail for an ordinary user
  // and show up in the exit code or on standard error.
  ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
  testing_pc::BinaryResult r = RunBinary({"--disk", image, "0"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
