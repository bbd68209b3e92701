// The BIOS geometry of a host disk.
#pragma once
#include <string>

#include "platform/disks/disk_backend.h"
#include "platform/disks/header_image.h"
#include "platform/machine/machine.h"

namespace pc {

// "C/H/S" as --chs takes it: cylinders 1-1024, heads 1-255, sectors 1-63.
bool ParseGeometry(const std::string& text, Geometry& g);

// The drive geometry an image records (a VHD footer, an HDX or HDI header).
struct RecordedGeometry {
  RecordedChs chs;
  std::string from;  // "VHD footer", ...
};

// The geometry a BIOS would report for the disk: the heads and sectors per
// track the partition table's entries end on when they all agree; otherwise
// the geometry the image records, if any, as a BIOS translates a drive of
// that geometry; otherwise the size as an LBA-assisting BIOS translates it.
// `source` says which.
Geometry GuessGeometry(DiskBackend& disk, std::string& source, const RecordedGeometry* recorded = nullptr);

}  // namespace pc
