// MBR: the master boot code replaced by the built-in loader, the table kept.
#pragma once
#include <cstdint>

// Takes the command-line drive number 0..3.
void RefreshMasterBootCode(uint8_t drive);

// Bytes 0..445 of a record: MasterBootTemplate, then zeros up to the table.
void PutMasterBootCode(uint8_t* record);
