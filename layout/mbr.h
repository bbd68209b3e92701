// The 512-byte partition record, its 16-byte entries and the packed
// cylinder-sector word. All byte-level access to a record goes through here.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "layout/little_endian.h"

constexpr int kRecordSize = 512;
constexpr int kEntryTableOffset = 446;
constexpr int kEntrySize = 16;
constexpr int kEntryCount = 4;
constexpr int kSignatureOffset = 510;
constexpr uint16_t kRecordSignature = 0xAA55;

// Windows of the boot code area read or written by offset.
constexpr int kBootCodeSize = 224;              // the built-in loader
constexpr int kDiskManagerTextOffset = 363;     // "Error Loading OS", 16 bytes
constexpr int kDiskManagerTextSize = 16;
constexpr int kEzDriveTextOffset = 419;         // "Micro House Int'l" within 23 bytes
constexpr int kEzDriveTextSize = 23;
constexpr int kEzDriveFlagOffset = 445;

using PartitionRecord = std::array<uint8_t, kRecordSize>;
static_assert(sizeof(PartitionRecord) == kRecordSize);

// Entry field offsets.
constexpr int kEntryBootIndicator = 0;
constexpr int kEntryStartHead = 1;
constexpr int kEntryStartCylSec = 2;
constexpr int kEntryType = 4;
constexpr int kEntryEndHead = 5;
constexpr int kEntryEndCylSec = 6;
constexpr int kEntryRelativeStart = 8;
constexpr int kEntrySectorCount = 12;
constexpr uint8_t kActiveIndicator = 0x80;

// The fields tile the entry, and the table and signature end the record.
static_assert(kEntryRelativeStart == kEntryEndCylSec + 2 && kEntrySectorCount == kEntryRelativeStart + 4 &&
              kEntrySectorCount + 4 == kEntrySize);
static_assert(kEntryTableOffset + kEntryCount * kEntrySize == kSignatureOffset && kSignatureOffset + 2 == kRecordSize);
static_assert(kBootCodeSize <= kEntryTableOffset && kEzDriveFlagOffset < kEntryTableOffset &&
              kEzDriveTextOffset + kEzDriveTextSize <= kEntryTableOffset);

// Entry n (1..4) of a record.
inline const uint8_t* EntryAt(const uint8_t* record, int n) { return record + kEntryTableOffset + kEntrySize * (n - 1); }
inline uint8_t* EntryAt(uint8_t* record, int n) { return record + kEntryTableOffset + kEntrySize * (n - 1); }

inline uint8_t BootIndicator(const uint8_t* e) { return e[kEntryBootIndicator]; }
inline uint8_t StartHead(const uint8_t* e) { return e[kEntryStartHead]; }
inline uint16_t StartCylSec(const uint8_t* e) { return Get16(e + kEntryStartCylSec); }
inline uint8_t PartitionType(const uint8_t* e) { return e[kEntryType]; }
inline uint8_t EndHead(const uint8_t* e) { return e[kEntryEndHead]; }
inline uint16_t EndCylSec(const uint8_t* e) { return Get16(e + kEntryEndCylSec); }
// Counts are handled as signed 32-bit values.
inline int32_t RelativeStart(const uint8_t* e) { return static_cast<int32_t>(Get32(e + kEntryRelativeStart)); }
inline int32_t SectorCount(const uint8_t* e) { return static_cast<int32_t>(Get32(e + kEntrySectorCount)); }
inline uint16_t SignatureWord(const uint8_t* record) { return Get16(record + kSignatureOffset); }

inline void SetBootIndicator(uint8_t* e, uint8_t v) { e[kEntryBootIndicator] = v; }
inline void SetStartHead(uint8_t* e, uint8_t v) { e[kEntryStartHead] = v; }
inline void SetStartCylSec(uint8_t* e, uint16_t v) { Put16(e + kEntryStartCylSec, v); }
inline void SetPartitionType(uint8_t* e, uint8_t v) { e[kEntryType] = v; }
inline void SetEndHead(uint8_t* e, uint8_t v) { e[kEntryEndHead] = v; }
inline void SetEndCylSec(uint8_t* e, uint16_t v) { Put16(e + kEntryEndCylSec, v); }
inline void SetRelativeStart(uint8_t* e, uint32_t v) { Put32(e + kEntryRelativeStart, v); }
inline void SetSectorCount(uint8_t* e, uint32_t v) { Put32(e + kEntrySectorCount, v); }
inline void SetSignatureWord(uint8_t* record, uint16_t v) { Put16(record + kSignatureOffset, v); }

// (cylinder AND FFh) x 256 + (cylinder SHR 8) x 64 + sector, wrapping in 16 bits.
uint16_t PackCylSec(uint16_t sector, uint16_t cylinder);
// sector = word AND 3Fh; cylinder = (low byte AND C0h) x 4 + high byte.
void UnpackCylSec(uint16_t cylSec, uint8_t& sector, uint16_t& cylinder);

// True when `text` occurs anywhere in the `size` bytes at `offset` (zero bytes included).
bool WindowContains(const uint8_t* record, int offset, int size, const char* text);
