// The display of a drive's partition record: geometry line, partition table,
// diagnostics, the display run and the DOS boot record report.
#pragma once
#include <cstdint>
#include <string>

struct DriveRecord;

// The name printed after a partition type code ("Unknown" when not listed).
const char* PartitionTypeName(uint8_t code);
// The drive table record of BIOS drive 80h..84h (an empty one otherwise).
const DriveRecord& BiosDriveRecord(uint8_t biosDrive);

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
// True when the sector passes every test of a DOS boot record for the drive.
bool IsValidBootSector(uint8_t biosDrive, const uint8_t* sector);
// Reads, judges and lists the first partition's boot record.
void CheckBootRecord(uint8_t drive, int32_t sectorNumber);
// The parameter block listing, ending with a pause.
void ShowBootParameterBlock(uint8_t biosDrive, const uint8_t* sector);
// The root directory label of DOS drive `dosDrive` (1 = A:), or empty.
std::string VolumeLabel(uint8_t dosDrive);
// The 11-character label back from the 8.3 name a directory search reports.
std::string LabelFromFoundName(std::string name);
// The text without its trailing spaces.
std::string TrimTrailingBlanks(std::string text);
