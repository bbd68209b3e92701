// The EZ-Drive overlay's version, read from the first disk.
#pragma once
#include <cstdint>

// One line about the overlay's driver on the first disk; may set EzConfigSector
// to 3. False when a sector could not be read (after the read-error report):
// the version, and with it where the configuration record lies, is unknown.
bool ShowEzDriveVersion(uint8_t drive);
