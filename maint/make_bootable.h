// SYS: the first DOS partition made bootable from the system files of A:.
#pragma once
#include <cstdint>

// Takes the command-line drive number 0..3.
void MakeDriveBootable(uint8_t drive);
