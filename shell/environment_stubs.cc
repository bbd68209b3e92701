// Placeholder bodies until the environment checks are built.
#include "shell/environment.h"

void ShowEnvironment() {}
bool InWindows() { return false; }
uint16_t WindowsVersion(uint8_t& mode) { mode = 0; return 0; }
bool DetectDiskManager() { return false; }
bool DetectEzDrive() { return false; }
bool OptionGate() { return true; }
