// Pieces the writing operations share beyond maint.h.
#pragma once
#include <cstdint>
#include <string>

// " STOP! " in `attr`, then attribute 0Fh; no line end.
void ShowStopLabel(uint8_t attr);

// Waits for a typed YES; on anything else ends the line, writes
// "Nothing done...." and returns false.
bool ConfirmTypedYes();

// Reads sector 1 of drive 0..3 into `sector`; false after the standard
// report of a failed read.
bool ReadSector1OrReport(uint8_t drive, uint8_t* sector);

// Writes `question`, asks Y/N; on any answer but Y ends the line, writes
// "Nothing done...." and returns false. On Y the line is left open.
bool AskYesOrNothingDone(const char* question);

// " STOP! ", then `question` answered with a typed YES, then the write of
// sector 1 of the drive: success ends with `done` and the drive number, a
// refusal or a failed write with "Nothing done....".
void ConfirmAndWriteSector1(uint8_t drive, const uint8_t* sector, const char* question, const char* done);

// Partition types that may be made active.
constexpr int kBootableTypeCount = 5;
extern const uint8_t BootableTypes[kBootableTypeCount];
bool IsBootableType(uint8_t type);

// Bytes 0..445 of a record: MasterBootTemplate, then zeros up to the table.
void PutMasterBootCode(uint8_t* record);

// "OLD", the drive digit and "MBR.MBR": the backup of a drive's sector 1.
std::string BackupFileName(char digit);
