// What the fuzz targets share: a fresh emulated PC per input, a disk whose
// sectors come from the input, and a run of the program on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/disks/disk_backend.h"
#include "platform/dos/memory_volume.h"
#include "platform/machine/machine.h"

namespace fuzz {

// A disk of `count` sectors: the chosen sectors hold what they were given,
// every other sector holds `rest`. Writes are kept.
class InputDisk : public pc::DiskBackend {
 public:
  InputDisk(uint64_t count, std::vector<uint8_t> rest) : count_(count), rest_(std::move(rest)) { rest_.resize(512); }
  void Put(uint64_t lba, const uint8_t* data, size_t n);
  pc::DiskStatus Read(uint64_t lba, uint8_t* out) override;
  pc::DiskStatus Write(uint64_t lba, const uint8_t* in) override;
  uint64_t SectorCount() const override { return count_; }
  std::string Describe() const override { return "fuzz input"; }

 private:
  uint64_t count_;
  std::vector<uint8_t> rest_;
  std::map<uint64_t, std::vector<uint8_t>> sectors_;
};

// Reads the input front to back; past its end every byte is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  // The next `n` bytes (fewer at the end of the input).
  std::vector<uint8_t> Bytes(size_t n);
  std::string Rest();
  bool AtEnd() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A fresh PC: console recorded only, files in a fresh memory volume.
pc::MemoryVolume& FreshMachine();
// Runs the program with `params` and `keys`; returns its exit code.
int RunPirkel(const std::vector<std::string>& params, const std::string& keys);
// A partition record with the signature and one DOS partition from 0-1-1
// over `cylinders` x 16 x 63.
std::vector<uint8_t> SampleRecord(uint16_t cylinders);
// Points standard input and output at /dev/null (the targets' own output is noise).
void QuietStandardStreams();

}  // namespace fuzz
