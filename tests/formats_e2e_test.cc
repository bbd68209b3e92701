// Every kind of disk through the real binary: images qemu-img converted to
// each container format show the raw image's report and take its writes
// byte for byte; HDX and HDI header images; an nbdkit server by URI; a loop
// device; and no qemu-nbd outliving a run, however the run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace {

using testing_pc::BinaryResult;
using testing_pc::RunBinary;
using testing_pc::Shell;

bool HaveQemuUtils() { return testing_pc::RequireTools({"qemu-img", "qemu-nbd"}); }

#define REQUIRE_QEMU_UTILS() \
  if (!HaveQemuUtils()) GTEST_SKIP() << "qemu-utils not installed"

std::string MakeSample(const std::string& dir) {
  std::string path = dir + "/sample.img";
  bool ok = false;
  Shell(std::string("'") + PIRKEL_MAKE_SAMPLE + "' '" + path + "'", &ok);
  EXPECT_TRUE(ok);
  return path;
}

// qemu-img convert of `raw` with `options` to `out`.
std::string Convert(const std::string& raw, const std::string& options, const std::string& out) {
  bool ok = false;
  std::string said = Shell("qemu-img convert " + options + " '" + raw + "' '" + out + "' 2>&1", &ok);
  EXPECT_TRUE(ok) << options << ": " << said;
  return out;
}

