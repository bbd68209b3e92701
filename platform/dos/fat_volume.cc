// FAT12/FAT16 volumes for int 21h.
#include "platform/dos/fat_volume.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace pc {

namespace {

using Sector = std::array<uint8_t, 512>;

constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kEntriesPerSector = 16;
constexpr uint8_t kFreeMark = 0x00;     // this and every later entry unused
constexpr uint8_t kDeletedMark = 0xE5;  // unused entry
constexpr uint8_t kLongNameAttr = 0x0F; // pieces of a long name, never shown to DOS
constexpr uint8_t kChangeableAttr = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
// Result of an allocation on a full volume; turned into a short write or
// "access denied" by the caller.
constexpr uint16_t kVolumeFull = 0xFFFF;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Where a directory entry lies: the sector of the volume and the place in it.
struct EntryRef {
  uint32_t sector = 0;
  uint32_t slot = 0;   // 0..15
  uint32_t index = 0;  // counted from the directory's first entry
};

// What a path names: the directory it lies in and, when it exists, its entry.
struct Lookup {
  uint32_t parent = 0;  // start cluster of the directory, 0 for the root
  char name[11] = {};
  bool exists = false;
  uint8_t entry[kEntrySize] = {};
  EntryRef ref;
};

// The name field of an entry as it is to be compared (05h stands for E5h).
void EntryName(const uint8_t* entry, char out[11]) {
  std::memcpy(out, entry, 11);
  if (static_cast<uint8_t>(out[0]) == 0x05) out[0] = static_cast<char>(0xE5);
}

bool NameMatches(const char pattern[11], const char name[11]) {
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

// Whether a directory search with `mask` shows an entry of attributes `attr`.
bool ShownTo(uint8_t mask, uint8_t attr) {
  if (attr == kLongNameAttr) return false;
  if (mask == kAttrVolume) return (attr & kAttrVolume) != 0;  // the label alone
  if (attr & kAttrVolume) return (mask & kAttrVolume) != 0;
  return (attr & ~mask & (kAttrHidden | kAttrSystem | kAttrDirectory)) == 0;
}

// The path taken apart at its separators; false on an empty component.
bool SplitPath(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) path.remove_prefix(1);
  if (path.empty()) return true;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i == start) return false;
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return true;
}

