// The first partition's DOS boot record: read, judged and its parameter
// block listed field by field.
#include <cstring>
#include <string>

#include "console/hex_dump.h"
#include "console/prompts.h"
#include "disk/bios_disk.h"
#include "numtext/big_number.h"
#include "numtext/number_format.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "report/display.h"
#include "report/record_layout.h"
#include "shell/run_options.h"

namespace {

// Offsets of the boot sector fields (DOS 4 layout with the extended record).
constexpr int kOemName = 3;
constexpr int kBytesPerSector = 11;
constexpr int kSectorsPerCluster = 13;
constexpr int kReservedSectors = 14;
constexpr int kFatCopies = 16;
constexpr int kRootEntries = 17;
constexpr int kTotalSectorsSmall = 19;
constexpr int kMedia = 21;
constexpr int kSectorsPerFat = 22;
constexpr int kSectorsPerTrack = 24;
constexpr int kHeads = 26;
constexpr int kHiddenLow = 28;
constexpr int kHiddenHigh = 30;
constexpr int kTotalSectorsLarge = 32;
constexpr int kPhysicalDrive = 36;
constexpr int kExtendedSignature = 38;
constexpr int kSerialNumber = 39;
constexpr int kVolumeLabel = 43;
constexpr int kFileSystemId = 54;
constexpr int kFirstSystemName = 486;
constexpr int kFirstSystemExt = 494;
constexpr int kSecondSystemName = 497;
constexpr int kSecondSystemExt = 505;

// `size` bytes of the sector as they are.
std::string Bytes(const uint8_t* sector, int offset, int size) {
  return std::string(reinterpret_cast<const char*>(sector + offset), static_cast<size_t>(size));
}

// `size` bytes of the sector with every space left out.
std::string BytesWithoutSpaces(const uint8_t* sector, int offset, int size) {
  std::string s;
  for (int i = 0; i < size; ++i)
    if (sector[offset + i] != ' ') s += static_cast<char>(sector[offset + i]);
  return s;
}

// Grouped sector count and its decimal megabytes, "N (M.MM MB)".
std::string SizeText(int32_t sectors) {
  double bytes = 0;
  ExactProduct(sectors, 512, bytes);
  return GroupedNumber(sectors) + " (" + DecimalText(bytes / 1000000.0, 2) + " MB)";
}

// One line of the listing; the indentation puts every colon in column 25.
void Field(int indent, const char* label, const std::string& value) {
  pc::WriteLn(std::string(static_cast<size_t>(indent), ' ') + label + value);
}

}  // namespace

bool ReadBootSector(uint8_t drive, int32_t sectorNumber, uint8_t* buffer) {
  uint16_t cylinder = 0;
  uint8_t head = 0, sector = 0;
  PartitionRecord work{};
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
  bool valid = true;
  if (Get16(sector + kBytesPerSector) != 512) valid = false;
  if (sector[kFatCopies] != 2) valid = false;
  if (sector[kMedia] != 0xF8) valid = false;
  // Overlay installations translate the geometry: their track size differs.
  if (!RunOptions.EzDrivePartitionSeen && !RunOptions.DiskManagerPartitionSeen &&
      Get16(sector + kSectorsPerTrack) != BiosDriveRecord(biosDrive).BiosSectors)
    valid = false;
  if (sector[kPhysicalDrive] < 0x80 || sector[kPhysicalDrive] > 0x84) valid = false;
  if (Get16(sector + kSignatureOffset) != kRecordSignature) valid = false;
  return valid;
}

void CheckBootRecord(uint8_t drive, int32_t sectorNumber) {
  PartitionRecord buffer{};
  // A record that could not be read is neither judged nor listed.
  if (!ReadBootSector(drive, sectorNumber, buffer.data())) return;
  uint8_t biosDrive = static_cast<uint8_t>(0x80 + drive);
  pc::SetTextAttr(15);
  pc::WriteLn();
  pc::Write("DOS boot record is ");
  if (IsValidBootSector(biosDrive, buffer.data())) {
    pc::WriteLn("valid using start sector number " + std::to_string(sectorNumber));
  } else {
    pc::Write("not valid using start sector number " + std::to_string(sectorNumber));
    PressAnyKey();
    pc::WriteLn();
  }
  ShowBootParameterBlock(biosDrive, buffer.data());
}

