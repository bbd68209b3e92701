// The BIOS geometry of a host disk.
#pragma once
#include <string>

#include "platform/disks/disk_backend.h"
#include "platform/machine/machine.h"

namespace pc {

// "C/H/S" as --chs takes it: cylinders 1-1024, heads 1-255, sectors 1-63.
bool ParseGeometry(const std::string& text, Geometry& g);

// The geometry a BIOS would report for the disk: the heads and sectors per
// track the partition table's entries end on when they all agree, otherwise
// the size as BIOSes translate large disks. `source` says which.
Geometry GuessGeometry(DiskBackend& disk, std::string& source);

}  // namespace pc
