// Writes the first corpus of each fuzz target into DIR/<target>/: the kinds
// of disks, key scripts, command lines and headers the tests use, a few of
// each; and, for each FAT volume named after DIR (IMAGE@BYTE-OFFSET, such as
// the FAT fixtures), that volume trimmed to the sectors that hold its
// structure, with a few request sequences on it.
//   make_fuzz_seeds DIR [IMAGE@OFFSET...]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "layout/boot_sector.h"
#include "platform/dos/fat_volume.h"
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


// ---- FAT volumes ----

void Word16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Lists every directory from `dir` down and reads the first byte of each
// file, so that the window logs the sectors of the structure.
void Walk(pc::FatVolume& volume, const std::string& dir) {
  pc::SearchState state;
  pc::DosFound found;
  for (uint16_t e = volume.FindFirst(dir + "*.*", 0x16, state, found); e == 0; e = volume.FindNext(state, found)) {
    if (found.name == "." || found.name == "..") continue;
    if (found.attr & pc::kAttrDirectory) {
      Walk(volume, dir + found.name + "\\");
      continue;
    }
    std::unique_ptr<pc::VolumeFile> file;
    uint8_t byte = 0;
    uint16_t done = 0;
    if (volume.Open(dir + found.name, pc::kOpenRead, file) == 0) file->Read(&byte, 1, done);
  }
}

// The volume at `offset` of `image`, as the FAT target reads it: its window
// size, then every sector of its boot record, FATs and directories that is
// not all zeros (file contents are left out; they read as zeros).
Bytes TrimmedVolume(const std::string& image, uint64_t offset) {
  std::ifstream f(image, std::ios::binary);
  Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (offset >= all.size()) return {};
  Bytes bytes(all.begin() + static_cast<std::ptrdiff_t>(offset), all.end());
  bytes.resize(bytes.size() / 512 * 512);
  pc::MemoryWindow window(bytes);
  pc::FatVolume volume(window);
  if (volume.Check() != 0) return {};
  Walk(volume, "");
  const uint8_t* boot = bytes.data();
  uint32_t system_end = BootReservedSectors(boot) + uint32_t{BootFatCopies(boot)} * BootSectorsPerFat(boot) +
                        (uint32_t{BootRootEntries(boot)} * 32 + 511) / 512;
  std::set<uint32_t> keep(window.reads.begin(), window.reads.end());
  for (uint32_t s = 0; s < system_end; ++s) keep.insert(s);
  Bytes out;
  uint32_t count = window.SectorCount();
  Word16(out, count);
  Word16(out, count >> 16);
  out.push_back(0);
  for (uint32_t s : keep) {
    const uint8_t* at = bytes.data() + size_t{s} * 512;
    bool zero = true;
    for (size_t i = 0; i < 512 && zero; ++i) zero = at[i] == 0;
    if (zero || out[4] == 255) continue;
    ++out[4];
    out.push_back(static_cast<uint8_t>(s));
    out.push_back(static_cast<uint8_t>(s >> 8));
    out.push_back(static_cast<uint8_t>(s >> 16));
    out.insert(out.end(), at, at + 512);
  }
  return out;
}

// A path given in full (not from the target's table).
void Path(Bytes& b, const std::string& path) {
  b.push_back(static_cast<uint8_t>(0x80 | path.size()));
  b.insert(b.end(), path.begin(), path.end());
}

// Request sequences: the target's operation numbers and their arguments.
enum Op : uint8_t { kFind, kNext, kOpen, kCreate, kRead, kWrite, kSeek, kClose, kDelete, kRename, kAttr, kTime };

std::vector<std::pair<std::string, Bytes>> Requests() {
  std::vector<std::pair<std::string, Bytes>> all;
  Bytes list = {kFind};
  Path(list, "*.*");
  list.push_back(0x37);
  for (int i = 0; i < 8; ++i) list.push_back(kNext);
  list.push_back(kFind);
  Path(list, "DOS\\*.*");
  list.push_back(0x16);
  for (int i = 0; i < 3; ++i) list.push_back(kNext);
  all.emplace_back("list", list);

  Bytes write = {kCreate};
  Path(write, "NEW.TXT");
  write.push_back(0);
  write.insert(write.end(), {kWrite, 0xB8, 0x0B, 'n', kSeek, 0, 0, 0, 0, 0, kRead, 0, 0x10, kClose, kRename});
  Path(write, "NEW.TXT");
  Path(write, "DOS\\NEW.DAT");
  write.push_back(kDelete);
  Path(write, "README.TXT");
  all.emplace_back("write_rename_delete", write);

  Bytes cut = {kOpen};
  Path(cut, "COMMAND.COM");
  cut.insert(cut.end(), {2, kSeek, 0, 100, 0, 0, 0, kWrite, 0, 0, 0, kSeek, 2, 0, 0, 0, 0, kWrite, 0, 0x50, 'c',
                         kTime, 0, 0x60, 0x21, 0x2A, kClose, kAttr});
  Path(cut, "CONFIG.SYS");
  cut.push_back(0x80 | 0x21);
  all.emplace_back("truncate_extend", cut);

  // Enough files to fill the subdirectory's cluster and grow it.
  Bytes grow;
  for (int i = 0; i < 40; ++i) {
    grow.push_back(kCreate);
    Path(grow, "DOS\\F" + std::to_string(i));
    grow.push_back(0);
    grow.insert(grow.end(), {kWrite, 0x00, 0x02, static_cast<uint8_t>(i)});
  }
  all.emplace_back("grow_directory", grow);
  return all;
}

void FatSeeds(const std::string& name, const Bytes& volume) {
  if (volume.empty()) {
    std::fprintf(stderr, "make_fuzz_seeds: no FAT volume in %s\n", name.c_str());
    std::exit(1);
  }
  for (const auto& [what, requests] : Requests()) {
    // Each with no failing sector request, and with the twentieth failing.
    for (uint8_t fail : {uint8_t{0}, uint8_t{20}}) {
      Bytes seed = volume;
      seed.insert(seed.end(), {fail, 0});
      seed.insert(seed.end(), requests.begin(), requests.end());
      Seed("fuzz_fat_volume", name + "_" + what + (fail ? "_failing" : ""), seed);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR [IMAGE@OFFSET...]\n");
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

  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    size_t at = arg.rfind('@');
    std::string image = arg.substr(0, at);
    uint64_t offset = at == std::string::npos ? 0 : std::strtoull(arg.c_str() + at + 1, nullptr, 10);
    std::string name = image.substr(image.find_last_of('/') + 1);
    FatSeeds(name.substr(0, name.find('.')), TrimmedVolume(image, offset));
  }
  return 0;
}
