// The BIOS geometry of a host disk: given, read from its partition table, or
// derived from its size.
#include "platform/host/geometry_guess.h"

#include <cstdio>

#include "layout/mbr.h"

namespace pc {

bool ParseGeometry(const std::string& text, Geometry& g) {
  unsigned c = 0, h = 0, s = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%u/%u/%u%c", &c, &h, &s, &extra) != 3) return false;
  if (c < 1 || c > 1024 || h < 1 || h > 255 || s < 1 || s > 63) return false;
  g = Geometry{static_cast<uint16_t>(c), static_cast<uint8_t>(h), static_cast<uint8_t>(s)};
  return true;
}

namespace {

// Heads and sectors per track when every entry in use ends on the same ones.
bool GeometryFromTable(DiskBackend& disk, uint8_t& heads, uint8_t& sectors) {
  uint8_t rec[kRecordSize];
  if (disk.Read(0, rec) != DiskStatus::kOk) return false;
  if (SignatureWord(rec) != kRecordSignature) return false;
  int h = -1, s = -1;
  for (int n = 1; n <= kEntryCount; ++n) {
    const uint8_t* e = EntryAt(rec, n);
    if (PartitionType(e) == 0) continue;
    int eh = EndHead(e) + 1, es = EndCylSec(e) & 0x3F;
    if (es == 0) return false;
    if (h < 0) {
      h = eh;
      s = es;
    } else if (h != eh || s != es) {
      return false;
    }
  }
  if (h < 0 || h > 255) return false;
  heads = static_cast<uint8_t>(h);
  sectors = static_cast<uint8_t>(s);
  return true;
}

uint16_t CylindersFor(uint64_t total, unsigned heads, unsigned sectors) {
  uint64_t c = total / (uint64_t{heads} * sectors);
  if (c > 1024) c = 1024;
  if (c < 1) c = 1;
  return static_cast<uint16_t>(c);
}

}  // namespace

Geometry GuessGeometry(DiskBackend& disk, std::string& source) {
  uint64_t total = disk.SectorCount();
  uint8_t heads = 0, sectors = 0;
  if (GeometryFromTable(disk, heads, sectors)) {
    source = "partition table";
    return Geometry{CylindersFor(total, heads, sectors), heads, sectors};
  }
  source = "size";
  if (total < 16 * 63) {
    // Smaller than one cylinder of the usual translation.
    unsigned s = total >= 63 ? 63 : static_cast<unsigned>(total);
    unsigned h = static_cast<unsigned>(total / s);
    if (h > 16) h = 16;
    return Geometry{1, static_cast<uint8_t>(h), static_cast<uint8_t>(s)};
  }
  for (unsigned h : {16u, 32u, 64u, 128u, 255u}) {
    if (total / (uint64_t{h} * 63) <= 1024 || h == 255)
      return Geometry{CylindersFor(total, h, 63), static_cast<uint8_t>(h), 63};
  }
  return Geometry{};
}

}  // namespace pc
