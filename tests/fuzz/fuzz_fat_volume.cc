// The FAT volume layer on an arbitrary volume: find, open, read, create,
// write, seek, close, delete, rename and attributes, in an order the input
// gives, with the volume checked after every change the layer reports as
// done. A volume that was sound before a successful change must be sound
// after it: every entry after a directory's free mark is free too, every
// chain of a directory entry ends inside the volume, no cluster lies in two
// chains, every file's chain has just the clusters its size needs, every FAT
// copy agrees. No request may touch a sector outside the volume or write its
// boot record. One sector read, write or flush, chosen by the input, fails:
// the request it belongs to must then report an error.
//
// Input: window size in sectors (4, little-endian), a count of sectors (1),
// that many sectors as a 3-byte sector number and 512 bytes (every other
// sector of the window holds zeros), the number of the window request that
// fails (2, counted from 1; 0 for none), then the requests (see Run below).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/fat_volume.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

using Sector = std::vector<uint8_t>;

[[noreturn]] void Finding(const std::string& what) {
  std::string shown;
  for (char c : what) shown += c >= 0x20 && c < 0x7F ? c : '?';
  std::fprintf(stderr, "FAT volume finding: %s\n", shown.c_str());
  std::abort();
}

uint32_t Get16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

// A sparse window: sectors not stored read as zeros. A request for a sector
// outside the volume, or a write to its boot record, is a finding.
class FuzzWindow : public pc::SectorWindow {
 public:
  explicit FuzzWindow(uint32_t count) : count_(count) {}
  void Put(uint32_t sector, const uint8_t* data) {
    if (sector < count_) sectors_[sector].assign(data, data + 512);
  }
  // The volume's end as its boot record gives it (the window's end when
  // that is nearer); fixed once, since the boot record is never written.
  void SetVolumeEnd() {
    uint8_t boot[512];
    Peek(0, boot);
    uint32_t total = Get16(boot + 19) ? Get16(boot + 19) : Get32(boot + 32);
    end_ = total != 0 && total < count_ ? total : count_;
  }
  void Peek(uint32_t sector, uint8_t* out) const {
    auto it = sectors_.find(sector);
    if (it == sectors_.end())
      std::memset(out, 0, 512);
    else
      std::memcpy(out, it->second.data(), 512);
  }
  const std::map<uint32_t, Sector>& stored() const { return sectors_; }
  // The window request (read, write or flush, counted from 1) that fails.
  uint32_t fail_at = 0;
  uint32_t failures = 0;

  uint32_t SectorCount() const override { return count_; }
  pc::DiskStatus Read(uint32_t sector, uint8_t* out) override {
    if (sector >= end_ && sector != 0) Finding("read of sector " + std::to_string(sector) + " outside the volume");
    if (Fails()) return pc::DiskStatus::kReadError;
    Peek(sector, out);
    return pc::DiskStatus::kOk;
  }
  pc::DiskStatus Write(uint32_t sector, const uint8_t* in) override {
    if (sector >= end_) Finding("write of sector " + std::to_string(sector) + " outside the volume");
    if (sector == 0) Finding("write of the boot record");
    if (Fails()) return pc::DiskStatus::kWriteError;
    sectors_[sector].assign(in, in + 512);
    return pc::DiskStatus::kOk;
  }
  pc::DiskStatus Flush() override { return Fails() ? pc::DiskStatus::kWriteError : pc::DiskStatus::kOk; }

 private:
  bool Fails() {
    if (++requests_ != fail_at) return false;
    ++failures;
    return true;
  }

  uint32_t count_, end_ = 0, requests_ = 0;
  std::map<uint32_t, Sector> sectors_;
};

// The volume's layout read as the layer reads it, and its soundness.
class Checker {
 public:
  explicit Checker(const FuzzWindow& w) : w_(w) {}

