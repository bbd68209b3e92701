// A DOS volume held in memory.
#include "platform/dos/memory_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "numtext/text_case.h"
#include "platform/dos/dos_names.h"
#include "platform/machine/machine.h"

namespace pc {

namespace {

// Serves DOS file calls from a flat table that maps upper-case, backslash-joined paths to shared
// entries. DOS-facing calls turn a path into a key and want its parent directory present; the
// helpers that plant, remove or inspect entries go by the key alone and skip that check and the
// read-only one. An open file shares ownership of its entry, so the bytes outlive deletion or
// replacement in the table. Find-first stores a snapshot of matches, which find-next walks by the
// number in the search state; a seventeenth snapshot pushes out the oldest, whose search then
// simply ends.
constexpr size_t kMaxSearches = 16;

// Each open has its own position, but opens of the same entry see one another's writes at once.
class MemoryFile : public VolumeFile {
 public:
  explicit MemoryFile(std::shared_ptr<MemoryVolume::Entry> entry) : entry_(std::move(entry)) {}

  uint16_t Read(void* buffer, uint16_t count, uint16_t& done) override {
    const std::vector<uint8_t>& b = entry_->bytes;
    // A position at or past the end reads 0 bytes and still succeeds. With 10 bytes stored and the
    // position at 8, a request for 5 yields 2.
    size_t n = pos_ >= b.size() ? 0 : std::min<size_t>(count, b.size() - pos_);
    if (n) std::memcpy(buffer, b.data() + pos_, n);
    pos_ += n;
    done = static_cast<uint16_t>(n);
    return 0;
  }

  uint16_t Write(const void* buffer, uint16_t count, uint16_t& done) override {
    done = 0;
    if (ReadOnly()) return kDosAccessDenied;
    std::vector<uint8_t>& b = entry_->bytes;
    if (count == 0) {
      // A zero-length write sets the file size to the position: it cuts off what follows, or
      // extends with zeros after a seek past the end.
      b.resize(pos_);
      return 0;
    }
    // Must come before the copy, which needs the room. Writing 5 bytes at position 20 of a 10-byte
    // file grows it to 25, with zeros in bytes 10 to 19.
    if (b.size() < pos_ + count) b.resize(pos_ + count);
    std::memcpy(b.data() + pos_, buffer, count);
    pos_ += count;
    entry_->attr |= kAttrArchive;
    done = count;
    return 0;
  }

  uint16_t Seek(uint8_t origin, int32_t offset, uint32_t& position) override {
    int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : static_cast<int64_t>(entry_->bytes.size());
    // From the start the offset is unsigned, so -1 means 4294967295; from the position or the end
    // it is signed. Any origin other than 0 or 1 counts from the end.
    int64_t want = origin == 0 ? static_cast<int64_t>(static_cast<uint32_t>(offset)) : base + offset;
    // A refused seek leaves the position where it was.
    if (want < 0) return kDosSeekError;
    pos_ = static_cast<size_t>(want);
    position = static_cast<uint32_t>(want);
    return 0;
  }

  uint16_t GetTime(uint16_t& time, uint16_t& date) override {
    time = entry_->time;
    date = entry_->date;
    return 0;
  }

  uint16_t SetTime(uint16_t time, uint16_t date) override {
    if (ReadOnly()) return kDosAccessDenied;
    entry_->time = time;
    entry_->date = date;
    return 0;
  }

  // Nothing to release here: the entry reference is dropped when the object is destroyed.
  uint16_t Close() override { return 0; }

 private:
  std::shared_ptr<MemoryVolume::Entry> entry_;
  size_t pos_ = 0;
};

}  // namespace

// Splits a path into its table key, the key of its parent and the last component in its given
// case: "\dir\File.txt" gives "DIR\FILE.TXT", "DIR" and "File.txt". A leading separator makes no
// difference, and "." and ".." are ordinary names. On false the outputs may be partly filled.
bool MemoryVolume::Key(std::string_view path, std::string& key, std::string& parent, std::string& leaf) {
  key.clear();
  parent.clear();
  leaf.clear();
  size_t i = !path.empty() && (path[0] == '\\' || path[0] == '/') ? 1 : 0;
  if (i >= path.size()) return false;
  std::string part;
  // Runs one step past the last character so that the final component is stored too.
  for (; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (part.empty()) return false;  // "A\\B", or a trailing separator
      parent = key;
      // The parent was taken just above, before this component joins the key.
      key += (key.empty() ? "" : "\\") + UpperCaseText(part);
      leaf = part;
      part.clear();
    } else {
      part += path[i];
    }
  }
  return true;
}

