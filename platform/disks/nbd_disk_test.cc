// NBD disks against the real servers: images converted by qemu-img and
// served by our own qemu-nbd read as the raw image they came from, writes
// land so that qemu-img finds the image clean, and no server outlives its
// disk; an nbdkit server reached by URI.
#include "platform/disks/nbd_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace pc {
namespace {

// Drives NbdDisk through real tools in a scratch directory. The fixture writes a patterned raw
// image, Convert() turns it into another format and Serve() opens the result, so a test can
// compare sectors with raw_ in memory. Tests that look for leftover servers note the child pids
// before serving and compare them after Close(). The signal test forks a process of its own, since
// the signal has to end it, and the URI test starts its server itself and must stop it.
constexpr uint64_t kRawSectors = 2048;  // 1 MiB

// The pids of this process's children still running or unreaped.
std::set<int> Children() { return testing_pc::ChildrenOf(::getpid()); }

using testing_pc::ReadFile;
using testing_pc::WriteFile;

class NbdDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves dir_ empty, and TearDown() still runs.
    if (!testing_pc::RequireTools({"qemu-img", "qemu-nbd"})) GTEST_SKIP() << "qemu-utils not installed";
    // The pid keeps test processes that run at the same time out of each other's directory.
    dir_ = (std::filesystem::path(testing::TempDir()) / ("nbd_" + std::to_string(::getpid())))
                  .lexically_normal()
                  .string();
    std::filesystem::create_directories(dir_);
    raw_.assign(kRawSectors * kSectorSize, 0);
    // Sectors that tell where they are, and a run of zeros between them.
    for (uint64_t s : {uint64_t{0}, uint64_t{1}, uint64_t{62}, uint64_t{63}, uint64_t{1000}, kRawSectors - 1})
      for (size_t i = 0; i < kSectorSize; ++i) raw_[s * kSectorSize + i] = static_cast<uint8_t>(s * 7 + i);
    WriteFile(Raw(), raw_);
  }
  void TearDown() override {
    // Without a directory there is nothing to remove, as after a skipped SetUp().
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string Raw() const { return dir_ + "/d.img"; }
  // Converts the raw image with qemu-img; the path of the result.
  std::string Convert(const std::string& options, const std::string& name) {
    std::string out = dir_ + "/" + name;
    bool ok = false;
    // The error output is joined to the normal output, so that a failed conversion shows
    // qemu-img's reason in the test log.
    std::string said = testing_pc::Shell("qemu-img convert " + options + " '" + Raw() + "' '" + out + "' 2>&1", &ok);
    EXPECT_TRUE(ok) << said;
    return out;
  }
  // A failure is only recorded here and the result is then null, so callers assert on it before
  // using the disk.
  std::unique_ptr<NbdDisk> Serve(const std::string& path, const std::string& driver, bool allow_backing = false) {
    std::string error;
    std::unique_ptr<NbdDisk> disk = NbdDisk::Serve(ServedImage{path, driver, allow_backing}, error);
    EXPECT_TRUE(disk) << error;
    return disk;
  }
  std::string dir_;
  std::vector<uint8_t> raw_;
};

TEST_F(NbdDiskTest, EveryConvertedFormatReadsAsTheRaw) {
  struct Case {
    const char* options;
    const char* driver;
  };
  const Case cases[] = {
      {"-O qcow2", "qcow2"}, {"-O vpc", "vpc"},   {"-O vpc -o subformat=fixed", "vpc"},
      {"-O vhdx", "vhdx"},   {"-O vmdk", "vmdk"}, {"-O vdi", "vdi"},
  };
  // Taken before the first server starts. Sets of pids are compared, so children that were there
  // already do no harm, and a server that ended but was not reaped still counts as left over.
  std::set<int> before = Children();
  for (const Case& c : cases) {
    std::string image = Convert(c.options, "image");
    std::unique_ptr<NbdDisk> disk = Serve(image, c.driver);
    ASSERT_TRUE(disk) << c.options;
    EXPECT_FALSE(disk->Writable());
    EXPECT_GT(disk->ServerPid(), 0);
    // VHD rounds the size up to whole cylinders of its own geometry.
    EXPECT_GE(disk->SectorCount(), kRawSectors) << c.options;
    uint8_t sector[kSectorSize];
    // Sector 500 lies in the run of zeros, which a converted image may leave unallocated; the
    // others carry the pattern, up to the last sector of the raw image.
    for (uint64_t s : {uint64_t{0}, uint64_t{1}, uint64_t{62}, uint64_t{63}, uint64_t{500}, kRawSectors - 1}) {
      ASSERT_EQ(disk->Read(s, sector), DiskStatus::kOk) << c.options << " sector " << s;
      EXPECT_EQ(std::memcmp(sector, raw_.data() + s * kSectorSize, kSectorSize), 0) << c.options << " sector " << s;
    }
    // Sectors count from 0, so the sector count itself is the first number past the end.
    EXPECT_EQ(disk->Read(disk->SectorCount(), sector), DiskStatus::kBeyondEnd);
    // Close() must end the server while the object lives on: the next read is answered kNotReady,
    // and the children are compared before the pointer goes out of scope.
    disk->Close();
    EXPECT_EQ(disk->Read(0, sector), DiskStatus::kNotReady);
    EXPECT_EQ(Children(), before) << "a server outlived its disk: " << c.options;
    // The next round converts to the same name.
    std::filesystem::remove(image);
  }
}