  // Empty when the volume is sound; otherwise what is wrong. The entry named
  // `skip` in directory `skip_dir` (a file open for writing, whose entry is
  // brought up to date only when it is closed) is left out.
  std::string Check(uint32_t skip_dir = 0, const char* skip = nullptr) {
    if (!Layout()) return "no volume";
    if (std::string e = CopiesAgree(); !e.empty()) return e;
    used_.assign(max_cluster_ + 1, false);
    std::vector<uint32_t> dirs = {0};
    for (size_t i = 0; i < dirs.size(); ++i) {
      std::vector<uint8_t> entries;
      if (dirs[i] == 0) {
        for (uint32_t s = 0; s < root_sectors_; ++s) Append(root_start_ + s, entries);
      } else {
        for (uint32_t c : chains_[dirs[i]])
          for (uint32_t s = 0; s < spc_; ++s) Append(ClusterSector(c) + s, entries);
      }
      bool ended = false;  // past the free mark, every entry must be free too
      for (size_t at = 0; at + 32 <= entries.size(); at += 32) {
        const uint8_t* e = &entries[at];
        if (ended || e[0] == 0x00) {
          if (e[0] != 0x00) return "an entry after the free mark of a directory";
          ended = true;
          continue;
        }
        uint8_t attr = e[11];
        if (e[0] == 0xE5 || attr == 0x0F || (attr & 0x08)) continue;
        if (dirs[i] != 0 && (std::memcmp(e, ".          ", 11) == 0 || std::memcmp(e, "..         ", 11) == 0))
          continue;
        if (skip && dirs[i] == skip_dir && std::memcmp(e, skip, 11) == 0) continue;
        std::string name(reinterpret_cast<const char*>(e), 11);
        uint32_t start = Get16(e + 26), size = Get32(e + 28);
        if ((attr & 0x10) && start == 0) return "directory " + name + " has no cluster";
        std::vector<uint32_t> chain;
        if (std::string err = Chain(start, chain); !err.empty()) return name + ": " + err;
        if (attr & 0x10) {
          chains_[start] = chain;
          dirs.push_back(start);
        } else if ((uint64_t{size} + spc_ * 512 - 1) / (spc_ * 512) != chain.size()) {
          return name + ": size " + std::to_string(size) + " does not fit its " + std::to_string(chain.size()) +
                 " clusters";
        }
      }
    }
    return "";
  }

 private:
  bool Layout() {
    uint8_t b[512];
    w_.Peek(0, b);
    spc_ = b[13];
    reserved_ = Get16(b + 14);
    fats_ = b[16];
    uint32_t root_entries = Get16(b + 17), total = Get16(b + 19) ? Get16(b + 19) : Get32(b + 32);
    spf_ = Get16(b + 22);
    if (Get16(b + 11) != 512 || spc_ == 0 || (spc_ & (spc_ - 1)) || !reserved_ || !fats_ || !root_entries || !spf_)
      return false;
    root_start_ = reserved_ + fats_ * spf_;
    root_sectors_ = (root_entries * 32 + 511) / 512;
    data_start_ = root_start_ + root_sectors_;
    uint32_t limit = std::min(w_.SectorCount(), total);
    if (data_start_ >= limit) return false;
    uint32_t clusters = (total - data_start_) / spc_;
    if (clusters == 0 || clusters >= 65525) return false;
    fat12_ = clusters < 4085;
    if ((fat12_ ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2) > spf_ * 512) return false;
    uint32_t fitting = (limit - data_start_) / spc_;
    if (fitting == 0) return false;
    max_cluster_ = std::min(clusters, fitting) + 1;
    limit_ = limit;
    return true;
  }
  uint32_t ClusterSector(uint32_t c) const { return data_start_ + (c - 2) * spc_; }
  void Append(uint32_t sector, std::vector<uint8_t>& out) const {
    uint8_t s[512];
    w_.Peek(sector, s);
    out.insert(out.end(), s, s + 512);
  }
  uint32_t FatByte(uint32_t offset) const {
    uint8_t s[512];
    w_.Peek(reserved_ + offset / 512, s);
    return s[offset % 512];
  }
  uint32_t Entry(uint32_t c) const {
    uint32_t offset = fat12_ ? c + c / 2 : c * 2;
    uint32_t word = FatByte(offset) | FatByte(offset + 1) << 8;
    return fat12_ ? ((c & 1) ? word >> 4 : word & 0xFFF) : word;
  }
  // The chain from `start` (none for 0), claiming its clusters.
  std::string Chain(uint32_t start, std::vector<uint32_t>& chain) {
    for (uint32_t c = start; c != 0;) {
      if (c < 2 || c > max_cluster_) return "cluster " + std::to_string(c) + " outside the volume";
      if (used_[c]) return "cluster " + std::to_string(c) + " in two chains";
      used_[c] = true;
      chain.push_back(c);
      uint32_t next = Entry(c);
      if (next >= (fat12_ ? 0xFF8u : 0xFFF8u)) break;
      if (next == 0) return "chain through free cluster " + std::to_string(c);
      c = next;
    }
    return "";
  }
  // Each FAT sector that any copy holds, compared once across the copies.
  std::string CopiesAgree() const {
    std::set<uint32_t> indices;
    for (const auto& [sector, bytes] : w_.stored())
      if (sector >= reserved_ && sector < root_start_) indices.insert((sector - reserved_) % spf_);
    uint8_t first[512], s[512];
    for (uint32_t index : indices) {
      if (reserved_ + index >= limit_) continue;
      w_.Peek(reserved_ + index, first);
      for (uint32_t copy = 1; copy < fats_; ++copy) {
        uint32_t other = reserved_ + copy * spf_ + index;
        if (other >= limit_) break;
        w_.Peek(other, s);
        if (std::memcmp(s, first, 512) != 0)
          return "FAT copies differ at sector " + std::to_string(index) + " of a copy";
      }
    }
    return "";
  }

