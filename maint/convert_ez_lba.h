// EZ2LBA: the overlay's DOS record to sector 1 behind the built-in loader.
#pragma once
#include <cstdint>

// Takes the command-line drive number 0..3.
void ConvertEzDriveToLba(uint8_t drive);
