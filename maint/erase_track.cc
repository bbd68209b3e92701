// ZAP: writes zeros over cylinder 0, head 0 after two confirmations.
#include "maint/erase_track.h"

#include <cstring>
#include <string>

#include "console/prompts.h"
#include "disk/bios_disk.h"
#include "layout/mbr.h"
#include "maint/write_safeguards.h"
#include "platform/api/program.h"
#include "platform/api/screen.h"
#include "run/run_reports.h"
#include "run/run_state.h"

void EraseBootTrack(uint8_t drive) {
  if (RunOptions.EzDriveInMemory) {
    pc::WriteLn("The entire boot track cannot be erased with EZ-Drive loaded");
    pc::WriteLn("and present in memory. Reboot directly to a bootable floppy");
    pc::WriteLn("to prevent EZ Drive from loading.");
    pc::WriteLn();
    if (!AskYesOrNothingDone("Do you want to continue anyway? (Y/N) ")) return;
  }
  pc::WriteLn();
  pc::WriteLn();
  ShowStopLabel(0xCF);
  pc::WriteLn();
  pc::WriteLn("Are you sure you want to erase the boot track ");
  pc::Write("on Drive " + std::to_string(drive) + "? (YES/N) ");
  if (!ConfirmTypedYes()) return;
  pc::WriteLn();
  pc::WriteLn();
  if (!AskYesOrNothingDone("Last chance.... are you sure? (Y/N) ")) return;

  uint8_t zeros[kRecordSize];
  if (SectorBuffer) {
    std::memset(SectorBuffer, 0, kRecordSize);
    std::memcpy(zeros, SectorBuffer, kRecordSize);
  } else {
    std::memset(zeros, 0, kRecordSize);
  }
  const uint8_t biosDrive = static_cast<uint8_t>(0x80 + drive);
  const uint8_t sectors = drive < kDriveTableSize ? DriveTable[drive].BiosSectors : 0;
  // A drive without sectors per track in the table (its BIOS gave no
  // geometry) has no track to erase: that is a failure, not an erased track.
  bool failed = sectors == 0;
  // On cylinder 0 the cylinder-sector word of sector s is s itself.
  for (uint16_t s = 1; s <= sectors && !failed; ++s) failed = !WriteSector(biosDrive, 0, s, zeros);
  if (failed) {
    pc::Write("Error writing to drive " + std::to_string(drive));
    pc::WriteLn();
    FreeSectorBuffer();
    pc::Terminate(1);
  }
  pc::WriteLn();
  pc::WriteLn();
  pc::WriteLn("Boot track is erased.");
}