  const FuzzWindow& w_;
  uint32_t spc_ = 0, reserved_ = 0, fats_ = 0, spf_ = 0, root_start_ = 0, root_sectors_ = 0, data_start_ = 0;
  uint32_t max_cluster_ = 0, limit_ = 0;
  bool fat12_ = false;
  std::vector<bool> used_;
  std::map<uint32_t, std::vector<uint32_t>> chains_;
};

// Paths the seed volumes hold, and some they do not.
const char* const kPaths[] = {
    "IO.SYS",       "MSDOS.SYS",   "COMMAND.COM", "README.TXT",     "EMPTY.DAT",   "CONFIG.SYS",
    "DOS\\FORMAT.COM", "DOS",      "NEW.TXT",     "DOS\\NEW.DAT",   "*.*",         "DOS\\*.*",
    "????????.???", "DOS\\.",      "DOS\\..",     "DOS\\..\\README.TXT", "\\DOS\\FORMAT.COM", "NOWHERE\\X",
    "DRVSPACE.BIN", "HARDDISK123", "DOS\\SUB",    "*.SYS",
};

std::string Path(fuzz::Input& in) {
  uint8_t b = in.Byte();
  if (b < 0x80) return kPaths[b % (sizeof kPaths / sizeof *kPaths)];
  std::vector<uint8_t> raw = in.Bytes(b & 0x1F);
  return std::string(raw.begin(), raw.end());
}

// The 11-character directory form and directory of a path, as far as the
// harness needs it to name the entry of the open file.
bool EntryOf(pc::FatVolume& volume, const std::string& path, uint32_t& dir, char name[11]) {
  size_t cut = path.find_last_of("\\/");
  std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
  if (!pc::DirectoryName(last, name, false)) return false;
  dir = 0;
  if (cut == std::string::npos || cut == 0) return true;
  // The directory's start cluster, as a search in it records it.
  pc::SearchState state;
  pc::DosFound found;
  state.dir_cluster = 0xFFFF;
  uint16_t e = volume.FindFirst(path.substr(0, cut) + "\\*.*", 0x16, state, found);
  if ((e != 0 && e != pc::kDosNoMoreFiles) || state.dir_cluster == 0xFFFF) return false;
  dir = state.dir_cluster;
  return true;
}

