// Disk backends: memory and host image.
#include "platform/disk_backend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pc {

// Serves 512-byte sectors from memory or from a host file or block device. Both disks log each
// requested sector number before checking it, so refused requests show up in `reads` and `writes`
// too, and sectors listed in `fail_reads` or `fail_writes` are refused. ImageDisk::Open yields a
// disk opened read-only; the first write that passes the checks swaps in a writable descriptor,
// and Close ends all access.
bool MemoryDisk::Read(uint64_t lba, uint8_t* out) {
  reads.push_back(lba);
  if (fail_reads.count(lba) || lba >= SectorCount()) return false;
  std::memcpy(out, bytes_.data() + lba * kSectorSize, kSectorSize);
  return true;
}

bool MemoryDisk::Write(uint64_t lba, const uint8_t* in) {
  writes.push_back(lba);
  if (read_only || fail_writes.count(lba) || lba >= SectorCount()) return false;
  std::memcpy(bytes_.data() + lba * kSectorSize, in, kSectorSize);
  return true;
}

std::unique_ptr<ImageDisk> ImageDisk::Open(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The message is built before the close, which may change errno.
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  uint64_t size = 0;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    // For a block device st_size does not give the capacity, so the kernel is asked.
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      error = path + ": cannot read the device size: " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
  } else {
    error = path + ": not a disk image file or block device";
    ::close(fd);
    return nullptr;
  }
  if (size < kSectorSize) {
    error = path + ": smaller than one sector";
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ImageDisk>(new ImageDisk(path, fd, size));
}

ImageDisk::~ImageDisk() { Close(); }

void ImageDisk::Close() {
  if (fd_ >= 0) {
    if (writable_) ::fsync(fd_);
    ::close(fd_);
    // With -1 here a second Close does nothing, and later reads and writes fail.
    fd_ = -1;
  }
}

bool ImageDisk::Read(uint64_t lba, uint8_t* out) {
  reads.push_back(lba);
  if (fd_ < 0 || fail_reads.count(lba) || lba >= SectorCount()) return false;
  ssize_t n = ::pread(fd_, out, kSectorSize, static_cast<off_t>(lba * kSectorSize));
  return n == kSectorSize;
}

bool ImageDisk::Write(uint64_t lba, const uint8_t* in) {
  writes.push_back(lba);
  if (fd_ < 0 || read_only || fail_writes.count(lba) || lba >= SectorCount()) return false;
  if (!writable_) {
    // The new descriptor is opened before the old one is closed, so a refused open leaves the disk
    // readable.
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd_);
    fd_ = fd;
    writable_ = true;
  }
  ssize_t n = ::pwrite(fd_, in, kSectorSize, static_cast<off_t>(lba * kSectorSize));
  if (n != kSectorSize) return false;
  return ::fdatasync(fd_) == 0;
}

}  // namespace pc
