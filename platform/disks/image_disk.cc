// A host image file or block device.
#include "platform/disks/image_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/disks/block_device.h"

namespace pc {

namespace {
// Shared by all disks in the process. While it is null, host failures show only in the returned
// status.
HostErrorReporter g_reporter = nullptr;
}  // namespace

void SetHostErrorReporter(HostErrorReporter reporter) { g_reporter = reporter; }

// Reports on each call; the limit of one report per disk is kept by HostFailed alone.
void ReportHostError(const std::string& path, const std::string& reason) {
  if (g_reporter) g_reporter(path, reason);
}

// Only a regular file or a block device is a disk: anything else (a FIFO, a
// terminal, a directory) is refused before it is opened, so nothing waits on it.
std::unique_ptr<ImageDisk> ImageDisk::Open(const std::string& path, std::string& error, uint64_t offset,
                                           uint64_t sectors) {
  const std::string not_a_disk = path + ": not a disk image file or block device";
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file or block device is accepted.
  if (::stat(path.c_str(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error = not_a_disk;
    return nullptr;
  }
  // The path may have changed since stat. O_NONBLOCK keeps the open from waiting on a FIFO put in
  // its place, and O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // From here type and size come from the open descriptor, which a later rename of the path cannot
  // alter.
  if (::fstat(fd, &st) != 0) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  uint64_t size = 0;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    if (!BlockDeviceSize(fd, size, error)) {
      error = path + ": " + error;
      ::close(fd);
      return nullptr;
    }
  } else {
    error = not_a_disk;  // replaced since it was looked at
    ::close(fd);
    return nullptr;
  }
  if (size < kSectorSize) {
    error = path + ": smaller than one sector";
    ::close(fd);
    return nullptr;
  }
  if (sectors > 0) {
    // The offset is compared first so that the subtraction cannot wrap, and dividing avoids an
    // overflow of `sectors * kSectorSize`. With 512-byte sectors, an 81960-byte file and offset 40
    // leave room for 160 sectors; 161 is refused.
    if (offset > size || sectors > (size - offset) / kSectorSize) {
      error = path + ": the data window passes the end of the file";
      ::close(fd);
      return nullptr;
    }
    // Now the size of the window, so SectorCount() and the bounds checks on it stop at the
    // window's end even when the file goes on.
    size = sectors * kSectorSize;
  }
  // The new object owns `fd` from here and closes it in Close().
  return std::unique_ptr<ImageDisk>(new ImageDisk(path, fd, size, offset, S_ISBLK(st.st_mode)));
}

ImageDisk::~ImageDisk() { Close(); }

void ImageDisk::Close() {
  if (fd_ >= 0) {
    if (writable_) ::fsync(fd_);
    ::close(fd_);
    // Marks the disk closed: a second Close(), such as the destructor's, does nothing, and reads,
    // writes and flushes answer kNotReady.
    fd_ = -1;
  }
}

DiskStatus ImageDisk::Read(uint64_t lba, uint8_t* out) {
  if (fd_ < 0) return DiskStatus::kNotReady;
  if (lba >= SectorCount()) return DiskStatus::kBeyondEnd;
  // `out` must have room for a whole sector. A short read counts as an error, the same as a failed
  // one.
  ssize_t n = ::pread(fd_, out, kSectorSize, static_cast<off_t>(offset_ + lba * kSectorSize));
  return n == kSectorSize ? DiskStatus::kOk : DiskStatus::kReadError;
}

DiskStatus ImageDisk::HostFailed(DiskStatus status, const std::string& reason) {
  if (!host_error_told_ && g_reporter) g_reporter(path_, reason);
  // Set even when no reporter is installed, so one installed later is not told of this disk's
  // failures.
  host_error_told_ = true;
  return status;
}

DiskStatus ImageDisk::Write(uint64_t lba, const uint8_t* in) {
  DiskStatus status = WriteNoFlush(lba, in);
  return status == DiskStatus::kOk ? Flush() : status;
}

DiskStatus ImageDisk::Flush() {
  if (fd_ < 0) return DiskStatus::kNotReady;
  // Until the first write has reopened the file, there is nothing of ours to make durable, so the
  // sync is skipped.
  if (writable_ && ::fdatasync(fd_) != 0) return HostFailed(DiskStatus::kWriteError, std::strerror(errno));
  return DiskStatus::kOk;
}

DiskStatus ImageDisk::WriteNoFlush(uint64_t lba, const uint8_t* in) {
  if (fd_ < 0) return DiskStatus::kNotReady;
  if (lba >= SectorCount()) return DiskStatus::kBeyondEnd;
  // The first write swaps the read-only descriptor for a writable one. If a step fails, `fd_` and
  // `writable_` stay as they were: reads go on working and the next write tries again.
  if (!writable_) {
    // A block device the system uses (a file system of it or of a partition
    // mounted, swap, or held by the kernel, which O_EXCL finds) is not written.
    std::string where;
    struct stat dev {};
    if (device_ && ::fstat(fd_, &dev) == 0 && BlockDeviceInUse(dev.st_rdev, where))
      return HostFailed(DiskStatus::kWriteProtected, "writes refused: " + where);
    // O_EXCL is added for devices only, since without O_CREAT it has a defined meaning just for
    // block devices.
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (device_ ? O_EXCL : 0));
    if (fd < 0 && device_ && errno == EBUSY)
      return HostFailed(DiskStatus::kWriteProtected, "writes refused: the system is using the device");
    if (fd < 0) {
      int err = errno;
      return HostFailed(err == EACCES || err == EROFS || err == EPERM ? DiskStatus::kWriteProtected
                                                                      : DiskStatus::kWriteError,
                        std::strerror(err));
    }
    // The file written must be the one that was opened and shown.
    struct stat was {}, now {};
    // Device and inode number together identify a file. The old descriptor is still open here, so
    // its inode number cannot have been given to a new file.
    if (::fstat(fd_, &was) != 0 || ::fstat(fd, &now) != 0 || was.st_dev != now.st_dev || was.st_ino != now.st_ino) {
      ::close(fd);
      return HostFailed(DiskStatus::kWriteError, "replaced since it was opened");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::close(fd_);
    fd_ = fd;
    writable_ = true;
  }
  ssize_t n = ::pwrite(fd_, in, kSectorSize, static_cast<off_t>(offset_ + lba * kSectorSize));
  if (n < 0) return HostFailed(DiskStatus::kWriteError, std::strerror(errno));
  // A short count sets no errno, so the reason is given in words.
  if (n != kSectorSize) return HostFailed(DiskStatus::kWriteError, "short write");
  return DiskStatus::kOk;
}

}  // namespace pc
