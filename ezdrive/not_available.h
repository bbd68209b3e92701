// Operations this version does not carry yet: they say so and write nothing.
#pragma once
#include <cstdint>

// Each takes the command-line drive number 0..3.
void MakeDriveBootable(uint8_t drive);
