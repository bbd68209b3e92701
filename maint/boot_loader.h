#pragma once

#include <cstdint>

// The master boot loader put into bytes 0..223 of sector 1 by the MBR
// operation: assembled from maint/boot_loader.asm, code and messages in the
// first bytes (at most 219), zeros after them.
extern const uint8_t MasterBootTemplate[224];
