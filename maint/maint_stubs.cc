// Placeholder bodies until the writing operations are built.
#include "maint/maint.h"
#include "platform/machine.h"
#include "shell/main_program.h"

// Lets the program link with operations that do nothing: both guards answer 1, which means stop,
// and just the two restart functions act, ending in pc::JumpToResetEntry.
void SetFirstPartitionActive(uint8_t) {}
void RefreshMasterBootCode(uint8_t) {}
void EraseBootTrack(uint8_t) {}
void WriteSavedRecord(uint8_t) {}
GuardAnswer GuardDiskManagerSignature() { return 1; }
GuardAnswer GuardEzDriveSignature() { return 1; }
void ReportWriteProblem() {}
void RemoveFloppyAndReboot() { WarmRestart(); }
void WarmRestart() { pc::JumpToResetEntry(); }