void HostNow(uint16_t& dos_time, uint16_t& dos_date) {
  time_t t = ::time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
  dos_time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dos_date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

DiskStatus MemoryWindow::Read(uint32_t sector, uint8_t* out) {
  reads.push_back(sector);
  if (sector >= SectorCount()) return DiskStatus::kBeyondEnd;
  if (fail_reads.count(sector)) return DiskStatus::kReadError;
  std::memcpy(out, bytes_.data() + static_cast<size_t>(sector) * 512, 512);
  return DiskStatus::kOk;
}

DiskStatus MemoryWindow::Write(uint32_t sector, const uint8_t* in) {
  writes.push_back(sector);
  if (sector >= SectorCount()) return DiskStatus::kBeyondEnd;
  if (write_protected) return DiskStatus::kWriteProtected;
  if (fail_writes.count(sector)) return DiskStatus::kWriteError;
  std::memcpy(bytes_.data() + static_cast<size_t>(sector) * 512, in, 512);
  return DiskStatus::kOk;
}

DiskStatus MemoryWindow::Flush() {
  flushes.push_back(writes.size());
  return fail_flush ? DiskStatus::kWriteError : DiskStatus::kOk;
}

uint16_t DosErrorOfDisk(DiskStatus status) {
  switch (status) {
    case DiskStatus::kOk: return 0;
    case DiskStatus::kBeyondEnd: return kDosSectorNotFound;
    case DiskStatus::kWriteProtected: return kDosWriteProtect;
    case DiskStatus::kReadError: return kDosReadFault;
    case DiskStatus::kWriteError: return kDosWriteFault;
    case DiskStatus::kNotReady: return kDosNotReady;
  }
  return kDosGeneralFailure;
}

bool DirectoryName(std::string_view text, char out[11], bool pattern) {
  std::memset(out, ' ', 11);
  if (!pattern && (text == "." || text == "..")) {
    std::memcpy(out, text.data(), text.size());
    return true;
  }
  size_t dot = text.find('.');
  std::string_view base = text.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return false;
  if (base.empty() && !(pattern && dot != std::string_view::npos)) return false;
  auto fill = [&](std::string_view part, char* field, size_t width) {
    size_t i = 0;
    for (char c : part) {
      auto u = static_cast<uint8_t>(c);
      if (u < 0x20 || std::strchr("\"+,/:;<=>[\\]|", c) || (!pattern && (c == '*' || c == '?'))) return false;
      if (c == '*') {
        for (; i < width; ++i) field[i] = '?';
        return true;  // DOS ignores the rest of the part after a star
      }
      if (i < width) field[i++] = Upper(c);
    }
    return true;
  };
  if (!fill(base, out, 8) || !fill(ext, out + 8, 3)) return false;
  return out[0] != ' ';
}

std::string ReportedName(const char name[11]) {
  std::string base(name, 8), ext(name + 8, 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

// ---- One request ----

// The volume as one request sees it: the parameter block read afresh, and
// the FAT sectors it has read or changed, written back to every FAT copy by
// Flush() before the request returns. Its sectors go to the window without a
// flush; Done() flushes the window once when the request wrote anything.
class FatVolume::Request {
 public:
  explicit Request(FatVolume& v) : v_(v) {}

  uint16_t Mount();
  bool WriteProtected() const { return v_.window_.WriteProtected(); }

  uint16_t ReadSector(uint32_t s, uint8_t* out) {
    if (s >= limit_) return kDosSectorNotFound;
    return DosErrorOfDisk(v_.window_.Read(s, out));
  }
  uint16_t WriteSector(uint32_t s, const uint8_t* in) {
    if (s >= limit_) return kDosSectorNotFound;
    wrote_ = true;
    return DosErrorOfDisk(v_.window_.Write(s, in));
  }
  // The end of a request that answers `error`: when it wrote, the window is
  // flushed, and a failed flush fails a request that had succeeded.
  uint16_t Done(uint16_t error) {
    if (!wrote_) return error;
    wrote_ = false;
    bool flushed = v_.window_.Flush() == DiskStatus::kOk;
    return error ? error : (flushed ? 0 : kDosWriteFault);
  }

  // ---- Clusters and the FAT ----
  uint32_t ClusterBytes() const { return spc_ * 512; }
  uint32_t SectorsPerCluster() const { return spc_; }
  uint32_t ClusterSector(uint32_t c) const { return data_start_ + (c - 2) * spc_; }
  bool InRange(uint32_t c) const { return c >= 2 && c <= max_cluster_; }
  uint32_t Clusters() const { return max_cluster_ - 1; }
  bool IsEnd(uint32_t value) const { return value >= (fat12_ ? 0xFF8u : 0xFFF8u); }
  uint32_t EndMark() const { return fat12_ ? 0xFFFu : 0xFFFFu; }

  uint16_t GetEntry(uint32_t c, uint32_t& value);
  uint16_t SetEntry(uint32_t c, uint32_t value);
  // The cluster after `c` in a chain: 0 at its end, an error when the chain
  // leaves the volume.
  uint16_t Next(uint32_t c, uint32_t& next);
  // A free cluster, marked as the end of a chain and linked after `prev`
  // (0: none); kVolumeFull when there is none.
  uint16_t Allocate(uint32_t prev, uint32_t& c);
  // Frees the chain from `first`, after checking it from end to end.
  uint16_t FreeChain(uint32_t first);
  uint16_t Flush();

  // ---- Directories ----
  // Calls `visit` for each entry of the directory from `start`, in order,
  // until it returns true or the directory ends (a free-marked entry ends
  // it only when `to_free_mark`). `found` tells whether a visit stopped it.
  template <typename Visit>
  uint16_t Walk(uint32_t dir, uint32_t start, bool to_free_mark, Visit visit, bool& found);
  // Resolves every component but the last to a directory.
  uint16_t Resolve(std::string_view path, Lookup& out, bool pattern);
  // Finds the named entry (not a label) in the directory of `out`.
  uint16_t Find(Lookup& out);
  // Resolves `path` (no pattern) and looks up its entry.
  uint16_t Locate(std::string_view path, Lookup& out) {
    if (uint16_t e = Resolve(path, out, false)) return e;
    return Find(out);
  }
  uint16_t WriteEntry(const EntryRef& ref, const uint8_t* entry);
  // An unused entry of the directory, growing a subdirectory by a cluster
  // when it is full; kDosAccessDenied when there is no room.
  uint16_t FreeEntry(uint32_t dir, EntryRef& ref);

 private:
  uint16_t FatByte(uint32_t offset, uint8_t*& byte, bool change);

  FatVolume& v_;
  uint32_t limit_ = 0;  // sectors of the window that belong to the volume
  uint32_t spc_ = 0, reserved_ = 0, fats_ = 0, spf_ = 0;
  uint32_t root_start_ = 0, root_sectors_ = 0, data_start_ = 0, max_cluster_ = 0;
  bool fat12_ = false;
  std::map<uint32_t, Sector> fat_;  // FAT sectors by their place in one copy
  std::set<uint32_t> dirty_;
  bool wrote_ = false;
};

uint16_t FatVolume::Request::Mount() {
  limit_ = v_.window_.SectorCount();
  Sector boot{};
  if (uint16_t e = DosErrorOfDisk(v_.window_.Read(0, boot.data()))) return e;
  uint32_t bytes_per_sector = Get16(&boot[11]);
  spc_ = boot[13];
  reserved_ = Get16(&boot[14]);
  fats_ = boot[16];
  uint32_t root_entries = Get16(&boot[17]);
  uint32_t total = Get16(&boot[19]);
  if (total == 0) total = Get32(&boot[32]);
  spf_ = Get16(&boot[22]);
  if (bytes_per_sector != 512 || spc_ == 0 || (spc_ & (spc_ - 1)) != 0 || reserved_ == 0 || fats_ == 0 ||
      root_entries == 0 || spf_ == 0)
    return kDosUnknownMedia;
  root_start_ = reserved_ + fats_ * spf_;
  root_sectors_ = (root_entries * kEntrySize + 511) / 512;
  data_start_ = root_start_ + root_sectors_;
  if (data_start_ >= total || data_start_ >= limit_) return kDosUnknownMedia;
  uint32_t clusters = (total - data_start_) / spc_;
  if (clusters == 0 || clusters >= 65525) return kDosUnknownMedia;
  fat12_ = clusters < 4085;
  uint32_t fat_bytes = fat12_ ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
  if (fat_bytes > spf_ * 512) return kDosUnknownMedia;
  // A volume longer than its window is served only as far as the window goes.
  limit_ = std::min(limit_, total);
  uint32_t fitting = (limit_ - data_start_) / spc_;
  if (fitting == 0) return kDosUnknownMedia;
  max_cluster_ = std::min(clusters, fitting) + 1;
  if (v_.free_hint_ < 2 || v_.free_hint_ > max_cluster_) v_.free_hint_ = 2;
  return 0;
}

uint16_t FatVolume::Request::FatByte(uint32_t offset, uint8_t*& byte, bool change) {
  uint32_t index = offset / 512;
  auto it = fat_.find(index);
  if (it == fat_.end()) {
    Sector s{};
    if (uint16_t e = ReadSector(reserved_ + index, s.data())) return e;
    it = fat_.emplace(index, s).first;
  }
  if (change) dirty_.insert(index);
  byte = &it->second[offset % 512];
  return 0;
}

uint16_t FatVolume::Request::GetEntry(uint32_t c, uint32_t& value) {
  uint8_t *lo = nullptr, *hi = nullptr;
  uint32_t offset = fat12_ ? c + c / 2 : c * 2;
  if (uint16_t e = FatByte(offset, lo, false)) return e;
  if (uint16_t e = FatByte(offset + 1, hi, false)) return e;
  uint32_t word = *lo | (static_cast<uint32_t>(*hi) << 8);
  value = fat12_ ? ((c & 1) ? word >> 4 : word & 0xFFF) : word;
  return 0;
}

uint16_t FatVolume::Request::SetEntry(uint32_t c, uint32_t value) {
  uint8_t *lo = nullptr, *hi = nullptr;
  uint32_t offset = fat12_ ? c + c / 2 : c * 2;
  if (uint16_t e = FatByte(offset, lo, true)) return e;
  if (uint16_t e = FatByte(offset + 1, hi, true)) return e;
  if (!fat12_) {
    *lo = static_cast<uint8_t>(value);
    *hi = static_cast<uint8_t>(value >> 8);
  } else if (c & 1) {
    *lo = static_cast<uint8_t>((*lo & 0x0F) | ((value << 4) & 0xF0));
    *hi = static_cast<uint8_t>(value >> 4);
  } else {
    *lo = static_cast<uint8_t>(value);
    *hi = static_cast<uint8_t>((*hi & 0xF0) | ((value >> 8) & 0x0F));
  }
  return 0;
}

uint16_t FatVolume::Request::Next(uint32_t c, uint32_t& next) {
  uint32_t value = 0;
  if (uint16_t e = GetEntry(c, value)) return e;
  if (IsEnd(value)) {
    next = 0;
    return 0;
  }
  if (!InRange(value)) return kDosGeneralFailure;  // free, bad or beyond the volume
  next = value;
  return 0;
}

uint16_t FatVolume::Request::Allocate(uint32_t prev, uint32_t& c) {
  uint32_t count = Clusters();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t candidate = 2 + (v_.free_hint_ - 2 + i) % count;
    uint32_t value = 0;
    if (uint16_t e = GetEntry(candidate, value)) return e;
    if (value != 0) continue;
    if (uint16_t e = SetEntry(candidate, EndMark())) return e;
    if (prev != 0)
      if (uint16_t e = SetEntry(prev, candidate)) return e;
    v_.free_hint_ = candidate + 1 > max_cluster_ ? 2 : candidate + 1;
    c = candidate;
    return 0;
  }
  return kVolumeFull;
}

uint16_t FatVolume::Request::FreeChain(uint32_t first) {
  std::vector<uint32_t> chain;
  std::vector<bool> seen(max_cluster_ + 1);
  for (uint32_t c = first; c != 0;) {
    if (!InRange(c) || seen[c]) return kDosGeneralFailure;
    seen[c] = true;
    chain.push_back(c);
    if (uint16_t e = Next(c, c)) return e;
  }
  for (uint32_t c : chain)
    if (uint16_t e = SetEntry(c, 0)) return e;
  if (!chain.empty() && chain.front() < v_.free_hint_) v_.free_hint_ = chain.front();
  return 0;
}

uint16_t FatVolume::Request::Flush() {
  for (uint32_t index : dirty_)
    for (uint32_t copy = 0; copy < fats_; ++copy)
      if (uint16_t e = WriteSector(reserved_ + copy * spf_ + index, fat_[index].data())) return e;
  dirty_.clear();
  return 0;
}

template <typename Visit>
uint16_t FatVolume::Request::Walk(uint32_t dir, uint32_t start, bool to_free_mark, Visit visit, bool& found) {
  found = false;
  uint32_t block = start / kEntriesPerSector;
  uint32_t cluster = dir;
  std::vector<bool> seen;
  if (dir != 0) {
    if (!InRange(dir)) return kDosGeneralFailure;
    seen.resize(max_cluster_ + 1);
    seen[dir] = true;
    for (uint32_t skip = block / spc_; skip > 0; --skip) {
      if (uint16_t e = Next(cluster, cluster)) return e;
      if (cluster == 0) return 0;
      if (seen[cluster]) return kDosGeneralFailure;
      seen[cluster] = true;
    }
  }
  Sector s{};
  for (;;) {
    uint32_t sector;
    if (dir == 0) {
      if (block >= root_sectors_) return 0;
      sector = root_start_ + block;
    } else {
      sector = ClusterSector(cluster) + block % spc_;
    }
    if (uint16_t e = ReadSector(sector, s.data())) return e;
    for (uint32_t slot = (block == start / kEntriesPerSector ? start % kEntriesPerSector : 0);
         slot < kEntriesPerSector; ++slot) {
      const uint8_t* entry = &s[slot * kEntrySize];
      if (to_free_mark && entry[0] == kFreeMark) return 0;
      EntryRef ref{sector, slot, block * kEntriesPerSector + slot};
      if (visit(ref, entry)) {
        found = true;
        return 0;
      }
    }
    ++block;
    if (dir != 0 && block % spc_ == 0) {
      if (uint16_t e = Next(cluster, cluster)) return e;
      if (cluster == 0) return 0;
      if (seen[cluster]) return kDosGeneralFailure;
      seen[cluster] = true;
    }
  }
}

uint16_t FatVolume::Request::WriteEntry(const EntryRef& ref, const uint8_t* entry) {
  Sector s{};
  if (uint16_t e = ReadSector(ref.sector, s.data())) return e;
  std::memcpy(&s[ref.slot * kEntrySize], entry, kEntrySize);
  return WriteSector(ref.sector, s.data());
}

uint16_t FatVolume::Request::Resolve(std::string_view path, Lookup& out, bool pattern) {
  std::vector<std::string_view> parts;
  if (!SplitPath(path, parts)) return kDosPathNotFound;
  if (parts.empty()) return pattern ? kDosPathNotFound : kDosFileNotFound;
  uint32_t dir = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Lookup step;
    step.parent = dir;
    if (!DirectoryName(parts[i], step.name, false)) return kDosPathNotFound;
    if (std::memcmp(step.name, ".          ", 11) == 0) continue;
    if (dir == 0 && std::memcmp(step.name, "..         ", 11) == 0) return kDosPathNotFound;
    if (uint16_t e = Find(step)) return e;
    if (!step.exists || !(step.entry[11] & kAttrDirectory)) return kDosPathNotFound;
    dir = Get16(&step.entry[26]);
    if (dir != 0 && !InRange(dir)) return kDosGeneralFailure;
  }
  out.parent = dir;
  if (!DirectoryName(parts.back(), out.name, pattern)) return pattern ? kDosFileNotFound : kDosPathNotFound;
  return 0;
}

uint16_t FatVolume::Request::Find(Lookup& out) {
  bool found = false;
  uint16_t e = Walk(
      out.parent, 0, true,
      [&](const EntryRef& ref, const uint8_t* entry) {
        if (entry[0] == kDeletedMark || entry[11] == kLongNameAttr || (entry[11] & kAttrVolume)) return false;
        char name[11];
        EntryName(entry, name);
        if (std::memcmp(name, out.name, 11) != 0) return false;
        std::memcpy(out.entry, entry, kEntrySize);
        // "." and ".." are links to directories whatever a damaged entry's
        // attribute says: taken as files, a delete, create or write through
        // them would free or overwrite the directory's own clusters.
        if (out.name[0] == '.') out.entry[11] |= kAttrDirectory;
        out.ref = ref;
        return true;
      },
      found);
  out.exists = found;
  return e;
}

uint16_t FatVolume::Request::FreeEntry(uint32_t dir, EntryRef& ref) {
  bool found = false;
  uint32_t last_cluster = dir, entries = 0;
  uint16_t e = Walk(
      dir, 0, false,
      [&](const EntryRef& r, const uint8_t* entry) {
        ++entries;
        if (entry[0] == kFreeMark || entry[0] == kDeletedMark) {
          ref = r;
          return true;
        }
        return false;
      },
      found);
  if (e || found) return e;
  if (dir == 0) return kDosAccessDenied;  // the root has a fixed size
  // Grow the subdirectory by one zeroed cluster after its last one.
  for (uint32_t c = dir, steps = 0; c != 0; ++steps) {
    if (steps > max_cluster_) return kDosGeneralFailure;
    last_cluster = c;
    if (uint16_t err = Next(c, c)) return err;
  }
  uint32_t fresh = 0;
  e = Allocate(last_cluster, fresh);
  if (e == kVolumeFull) return kDosAccessDenied;
  if (e) return e;
  Sector zero{};
  for (uint32_t i = 0; i < spc_; ++i)
    if (uint16_t err = WriteSector(ClusterSector(fresh) + i, zero.data())) return err;
  ref = EntryRef{ClusterSector(fresh), 0, entries};
  return 0;
}

// ---- Open files ----

class FatFile : public VolumeFile {
 public:
  FatFile(FatVolume& volume, const Lookup& found, uint8_t access)
      : volume_(volume), ref_(found.ref), access_(access) {
    std::memcpy(entry_, found.entry, kEntrySize);
    start_ = Get16(&entry_[26]);
    size_ = Get32(&entry_[28]);
  }
  ~FatFile() override {
    if (!closed_) Close();
  }

  uint16_t Read(void* buffer, uint16_t count, uint16_t& done) override;
  uint16_t Write(const void* buffer, uint16_t count, uint16_t& done) override;
  uint16_t Seek(uint8_t origin, int32_t offset, uint32_t& position) override;
  uint16_t GetTime(uint16_t& time, uint16_t& date) override {
    time = Get16(&entry_[22]);
    date = Get16(&entry_[24]);
    return 0;
  }
  uint16_t SetTime(uint16_t time, uint16_t date) override {
    Put16(&entry_[22], time);
    Put16(&entry_[24], date);
    time_set_ = true;
    changed_ = true;
    return 0;
  }
  uint16_t Close() override;

  // Marks the file as written now (a create or a truncation).
  void Touch() {
    written_ = true;
    changed_ = true;
  }

 private:
  // The cluster holding byte `pos`; with `grow` the chain is extended to it.
  uint16_t ClusterAt(FatVolume::Request& r, uint32_t pos, bool grow, uint32_t& cluster);
  uint16_t Truncate(FatVolume::Request& r);
  // Frees the clusters of the chain past those the file's size needs.
  uint16_t TrimChain(FatVolume::Request& r);

  FatVolume& volume_;
  EntryRef ref_;
  uint8_t entry_[kEntrySize] = {};
  uint8_t access_;
  uint32_t start_ = 0, size_ = 0, pos_ = 0;
  // The last cluster reached and its place in the chain, so that reading and
  // writing on from there does not walk the chain from its start.
  bool have_cursor_ = false;
  uint32_t cursor_index_ = 0, cursor_cluster_ = 0;
  std::vector<bool> seen_;  // clusters met on the walk from the start
  bool written_ = false, time_set_ = false, changed_ = false, closed_ = false;
};

uint16_t FatFile::ClusterAt(FatVolume::Request& r, uint32_t pos, bool grow, uint32_t& cluster) {
  uint32_t index = pos / r.ClusterBytes();
  if (seen_.size() != r.Clusters() + 2) {
    seen_.assign(r.Clusters() + 2, false);
    have_cursor_ = false;
  }
  if (start_ == 0) {
    if (!grow) return kDosGeneralFailure;
    uint32_t first = 0;
    if (uint16_t e = r.Allocate(0, first)) return e;
    start_ = first;
    changed_ = true;
    have_cursor_ = false;
  }
  if (!have_cursor_ || cursor_index_ > index) {
    if (!r.InRange(start_)) return kDosGeneralFailure;
    std::fill(seen_.begin(), seen_.end(), false);
    seen_[start_] = true;
    cursor_index_ = 0;
    cursor_cluster_ = start_;
    have_cursor_ = true;
  }
  while (cursor_index_ < index) {
    uint32_t next = 0;
    if (uint16_t e = r.Next(cursor_cluster_, next)) return e;
    if (next == 0) {
      if (!grow) return kDosGeneralFailure;  // the chain is shorter than the file
      if (uint16_t e = r.Allocate(cursor_cluster_, next)) return e;
    }
    if (seen_[next]) return kDosGeneralFailure;  // the chain runs in a circle
    seen_[next] = true;
    cursor_cluster_ = next;
    ++cursor_index_;
  }
  cluster = cursor_cluster_;
  return 0;
}

uint16_t FatFile::Read(void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  if (closed_) return kDosInvalidHandle;
  if (access_ == kOpenWrite) return kDosAccessDenied;
  FatVolume::Request r(volume_);
  if (uint16_t e = r.Mount()) return e;
  auto* out = static_cast<uint8_t*>(buffer);
  Sector s{};
  while (done < count && pos_ < size_) {
    uint32_t cluster = 0;
    if (uint16_t e = ClusterAt(r, pos_, false, cluster)) return e;
    uint32_t in_cluster = pos_ % r.ClusterBytes();
    uint32_t sector = r.ClusterSector(cluster) + in_cluster / 512;
    if (uint16_t e = r.ReadSector(sector, s.data())) return e;
    uint32_t offset = in_cluster % 512;
    uint32_t n = std::min({512 - offset, static_cast<uint32_t>(count - done), size_ - pos_});
    std::memcpy(out + done, &s[offset], n);
    done = static_cast<uint16_t>(done + n);
    pos_ += n;
  }
  return 0;
}

uint16_t FatFile::Write(const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  if (closed_) return kDosInvalidHandle;
  if (access_ == kOpenRead) return kDosAccessDenied;
  FatVolume::Request r(volume_);
  return r.Done([&]() -> uint16_t {
    if (uint16_t e = r.Mount()) return e;
    if (r.WriteProtected()) return kDosWriteProtect;
    if (count == 0) {
      uint16_t e = Truncate(r);
      if (!e) e = r.Flush();
      return e;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    const uint32_t start_before = start_, size_before = size_;
    Sector s{};
    uint16_t error = 0;
    while (done < count) {
      uint32_t cluster = 0;
      error = ClusterAt(r, pos_, true, cluster);
      if (error) break;
      uint32_t in_cluster = pos_ % r.ClusterBytes();
      uint32_t sector = r.ClusterSector(cluster) + in_cluster / 512;
      uint32_t offset = in_cluster % 512;
      uint32_t n = std::min(512 - offset, static_cast<uint32_t>(count - done));
      if (n < 512) {
        // A part of a sector: keep the rest, unless the sector lies wholly
        // beyond the old end of the file.
        if (pos_ - offset < size_) {
          error = r.ReadSector(sector, s.data());
          if (error) break;
        } else {
          s.fill(0);
        }
        std::memcpy(&s[offset], in + done, n);
        error = r.WriteSector(sector, s.data());
      } else {
        error = r.WriteSector(sector, in + done);
      }
      if (error) break;
      done = static_cast<uint16_t>(done + n);
      pos_ += n;
      size_ = std::max(size_, pos_);
    }
    // A full volume is a short count; the clusters taken on the way to a
    // position past the end that was never reached are given back.
    if (error == kVolumeFull) error = TrimChain(r);
    if (done > 0 || start_ != Get16(&entry_[26])) Touch();
    uint16_t flushed = r.Flush();
    if (flushed) {
      // The FAT may not hold the clusters this request added: the file keeps
      // the start and size it had before, so that its directory entry never
      // points into clusters the FAT calls free (lost clusters at worst).
      start_ = start_before;
      size_ = size_before;
      have_cursor_ = false;
    }
    return error ? error : flushed;
  }());
}

uint16_t FatFile::Truncate(FatVolume::Request& r) {
  if (pos_ >= size_) return 0;
  Touch();
  size_ = pos_;
  return TrimChain(r);
}

uint16_t FatFile::TrimChain(FatVolume::Request& r) {
  have_cursor_ = false;
  if (size_ == 0) {
    uint32_t first = start_;
    start_ = 0;
    return first ? r.FreeChain(first) : 0;
  }
  uint32_t last = 0, rest = 0;
  if (uint16_t e = ClusterAt(r, size_ - 1, false, last)) return e;
  if (uint16_t e = r.Next(last, rest)) return e;
  if (rest == 0) return 0;
  if (uint16_t e = r.SetEntry(last, r.EndMark())) return e;
  have_cursor_ = false;
  return r.FreeChain(rest);
}

uint16_t FatFile::Seek(uint8_t origin, int32_t offset, uint32_t& position) {
  if (closed_) return kDosInvalidHandle;
  int64_t base = origin == 0 ? 0 : (origin == 1 ? int64_t{pos_} : int64_t{size_});
  if (origin > 2) return kDosInvalidFunction;
  int64_t target = origin == 0 ? int64_t{static_cast<uint32_t>(offset)} : base + offset;
  if (target < 0 || target > 0xFFFFFFFFLL) return kDosSeekError;
  pos_ = static_cast<uint32_t>(target);
  position = pos_;
  return 0;
}

uint16_t FatFile::Close() {
  if (closed_) return kDosInvalidHandle;
  closed_ = true;
  if (!changed_) return 0;
  FatVolume::Request r(volume_);
  return r.Done([&]() -> uint16_t {
    if (uint16_t e = r.Mount()) return e;
    if (written_) {
      entry_[11] = static_cast<uint8_t>(entry_[11] | kAttrArchive);
      if (!time_set_) {
        uint16_t time = 0, date = 0;
        volume_.Now(time, date);
        Put16(&entry_[22], time);
        Put16(&entry_[24], date);
      }
    }
    Put16(&entry_[26], start_);
    Put32(&entry_[28], size_);
    return r.WriteEntry(ref_, entry_);
  }());
}

// ---- The volume ----

FatVolume::FatVolume(SectorWindow& window) : window_(window) {}
FatVolume::~FatVolume() = default;

uint16_t FatVolume::Check() {
  Request r(*this);
  return r.Mount();
}

void FatVolume::SetClock(std::function<void(uint16_t&, uint16_t&)> now) { clock_ = std::move(now); }

void FatVolume::Now(uint16_t& time, uint16_t& date) {
  if (clock_)
    clock_(time, date);
  else
    HostNow(time, date);
}

uint16_t FatVolume::Search(Request& r, SearchState& state, DosFound& found) {
  bool hit = false;
  uint16_t e = r.Walk(
      state.dir_cluster, state.next_index, true,
      [&](const EntryRef& ref, const uint8_t* entry) {
        if (ref.index >= 0xFFFF) return false;
        state.next_index = static_cast<uint16_t>(ref.index + 1);
        if (entry[0] == kDeletedMark || !ShownTo(state.attr_mask, entry[11])) return false;
        char name[11];
        EntryName(entry, name);
        if (!NameMatches(state.pattern, name)) return false;
        found.attr = entry[11];
        found.time = Get16(&entry[22]);
        found.date = Get16(&entry[24]);
        found.size = Get32(&entry[28]);
        found.name = ReportedName(name);
        return true;
      },
      hit);
  if (e) return e;
  return hit ? 0 : kDosNoMoreFiles;
}

uint16_t FatVolume::FindFirst(std::string_view dir_and_pattern, uint8_t attr_mask, SearchState& state,
                              DosFound& found) {
  Request r(*this);
  if (uint16_t e = r.Mount()) return e;
  Lookup where;
  if (uint16_t e = r.Resolve(dir_and_pattern, where, true)) return e;
  std::memcpy(state.pattern, where.name, 11);
  state.attr_mask = attr_mask;
  state.dir_cluster = static_cast<uint16_t>(where.parent);
  state.next_index = 0;
  return Search(r, state, found);
}

uint16_t FatVolume::FindNext(SearchState& state, DosFound& found) {
  Request r(*this);
  if (uint16_t e = r.Mount()) return e;
  return Search(r, state, found);
}

uint16_t FatVolume::GetAttributes(std::string_view path, uint8_t& attr) {
  Request r(*this);
  Lookup l;
  if (uint16_t e = r.Mount()) return e;
  if (uint16_t e = r.Locate(path, l)) return e;
  if (!l.exists) return kDosFileNotFound;
  attr = l.entry[11];
  return 0;
}

uint16_t FatVolume::SetAttributes(std::string_view path, uint8_t attr) {
  Request r(*this);
  return r.Done([&]() -> uint16_t {
    Lookup l;
    if (uint16_t e = r.Mount()) return e;
    if (uint16_t e = r.Locate(path, l)) return e;
    if (!l.exists) return kDosFileNotFound;
    bool directory = (l.entry[11] & kAttrDirectory) != 0;
    if ((attr & ~(kChangeableAttr | kAttrDirectory)) || ((attr & kAttrDirectory) && !directory))
      return kDosAccessDenied;
    if (r.WriteProtected()) return kDosWriteProtect;
    l.entry[11] = static_cast<uint8_t>((attr & kChangeableAttr) | (directory ? kAttrDirectory : 0));
    return r.WriteEntry(l.ref, l.entry);
  }());
}

uint16_t FatVolume::Create(std::string_view path, uint8_t attr, std::unique_ptr<VolumeFile>& file) {
  Request r(*this);
  return r.Done([&]() -> uint16_t {
    Lookup l;
    if (uint16_t e = r.Mount()) return e;
    if (uint16_t e = r.Resolve(path, l, false)) return e;
    if (attr & (kAttrVolume | kAttrDirectory)) return kDosAccessDenied;
    if (uint16_t e = r.Find(l)) return e;
    if (l.exists && (l.entry[11] & (kAttrDirectory | kAttrReadOnly))) return kDosAccessDenied;
    if (l.name[0] == '.') return kDosAccessDenied;
    if (r.WriteProtected()) return kDosWriteProtect;
    uint16_t time = 0, date = 0;
    Now(time, date);
    if (l.exists) {
      uint32_t first = Get16(&l.entry[26]);
      Put16(&l.entry[26], 0);
      Put32(&l.entry[28], 0);
      if (first != 0)
        if (uint16_t e = r.FreeChain(first)) return e;
    } else {
      if (uint16_t e = r.FreeEntry(l.parent, l.ref)) return e;
      std::memset(l.entry, 0, kEntrySize);
      std::memcpy(l.entry, l.name, 11);
      if (static_cast<uint8_t>(l.entry[0]) == kDeletedMark) l.entry[0] = 0x05;
    }
    l.entry[11] = static_cast<uint8_t>((attr & kChangeableAttr) | kAttrArchive);
    Put16(&l.entry[22], time);
    Put16(&l.entry[24], date);
    // The FAT first, so that no entry ever names clusters that are free.
    if (uint16_t e = r.Flush()) return e;
    if (uint16_t e = r.WriteEntry(l.ref, l.entry)) return e;
    l.exists = true;
    auto f = std::make_unique<FatFile>(*this, l, kOpenReadWrite);
    file = std::move(f);
    return 0;
  }());
}

uint16_t FatVolume::Open(std::string_view path, uint8_t mode, std::unique_ptr<VolumeFile>& file) {
  uint8_t access = mode & 0x07;
  if (access > kOpenReadWrite) return kDosInvalidAccess;
  Request r(*this);
  Lookup l;
  if (uint16_t e = r.Mount()) return e;
  if (uint16_t e = r.Locate(path, l)) return e;
  if (!l.exists) return kDosFileNotFound;
  if (l.entry[11] & kAttrDirectory) return kDosAccessDenied;
  if (access != kOpenRead && (l.entry[11] & kAttrReadOnly)) return kDosAccessDenied;
  file = std::make_unique<FatFile>(*this, l, access);
  return 0;
}

uint16_t FatVolume::Delete(std::string_view path) {
  Request r(*this);
  return r.Done([&]() -> uint16_t {
    Lookup l;
    if (uint16_t e = r.Mount()) return e;
    if (uint16_t e = r.Locate(path, l)) return e;
    if (!l.exists) return kDosFileNotFound;
    if (l.entry[11] & (kAttrDirectory | kAttrReadOnly)) return kDosAccessDenied;
    if (r.WriteProtected()) return kDosWriteProtect;
    uint32_t first = Get16(&l.entry[26]);
    if (first != 0)
      if (uint16_t e = r.FreeChain(first)) return e;
    l.entry[0] = kDeletedMark;
    if (uint16_t e = r.WriteEntry(l.ref, l.entry)) return e;
    return r.Flush();
  }());
}

uint16_t FatVolume::Rename(std::string_view from, std::string_view to) {
  Request r(*this);
  return r.Done([&]() -> uint16_t {
    Lookup src, dst;
    if (uint16_t e = r.Mount()) return e;
    if (uint16_t e = r.Locate(from, src)) return e;
    if (!src.exists) return kDosFileNotFound;
    // "." and ".." are the links of a directory, not names that can change:
    // renamed, either would become a second entry for the same directory.
    if (src.name[0] == '.') return kDosAccessDenied;
    if (uint16_t e = r.Locate(to, dst)) return e;
    if (dst.exists || dst.name[0] == '.') return kDosAccessDenied;
    bool directory = (src.entry[11] & kAttrDirectory) != 0;
    if (directory && dst.parent != src.parent) return kDosAccessDenied;
    if (r.WriteProtected()) return kDosWriteProtect;
    uint8_t entry[kEntrySize];
    std::memcpy(entry, src.entry, kEntrySize);
    std::memcpy(entry, dst.name, 11);
    if (entry[0] == kDeletedMark) entry[0] = 0x05;
    if (dst.parent == src.parent) return r.WriteEntry(src.ref, entry);
    if (uint16_t e = r.FreeEntry(dst.parent, dst.ref)) return e;
    if (uint16_t e = r.Flush()) return e;
    if (uint16_t e = r.WriteEntry(dst.ref, entry)) return e;
    src.entry[0] = kDeletedMark;
    return r.WriteEntry(src.ref, src.entry);
  }());
}

}  // namespace pc
