// ACTIVE: makes partition entry 1 of sector 1 the only bootable one.
#include "maint/set_active.h"

#include <string>

#include "console/prompts.h"
#include "disk/bios_disk.h"
#include "layout/mbr.h"
#include "maint/write_safeguards.h"
#include "platform/api/screen.h"
#include "run/run_reports.h"

// The length comes from kBootableTypeCount in the header. Raising that count without adding a
// value here would leave a trailing 0, and IsBootableType would then accept type 0.
const uint8_t BootableTypes[kBootableTypeCount] = {0x01, 0x04, 0x06, 0x07, 0x55};

bool IsBootableType(uint8_t type) {
  for (uint8_t bootable : BootableTypes)
    if (type == bootable) return true;
  return false;
}

void SetFirstPartitionActive(uint8_t drive) {
  uint8_t sector[kRecordSize];
  if (!ReadSector1OrReport(drive, sector)) return;
  pc::WriteLn();
  pc::SetTextAttr(0x0F);
  bool anyActive = false;
  // The indicator must equal 80h exactly, so 81h does not count as active. The result picks the
  // message and has no effect on what is written.
  for (int n = 1; n <= kEntryCount; ++n)
    if (BootIndicator(EntryAt(sector, n)) == kActiveIndicator) anyActive = true;
  pc::WriteLn(anyActive ? "Partition found already active." : "No partitions found active.");

  const uint8_t type = PartitionType(EntryAt(sector, 1));
  // Entry 1 is judged before the sector copy is changed, so a refusal returns without a question
  // or a write.
  if (!IsBootableType(type)) {
    pc::WriteLn(type == 0x05 ? "Cannot set Extended partition type active."
                             : "Cannot set this partition type active.");
    pc::WriteLn();
    ReportNothingDone();
    return;
  }
  // Only the boot indicators change; every other byte goes back as read.
  EntryAt(sector, 1)[kEntryBootIndicator] = kActiveIndicator;
  for (int n = 2; n <= kEntryCount; ++n) EntryAt(sector, n)[kEntryBootIndicator] = 0;

  ConfirmAndWriteSector1(drive, sector, " Do you really want to set partition 1 active? (YES/N) ",
                         "First partition set active on Drive ");
}
