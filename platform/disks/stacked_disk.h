// Wrappers that stack on any disk backend: one that fails chosen requests on
// purpose, and one that logs every sector asked for. Tests build them in
// memory around a MemoryDisk or an ImageDisk.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/disks/disk_backend.h"

namespace pc {

// Passes every request on to the disk below it.
class StackedDisk : public DiskBackend {
 public:
  explicit StackedDisk(std::unique_ptr<DiskBackend> inner) : inner_(std::move(inner)) {}
  DiskStatus Read(uint64_t lba, uint8_t* out) override { return inner_->Read(lba, out); }
  DiskStatus Write(uint64_t lba, const uint8_t* in) override { return inner_->Write(lba, in); }
  DiskStatus WriteNoFlush(uint64_t lba, const uint8_t* in) override { return inner_->WriteNoFlush(lba, in); }
  uint64_t SectorCount() const override { return inner_->SectorCount(); }
  std::string Describe() const override { return inner_->Describe(); }
  std::string HostFile() const override { return inner_->HostFile(); }
  DiskStatus Flush() override { return inner_->Flush(); }
  void Close() override { inner_->Close(); }
  DiskStatus BeforeOutsideWrites(uint64_t first, uint64_t count) override {
    return inner_->BeforeOutsideWrites(first, count);
  }
  void AfterOutsideWrites(uint64_t first, uint64_t count) override { inner_->AfterOutsideWrites(first, count); }
  DiskBackend& inner() { return *inner_; }

 private:
  std::unique_ptr<DiskBackend> inner_;
};

// Fails the reads and writes of chosen sectors, every write, or flushes.
class FaultyDisk : public StackedDisk {
 public:
  using StackedDisk::StackedDisk;
  DiskStatus Read(uint64_t lba, uint8_t* out) override;
  DiskStatus Write(uint64_t lba, const uint8_t* in) override;
  DiskStatus WriteNoFlush(uint64_t lba, const uint8_t* in) override;
  DiskStatus Flush() override;

  std::set<uint64_t> fail_reads, fail_writes;  // answered kReadError / kWriteError
  bool write_protected = false;                // every write answered kWriteProtected
  // The n-th read or write request (counted from 1; 0 fails none) answered
  // kReadError / kWriteError, whatever its sector.
  uint64_t fail_read_number = 0, fail_write_number = 0;
  uint64_t reads_seen = 0, writes_seen = 0;
  // Flush() answers kWriteError once this many flushes have passed (-1: never).
  int flushes_before_failure = -1;

 private:
  int flushes_passed_ = 0;
};

// Logs every sector number read and written, in order, and every flush,
// before passing the request on (the access pattern of a run).
class RecordingDisk : public StackedDisk {
 public:
  using StackedDisk::StackedDisk;
  DiskStatus Read(uint64_t lba, uint8_t* out) override;
  DiskStatus Write(uint64_t lba, const uint8_t* in) override;
  DiskStatus WriteNoFlush(uint64_t lba, const uint8_t* in) override;
  DiskStatus Flush() override;

  std::vector<uint64_t> reads, writes;  // both kinds of write
  std::vector<uint64_t> unflushed;      // the writes made with WriteNoFlush
  std::vector<size_t> flushes;          // for each Flush(), writes.size() when it came
  // Both in the order they came: 'R' or 'W' and the sector.
  std::vector<std::pair<char, uint64_t>> requests;
};

}  // namespace pc
