// Writes the first corpus of each fuzz target into DIR/<target>/: the kinds
// of disks, key scripts and command lines the tests use, a few of each.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "layout/boot_sector.h"
#include "layout/mbr.h"
#include "maint/boot_loader.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;
std::string g_dir;

void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  std::string dir = g_dir + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  if (FILE* f = std::fopen((dir + "/" + name).c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

Bytes Text(uint8_t first, const std::string& rest) {
  Bytes b{first};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// A FAT16 boot record of a partition from sector 63 over `count` sectors.
Bytes BootRecord(uint32_t count) {
  Bytes b(512, 0);
  const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(b.data(), jump, 3);
  std::memcpy(b.data() + kBootOemName, "MSDOS5.0", 8);
  SetBootBytesPerSector(b.data(), 512);
  SetBootSectorsPerCluster(b.data(), 4);
  SetBootReservedSectors(b.data(), 1);
  SetBootFatCopies(b.data(), 2);
  SetBootRootEntries(b.data(), 512);
  SetBootMedia(b.data(), 0xF8);
  SetBootSectorsPerFat(b.data(), 80);
  SetBootSectorsPerTrack(b.data(), 63);
  SetBootHeads(b.data(), 16);
  SetBootHiddenSectors(b.data(), 63);
  SetBootTotalSectorsLarge(b.data(), count);
  SetBootPhysicalDrive(b.data(), 0x80);
  SetBootExtendedSignature(b.data(), kExtendedBootSignature);
  std::memcpy(b.data() + kBootVolumeLabel, "SEED DISK  ", 11);
  std::memcpy(b.data() + kBootFileSystemId, "FAT16   ", 8);
  std::memcpy(b.data() + kBootFirstSystemName, "IO      SYS", 11);
  std::memcpy(b.data() + kBootSecondSystemName, "MSDOS   SYS", 11);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// The first-track input: switch, overlay, geometry, sectors 1-4 and 64, boot record.
Bytes Track(uint8_t sw, uint8_t overlay, const std::vector<Bytes>& sectors, const Bytes& boot) {
  Bytes b = {sw, overlay, 19, 0, 15, 62};  // 20/16/63 (each count less one)
  for (size_t i = 0; i < 5; ++i) {
    Bytes s = i < sectors.size() ? sectors[i] : Bytes(512, 0);
    s.resize(512);
    b.insert(b.end(), s.begin(), s.end());
  }
  b.insert(b.end(), boot.begin(), boot.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  g_dir = argv[1];
  ::mkdir(g_dir.c_str(), 0755);
  const uint32_t kCount = 20 * 16 * 63 - 63;

  Bytes plain = fuzz::SampleRecord(20);
  std::memcpy(plain.data(), MasterBootTemplate, kBootCodeSize);
  Seed("fuzz_first_track", "plain", Track(0, 0, {plain}, BootRecord(kCount)));
  Seed("fuzz_first_track", "plain_hex", Track(1, 0, {plain}, BootRecord(kCount)));
  // Four entries, overlapping, one past the end, a bad signature on sector 2.
  Bytes messy = plain;
  const uint8_t entries[3][16] = {{0x80, 1, 1, 0, 0x0B, 15, 63, 30, 63, 0, 0, 0, 0, 0, 1, 0},
                                  {0x00, 0, 1, 5, 0x05, 15, 63, 40, 0, 20, 0, 0, 0, 0, 2, 0},
                                  {0x81, 0, 1, 0, 0x83, 255, 255, 255, 1, 0, 0, 0, 255, 255, 255, 255}};
  for (int i = 0; i < 3; ++i) std::memcpy(messy.data() + 446 + 16 * (i + 1), entries[i], 16);
  Seed("fuzz_first_track", "messy", Track(2, 0, {messy, Bytes(512, 0xF6)}, BootRecord(kCount)));
  // An EZ-Drive installation: type 55h, the loader's text, the DOS record on
  // sector 2 and the driver with its configuration record on sector 4.
  Bytes ez = plain;
  ez[446 + 4] = 0x55;
  std::memcpy(ez.data() + 421, "Micro House Int'l", 17);
  Bytes driver(512, 0);
  std::memcpy(driver.data() + 3, "AERMH13V3 ", 10);
  Seed("fuzz_first_track", "ezdrive", Track(0, 1, {ez, plain, Bytes(512, 0), driver}, BootRecord(kCount)));
  // A Disk Manager installation: type 54h, its text, the DOS record on sector 64.
  Bytes dm = plain;
  dm[446 + 4] = 0x54;
  std::memcpy(dm.data() + 363, "Error Loading OS", 16);
  Seed("fuzz_first_track", "diskmanager", Track(0, 2, {dm, Bytes(), Bytes(), Bytes(), plain}, BootRecord(kCount)));

  Seed("fuzz_keyboard", "dump_rename", Text(0, "\n\n\nYNEWNAME\x08\x08XY\r\n"));
  Seed("fuzz_keyboard", "hex_pages", Text(1, std::string("\n\n\0\x51\0\x49 \x1b\n", 10)));
  Seed("fuzz_keyboard", "zap", Text(3, "YESY"));
  Seed("fuzz_keyboard", "active", Text(4, "YES"));
  Seed("fuzz_keyboard", "write", Text(6, "\n\n\n\n0\nYES\n"));
  Seed("fuzz_keyboard", "terminal_keys", Text(0x81, "\n\x1b[B\x1b[6~\x1bOP\x1b[1;5D\r\x7f\x1b"));
  Seed("fuzz_keyboard", "terminal_dump", Text(0x80, "\r\r\rY\x1b[DAB\x1b[3~\r"));

  auto words = [](uint8_t mode, const std::vector<std::string>& w) {
    std::string joined;
    for (size_t i = 0; i < w.size(); ++i) joined += (i ? std::string(1, '\0') : "") + w[i];
    return Text(mode, joined);
  };
  Seed("fuzz_command_line", "zap", words(0, {"0", "ZAP"}));
  Seed("fuzz_command_line", "file", words(0, {"/abcdefgh.mbr", "R"}));
  Seed("fuzz_command_line", "bez7", words(0, {"2", "bez7"}));
  Seed("fuzz_command_line", "help", words(0, {"/?"}));
  Seed("fuzz_command_line", "host_disk", words(1, {"--disk", "d", "--chs", "20/16/63", "0", "R"}));
  Seed("fuzz_command_line", "host_env", words(1, {"--dos", "5.0", "--windows=3.10/standard", "--resident", "ezdrive=AB", "--machine"}));
  Seed("fuzz_command_line", "host_backup", words(1, {"--backup", "j", "--disk=d", "--read-only", "0", "MBR"}));
  Seed("fuzz_command_line", "host_undo", words(1, {"--undo", "j"}));
  return 0;
}
