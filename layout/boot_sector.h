// The DOS boot sector of a FAT partition: its BIOS parameter block (DOS 4
// layout with the extended record) and the system file names near its end.
#pragma once
#include <cstdint>

#include "layout/little_endian.h"

// Describes a 512-byte FAT boot sector as plain byte offsets, with inline readers and writers over
// a raw buffer instead of a packed struct. Callers pass a pointer to the sector's first byte;
// nothing here checks the pointer, the length or the values. Multi-byte fields go through the Get
// and Put helpers, single bytes are indexed directly. The static_asserts tie the offsets to one
// another, so a mistyped number stops the build. The OEM name, volume label, file system id and
// system file names have offsets but no accessors.
constexpr int kBootSectorSize = 512;

// Field offsets.
constexpr int kBootJump = 0;  // 3 bytes
constexpr int kBootOemName = 3;
constexpr int kBootOemNameSize = 8;
constexpr int kBootBytesPerSector = 11;
constexpr int kBootSectorsPerCluster = 13;
constexpr int kBootReservedSectors = 14;
constexpr int kBootFatCopies = 16;
constexpr int kBootRootEntries = 17;
// A count of 65536 or more does not fit these two bytes; FAT volumes then hold 0 here and the
// count in kBootTotalSectorsLarge.
constexpr int kBootTotalSectorsSmall = 19;
constexpr int kBootMedia = 21;
constexpr int kBootSectorsPerFat = 22;
constexpr int kBootSectorsPerTrack = 24;
constexpr int kBootHeads = 26;
constexpr int kBootHiddenLow = 28;
constexpr int kBootHiddenHigh = 30;
constexpr int kBootTotalSectorsLarge = 32;
constexpr int kBootPhysicalDrive = 36;
constexpr int kBootExtendedSignature = 38;
constexpr int kBootSerialNumber = 39;
constexpr int kBootVolumeLabel = 43;
constexpr int kBootVolumeLabelSize = 11;
constexpr int kBootFileSystemId = 54;
constexpr int kBootFileSystemIdSize = 8;
constexpr int kBootCode = 62;  // where the boot code starts after the extended record
constexpr int kBootFirstSystemName = 486;
constexpr int kBootFirstSystemExt = 494;
constexpr int kBootSecondSystemName = 497;
constexpr int kBootSecondSystemExt = 505;
constexpr int kBootSignature = 510;
// Marks a parameter block whose serial number, volume label and file system id are present; test
// it before relying on those three.
constexpr uint8_t kExtendedBootSignature = 0x29;

// The parameter block's fields follow one another without gaps.
static_assert(kBootOemName + kBootOemNameSize == kBootBytesPerSector);
// Each added number is the width of the field on the left, so moving a single offset breaks at
// least one of these equations.
static_assert(kBootBytesPerSector + 2 == kBootSectorsPerCluster && kBootSectorsPerCluster + 1 == kBootReservedSectors &&
              kBootReservedSectors + 2 == kBootFatCopies && kBootFatCopies + 1 == kBootRootEntries &&
              kBootRootEntries + 2 == kBootTotalSectorsSmall && kBootTotalSectorsSmall + 2 == kBootMedia &&
              kBootMedia + 1 == kBootSectorsPerFat && kBootSectorsPerFat + 2 == kBootSectorsPerTrack &&
              kBootSectorsPerTrack + 2 == kBootHeads && kBootHeads + 2 == kBootHiddenLow &&
              kBootHiddenLow + 2 == kBootHiddenHigh && kBootHiddenHigh + 2 == kBootTotalSectorsLarge &&
              kBootTotalSectorsLarge + 4 == kBootPhysicalDrive);
// The + 2 steps over byte 37, which lies between the drive number and the signature and has no
// constant.
static_assert(kBootPhysicalDrive + 2 == kBootExtendedSignature && kBootExtendedSignature + 1 == kBootSerialNumber &&
              kBootSerialNumber + 4 == kBootVolumeLabel && kBootVolumeLabel + kBootVolumeLabelSize == kBootFileSystemId &&
              kBootFileSystemId + kBootFileSystemIdSize == kBootCode);
