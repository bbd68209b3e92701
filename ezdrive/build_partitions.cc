// B, BEZ and BEZ7: a new partition record for the selected drive. B makes one
// primary DOS partition from cylinder 0, head 1 (sized by the boot record found
// there, or by the BIOS geometry) and an extended entry for the rest; BEZ makes
// an EZ-Drive installation whose second step is a B run with the overlay loaded.
#include "ezdrive/build_partitions.h"

#include <cstring>
#include <string>

#include "console/line_input.h"
#include "console/prompts.h"
#include "disk/ata_identify.h"
#include "disk/bios_disk.h"
#include "ezdrive/ez_config.h"
#include "ezdrive/ez_tool.h"
#include "ezdrive/ez_version.h"
#include "layout/mbr.h"
#include "maint/boot_loader.h"
#include "maint/write_safeguards.h"
#include "numtext/number_format.h"
#include "platform/api/screen.h"
#include "report/boot_record.h"
#include "report/display_run.h"
#include "run/run_reports.h"
#include "run/run_state.h"

namespace {

// Total-sectors fields of a DOS boot record's parameter block.
constexpr int kBootTotalSectors16 = 19;
constexpr int kBootTotalSectors32 = 32;

// A new record: the built-in loader for B, zeros for an EZ-Drive record,
// an empty table and the signature.
PartitionRecord RecordSkeleton(bool withBootCode) {
  PartitionRecord rec{};
  if (withBootCode) std::memcpy(rec.data(), MasterBootTemplate, kBootCodeSize);
  Put16(rec.data() + kSignatureOffset, kRecordSignature);
  return rec;
}

// A record shown as the build's own, not as a drive's.
void ShowBuiltRecord(uint8_t drive, const PartitionRecord& rec, uint8_t sectorNumber) {
  std::memcpy(SectorBuffer, rec.data(), kRecordSize);
  RunOptions.FileMode = true;
  RunOptions.RecordFileName = "Build Partn";
  int32_t unused = 0;
  ShowPartitionRecord(drive, sectorNumber, unused);
}

// The STOP question before each write; false (after "Nothing done....") on
// anything but a typed YES.
bool ConfirmRecordWrite(uint8_t drive) {
  pc::WriteLn();
  ShowStopLabel(0x4F);
  pc::Write(" Do you want to write this Drive " + std::to_string(drive) + " partition record? (YES/N) ");
  return ConfirmTypedYes();
}

// A write of cylinder 0, head 0, sector `sector`; false after the write advice.
bool WriteFirstTrackSector(uint8_t biosDrive, uint8_t sector, const PartitionRecord& rec) {
  if (WriteSector(biosDrive, 0, sector, rec.data())) return true;
  ReportWriteProblem();
  return false;
}

void TotalSectorsLine(int32_t total) {
  pc::WriteLn("     Total Sectors : " + GroupedNumber(total) + " (available from this translation.)");
}

// The size, in sectors, that a DOS boot record's parameter block gives.
int32_t BootRecordSize(const uint8_t* boot) {
  uint16_t small = Get16(boot + kBootTotalSectors16);
  if (small != 0) return small;
  return static_cast<int32_t>(Get32(boot + kBootTotalSectors32));
}

// True when a partition of `size` sectors that starts at cylinder 0, head 1
// ends on the last head and sector of a cylinder inside the BIOS geometry:
// the only sizes whose entry the build can describe exactly.
bool EndsOnCylinder(const DriveRecord& d, int32_t size) {
  const int64_t track = d.BiosSectors;
  const int64_t cylinder = track * (int64_t{d.BiosLastHead} + 1);
  if (track == 0 || size <= 0) return false;
  const int64_t end = int64_t{size} + track;
  return end % cylinder == 0 && end <= BiosCapacity(d);
}

}  // namespace

void AutoDetectDrives(uint8_t biosDrive, uint16_t& lastCylinder, uint8_t& heads, uint8_t& sectors,
                      int32_t& total) {
  const uint8_t index = static_cast<uint8_t>(biosDrive - 0x80);
  pc::SetTextAttr(0x0F);
  pc::WriteLn("Auto-detecting the system drives ...");
  pc::WriteLn();
  if (ScanDrivePositions(total)) return;
  pc::WriteLn();
  pc::Write("   ");
  pc::SetTextAttr(0x5F);
  pc::Write(" Target Drive " + std::to_string(index) + " : ");
  pc::SetTextAttr(0x0F);
  pc::WriteLn();
  pc::WriteLn();
  const DriveRecord& d = DriveTable[index];
  pc::WriteLn("             Model : " + std::string(d.Model, sizeof d.Model));
  pc::WriteLn("         Cylinders : " + std::to_string(d.DefaultCylinders));
  pc::WriteLn("             Heads : " + std::to_string(d.DefaultHeads));
  pc::WriteLn("           Sectors : " + std::to_string(d.DefaultSectors));
  pc::WriteLn();
  ComputeTranslation(index, lastCylinder, heads, sectors, total);
  TotalSectorsLine(total);
}

