// Run-wide state of one program run.
#include "run/run_state.h"

#include <cstring>

#include "layout/mbr.h"
#include "platform/api/program.h"

// Defines the run's shared globals and their reset, together with the allocation and release of
// the one sector buffer.
RunOptionsRecord RunOptions;
uint8_t SelectedDrive = 0;
uint8_t SavedTextAttr = 7;
uint8_t* SectorBuffer = nullptr;
int32_t StartSector = 0;

void ResetRunOptions() {
  RunOptions = RunOptionsRecord{};
  StartSector = 0;
}

bool AllocateSectorBuffer() {
  if (pc::HeapLargestFree() < kRecordSize) return false;
  SectorBuffer = static_cast<uint8_t*>(pc::HeapAlloc(kRecordSize));
  if (SectorBuffer) std::memset(SectorBuffer, 0, kRecordSize);
  return SectorBuffer != nullptr;
}

void FreeSectorBuffer() {
  pc::HeapFree(SectorBuffer, kRecordSize);
  // Nulled so that no pointer to the freed block stays behind.
  SectorBuffer = nullptr;
}
