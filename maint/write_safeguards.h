// The safeguards every writing operation shares: the " STOP! " label, the
// Y/N and typed-YES confirmations, the read of sector 1, the overlay guards,
// the write failure advice and the restart.
#pragma once
#include <cstdint>

// " STOP! " in `attr`, then attribute 0Fh; no line end.
void ShowStopLabel(uint8_t attr);

// Waits for a typed YES; on anything else ends the line (`lineEnds` times:
// 2 leaves an empty line), writes "Nothing done...." and returns false.
bool ConfirmTypedYes(int lineEnds = 1);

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

// 1 = stop, 0 = go on.
using GuardAnswer = uint8_t;
GuardAnswer GuardDiskManagerSignature();
GuardAnswer GuardEzDriveSignature();
void ReportWriteProblem();
[[noreturn]] void RemoveFloppyAndReboot();
[[noreturn]] void WarmRestart();