void Run(fuzz::Input& in, FuzzWindow& window) {
  pc::FatVolume volume(window);
  volume.SetClock([](uint16_t& time, uint16_t& date) {
    time = 0x6000;
    date = 0x2A21;
  });
  Checker checker(window);
  std::unique_ptr<pc::VolumeFile> file;
  bool file_writes = false;  // the open file may write
  uint32_t file_dir = 0;
  char file_name[11] = {};
  bool file_named = false;
  pc::SearchState search;
  static std::vector<uint8_t> buffer(65536);

  // Whether the volume is sound now (checked when nothing is open for
  // writing, carried over the writes of an open file).
  bool sound = false;
  uint32_t failures = 0;  // failed window requests seen so far
  // Every request whose sector request failed must say so.
  auto answered = [&](const char* what, uint16_t error) {
    if (window.failures != failures && error == 0) Finding(std::string(what) + " hid a failed sector request");
    failures = window.failures;
  };
  auto after = [&](const char* what, uint16_t error) {
    answered(what, error);
    if (error) {
      sound = false;
      return;
    }
    if (!sound) return;
    std::string e = file && file_writes && file_named ? checker.Check(file_dir, file_name)
                    : file && file_writes            ? std::string()
                                                     : checker.Check();
    if (!e.empty()) Finding(std::string(what) + " left the volume unsound: " + e);
  };
  auto close = [&]() {
    if (!file) return;
    uint16_t e = file->Close();
    file.reset();
    after("close", e);
    sound = checker.Check().empty();
  };

  for (int step = 0; step < 48 && !in.AtEnd(); ++step) {
    if (!file || !file_writes) sound = checker.Check().empty();
    uint8_t op = in.Byte();
    switch (op % 12) {
      case 0: {  // find first
        std::string pattern = Path(in);
        pc::DosFound found;
        answered("find first", volume.FindFirst(pattern, in.Byte(), search, found));
        break;
      }
      case 1: {  // find next
        pc::DosFound found;
        answered("find next", volume.FindNext(search, found));
        break;
      }
      case 2: {  // open
        std::string path = Path(in);
        uint8_t mode = in.Byte();
        close();
        uint16_t e = volume.Open(path, mode, file);
        answered("open", e);
        if (e == 0 && file) {
          file_writes = (mode & 7) != pc::kOpenRead;
          file_named = EntryOf(volume, path, file_dir, file_name);
          failures = window.failures;
        }
        break;
      }
      case 3: {  // create
        std::string path = Path(in);
        uint8_t attr = in.Byte();
        close();
        uint16_t e = volume.Create(path, attr, file);
        file_writes = false;  // the new entry is final until the first write
        after("create", e);
        if (e == 0 && file) {
          file_writes = true;
          file_named = EntryOf(volume, path, file_dir, file_name);
          failures = window.failures;
        }
        break;
      }
      case 4: {  // read
        uint16_t count = in.Word(), done = 0;
        if (file) answered("read", file->Read(buffer.data(), count, done));
        break;
      }
      case 5: {  // write
        uint16_t count = in.Word(), done = 0;
        uint8_t fill = in.Byte();
        if (!file) break;
        std::memset(buffer.data(), fill, count);
        uint16_t e = file->Write(buffer.data(), count, done);
        if (file_writes)
          after("write", e);
        else
          answered("write", e);
        break;
      }
      case 6: {  // seek
        uint8_t origin = in.Byte() % 4;
        int32_t offset = static_cast<int32_t>(in.Word() | uint32_t{in.Word()} << 16);
        uint32_t position = 0;
        if (file) file->Seek(origin, offset, position);
        break;
      }
      case 7:
        close();
        break;
      case 8: {  // delete
        std::string path = Path(in);
        close();
        after("delete", volume.Delete(path));
        break;
      }
      case 9: {  // rename
        std::string from = Path(in), to = Path(in);
        close();
        after("rename", volume.Rename(from, to));
        break;
      }
      case 10: {  // attributes
        std::string path = Path(in);
        uint8_t attr = in.Byte();
        close();
        if (attr & 0x80) {
          after("set attributes", volume.SetAttributes(path, attr & 0x7F));
        } else {
          answered("get attributes", volume.GetAttributes(path, attr));
        }
        break;
      }
      case 11: {  // file time
        uint16_t time = in.Word(), date = in.Word();
        if (file) file->SetTime(time, date);
        break;
      }
    }
  }
  close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint32_t count = in.Word() | uint32_t{in.Word()} << 16;
  FuzzWindow window(count);
  for (uint32_t n = in.Byte(); n > 0; --n) {
    uint32_t sector = in.Byte() | uint32_t{in.Byte()} << 8 | uint32_t{in.Byte()} << 16;
    std::vector<uint8_t> bytes = in.Bytes(512);
    bytes.resize(512);
    window.Put(sector, bytes.data());
  }
  window.SetVolumeEnd();
  window.fail_at = in.Word();
  Run(in, window);
  return 0;
}
