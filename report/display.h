// The display of a drive's partition record: geometry line, partition table,
// diagnostics, the display run and the DOS boot record report.
#pragma once
#include <cstdint>
#include <string>

// Geometry line of the drive's table record (biosDrive 80h..83h).
void ShowDriveGeometry(uint8_t biosDrive);
// The four entries of a 512-byte record; the record is not changed.
void ShowPartitionTable(uint8_t biosDrive, const uint8_t* record);
// One record from start to end (drive 0..3, sectorNumber 1-based).
void ShowPartitionRecord(uint8_t drive, uint8_t sectorNumber, int32_t& startSector);
// Prints every problem of the record; true when none was printed.
bool CheckPartitionRecord(uint8_t biosDrive, const uint8_t* record);

// Reads one sector into `buffer`; false (after its message) when the read failed.
bool ReadBootSector(uint8_t drive, int32_t sectorNumber, uint8_t* buffer);
bool IsValidBootSector(uint8_t biosDrive, const uint8_t* sector);
void CheckBootRecord(uint8_t drive, int32_t sectorNumber);
void ShowBootParameterBlock(uint8_t biosDrive, const uint8_t* sector);
std::string VolumeLabel(uint8_t dosDrive);
std::string TrimTrailingBlanks(std::string text);
