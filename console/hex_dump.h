// Hexadecimal text and the hex view of a sector.
#pragma once
#include <cstdint>
#include <string>

char HexDigit(uint8_t value);
std::string HexByte(uint8_t value);
std::string HexWord(uint16_t value);
std::string HexLong(uint32_t value);
// 32 rows of 8 words with offsets and characters; waits for Enter on the screen.
void ShowHexDump(const uint8_t* sector);
