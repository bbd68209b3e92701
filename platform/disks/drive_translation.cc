// BIOS drive translations: none, large (bit shift) and LBA-assisted.
#include "platform/disks/drive_translation.h"

#include <string>

namespace pc {

namespace {

// Turns a drive's recorded geometry, or a bare sector count, into one within the int 13h limits
// held here. TranslateDriveGeometry tries three ways in order: the geometry unchanged, heads
// doubled while cylinders halve, and last LbaAssistedGeometry on the total sector count, which can
// also be called on its own.
constexpr uint32_t kMaxBiosCylinders = 1024, kMaxBiosHeads = 255, kMaxBiosSectors = 63;

std::string ChsText(const RecordedChs& g) {
  return std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" + std::to_string(g.sectors);
}

uint32_t CylindersFor(uint64_t total, uint32_t heads, uint32_t sectors) {
  uint64_t c = total / (uint64_t{heads} * sectors);
  if (c > kMaxBiosCylinders) c = kMaxBiosCylinders;
  if (c < 1) c = 1;
  return static_cast<uint32_t>(c);
}

}  // namespace

bool TranslateDriveGeometry(const RecordedChs& drive, RecordedChs& bios, std::string& how) {
  if (drive.cylinders == 0 || drive.heads == 0 || drive.sectors == 0 || drive.heads > kMaxBiosHeads ||
      drive.sectors > kMaxBiosSectors) {
    how = ChsText(drive) + " is beyond what int 13h can express";
    return false;
  }
  if (drive.cylinders <= kMaxBiosCylinders) {
    bios = drive;
    how = ChsText(drive);
    return true;
  }
  // The bound is 1024 * 128, so the doubling ends with at most 254 heads: 4161/16 goes to 2080/32,
  // 1040/64 and 520/128, the odd cylinder being dropped.
  if (uint64_t{drive.cylinders} * drive.heads <= 131072) {
    RecordedChs g = drive;
    while (g.cylinders > kMaxBiosCylinders) {
      g.cylinders >>= 1;
      g.heads <<= 1;
      if (g.heads > 127) break;
    }
    if (g.cylinders > kMaxBiosCylinders) g.cylinders = kMaxBiosCylinders;
    bios = g;
    how = ChsText(drive) + ", large translation";
    return true;
  }
  bios = LbaAssistedGeometry(uint64_t{drive.cylinders} * drive.heads * drive.sectors);
  how = ChsText(drive) + ", LBA-assisted translation";
  return true;
}

RecordedChs LbaAssistedGeometry(uint64_t total) {
  if (total < 16 * 63) {
    // Smaller than one cylinder of the usual translation.
    uint32_t s = total >= 63 ? 63 : static_cast<uint32_t>(total);
    // An empty disk still gets 1/1/1, and the division below never sees a zero.
    if (s == 0) return RecordedChs{1, 1, 1};
    uint32_t h = static_cast<uint32_t>(total / s);
    if (h > 16) h = 16;
    return RecordedChs{1, h, s};
  }
  for (uint32_t h : {16u, 32u, 64u, 128u, 255u}) {
    // The quotient is rounded down: 8388608 sectors give 1040 cylinders at 128 heads, too many, so
    // 255 heads are taken and give 522.
    if (total / (uint64_t{h} * 63) <= kMaxBiosCylinders || h == 255)
      return RecordedChs{CylindersFor(total, h, 63), h, 63};
  }
  return RecordedChs{};
}

}  // namespace pc
