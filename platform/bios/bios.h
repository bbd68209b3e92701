// The emulated services behind the interrupt entry, one per vector.
#pragma once
#include <cstdint>

#include "platform/registers.h"

namespace pc {

void VideoService(Registers& r);      // int 10h
void DiskService(Registers& r);       // int 13h
void SystemService(Registers& r);     // int 15h
void DosService(Registers& r);        // int 21h
void MultiplexService(Registers& r);  // int 2Fh

// Closes every open file and forgets DOS state (a new machine).
void ResetDos();
// Test hook for a full disk: at most `bytes` more bytes may be written to
// files (a longer write gives a short count); -1 lifts the limit.
void SetDosWriteLimit(int64_t bytes);

}  // namespace pc
