// The partition record diagnostics: each fault found is a "PROBLEM: "
// paragraph followed by a pause; some faults withdraw a pending WRITE.
#include "report/diagnostics.h"

#include <initializer_list>
#include <string>

#include "console/prompts.h"
#include "disk/bios_disk.h"
#include "layout/mbr.h"
#include "numtext/big_number.h"
#include "numtext/number_format.h"
#include "platform/api/screen.h"
#include "report/drive_report.h"
#include "report/findings.h"
#include "run/run_state.h"

namespace {

const char* const kIndent = "         ";  // continuation lines: 9 spaces

// A line of the problem paragraph being printed.
void ParagraphLine(const std::string& line) {
  pc::WriteLn(line);
  NoteProblemLine(line);
}

// Prints one problem paragraph of rule `rule` (named `id` in the findings):
// the first line after "PROBLEM: ", then the continuation lines indented by
// 9 spaces. `entry` is the entry the paragraph names, 0 for none.
void ProblemText(int rule, const char* id, int entry, const std::string& first,
                 std::initializer_list<std::string> more = {}) {
  BeginProblem(rule, id, entry);
  ParagraphLine("PROBLEM: " + first);
  for (const std::string& line : more) ParagraphLine(kIndent + line);
}

// Decimal megabytes of `sectors` 512-byte sectors, two decimals.
std::string MegabyteText(int32_t sectors) {
  double bytes = 0;
  ExactProduct(sectors, 512, bytes);
  return DecimalText(bytes / 1000000.0, 2);
}

// Sector and cylinder of a packed cylinder-sector word.
struct Position {
  uint8_t sector = 0;
  uint16_t cylinder = 0;
};
Position Unpacked(uint16_t cylSec) {
  Position p;
  UnpackCylSec(cylSec, p.sector, p.cylinder);
  return p;
}

// The notice for a table with no entry in use; not a problem.
void ShowEmptyTableNotice() {
  pc::WriteLn();
  pc::WriteLn("Partition table appears to be undefined and clear of data. If this is a");
  pc::WriteLn("new installation, use SETUP on Installation Disk #1; DOS FDISK and FORMAT");
  pc::WriteLn("can also be used to prepare the drive.  If this is not a new installation,");
  pc::WriteLn("Pirkel may be used to rebuild active primary DOS partition. See Pirkel");
  pc::WriteLn("text file for information about building a partition record.");
  pc::WriteLn();
}

}  // namespace

