// The 43-byte record a DOS directory search fills in the disk transfer area:
// 21 bytes DOS keeps for find-next, then what was found.
#pragma once
#include <cstdint>

#include "layout/little_endian.h"

constexpr int kSearchRecordSize = 43;

// The reserved part: the drive, the 11-byte pattern (8.3, blank-padded, '?'
// for wildcards), the attribute mask, the directory searched and the index of
// the next entry to look at.
constexpr int kSearchDrive = 0;
constexpr int kSearchPattern = 1;
constexpr int kSearchPatternSize = 11;
constexpr int kSearchAttrMask = 12;
constexpr int kSearchDirCluster = 13;
constexpr int kSearchNextIndex = 15;
constexpr int kSearchReservedSize = 21;
// What was found.
constexpr int kFoundAttr = 21;
constexpr int kFoundTime = 22;
constexpr int kFoundDate = 24;
constexpr int kFoundSize = 26;
constexpr int kFoundName = 30;  // ASCIIZ 8.3 name
constexpr int kFoundNameSize = 13;

static_assert(kSearchPattern + kSearchPatternSize == kSearchAttrMask && kSearchAttrMask + 1 == kSearchDirCluster &&
              kSearchDirCluster + 2 == kSearchNextIndex && kSearchNextIndex + 2 <= kSearchReservedSize);
static_assert(kSearchReservedSize == kFoundAttr && kFoundAttr + 1 == kFoundTime && kFoundTime + 2 == kFoundDate &&
              kFoundDate + 2 == kFoundSize && kFoundSize + 4 == kFoundName &&
              kFoundName + kFoundNameSize == kSearchRecordSize);

inline uint8_t FoundAttr(const uint8_t* r) { return r[kFoundAttr]; }
inline uint16_t FoundTime(const uint8_t* r) { return Get16(r + kFoundTime); }
inline uint16_t FoundDate(const uint8_t* r) { return Get16(r + kFoundDate); }
inline uint32_t FoundSize(const uint8_t* r) { return Get32(r + kFoundSize); }
inline void SetFoundAttr(uint8_t* r, uint8_t v) { r[kFoundAttr] = v; }
inline void SetFoundTime(uint8_t* r, uint16_t v) { Put16(r + kFoundTime, v); }
inline void SetFoundDate(uint8_t* r, uint16_t v) { Put16(r + kFoundDate, v); }
inline void SetFoundSize(uint8_t* r, uint32_t v) { Put32(r + kFoundSize, v); }

inline uint16_t SearchDirCluster(const uint8_t* r) { return Get16(r + kSearchDirCluster); }
inline uint16_t SearchNextIndex(const uint8_t* r) { return Get16(r + kSearchNextIndex); }
inline void SetSearchDirCluster(uint8_t* r, uint16_t v) { Put16(r + kSearchDirCluster, v); }
inline void SetSearchNextIndex(uint8_t* r, uint16_t v) { Put16(r + kSearchNextIndex, v); }
