// The overlay's tool run with "/MBR": found, not found, failed to start.
#include "ezdrive/ez_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "disk/bios_disk.h"
#include "ezdrive/ez_version.h"
#include "platform/api/screen.h"
#include "platform/disks/image_disk.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_volume.h"
#include "run/run_state.h"
#include "tests/test_machine.h"

namespace {

const std::string kStandIn = std::string(PIRKEL_SOURCE_DIR) + "/tests/fixtures/ez_stand_in.sh";

const std::string kFound =
    "\nEZ-Drive EZ.EXE found! Executing EZ /MBR to refresh EZ-Drive boot code....\n";
const std::string kNotFound =
    "\nEZ-Drive EZ.EXE not found! You will need to run EZ /MBR manually\n"
    "and then start Pirkel again to build the second sector partition.\n"
    "Run    PIRKEL [DRIVE #] B    to build the second sector DOS partition.\n"
    "See Pirkel text file for more instructions.\n";

// A machine whose disk 0 is an image in a fresh current directory; the
// report goes to redirected output, where the pause returns at once.
struct ToolRun {
  std::string dir = testing_pc::TempDir();
  pc::HostDirectoryVolume volume{dir};  // the current directory of the run
  int exit_code = -1;

  ToolRun() {
    testing_pc::NewMachine();
    testing_pc::WriteFile(dir + "/disk0.img", std::vector<uint8_t>(63 * 16 * 4 * 512, 0));
    std::string error;
    pc::AttachFixedDisk(pc::ImageDisk::Open(dir + "/disk0.img", error), pc::Geometry{4, 16, 63}, "test");
    testing_pc::ResetProgramState();
    pc::RedirectOutput();
    BuildDriveTable(0);
    pc::SetDefaultVolume(&volume);
  }
  ~ToolRun() {
    pc::SetDefaultVolume(nullptr);
    ::unsetenv("PIRKEL_STAND_IN_FAIL");
    FreeSectorBuffer();
  }
  void PutTool(const std::string& name = "EZ.EXE") { std::filesystem::copy_file(kStandIn, dir + "/" + name); }
  // Runs the refresh; the report, with the exit code when the run ended.
  std::string Run() {
    EXPECT_TRUE(AllocateSectorBuffer());
    try {
      RunEzMbrRefresh();
    } catch (const pc::ProgramEnd& end) {
      exit_code = end.exit_code;
    }
    if (pc::WhereX() > 1) pc::WriteLn();  // the line the report leaves open
    return pc::TranscriptText(pc::RedirectedTranscript());
  }
};

TEST(EzTool, FoundRunsTheToolAndTheDriverIsReadAfterIt) {
  ToolRun t;
  t.PutTool();
  EXPECT_EQ(t.Run(), kFound + "\nEZ /MBR successful... (press Enter to continue)\n");
  EXPECT_EQ(t.exit_code, -1);
  EXPECT_TRUE(RunOptions.EzMbrDone);
  // What the child wrote is what the BIOS reads now.
  ShowEzDriveVersion(0);
  EXPECT_EQ(pc::TranscriptText(pc::RedirectedTranscript()),
            kFound + "\nEZ /MBR successful... (press Enter to continue)\n" +
                std::string("Driver AERMH13V2\0 = EZ-Drive version v5.x\n", 42));
}

TEST(EzTool, AToolThatFailsInsideStillCountsAsRun) {
  ToolRun t;
  t.PutTool();
  ::setenv("PIRKEL_STAND_IN_FAIL", "1", 1);
  EXPECT_EQ(t.Run(), kFound + "\nEZ /MBR successful... (press Enter to continue)\n");
  EXPECT_TRUE(RunOptions.EzMbrDone);
  std::vector<uint8_t> image = testing_pc::ReadFile(t.dir + "/disk0.img");
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 3 * 512, image.begin() + 4 * 512), std::vector<uint8_t>(512, 0));
}

TEST(EzTool, NotFoundTellsHowToFinishByHand) {
  ToolRun t;
  // Only on the search path, not in the current directory: not found.
  std::string elsewhere = testing_pc::TempDir();
  std::filesystem::copy_file(kStandIn, elsewhere + "/EZ.EXE");
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (elsewhere + ":" + path).c_str(), 1);
  EXPECT_EQ(t.Run(), kNotFound);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(RunOptions.EzMbrDone);
  EXPECT_EQ(t.exit_code, -1);
}

TEST(EzTool, FailedStartEndsTheProgramWithExitCodeOne) {
  struct Case {
    const char* name;
    std::vector<uint8_t> content;
    mode_t mode;
    std::string error;
  } cases[] = {
      {"not executable", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, 0644, "Dos error #5\n"},
      {"not a host program", {'M', 'Z', 0x90, 0, 3, 0}, 0755, "Dos error #11\n"},
  };
  for (const Case& c : cases) {
    ToolRun t;
    testing_pc::WriteFile(t.dir + "/EZ.EXE", c.content);
    ::chmod((t.dir + "/EZ.EXE").c_str(), c.mode);
    EXPECT_EQ(t.Run(), kFound + c.error) << c.name;
    EXPECT_EQ(t.exit_code, 1) << c.name;
    EXPECT_EQ(SectorBuffer, nullptr) << c.name;
    EXPECT_FALSE(RunOptions.EzMbrDone) << c.name;
  }
}

}  // namespace
