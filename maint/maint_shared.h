// Pieces the writing operations share beyond maint.h.
#pragma once
#include <cstdint>
#include <string>

// " STOP! " in `attr`, then attribute 0Fh; no line end.
void ShowStopLabel(uint8_t attr);

// Partition types that may be made active.
constexpr int kBootableTypeCount = 5;
extern const uint8_t BootableTypes[kBootableTypeCount];
bool IsBootableType(uint8_t type);

// Bytes 0..445 of a record: MasterBootTemplate, then zeros up to the table.
void PutMasterBootCode(uint8_t* record);

// "OLD", the drive digit and "MBR.MBR": the backup of a drive's sector 1.
std::string BackupFileName(char digit);
