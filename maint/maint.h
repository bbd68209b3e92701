// The operations that write a drive, and their shared safeguards.
#pragma once
#include <cstdint>

// Each takes the command-line drive number 0..3.
void SetFirstPartitionActive(uint8_t drive);
void RefreshMasterBootCode(uint8_t drive);
void EraseBootTrack(uint8_t drive);
void WriteSavedRecord(uint8_t drive);
// EZ2LBA: the overlay's DOS record to sector 1 behind the built-in loader.
void ConvertEzDriveToLba(uint8_t drive);

// 1 = stop, 0 = go on.
using GuardAnswer = uint8_t;
GuardAnswer GuardDiskManagerSignature();
GuardAnswer GuardEzDriveSignature();
void ReportWriteProblem();
[[noreturn]] void RemoveFloppyAndReboot();
[[noreturn]] void WarmRestart();
