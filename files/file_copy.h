// Copy of one file with its attributes and date and time, for the system
// files of a bootable drive.
#pragma once
#include <cstdint>
#include <string>

// Result codes of CopyFile.
constexpr uint16_t kCopyOk = 0;
constexpr uint16_t kCopyNoMemory = 1;
constexpr uint16_t kCopyShortWrite = 2;
constexpr uint16_t kCopyNoSource = 3;
constexpr uint16_t kCopyNoDestination = 4;

// Copies `source` to `destination` (drive and path allowed) byte for byte;
// the copy gets the source's attributes and date and time. Read-only,
// hidden and system sources are lifted to archive-only for the copy and
// always given their attributes back.
uint16_t CopyFile(const std::string& source, const std::string& destination);
// The message of a result code and a line break; nothing for other codes.
void ReportCopyResult(uint16_t code);
