// The EZ-Drive overlay's remapping of drive 80h.
#include "platform/bios/ez_overlay.h"

#include <cstring>

namespace pc {

namespace {

// Works out once whether an EZ-Drive overlay governs drive 80h, then answers geometry and sector
// questions from the cached result. The first query for that drive reads the disk directly,
// without the remapping; a reset makes the next one read again. Moving sector 0 and translating
// the geometry are separate outcomes: an invalid configuration record leaves the first in force
// without the second.
constexpr int kEntry1Type = 446 + 4;
constexpr uint8_t kEzDriveType = 0x55;
constexpr int kTable = 13;  // the first drive's parameter table
constexpr uint8_t kTranslatedMark = 0xA0;
constexpr const char kSignature[] = "AERMH13V";

bool g_loaded = false;
EzOverlay g_overlay;

bool ReadRaw(DiskBackend& disk, uint64_t lba, uint8_t* sector) { return disk.Read(lba, sector) == DiskStatus::kOk; }

// The driver signature within bytes 3 to 12 of a driver sector.
bool Signed(const uint8_t* sector) {
  for (int at = 3; at + 8 <= 13; ++at)
    if (std::memcmp(sector + at, kSignature, 8) == 0) return true;
  return false;
}

void Load() {
  // Set before the checks, so a failed or negative probe is cached too.
  g_loaded = true;
  g_overlay = EzOverlay{};
  FixedDisk* d = FixedDiskAt(0);
  if (MachineEnvironment().resident != Resident::kEzDrive || !d) return;
  uint8_t sector[kSectorSize];
  if (!ReadRaw(*d->backend, 0, sector) || sector[kEntry1Type] != kEzDriveType) return;
  g_overlay.active = true;
  // The configuration record: the driver sector 4, or 3 for the later driver.
  uint8_t config = 4;
  // LBA counts from 0, so driver sector 4 is LBA 3. If neither LBA 3 nor LBA 2 is signed, LBA 3 is
  // still used and the checks below decide.
  if (!ReadRaw(*d->backend, 3, sector) || !Signed(sector)) {
    uint8_t older[kSectorSize];
    if (ReadRaw(*d->backend, 2, older) && Signed(older)) {
      std::memcpy(sector, older, kSectorSize);
      config = 3;
    } else if (!ReadRaw(*d->backend, 3, sector)) {
      return;
    }
  }
  const uint8_t* t = sector + kTable;
  uint8_t sum = 0;
  // Byte 15 of the table must equal the sum of the 15 before it, modulo 256.
  for (int i = 0; i < 15; ++i) sum = static_cast<uint8_t>(sum + t[i]);
  uint16_t cylinders = static_cast<uint16_t>(t[0] | (t[1] << 8));
  uint8_t heads = t[2], sectors = t[14];
  if (t[3] != kTranslatedMark || t[15] != sum) return;
  if (cylinders < 1 || cylinders > 1024 || heads < 1 || sectors < 1 || sectors > 63) return;
  g_overlay.translated = true;
  g_overlay.geometry = Geometry{cylinders, heads, sectors};
  g_overlay.config_sector = config;
}

bool Remapped(uint8_t dl) {
  return dl == 0x80 && LoadedEzOverlay().active;
}

}  // namespace

void ResetEzOverlay() {
  g_loaded = false;
  g_overlay = EzOverlay{};
}

const EzOverlay& LoadedEzOverlay() {
  if (!g_loaded) Load();
  return g_overlay;
}

const Geometry& BiosGeometry(uint8_t dl, const FixedDisk& disk) {
  // Remapped goes first because it loads g_overlay.
  if (Remapped(dl) && g_overlay.translated) return g_overlay.geometry;
  return disk.geometry;
}

// Only LBA 0 moves; LBA 1 stays 1, so both reach the same sector.
uint64_t PhysicalSector(uint8_t dl, uint64_t lba) { return Remapped(dl) && lba == 0 ? 1 : lba; }

}  // namespace pc
