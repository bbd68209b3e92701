// The first partition's DOS boot record: read, judged and its parameter
// block listed field by field.
#include "report/boot_record.h"

#include <cstring>
#include <string>

#include "console/hex_dump.h"
#include "console/prompts.h"
#include "disk/bios_disk.h"
#include "layout/boot_sector.h"
#include "layout/mbr.h"
#include "numtext/big_number.h"
#include "numtext/number_format.h"
#include "platform/api/dos.h"
#include "platform/api/screen.h"
#include "report/drive_report.h"
#include "report/findings.h"
#include "run/run_reports.h"
#include "run/run_state.h"

namespace {

// `size` bytes of the sector as they are.
std::string Bytes(const uint8_t* sector, int offset, int size) {
  // The explicit length keeps zero bytes, which would otherwise end the string early.
  return std::string(reinterpret_cast<const char*>(sector + offset), static_cast<size_t>(size));
}

// `size` bytes of the sector with every space left out.
std::string BytesWithoutSpaces(const uint8_t* sector, int offset, int size) {
  std::string s;
  // Drops spaces anywhere, not just at the end, and keeps all other bytes: "IO" padded to eight
  // characters becomes "IO".
  for (int i = 0; i < size; ++i)
    if (sector[offset + i] != ' ') s += static_cast<char>(sector[offset + i]);
  return s;
}

// Grouped sector count and its decimal megabytes, "N (M.MM MB)".
std::string SizeText(int32_t sectors) {
  // A double, because the byte count passes 32 signed bits from 4,194,304 sectors on. 65,535
  // sectors are 33,553,920 bytes, shown as 33.55 MB.
  double bytes = 0;
  ExactProduct(sectors, 512, bytes);
  return GroupedNumber(sectors) + " (" + DecimalText(bytes / 1000000.0, 2) + " MB)";
}

// One line of the listing; the indentation puts every colon in column 25.
// Values carry bytes of the sector, shown as their glyphs.
void Field(int indent, const char* label, const std::string& value) {
  // A new field needs an indent of 24 less the characters before its colon: "Heads " has 6, so it
  // takes 18.
  pc::Write(std::string(static_cast<size_t>(indent), ' ') + label);
  pc::WriteGlyphs(value);
  pc::WriteLn();
}

}  // namespace

// `drive` counts from 0 and `buffer` must have room for kRecordSize bytes. On failure the buffer
// is left as it was, because the sector is read into a work record first.
bool ReadBootSector(uint8_t drive, int32_t sectorNumber, uint8_t* buffer) {
  uint16_t cylinder = 0;
  uint8_t head = 0, sector = 0;
  PartitionRecord work{};
  // The sector is read only if the conversion to cylinder, head and sector succeeded; otherwise
  // those values could not be relied on.
  bool ok = LbaToChs(drive, sectorNumber, cylinder, head, sector) &&
            ReadSector(static_cast<uint8_t>(0x80 + drive), head, PackCylSec(sector, cylinder), work.data());
  if (!ok) {
    pc::WriteLn("Error reading DOS Boot Record!");
    return false;
  }
  std::memcpy(buffer, work.data(), kRecordSize);
  if (RunOptions.HexMode) ShowHexDump(buffer);
  return true;
}

bool IsValidBootSector(uint8_t biosDrive, const uint8_t* sector) {
  // One failed test is enough to make the record not valid, and no later test can set the flag
  // back.
  bool valid = true;
  if (Get16(sector + kBootBytesPerSector) != 512) valid = false;
  if (sector[kBootFatCopies] != 2) valid = false;
  // F8h is the media byte of a fixed disk.
  if (sector[kBootMedia] != 0xF8) valid = false;
  // Overlay installations translate the geometry: their track size differs.
  if (!RunOptions.EzDrivePartitionSeen && !RunOptions.DiskManagerPartitionSeen &&
      Get16(sector + kBootSectorsPerTrack) != BiosDriveRecord(biosDrive).BiosSectors)
    valid = false;
  // Any number from 80h to 84h passes; it is not compared with `biosDrive`.
  if (sector[kBootPhysicalDrive] < 0x80 || sector[kBootPhysicalDrive] > 0x84) valid = false;
  if (Get16(sector + kSignatureOffset) != kRecordSignature) valid = false;
  return valid;
}

