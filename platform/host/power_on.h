// The whole emulated PC switched on and off in one call each.
#pragma once
#include "platform/bios/console.h"

namespace pc {

// A fresh PC: an empty machine (no disks, clock at 0), the BIOS and DOS
// installed, and the console writing to `host` / `out_fd`.
void PowerOn(ScreenHost host, int out_fd);
// Flushes and closes every disk and every open file.
void PowerOff();

}  // namespace pc