// Finds the entry a path names: 0 with `entry` null when only its parent
// exists, path not found when the parent does not.
uint16_t MemoryVolume::Lookup(std::string_view path, std::string& key, std::shared_ptr<Entry>*& entry) {
  std::string parent, leaf;
  entry = nullptr;
  if (path.empty()) return kDosFileNotFound;
  if (!Key(path, key, parent, leaf)) return kDosPathNotFound;
  if (!parent.empty()) {
    auto p = entries_.find(parent);
    // Only the direct parent is checked, not the directories above it.
    if (p == entries_.end() || !p->second->directory) return kDosPathNotFound;
  }
  if (HasWildcard(leaf)) return kDosFileNotFound;
  auto it = entries_.find(key);
  // Points into the table, so it must not be used once that key is erased.
  if (it != entries_.end()) entry = &it->second;
  return 0;
}

uint16_t MemoryVolume::Create(std::string_view path, uint8_t attr, std::unique_ptr<VolumeFile>& file) {
  std::string key;
  std::shared_ptr<Entry>* e = nullptr;
  // A wildcard in the last component comes back as file not found; creation reports it as path not
  // found, while an empty path keeps its own error.
  if (uint16_t err = Lookup(path, key, e)) return err == kDosFileNotFound && !path.empty() ? kDosPathNotFound : err;
  if (ReadOnly() || (attr & (kAttrDirectory | kAttrVolume))) return kDosAccessDenied;
  if (e && ((*e)->directory || ((*e)->attr & kAttrReadOnly))) return kDosAccessDenied;
  auto entry = std::make_shared<Entry>();
  entry->attr = static_cast<uint8_t>(attr | kAttrArchive);
  // A fresh entry takes the key instead of the old one being emptied, so files already open on the
  // old entry keep their bytes.
  entries_[key] = entry;
  file = std::make_unique<MemoryFile>(entry);
  return 0;
}

uint16_t MemoryVolume::Open(std::string_view path, uint8_t mode, std::unique_ptr<VolumeFile>& file) {
  std::string key;
  std::shared_ptr<Entry>* e = nullptr;
  if (uint16_t err = Lookup(path, key, e)) return err;
  if (!e) return kDosFileNotFound;
  if ((*e)->directory) return kDosAccessDenied;
  if (mode != kOpenRead && ((*e)->attr & kAttrReadOnly)) return kDosAccessDenied;
  file = std::make_unique<MemoryFile>(*e);
  return 0;
}

uint16_t MemoryVolume::Delete(std::string_view path) {
  std::string key;
  std::shared_ptr<Entry>* e = nullptr;
  if (uint16_t err = Lookup(path, key, e)) return err;
  if (!e) return kDosFileNotFound;
  if (ReadOnly() || (*e)->directory || ((*e)->attr & kAttrReadOnly)) return kDosAccessDenied;
  entries_.erase(key);
  return 0;
}

uint16_t MemoryVolume::GetAttributes(std::string_view path, uint8_t& attr) {
  std::string key;
  std::shared_ptr<Entry>* e = nullptr;
  if (uint16_t err = Lookup(path, key, e)) return err;
  if (!e) return kDosFileNotFound;
  attr = (*e)->attr;
  return 0;
}

uint16_t MemoryVolume::SetAttributes(std::string_view path, uint8_t attr) {
  std::string key;
  std::shared_ptr<Entry>* e = nullptr;
  if (uint16_t err = Lookup(path, key, e)) return err;
  if (!e) return kDosFileNotFound;
  if (ReadOnly() || (attr & (kAttrVolume | kAttrDirectory))) return kDosAccessDenied;
  (*e)->attr = static_cast<uint8_t>(((*e)->directory ? kAttrDirectory : 0) | attr);
  return 0;
}

