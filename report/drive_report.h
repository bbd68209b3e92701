// The geometry line and the partition table of a drive's record.
#pragma once
#include <cstdint>

struct DriveRecord;

// The name printed after a partition type code ("Unknown" when not listed).
const char* PartitionTypeName(uint8_t code);
// The drive table record of BIOS drive 80h..84h (an empty one otherwise).
const DriveRecord& BiosDriveRecord(uint8_t biosDrive);

// Geometry line of the drive's table record (biosDrive 80h..83h).
void ShowDriveGeometry(uint8_t biosDrive);
// The four entries of a 512-byte record; the record is not changed.
void ShowPartitionTable(uint8_t biosDrive, const uint8_t* record);
