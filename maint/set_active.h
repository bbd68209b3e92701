// ACTIVE: partition 1 becomes the only active entry.
#pragma once
#include <cstdint>

// Takes the command-line drive number 0..3.
void SetFirstPartitionActive(uint8_t drive);

// Partition types that may be made active.
constexpr int kBootableTypeCount = 5;
extern const uint8_t BootableTypes[kBootableTypeCount];
bool IsBootableType(uint8_t type);
