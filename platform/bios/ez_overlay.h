// The EZ-Drive overlay loaded in memory, as far as it changes drive 80h: when
// the drive's sector 1 holds an installation (entry 1 of type 55h), a request
// for cylinder 0, head 0, sector 1 reaches physical sector 2, and the drive's
// geometry is the translated one of the configuration record's first
// parameter table (when that table is marked A0h and its checksum holds).
#pragma once
#include <cstdint>

#include "platform/machine/machine.h"

namespace pc {

struct EzOverlay {
  bool active = false;        // resident, and drive 80h holds an installation
  bool translated = false;    // the parameter table gave a usable geometry
  Geometry geometry;          // the translated geometry when `translated`
  uint8_t config_sector = 0;  // sector (1-based) the table was read from
};

// Forgets what the overlay found (a new machine); it looks again on next use.
void ResetEzOverlay();
// What the overlay does for drive 80h: found from the disk the first time it
// is asked after a reset, as the overlay does once when it loads.
const EzOverlay& LoadedEzOverlay();
// The geometry the BIOS reports for drive `dl` and uses to address it.
const Geometry& BiosGeometry(uint8_t dl, const FixedDisk& disk);
// The physical sector that BIOS sector `lba` of drive `dl` reaches.
uint64_t PhysicalSector(uint8_t dl, uint64_t lba);

}  // namespace pc
