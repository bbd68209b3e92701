// The emulated DOS: int 21h over volumes, and the multiplex interrupt (int 2Fh).
#pragma once
#include <cstdint>

#include "platform/api/registers.h"

namespace pc {

class Volume;

void DosService(Registers& r);        // int 21h
void MultiplexService(Registers& r);  // int 2Fh

// Closes every open file and forgets DOS state (a new machine): the
// host-directory volume only, no drive letters, no exec wrapper.
void ResetDos();
// Puts DOS into the machine's vector table, freshly reset.
void InstallDos();
// Drive `letter` (A..Z) names `volume` (not owned) until DOS is reset;
// nullptr removes it.
void MapDrive(char letter, Volume* volume);
// The volume drive `letter` names, or nullptr.
Volume* MappedDrive(char letter);
// Names without a drive letter go to `volume` (not owned) until DOS is reset;
// nullptr gives them back to the host-directory volume.
void SetDefaultVolume(Volume* volume);
// Test hook for a full disk: at most `bytes` more bytes may be written to
// files (a longer write gives a short count); -1 lifts the limit.
void SetDosWriteLimit(int64_t bytes);

}  // namespace pc
