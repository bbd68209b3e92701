// Writes the sample disk image: a sparse 528 MB disk of 1023 cylinders,
// 16 heads and 63 sectors with the master boot loader, one active FAT16
// partition and its boot record.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "layout/boot_sector.h"
#include "layout/mbr.h"
#include "maint/boot_loader.h"

namespace {

constexpr uint32_t kCylinders = 1023, kHeads = 16, kSectors = 63;
constexpr uint32_t kTotal = kCylinders * kHeads * kSectors;
constexpr uint32_t kStart = kSectors;                 // 0-1-1
constexpr uint32_t kCount = kTotal - kStart;          // to 1022-15-63
constexpr uint16_t kSectorsPerFat = 252;
constexpr uint8_t kSectorsPerCluster = 16;

bool WriteAt(int fd, uint32_t lba, const uint8_t* data) {
  return ::pwrite(fd, data, 512, static_cast<off_t>(lba) * 512) == 512;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample IMAGE\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kTotal) * 512) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  // Sector 1: the partition record with the program's own master boot loader.
  PartitionRecord mbr{};
  std::memcpy(mbr.data(), MasterBootTemplate, kBootCodeSize);
  uint8_t* e = EntryAt(mbr.data(), 1);
  SetBootIndicator(e, kActiveIndicator);
  SetStartHead(e, 1);
  SetStartCylSec(e, PackCylSec(1, 0));
  SetPartitionType(e, 0x06);
  SetEndHead(e, kHeads - 1);
  SetEndCylSec(e, PackCylSec(kSectors, kCylinders - 1));
  SetRelativeStart(e, kStart);
  SetSectorCount(e, kCount);
  SetSignatureWord(mbr.data(), kRecordSignature);

  // The partition's DOS boot record with its parameter block.
  uint8_t boot[512] = {};
  const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(boot, jump, 3);
  // No operating system: the boot code hands over to the BIOS (int 18h).
  const uint8_t no_system[4] = {0xCD, 0x18, 0xEB, 0xFE};
  std::memcpy(boot + kBootCode, no_system, 4);
  std::memcpy(boot + kBootOemName, "MSDOS5.0", kBootOemNameSize);
  SetBootBytesPerSector(boot, 512);
  SetBootSectorsPerCluster(boot, kSectorsPerCluster);
  SetBootReservedSectors(boot, 1);
  SetBootFatCopies(boot, 2);
  SetBootRootEntries(boot, 512);
  SetBootTotalSectorsSmall(boot, 0);
  SetBootMedia(boot, 0xF8);
  SetBootSectorsPerFat(boot, kSectorsPerFat);
  SetBootSectorsPerTrack(boot, kSectors);
  SetBootHeads(boot, kHeads);
  SetBootHiddenSectors(boot, kStart);
  SetBootTotalSectorsLarge(boot, kCount);
  SetBootPhysicalDrive(boot, 0x80);
  SetBootExtendedSignature(boot, kExtendedBootSignature);
  SetBootSerialNumber(boot, 0x1A2B3C4D);
  std::memcpy(boot + kBootVolumeLabel, "PIRKEL DISK", kBootVolumeLabelSize);
  std::memcpy(boot + kBootFileSystemId, "FAT16   ", kBootFileSystemIdSize);
  std::memcpy(boot + kBootFirstSystemName, "IO      SYS", 11);
  std::memcpy(boot + kBootSecondSystemName, "MSDOS   SYS", 11);
  Put16(boot + kBootSignature, kRecordSignature);

  // Both FATs begin with the media byte and the end-of-chain marker.
  uint8_t fat[512] = {0xF8, 0xFF, 0xFF, 0xFF};
  // The root directory holds the volume label.
  uint8_t root[512] = {};
  std::memcpy(root, "PIRKEL DISK", 11);
  root[11] = 0x08;

  uint32_t fat1 = kStart + 1, fat2 = fat1 + kSectorsPerFat, dir = fat2 + kSectorsPerFat;
  bool ok = WriteAt(fd, 0, mbr.data()) && WriteAt(fd, kStart, boot) && WriteAt(fd, fat1, fat) &&
            WriteAt(fd, fat2, fat) && WriteAt(fd, dir, root);
  if (!ok || ::close(fd) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