TEST_F(NbdDiskTest, WritesReopenTheServerAndLandCleanly) {
  std::vector<uint8_t> one(kSectorSize, 0xA5), two(kSectorSize, 0x3C);
  // The raw image with sectors 0 and 700 replaced. Sector 0 held the pattern and sector 700 zeros,
  // so both an overwrite and a write into an empty area are covered.
  std::vector<uint8_t> expected = raw_;
  std::memcpy(expected.data(), one.data(), kSectorSize);
  std::memcpy(expected.data() + 700 * kSectorSize, two.data(), kSectorSize);
  std::set<int> before = Children();
  for (const char* driver : {"qcow2", "vpc"}) {
    const std::string options = std::string("-O ") + driver;
    std::string image = Convert(options, "w.img");
    std::unique_ptr<NbdDisk> disk = Serve(image, driver);
    ASSERT_TRUE(disk);
    // The pid of the server before any write, kept because the first write replaces that server
    // with a writable one.
    pid_t reader = disk->ServerPid();
    ASSERT_EQ(disk->Write(0, one.data()), DiskStatus::kOk) << options;
    EXPECT_TRUE(disk->Writable());
    EXPECT_NE(disk->ServerPid(), reader);
    // Signal 0 sends nothing and only asks whether the pid exists. An unreaped process would still
    // be found, so -1 means it was also waited for.
    EXPECT_EQ(::kill(reader, 0), -1) << "the read-only server still runs";
    // A write without a flush lands as well once flushed.
    ASSERT_EQ(disk->WriteNoFlush(700, two.data()), DiskStatus::kOk);
    ASSERT_EQ(disk->Flush(), DiskStatus::kOk);
    uint8_t back[kSectorSize];
    ASSERT_EQ(disk->Read(0, back), DiskStatus::kOk);
    EXPECT_EQ(std::memcmp(back, one.data(), kSectorSize), 0);
    // The server has to be gone before qemu-img opens the same image below.
    disk->Close();
    EXPECT_EQ(Children(), before);
    // qemu-img checks qcow2 only; for VHD it says the format has no checks,
    // so there the image must open and convert back exactly.
    bool ok = false;
    std::string check = std::string(driver) == "qcow2" ? "check" : "info";
    std::string said = testing_pc::Shell("qemu-img " + check + " '" + image + "' 2>&1", &ok);
    EXPECT_TRUE(ok) << options << ": " << said;
    testing_pc::Shell("qemu-img convert -O raw '" + image + "' '" + dir_ + "/back.raw'", &ok);
    ASSERT_TRUE(ok);
    std::vector<uint8_t> got = ReadFile(dir_ + "/back.raw");
    // The size is checked first because the comparison below reads expected.size() bytes of the
    // result. It may be larger, since VHD rounds up.
    ASSERT_GE(got.size(), expected.size()) << options;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << options;
    // What the rounding added past the raw image's end must read as zeros.
    EXPECT_TRUE(
        std::all_of(got.begin() + static_cast<long>(expected.size()), got.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(NbdDiskTest, BackingFileOpenedOnlyWhenAllowed) {
  bool ok = false;
  // The backing name is relative, and qemu resolves it from the overlay's own directory. The new
  // overlay holds no data itself, so whatever is read from it shows whether d.img was opened.
  testing_pc::Shell("cd '" + dir_ + "' && qemu-img create -q -f qcow2 -F raw -b d.img over.qcow2", &ok);
  ASSERT_TRUE(ok);
  uint8_t sector[kSectorSize];
  std::unique_ptr<NbdDisk> alone = Serve(dir_ + "/over.qcow2", "qcow2", false);
  ASSERT_TRUE(alone);
  ASSERT_EQ(alone->Read(1, sector), DiskStatus::kOk);
  // Sector 1 of d.img starts with 7, so zeros prove that the backing file was left out.
  EXPECT_TRUE(std::all_of(sector, sector + kSectorSize, [](uint8_t b) { return b == 0; }));
  alone->Close();
  std::unique_ptr<NbdDisk> backed = Serve(dir_ + "/over.qcow2", "qcow2", true);
  ASSERT_TRUE(backed);
  ASSERT_EQ(backed->Read(1, sector), DiskStatus::kOk);
  EXPECT_EQ(std::memcmp(sector, raw_.data() + kSectorSize, kSectorSize), 0);
}

TEST_F(NbdDiskTest, ServerRefusalIsOneLine) {
  std::string error;
  // A raw file is no qcow2: qemu-nbd's own reason, in one line of ours.
  EXPECT_FALSE(NbdDisk::Serve(ServedImage{Raw(), "qcow2", false}, error));
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  // rfind with position 0 matches only at the start, so the message must begin with the image path
  // and our own wording.
  EXPECT_EQ(error.rfind(Raw() + ": qemu-nbd cannot open it as qcow2: ", 0), 0u) << error;
  EXPECT_EQ(error.find("json:"), std::string::npos) << error;

  const char* path = std::getenv("PATH");
  // Copied, because setenv may invalidate the pointer getenv returned.
  std::string saved = path ? path : "";
  ::setenv("PATH", (dir_ + "/nothing-here").c_str(), 1);
  EXPECT_FALSE(QemuNbdInstalled());
  // EXPECT carries on after a failure, so the line that restores PATH is reached either way.
  EXPECT_FALSE(NbdDisk::Serve(ServedImage{Raw(), "qcow2", false}, error));
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_NE(error.find("install the qemu-utils package"), std::string::npos) << error;
}

// A signal ends the server before the process dies of it.
TEST_F(NbdDiskTest, SignalEndsTheServer) {
  std::string image = Convert("-O qcow2", "s.qcow2");
  for (int sig : {SIGTERM, SIGINT}) {
    int pipe_fds[2];
    // The pipe carries the server's pid from the forked child, which does not live to return it.
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string error;
      std::unique_ptr<NbdDisk> disk = NbdDisk::Serve(ServedImage{image, "qcow2", false}, error);
      pid_t server = disk ? disk->ServerPid() : 0;
      // Sent before the signal is raised; 0 stands for a server that did not start, and the parent
      // rejects it below.
      ssize_t w = ::write(pipe_fds[1], &server, sizeof server);
      (void)w;
      ::raise(sig);
      ::_exit(3);  // not reached when the signal ends the process
    }
    ::close(pipe_fds[1]);
    pid_t server = 0;
    // The parent has closed its own write end, so a child that dies without writing gives a short
    // read here and not a hang.
    ASSERT_EQ(::read(pipe_fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The process must die of the signal itself: a handler that ended the server but swallowed the
    // signal would lead to exit code 3.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    ASSERT_GT(server, 0);
    // The server was a child of the forked process, not of this one, so it is looked up by pid,
    // once that process has been waited for.
    EXPECT_EQ(::kill(server, 0), -1) << "qemu-nbd " << server << " outlived the signal";
  }
}

TEST_F(NbdDiskTest, NbdkitServedDiskByUri) {
  if (!testing_pc::RequireTools({"nbdkit"})) GTEST_SKIP() << "nbdkit not installed";
  std::string socket = dir_ + "/nbd.sock", pidfile = dir_ + "/nbdkit.pid";
  bool ok = false;
  std::string said = testing_pc::Shell("nbdkit --unix '" + socket + "' --pidfile '" + pidfile + "' file '" + Raw() +
                                           "' 2>&1",
                                       &ok);
  ASSERT_TRUE(ok) << said;
  // nbdkit goes into the background and writes the pid file when it is ready for connections. The
  // wait is at most 200 x 10 ms, or 2 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(pidfile); ++i) ::usleep(10000);
  std::string uri = "nbd+unix:///?socket=" + socket;
  ASSERT_TRUE(IsNbdUri(uri));
  std::string error;
  std::unique_ptr<NbdDisk> disk = NbdDisk::Connect(uri, error);
  ASSERT_TRUE(disk) << error;
  // The raw file is served as it is, so the size is exact here.
  EXPECT_EQ(disk->SectorCount(), kRawSectors);
  EXPECT_EQ(disk->Describe(), uri);
  uint8_t sector[kSectorSize];
  ASSERT_EQ(disk->Read(63, sector), DiskStatus::kOk);
  EXPECT_EQ(std::memcmp(sector, raw_.data() + 63 * kSectorSize, kSectorSize), 0);
  std::vector<uint8_t> mark(kSectorSize, 0x5A);
  ASSERT_EQ(disk->Write(2, mark.data()), DiskStatus::kOk);
  disk->Close();
  // Read from the file and not through NBD, to show that the write reached it.
  std::vector<uint8_t> file = ReadFile(Raw());
  EXPECT_TRUE(std::equal(mark.begin(), mark.end(), file.begin() + 2 * kSectorSize));
  // This server belongs to the test and not to the disk, so Close() only left it.
  testing_pc::Shell("kill $(cat '" + pidfile + "')");

  EXPECT_FALSE(NbdDisk::Connect("nbd+unix:///?socket=" + dir_ + "/none.sock", error));
  EXPECT_NE(error.find("none.sock"), std::string::npos) << error;
}

}  // namespace
}  // namespace pc
