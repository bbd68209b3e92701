// A DOS volume held in memory, for tests: files and directories by their
// upper-case DOS names, with attributes and times. Writes are refused while
// the machine is read-only, as on the host-directory volume.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/volume.h"

namespace pc {

class MemoryVolume : public Volume {
 public:
  uint16_t FindFirst(std::string_view dir_and_pattern, uint8_t attr_mask, SearchState& state,
                     DosFound& found) override;
  uint16_t FindNext(SearchState& state, DosFound& found) override;
  uint16_t GetAttributes(std::string_view path, uint8_t& attr) override;
  uint16_t SetAttributes(std::string_view path, uint8_t attr) override;
  uint16_t Create(std::string_view path, uint8_t attr, std::unique_ptr<VolumeFile>& file) override;
  uint16_t Open(std::string_view path, uint8_t mode, std::unique_ptr<VolumeFile>& file) override;
  uint16_t Delete(std::string_view path) override;
  uint16_t Rename(std::string_view from, std::string_view to) override;
  uint16_t Replace(std::string_view from, std::string_view to) override;
  uint16_t CreateUnique(std::string_view dir, uint8_t attr, std::string& name,
                        std::unique_ptr<VolumeFile>& file) override;
  // Runs the program put under `path`; a file without one is not a program
  // DOS can load (bad format).
  uint16_t Exec(std::string_view path, std::string_view tail) override;

  // Set-up and inspection by tests, outside DOS (the parent directory must exist).
  void PutFile(std::string_view path, std::vector<uint8_t> bytes, uint8_t attr = kAttrArchive);
  void MakeDirectory(std::string_view path);
  // What running the file `path` does: `program` is called with the command
  // tail (the file itself must be put as well).
  void PutProgram(std::string_view path, std::function<void(std::string_view tail)> program);
  void Remove(std::string_view path);
  bool Exists(std::string_view path) const;
  // The bytes of a file; nullopt when there is no such file.
  std::optional<std::vector<uint8_t>> Contents(std::string_view path) const;

  struct Entry {
    bool directory = false;
    uint8_t attr = 0;
    uint16_t time = 0, date = (1 << 5) | 1;  // 1 January 1980
    std::vector<uint8_t> bytes;
  };

 private:
  // The upper-case key of a path ("SUB\\NAME.EXT"), and of its parent directory.
  static bool Key(std::string_view path, std::string& key, std::string& parent, std::string& leaf);
  uint16_t Lookup(std::string_view path, std::string& key, std::shared_ptr<Entry>*& entry);

  std::map<std::string, std::shared_ptr<Entry>> entries_;
  std::map<std::string, std::function<void(std::string_view)>> programs_;
  struct Search {
    uint16_t id = 0;
    std::vector<DosFound> found;
  };
  std::deque<Search> searches_;
  uint16_t next_search_id_ = 1;
};

}  // namespace pc
