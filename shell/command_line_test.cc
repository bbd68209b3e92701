// The command line: switches, keywords, drive digits and saved-file names.
#include <gtest/gtest.h>

#include "platform/bios/console.h"
#include "platform/dos/program.h"
#include "platform/host/terminal.h"
#include "run/run_state.h"
#include "shell/command_line.h"
#include "shell/main_program.h"
#include "tests/test_machine.h"

namespace {

using testing_pc::RunPirkel;

// Parses `params` alone, the way the program does first thing.
int Parse(const std::vector<std::string>& params, uint8_t& drive, const std::string& keys = "") {
  testing_pc::NewMachine();
  // Keys are scripted before the parse because an invalid switch waits for one.
  pc::ScriptKeys(keys);
  testing_pc::ResetProgramState();
  // 9 is no valid drive number, so a 0 afterwards shows that the parser set it.
  drive = 9;
  return pc::RunProgram([&] { ParseCommandLine(drive); return 0; }, params);
}

// Joins the names of the options that are on, in the fixed order below rather than the order they
// were set, so a case can compare one string. Defaults give an empty string; BEZ7 gives "build ez
// config3".
std::string Flags() {
  const RunOptionsRecord& o = RunOptions;
  std::string s;
  auto add = [&](bool on, const char* name) { if (on) s += std::string(s.empty() ? "" : " ") + name; };
  add(o.ActiveRequested, "active");
  add(o.BuildRequested, "build");
  add(o.BuildEzDrive, "ez");
  add(o.DumpRequested, "dump");
  add(o.Ez2LbaRequested, "ez2lba");
  add(o.HexMode, "hex");
  add(o.MbrRequested, "mbr");
  add(o.NSwitchGiven, "n");
  // Redirection is asked of the platform, not read from RunOptions; R turns it on along with hex.
  add(pc::OutputRedirected(), "redirect");
  add(o.SysRequested, "sys");
  add(o.UpdateEzRequested, "uez");
  add(o.WriteRequested, "write");
  add(o.ZapRequested, "zap");
  add(o.FileMode, "file");
  if (o.EzConfigSector != 4) s += " config" + std::to_string(o.EzConfigSector);
  return s;
}

// Checks exit code, drive, option names and the notice together. An invalid switch sets no option
// and still lets parameter 1 choose the drive, as with BX on drive 2.
TEST(CommandLine, SwitchesAndKeywords) {
  struct Case { std::vector<std::string> params; int drive; const char* flags; bool invalid; } cases[] = {
      {{}, 0, "", false},
      {{"2", "write"}, 2, "write", false},
      {{"2", "WRITEX"}, 2, "write", false},
      {{"2", "WWRITE"}, 2, "write", false},  // the keyword may stand anywhere in six letters
      {{"2", "WR"}, 2, "", true},
      {{"2", "b"}, 2, "build", false},
      {{"2", "BX"}, 2, "", true},
      {{"2", "bez7"}, 2, "build ez config3", false},
      {{"1", "BEZ"}, 1, "build ez", false},
      {{"2", "T"}, 2, "", false},
      {{"2", "TEST"}, 2, "", false},
      {{"0", "DUMP"}, 0, "dump", false},
      {{"0", "hex"}, 0, "hex", false},
      {{"0", "r"}, 0, "hex redirect", false},
      {{"0", "n"}, 0, "n", false},
      {{"0", "active"}, 0, "active", false},
      {{"0", "ACT"}, 0, "", true},
      {{"0", "ez2lba"}, 0, "ez2lba", false},
      {{"0", "mbr"}, 0, "mbr", false},
      {{"0", "sys"}, 0, "sys", false},
      {{"0", "uez7"}, 0, "uez config3", false},
      {{"0", "zap"}, 0, "zap", false},
      {{"0", "XYZ"}, 0, "", true},
      {{"0", "ZAP", "MBR"}, 0, "zap", false},  // only two parameters count
      {{"3ABC"}, 3, "", false},
      {{"/abcdefgh.mbr"}, 0, "file", false},
  };
  for (const Case& c : cases) {
    uint8_t drive;
    // The one scripted key serves the pause in the invalid cases; the others leave it unread.
    int code = Parse(c.params, drive, "x");
    std::string what = c.params.empty() ? "(none)" : c.params[0] + (c.params.size() > 1 ? " " + c.params[1] : "");
    EXPECT_EQ(code, 0) << what;
    EXPECT_EQ(drive, c.drive) << what;
    EXPECT_EQ(Flags(), c.flags) << what;
    std::string screen = testing_pc::ScreenText();
    EXPECT_EQ(screen.find("Invalid command line switch") != std::string::npos, c.invalid) << what;
  }
}

// Only a name after a slash is upper-cased and can turn on file mode. The slash counts toward the
// 13 characters kept: /A:\ABCDEFGH.MBR has 16 and loses its last three.
TEST(CommandLine, FileNamesAreCutAndUpperCased) {
  uint8_t drive;
  Parse({"/abcdefgh.mbr"}, drive);
  EXPECT_EQ(RunOptions.RecordFileName, "ABCDEFGH.MBR");
  Parse({"2XYZ", "D"}, drive);
  EXPECT_EQ(RunOptions.RecordFileName, "2XYZ");
  // Cut to 13 characters, the ".MBR" is lost and the name refused.
  EXPECT_EQ(Parse({"/A:\\ABCDEFGH.MBR"}, drive), 1);
  EXPECT_EQ(RunOptions.RecordFileName, "A:\\ABCDEFGH.");
  EXPECT_FALSE(RunOptions.FileMode);
}

TEST(CommandLine, InvalidSwitchPausesBeforeAnythingElse) {
  uint8_t drive;
  Parse({"0", "BX"}, drive, "k");
  // The screen holds the notice and one blank line only, since drive 0 is valid and no usage
  // follows.
  EXPECT_EQ(testing_pc::ScreenText(),
            "Pirkel: Invalid command line switch used. Display only.\n\n");
  EXPECT_FALSE(pc::KeysExhausted());  // the pause took the one key
}

// /HD.MBR ends like /h, because the help letter is tested before the extension. 4 and C fail since
// only the digits 0 to 3 name a drive.
TEST(CommandLine, HelpAndErrorsEndTheRun) {
  std::string usage = testing_pc::Expected("cmdline/slash_question.txt");
  struct Case { std::vector<std::string> params; int code; const char* before_usage; } cases[] = {
      {{"/?"}, 0, ""},
      {{"/h"}, 0, ""},
      {{"/HD.MBR"}, 0, ""},
      {{"4"}, 1, "Invalid Drive # designation on command line.\n"},
      {{"C"}, 1, "Invalid Drive # designation on command line.\n"},
      {{"/A:\\ABCDEFGH.MBR"}, 1, "Invalid filename\n"},
      {{"/NAME.TXT"}, 1, "Invalid filename\n"},
  };
  const std::string banner = "     Pirkel v1.20 - Partition Record display and maintenance\n";
  for (const Case& c : cases) {
    testing_pc::NewMachine();
    testing_pc::RunResult r = RunPirkel(c.params);
    EXPECT_EQ(r.exit_code, c.code) << c.params[0];
    std::string want = usage;
    // The expected usage text starts with the banner line, and an error message is printed between
    // the two, so it is inserted right after the banner.
    want.insert(banner.size(), c.before_usage);
    EXPECT_EQ(r.screen, want) << c.params[0];
  }
}

TEST(CommandLine, SwitchWordFirstReportsBothProblems) {
  testing_pc::NewMachine();
  // X is parameter 1 here and 0 is parameter 2. The 0 is refused as a switch and, once the return
  // key ends the pause, X is refused as a drive.
  testing_pc::RunResult r = RunPirkel({"X", "0"}, "\r");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.screen.rfind("Pirkel: Invalid command line switch used. Display only.\n\n"
                           "     Pirkel v1.20",
                           0),
            0u);
  EXPECT_NE(r.screen.find("Invalid Drive # designation on command line."), std::string::npos);
}

