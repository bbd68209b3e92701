// SYS: makes the first DOS partition bootable from the system files of the
// floppy in A:. The files are copied through DOS; the boot record's drive
// number and the first root directory entries are then set through the BIOS.
#include "maint/make_bootable.h"

#include <algorithm>
#include <string>

#include "disk/bios_disk.h"
#include "files/file_copy.h"
#include "files/file_error.h"
#include "files/record_file.h"
#include "layout/boot_sector.h"
#include "layout/mbr.h"
#include "maint/set_active.h"
#include "maint/write_safeguards.h"
#include "platform/api/dos.h"
#include "platform/api/screen.h"
#include "report/boot_record.h"
#include "report/drive_report.h"
#include "run/run_reports.h"

namespace {

// The physical drive number and the byte after it, taken as one word.
constexpr int kDriveNumber = kBootPhysicalDrive;

// The root directory search never goes beyond this many sectors.
constexpr int32_t kMaxRootSearch = 31;
constexpr int kDirEntrySize = 32;
constexpr int kDirEntriesPerSector = 16;

std::string StripBlanks(const uint8_t* field, int size) {
  std::string s;
  for (int i = 0; i < size; ++i)
    if (field[i] != ' ') s += static_cast<char>(field[i]);
  return s;
}

// A system file name of the boot record: the name without its blanks, ".",
// and the extension as it stands.
std::string SystemFileName(const uint8_t* field) {
  return StripBlanks(field, 8) + "." + std::string(reinterpret_cast<const char*>(field + 8), 3);
}

// The name of a directory entry as the system file names are compared to it.
std::string DirectoryEntryName(const uint8_t* entry) { return StripBlanks(entry, 8) + "." + StripBlanks(entry + 8, 3); }

bool WriteDriveSector(uint8_t drive, int32_t sectorNumber, const uint8_t* buffer) {
  uint16_t cylinder = 0;
  uint8_t head = 0, sector = 0;
  return LbaToChs(drive, sectorNumber, cylinder, head, sector) &&
         WriteSector(static_cast<uint8_t>(0x80 + drive), head, PackCylSec(sector, cylinder), buffer);
}

// Puts the entry of `name` at place `slot` (1 or 2) of the root directory's
// first sector R, exchanging it with the entry there. The search covers the
// root directory's own sectors, at most 31 of them.
bool UpdateRootEntry(uint8_t drive, int32_t root, int32_t rootSectors, const std::string& name, int slot) {
  PartitionRecord first{}, later{};
  if (!ReadBootSector(drive, root, first.data())) return false;
  uint8_t* slotEntry = first.data() + (slot - 1) * kDirEntrySize;
  const int32_t searched = rootSectors < kMaxRootSearch ? rootSectors : kMaxRootSearch;
  for (int32_t n = 0; n < searched; ++n) {
    uint8_t* sector = first.data();
    if (n > 0) {
      if (!ReadBootSector(drive, root + n, later.data())) return false;
      sector = later.data();
    }
    for (int i = 0; i < kDirEntriesPerSector; ++i) {
      uint8_t* entry = sector + i * kDirEntrySize;
      if (DirectoryEntryName(entry) != name) continue;
      // The two entries change places, all 32 bytes of each.
      uint8_t held[kDirEntrySize];
      std::copy(entry, entry + kDirEntrySize, held);
      std::copy(slotEntry, slotEntry + kDirEntrySize, entry);
      std::copy(held, held + kDirEntrySize, slotEntry);
      if (!WriteDriveSector(drive, root, first.data()) ||
          (n > 0 && !WriteDriveSector(drive, root + n, later.data()))) {
        pc::WriteLn("Error updating Root Directory!");
        return false;
      }
      return true;
    }
  }
  pc::WriteLn();
  pc::WriteLn("Unable to fully SYS the drive.  Use the actual SYS.COM that came");
  pc::WriteLn("with your DOS to accomplish the task.");
  pc::WriteLn();
  return false;
}

}  // namespace

