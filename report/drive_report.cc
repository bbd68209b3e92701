// The drive geometry line and the partition table report.
#include "report/drive_report.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "console/hex_dump.h"
#include "console/prompts.h"
#include "disk/bios_disk.h"
#include "layout/mbr.h"
#include "numtext/big_number.h"
#include "numtext/number_format.h"
#include "platform/api/screen.h"
#include "report/findings.h"
#include "run/run_state.h"

namespace {

// Turns a drive table record and a 512-byte partition record into the coloured geometry line and
// the table blocks, and hands the same values to the findings while they are printed. Both reports
// find their drive through one bounds-checked lookup, so an unknown drive number yields an empty
// record. Type codes are named by a linear search. The findings keep these notes just while a
// record is open, so a caller that wants them opens one first. Redirected output changes the
// spacing and pauses, not the fields.
struct TypeName {
  uint8_t code;
  const char* name;
};

const TypeName kTypeNames[] = {
    {0x00, "Empty - Not Occupied"},
    {0x01, "DOS, Primary Partition (12-bit FAT, <16MB)"},
    {0x02, "XENIX root"},
    {0x03, "XENIX usr"},
    {0x04, "DOS, Primary Partition (16-bit FAT, >=16MB and <32MB)"},
    {0x05, "DOS 3.3+, Extended Partition"},
    {0x06, "DOS, Primary Partition (16-bit FAT, >32MB)"},
    {0x07, "OS/2 HPFS, Win NTFS, QNX, or Adv UNIX etc  (NTFS??" "?)"},
    {0x08, "AIX - boot"},
    {0x09, "AIX - data, Coherent"},
    {0x0A, "OS/2 Boot Manager "},
    {0x10, "OPUS"},
    {0x12, "Compaq diagnostics partition"},
    {0x40, "VENIX 80286"},
    {0x50, "Ontrack Disk Manager read-only DOS partition"},
    {0x51, "Ontrack Disk Manager read/write DOS partition"},
    {0x52, "CPM, Microport System V/386"},
    {0x54, "Ontrack Disk Manager non-DOS partition"},
    {0x55, "Micro House EZ-Drive non-DOS partition"},
    {0x56, "Golden Bow Vfeature partition"},
    {0x61, "Storage Dimensions SpeedStor partition?"},
    {0x63, "UNIX - AT&T System V/386"},
    {0x64, "Novell NetWare 286"},
    {0x65, "Novell NetWare 386"},
    {0x75, "PC/IX IBM"},
    {0x80, "Minix (v1.4a and earlier)"},
    {0x81, "Minix (v1.4b and later), Linux"},
    {0x82, "Linux swap partition"},
    {0x83, "Linux native file system"},
    {0x93, "Amoeba file system"},
    {0x94, "Amoeba bad block table?"},
    {0xDB, "Digital Research CPM-86, Concurrent DOS"},
    {0xE1, "SpeedStor 12-bit FAT extended partition"},
    {0xE3, "DOS read-only"},
    {0xE4, "SpeedStor 16-bit FAT extended partition"},
    {0xF2, "2nd DOS partition?, some OEM customized DOS"},
    {0xF4, "SpeedStor, large partitions?"},
    {0xFE, "Lan Step, SpeedStor, partitions over 1024 cyl?"},
    {0xFF, "UNIX bad block table partition"},
};

// A position from its head and packed cylinder-sector word.
ChsFinding Position(uint8_t head, uint16_t cylSec) {
  ChsFinding p;
  p.head = head;
  // Fills sector and cylinder by reference from the packed word: the low six bits are the sector,
  // the other ten the cylinder, so FFFFh gives cylinder 1023, sector 63.
  UnpackCylSec(cylSec, p.sector, p.cylinder);
  return p;
}

// Cylinder:4, two blanks, head:2, one blank, sector:3.
std::string ChsText(const ChsFinding& p) {
  // The widths are minimums: head 255 takes three columns and moves the sector one to the right.
  return PadLeft(std::to_string(p.cylinder), 4) + "  " + PadLeft(std::to_string(p.head), 2) + " " +
         PadLeft(std::to_string(p.sector), 3);
}

// The grouped byte count of `sectors` 512-byte sectors.
std::string BytesText(int32_t sectors) {
  // The product goes into a double because it can pass 32 bits: 16,450,560 sectors are
  // 8,422,686,720 bytes.
  double bytes = 0;
  ExactProduct(sectors, 512, bytes);
  return RealGrouped(bytes);
}

}  // namespace

const char* PartitionTypeName(uint8_t code) {
  for (const TypeName& t : kTypeNames)
    if (t.code == code) return t.name;
  return "Unknown";
}

const DriveRecord& BiosDriveRecord(uint8_t biosDrive) {
  // Static, so the returned reference stays valid after the call.
  static const DriveRecord kNone{};
  // Subtracting as int lets a number below 80h go negative and fail the range test: 7Fh gives -1.
  int index = biosDrive - 0x80;
  return (index >= 0 && index < kDriveTableSize) ? DriveTable[index] : kNone;
}

