// Disk images that are a fixed header followed by raw sectors: 86Box HDX and
// Anex86-style HDI. The header gives the drive's geometry and where the
// sectors begin; the sectors themselves are reached as a raw window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

// A drive geometry as an image records it (counts, not highest numbers).
struct RecordedChs {
  uint32_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectors = 0;
};

// Where the sectors of a header image lie in its file, and its geometry.
struct HeaderImage {
  uint64_t data_offset = 0;  // byte offset of sector 0
  uint64_t sectors = 0;      // 512-byte sectors in the window
  RecordedChs chs;
};

// Bytes a header parser needs from the start of the file.
constexpr size_t kHeaderImageProbeBytes = 32;

// True when `head` (at least kHeaderImageProbeBytes) carries the HDX signature.
bool LooksLikeHdx(const uint8_t* head, size_t size);
// True when `head` has the shape of an HDI header: a zero first word, a
// header size that is a whole number of sectors and a usual sector size.
bool LooksLikeHdi(const uint8_t* head, size_t size);

// Reads an HDX header; false with `error` when the header is truncated,
// inconsistent or points outside a file of `file_size` bytes.
bool ParseHdx(const uint8_t* head, size_t size, uint64_t file_size, HeaderImage& image, std::string& error);
// The same for an HDI header.
bool ParseHdi(const uint8_t* head, size_t size, uint64_t file_size, HeaderImage& image, std::string& error);

}  // namespace pc
