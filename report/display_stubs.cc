// Placeholder bodies until the display is built.
#include "report/display.h"

// Gives the display calls bodies that print nothing and read no disk: the partition record check
// passes, the boot sector read and validity test fail, and trimming returns its text unchanged.
void ShowDriveGeometry(uint8_t) {}
void ShowPartitionTable(uint8_t, const uint8_t*) {}
void ShowPartitionRecord(uint8_t, uint8_t, int32_t&) {}
bool CheckPartitionRecord(uint8_t, const uint8_t*) { return true; }
bool ReadBootSector(uint8_t, int32_t, uint8_t*) { return false; }
bool IsValidBootSector(uint8_t, const uint8_t*) { return false; }
void CheckBootRecord(uint8_t, int32_t) {}
void ShowBootParameterBlock(uint8_t, const uint8_t*) {}
std::string VolumeLabel(uint8_t) { return {}; }
std::string TrimTrailingBlanks(std::string text) { return text; }