// The first `bytes` bytes of a file.
std::vector<uint8_t> ReadHead(const std::string& path, size_t bytes) {
  std::vector<uint8_t> data(bytes);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

// qemu-img's reading of `image`, converted to a raw file, holds exactly the
// bytes of `raw` (and zeros after them, where VHD rounded its size up to
// whole cylinders of its own geometry). qemu-img compare checks the bytes
// and skips the holes of the sparse files quickly.
bool SameAsRaw(const std::string& raw, const std::string& image) {
  std::string back = image + ".back";
  bool converted = false, same = false;
  Shell("qemu-img convert -O raw '" + image + "' '" + back + "'", &converted);
  std::string said = Shell("qemu-img compare -q -f raw -F raw '" + raw + "' '" + back + "' 2>&1", &same);
  std::filesystem::remove(back);
  EXPECT_TRUE(converted) << image;
  EXPECT_EQ(said, "");
  return converted && same;
}

// The report with its geometry line (" Drive : 0  BIOS CHS : ...") taken out; the line itself in `geometry`.
std::string WithoutGeometry(const std::string& report, std::string& geometry) {
  size_t at = report.find(" Drive : ");
  if (at == std::string::npos) return report;
  size_t end = report.find('\n', at);
  geometry = report.substr(at, end - at);
  return report.substr(0, at) + report.substr(end);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Overwrites a 32-bit field of a file in place.
void PatchLe32(const std::string& path, size_t at, uint32_t v) {
  std::vector<uint8_t> b(4);
  PutLe32(b, 0, v);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<const char*>(b.data()), 4);
}

// An HDX or HDI image of geometry c/h/s: its header, then the first
// `copied` sectors of the raw image (the sample's tables, boot record and
// root directory), then zeros (a sparse file).
std::string HeaderImage(const std::string& raw, bool hdx, uint32_t c, uint32_t h, uint32_t s, const std::string& out,
                        size_t copied = 1024) {
  uint64_t bytes = uint64_t{c} * h * s * 512;
  std::vector<uint8_t> head(hdx ? 40 : 4096, 0);
  if (hdx) {
    const uint8_t sig[8] = {0x59, 0x54, 0x44, 0x44, 0x20, 0xA8, 0x78, 0xD7};
    std::memcpy(head.data(), sig, 8);
    PutLe32(head, 0x08, static_cast<uint32_t>(bytes));
    PutLe32(head, 0x0C, static_cast<uint32_t>(bytes >> 32));
  } else {
    PutLe32(head, 0x08, 4096);
    PutLe32(head, 0x0C, static_cast<uint32_t>(bytes));
  }
  PutLe32(head, 0x10, 512);
  PutLe32(head, 0x14, s);
  PutLe32(head, 0x18, h);
  PutLe32(head, 0x1C, c);
  std::vector<uint8_t> data = ReadHead(raw, copied * 512);
  head.insert(head.end(), data.begin(), data.end());
  testing_pc::WriteFile(out, head);
  EXPECT_TRUE(testing_pc::SizeFile(out, (hdx ? 40 : 4096) + bytes));
  return out;
}

// The pids of this process's children still running or unreaped.
std::set<int> Children() { return testing_pc::ChildrenOf(::getpid()); }

TEST(FormatsOnDisplay, EveryFormatShowsTheRawReport) {
  REQUIRE_QEMU_UTILS();
  const std::string dir = testing_pc::TempDir();
  // The sample; a one-entry disk whose size VHD rounds up; a disk without a
  // table, whose geometry then comes from what the format records.
  const std::string blank = dir + "/blank.img";
  ASSERT_TRUE(testing_pc::SizeFile(blank, 10 << 20));
  const std::vector<std::string> raws = {MakeSample(dir), testing_pc::WriteOneEntryImage(dir + "/one.img", 40), blank};
  struct Format {
    const char* options;
    const char* name;
  };
  const Format formats[] = {
      {"-O vpc -o subformat=fixed", "vhd-fixed"}, {"-O vpc", "vhd-dynamic"}, {"-O vhdx", "vhdx"},
      {"-O qcow2", "qcow2"}, {"-O vmdk", "vmdk"}, {"-O vdi", "vdi"},
  };
  for (const std::string& raw : raws) {
    BinaryResult want = RunBinary({"--disk", raw, "0", "R"});
    ASSERT_EQ(want.exit_code, 0) << want.err;
    for (const Format& f : formats) {
      SCOPED_TRACE(raw + " as " + f.name);
      std::string image = Convert(raw, f.options, dir + "/image." + f.name);
      BinaryResult got = RunBinary({"--disk", image, "0", "R"});
      EXPECT_EQ(got.exit_code, 0);
      EXPECT_EQ(got.err, "");
      if (raw == blank && std::string(f.name).rfind("vhd-", 0) == 0) {
        // The VHD footer records 302/4/17 for 10 MiB; the raw disk's size gives 20/16/63.
        std::string got_line, want_line;
        EXPECT_EQ(WithoutGeometry(got.out, got_line), WithoutGeometry(want.out, want_line));
        EXPECT_EQ(want_line.rfind(" Drive : 0  BIOS CHS :   20  16  63  =  10,321,920 bytes (10.3 MB)", 0), 0u)
            << want_line;
        EXPECT_EQ(got_line.rfind(" Drive : 0  BIOS CHS :  302   4  17  =  10,514,432 bytes (10.5 MB)", 0), 0u)
            << got_line;
      } else {
        EXPECT_EQ(got.out, want.out);
      }
      std::filesystem::remove(image);
    }
  }
}

TEST(FormatsOnDisplay, MachineSaysFormatSizeAndGeometrySources) {
  REQUIRE_QEMU_UTILS();
  const std::string dir = testing_pc::TempDir();
  const std::string blank = dir + "/blank.img";
  ASSERT_TRUE(testing_pc::SizeFile(blank, 10 << 20));
  std::string vhd = Convert(blank, "-O vpc", dir + "/b.vhd");
  std::string hdx = HeaderImage(blank, true, 2000, 16, 63, dir + "/big.hdx");
  BinaryResult r = RunBinary({"--disk", blank, "--disk", vhd, "--disk", hdx, "--format", "hdx", "--machine"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("disk 80h: " + blank + ", 10485760 bytes (20480 sectors), BIOS CHS 20/16/63 from size\n"
                       "      format raw, found from its content; size from the file\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("disk 81h: " + vhd + ", 10514432 bytes (20536 sectors), BIOS CHS 302/4/17 from VHD footer "
                       "302/4/17\n      format vpc dynamic, found from its content; size from qemu-nbd\n"),
            std::string::npos)
      << r.out;
  // 2000 cylinders: the large translation a BIOS makes of them.
  EXPECT_NE(r.out.find("disk 82h: " + hdx + ", 1032192000 bytes (2016000 sectors), BIOS CHS 1000/32/63 from HDX "
                       "header 2000/16/63, large translation\n      format hdx, from --format; size from HDX header\n"),
            std::string::npos)
      << r.out;
}

TEST(FormatsOnDisplay, HeaderImagesShowTheRawReport) {
  const std::string dir = testing_pc::TempDir();
  const std::string sample = MakeSample(dir);
  BinaryResult want = RunBinary({"--disk", sample, "0", "R"});
  for (bool hdx : {true, false}) {
    std::string image = HeaderImage(sample, hdx, 1023, 16, 63, dir + (hdx ? "/s.hdx" : "/s.hdi"));
    BinaryResult got = RunBinary({"--disk", image, "0", "R"});
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.out, want.out) << (hdx ? "hdx" : "hdi");
  }
}

TEST(FormatsRefused, OneLineAndNothingWritten) {
  const std::string dir = testing_pc::TempDir();
  const std::string sample = MakeSample(dir);
  std::string hostile = HeaderImage(sample, true, 1023, 16, 63, dir + "/zero.hdx");
  PatchLe32(hostile, 0x18, 0);  // heads
  std::string past = HeaderImage(sample, false, 1023, 16, 63, dir + "/past.hdi");
  PatchLe32(past, 0x08, 0x7FFFFE00);  // data offset far past the end
  struct Case {
    std::vector<std::string> args;
    std::string file;
    const char* says;
  };
  std::vector<Case> cases = {
      {{"--disk", hostile, "0", "MBR"}, hostile, "geometry of 1023/0/63"},
      {{"--disk", past, "--format", "hdi", "0", "MBR"}, past, "past the end"},
      {{"--disk", sample, "--format", "dmg"}, sample, "unknown format 'dmg'"},
  };
  if (HaveQemuUtils()) {
    bool ok = false;
    Shell("cd '" + dir + "' && qemu-img create -q -f qcow2 -F raw -b sample.img over.qcow2", &ok);
    ASSERT_TRUE(ok);
    const std::string over = dir + "/over.qcow2";
    cases.push_back({{"--disk", over, "0", "MBR"}, over, "names the backing file 'sample.img'"});
    cases.push_back({{"--disk", over, "--allow-backing", "0", "MBR"}, over, "only --format qcow2 --allow-backing"});
    // A raw disk whose guest wrote a qcow2 header naming a host file.
    std::vector<uint8_t> b = testing_pc::ReadFile(testing_pc::WriteOneEntryImage(dir + "/one.img", 20));
    std::vector<uint8_t> fake = {'Q', 'F', 'I', 0xFB, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 11};
    std::copy(fake.begin(), fake.end(), b.begin());
    std::memcpy(b.data() + 256, "/etc/shadow", 11);
    const std::string planted = dir + "/planted.img";
    testing_pc::WriteFile(planted, b);
    cases.push_back({{"--disk", planted, "0", "MBR"}, planted, "names the backing file '/etc/shadow'"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<uint8_t> before = ReadHead(c.file, 64 * 512);
    BinaryResult r = RunBinary(c.args, "YES");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadHead(c.file, 64 * 512), before);
  }
  if (HaveQemuUtils()) {
    // Asked for, the backing file is opened: the overlay shows the sample.
    BinaryResult r = RunBinary({"--disk", dir + "/over.qcow2", "--format", "qcow2", "--allow-backing", "0", "R"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, RunBinary({"--disk", sample, "0", "R"}).out);
  }
}

TEST(FormatsRefused, WithoutQemuNbdNamesThePackage) {
  if (!testing_pc::RequireTools({"qemu-img"})) GTEST_SKIP() << "qemu-img not installed";
  const std::string dir = testing_pc::TempDir();
  std::string image = Convert(testing_pc::WriteOneEntryImage(dir + "/one.img", 4), "-O qcow2", dir + "/one.qcow2");
  const char* path = std::getenv("PATH");
  std::string saved = path ? path : "";
  ::setenv("PATH", (dir + "/no-tools").c_str(), 1);
  BinaryResult r = RunBinary({"--disk", image, "0", "R"});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pirkel: " + image +
                       ": a qcow2 image is opened through qemu-nbd, which is not installed; install the qemu-utils "
                       "package\n");
}

// The operations of the sample run on a raw image and on a container give
// the same bytes, and leave the container clean.
TEST(FormatsWritten, OperationsMatchTheRawImage) {
  REQUIRE_QEMU_UTILS();
  for (const char* format : {"qcow2", "vpc"}) {
    SCOPED_TRACE(format);
    const std::string raw_dir = testing_pc::TempDir(), box_dir = testing_pc::TempDir();
    const std::string raw = MakeSample(raw_dir);
    const std::string box = Convert(raw, std::string("-O ") + format, box_dir + "/sample." + format);
    const std::string enters(8, '\n');
    struct Step {
      std::vector<std::string> params;
      std::string keys;
      int exit_code;
    };
    const Step steps[] = {
        {{"0", "D"}, enters, 0},
        {{"0", "ACTIVE"}, "YES", 0},
        {{"0", "MBR"}, "YES", 0},
        {{"0", "ZAP"}, "YESY", 0},
        {{"/PIRKEL.MBR", "WRITE"}, enters + "0\nYES", 100},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.params.back());
      std::vector<std::string> on_raw = {"--disk", raw}, on_box = {"--disk", box};
      on_raw.insert(on_raw.end(), s.params.begin(), s.params.end());
      on_box.insert(on_box.end(), s.params.begin(), s.params.end());
      BinaryResult a = RunBinary(on_raw, s.keys, raw_dir);
      BinaryResult b = RunBinary(on_box, s.keys, box_dir);
      EXPECT_EQ(a.exit_code, s.exit_code) << a.err;
      EXPECT_EQ(b.exit_code, s.exit_code) << b.err;
      EXPECT_EQ(b.out, a.out);
      bool ok = false;
      // qemu-img checks qcow2; of a VHD it says the format has no checks, so
      // there the image must at least open.
      std::string said =
          Shell(std::string("qemu-img ") + (format[0] == 'q' ? "check" : "info") + " '" + box + "' 2>&1", &ok);
      EXPECT_TRUE(ok) << said;
      EXPECT_TRUE(SameAsRaw(raw, box));
    }
  }
}

TEST(FormatsOverNbd, NbdkitServedDiskShowsTheReportAndTakesWrites) {
  if (!testing_pc::RequireTools({"nbdkit"})) GTEST_SKIP() << "nbdkit not installed";
  const std::string dir = testing_pc::TempDir();
  const std::string sample = MakeSample(dir);
  const std::string socket = dir + "/nbd.sock", pidfile = dir + "/nbdkit.pid";
  BinaryResult want = RunBinary({"--disk", sample, "0", "R"});
  const std::vector<uint8_t> original = ReadHead(sample, 64 * 512);
  bool ok = false;
  std::string said =
      Shell("nbdkit --unix '" + socket + "' --pidfile '" + pidfile + "' file '" + sample + "' 2>&1", &ok);
  ASSERT_TRUE(ok) << said;
  for (int i = 0; i < 300 && !std::filesystem::exists(pidfile); ++i) ::usleep(10000);
  const std::string uri = "nbd+unix:///?socket=" + socket;
  BinaryResult got = RunBinary({"--disk", uri, "0", "R"});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, want.out);
  got = RunBinary({"--disk", uri, "0", "ZAP"}, "YESY", dir);
  EXPECT_NE(got.out.find("Boot track is erased."), std::string::npos) << got.out << got.err;
  Shell("kill $(cat '" + pidfile + "')");
  // The served file holds the write: its boot track is zeros.
  EXPECT_EQ(ReadHead(sample, 63 * 512), std::vector<uint8_t>(63 * 512, 0));
  EXPECT_NE(ReadHead(sample, 64 * 512), original);
}

