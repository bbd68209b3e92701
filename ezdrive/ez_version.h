// The EZ-Drive overlay's version, read from the first disk.
#pragma once
#include <cstdint>

// One line about the overlay's driver on the first disk; may set EzConfigSector to 3.
void ShowEzDriveVersion(uint8_t drive);