uint16_t MemoryVolume::Rename(std::string_view from, std::string_view to) {
  std::string from_key, to_key;
  std::shared_ptr<Entry>* src = nullptr;
  std::shared_ptr<Entry>* dst = nullptr;
  if (uint16_t err = Lookup(from, from_key, src)) return err;
  if (!src) return kDosFileNotFound;
  if (uint16_t err = Lookup(to, to_key, dst)) return err == kDosFileNotFound ? kDosPathNotFound : err;
  // The keys ignore case, so renaming a file to its own name in another case is refused as well.
  if (ReadOnly() || dst) return kDosAccessDenied;
  // Take a reference before the erase, which destroys the table slot that src points to.
  std::shared_ptr<Entry> moved = *src;
  if (moved->directory) return kDosAccessDenied;  // directories stay where they are
  entries_.erase(from_key);
  entries_[to_key] = std::move(moved);
  return 0;
}

uint16_t MemoryVolume::Replace(std::string_view from, std::string_view to) {
  std::string from_key, to_key;
  std::shared_ptr<Entry>* src = nullptr;
  std::shared_ptr<Entry>* dst = nullptr;
  if (uint16_t err = Lookup(from, from_key, src)) return err;
  if (!src) return kDosFileNotFound;
  if (uint16_t err = Lookup(to, to_key, dst)) return err == kDosFileNotFound ? kDosPathNotFound : err;
  if (ReadOnly() || (*src)->directory) return kDosAccessDenied;
  if (dst && ((*dst)->directory || ((*dst)->attr & kAttrReadOnly))) return kDosAccessDenied;
  std::shared_ptr<Entry> moved = *src;
  // Erasing before inserting also keeps a file that replaces itself: it is taken out and put back
  // under the same key.
  entries_.erase(from_key);
  entries_[to_key] = std::move(moved);
  return 0;
}

// Tries the names 00000001, 00000002 and so on in order, using GetAttributes as the probe: success
// means taken, file not found means free, and other errors, such as a missing directory, end the
// search. The directory is empty or ends in a backslash, since the name is appended directly.
uint16_t MemoryVolume::CreateUnique(std::string_view dir, uint8_t attr, std::string& name,
                                    std::unique_ptr<VolumeFile>& file) {
  if (!dir.empty() && dir.back() != '\\') return kDosPathNotFound;
  for (unsigned n = 1; n < 100000; ++n) {
    char made[9];
    std::snprintf(made, sizeof made, "%08X", n);
    std::string path = std::string(dir) + made;
    uint8_t ignored = 0;
    uint16_t e = GetAttributes(path, ignored);
    if (e == 0) continue;
    if (e != kDosFileNotFound) return e;
    if (uint16_t c = Create(path, attr, file)) return c;
    name = made;
    return 0;
  }
  return kDosAccessDenied;
}

