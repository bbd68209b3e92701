// The display of one partition record from start to end.
#pragma once
#include <cstdint>

// One record from start to end (drive 0..3, sectorNumber 1-based).
void ShowPartitionRecord(uint8_t drive, uint8_t sectorNumber, int32_t& startSector);