void ShowBootParameterBlock(uint8_t biosDrive, const uint8_t* s) {
  pc::WriteLn();
  pc::SetTextAttr(0x5F);
  pc::Write(" First partition Bios Parameter Block on Drive " + std::to_string(biosDrive - 0x80) + " ");
  pc::SetTextAttr(15);
  pc::WriteLn();
  auto dec = [&](int offset) { return std::to_string(Get16(s + offset)); };
  Field(17, "Vendor : ", Bytes(s, kOemName, 8));
  Field(7, "Bytes Per Sector : ", dec(kBytesPerSector));
  Field(4, "Sectors Per Cluster : ", std::to_string(s[kSectorsPerCluster]));
  Field(7, "Reserved Sectors : ", dec(kReservedSectors));
  Field(13, "Fat Copies : ", std::to_string(s[kFatCopies]));
  Field(11, "Root Entries : ", dec(kRootEntries));
  Field(8, "Total Sectors-1 : ", SizeText(Get16(s + kTotalSectorsSmall)));
  Field(18, "Media : ", HexByte(s[kMedia]) + "h");
  Field(8, "Sectors Per Fat : ", dec(kSectorsPerFat));
  Field(6, "Sectors Per Track : ", dec(kSectorsPerTrack));
  Field(18, "Heads : ", dec(kHeads));
  Field(7, "Hidden Sectors-1 : ", dec(kHiddenLow));
  Field(7, "Hidden Sectors-2 : ", dec(kHiddenHigh));
  Field(8, "Total Sectors-2 : ", SizeText(static_cast<int32_t>(Get32(s + kTotalSectorsLarge))));
  Field(2, "Physical Drive Number : ", HexByte(s[kPhysicalDrive]) + "h");
  Field(0, "Extended Boot Signature : ", HexByte(s[kExtendedSignature]) + "h");
  uint32_t serial = Get32(s + kSerialNumber);
  Field(3, "Volume Serial Number : ",
        HexWord(static_cast<uint16_t>(serial >> 16)) + "-" + HexWord(static_cast<uint16_t>(serial)));
  Field(7, "BPB Volume Label : ",
        TrimTrailingBlanks(Bytes(s, kVolumeLabel, 11)) + ", (root dir volume: " +
            VolumeLabel(static_cast<uint8_t>(biosDrive - 0x80 + 3)) + ")");
  Field(9, "File System ID : ", Bytes(s, kFileSystemId, 8));
  Field(5, "Named System Files : ",
        BytesWithoutSpaces(s, kFirstSystemName, 8) + "." + Bytes(s, kFirstSystemExt, 3) + ", " +
            BytesWithoutSpaces(s, kSecondSystemName, 8) + "." + Bytes(s, kSecondSystemExt, 3));
  Field(16, "ID Code : ", HexWord(Get16(s + kSignatureOffset)) + "h");
  PressAnyKey();
}

std::string LabelFromFoundName(std::string name) {
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    name.erase(dot, 1);
    size_t p = dot + 1;  // 1-based position of the dot
    if (p >= 1 && p <= 8) name.insert(dot, 9 - p, ' ');
  }
  return name.substr(0, 11);
}

std::string VolumeLabel(uint8_t dosDrive) {
  if (dosDrive < 1 || dosDrive > 26) return {};
  std::string pattern = std::string(1, static_cast<char>(0x40 + dosDrive)) + ":\\*.*";
  pc::DosFound found;
  if (pc::DosFindFirst(pattern, pc::kAttrVolume, found) != 0) return {};
  return LabelFromFoundName(found.name);
}

std::string TrimTrailingBlanks(std::string text) {
  size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}
