// The problems of a partition record.
#pragma once
#include <cstdint>

// Prints every problem of the record; true when none was printed.
bool CheckPartitionRecord(uint8_t biosDrive, const uint8_t* record);
