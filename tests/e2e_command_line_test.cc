// The real binary on a small image, one transcript per command line.
// PIRKEL_UPDATE_EXPECTED=1 rewrites the transcripts in tests/expected/cmdline/.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/test_machine.h"

namespace {

// Runs the binary once per row of a table and checks its exit code, standard output and standard
// error against the row and a stored transcript. The image is created on the first call and its
// path kept in a static, so the rows share one disk and a change made by one run would reach the
// next. In update mode a transcript is rewritten just before it is compared.
std::string OneDiskImage() {
  static std::string path;
  if (path.empty()) path = testing_pc::WriteOneEntryImage(testing_pc::TempDir() + "/one.img", 20);
  return path;
}

struct Case {
  const char* name;  // transcript file
  std::vector<std::string> params;
  const char* keys;
  int exit_code;
};

TEST(EndToEnd, CommandLineTranscripts) {
  const Case cases[] = {
      {"drive2_write", {"2", "write"}, "", 0},
      {"drive2_WR", {"2", "WR"}, "\r", 0},
      {"drive2_b", {"2", "b"}, "", 0},
      {"drive2_BX", {"2", "BX"}, "\r", 0},
      {"drive2_bez7", {"2", "bez7"}, "", 0},
      {"drive2_TEST", {"2", "TEST"}, "", 0},
      {"X_0", {"X", "0"}, "\r", 1},
      {"slash_question", {"/?"}, "", 0},
      {"slash_HD_MBR", {"/HD.MBR"}, "", 0},
      {"slash_A_long", {"/A:\\ABCDEFGH.MBR"}, "", 1},
      {"drive4", {"4"}, "", 1},
      {"driveC", {"C"}, "", 1},
      {"drive3ABC", {"3ABC"}, "", 0},
      {"drive5", {"5"}, "", 1},
      {"drive1", {"1"}, "", 0},
      {"no_parameters", {}, "", 0},
  };
  // Only the variable's presence counts: setting it to 0 or to nothing also rewrites the
  // transcripts.
  bool update = std::getenv("PIRKEL_UPDATE_EXPECTED") != nullptr;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--disk", OneDiskImage()};
    args.insert(args.end(), c.params.begin(), c.params.end());
    testing_pc::BinaryResult r = testing_pc::RunBinary(args, c.keys);
    std::string file = std::string("cmdline/") + c.name + ".txt";
    if (update) {
      std::string path = std::string(PIRKEL_SOURCE_DIR) + "/tests/expected/" + file;
      std::string folded = testing_pc::FoldUsage(r.out);
      testing_pc::WriteFile(path, std::vector<uint8_t>(folded.begin(), folded.end()));
    }
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    // The raw output is compared, although update mode stores the folded text, so Expected has to
    // undo the folding.
    EXPECT_EQ(r.out, testing_pc::Expected(file)) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

}  // namespace
