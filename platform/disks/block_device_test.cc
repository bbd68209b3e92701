// Block devices: the mount table read right, and a real loop device sized
// and found in use when it (or its partition) is mounted.
#include "platform/disks/block_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace pc {
namespace {

TEST(BlockDevice, FindMountReadsMountinfo) {
  const std::string mountinfo =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "40 22 7:1 / /media/my\\040disk rw shared:20 - vfat /dev/loop1p1 rw\n"
      "41 22 0:45 / /proc rw - proc proc rw\n";
  auto is = [](unsigned ma, unsigned mi) { return [=](unsigned a, unsigned b) { return a == ma && b == mi; }; };
  std::string where;
  ASSERT_TRUE(FindMount(mountinfo, is(7, 1), where));
  EXPECT_EQ(where, "/dev/loop1p1 is mounted on /media/my disk");
  ASSERT_TRUE(FindMount(mountinfo, is(8, 2), where));
  EXPECT_EQ(where, "/dev/sda2 is mounted on /");
  EXPECT_FALSE(FindMount(mountinfo, is(8, 0), where));
  EXPECT_FALSE(FindMount("garbage\n\n1 2\n", is(8, 0), where));
}

// A loop device over an ext2 image: its size from the device, not in use
// until mounted. Needs root, loop devices and ext2; skipped otherwise.
TEST(BlockDevice, LoopDeviceSizeAndMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  if (!testing_pc::RequireTools({"losetup", "mke2fs", "mount", "umount"})) GTEST_SKIP() << "tools missing";
  std::string dir = (std::filesystem::path(testing::TempDir()) / ("loop_" + std::to_string(::getpid())))
                  .lexically_normal()
                  .string();
  std::filesystem::create_directories(dir + "/mnt");
  std::string image = dir + "/fs.img";
  bool ok = false;
  testing_pc::Shell("truncate -s 8M '" + image + "' && mke2fs -q -F '" + image + "' 2>&1", &ok);
  ASSERT_TRUE(ok);
  std::string loop = testing_pc::Shell("losetup -f --show '" + image + "' 2>/dev/null", &ok);
  if (!ok || loop.empty()) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "this machine gives no loop device";
  }
  loop.pop_back();  // newline
  int fd = ::open(loop.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  uint64_t bytes = 0;
  std::string error;
  EXPECT_TRUE(BlockDeviceSize(fd, bytes, error)) << error;
  EXPECT_EQ(bytes, 8u << 20);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  std::string where;
  EXPECT_FALSE(BlockDeviceInUse(st.st_rdev, where)) << where;
  testing_pc::Shell("mount '" + loop + "' '" + dir + "/mnt' 2>&1", &ok);
  if (ok) {
    EXPECT_TRUE(BlockDeviceInUse(st.st_rdev, where));
    EXPECT_EQ(where, loop + " is mounted on " + dir + "/mnt");
    testing_pc::Shell("umount '" + dir + "/mnt'");
  }
  testing_pc::Shell("losetup -d '" + loop + "'");
  std::filesystem::remove_all(dir);
  if (!ok) GTEST_SKIP() << "mounting ext2 is not allowed here";
}

}  // namespace
}  // namespace pc
