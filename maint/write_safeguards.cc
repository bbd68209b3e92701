// The overlay guards, the write failure advice and the restart.
#include "maint/write_safeguards.h"

#include <string>

#include "console/prompts.h"
#include "disk/bios_disk.h"
#include "layout/mbr.h"
#include "platform/api/keyboard.h"
#include "platform/api/memory.h"
#include "platform/api/program.h"
#include "platform/api/screen.h"
#include "run/run_reports.h"

// Attribute 4Fh is bright white on red; CFh is the same with the blink bit set. Here 4Fh goes with
// the question right before a write and CFh with the overlay warnings.
void ShowStopLabel(uint8_t attr) {
  pc::SetTextAttr(attr);
  pc::Write(" STOP! ");
  pc::SetTextAttr(0x0F);
}

bool AskYesOrNothingDone(const char* question) {
  pc::Write(question);
  if (AskYesNo() == 'Y') return true;
  pc::WriteLn();
  ReportNothingDone();
  return false;
}

bool ConfirmTypedYes(int lineEnds) {
  // An accepted YES leaves the cursor on the same line, so the caller has to end it before
  // printing its own result.
  if (AskYesTyped() == "YES") return true;
  for (int i = 0; i < lineEnds; ++i) pc::WriteLn();
  ReportNothingDone();
  return false;
}

bool ReadSector1OrReport(uint8_t drive, uint8_t* sector) {
  // BIOS numbers fixed disks from 80h, so drive 3 becomes 83h.
  if (ReadSector(static_cast<uint8_t>(0x80 + drive), 0, 1, sector)) return true;
  ReportSector1ReadError(drive);
  return false;
}

void ConfirmAndWriteSector1(uint8_t drive, const uint8_t* sector, const char* question, const char* done) {
  pc::WriteLn();
  ShowStopLabel(0x4F);
  pc::Write(question);
  if (!ConfirmTypedYes()) return;
  if (WriteSector(static_cast<uint8_t>(0x80 + drive), 0, 1, sector)) {
    pc::WriteLn();
    pc::WriteLn(done + std::to_string(drive));
  } else {
    // ReportWriteProblem gives just the advice; the closing line is added here because WRITE uses
    // the same advice without it.
    ReportWriteProblem();
    ReportNothingDone();
  }
}

namespace {

// Looks at sector 1 of the first fixed disk for an overlay's text or type
// mark and, when one is there, asks whether to replace its boot code.
GuardAnswer GuardOverlay(int textOffset, int textSize, const char* text, uint8_t type,
                         const char* installationLine) {
  uint8_t sector[kRecordSize];
  // An unreadable first disk counts as stop: the marks cannot be checked, and the failure has
  // already been reported.
  if (!ReadSector1OrReport(0, sector)) return 1;
  // Either mark is enough. A refresh wipes the text but keeps the table, so the type in entry 1
  // can still give the overlay away afterwards.
  bool marked = WindowContains(sector, textOffset, textSize, text) ||
                PartitionType(EntryAt(sector, 1)) == type;
  if (!marked) return 0;
  pc::WriteLn();
  ShowStopLabel(0xCF);
  pc::WriteLn();
  pc::WriteLn("A signature string found in Sector 1 indicating an installation");
  pc::WriteLn(installationLine);
  pc::WriteLn("Master Boot Record code will be replaced. It is not recommended");
  pc::WriteLn("to continue unless you are absolutely certain that this is what");
  pc::WriteLn("you need to have happen.");
  pc::WriteLn();
  if (!AskYesOrNothingDone("Do you want to continue anyway? (Y/N) ")) return 1;
  // Y leaves the line open; ending it here lets the next guard or question start on a line of its
  // own.
  pc::WriteLn();
  return 0;
}

}  // namespace

GuardAnswer GuardDiskManagerSignature() {
  return GuardOverlay(kDiskManagerTextOffset, kDiskManagerTextSize, "Error Loading OS", 0x54,
                      "using Ontrack Disk Manager.  If you continue, the Disk Manager");
}

GuardAnswer GuardEzDriveSignature() {
  // The text may start anywhere in the window as long as it fits: 17 characters in the 23 bytes
  // from 419 allow starts 419..425.
  return GuardOverlay(kEzDriveTextOffset, kEzDriveTextSize, "Micro House Int'l", 0x55,
                      "using Micro House EZ-Drive.  If you continue, the EZ-Drive");
}

void ReportWriteProblem() {
  pc::WriteLn("Problem writing Partition Table to hard drive!");
  pc::WriteLn("Check advanced CMOS setup options to see if Boot Track");
  pc::WriteLn("or Anti-Virus protection needs to temporarily disabled");
  pc::WriteLn("during this procedure.");
}

void RemoveFloppyAndReboot() {
  pc::Write("Remove the floppy and press a key to REBOOT the computer ... ");
  // The key stays in the keyboard buffer; the restart does not need it.
  while (!pc::KeyPressed()) {
  }
  WarmRestart();
}

void WarmRestart() {
  // The flag has to be stored before the jump, because the jump does not come back.
  pc::SetBdaWord(pc::kBdaResetFlag, 0x1234);  // warm start: skip the memory test
  pc::JumpToResetEntry();
}
