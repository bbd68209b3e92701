// Child programs run as host processes through int 21h function 4Bh.
#include "platform/dos/child_program.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/api/dos.h"
#include "platform/disks/backup_disk.h"
#include "platform/disks/image_disk.h"
#include "platform/disks/memory_disk.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_volume.h"
#include "tests/test_machine.h"

namespace pc {
namespace {

const std::string kStandIn = std::string(PIRKEL_SOURCE_DIR) + "/tests/fixtures/ez_stand_in.sh";

// A machine with two image disks in a fresh directory that holds the
// stand-in tool as "ez.exe" (lower case: DOS finds it whatever the case);
// names without a drive letter resolve there.
struct ChildMachine {
  std::string dir = testing_pc::TempDir();
  std::string log = dir + "/args.txt";
  HostDirectoryVolume volume{dir};
  // With `journal`, the disks keep an undo journal in dir/undo.
  explicit ChildMachine(bool journal = false) {
    testing_pc::NewMachine();
    SetDefaultVolume(&volume);
    std::string error;
    std::shared_ptr<BackupJournal> undo = journal ? BackupJournal::Open(dir + "/undo", error) : nullptr;
    for (const char* name : {"disk0.img", "disk1.img"}) {
      testing_pc::WriteFile(dir + "/" + name, std::vector<uint8_t>(63 * 512, 0));
      std::unique_ptr<DiskBackend> disk = ImageDisk::Open(dir + "/" + name, error);
      if (undo) disk = std::make_unique<BackupDisk>(std::move(disk), undo, dir + "/" + name);
      AttachFixedDisk(std::move(disk), Geometry{1, 1, 63}, "test");
    }
    std::filesystem::copy_file(kStandIn, dir + "/ez.exe");
    ::setenv("PIRKEL_STAND_IN_LOG", log.c_str(), 1);
    ::setenv("PIRKEL_DISK3", "stale value from the parent", 1);
  }
  ~ChildMachine() {
    ::unsetenv("PIRKEL_STAND_IN_LOG");
    ::unsetenv("PIRKEL_DISK3");
    SetExecWrapper("");
    SetDefaultVolume(nullptr);
  }
  std::vector<uint8_t> Sector4() {
    std::vector<uint8_t> bytes = testing_pc::ReadFile(dir + "/disk0.img");
    return std::vector<uint8_t>(bytes.begin() + 3 * 512, bytes.begin() + 4 * 512);
  }
};

TEST(ChildProgram, RunsTheHostProgramWithTheDisksInItsEnvironment) {
  ChildMachine m;
  EXPECT_EQ(DosExec("EZ.EXE", " /MBR"), 0);
  std::vector<uint8_t> s4 = m.Sector4();
  EXPECT_EQ(std::string(s4.begin() + 3, s4.begin() + 12), "AERMH13V2");
  // The program's own name, its argument, and only the attached disks.
  EXPECT_EQ(testing_pc::ReadText(m.log), m.dir + "/ez.exe\n/MBR\nPIRKEL_DISK0=" + m.dir +
                                             "/disk0.img\nPIRKEL_DISK1=" + m.dir + "/disk1.img\n");
}

TEST(ChildProgram, WrapperGetsTheProgramPathAndTheArguments) {
  ChildMachine m;
  SetExecWrapper(kStandIn);  // logs what it is given, then refuses the program's path as its first argument
  EXPECT_EQ(DosExec("EZ.EXE", " /MBR"), 0);  // the wrapper's own failure is not a DOS error
  std::string expected = kStandIn + "\n" + m.dir + "/ez.exe\n/MBR\n";
  EXPECT_EQ(testing_pc::ReadText(m.log).substr(0, expected.size()), expected);
  EXPECT_EQ(m.Sector4(), std::vector<uint8_t>(512, 0));
  // A wrapper that cannot be found is a host failure to start the program.
  SetExecWrapper("no-such-wrapper-command");
  EXPECT_EQ(DosExec("EZ.EXE", " /MBR"), 2);
}

TEST(ChildProgram, HostFailuresBecomeDosErrors) {
  ChildMachine m;
  EXPECT_EQ(DosExec("MISSING.EXE", " /MBR"), 2);
  ::chmod((m.dir + "/ez.exe").c_str(), 0644);
  EXPECT_EQ(DosExec("EZ.EXE", " /MBR"), 5);  // not executable
  testing_pc::WriteFile(m.dir + "/bad.exe", {'M', 'Z', 0x90, 0x00, 0x03});
  ::chmod((m.dir + "/bad.exe").c_str(), 0755);
  EXPECT_EQ(DosExec("BAD.EXE", " /MBR"), 11);  // a format the host cannot run
  std::filesystem::create_directory(m.dir + "/dir.exe");
  EXPECT_EQ(DosExec("DIR.EXE", ""), 5);
  EXPECT_FALSE(std::filesystem::exists(m.log));

  struct Case {
    int err;
    uint16_t dos;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 2}, {EACCES, 5}, {EPERM, 5}, {ETXTBSY, 5},
               {ENOMEM, 8}, {E2BIG, 8},   {EAGAIN, 8}, {ENOEXEC, 11}};
  for (const Case& c : cases) EXPECT_EQ(DosExecErrorFor(c.err), c.dos) << c.err;
}

TEST(ChildProgram, ReadOnlyMachineRunsNothing) {
  ChildMachine m;
  SetReadOnly(true);
  EXPECT_EQ(DosExec("EZ.EXE", " /MBR"), 5);
  SetReadOnly(false);
  EXPECT_FALSE(std::filesystem::exists(m.log));
  EXPECT_EQ(m.Sector4(), std::vector<uint8_t>(512, 0));
}

// The child writes each disk's host file as raw sectors: a disk that has
// none (an image behind a header, a container served by qemu-nbd, a disk in
// memory) would be damaged, so the child does not run, and the host is told.
TEST(ChildProgram, ADiskWithoutARawHostFileRunsNothing) {
  static std::vector<std::string> told;
  SetHostErrorReporter([](const std::string& path, const std::string& reason) { told.push_back(path + ": " + reason); });
  for (bool window : {true, false}) {
    SCOPED_TRACE(window ? "an image behind a header" : "a disk in memory");
    told.clear();
    ChildMachine m;
    std::string error, path = m.dir + "/window.img";
    if (window) {
      testing_pc::WriteFile(path, std::vector<uint8_t>(40 + 63 * 512, 0));
      AttachFixedDisk(ImageDisk::Open(path, error, 40, 63), Geometry{1, 1, 63}, "test");
    } else {
      AttachFixedDisk(std::make_unique<MemoryDisk>(std::vector<uint8_t>(63 * 512, 0)), Geometry{1, 1, 63}, "test");
    }
    EXPECT_EQ(DosExec("EZ.EXE", " /MBR"), 5);
    EXPECT_FALSE(std::filesystem::exists(m.log));
    EXPECT_EQ(m.Sector4(), std::vector<uint8_t>(512, 0));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("not a raw image file or device"), std::string::npos) << told[0];
    if (window) {
      EXPECT_EQ(testing_pc::ReadFile(path), std::vector<uint8_t>(40 + 63 * 512, 0));
    }
  }
  SetHostErrorReporter(nullptr);
}

