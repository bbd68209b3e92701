// The emulated BIOS: video (int 10h), fixed disk (int 13h) and system (int 15h).
#pragma once
#include <cstdint>

#include "platform/api/registers.h"
#include "platform/disks/disk_backend.h"

namespace pc {

void VideoService(Registers& r);   // int 10h
void DiskService(Registers& r);    // int 13h
void SystemService(Registers& r);  // int 15h

// The BIOS status of a disk request's outcome (int 13h AH).
uint8_t BiosDiskStatus(DiskStatus status);

// Puts the BIOS services into the machine's vector table.
void InstallBios();

}  // namespace pc
