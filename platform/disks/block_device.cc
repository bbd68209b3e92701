// Block device size and use, from the kernel: BLKGETSIZE64, mountinfo,
// /proc/swaps and the device's partitions under /sys/dev/block.
#include "platform/disks/block_device.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace pc {

namespace {

// Answers how large a block device is and whether the system is using it. BlockDeviceInUse builds
// one matcher for the device and its partitions, runs it through FindMount over the mount table,
// and goes on to the swap list only when no mount matched. Both lists are kernel text split at
// white space, so paths pass through Unescape before they are shown or looked up.
std::string ReadWholeFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Mount points escape space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The first digit goes no higher than 3 so that the value fits a byte: \040 gives 0 * 64 + 4 *
    // 8 + 0 = 32, a space. A backslash without three characters after it is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Resolves the major:minor link to the device's real sysfs directory; empty when it cannot be
// resolved.
std::string SysPath(unsigned major, unsigned minor) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/sys/dev/block/%u:%u", major, minor);
  char* real = ::realpath(buf, nullptr);
  if (!real) return {};
  std::string s = real;
  std::free(real);
  return s;
}

// The device itself, or a partition whose parent in sysfs is the device.
DeviceMatch MatchDeviceOrPartition(dev_t device) {
  std::string whole = SysPath(major(device), minor(device));
  return [device, whole](unsigned ma, unsigned mi) {
    if (makedev(ma, mi) == device) return true;
    if (whole.empty()) return false;
    std::string part = SysPath(ma, mi);
    // A partition's directory lies inside its disk's: .../sda/sda1 without its last part is
    // .../sda, the path kept in `whole`.
    size_t slash = part.rfind('/');
    return slash != std::string::npos && part.substr(0, slash) == whole;
  };
}

}  // namespace

bool BlockDeviceSize(int fd, uint64_t& bytes, std::string& error) {
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    error = std::string("cannot read the device size: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool FindMount(std::string_view mountinfo, const DeviceMatch& match, std::string& where) {
  size_t pos = 0;
  while (pos < mountinfo.size()) {
    size_t eol = mountinfo.find('\n', pos);
    if (eol == std::string_view::npos) eol = mountinfo.size();
    std::string line(mountinfo.substr(pos, eol - pos));
    pos = eol + 1;
    // id parent major:minor root mount-point options ... - fstype source super-options
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    if (!(fields >> id >> parent >> devno >> root >> point)) continue;
    unsigned ma = 0, mi = 0;
    if (std::sscanf(devno.c_str(), "%u:%u", &ma, &mi) != 2 || !match(ma, mi)) continue;
    std::string source = devno;
    // The number of optional fields before the dash varies, so the source is found from the
    // separator and not by counting.
    size_t dash = line.find(" - ");
    if (dash != std::string::npos) {
      std::istringstream tail(line.substr(dash + 3));
      std::string fstype, src;
      if (tail >> fstype >> src) source = Unescape(src);
    }
    where = source + " is mounted on " + Unescape(point);
    return true;
  }
  return false;
}

bool BlockDeviceInUse(dev_t device, std::string& where) {
  DeviceMatch match = MatchDeviceOrPartition(device);
  if (FindMount(ReadWholeFile("/proc/self/mountinfo"), match, where)) return true;
  std::istringstream swaps(ReadWholeFile("/proc/swaps"));
  std::string line;
  std::getline(swaps, line);  // heading
  while (std::getline(swaps, line)) {
    std::istringstream fields(line);
    std::string path;
    struct stat st {};
    if (!(fields >> path)) continue;
    path = Unescape(path);
    // st_rdev is the number of the device the node stands for; a swap file fails the block device
    // test and is passed over.
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && match(major(st.st_rdev), minor(st.st_rdev))) {
      where = path + " is in use as swap";
      return true;
    }
  }
  return false;
}

}  // namespace pc
