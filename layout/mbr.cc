// Packed cylinder-sector words and text windows of a record.
#include "layout/mbr.h"

#include <string_view>

// Packs and unpacks the BIOS cylinder-sector word and searches a byte range of a record for text.
uint16_t PackCylSec(uint16_t sector, uint16_t cylinder) {
  unsigned v = (cylinder & 0xFFu) * 256u + (cylinder >> 8) * 64u + sector;
  return static_cast<uint16_t>(v & 0xFFFFu);
}

void UnpackCylSec(uint16_t cylSec, uint8_t& sector, uint16_t& cylinder) {
  uint8_t lo = static_cast<uint8_t>(cylSec & 0xFF);
  uint8_t hi = static_cast<uint8_t>(cylSec >> 8);
  sector = lo & 0x3F;
  // Cylinder 257, sector 5 is packed as 0145h; here 45h gives sector 5, and 40h * 4 + 1 gives 257.
  cylinder = static_cast<uint16_t>((lo & 0xC0) * 4 + hi);
}

bool WindowContains(const uint8_t* record, int offset, int size, const char* text) {
  std::string_view window(reinterpret_cast<const char*>(record + offset), static_cast<size_t>(size));
  return window.find(text) != std::string_view::npos;
}