void ShowDriveGeometry(uint8_t biosDrive) {
  const DriveRecord& d = BiosDriveRecord(biosDrive);
  pc::WriteLn();
  pc::SetTextAttr(0x1B);
  pc::Write(" Drive : " + std::to_string(d.BiosDrive - 0x80) + " ");
  pc::SetTextAttr(0x4E);
  // The table holds the last cylinder and head, counted from 0, so one is added to each. Sectors
  // count from 1, so the last number is already the count: 1022, 15, 63 prints as 1023, 16, 63.
  pc::Write(" BIOS CHS : " + PadLeft(std::to_string(d.BiosLastCylinder + 1), 4) + "  " +
            PadLeft(std::to_string(d.BiosLastHead + 1), 2) + " " + PadLeft(std::to_string(d.BiosSectors), 3));
  int32_t capacity = BiosCapacity(d);
  NoteGeometry(d, static_cast<uint32_t>(capacity));
  double bytes = 0;
  ExactProduct(capacity, 512, bytes);
  pc::Write("  =  " + RealGrouped(bytes) + " bytes");
  // MB here means 1,000,000 bytes: 527,966,208 bytes print as 528.0 MB.
  pc::Write(" (" + DecimalText(bytes / 1000000.0, 1) + " MB) ");
  pc::SetTextAttr(0x0F);
  pc::WriteLn();
}

void ShowPartitionTable(uint8_t biosDrive, const uint8_t* record) {
  PartitionRecord copy{};
  std::copy(record, record + kRecordSize, copy.begin());
  // Zero means there is nothing to compare with, either in file mode or for a drive without
  // geometry.
  int32_t capacity = RunOptions.FileMode ? 0 : BiosCapacity(BiosDriveRecord(biosDrive));
  for (int i = 1; i <= kEntryCount; ++i) {
    const uint8_t* e = EntryAt(copy.data(), i);
    uint8_t type = PartitionType(e);
    // Entry 1 is shown even when empty, so an empty table still prints one block.
    if (i > 1 && type == 0) continue;
    // On the screen the pause replaces the empty line before entry 3. Empty entries were skipped
    // above, so types 6, 0, 0, 82h reach entry 4 without this pause. The second condition leaves
    // out the empty line just for an empty entry 1 on the screen.
    if (!pc::OutputRedirected() && i == 3)
      PressAnyKey();
    else if (type != 0 || pc::OutputRedirected())
      pc::WriteLn();
    pc::Write("     ");
    pc::SetTextAttr(0x5F);
    pc::Write(" Partition # : " + std::to_string(i) + " ");
    pc::SetTextAttr(0x0F);
    pc::WriteLn();
    // The entry as shown, noted for the findings as it is printed.
    EntryFinding f;
    f.index = i;
    f.bootIndicator = BootIndicator(e);
    f.type = type;
    f.typeName = PartitionTypeName(type);
    f.start = Position(StartHead(e), StartCylSec(e));
    f.end = Position(EndHead(e), EndCylSec(e));
    // The findings keep the unsigned value, while the report prints it signed: FFFFFFFFh is noted
    // as 4,294,967,295 and shown as -1.
    f.relativeStart = static_cast<uint32_t>(RelativeStart(e));
    f.sectorCount = static_cast<uint32_t>(SectorCount(e));
    pc::WriteLn("   Partition Type : " + HexByte(type) + "h - " + f.typeName);
    pc::WriteLn(std::string("    Active Status : ") + (f.bootIndicator == kActiveIndicator ? "YES" : "NO"));
    pc::WriteLn("        Start CHS : " + ChsText(f.start));
    pc::WriteLn("          End CHS : " + ChsText(f.end));
    pc::WriteLn("   Sectors offset : " + GroupedNumber(RelativeStart(e)));
    int32_t count = SectorCount(e);
    pc::Write("Number of Sectors : " + GroupedNumber(count) + "  =  " + BytesText(count) + " bytes");
    // A drive without geometry has no capacity to compare with: no share is shown.
    if (!RunOptions.FileMode && capacity != 0) {
      // The signed count is used, so a count of 80000000h gives a negative share.
      double share = static_cast<double>(count) / static_cast<double>(capacity) * 100.0;
      std::string shareText = DecimalText(share, 1);
      pc::Write(" (" + shareText + "% of bios)");
      f.hasShare = true;
      // Parsed back from the rounded text so that the noted share equals the printed one: 99.9,
      // not 99.896.
      f.sharePercent = std::strtod(shareText.c_str(), nullptr);
    }
    pc::WriteLn();
    // Stores a copy, so it must follow the share fields being set.
    NoteEntry(f);
  }
  PressAnyKey();
}
