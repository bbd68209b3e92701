// WRITE: puts the record held in the sector buffer on a drive the user picks,
// after saving that drive's sector 1 to a backup file; then restarts.
#include "maint/write_record.h"

#include <cstring>
#include <string>

#include "console/prompts.h"
#include "disk/bios_disk.h"
#include "files/record_file.h"
#include "layout/mbr.h"
#include "maint/write_safeguards.h"
#include "numtext/text_case.h"
#include "platform/api/keyboard.h"
#include "platform/api/screen.h"
#include "report/diagnostics.h"
#include "run/run_reports.h"
#include "run/run_state.h"

std::string BackupFileName(char digit) { return std::string("OLD") + digit + "MBR.MBR"; }

namespace {

// A key "0" to "3", or Esc; any other key is shown and waited past.
char ReadDriveDigit() {
  for (;;) {
    char c = pc::ReadKey();
    c = UpperChar(c);
    if (static_cast<uint8_t>(c) >= 0x20) {
      const char echo[2] = {c, '\b'};
      pc::Write(std::string_view(echo, 2));
    } else if (c == kEsc) {
      pc::WriteLn("User abort!");
    }
    if (c == kEsc || (c >= '0' && c <= '3')) return c;
  }
}

}  // namespace

void WriteSavedRecord(uint8_t) {
  if (!SectorBuffer) return;
  pc::SetTextAttr(0x0F);
  pc::WriteLn();
  uint8_t record[kRecordSize];
  std::memcpy(record, SectorBuffer, kRecordSize);
  CheckPartitionRecord(0x80, record);  // shows its problems once more

  ShowStopLabel(0x4F);
  pc::WriteLn(" To which drive do you want to write this partition");
  pc::Write("        record? (0,1,2,3) ");
  const char digit = ReadDriveDigit();
  if (digit == kEsc) {
    pc::WriteLn();
    ReportNothingDone();
    return;
  }
  const uint8_t target = static_cast<uint8_t>(digit - '0');
  const uint8_t biosDrive = static_cast<uint8_t>(0x80 + target);
  pc::Write(std::string("First, make a backup of the original Drive ") + digit + " Sector 1....");
  uint8_t old[kRecordSize];
  if (!ReadSector1OrReport(target, old)) return;
  // The dump saves the sector buffer: the record to be written steps aside.
  std::memcpy(record, SectorBuffer, kRecordSize);
  std::memcpy(SectorBuffer, old, kRecordSize);
  DumpPartitionRecord(BackupFileName(digit), false);
  std::memcpy(SectorBuffer, record, kRecordSize);

  ShowStopLabel(0x4F);
  pc::Write(" Do you really want to write this partition record? (YES/N) ");
  if (!ConfirmTypedYes()) return;
  std::memcpy(record, SectorBuffer, kRecordSize);
  if (!WriteSector(biosDrive, 0, 1, record)) {
    ReportWriteProblem();
    return;
  }
  pc::WriteLn();
  pc::Write(std::string("Boot Record and Partition Table written to Sector 1 on Drive ") + digit + " using ");
  pc::WriteGlyphs(RunOptions.RecordFileName);
  pc::WriteLn();
  RemoveFloppyAndReboot();
}
