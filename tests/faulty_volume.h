// A DOS volume stacked on another that logs every request made to it and to
// the files it opens, and fails the n-th one on purpose (the DOS side of the
// fault matrix, as FaultyDisk is the disk side).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/volume.h"

namespace testing_pc {

class FaultyVolume : public pc::Volume {
 public:
  explicit FaultyVolume(pc::Volume* inner) : inner_(inner) {}
  // A volume whose requests are counted and logged by `counter`, each with
  // `prefix` before it ("A:"), so that requests to several drives fail in turn.
  FaultyVolume(pc::Volume* inner, FaultyVolume* counter, std::string prefix)
      : inner_(inner), counter_(counter), prefix_(std::move(prefix)) {}
  // Every request in order: "Open PIRKEL.MBR", "Read", "Close", ...
  std::vector<std::string> requests;
  uint64_t fail_number = 0;  // the request answered `error` (counted from 1; 0 fails none)
  uint16_t error = 5;        // access denied
  // The number of the request being served (by the volume below), 0 between
  // requests: what the disk requests made meanwhile belong to.
  uint64_t serving = 0;
  struct Serving {
    explicit Serving(FaultyVolume* volume);
    ~Serving();
    FaultyVolume* counter;
  };

  uint16_t FindFirst(std::string_view dir_and_pattern, uint8_t attr_mask, pc::SearchState& state,
                     pc::DosFound& found) override;
  uint16_t FindNext(pc::SearchState& state, pc::DosFound& found) override;
  uint16_t GetAttributes(std::string_view path, uint8_t& attr) override;
  uint16_t SetAttributes(std::string_view path, uint8_t attr) override;
  uint16_t Create(std::string_view path, uint8_t attr, std::unique_ptr<pc::VolumeFile>& file) override;
  uint16_t Open(std::string_view path, uint8_t mode, std::unique_ptr<pc::VolumeFile>& file) override;
  uint16_t Delete(std::string_view path) override;
  uint16_t Rename(std::string_view from, std::string_view to) override;
  uint16_t Replace(std::string_view from, std::string_view to) override;
  uint16_t CreateUnique(std::string_view dir, uint8_t attr, std::string& name,
                        std::unique_ptr<pc::VolumeFile>& file) override;
  uint16_t Exec(std::string_view path, std::string_view tail) override;

  // True when this request is the one to fail (and logs it).
  bool Fails(const std::string& request);
  // The error a failed request answers (the counter's, when counted there).
  uint16_t Error() const { return counter_ ? counter_->error : error; }

 private:
  std::unique_ptr<pc::VolumeFile> Wrap(std::unique_ptr<pc::VolumeFile> file);
  pc::Volume* inner_;
  FaultyVolume* counter_ = nullptr;
  std::string prefix_;
};

}  // namespace testing_pc
