// The DOS volume behind names without a drive letter: the host's current
// directory (or, for tests, another host directory). A lookup finds a host
// file whatever the case of its name, and a file or directory made gets the
// upper-case name DOS stores; a host file without its owner write bit carries
// the read-only attribute; hidden,
// system and archive bits have no host form and are kept for the life of the
// volume. Writes are refused while the machine is read-only.
#pragma once
#include <sys/types.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/volume.h"

namespace pc {

class HostDirectoryVolume : public Volume {
 public:
  // Relative names resolve in `root`; names with a leading separator in the
  // host's root directory.
  explicit HostDirectoryVolume(std::string root = ".") : root_(std::move(root)) {}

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
  // Runs the host file as a child process, started in this directory.
  uint16_t Exec(std::string_view path, std::string_view tail) override;

  // The host path of the existing regular file `path` names (found whatever
  // the case of its name), for running it as a program.
  uint16_t HostFilePath(std::string_view path, std::string& host);
  // The host directory relative names resolve in.
  const std::string& Root() const { return root_; }

  // Hidden, system and archive bits of host files, by device and inode.
  uint8_t ExtraAttributes(dev_t dev, ino_t ino, bool directory) const;
  void SetExtraAttributes(dev_t dev, ino_t ino, uint8_t attr);

 private:
  // A search as find-first took it; find-next walks the snapshot.
  struct Search {
    uint16_t id = 0;
    std::vector<DosFound> entries;
  };
  std::string root_;
  std::deque<Search> searches_;
  uint16_t next_search_id_ = 1;
  std::map<std::pair<dev_t, ino_t>, uint8_t> extra_attr_;
};

}  // namespace pc
