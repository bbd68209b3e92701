// UEZ and UEZ7: refreshes the EZ-Drive installation of the first disk without
// touching its partitions. The overlay's tool rewrites the boot code, the
// freshly identified geometry goes into the configuration record, and the
// overlay's DOS record (sector 2) is put back as it was read.
#include "ezdrive/update_boot_code.h"

#include <string>

#include "disk/ata_identify.h"
#include "disk/bios_disk.h"
#include "ezdrive/ez_config.h"
#include "ezdrive/ez_tool.h"
#include "ezdrive/ez_version.h"
#include "layout/mbr.h"
#include "maint/write_safeguards.h"
#include "platform/api/screen.h"
#include "run/run_reports.h"
#include "run/run_state.h"

void UpdateEzBootCode(uint8_t drive) {
  if (GuardDiskManagerSignature()) return;
  pc::WriteLn();
  pc::SetTextAttr(0x1B);
  pc::Write(" Auto-detecting the system drives ... ");
  pc::SetTextAttr(0x0F);
  pc::WriteLn();
  pc::WriteLn();
  int32_t total = 0;  // the scan's total is not used here
  if (ScanDrivePositions(total)) {
    pc::WriteLn("Unable to identify found drive.");
    pc::WriteLn();
    ReportNothingDone();
    return;
  }
  pc::WriteLn();
  ShowStopLabel(0x4F);
  pc::WriteLn();
  pc::Write("Do you want to update the EZ-drive boot code on Drive 0? (YES/N) ");
  if (!ConfirmTypedYes(2)) return;
  // Everything below is on the first disk, whatever drive was selected.
  PartitionRecord saved{};
  if (!ReadSector(0x80, 0, 2, saved.data())) {
    pc::WriteLn("Error reading sector 2 partition.");
    pc::WriteLn();
    ReportNothingDone();
    return;
  }
  if (!ClearEzBootCode()) return;
  pc::WriteLn();
  RunEzMbrRefresh();
  // A version-7 driver found here moves the configuration record to sector 3;
  // when the driver could not be read, where the record lies is unknown, and
  // nothing is written after the failed read.
  if (!ShowEzDriveVersion(drive)) return;
  pc::WriteLn();
  if (!ClearEzBootFlag()) return;

  PartitionRecord config{};
  if (!ReadSector(0x80, 0, RunOptions.EzConfigSector, config.data())) {
    ReportWriteProblem();
    return;
  }
  FillEzConfigRecord(config.data());
  if (!WriteSector(0x80, 0, RunOptions.EzConfigSector, config.data())) {
    ReportWriteProblem();
    return;
  }
  if (!WriteSector(0x80, 0, 2, saved.data())) {
    ReportWriteProblem();
    return;
  }
  RemoveFloppyAndReboot();
}
