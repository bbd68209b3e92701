// The whole emulated PC switched on and off in one call each.
#pragma once
#include "platform/host/terminal.h"

namespace pc {

// A fresh PC in one call: an empty machine (no disks, memory cleared, clock
// at 0, no port devices), the BIOS and DOS installed and reset, no program
// run, and the console writing to `host` / `out_fd` with no keys.
void PowerOn(ScreenHost host, int out_fd);
// Flushes and closes every disk and every open file.
void PowerOff();

}  // namespace pc
