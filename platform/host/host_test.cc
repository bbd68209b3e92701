// The host command line run in-process with a stand-in program.
#include "platform/host/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/api/ports.h"
#include "platform/api/program.h"
#include "platform/dos/child_program.h"
#include "platform/machine/machine.h"
#include "tests/test_machine.h"

namespace {

// Runs pc::HostMain inside the test process and checks what reaches the program, what machine it
// finds there and what the host prints and returns. Host() points descriptors 1 and 2 at files for
// the length of the call and collects the result here; `ran` tells a run that got as far as the
// program from one that ended while the options were handled. Tests that look at the machine do so
// from the program callback, because the disks are gone again once HostMain returns.
struct HostRun {
  int code = -1;
  bool ran = false;
  std::string out, err;
};

// Runs HostMain on `args` with standard output and error caught in files;
// `program` stands in for the real one.
HostRun Host(std::vector<std::string> args, const std::function<int()>& program = [] { return 0; }) {
  HostRun run;
  std::string dir = testing_pc::TempDir();
  // The pointers lead into `name` and into this function's own copy of `args`, which both outlive
  // the call and can be written to, as a real argv can.
  std::vector<char*> argv;
  std::string name = "pirkel";
  argv.push_back(name.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Text still buffered from earlier must go out before the descriptors change, or it would end up
  // in the files.
  std::fflush(stdout);
  std::fflush(stderr);
  // Copies of the real descriptors, needed to put them back afterwards.
  int saved_out = ::dup(1), saved_err = ::dup(2);
  int out = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, 1);
  ::dup2(err, 2);
  // The count takes in the program name but not the closing null pointer.
  run.code = pc::HostMain(static_cast<int>(args.size()) + 1, argv.data(), [&] {
    run.ran = true;
    return program();
  });
  // Flushed while 1 and 2 still lead to the files; later the text would go to the real output and
  // be missing from the result.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  for (int fd : {out, err, saved_out, saved_err}) ::close(fd);
  run.out = testing_pc::ReadText(dir + "/out");
  run.err = testing_pc::ReadText(dir + "/err");
  return run;
}

TEST(HostMain, BuildsTheMachineAndHandsTheRestToTheProgram) {
  std::string image = testing_pc::WriteOneEntryImage(testing_pc::TempDir() + "/one.img", 20);
  // Holds copies of what the program saw, since the machine cannot be asked after the run.
  struct Seen {
    std::vector<std::string> params;
    int disks = 0;
    pc::Geometry g;
    std::string source;
    bool read_only = false;
    int dos_major = 0, dos_minor = 0;
  } seen;
  auto program = [&] {
    for (int i = 1; i <= pc::ParamCount(); ++i) seen.params.push_back(pc::ParamStr(i));
    seen.disks = pc::FixedDiskCount();
    if (pc::FixedDisk* d = pc::FixedDiskAt(0)) {
      seen.g = d->geometry;
      seen.source = d->geometry_source;
    }
    seen.read_only = pc::ReadOnly();
    seen.dos_major = pc::MachineEnvironment().dos_major;
    seen.dos_minor = pc::MachineEnvironment().dos_minor;
    return 7;
  };

  HostRun run = Host({"--disk", image, "--read-only", "--dos=5.0", "0", "R"}, program);
  EXPECT_EQ(run.code, 7);  // the program's exit code
  EXPECT_EQ(seen.params, (std::vector<std::string>{"0", "R"}));
  EXPECT_EQ(seen.disks, 1);
  // The image was written with 20 cylinders, and without --chs the geometry is expected from its
  // partition table.
  EXPECT_EQ(seen.g.cylinders, 20);
  EXPECT_EQ(seen.g.heads, 16);
  EXPECT_EQ(seen.g.sectors, 63);
  EXPECT_EQ(seen.source, "partition table");
  EXPECT_TRUE(seen.read_only);
  EXPECT_EQ(seen.dos_major, 5);
  EXPECT_EQ(seen.dos_minor, 0);
  EXPECT_EQ(run.err, "");

  // The program appends to `params`, so without this the "0" and "R" of the first run would still
  // be there.
  seen = Seen{};
  // --chs belongs to the --disk before it, so disk 0 gets 10/4/17. After "--" even "--disk" is a
  // plain parameter, which is why two disks are expected and not three.
  run = Host({"--disk", image, "--chs", "10/4/17", "--disk", image, "--", "--disk", "/X.MBR"}, program);
  EXPECT_EQ(run.code, 7);
  EXPECT_EQ(seen.params, (std::vector<std::string>{"--disk", "/X.MBR"}));  // after --, parameters
  EXPECT_EQ(seen.disks, 2);
  EXPECT_EQ(seen.g.cylinders, 10);
  EXPECT_EQ(seen.g.heads, 4);
  EXPECT_EQ(seen.g.sectors, 17);
  EXPECT_EQ(seen.source, "--chs");
  EXPECT_FALSE(seen.read_only);
  EXPECT_EQ(pc::FixedDiskCount(), 0);  // the machine is switched off after the run
}

TEST(HostMain, BadOptionsEndWithOneLineAndExitCodeTwo) {
  // Two cylinders make 2/16/63, or 2016 sectors, so the row that identifies as 3/16/63 asks for
  // 3024 and is refused.
  std::string image = testing_pc::WriteOneEntryImage(testing_pc::TempDir() + "/one.img", 2);
  struct Case {
    std::vector<std::string> args;
    // Only the start of the message, after the "pirkel: " prefix; the "bad model 'MMMM" row stops
    // well before the end of the 41 letters.
    const char* message;
  } cases[] = {
      {{"--disk"}, "--disk needs a path"},
      {{"--chs", "1/1/1"}, "--chs must follow the --disk it describes"},
      {{"--disk", image, "--chs", "0/16/63"}, "bad geometry '0/16/63'"},
      {{"--disk", image, "--chs"}, "--chs needs C/H/S"},
      {{"--disk", image, "--disk", image, "--disk", image, "--disk", image, "--disk", image},
       "at most 4 disks can be attached"},
      {{"--disk", "/nonexistent/disk.img"}, "/nonexistent/disk.img: "},
      {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
      {{"--dos", "6"}, "bad DOS version '6'"},
      {{"--identify", "1/1/1"}, "--identify must follow the --disk it describes"},
      {{"--disk", image, "--identify", "1/0/63"}, "bad identify geometry '1/0/63'"},
      {{"--disk", image, "--identify", "3/16/63"}, "identify geometry 3/16/63 holds more sectors than"},
      {{"--disk", image, "--model", std::string(41, 'M')}, "bad model 'MMMM"},
      {{"--disk", image, "--model", "A\x1b[2J"}, "bad model"},
      {{"--model", "X"}, "--model must follow the --disk it describes"},
      {{"--exec-wrapper", ""}, "--exec-wrapper needs a command"},
      {{"--exec-wrapper", "a", "--exec-wrapper", "b"}, "--exec-wrapper is given twice"},
      {{"--disk", image, "--model", "A", "--model", "B"}, "--model is given twice for disk"},
      {{"--disk", image, "--identify", "1/1/1", "--identify", "1/1/2"}, "--identify is given twice for disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    HostRun run = Host(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_FALSE(run.ran);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.err.rfind(std::string("pirkel: ") + c.message, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(HostMain, DisksSitAtTheAtaPositionsWithTheirIdentifyData) {
  // The first disk has no --identify and must report the image's own 1057/16/63. The second claims
  // 615/4/17, which is 41820 sectors and well below the 1065456 of the full geometry.
  std::string image = testing_pc::WriteOneEntryImage(testing_pc::TempDir() + "/one.img", 1057);
  HostRun run = Host({"--disk", image, "--model", "ST3144A", "--disk", image, "--identify", "615/4/17",
                      "--exec-wrapper", "run-in-dos", "--machine"});
  EXPECT_EQ(run.code, 0);
  for (const char* line : {"  ATA primary master: disk 80h, model \"ST3144A\", identify CHS 1057/16/63\n",
                           "  ATA primary slave: disk 81h, model \"PIRKEL EMULATED ATA DISK\", identify CHS 615/4/17 "
                           "from --identify\n",
                           "  ATA secondary master: none\n", "  ATA secondary slave: none\n",
                           "  DOS programs run through: run-in-dos\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;

  // The program finds the drive behind the primary channel's ports.
  uint8_t primary = 0, secondary = 0;
  // This run gives no --exec-wrapper, so the check after it shows that the wrapper of the run
  // before was not carried over.
  run = Host({"--disk", image}, [&] {
    // 1F7h and 177h are the status registers of the primary and secondary ATA channels. 50h is the
    // ready bit 40h plus the seek complete bit 10h.
    primary = pc::PortIn(0x1F7);
    secondary = pc::PortIn(0x177);
    return 0;
  });
  EXPECT_EQ(primary, 0x50);    // ready, seek complete
  EXPECT_EQ(secondary, 0xFF);  // an empty channel floats
  EXPECT_EQ(pc::ExecWrapper(), "");  // a new machine has none
}

TEST(HostMain, HelpVersionAndMachineDoNotRunTheProgram) {
  std::string image = testing_pc::WriteOneEntryImage(testing_pc::TempDir() + "/one.img", 2);
  HostRun run = Host({"--version"});
  EXPECT_EQ(run.out, "pirkel 1.20\n");
  run = Host({"--help", "0"});
  EXPECT_NE(run.out.find("--disk PATH"), std::string::npos);
  // The trailing "0" would be a program parameter, but --machine prints its listing instead.
  run = Host({"--disk", image, "--machine", "0"});
  EXPECT_NE(run.out.find("BIOS CHS 2/16/63 from partition table"), std::string::npos) << run.out;
  // Each option is also tried alone, without a disk, and must still succeed with code 0.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--help"}, {"--machine"}}) {
    run = Host(args);
    EXPECT_EQ(run.code, 0);
    EXPECT_FALSE(run.ran);
  }
}

}  // namespace