// The child writes the disk files past the journal: the boot track of every
// disk is saved before it starts and after it ends.
TEST(ChildProgram, AJournalSavesEveryBootTrackBeforeAndAfter) {
  {
    ChildMachine m(true);
    EXPECT_EQ(DosExec("EZ.EXE", " /MBR"), 0);
    JournalContents j;
    std::string error;
    ASSERT_TRUE(ParseJournal(testing_pc::ReadFile(m.dir + "/undo/" + kJournalName), j, error)) << error;
    EXPECT_EQ(j.outside_ranges, 2u);
    ASSERT_EQ(j.sectors.size(), 2u * 63);
    for (const JournalSector& e : j.sectors) {
      SCOPED_TRACE("disk " + std::to_string(e.disk) + " sector " + std::to_string(e.lba));
      EXPECT_TRUE(e.outside);
      EXPECT_EQ(e.old_bytes, std::vector<uint8_t>(512, 0));
      if (j.disks[e.disk].identity == m.dir + "/disk0.img" && e.lba == 3)
        EXPECT_EQ(e.new_bytes, m.Sector4());
      else
        EXPECT_EQ(e.new_bytes, e.old_bytes);
    }
    std::vector<uint8_t> s4 = m.Sector4();
    EXPECT_EQ(std::string(s4.begin() + 3, s4.begin() + 12), "AERMH13V2");
  }
  {
    // A journal that cannot take them: the child does not run.
    ChildMachine m(true);
    ASSERT_TRUE(std::filesystem::create_directories(m.dir + "/undo/" + kJournalName));
    EXPECT_EQ(DosExec("EZ.EXE", " /MBR"), 5);
    EXPECT_FALSE(std::filesystem::exists(m.log));
    EXPECT_EQ(m.Sector4(), std::vector<uint8_t>(512, 0));
  }
}

TEST(ChildProgram, CommandTailSplitsIntoArguments) {
  EXPECT_EQ(ChildArguments("EZ.EXE", " /MBR"), (std::vector<std::string>{"./EZ.EXE", "/MBR"}));
  EXPECT_EQ(ChildArguments("/x/EZ.EXE", "  /A\t/B\r"), (std::vector<std::string>{"/x/EZ.EXE", "/A", "/B"}));
  EXPECT_EQ(ChildArguments("EZ.EXE", ""), (std::vector<std::string>{"./EZ.EXE"}));
  // Nothing in the tail is interpreted: no shell sees it.
  EXPECT_EQ(ChildArguments("EZ.EXE", " $(rm);x"), (std::vector<std::string>{"./EZ.EXE", "$(rm);x"}));
}

}  // namespace
}  // namespace pc