bool CheckPartitionRecord(uint8_t biosDrive, const uint8_t* record) {
  RunOptionsRecord& o = RunOptions;
  const DriveRecord& d = BiosDriveRecord(biosDrive);
  bool clean = true;
  pc::SetTextAttr(15);
  // Every problem paragraph ends the same way.
  auto problem = [&]() {
    clean = false;
    PressAnyKey();
  };

  // Rule 1: no entry in use.
  bool allEmpty = true;
  for (int n = 1; n <= kEntryCount; ++n)
    if (PartitionType(EntryAt(record, n)) != 0) allEmpty = false;
  if (allEmpty) {
    ShowEmptyTableNotice();
    NoteTableClear();
    o.TableClear = true;
  }
  if (o.TableClear) return clean;

  // Rule 2: the entries together hold more than the BIOS capacity.
  if (!o.FileMode) {
    int32_t capacity = BiosCapacity(d);
    uint32_t sum = 0;
    for (int n = 1; n <= kEntryCount; ++n) sum += static_cast<uint32_t>(SectorCount(EntryAt(record, n)));
    int32_t total = static_cast<int32_t>(sum);
    if (capacity < total) {
      ProblemText(2, "larger-than-bios", 0, "Partition is defined larger than the current BIOS support.",
                  {"The Partition record calls for " + MegabyteText(total) + " MBytes, however,",
                   "the BIOS Int13 shows only " + MegabyteText(capacity) + " MBytes are supported."});
      problem();
      o.WriteRequested = false;
      o.PartitionsFitBios = false;
    }
  }

  // Rule 3: the signature.
  if (SignatureWord(record) != kRecordSignature) {
    ProblemText(3, "missing-signature", 0, "Partition record is missing a valid AA55h signature (also", {"known as the \"magic number\")."});
    problem();
    o.WriteRequested = false;
  }

  // Rule 4: entry 1 starts elsewhere than 0-1-1 (expected on Disk Manager installations).
  const uint8_t* first = EntryAt(record, 1);
  if (StartHead(first) != 1 || StartCylSec(first) != 0x0001) {
    if (!o.DiskManagerPartitionSeen) {
      ProblemText(4, "abnormal-start", 1, "Partition #1 starting location is abnormal or undefined.",
                  {"Typical partitions begin on Cylinder 0, Head 1, Sector 1."});
      problem();
    }
    o.WriteRequested = false;
  }

  // Rule 5: the first entry that ends below its start cylinder.
  for (int n = 1; n <= kEntryCount; ++n) {
    const uint8_t* e = EntryAt(record, n);
    if (Unpacked(EndCylSec(e)).cylinder < Unpacked(StartCylSec(e)).cylinder) {
      ProblemText(5, "end-before-start", n, "Partition #" + std::to_string(n) + " shows an End Cylinder that is lower than",
                  {"the Start Cylinder.  This table entry is corrupt."});
      problem();
      o.WriteRequested = false;
      break;
    }
  }

  // Rule 6: the first entry that starts on cylinder 1023 or above.
  for (int n = 1; n <= kEntryCount; ++n) {
    if (Unpacked(StartCylSec(EntryAt(record, n))).cylinder >= 1023) {
      ProblemText(6, "start-cylinder-too-high", n, "Partition #" + std::to_string(n) + " Start Cylinder is too high (>1023).");
      problem();
      o.WriteRequested = false;
      break;
    }
  }

  // Rule 7: entry 1 does not start right after the first track.
  if (!o.FileMode && static_cast<uint32_t>(RelativeStart(first)) != uint32_t{d.BiosSectors}) {
    ProblemText(7, "offset-not-track", 1, "Partition #1 Sector Offset not equal to BIOS Sectors per Track", {"setting."});
    if (o.Ez2LbaRequested) {
      ParagraphLine("");
      ParagraphLine(std::string(kIndent) + "(This is expected while converting from EZ-Drive to Logical Block");
      ParagraphLine(std::string(kIndent) + "Address (LBA) mode support.)");
    }
    if (o.DiskManagerPartitionSeen || o.DiskManagerInMemory)
      ParagraphLine("(This is expected from some Disk Manager intallations.)");
    problem();
  }

  // Rules 8 and 9: the active flags.
  int active = 0;
  for (int n = 1; n <= kEntryCount; ++n)
    if (BootIndicator(EntryAt(record, n)) == kActiveIndicator) ++active;
  if (active == 0 && biosDrive == 0x80) {
    ProblemText(8, "no-active-partition", 0, "No partition marked as Active boot partition; requires boot from",
                {"floppy drive.  Many systems will give \"System Halted No ROM Basic\"",
                 "error message if direct hard drive boot attempted."});
    if (o.EzDriveInMemory) {
      ParagraphLine("");
      ParagraphLine(std::string(kIndent) + "EZ-Drive systems will show a \"Part Err\" message.  Use the Control");
      ParagraphLine(std::string(kIndent) + "key boot method to boot the system and then use FDisk to set the");
      ParagraphLine(std::string(kIndent) + "partition status active. Pirkel may also be used for this purpose.");
      ParagraphLine(std::string(kIndent) + "See Pirkel.txt for command options.");
    }
    problem();
  }
  if (active >= 2) {
    ProblemText(9, "several-active-partitions", 0, "More than one partition marked as Active boot partition.");
    problem();
    o.WriteRequested = false;
  }

  // Rule 10: the last entry in use that names sector 0.
  int zeroSector = 0;
  for (int n = 1; n <= kEntryCount; ++n) {
    const uint8_t* e = EntryAt(record, n);
    if (PartitionType(e) != 0 && (Unpacked(StartCylSec(e)).sector == 0 || Unpacked(EndCylSec(e)).sector == 0))
      zeroSector = n;
  }
  if (zeroSector != 0) {
    ProblemText(10, "sector-zero", zeroSector, "Partition #" + std::to_string(zeroSector) + " references a sector number 0 (zero).",
                {"This is invalid and must be in the range of 1 to 63."});
    problem();
    o.WriteRequested = false;
  }
  return clean;
}
