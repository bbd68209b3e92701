// BIOS fixed-disk requests, the drive table and sector-number conversion.
#pragma once
#include <cstdint>

#include "platform/api/registers.h"

struct DriveRecord {
  uint8_t BiosDrive = 0;            // 80h + i once the BIOS reported the drive
  uint16_t BiosLastCylinder = 0;    // highest cylinder, 0-based
  uint8_t BiosLastHead = 0;         // highest head, 0-based
  uint8_t BiosSectors = 0;          // sectors per track
  uint16_t DefaultCylinders = 0;    // identify data, or typed in
  uint8_t DefaultHeads = 0;
  uint8_t DefaultSectors = 0;
  char Model[40] = {};              // not length-prefixed
  uint16_t MultipleSectorWord = 0;
  uint16_t TranslatedLastCylinder = 0;
  uint8_t TranslatedHeads = 0;
  uint8_t TranslatedSectors = 0;
};

constexpr int kDriveTableSize = 5;
extern DriveRecord DriveTable[kDriveTableSize];
// The register block every BIOS request of the program passes through.
extern pc::Registers BiosRegs;

// Empties the drive table and the register block.
void ResetDriveTable();
// Fills the BIOS fields of every drive the BIOS knows; true when `drive` exists.
bool BuildDriveTable(uint8_t drive);
// The number of fixed disks the BIOS installed (BIOS data area 40:75).
uint8_t FixedDiskCount();
// One sector by head and packed cylinder-sector word; true on BIOS success.
bool ReadSector(uint8_t biosDrive, uint8_t head, uint16_t cylSec, uint8_t* buffer);
bool WriteSector(uint8_t biosDrive, uint8_t head, uint16_t cylSec, const uint8_t* buffer);
// Sector number (0 at cylinder 0, head 0, sector 1) to CHS with the BIOS
// geometry of table record `index`; false when that record has no sectors
// per track, so nothing can be converted.
bool LbaToChs(uint8_t index, int32_t sectorNumber, uint16_t& cylinder, uint8_t& head, uint8_t& sector);
// (BiosLastCylinder + 1) x (BiosLastHead + 1) x BiosSectors, 32-bit.
int32_t BiosCapacity(const DriveRecord& d);
// The standard report of a failed read of sector 1; ends with "Nothing done....".
void ReportSector1ReadError(uint8_t drive);
