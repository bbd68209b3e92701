// Operations this version does not carry yet: they say so and write nothing.
#pragma once
#include <cstdint>

// Each takes the command-line drive number 0..3.
void BuildPartitions(uint8_t drive);
void UpdateEzBootCode(uint8_t drive);
void MakeDriveBootable(uint8_t drive);
