// Shared test helpers: an emulated PC built in memory, partition records made
// field by field, and runs of the program in-process or as the real binary.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "layout/mbr.h"
#include "platform/bios/console.h"
#include "platform/disks/memory_disk.h"
#include "platform/disks/stacked_disk.h"
#include "platform/dos/memory_volume.h"
#include "platform/machine/machine.h"

namespace testing_pc {

// A fresh machine: no disks, empty screen, clock at 0, console recorded only.
void NewMachine();
// The program's run state and drive table back to their start values.
void ResetProgramState();

// Files behind names without a drive letter, held in memory for the life of
// this object and kept across NewMachine(): a test's current directory.
class MemoryFiles {
 public:
  MemoryFiles();
  ~MemoryFiles();
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;
  pc::MemoryVolume& volume() { return volume_; }
  // The bytes of a file; empty when there is none.
  std::vector<uint8_t> Read(const std::string& name) const;
  bool Exists(const std::string& name) const { return volume_.Exists(name); }

 private:
  pc::MemoryVolume volume_;
};

// The committed lines of the screen and of redirected output, one line each
// ending in '\n' (cp437 bytes, trailing blanks dropped).
std::string ScreenText();
std::string RedirectedText();
// Empties the screen and redirected transcripts (the machine stays).
void ClearScreen();

// A memory disk attached to the machine, with a fault injector and an access
// log stacked on it (the machine owns all three).
struct TestDisk {
  pc::MemoryDisk* memory;
  pc::FaultyDisk* faults;
  pc::RecordingDisk* log;
  // The faults to inject and the log, by sector number.
  std::set<uint64_t>& fail_reads;
  std::set<uint64_t>& fail_writes;
  std::vector<uint64_t>& reads;
  std::vector<uint64_t>& writes;
  std::vector<uint8_t>& bytes() { return memory->bytes(); }
  const std::vector<uint8_t>& bytes() const { return memory->bytes(); }
};
// Attaches a memory disk of `sectors` sectors (zeros) with BIOS geometry `g`.
TestDisk* AddDisk(pc::Geometry g, uint64_t sectors);
// Attaches a memory disk holding `bytes`.
TestDisk* AddDiskBytes(pc::Geometry g, std::vector<uint8_t> bytes);
void PutSector(TestDisk* disk, uint64_t lba, const uint8_t* data);
PartitionRecord GetSector(const TestDisk* disk, uint64_t lba);

struct Entry {
  uint8_t boot = 0;
  uint8_t start_head = 0;
  uint16_t start_cyl = 0;
  uint8_t start_sec = 0;
  uint8_t type = 0;
  uint8_t end_head = 0;
  uint16_t end_cyl = 0;
  uint8_t end_sec = 0;
  uint32_t relative = 0;
  uint32_t count = 0;
};
// An empty record with the 55h AAh signature.
PartitionRecord SignedRecord();
void SetEntry(PartitionRecord& rec, int n, const Entry& e);

struct RunResult {
  int exit_code = 0;
  std::string screen;      // the screen transcript, one line each, cp437 bytes
  std::string redirected;  // what went to standard output with R
};
// Runs the program in-process on the current machine with `keys` typed.
RunResult RunPirkel(const std::vector<std::string>& params, const std::string& keys = "");

// The real binary: exit code, standard output and standard error.
struct BinaryResult {
  int exit_code = -1;
  std::string out, err;
};
BinaryResult RunBinary(const std::vector<std::string>& args, const std::string& stdin_bytes = "",
                       const std::string& cwd = "");
// In a forked child: replaces it with the real binary run with `args`.
[[noreturn]] void ExecPirkel(const std::vector<std::string>& args);
// A fresh temporary directory, removed at exit of the test binary.
std::string TempDir();
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
// Writes an image file of `cylinders` x 16 heads x 63 sectors whose entry 1
// is an active type 06h partition from 0-1-1 to the end; returns `path`.
std::string WriteOneEntryImage(const std::string& path, uint16_t cylinders);
// Expected transcript from tests/expected/NAME. A line "@usage@" in it stands
// for the program's usage text, kept once in tests/expected/usage.txt.
std::string Expected(const std::string& name);
// The transcript with the usage text folded back into "@usage@".
std::string FoldUsage(const std::string& transcript);
// True when `tool` is on the PATH.
bool HaveTool(const std::string& tool);
// True when every tool is on the PATH ("qemu": qemu-system-i386 or
// qemu-system-x86_64). When one is missing the caller skips its test, unless
// the test command requires the tools (PIRKEL_REQUIRE_TOOLS=1, or
// PIRKEL_REQUIRE_QEMU=1 for qemu and nasm): then this records a failure.
bool RequireTools(const std::vector<std::string>& tools);

}  // namespace testing_pc