uint16_t MemoryVolume::FindFirst(std::string_view dir_and_pattern, uint8_t attr_mask, SearchState& state,
                                 DosFound& found) {
  std::string key, parent, leaf;
  if (dir_and_pattern.empty()) return kDosNoMoreFiles;
  if (!Key(dir_and_pattern, key, parent, leaf)) return kDosPathNotFound;
  if (!parent.empty()) {
    auto p = entries_.find(parent);
    if (p == entries_.end() || !p->second->directory) return kDosPathNotFound;
  }
  char pattern[11];
  if (!DirectoryForm(leaf, pattern, true)) return kDosFileNotFound;
  Search search;
  search.id = next_search_id_++;
  // The number skips 0 when the counter wraps.
  if (next_search_id_ == 0) next_search_id_ = 1;
  if (attr_mask != kAttrVolume) {  // a memory volume has no label
    std::string prefix = parent.empty() ? "" : parent + "\\";
    for (const auto& [k, e] : entries_) {
      // Keeps direct children only. For parent "A" the prefix is "A\": "A\B" passes, but "A\B\C"
      // has a further separator and is skipped.
      if (k.compare(0, prefix.size(), prefix) != 0 || k.find('\\', prefix.size()) != std::string::npos) continue;
      std::string name = k.substr(prefix.size());
      char form[11];
      if (!DirectoryForm(name, form, false) || !Matches(pattern, form)) continue;
      // Hidden, system and directory entries need their bit in the mask; read-only and archive
      // never exclude an entry.
      if (e->attr & ~attr_mask & (kAttrHidden | kAttrSystem | kAttrDirectory)) continue;
      search.found.push_back(DosFound{e->attr, e->time, e->date, static_cast<uint32_t>(e->bytes.size()), name});
    }
  }
  std::copy(pattern, pattern + 11, state.pattern);
  state.attr_mask = attr_mask;
  state.dir_cluster = search.id;
  state.next_index = 0;
  searches_.push_back(std::move(search));
  if (searches_.size() > kMaxSearches) searches_.pop_front();
  // The first match is delivered as find-next would, so an empty snapshot reports no more files.
  return FindNext(state, found);
}

uint16_t MemoryVolume::FindNext(SearchState& state, DosFound& found) {
  for (const Search& s : searches_) {
    if (s.id != state.dir_cluster) continue;
    if (state.next_index >= s.found.size()) return kDosNoMoreFiles;
    found = s.found[state.next_index++];
    return 0;
  }
  return kDosNoMoreFiles;
}

// Replaces whatever holds the key and ignores a malformed path. The parent is not created: until
// MakeDirectory adds it, Open and the other lookups report path not found.
void MemoryVolume::PutFile(std::string_view path, std::vector<uint8_t> bytes, uint8_t attr) {
  std::string key, parent, leaf;
  if (!Key(path, key, parent, leaf)) return;
  auto entry = std::make_shared<Entry>();
  entry->attr = attr;
  entry->bytes = std::move(bytes);
  entries_[key] = std::move(entry);
}

// Needs both an entry from the file table and a callback registered under the same key; a file
// without one is a bad format. The callback runs to its end before this returns.
uint16_t MemoryVolume::Exec(std::string_view path, std::string_view tail) {
  std::string key;
  std::shared_ptr<Entry>* e = nullptr;
  if (uint16_t err = Lookup(path, key, e)) return err;
  if (!e || (*e)->directory) return kDosFileNotFound;
  auto program = programs_.find(key);
  if (program == programs_.end()) return kDosBadFormat;
  program->second(tail);
  return 0;
}

// Registers the callback only; the path also needs a file entry before Exec will find it.
void MemoryVolume::PutProgram(std::string_view path, std::function<void(std::string_view tail)> program) {
  std::string key, parent, leaf;
  if (Key(path, key, parent, leaf)) programs_[key] = std::move(program);
}

void MemoryVolume::MakeDirectory(std::string_view path) {
  std::string key, parent, leaf;
  if (!Key(path, key, parent, leaf)) return;
  auto entry = std::make_shared<Entry>();
  // Both marks are needed: lookups test the flag, while searches and GetAttributes go by the
  // attribute bit.
  entry->directory = true;
  entry->attr = kAttrDirectory;
  entries_[key] = std::move(entry);
}

// Removes read-only files and directories too. Entries below a removed directory stay in the
// table.
void MemoryVolume::Remove(std::string_view path) {
  std::string key, parent, leaf;
  if (Key(path, key, parent, leaf)) entries_.erase(key);
}

bool MemoryVolume::Exists(std::string_view path) const {
  std::string key, parent, leaf;
  return Key(path, key, parent, leaf) && entries_.count(key) != 0;
}

// Returns a copy, so later writes do not show in it. An empty file gives an empty vector; a
// directory, a missing entry or a malformed path gives no value.
std::optional<std::vector<uint8_t>> MemoryVolume::Contents(std::string_view path) const {
  std::string key, parent, leaf;
  if (!Key(path, key, parent, leaf)) return std::nullopt;
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second->directory) return std::nullopt;
  return it->second->bytes;
}

}  // namespace pc