void MakeDriveBootable(uint8_t drive) {
  const uint8_t biosDrive = static_cast<uint8_t>(0x80 + drive);
  pc::SetTextAttr(0x0F);
  PartitionRecord record{};
  if (!ReadSector(biosDrive, 0, 1, record.data())) {
    ReportSector1ReadError(drive);
    return;
  }
  pc::WriteLn();
  bool anyActive = false;
  for (int n = 1; n <= kEntryCount; ++n)
    if (BootIndicator(EntryAt(record.data(), n)) == kActiveIndicator) anyActive = true;
  pc::WriteLn(anyActive ? "Active partition found." : "No active partition found, drive not bootable.");

  const uint8_t type = PartitionType(EntryAt(record.data(), 1));
  if (!IsBootableType(type)) {
    pc::WriteLn(type == 0x05 ? "Extended partition type cannot be bootable." : "Cannot sys non-DOS operating systems.");
    pc::WriteLn();
    ReportNothingDone();
    return;
  }

  // The boot record is taken at the first sector of head 1.
  const int32_t start = BiosDriveRecord(biosDrive).BiosSectors;
  PartitionRecord boot{};
  bool readOk = ReadBootSector(drive, start, boot.data());
  pc::WriteLn();
  bool valid = readOk && IsValidBootSector(biosDrive, boot.data());
  pc::WriteLn(std::string("DOS boot record is ") + (valid ? "" : "not ") + "valid using bios sector number " +
              std::to_string(start));
  if (!valid) {
    pc::WriteLn();
    ReportNothingDone();
    return;
  }

  const std::string firstFile = SystemFileName(boot.data() + kBootFirstSystemName);
  const std::string secondFile = SystemFileName(boot.data() + kBootSecondSystemName);
  pc::WriteLn("System files from DBR : " + firstFile + "  " + secondFile);
  const std::string letter(1, static_cast<char>('C' + drive));
  pc::WriteLn();

  // The files go to the volume that entry 1 points to, the boot record and
  // the directory to sectors counted from S: both must be the same sectors.
  const int32_t relative = RelativeStart(EntryAt(record.data(), 1));
  const auto hidden = static_cast<int32_t>(BootHiddenSectors(boot.data()));
  if (relative != start || hidden != start) {
    pc::WriteLn("Partition 1 starts at sector " + std::to_string(relative) + " and its boot record counts " +
                std::to_string(hidden) + " hidden sectors;");
    pc::WriteLn("the boot record at sector " + std::to_string(start) + " is not that of drive " + letter + ":.");
    pc::WriteLn();
    ReportNothingDone();
    return;
  }

  const int32_t root = static_cast<int32_t>(static_cast<uint32_t>(hidden) + BootReservedSectors(boot.data()) +
                                            uint32_t{BootFatCopies(boot.data())} * BootSectorsPerFat(boot.data()));
  const int32_t rootSectors = (BootRootEntries(boot.data()) + kDirEntriesPerSector - 1) / kDirEntriesPerSector;
  PartitionRecord first{};
  if (ReadBootSector(drive, root, first.data()) && DirectoryEntryName(first.data()) == firstFile &&
      DirectoryEntryName(first.data() + kDirEntrySize) == secondFile) {
    pc::WriteLn("Files are in order.");
    pc::Write("Do you still want to sys the drive? YES/N ");
    if (!ConfirmTypedYes(2)) return;
    pc::WriteLn();
  }

  if (!FileExists("A:\\COMMAND.COM")) {
    pc::WriteLn("Cannot find A:\\COMMAND.COM file required to make the drive bootable.");
    pc::WriteLn();
    ReportNothingDone();
    return;
  }
  pc::WriteLn("A:\\COMMAND.COM found. Bootable floppy");

  pc::DosFound found;
  for (uint16_t e = pc::DosFindFirst("A:\\*.*", 0x3F, found); e == 0; e = pc::DosFindNext(found)) {
    if (!(found.attr & pc::kAttrSystem)) continue;
    pc::Write(found.name + "  ");
    const std::string target = letter + ":\\" + found.name;
    if (FileExists(target))
      if (uint16_t error = pc::DosSetAttributes(target, pc::kAttrArchive)) ReportDosFileError(error, "set attributes");
    ReportCopyResult(CopyFile("A:\\" + found.name, target));
  }
  pc::Write("COMMAND.COM  ");
  ReportCopyResult(CopyFile("A:\\COMMAND.COM", letter + ":\\COMMAND.COM"));

  if (!ReadBootSector(drive, start, boot.data())) return;
  if (Get16(boot.data() + kDriveNumber) != 0x0080) {
    boot[kDriveNumber] = 0x80;
    boot[kDriveNumber + 1] = 0x00;
    if (!WriteDriveSector(drive, start, boot.data())) {
      pc::WriteLn("Error updating DOS Boot Record!");
      return;
    }
  }
  if (!UpdateRootEntry(drive, root, rootSectors, firstFile, 1)) return;
  if (!UpdateRootEntry(drive, root, rootSectors, secondFile, 2)) return;
  pc::WriteLn();
}
