// The first partition's DOS boot record: read, judged and its parameter
// block listed.
#pragma once
#include <cstdint>
#include <string>

// Reads one sector into `buffer`; false (after its message) when the read failed.
bool ReadBootSector(uint8_t drive, int32_t sectorNumber, uint8_t* buffer);
// True when the sector passes every test of a DOS boot record for the drive.
bool IsValidBootSector(uint8_t biosDrive, const uint8_t* sector);
// Reads, judges and lists the first partition's boot record.
void CheckBootRecord(uint8_t drive, int32_t sectorNumber);
// The parameter block listing, ending with a pause.
void ShowBootParameterBlock(uint8_t biosDrive, const uint8_t* sector);
// The root directory label of DOS drive `dosDrive` (1 = A:), or empty;
// `unreadable` tells a disk that failed to read from a drive without a label.
std::string VolumeLabel(uint8_t dosDrive, bool& unreadable);
std::string VolumeLabel(uint8_t dosDrive);
// The 11-character label back from the 8.3 name a directory search reports.
std::string LabelFromFoundName(std::string name);
// The text without its trailing spaces.
std::string TrimTrailingBlanks(std::string text);
