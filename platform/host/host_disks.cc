// Opening --disk: NBD URIs, raw images and block devices, header images as a
// raw window, containers through qemu-nbd; then the BIOS geometry.
#include "platform/host/host_disks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/disks/block_device.h"
#include "platform/disks/image_disk.h"
#include "platform/disks/image_probe.h"
#include "platform/disks/nbd_disk.h"
#include "platform/host/geometry_guess.h"

namespace pc {

namespace {

// The file or device at `path`, opened for the probe only.
struct ProbeFile {
  int fd = -1;
  uint64_t size = 0;
  bool device = false;
  // Closes the probe's descriptor on each way out of OpenHostDisk. An fd of -1 means that nothing
  // was opened.
  ~ProbeFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Only a regular file or a block device is looked at: anything else (a FIFO,
// a terminal) is refused before it is opened, so nothing waits on it.
bool OpenProbeFile(const std::string& path, ProbeFile& file, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error = path + ": not a disk image file or block device";
    return false;
  }
  // The path may name something else by now than at the stat above, so the type is checked again
  // through the descriptor. O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    file.size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    file.device = true;
    if (!BlockDeviceSize(file.fd, file.size, error)) {
      // BlockDeviceSize leaves its reason in `error`; the path is put in front of it.
      error = path + ": " + error;
      return false;
    }
  } else {
    error = path + ": not a disk image file or block device";
    return false;
  }
  if (file.size < kSectorSize) {
    error = path + ": smaller than one sector";
    return false;
  }
  return true;
}

bool OpenUri(const DiskSource& request, HostDisk& disk, std::string& error) {
  // Tested before the library check, so an unsuitable --format is reported at once rather than
  // after a hand-over to pirkel-nbd.
  if (!request.format.empty() && request.format != "raw") {
    error = request.path + ": an NBD server serves raw sectors; --format " + request.format + " does not apply";
    return false;
  }
  if (!NbdLinked()) {
    // Tells HostMain to try HandOverToNbdProgram; the text set here is the start of the message if
    // that fails too.
    disk.needs_nbd_program = true;
    error = request.path + ": an NBD disk needs pirkel-nbd";
    return false;
  }
  disk.backend = NbdDisk::Connect(request.path, error);
  disk.format = "raw, served over NBD";
  disk.size_from = "the server";
  // The descriptive fields are filled in even when the connection failed, so the backend pointer
  // alone decides success.
  return disk.backend != nullptr;
}

}  // namespace

bool OpenHostDisk(const DiskSource& request, HostDisk& disk, std::string& error) {
  const std::string& path = request.path;
  if (IsNbdUri(path)) return OpenUri(request, disk, error);

  // The initial value is a placeholder: `forced` is read just when --format was given, and
  // FormatFromName has then accepted the name.
  ImageFormat forced = ImageFormat::kRaw;
  if (!request.format.empty() && !FormatFromName(request.format, forced)) {
    error = "unknown format '" + request.format + "' (known: " + FormatNames() + ")";
    return false;
  }
  ProbeFile file;
  if (!OpenProbeFile(path, file, error)) return false;
  // Refers to `file`, so it must not outlive this function. A short read counts as a failure, and
  // pread leaves the descriptor's position alone.
  ReadAt read = [&file](uint64_t offset, void* out, size_t size) {
    return ::pread(file.fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
  };
  ImageProbe probe;
  bool probed = request.format.empty() ? ProbeImage(read, file.size, probe, error)
                                       : InspectImage(forced, read, file.size, probe, error);
  if (!probed) {
    error = path + ": " + error;
    return false;
  }
  std::string name = FormatName(probe.format);
  if (!probe.variant.empty()) name += " " + probe.variant;
  disk.format = name + (request.format.empty() ? ", found from its content" : ", from --format");

  if (probe.format == ImageFormat::kLuks) {
    error = path + ": a LUKS encrypted volume, not a disk image; --format raw shows its sectors as they are";
    return false;
  }
  // Both options are required: --allow-backing with a detected format is still refused, so an
  // image's own content cannot by itself cause a second file to be opened.
  if (!probe.other_file.empty() && (request.format.empty() || !request.allow_backing)) {
    error = path + ": the " + FormatName(probe.format) + " image names " + probe.other_file +
            ", which would be opened too; only --format " + FormatName(probe.format) +
            " --allow-backing opens it";
    return false;
  }
  disk.has_chs = probe.has_chs;
  disk.chs = probe.chs;
  disk.chs_from = probe.chs_from;

  std::unique_ptr<DiskBackend> backend;
  if (probe.format == ImageFormat::kRaw) {
    backend = ImageDisk::Open(path, error);
    disk.size_from = file.device ? "the device" : "the file";
  } else if (probe.format == ImageFormat::kHdx || probe.format == ImageFormat::kHdi) {
    // The window starts at the image's data offset and spans the sector count from its header, so
    // sector 0 of the disk is the first data sector and not the header.
    backend = ImageDisk::Open(path, error, probe.window.data_offset, probe.window.sectors);
    disk.size_from = probe.chs_from;
  } else {
    // Comes before the library check, so a missing tool is reported without first starting
    // pirkel-nbd.
    if (!QemuNbdInstalled()) {
      error = path + ": a " + name + " image is opened through qemu-nbd, which is not installed; install the " +
              kQemuNbdPackage + " package";
      return false;
    }
    if (!NbdLinked()) {
      disk.needs_nbd_program = true;
      error = path + ": a " + name + " image needs pirkel-nbd";
      return false;
    }
    backend = NbdDisk::Serve(ServedImage{path, FormatName(probe.format), request.allow_backing}, error);
    disk.size_from = "qemu-nbd";
  }
  disk.backend = std::move(backend);
  return disk.backend != nullptr;
}

void HandOverToNbdProgram(char** argv, std::string& error) {
  char self[4096];
  // readlink does not add a terminating zero, so the string below is built from the returned
  // length.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  // Keeps the directory with its slash: "/usr/bin/pirkel" becomes "/usr/bin/pirkel-nbd".
  program = program.substr(0, program.rfind('/') + 1) + "pirkel-nbd";
  // execv discards the stdio buffers of this process, so pending output must be written first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(program.c_str(), argv);
  error += ", which cannot be started (" + program + ": " + std::strerror(errno) + ")";
}

Geometry ChooseGeometry(HostDisk& disk, std::string& source) {
  // A null pointer tells GuessGeometry that the image records no geometry. The local object lives
  // until the call returns, which is as long as the pointer is needed here.
  RecordedGeometry recorded{disk.chs, disk.chs_from};
  return GuessGeometry(*disk.backend, source, disk.has_chs ? &recorded : nullptr);
}

}  // namespace pc
