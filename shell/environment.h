// What the program runs under: DOS or a Windows DOS box, and resident overlays.
#pragma once
#include <cstdint>

void ShowEnvironment();
bool InWindows();
// Major number in the low byte, minor in the high byte; mode 2, 3 or 0.
uint16_t WindowsVersion(uint8_t& mode);
bool DetectDiskManager();
bool DetectEzDrive();
// False (after its reason and "Nothing done....") when the run may not proceed.
bool OptionGate();
