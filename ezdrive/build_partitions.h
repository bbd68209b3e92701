// B, BEZ and BEZ7: a new partition record for the selected drive, and the
// screens of the build: the drive detection with its translation, the typed
// default geometry, and the EZ-Drive instructions.
#pragma once
#include <cstdint>

// Takes the command-line drive number 0..3.
void BuildPartitions(uint8_t drive);

// The detection screen for BIOS drive `biosDrive` (80h..83h): the scan of
// the controller positions, the drive's identify geometry and the total of
// its Large translation. The results are those of the translation.
void AutoDetectDrives(uint8_t biosDrive, uint16_t& lastCylinder, uint8_t& heads, uint8_t& sectors,
                      int32_t& total);
// The default geometry typed in for the drive, then its translation.
void EnterTranslationManually(uint8_t biosDrive, uint16_t& lastCylinder, uint8_t& heads, uint8_t& sectors,
                              int32_t& total);
// What to do after the first step of an EZ-Drive build (drive 0..3); waits for a key.
void ShowEzInstructions(uint8_t drive);
