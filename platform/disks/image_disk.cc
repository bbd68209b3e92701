// A host image file or block device.
#include "platform/disks/image_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pc {

std::unique_ptr<ImageDisk> ImageDisk::Open(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  uint64_t size = 0;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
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
    fd_ = -1;
  }
}

DiskStatus ImageDisk::Read(uint64_t lba, uint8_t* out) {
  if (fd_ < 0) return DiskStatus::kNotReady;
  if (lba >= SectorCount()) return DiskStatus::kBeyondEnd;
  ssize_t n = ::pread(fd_, out, kSectorSize, static_cast<off_t>(lba * kSectorSize));
  return n == kSectorSize ? DiskStatus::kOk : DiskStatus::kReadError;
}

DiskStatus ImageDisk::Write(uint64_t lba, const uint8_t* in) {
  if (fd_ < 0) return DiskStatus::kNotReady;
  if (lba >= SectorCount()) return DiskStatus::kBeyondEnd;
  if (!writable_) {
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EROFS || errno == EPERM ? DiskStatus::kWriteProtected
                                                                           : DiskStatus::kWriteError;
    ::close(fd_);
    fd_ = fd;
    writable_ = true;
  }
  ssize_t n = ::pwrite(fd_, in, kSectorSize, static_cast<off_t>(lba * kSectorSize));
  if (n != kSectorSize) return DiskStatus::kWriteError;
  return ::fdatasync(fd_) == 0 ? DiskStatus::kOk : DiskStatus::kWriteError;
}

}  // namespace pc
