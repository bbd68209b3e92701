// The disks named by --disk: opened as what their content (or --format)
// says they are, and given the geometry a BIOS would report for them.
#pragma once
#include <memory>
#include <string>

#include "platform/disks/disk_backend.h"
#include "platform/disks/header_image.h"
#include "platform/machine/machine.h"

namespace pc {

// What --disk names, and how it is to be opened.
struct DiskSource {
  std::string path;            // image file, block device or NBD URI
  std::string format;          // --format NAME; empty when the content decides
  bool allow_backing = false;  // --allow-backing
};

// An opened disk and what --machine says of it.
struct HostDisk {
  std::unique_ptr<DiskBackend> backend;
  std::string format;     // "qcow2, found from its content", "raw, from --format", ...
  std::string size_from;  // "the file", "the device", "qemu-nbd", "the HDX header", ...
  bool has_chs = false;   // the image records a drive geometry
  RecordedChs chs;
  std::string chs_from;   // "VHD footer", "HDX header", "HDI header"
  bool needs_nbd_program = false;  // set when the disk needs libnbd and this program lacks it
};

// Opens the disk `request` names; false with a one-line `error` when it cannot
// be opened, its header is broken, it names other files it would need
// without --format and --allow-backing, or its format needs a tool that is
// not installed.
bool OpenHostDisk(const DiskSource& request, HostDisk& disk, std::string& error);

// Hands the run on to pirkel-nbd beside this program, with the same
// arguments (for a disk that needs libnbd); returns only when that fails,
// with `error` set.
void HandOverToNbdProgram(char** argv, std::string& error);

// The BIOS geometry of an opened disk without --chs (GuessGeometry with the
// geometry the image records). `source` says where it came from.
Geometry ChooseGeometry(HostDisk& disk, std::string& source);

}  // namespace pc
