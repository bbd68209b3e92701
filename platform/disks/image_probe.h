// What kind of disk image a file holds, found from its content alone (never
// from its name): raw sectors, a header image, or a container that qemu-nbd
// opens. For containers it also finds whether they name other host files
// (a backing image, an external data file, extents, a parent), and the
// drive geometry a VHD footer records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/disks/header_image.h"

namespace pc {

enum class ImageFormat : uint8_t {
  kRaw,
  kHdx,
  kHdi,
  kQcow,
  kQcow2,
  kQed,
  kVpc,  // VHD, fixed or dynamic
  kVhdx,
  kVmdk,
  kVdi,
  kParallels,
  kBochs,
  kLuks,  // recognised so that it is never written as raw; not opened
};

// The name used on the command line and by qemu ("raw", "qcow2", "vpc", ...).
const char* FormatName(ImageFormat format);
// The format for a --format name ("vhd" is taken for "vpc"); false if unknown.
bool FormatFromName(std::string_view name, ImageFormat& format);
// The names --format accepts, for messages.
const char* FormatNames();
// True for the formats opened through qemu-nbd.
bool OpenedByQemu(ImageFormat format);

// Reads `size` bytes at byte `offset` of the image; false when the host
// fails or the range passes the end.
using ReadAt = std::function<bool(uint64_t offset, void* out, size_t size)>;

struct ImageProbe {
  ImageFormat format = ImageFormat::kRaw;
  std::string variant;     // "fixed", "dynamic", "descriptor", ... or empty
  std::string other_file;  // what the image names that would be opened too; empty if nothing
  bool has_chs = false;    // the image records the drive's geometry
  RecordedChs chs;
  std::string chs_from;    // "VHD footer", "HDX header", "HDI header"
  HeaderImage window;      // HDX and HDI: where the raw sectors are
};

// Finds the format of an image of `file_size` bytes from its content.
// False with `error` when a header is recognised but is truncated,
// inconsistent or hostile.
bool ProbeImage(const ReadAt& read, uint64_t file_size, ImageProbe& probe, std::string& error);
// Reads what an image of a given format (from --format) records: its header
// window, geometry and the other files it names. A container whose header
// does not match is left to qemu-nbd to judge.
bool InspectImage(ImageFormat format, const ReadAt& read, uint64_t file_size, ImageProbe& probe,
                  std::string& error);

}  // namespace pc