void EnterTranslationManually(uint8_t biosDrive, uint16_t& lastCylinder, uint8_t& heads, uint8_t& sectors,
                              int32_t& total) {
  const uint8_t index = static_cast<uint8_t>(biosDrive - 0x80);
  DriveRecord& d = DriveTable[index];
  pc::SetTextAttr(0x0F);
  pc::WriteLn();
  pc::WriteLn("Enter the drive's default translation parameters manually...");
  pc::WriteLn();
  // Only the low bits of each number are kept, as the record's fields hold them.
  pc::Write("    Cylinders : ");
  d.DefaultCylinders = static_cast<uint16_t>(ReadNumber());
  pc::WriteLn();
  pc::Write("        Heads : ");
  d.DefaultHeads = static_cast<uint8_t>(ReadNumber());
  pc::WriteLn();
  pc::Write("      Sectors : ");
  d.DefaultSectors = static_cast<uint8_t>(ReadNumber());
  pc::WriteLn();
  pc::WriteLn();
  ComputeTranslation(index, lastCylinder, heads, sectors, total);
  TotalSectorsLine(total);
}

void ShowEzInstructions(uint8_t drive) {
  auto marked = [](const char* before, const char* word, const char* after) {
    pc::Write(before);
    pc::SetTextAttr(0x1F);
    pc::Write(word);
    pc::SetTextAttr(0x0F);
    pc::WriteLn(after);
  };
  pc::WriteLn();
  pc::SetTextAttr(0x4F);
  pc::Write(" PLEASE read carefully: ");
  pc::SetTextAttr(0x0F);
  pc::WriteLn();
  pc::WriteLn("Pirkel has completed writing the non-DOS first sector partition.");
  pc::WriteLn("Since multiple partitions may be involved, recreating the second sector DOS");
  pc::WriteLn("partition needs to be taken in steps.  First we need to write out an empty");
  pc::WriteLn("partition table, then reboot and start working on the second sector partition");
  pc::WriteLn("record WITH the EZ-Drive code in memory.  To do this:");
  pc::WriteLn("   1. Let Pirkel write out the empty DOS partition record, reboot and keep");
  pc::WriteLn("      the floppy drive OPEN.");
  pc::WriteLn("   2. Press the CONTROL Key when prompted (right after the speaker beep, if");
  marked("      you press the Control Key too late, you will see ", "PART ERR", " under the");
  pc::WriteLn("      blue EZ-Drive banner)");
  pc::WriteLn("   3. Verify that you see the blue EZ-Drive banner on the screen");
  marked("   4. If all correct you will see ", "INSERT BOOT DISK", "");
  pc::WriteLn("   5. Boot to A: and run PIRKEL " + std::to_string(drive) + " B");
  PressAnyKey();
}

