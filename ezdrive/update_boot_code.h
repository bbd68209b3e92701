// UEZ and UEZ7: the EZ-Drive boot code and configuration of the first disk
// refreshed, its partitions kept.
#pragma once
#include <cstdint>

// Takes the command-line drive number 0..3 (used in a read-error message only).
void UpdateEzBootCode(uint8_t drive);
