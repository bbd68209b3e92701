// The geometry a BIOS reports through int 13h for a drive: a recorded drive
// geometry translated as the BIOS of the 1990s did for drives of more than
// 1024 cylinders, or a geometry made up from the capacity as an
// LBA-assisting BIOS does.
#pragma once
#include <cstdint>
#include <string>

#include "platform/disks/header_image.h"

namespace pc {

// What the BIOS reports for a drive of geometry `drive`: unchanged up to
// 1024 cylinders; otherwise heads doubled and cylinders halved ("large")
// while cylinders × heads stays within 131072, else the LBA-assisted
// geometry of its capacity. `how` says which. False (and `how` says why)
// when the drive's heads or sectors per track lie outside what int 13h can
// express, so the record cannot be used.
bool TranslateDriveGeometry(const RecordedChs& drive, RecordedChs& bios, std::string& how);

// The LBA-assisted geometry of a capacity in sectors: 63 sectors per track,
// 16, 32, 64, 128 or 255 heads (the fewest that keep 1024 cylinders), at most
// 1024 cylinders; a disk smaller than one such cylinder gets one cylinder.
RecordedChs LbaAssistedGeometry(uint64_t sectors);

}  // namespace pc
