// The BIOS geometry of a host disk: given, read from its partition table, or
// derived from its size.
#include "platform/host/geometry_guess.h"

#include "layout/mbr.h"
#include "platform/disks/drive_translation.h"

namespace pc {

namespace {

// A count of decimal digits only, from 1 to `max`.
bool ParseCount(const std::string& text, unsigned max, unsigned& value) {
  if (text.empty()) return false;
  unsigned v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<unsigned>(ch - '0');
    if (v > max) return false;
  }
  value = v;
  return v >= 1;
}

}  // namespace

// "C/H/S": three counts of digits and nothing else, no sign, no blank.
bool ParseGeometry(const std::string& text, Geometry& g) {
  size_t a = text.find('/');
  size_t b = a == std::string::npos ? a : text.find('/', a + 1);
  if (b == std::string::npos) return false;
  unsigned c = 0, h = 0, s = 0;
  if (!ParseCount(text.substr(0, a), 1024, c) || !ParseCount(text.substr(a + 1, b - a - 1), 255, h) ||
      !ParseCount(text.substr(b + 1), 63, s))
    return false;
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

static Geometry AsGeometry(const RecordedChs& g) {
  return Geometry{static_cast<uint16_t>(g.cylinders), static_cast<uint8_t>(g.heads), static_cast<uint8_t>(g.sectors)};
}

Geometry GuessGeometry(DiskBackend& disk, std::string& source, const RecordedGeometry* recorded) {
  uint64_t total = disk.SectorCount();
  uint8_t heads = 0, sectors = 0;
  if (GeometryFromTable(disk, heads, sectors)) {
    source = "partition table";
    return Geometry{CylindersFor(total, heads, sectors), heads, sectors};
  }
  std::string skipped;
  if (recorded) {
    RecordedChs bios;
    std::string how;
    if (TranslateDriveGeometry(recorded->chs, bios, how)) {
      source = recorded->from + " " + how;
      return AsGeometry(bios);
    }
    skipped = " (the " + recorded->from + "'s " + how + ")";
  }
  source = "size" + skipped;
  return AsGeometry(LbaAssistedGeometry(total));
}

}  // namespace pc
