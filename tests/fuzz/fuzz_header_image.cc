// The HDX and HDI header parsers on an arbitrary header and file size. A
// header that is taken must put every sector it gives inside the file, and
// its geometry must account for exactly those sectors.
//
// Input: the file's size (8, little-endian), then the header's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/disks/header_image.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

void Parsed(const char* kind, const pc::HeaderImage& image, uint64_t file_size, const std::string& error) {
  unsigned __int128 geometry = static_cast<unsigned __int128>(image.chs.cylinders) * image.chs.heads * image.chs.sectors;
  unsigned __int128 end = image.data_offset + static_cast<unsigned __int128>(image.sectors) * 512;
  if (image.data_offset < pc::kHeaderImageProbeBytes || end > file_size || geometry != image.sectors ||
      image.sectors == 0 || !error.empty()) {
    std::fprintf(stderr, "%s header taken with data at %llu, %llu sectors, %u/%u/%u, in a %llu-byte file\n", kind,
                 static_cast<unsigned long long>(image.data_offset), static_cast<unsigned long long>(image.sectors),
                 image.chs.cylinders, image.chs.heads, image.chs.sectors, static_cast<unsigned long long>(file_size));
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint64_t file_size = 0;
  for (int i = 0; i < 8; ++i) file_size |= uint64_t{in.Byte()} << (8 * i);
  // The header in a buffer of its own size, so that a read past it is caught.
  std::vector<uint8_t> head = in.Bytes(size);
  pc::LooksLikeHdx(head.data(), head.size());
  pc::LooksLikeHdi(head.data(), head.size());
  pc::HeaderImage image;
  std::string error;
  if (pc::ParseHdx(head.data(), head.size(), file_size, image, error)) Parsed("HDX", image, file_size, error);
  image = pc::HeaderImage{};
  error.clear();
  if (pc::ParseHdi(head.data(), head.size(), file_size, image, error)) Parsed("HDI", image, file_size, error);
  return 0;
}
