// WRITE: a saved record written to a drive after a backup of its sector 1.
#pragma once
#include <cstdint>
#include <string>

// The target drive is asked for; the parameter is not used.
void WriteSavedRecord(uint8_t drive);

// "OLD", the drive digit and "MBR.MBR": the backup of a drive's sector 1.
std::string BackupFileName(char digit);
