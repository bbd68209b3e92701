// EZ2LBA: once the BIOS handles the whole drive itself, the overlay's DOS
// record moves from sector 2 to sector 1 behind the built-in loader, after a
// backup of the overlay's sector 1; then the machine restarts.
#include "maint/convert_ez_lba.h"

#include <cstring>
#include <string>

#include "console/prompts.h"
#include "disk/bios_disk.h"
#include "files/record_file.h"
#include "layout/mbr.h"
#include "maint/refresh_mbr.h"
#include "maint/write_record.h"
#include "maint/write_safeguards.h"
#include "platform/api/screen.h"
#include "report/diagnostics.h"
#include "report/drive_report.h"
#include "run/run_reports.h"
#include "run/run_state.h"

namespace {

// A paragraph of lines: "PROBLEM: " first, 9 blanks before every further line.
void ProblemParagraph(std::initializer_list<const char*> lines) {
  bool first = true;
  for (const char* line : lines) {
    pc::WriteLn(std::string(first ? "PROBLEM: " : "         ") + line);
    first = false;
  }
}

}  // namespace

void ConvertEzDriveToLba(uint8_t drive) {
  pc::SetTextAttr(0x0F);
  RunOptionsRecord& o = RunOptions;
  if (o.EzDriveInMemory) {
    pc::WriteLn();
    ProblemParagraph({"Cannot convert from EZ Drive to LBA support when EZ Drive",
                      "is loaded and present in memory.  Reboot directly to a bootable",
                      "floppy to prevent EZ Drive from loading."});
    return;
  }
  if (!o.EzDrivePartitionSeen || !o.EzBootCodeSeen) {
    pc::WriteLn();
    pc::WriteLn("PROBLEM: The selected drive does not appear to have been setup using");
    pc::WriteLn("         the EZ Drive boot program.");
    pc::Write("         Are you sure that EZ Drive was used? (Y/N) ");
    if (AskYesNo() != 'Y') {
      pc::WriteLn();
      ReportNothingDone();
      pc::WriteLn();
      return;
    }
    o.EzBootCodeSeen = true;
    pc::WriteLn();
  }
  pc::WriteLn();
  pc::WriteLn("Micro House signature string found in Sector 1.");
  if (!o.PartitionsFitBios) {
    pc::WriteLn();
    ProblemParagraph({"BIOS is not setup to handle the size of the combined partitions.",
                      "Check that the CMOS setup for this drive is correctly set to", "LBA mode."});
    return;
  }
  // Without the sector buffer there is nothing to back up from.
  if (!SectorBuffer) return;

  const uint8_t biosDrive = static_cast<uint8_t>(0x80 + drive);
  const char digit = static_cast<char>('0' + drive);
  pc::WriteLn();
  pc::Write(std::string("First, make a backup of the original Drive ") + digit + " Sector 1....");
  if (!ReadSector1OrReport(drive, SectorBuffer)) return;
  // A failed backup is reported by the dump; the user still decides below.
  DumpPartitionRecord(BackupFileName(digit), false);

  uint8_t record[kRecordSize];
  if (!ReadSector(biosDrive, 0, 2, record)) {
    ReportSector1ReadError(drive);
    return;
  }
  const bool clean = CheckPartitionRecord(biosDrive, record);
  ShowDriveGeometry(biosDrive);
  ShowPartitionTable(biosDrive, record);
  PutMasterBootCode(record);  // the entries and the signature stay sector 2's
  std::memcpy(SectorBuffer, record, kRecordSize);

  ShowStopLabel(0x4F);
  if (!clean) pc::Write(" Problems were found!");
  pc::Write(std::string(" Do you want to write this Drive ") + digit + " partition record? (YES/N) ");
  if (!ConfirmTypedYes()) return;
  if (!WriteSector(biosDrive, 0, 1, record)) {
    ReportWriteProblem();
    return;
  }
  pc::WriteLn();
  pc::WriteLn(std::string("Boot Record and Partition Table written to Sector 1 on Drive ") + digit);
  // The first drive would otherwise still start the overlay.
  if (drive != 0) RefreshMasterBootCode(0);
  RemoveFloppyAndReboot();
}
