// The display run of one partition record: fetch, geometry, overlay
// recognition, diagnostics, table report, hex view.
#include "report/display_run.h"

#include <cstring>
#include <string>

#include "console/hex_dump.h"
#include "disk/bios_disk.h"
#include "layout/mbr.h"
#include "platform/api/screen.h"
#include "report/diagnostics.h"
#include "report/drive_report.h"
#include "report/findings.h"
#include "run/run_state.h"

namespace {

// Fetches sector `sectorNumber` (1-based) of the drive; false after the
// read-error report. A drive without geometry is reported the same way.
bool FetchSector(uint8_t drive, uint8_t sectorNumber, uint8_t* record) {
  uint16_t cylinder = 0;
  uint8_t head = 0, sector = 0;
  bool ok = LbaToChs(drive, int32_t{sectorNumber} - 1, cylinder, head, sector) &&
            ReadSector(static_cast<uint8_t>(0x80 + drive), head, PackCylSec(sector, cylinder), record);
  if (!ok) {
    ReportSector1ReadError(drive);
    NoteRecordUnread("sector " + std::to_string(sectorNumber) + " of drive " + std::to_string(drive) +
                     " could not be read");
  }
  return ok;
}

// Notes the overlay types of entry 1 and where its DOS boot record lies.
void NoteFirstEntry(const uint8_t* record, int32_t& startSector) {
  const uint8_t* e = EntryAt(record, 1);
  uint8_t endSector = 0;
  uint16_t endCylinder = 0;
  UnpackCylSec(EndCylSec(e), endSector, endCylinder);
  // Signed 32-bit arithmetic that wraps.
  uint32_t start = static_cast<uint32_t>(RelativeStart(e));
  switch (PartitionType(e)) {
    case 0x04: startSector = static_cast<int32_t>(start); break;
    case 0x05: startSector = static_cast<int32_t>(start + 2u * endSector); break;
    case 0x06: startSector = static_cast<int32_t>(RunOptions.DiskManagerPartitionSeen ? start * 2u : start); break;
    case 0x54: RunOptions.DiskManagerPartitionSeen = true; break;
    case 0x55: RunOptions.EzDrivePartitionSeen = true; break;
    default: break;
  }
}

}  // namespace

// The record, read or loaded, through the report; `record` is private.
static void ShowRecord(uint8_t drive, uint8_t sectorNumber, int32_t& startSector, PartitionRecord& record) {
  uint8_t biosDrive = static_cast<uint8_t>(0x80 + drive);
  if (RunOptions.FileMode) {
    pc::WriteLn();
    pc::SetTextAttr(0x1B);
    pc::Write(" Partition file : ");
    pc::WriteGlyphs(RunOptions.RecordFileName);
    pc::Write(" ");
    pc::SetTextAttr(0x07);
    pc::WriteLn();
    if (SectorBuffer) std::memcpy(record.data(), SectorBuffer, kRecordSize);
    if (RunOptions.BuildRequested && !RunOptions.EzMbrDone) ShowDriveGeometry(biosDrive);
  } else {
    if (!FetchSector(drive, sectorNumber, record.data())) {
      // Nothing was read, so there is nothing a WRITE could put back, nor a
      // dump could save (it would push the last good dump out to .BAK).
      RunOptions.WriteRequested = false;
      RunOptions.DumpRequested = false;
      return;
    }
    ShowDriveGeometry(biosDrive);
  }
  NoteFirstEntry(record.data(), startSector);
  bool ezText = WindowContains(record.data(), kEzDriveTextOffset, kEzDriveTextSize, "Micro House Int'l");
  if (ezText) RunOptions.EzBootCodeSeen = true;
  NoteRecordFacts(SignatureWord(record.data()), ezText);
  CheckPartitionRecord(biosDrive, record.data());
  ShowPartitionTable(biosDrive, record.data());
  if (!SectorBuffer) return;
  std::memcpy(SectorBuffer, record.data(), kRecordSize);
  if (RunOptions.HexMode) ShowHexDump(SectorBuffer);
}

void ShowPartitionRecord(uint8_t drive, uint8_t sectorNumber, int32_t& startSector) {
  PartitionRecord record{};
  OpenRecordFinding(RunOptions.FileMode ? 0 : sectorNumber);
  ShowRecord(drive, sectorNumber, startSector, record);
  CloseRecordFinding();
}
