// The environment checks: what the run says it runs under, the overlays and the gate.
#include <gtest/gtest.h>

#include <string>

#include "platform/bios/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/memory_volume.h"
#include "platform/machine/machine.h"
#include "run/run_state.h"
#include "shell/environment.h"
#include "tests/test_machine.h"

namespace {

// Sets up a simulated machine, runs the environment checks on it and compares the screen text, the
// options and the clock. Some tests call a check directly after preparing the machine or
// RunOptions by hand; others run the whole program to see that the outcome of a check reaches the
// operations. Cases start from a new machine and reset program state, so that the text and options
// of one do not leak into the next.
void Fresh() {
  testing_pc::NewMachine();
  testing_pc::ResetProgramState();
}

// The minor number is printed without padding, so version 5 with minor 0 appears as v5.0.
TEST(Environment, DosVersionLine) {
  struct Case { uint8_t major, minor; const char* line; } cases[] = {
      {6, 22, "Run under DOS v6.22\n"}, {5, 0, "Run under DOS v5.0\n"}, {7, 10, "Run under DOS v7.10\n"}};
  for (const Case& c : cases) {
    Fresh();
    pc::MachineEnvironment().dos_major = c.major;
    pc::MachineEnvironment().dos_minor = c.minor;
    EXPECT_FALSE(InWindows());
    ShowEnvironment();
    EXPECT_EQ(testing_pc::ScreenText(), c.line);
    // Checks both ends of the line for the attribute 0Ch; 0Fh is set only after the text is
    // written.
    const pc::Line& line = pc::ScreenTranscript().at(0);
    EXPECT_EQ(line.front().attr, 0x0C);
    EXPECT_EQ(line.back().attr, 0x0C);
    EXPECT_EQ(pc::TextAttr(), 0x0F);
  }
}

TEST(Environment, WindowsDosBoxWithdrawsEveryOperation) {
  // The version word holds the minor number above the major, so 3.10 is 0A03h and 4.0 is 0004h.
  struct Case { uint8_t major, minor; int mode; const char* first; uint16_t version; uint8_t mode_out; } cases[] = {
      {3, 10, 3, "Run under Windows version 3.10 in Enhanced mode. This forces", 0x0A03, 3},
      {3, 10, 2, "Run under Windows version 3.10 in Standard mode. This forces", 0x0A03, 2},
      // A minor number of 0: the mode is not asked for.
      {4, 0, 3, "Run under Windows version 4.0 in an unrecognized mode. This forces", 0x0004, 0},
  };
  for (const Case& c : cases) {
    Fresh();
    pc::Environment& env = pc::MachineEnvironment();
    env.windows = true;
    env.windows_major = c.major;
    env.windows_minor = c.minor;
    env.windows_mode = c.mode;
    RunOptionsRecord& o = RunOptions;
    // Every request starts on, so a flag left out of the withdrawal shows up as still set. File
    // mode, hex mode, the config sector and the file name are set to check that they survive.
    o.ActiveRequested = o.BuildRequested = o.BuildEzDrive = o.EzMbrDone = o.NSwitchGiven = true;
    o.DumpRequested = o.EzBootCodeSeen = o.EzDrivePartitionSeen = o.DiskManagerPartitionSeen = true;
    o.Ez2LbaRequested = o.WriteRequested = o.ZapRequested = o.MbrRequested = o.SysRequested = true;
    o.UpdateEzRequested = o.FileMode = o.HexMode = true;
    o.EzConfigSector = 3;
    o.RecordFileName = "X.MBR";
    EXPECT_TRUE(InWindows());
    // 99 is no mode, so the 0 expected for Windows 4.0 must come from the call.
    uint8_t mode = 99;
    EXPECT_EQ(WindowsVersion(mode), c.version);
    EXPECT_EQ(mode, c.mode_out);
    ShowEnvironment();
    EXPECT_EQ(testing_pc::ScreenText(), std::string(c.first) + "\nPirkel to operate in Read Only mode.\n");
    EXPECT_FALSE(o.ActiveRequested || o.BuildRequested || o.BuildEzDrive || o.EzMbrDone || o.NSwitchGiven ||
                 o.DumpRequested || o.EzBootCodeSeen || o.EzDrivePartitionSeen || o.DiskManagerPartitionSeen ||
                 o.Ez2LbaRequested || o.WriteRequested || o.ZapRequested || o.MbrRequested || o.SysRequested ||
                 o.UpdateEzRequested);
    EXPECT_TRUE(o.FileMode && o.HexMode);
    EXPECT_EQ(o.EzConfigSector, 3);
    EXPECT_EQ(o.RecordFileName, "X.MBR");
  }
}

// Checks through the whole program that the withdrawn requests do not reach the disk.
TEST(Environment, WriteOrZapInWindowsOnlyDisplays) {
  for (const char* op : {"ZAP", "WRITE", "MBR", "ACTIVE"}) {
    Fresh();
    testing_pc::TestDisk* disk = testing_pc::AddDisk({20, 16, 63}, 20 * 16 * 63);
    pc::Environment& env = pc::MachineEnvironment();
    env.windows = true;
    env.windows_major = 3;
    env.windows_minor = 10;
    env.windows_mode = 3;
    // The answer YES is scripted, so a missing confirmation cannot be what holds back a write.
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", op}, "YES\r");
    EXPECT_EQ(r.exit_code, 0) << op;
    EXPECT_NE(r.screen.find("Run under Windows version 3.10 in Enhanced mode. This forces\n"
                            "Pirkel to operate in Read Only mode.\n"),
              std::string::npos)
        << r.screen;
    EXPECT_TRUE(disk->writes.empty()) << op;
  }
}

TEST(Environment, ResidentOverlays) {
  Fresh();
  // With no overlay resident both checks fail silently: nothing is printed and no flag is set.
  EXPECT_FALSE(DetectDiskManager());
  EXPECT_FALSE(DetectEzDrive());
  EXPECT_EQ(testing_pc::ScreenText(), "");
  EXPECT_FALSE(RunOptions.DiskManagerInMemory || RunOptions.EzDriveInMemory);

  Fresh();
  pc::MachineEnvironment().resident = pc::Resident::kDiskManager;
  EXPECT_TRUE(DetectDiskManager());
  EXPECT_TRUE(RunOptions.DiskManagerInMemory);
  EXPECT_EQ(testing_pc::ScreenText(), "Ontrack Disk Manager XBIOS present in memory.\n");

  // The version text is taken as it is: exactly 10 characters, zero bytes included.
  Fresh();
  pc::MachineEnvironment().resident = pc::Resident::kEzDrive;
  // The explicit length keeps the zero byte in the string; without it the text would end after AB.
  pc::MachineEnvironment().ezdrive_text = std::string("AB\0CD 9.0Z", 10);
  EXPECT_FALSE(DetectDiskManager());
  EXPECT_TRUE(DetectEzDrive());
  EXPECT_TRUE(RunOptions.EzDriveInMemory);
  EXPECT_EQ(testing_pc::ScreenText(), "Micro House EZ-Drive ver. " + pc::MachineEnvironment().ezdrive_text + " present in memory.\n");
}

// Compares two runs by their clock: the one where Disk Manager answers is shorter by exactly the
// wait before the EZ-Drive request.
TEST(Environment, DiskManagerAnsweringMeansNoEzDriveRequest) {
  // Without Disk Manager the EZ-Drive request follows a 100 ms wait.
  Fresh();
  testing_pc::AddDisk({20, 16, 63}, 64);
  testing_pc::RunPirkel({"0", "T"});
  uint64_t without = pc::ClockMicros();
  Fresh();
  testing_pc::AddDisk({20, 16, 63}, 64);
  pc::MachineEnvironment().resident = pc::Resident::kDiskManager;
  testing_pc::RunPirkel({"0", "T"});
  // Both runs began on a new machine, so the difference of the two readings is the difference in
  // run time.
  EXPECT_EQ(without - pc::ClockMicros(), 100000u);
  // BEZ makes the gate apply, and it names Disk Manager because the machine still has it resident.
  testing_pc::RunResult r = testing_pc::RunPirkel({"0", "BEZ"});
  EXPECT_NE(r.screen.find("Ontrack Disk Manager XBIOS present in memory.\n"
                          "\nThis option does not need to be run because this system uses the\n"
                          "Disk Manager software.  Option disabled....\n\nNothing done....\n"),
            std::string::npos)
      << r.screen;
  EXPECT_FALSE(RunOptions.EzDriveInMemory);
}

// The cases cover the order of the refusals as well as their texts, and the last one shows that
// the overlay flags matter only when an EZ-Drive build or update is requested.
TEST(Environment, OptionGateRules) {
  pc::MemoryVolume files;  // where EZ.EXE is looked for
  const std::string rule1 = "\nThis option does not need to be run because EZ-Drive is in memory\n"
                            "and working correctly.  Option disabled....\n\nNothing done....\n";
  const std::string rule2 = "\nThis option does not need to be run because this system uses the\n"
                            "Disk Manager software.  Option disabled....\n\nNothing done....\n";
  const std::string rule3 = "\nPirkel needs to be copied to and run from your EZ-Drive diskette\n"
                            "for this option to proceed.  Option disabled...\n\nNothing done....\n";
  struct Case {
    bool build_ez, update_ez, ez_in_memory, dm_in_memory, ez_exe;
    bool proceeds;
    std::string says;
  } cases[] = {
      {true, false, true, false, true, false, rule1},    // refused even with EZ.EXE present
      {false, true, true, true, false, false, rule1},    // the first rule decides
      {true, false, false, true, true, false, rule2},
      {false, true, false, false, false, false, rule3},
      {true, false, false, false, true, true, ""},
      {false, false, true, true, false, true, ""},       // no EZ-Drive request: nothing to gate
  };
  for (const Case& c : cases) {
    Fresh();
    pc::SetDefaultVolume(&files);
    // The volume outlives the loop pass, so the file is put or removed for each case; its
    // lower-case name is still found as EZ.EXE.
    if (c.ez_exe)
      files.PutFile("ez.exe", {0x4D, 0x5A});
    else
      files.Remove("ez.exe");
    RunOptions.BuildRequested = RunOptions.BuildEzDrive = c.build_ez;
    RunOptions.UpdateEzRequested = c.update_ez;
    RunOptions.EzDriveInMemory = c.ez_in_memory;
    RunOptions.DiskManagerInMemory = c.dm_in_memory;
    EXPECT_EQ(OptionGate(), c.proceeds);
    EXPECT_EQ(testing_pc::ScreenText(), c.says);
  }
  // The volume is local to this test, so the DOS state is reset before it goes away.
  pc::ResetDos();
}

}  // namespace