// An absent drive is not an error exit: the code stays 0 and the run says that nothing was done.
TEST(MainProgram, MissingDriveIsReportedAndTheRunEndsNormally) {
  testing_pc::NewMachine();
  testing_pc::AddDisk({1023, 16, 63}, 64);
  testing_pc::RunResult r = RunPirkel({"1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.screen.find("\nCould not find drive 1.\n\nNothing done....\n"), std::string::npos) << r.screen;
  EXPECT_EQ(pc::ClockMicros(), 100000u + 500000u);  // the overlay wait and one drive
  testing_pc::NewMachine();
  r = RunPirkel({"0"});
  EXPECT_NE(r.screen.find("Could not find drive 0."), std::string::npos);
  EXPECT_EQ(pc::ClockMicros(), 100000u);  // no fixed disk: no drive request
}

TEST(MainProgram, AttributeFoundAtStartIsRestored) {
  testing_pc::NewMachine();
  testing_pc::AddDisk({1023, 16, 63}, 64);
  pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
  // The attribute the program must find at its start and put back at its end.
  pc::SetTextAttr(0x1E);
  pc::ScriptKeys("");
  pc::RunProgram(PirkelMain, {"0", "T"});
  EXPECT_EQ(pc::TextAttr(), 0x1E);
  EXPECT_EQ(SectorBuffer, nullptr);
}

TEST(MainProgram, TooLittleHeapEndsQuietly) {
  testing_pc::NewMachine();
  testing_pc::AddDisk({1023, 16, 63}, 64);
  // One byte short of the 512-byte sector buffer, so AllocateSectorBuffer refuses before it asks
  // for a block.
  pc::SetHeapFree(511);
  testing_pc::RunResult r = RunPirkel({"0"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.screen, "     Pirkel v1.20 - Partition Record display and maintenance\nRun under DOS v6.22\n\n");
}

}  // namespace