// Starts the binary with stdin a pipe that stays open (or a pseudo-terminal)
// and reads its output until `text`; the pid, or -1.
struct Started {
  pid_t pid = -1;
  int out = -1;   // read end of its output
  int in = -1;    // write end of its input (pipe runs)
  std::string seen;
};

Started StartBinary(const std::vector<std::string>& args, bool terminal) {
  Started s;
  if (terminal) {
    winsize ws{25, 80, 0, 0};
    s.pid = ::forkpty(&s.out, nullptr, nullptr, &ws);
    if (s.pid == 0) testing_pc::ExecPirkel(args);
    return s;
  }
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    testing_pc::ExecPirkel(args);
  }
  ::close(in[0]);
  ::close(out[1]);
  s.in = in[1];
  s.out = out[0];
  return s;
}

bool ReadUntil(Started& s, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (s.seen.find(text) != std::string::npos) return true;
    pollfd p{s.out, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buf[4096];
      ssize_t n = ::read(s.out, buf, sizeof buf);
      if (n <= 0) return false;
      s.seen.append(buf, static_cast<size_t>(n));
    }
  }
  return false;
}

// No qemu-nbd outlives the run: after a normal end, an Esc, SIGINT, SIGTERM
// (keys from a pipe and from a terminal) and the restart exit. The test
// process adopts orphans, so a server left behind would be its child.
TEST(FormatsServers, NoServerOutlivesTheRun) {
  REQUIRE_QEMU_UTILS();
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string dir = testing_pc::TempDir();
  const std::string image = Convert(MakeSample(dir), "-O qcow2", dir + "/s.qcow2");
  ASSERT_TRUE(Children().empty());

  BinaryResult r = RunBinary({"--disk", image, "0", "R"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Children().empty()) << "after a normal end";
  r = RunBinary({"--disk", image}, "\x1b\x1b\x1b");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Children().empty()) << "after Esc";
  r = RunBinary({"--disk", image, "0", "D"}, std::string(8, '\n'), dir);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = RunBinary({"--disk", image, "/PIRKEL.MBR", "WRITE"}, std::string(8, '\n') + "0\nYES", dir);
  EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
  EXPECT_TRUE(Children().empty()) << "after the restart exit";

  for (bool terminal : {false, true}) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(terminal ? "terminal, " : "pipe, ") + strsignal(sig));
      Started s = StartBinary({"--disk", image}, terminal);
      ASSERT_GT(s.pid, 0);
      ASSERT_TRUE(ReadUntil(s, "Partition Type")) << s.seen;
      std::set<int> servers = testing_pc::ChildrenOf(s.pid);
      EXPECT_EQ(servers.size(), 1u) << "one qemu-nbd while the display waits for a key";
      ::kill(s.pid, sig);
      int status = 0;
      ASSERT_EQ(::waitpid(s.pid, &status, 0), s.pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      // The run waited for its server: it is gone already, not an orphan
      // finishing on its own.
      for (int server : servers) EXPECT_EQ(::kill(server, 0), -1) << "qemu-nbd " << server << " outlived the run";
      EXPECT_TRUE(Children().empty());
      for (int pid : Children()) ::waitpid(pid, nullptr, 0);
      if (s.in >= 0) ::close(s.in);
      ::close(s.out);
    }
  }
}

