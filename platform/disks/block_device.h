// Host block devices: their size, and whether the system is using them
// (a file system on the device or on one of its partitions is mounted, or it
// is swap), which makes writing to them unsafe.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pc {

// The size in bytes of the block device open on `fd`; false with `error`.
bool BlockDeviceSize(int fd, uint64_t& bytes, std::string& error);

// True when `device` (a block device number) or a partition of it is
// mounted or used as swap; `where` then says what, e.g.
// "/dev/loop0p1 is mounted on /mnt".
bool BlockDeviceInUse(dev_t device, std::string& where);

// Decides for a device number whether it is the device in question or one
// of its partitions.
using DeviceMatch = std::function<bool(unsigned major, unsigned minor)>;
// The mount of /proc/self/mountinfo text whose device matches; false if none.
bool FindMount(std::string_view mountinfo, const DeviceMatch& match, std::string& where);

}  // namespace pc