void CheckBootRecord(uint8_t drive, int32_t sectorNumber) {
  PartitionRecord buffer{};
  // A record that could not be read is neither judged nor listed.
  bool read = ReadBootSector(drive, sectorNumber, buffer.data());
  // Noted before the early return, so that the findings also learn of a failed read.
  NoteBootRecordRead(sectorNumber, read, read ? "" : "Error reading DOS Boot Record!");
  if (!read) return;
  uint8_t biosDrive = static_cast<uint8_t>(0x80 + drive);
  pc::SetTextAttr(15);
  pc::WriteLn();
  pc::Write("DOS boot record is ");
  bool valid = IsValidBootSector(biosDrive, buffer.data());
  NoteBootRecordVerdict(valid);
  if (valid) {
    pc::WriteLn("valid using start sector number " + std::to_string(sectorNumber));
  } else {
    // Only this verdict waits for a key before the listing starts.
    pc::Write("not valid using start sector number " + std::to_string(sectorNumber));
    PressAnyKey();
    pc::WriteLn();
  }
  // Listed whatever the verdict, so the values below may come from a sector that is no valid boot
  // record.
  ShowBootParameterBlock(biosDrive, buffer.data());
}

// Gathers every field into one finding before printing, and the listing then reads from that
// finding. `biosDrive` must be 80h or higher, since both the heading and the drive letter subtract
// 80h.
void ShowBootParameterBlock(uint8_t biosDrive, const uint8_t* s) {
  pc::WriteLn();
  pc::SetTextAttr(0x5F);
  pc::Write(" First partition Bios Parameter Block on Drive " + std::to_string(biosDrive - 0x80) + " ");
  pc::SetTextAttr(15);
  pc::WriteLn();
  // The fields as listed, noted for the findings from the same values.
  ParameterBlockFinding b;
  b.oemName = Bytes(s, kBootOemName, 8);
  b.bytesPerSector = Get16(s + kBootBytesPerSector);
  b.sectorsPerCluster = s[kBootSectorsPerCluster];
  b.reservedSectors = Get16(s + kBootReservedSectors);
  b.fatCopies = s[kBootFatCopies];
  b.rootEntries = Get16(s + kBootRootEntries);
  b.totalSectorsSmall = Get16(s + kBootTotalSectorsSmall);
  b.media = s[kBootMedia];
  b.sectorsPerFat = Get16(s + kBootSectorsPerFat);
  b.sectorsPerTrack = Get16(s + kBootSectorsPerTrack);
  b.heads = Get16(s + kBootHeads);
  b.hiddenSectorsLow = Get16(s + kBootHiddenLow);
  b.hiddenSectorsHigh = Get16(s + kBootHiddenHigh);
  b.totalSectorsLarge = Get32(s + kBootTotalSectorsLarge);
  b.physicalDrive = s[kBootPhysicalDrive];
  b.extendedSignature = s[kBootExtendedSignature];
  b.volumeSerial = Get32(s + kBootSerialNumber);
  b.volumeLabel = TrimTrailingBlanks(Bytes(s, kBootVolumeLabel, 11));
  // DOS counts A: as 1, so BIOS drive 80h becomes 3, which is C:, and 81h becomes 4, which is D:.
  const auto dosDrive = static_cast<uint8_t>(biosDrive - 0x80 + 3);
  bool labelUnread = false;
  // This label comes from the root directory through DOS, not from the sector, so it can differ
  // from the one in the parameter block. A failure is remembered here and reported after the
  // listing.
  b.rootVolumeLabel = VolumeLabel(dosDrive, labelUnread);
  b.fileSystemId = Bytes(s, kBootFileSystemId, 8);
  // The name loses its padding but the extension keeps its three bytes: "IO" padded with spaces
  // and "SYS" give "IO.SYS".
  b.systemFiles[0] = BytesWithoutSpaces(s, kBootFirstSystemName, 8) + "." + Bytes(s, kBootFirstSystemExt, 3);
  b.systemFiles[1] = BytesWithoutSpaces(s, kBootSecondSystemName, 8) + "." + Bytes(s, kBootSecondSystemExt, 3);
  b.signature = Get16(s + kSignatureOffset);
  NoteParameterBlock(b);

  Field(17, "Vendor : ", b.oemName);
  Field(7, "Bytes Per Sector : ", std::to_string(b.bytesPerSector));
  Field(4, "Sectors Per Cluster : ", std::to_string(b.sectorsPerCluster));
  Field(7, "Reserved Sectors : ", std::to_string(b.reservedSectors));
  Field(13, "Fat Copies : ", std::to_string(b.fatCopies));
  Field(11, "Root Entries : ", std::to_string(b.rootEntries));
  // By FAT convention a volume too large for this 16-bit count has 0 here and its size in the
  // 32-bit field, listed below as Total Sectors-2.
  Field(8, "Total Sectors-1 : ", SizeText(b.totalSectorsSmall));
  Field(18, "Media : ", HexByte(b.media) + "h");
  Field(8, "Sectors Per Fat : ", std::to_string(b.sectorsPerFat));
  Field(6, "Sectors Per Track : ", std::to_string(b.sectorsPerTrack));
  Field(18, "Heads : ", std::to_string(b.heads));
  Field(7, "Hidden Sectors-1 : ", std::to_string(b.hiddenSectorsLow));
  Field(7, "Hidden Sectors-2 : ", std::to_string(b.hiddenSectorsHigh));
  Field(8, "Total Sectors-2 : ", SizeText(static_cast<int32_t>(b.totalSectorsLarge)));
  Field(2, "Physical Drive Number : ", HexByte(b.physicalDrive) + "h");
  Field(0, "Extended Boot Signature : ", HexByte(b.extendedSignature) + "h");
  // The high word comes first: 12345678h is shown as 1234-5678.
  Field(3, "Volume Serial Number : ",
        HexWord(static_cast<uint16_t>(b.volumeSerial >> 16)) + "-" + HexWord(static_cast<uint16_t>(b.volumeSerial)));
  Field(7, "BPB Volume Label : ", b.volumeLabel + ", (root dir volume: " + b.rootVolumeLabel + ")");
  Field(9, "File System ID : ", b.fileSystemId);
  Field(5, "Named System Files : ", b.systemFiles[0] + ", " + b.systemFiles[1]);
  Field(16, "ID Code : ", HexWord(b.signature) + "h");
  if (labelUnread) {
    // A disk read failed on the way to the label: nothing is written after
    // a failed read, so the writes still to come are withdrawn.
    pc::WriteLn("Error reading drive " + std::string(1, static_cast<char>(0x40 + dosDrive)) + ":!");
    // Must be tested before the two flags are cleared; with no write requested there is nothing to
    // report as withdrawn.
    if (RunOptions.WriteRequested || RunOptions.Ez2LbaRequested) ReportNothingDone();
    RunOptions.WriteRequested = false;
    RunOptions.Ez2LbaRequested = false;
  }
  PressAnyKey();
}

