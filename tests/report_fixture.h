// Helpers for tests of the record display: a machine with one disk whose
// drive table is built, and access to the screen as it stands.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "layout/mbr.h"
#include "platform/bios/console.h"
#include "platform/machine/machine.h"
#include "tests/test_machine.h"

namespace testing_pc {

// Fresh machine with `disks` memory disks of geometry `g`, each holding
// `sectors` sectors; run options reset, the drive table built, the screen
// emptied. Returns the first disk.
TestDisk* DisplayMachine(pc::Geometry g, uint64_t sectors = 256, int disks = 1);
// Attribute of the screen cell where `text` begins (the first line holding it); -1 when absent.
int AttrOf(const std::string& text);
// True when every cell of `text` on its first screen line has attribute `attr`.
bool AllInAttr(const std::string& text, uint8_t attr);
// Pauses made so far (each hides and shows the cursor once).
size_t PauseCount();
// A record with entry 1 of type 06h, active, 0-1-1 to 1022-15-63, offset 63, `count` sectors.
PartitionRecord DosRecord(uint32_t count = 1030113);

}  // namespace testing_pc