void BuildPartitions(uint8_t drive) {
  const uint8_t biosDrive = static_cast<uint8_t>(0x80 + drive);
  DriveRecord& d = DriveTable[drive];
  const bool ez = RunOptions.BuildEzDrive;
  const int32_t capacity = BiosCapacity(d);
  pc::WriteLn();
  pc::SetTextAttr(0x0F);
  if (GuardDiskManagerSignature()) return;
  if (!SectorBuffer) return;

  PartitionRecord rec = RecordSkeleton(!ez);
  uint8_t* e1 = EntryAt(rec.data(), 1);
  e1[kEntryBootIndicator] = kActiveIndicator;
  e1[kEntryStartHead] = 1;
  Put16(e1 + kEntryStartCylSec, PackCylSec(1, 0));

  // Where entry 1 ends.
  uint16_t endCylinder = d.BiosLastCylinder;
  uint8_t endHead = d.BiosLastHead, endSector = d.BiosSectors;
  if (!ez) {
    uint8_t boot[kRecordSize];
    if (!ReadSector(biosDrive, 1, PackCylSec(1, 0), boot)) {
      pc::WriteLn("Error reading DOS Boot Record!");
      return;
    }
    if (IsValidBootSector(biosDrive, boot)) {
      const int32_t size = BootRecordSize(boot);
      if (size > capacity) {
        pc::WriteLn("A valid DOS boot record was found with a size of " + GroupedNumber(size) + " sectors.");
        pc::WriteLn("The current BIOS settings only support " + GroupedNumber(capacity) +
                    " sectors. Unsafe to proceed.");
        pc::WriteLn();
        ReportNothingDone();
        PressAnyKey();
        return;
      }
      // Any other size would give an entry that misses part of the file
      // system, or runs past it; such a record is not built.
      if (size != 0 && !EndsOnCylinder(d, size)) {
        pc::WriteLn("A valid DOS boot record was found with a size of " + GroupedNumber(size) + " sectors.");
        pc::WriteLn("That is not a whole number of cylinders after the first track. Unsafe to proceed.");
        pc::WriteLn();
        ReportNothingDone();
        PressAnyKey();
        return;
      }
      if (!LbaToChs(drive, size + d.BiosSectors - 1, endCylinder, endHead, endSector)) {
        endCylinder = 0;
        endHead = endSector = 0;
      }
    } else {
      pc::WriteLn("Unable to locate a valid DOS boot record using " + std::to_string(d.BiosSectors) +
                  " sectors per track.");
      pc::WriteLn("Do you want to build a single primary partition using the capacity");
      pc::Write("supported by the bios? (YES/N) ");
      if (!ConfirmTypedYes(2)) return;
      pc::WriteLn();
    }
  }
  e1[kEntryEndHead] = endHead;
  Put16(e1 + kEntryEndCylSec, PackCylSec(endSector, endCylinder));
  Put32(e1 + kEntryRelativeStart, endSector);
  // 32-bit products, as the entry holds them.
  const uint32_t through = (uint32_t{endCylinder} + 1) * (uint32_t{endHead} + 1) * endSector;
  int32_t count = static_cast<int32_t>(through - endSector);

  if (ez) {
    pc::WriteLn();
    pc::SetTextAttr(0x1B);
    pc::Write(" Build a Micro House EZ-Drive non-DOS partition: ");
    pc::SetTextAttr(0x0F);
    pc::WriteLn();
    pc::WriteLn();
    AutoDetectDrives(biosDrive, d.TranslatedLastCylinder, d.TranslatedHeads, d.TranslatedSectors, count);
    pc::Write("Are these parameters correct? (Y/N) ");
    const char answer = AskYesNo();
    if (answer == kEsc) {
      // Nothing is written yet: Esc leaves the drive as it is.
      ReportNothingDone();
      return;
    }
    if (answer == 'N') {
      pc::WriteLn();
      EnterTranslationManually(biosDrive, d.TranslatedLastCylinder, d.TranslatedHeads, d.TranslatedSectors,
                               count);
    }
    if (d.TranslatedHeads < 32) {
      pc::WriteLn();
      pc::WriteLn("PROBLEM: This drive is too small to require using EZ-Drive");
      count = 0;
    }
  }
  // A typed geometry can wrap the 32-bit total below zero: no such entry is made.
  if (count <= 0) {
    pc::WriteLn("Total sectors cannot be 0.");
    ReportNothingDone();
    PressAnyKey();
    return;
  }
  Put32(e1 + kEntrySectorCount, static_cast<uint32_t>(count));
  e1[kEntryType] = ez ? 0x55 : count >= 65536 ? 0x06 : 0x04;
  if (!ez && capacity - d.BiosSectors > count) {
    // The rest of the drive, from the next cylinder to the end of the BIOS geometry.
    uint8_t* e2 = EntryAt(rec.data(), 2);
    const uint32_t start = static_cast<uint32_t>(RelativeStart(e1)) + static_cast<uint32_t>(count);
    e2[kEntryStartHead] = 0;
    Put16(e2 + kEntryStartCylSec, PackCylSec(1, static_cast<uint16_t>(endCylinder + 1)));
    e2[kEntryType] = 0x05;
    e2[kEntryEndHead] = d.BiosLastHead;
    Put16(e2 + kEntryEndCylSec, PackCylSec(d.BiosSectors, d.BiosLastCylinder));
    Put32(e2 + kEntryRelativeStart, start);
    Put32(e2 + kEntrySectorCount, static_cast<uint32_t>(capacity) - start);
  }

  ShowBuiltRecord(drive, rec, 1);
  if (!ConfirmRecordWrite(drive)) return;
  if (!WriteFirstTrackSector(biosDrive, 1, rec)) return;
  pc::WriteLn();
  pc::WriteLn("Boot Record and Partition Table written to Sector 1 on Drive " + std::to_string(drive));
  if (!ez) RemoveFloppyAndReboot();

  // The overlay's own boot code, then its DOS record and configuration.
  const PartitionRecord empty = RecordSkeleton(false);
  if (!WriteFirstTrackSector(biosDrive, 2, empty)) return;
  if (!ClearEzBootCode()) return;
  RunEzMbrRefresh();
  pc::WriteLn();
  // An unreadable driver leaves the configuration record's place unknown:
  // nothing is written after the failed read.
  if (!ShowEzDriveVersion(drive)) return;
  if (!ClearEzBootFlag()) return;
  RunOptions.EzMbrDone = true;

  ShowEzInstructions(drive);
  ShowBuiltRecord(drive, empty, 2);
  if (!ConfirmRecordWrite(drive)) return;
  if (!WriteFirstTrackSector(biosDrive, 2, empty)) return;
  pc::WriteLn();
  pc::WriteLn("Partition Table written to Sector 2 on Drive " + std::to_string(drive));

  uint8_t config[kRecordSize];
  if (!ReadSector(0x80, 0, RunOptions.EzConfigSector, config)) {
    pc::WriteLn("Error reading EZ-Drive configuration record.");
    return;
  }
  FillEzConfigRecord(config);
  if (!WriteSector(0x80, 0, RunOptions.EzConfigSector, config)) {
    ReportWriteProblem();
    return;
  }
  RemoveFloppyAndReboot();
}