std::string LabelFromFoundName(std::string name) {
  size_t dot = name.find('.');
  // DOS returns a label like a file name, with a dot after the eighth character or earlier.
  // Removing the dot and padding the first part to eight restores the label's columns: "ABC.DEF"
  // becomes "ABC", five spaces and "DEF".
  if (dot != std::string::npos) {
    name.erase(dot, 1);
    size_t p = dot + 1;  // 1-based position of the dot
    // With the dot at index 3, `p` is 4 and 5 spaces go in. After a full eight characters `p` is 9
    // and no padding is needed.
    if (p >= 1 && p <= 8) name.insert(dot, 9 - p, ' ');
  }
  return name.substr(0, 11);
}

std::string VolumeLabel(uint8_t dosDrive, bool& unreadable) {
  // Cleared first, so that a drive number outside 1 to 26 gives an empty label without counting as
  // a read failure.
  unreadable = false;
  if (dosDrive < 1 || dosDrive > 26) return {};
  // Drive 3 gives the letter at 43h, so the search is for "C:\*.*".
  std::string pattern = std::string(1, static_cast<char>(0x40 + dosDrive)) + ":\\*.*";
  pc::DosFound found;
  uint16_t error = pc::DosFindFirst(pattern, pc::kAttrVolume, found);
  if (error == 0) return LabelFromFoundName(found.name);
  // No label, or no volume behind the letter; any other error is a disk
  // that could not be read.
  unreadable = error != pc::kDosNoMoreFiles && error != pc::kDosFileNotFound && error != pc::kDosPathNotFound;
  return {};
}

// For callers that need no reason: an empty result may mean no label or a failed read.
std::string VolumeLabel(uint8_t dosDrive) {
  bool unreadable = false;
  return VolumeLabel(dosDrive, unreadable);
}

std::string TrimTrailingBlanks(std::string text) {
  size_t end = text.find_last_not_of(' ');
  // When nothing but spaces is found the search returns npos, and erasing from 0 leaves an empty
  // string. Otherwise only the tail goes: "NO NAME" keeps its inner space.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}