// A loop device made from the sample shows the image's report; a write to
// it is refused while a partition of it is mounted.
TEST(FormatsOnDevices, LoopDeviceShowsTheImageReport) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  if (!testing_pc::RequireTools({"losetup"})) GTEST_SKIP() << "losetup not installed";
  const std::string dir = testing_pc::TempDir();
  const std::string sample = MakeSample(dir);
  bool ok = false;
  std::string loop = Shell("losetup -f --show '" + sample + "' 2>/dev/null", &ok);
  if (!ok || loop.empty()) GTEST_SKIP() << "this machine gives no loop device";
  loop.pop_back();
  BinaryResult want = RunBinary({"--disk", sample, "0", "R"});
  BinaryResult got = RunBinary({"--disk", loop, "0", "R"});
  BinaryResult machine = RunBinary({"--disk", loop, "--machine"});
  Shell("losetup -d '" + loop + "'");
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, want.out);
  EXPECT_NE(machine.out.find("size from the device"), std::string::npos) << machine.out;
}

TEST(FormatsOnDevices, MountedDeviceRefusesWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  if (!testing_pc::RequireTools({"losetup", "mke2fs", "mount", "umount"})) GTEST_SKIP() << "tools missing";
  const std::string dir = testing_pc::TempDir();
  const std::string image = dir + "/fs.img";
  bool ok = false;
  Shell("truncate -s 8M '" + image + "' && mke2fs -q -F '" + image + "' 2>&1", &ok);
  ASSERT_TRUE(ok);
  std::string loop = Shell("losetup -f --show '" + image + "' 2>/dev/null", &ok);
  if (!ok || loop.empty()) GTEST_SKIP() << "this machine gives no loop device";
  loop.pop_back();
  std::filesystem::create_directories(dir + "/mnt");
  Shell("mount '" + loop + "' '" + dir + "/mnt' 2>&1", &ok);
  if (!ok) {
    Shell("losetup -d '" + loop + "'");
    GTEST_SKIP() << "mounting ext2 is not allowed here";
  }
  // Mounting writes the file system's superblock; sector 0 is Pirkel's alone.
  std::vector<uint8_t> before = ReadHead(image, 512);
  BinaryResult r = RunBinary({"--disk", loop, "0", "MBR"}, "YES", dir);
  Shell("umount '" + dir + "/mnt'");
  Shell("losetup -d '" + loop + "'");
  EXPECT_NE(r.err.find(loop + ": writes refused: " + loop + " is mounted on " + dir + "/mnt"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Nothing done...."), std::string::npos) << r.out;
  EXPECT_EQ(ReadHead(image, 512), before);
}

}  // namespace
