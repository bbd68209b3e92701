// HDX and HDI headers: signature, geometry and data window, every field
// checked against the file before a single sector is reached through it.
#include "platform/disks/header_image.h"

#include <string>

namespace pc {

namespace {

// HDX (86Box): 8-byte signature, 64-bit data size, then 32-bit sector size,
// sectors per track, heads and cylinders; two reserved words; data at 40.
constexpr uint8_t kHdxSignature[8] = {0x59, 0x54, 0x44, 0x44, 0x20, 0xA8, 0x78, 0xD7};
constexpr uint64_t kHdxDataOffset = 0x28;
constexpr size_t kHdxDataSize = 0x08, kHdxSectorSize = 0x10, kHdxSectors = 0x14, kHdxHeads = 0x18,
                 kHdxCylinders = 0x1C;

// HDI (Anex86): reserved word, drive type, header size (the data offset),
// data size, sector size, sectors per track, heads, cylinders; all 32-bit.
constexpr size_t kHdiReserved = 0x00, kHdiHeaderSize = 0x08, kHdiDataSize = 0x0C, kHdiSectorSize = 0x10,
                 kHdiSectors = 0x14, kHdiHeads = 0x18, kHdiCylinders = 0x1C;

constexpr uint32_t kSector = 512;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32; }

// Geometry fields common to both headers; false with `error` for zeros or a
// product that does not fit 64 bits of bytes.
bool ReadGeometry(const char* kind, uint32_t c, uint32_t h, uint32_t s, RecordedChs& chs, uint64_t& bytes,
                  std::string& error) {
  if (c == 0 || h == 0 || s == 0) {
    error = std::string(kind) + " header gives a geometry of " + std::to_string(c) + "/" + std::to_string(h) +
            "/" + std::to_string(s) + ": cylinders, heads and sectors must all be above 0";
    return false;
  }
  uint64_t tracks = 0, sectors = 0;
  if (__builtin_mul_overflow(uint64_t{c}, uint64_t{h}, &tracks) ||
      __builtin_mul_overflow(tracks, uint64_t{s}, &sectors) ||
      __builtin_mul_overflow(sectors, uint64_t{kSector}, &bytes)) {
    error = std::string(kind) + " header gives a geometry whose size overflows";
    return false;
  }
  chs = RecordedChs{c, h, s};
  return true;
}

std::string SectorSizeError(const char* kind, uint32_t size) {
  return std::string(kind) + " header gives " + std::to_string(size) +
         "-byte sectors; only 512-byte sectors are supported";
}

}  // namespace

bool LooksLikeHdx(const uint8_t* head, size_t size) {
  if (size < sizeof kHdxSignature) return false;
  for (size_t i = 0; i < sizeof kHdxSignature; ++i)
    if (head[i] != kHdxSignature[i]) return false;
  return true;
}

bool LooksLikeHdi(const uint8_t* head, size_t size) {
  if (size < kHeaderImageProbeBytes || Le32(head + kHdiReserved) != 0) return false;
  uint32_t header = Le32(head + kHdiHeaderSize), sector = Le32(head + kHdiSectorSize);
  if (header == 0 || header % kSector != 0) return false;
  return sector == 256 || sector == 512 || sector == 1024 || sector == 2048;
}

bool ParseHdx(const uint8_t* head, size_t size, uint64_t file_size, HeaderImage& image, std::string& error) {
  if (size < kHeaderImageProbeBytes || file_size < kHdxDataOffset || !LooksLikeHdx(head, size)) {
    error = "HDX header is truncated or lacks its signature";
    return false;
  }
  uint32_t sector = Le32(head + kHdxSectorSize);
  if (sector != kSector) {
    error = SectorSizeError("HDX", sector);
    return false;
  }
  uint64_t geometry_bytes = 0;
  if (!ReadGeometry("HDX", Le32(head + kHdxCylinders), Le32(head + kHdxHeads), Le32(head + kHdxSectors),
                    image.chs, geometry_bytes, error))
    return false;
  uint64_t data = Le64(head + kHdxDataSize);
  if (data != geometry_bytes) {
    error = "HDX header gives " + std::to_string(data) + " bytes of data, but its geometry needs " +
            std::to_string(geometry_bytes);
    return false;
  }
  // Whole sectors end at most 512 bytes short of 2^64, so the offset cannot wrap.
  uint64_t end = kHdxDataOffset + data;
  if (end > file_size) {
    error = "HDX image is truncated: its header gives " + std::to_string(end) + " bytes, the file holds " +
            std::to_string(file_size);
    return false;
  }
  image.data_offset = kHdxDataOffset;
  image.sectors = data / kSector;
  return true;
}

bool ParseHdi(const uint8_t* head, size_t size, uint64_t file_size, HeaderImage& image, std::string& error) {
  if (size < kHeaderImageProbeBytes) {
    error = "HDI header is truncated";
    return false;
  }
  uint32_t header = Le32(head + kHdiHeaderSize);
  if (header < kHeaderImageProbeBytes) {
    error = "HDI header gives a header size of " + std::to_string(header) + " bytes, smaller than itself";
    return false;
  }
  if (header >= file_size) {
    error = "HDI header puts the data at byte " + std::to_string(header) + ", past the end of the " +
            std::to_string(file_size) + "-byte file";
    return false;
  }
  uint32_t sector = Le32(head + kHdiSectorSize);
  if (sector != kSector) {
    error = SectorSizeError("HDI", sector);
    return false;
  }
  uint64_t geometry_bytes = 0, end = 0;
  if (!ReadGeometry("HDI", Le32(head + kHdiCylinders), Le32(head + kHdiHeads), Le32(head + kHdiSectors),
                    image.chs, geometry_bytes, error))
    return false;
  // The data size is a 32-bit field; a drive of 4 GiB or more cannot be
  // described by it and is taken from the geometry alone.
  uint32_t data = Le32(head + kHdiDataSize);
  if (geometry_bytes <= UINT32_MAX && data != geometry_bytes) {
    error = "HDI header gives " + std::to_string(data) + " bytes of data, but its geometry needs " +
            std::to_string(geometry_bytes);
    return false;
  }
  if (__builtin_add_overflow(uint64_t{header}, geometry_bytes, &end)) {
    error = "HDI header gives a data size that overflows";
    return false;
  }
  if (end > file_size) {
    error = "HDI image is truncated: its header gives " + std::to_string(end) + " bytes, the file holds " +
            std::to_string(file_size);
    return false;
  }
  image.data_offset = header;
  image.sectors = geometry_bytes / kSector;
  return true;
}

}  // namespace pc
