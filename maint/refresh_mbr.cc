// MBR: puts the built-in master boot loader into sector 1, keeping the table.
#include "maint/refresh_mbr.h"

#include <cstring>
#include <string>

#include "console/prompts.h"
#include "disk/bios_disk.h"
#include "layout/mbr.h"
#include "maint/boot_loader.h"
#include "maint/write_safeguards.h"
#include "platform/api/screen.h"
#include "run/run_state.h"

void PutMasterBootCode(uint8_t* record) {
  std::memcpy(record, MasterBootTemplate, kBootCodeSize);
  // Clears the rest of the code area, overlay marks and flag byte included.
  std::memset(record + kBootCodeSize, 0, kEntryTableOffset - kBootCodeSize);
}

void RefreshMasterBootCode(uint8_t drive) {
  if (RunOptions.EzDriveInMemory) {
    pc::WriteLn();
    ShowStopLabel(0xCF);
    pc::WriteLn();
    pc::WriteLn("The DOS Master Boot Record code is not utilized with EZ-Drive");
    pc::WriteLn("installations. When EZ-Drive is loaded and present in memory,");
    pc::WriteLn("attempts to refresh the Master Boot Record will be redirected");
    pc::WriteLn("to sector 2. ");
    pc::WriteLn();
    if (!AskYesOrNothingDone("Do you want to continue anyway? (Y/N) ")) return;
  }
  // Both guards look at the first fixed disk, whatever drive is refreshed.
  if (GuardDiskManagerSignature()) return;
  if (GuardEzDriveSignature()) return;

  uint8_t sector[kRecordSize];
  if (!ReadSector1OrReport(drive, sector)) return;
  PutMasterBootCode(sector);  // entries and signature stay as read

  ConfirmAndWriteSector1(drive, sector, " Do you really want to refresh the Master Boot Record? (YES/N) ",
                         "DOS Master Boot Record refreshed on Drive ");
}
