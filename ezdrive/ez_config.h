// The EZ-Drive configuration record (the driver's first sector) and the two
// clean-up steps the build and update run on the first disk.
#pragma once
#include <cstdint>

// Where the configuration record keeps what it says about each drive.
constexpr int kEzParameterTable = 13;      // 16 bytes per drive, drive 0 first
constexpr int kEzParameterTableSize = 16;
constexpr uint8_t kEzTranslatedMark = 0xA0;  // byte 3 of a translated table
// The flag byte of sector 1 just before the partition table.
constexpr int kEzBootFlagOffset = 445;

// The plain 8-bit sum of `count` bytes.
uint8_t ByteSum(const uint8_t* bytes, int count);
// Writes the geometry of drive table records 0 and 1 into the 512-byte
// configuration record `record` (the caller reads and writes it back);
// SectorBuffer holds the filled record afterwards.
void FillEzConfigRecord(uint8_t* record);
// Turns the flag byte 01h of sector 1 of drive 80h into 00h; false on a
// failed read or write (reported).
bool ClearEzBootFlag();
// Writes a sector of zeros (through SectorBuffer) to sector 4 of drive 80h;
// false on a failed write (reported).
bool ClearEzBootCode();
