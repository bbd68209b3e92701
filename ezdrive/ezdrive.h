// EZ-Drive support: the overlay's version, build and update operations.
#pragma once
#include <cstdint>

// One line about the overlay's driver on the first disk; may set EzConfigSector to 3.
void ShowEzDriveVersion(uint8_t drive);
void BuildPartitions(uint8_t drive);
void UpdateEzBootCode(uint8_t drive);
// Operations this version does not carry yet (each takes the drive 0..3).
void MakeDriveBootable(uint8_t drive);
