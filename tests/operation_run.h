// Helpers for tests of the writing operations: one operation run as the main
// program calls it, and the screen read back as an 80-column display shows it.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "layout/mbr.h"
#include "platform/ata/ata_controller.h"
#include "platform/disks/memory_disk.h"
#include "platform/disks/stacked_disk.h"

namespace testing_pc {

struct OpResult {
  int exit_code = 0;
  std::string screen;
};

// Calls `operation` for `drive` with the drive table built, the sector buffer
// allocated and `keys` typed; `prepare` runs just before (run options set).
OpResult RunOperation(void (*operation)(uint8_t), uint8_t drive, const std::string& keys,
                      const std::function<void()>& prepare = {});

// The screen from the first line that starts with `anchor`, without the
// empty lines at the end (or a note saying the anchor is missing).
std::string From(const std::string& screen, const std::string& anchor);
// Text as the 80-column screen shows it: long lines run on to the next.
std::string Screen(const std::string& text);
bool EndsWith(const std::string& text, const std::string& end);
bool Contains(const std::string& text, const std::string& part);
// Attributes of the " STOP! " labels on the screen, in order.
std::vector<uint8_t> StopAttributes();
// The attribute of the first character of the first screen text `text`, or -1.
int AttributeOf(const std::string& text);

// A disk that logs its writes and can fail chosen reads or its n-th write.
class CountingDisk : public pc::StackedDisk {
 public:
  using StackedDisk::StackedDisk;
  pc::DiskStatus Read(uint64_t lba, uint8_t* out) override;
  pc::DiskStatus Write(uint64_t lba, const uint8_t* in) override;
  int count = 0;        // writes asked for so far
  int fail_write = 0;   // the write (1-based) that fails; 0 none
  std::set<uint64_t> fail_reads;
  std::vector<uint64_t> writes;  // the sectors written, in order
};

struct WatchedDisk {
  pc::MemoryDisk* memory;
  CountingDisk* io;
  PartitionRecord Sector(uint64_t lba) const;
  void Put(uint64_t lba, const PartitionRecord& rec);
};

// A fresh machine with `count` disks of BIOS geometry `g` that hold their
// first two tracks, and an ATA controller holding `devices`.
std::vector<WatchedDisk> WatchedMachine(int count, pc::Geometry g, const pc::AtaController::Devices& devices);
// An ATA drive that identifies with default geometry c/h/s and `model`.
pc::AtaDeviceSpec AtaDrive(uint16_t c, uint8_t h, uint8_t s, const char* model);


}  // namespace testing_pc
