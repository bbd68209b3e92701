// ZAP: the boot track (cylinder 0, head 0) erased.
#pragma once
#include <cstdint>

// Takes the command-line drive number 0..3.
void EraseBootTrack(uint8_t drive);