// The second name ends at 505 + 3 = 508, so <= leaves bytes 508 and 509 between it and the
// signature.
static_assert(kBootFirstSystemName + 8 == kBootFirstSystemExt && kBootSecondSystemName + 8 == kBootSecondSystemExt &&
              kBootSecondSystemExt + 3 <= kBootSignature && kBootSignature + 2 == kBootSectorSize);

// Offsets such as 11, 17 and 19 are odd, so reading through a cast uint16_t pointer could be a
// misaligned access; Get16 takes the byte pointer instead.
inline uint16_t BootBytesPerSector(const uint8_t* s) { return Get16(s + kBootBytesPerSector); }
inline uint8_t BootSectorsPerCluster(const uint8_t* s) { return s[kBootSectorsPerCluster]; }
inline uint16_t BootReservedSectors(const uint8_t* s) { return Get16(s + kBootReservedSectors); }
inline uint8_t BootFatCopies(const uint8_t* s) { return s[kBootFatCopies]; }
inline uint16_t BootRootEntries(const uint8_t* s) { return Get16(s + kBootRootEntries); }
inline uint16_t BootTotalSectorsSmall(const uint8_t* s) { return Get16(s + kBootTotalSectorsSmall); }
inline uint8_t BootMedia(const uint8_t* s) { return s[kBootMedia]; }
inline uint16_t BootSectorsPerFat(const uint8_t* s) { return Get16(s + kBootSectorsPerFat); }
inline uint16_t BootSectorsPerTrack(const uint8_t* s) { return Get16(s + kBootSectorsPerTrack); }
inline uint16_t BootHeads(const uint8_t* s) { return Get16(s + kBootHeads); }
// Joins the low and high words: 003Fh at 28 and 0001h at 30 read as 0001003Fh, which is 65599
// sectors.
inline uint32_t BootHiddenSectors(const uint8_t* s) { return Get32(s + kBootHiddenLow); }
inline uint32_t BootTotalSectorsLarge(const uint8_t* s) { return Get32(s + kBootTotalSectorsLarge); }
inline uint8_t BootPhysicalDrive(const uint8_t* s) { return s[kBootPhysicalDrive]; }
inline uint8_t BootExtendedSignature(const uint8_t* s) { return s[kBootExtendedSignature]; }
inline uint32_t BootSerialNumber(const uint8_t* s) { return Get32(s + kBootSerialNumber); }

inline void SetBootBytesPerSector(uint8_t* s, uint16_t v) { Put16(s + kBootBytesPerSector, v); }
inline void SetBootSectorsPerCluster(uint8_t* s, uint8_t v) { s[kBootSectorsPerCluster] = v; }
inline void SetBootReservedSectors(uint8_t* s, uint16_t v) { Put16(s + kBootReservedSectors, v); }
inline void SetBootFatCopies(uint8_t* s, uint8_t v) { s[kBootFatCopies] = v; }
inline void SetBootRootEntries(uint8_t* s, uint16_t v) { Put16(s + kBootRootEntries, v); }
inline void SetBootTotalSectorsSmall(uint8_t* s, uint16_t v) { Put16(s + kBootTotalSectorsSmall, v); }
inline void SetBootMedia(uint8_t* s, uint8_t v) { s[kBootMedia] = v; }
inline void SetBootSectorsPerFat(uint8_t* s, uint16_t v) { Put16(s + kBootSectorsPerFat, v); }
inline void SetBootSectorsPerTrack(uint8_t* s, uint16_t v) { Put16(s + kBootSectorsPerTrack, v); }
inline void SetBootHeads(uint8_t* s, uint16_t v) { Put16(s + kBootHeads, v); }
// Covers bytes 28 to 31, so a value below 65536 also clears the high word.
inline void SetBootHiddenSectors(uint8_t* s, uint32_t v) { Put32(s + kBootHiddenLow, v); }
// Leaves the 16-bit total as it was; a caller changing the size has to keep the two fields
// consistent.
inline void SetBootTotalSectorsLarge(uint8_t* s, uint32_t v) { Put32(s + kBootTotalSectorsLarge, v); }
inline void SetBootPhysicalDrive(uint8_t* s, uint8_t v) { s[kBootPhysicalDrive] = v; }
inline void SetBootExtendedSignature(uint8_t* s, uint8_t v) { s[kBootExtendedSignature] = v; }
inline void SetBootSerialNumber(uint8_t* s, uint32_t v) { Put32(s + kBootSerialNumber, v); }
