// Writes the sample disk image: a sparse 528 MB disk of 1023 cylinders,
// 16 heads and 63 sectors with the master boot loader, one active FAT16
// partition and its boot record.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "maint/boot_loader.h"
#include "report/record_layout.h"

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
  e[0] = kActiveIndicator;
  e[1] = 1;
  Put16(e + 2, PackCylSec(1, 0));
  e[4] = 0x06;
  e[5] = kHeads - 1;
  Put16(e + 6, PackCylSec(kSectors, kCylinders - 1));
  Put32(e + 8, kStart);
  Put32(e + 12, kCount);
  Put16(mbr.data() + kSignatureOffset, kRecordSignature);

  // The partition's DOS boot record with its parameter block.
  uint8_t boot[512] = {};
  const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(boot, jump, 3);
  // No operating system: the boot code hands over to the BIOS (int 18h).
  const uint8_t no_system[4] = {0xCD, 0x18, 0xEB, 0xFE};
  std::memcpy(boot + 0x3E, no_system, 4);
  std::memcpy(boot + 3, "MSDOS5.0", 8);
  Put16(boot + 11, 512);
  boot[13] = kSectorsPerCluster;
  Put16(boot + 14, 1);
  boot[16] = 2;
  Put16(boot + 17, 512);
  Put16(boot + 19, 0);
  boot[21] = 0xF8;
  Put16(boot + 22, kSectorsPerFat);
  Put16(boot + 24, kSectors);
  Put16(boot + 26, kHeads);
  Put32(boot + 28, kStart);
  Put32(boot + 32, kCount);
  boot[36] = 0x80;
  boot[38] = 0x29;
  Put32(boot + 39, 0x1A2B3C4D);
  std::memcpy(boot + 43, "PIRKEL DISK", 11);
  std::memcpy(boot + 54, "FAT16   ", 8);
  std::memcpy(boot + 486, "IO      SYS", 11);
  std::memcpy(boot + 497, "MSDOS   SYS", 11);
  Put16(boot + 510, kRecordSignature);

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
