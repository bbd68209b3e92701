// The content probe and the per-format inspection on an arbitrary image
// file: every container header it recognises (qcow, qcow2, QED, VHD at
// either end, VHDX, VMDK sparse and descriptor, VDI, Parallels, Bochs, LUKS,
// HDX, HDI). Reads go through the same ReadAt the host gives, refused past
// the file's end. What the probe reports must be safe to print (a name from
// the image comes back as printable text), and a header window it takes
// must lie inside the file.
//
// Input: the image file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/disks/image_probe.h"

namespace {

void Judge(const char* how, const pc::ImageProbe& probe, uint64_t file_size) {
  const char* wrong = nullptr;
  for (char c : probe.other_file + probe.variant + probe.chs_from)
    if (c < 0x20 || c >= 0x7F) wrong = "unprintable text";
  if (probe.format == pc::ImageFormat::kHdx || probe.format == pc::ImageFormat::kHdi) {
    unsigned __int128 end = probe.window.data_offset + static_cast<unsigned __int128>(probe.window.sectors) * 512;
    if (end > file_size || probe.window.sectors == 0) wrong = "a window outside the file";
  }
  if (probe.has_chs && (probe.chs.cylinders == 0 || probe.chs.heads == 0 || probe.chs.sectors == 0))
    wrong = "a geometry with a zero";
  if (wrong) {
    std::fprintf(stderr, "%s of a %llu-byte %s image gave %s\n", how, static_cast<unsigned long long>(file_size),
                 pc::FormatName(probe.format), wrong);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pc::ReadAt read = [&](uint64_t offset, void* out, size_t n) {
    if (offset > size || n > size - offset) return false;
    if (n) std::memcpy(out, data + offset, n);
    return true;
  };
  pc::ImageProbe probe;
  std::string error;
  if (pc::ProbeImage(read, size, probe, error)) Judge("the probe", probe, size);
  for (uint8_t f = 0; f <= static_cast<uint8_t>(pc::ImageFormat::kLuks); ++f) {
    auto format = static_cast<pc::ImageFormat>(f);
    error.clear();
    if (pc::InspectImage(format, read, size, probe, error)) Judge(pc::FormatName(format), probe, size);
  }
  return 0;
}
