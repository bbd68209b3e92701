// The emulated PC as a whole: its fixed disks, clock, heap, environment and
// the way a program run starts and ends. One machine per process.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk_backend.h"

namespace pc {

// BIOS geometry of a fixed disk, as counts.
struct Geometry {
  uint16_t cylinders = 0;  // 1..1024
  uint8_t heads = 0;       // 1..255
  uint8_t sectors = 0;     // 1..63
};

struct FixedDisk {
  std::unique_ptr<DiskBackend> backend;
  Geometry geometry;
  std::string geometry_source;  // how the geometry was found, for --machine
};

// A dynamic drive overlay that answers its BIOS installation check.
enum class Resident { kNone, kEzDrive, kDiskManager };

struct Environment {
  uint8_t dos_major = 6, dos_minor = 22;
  bool windows = false;
  uint8_t windows_major = 0, windows_minor = 0;
  int windows_mode = 0;  // 2 standard, 3 enhanced, 0 not told
  Resident resident = Resident::kNone;
  std::string ezdrive_text = "AERMH13V3 ";  // the 10 characters at ES:BX
};

constexpr int kMaxFixedDisks = 4;
// Exit code of a run that ends by restarting the machine.
constexpr int kRestartExitCode = 100;

// Empties the machine: no disks, clock at 0, default environment and heap.
void ResetMachine();

// Attaches the next fixed disk (BIOS 80h, 81h, ...); returns its index.
int AttachFixedDisk(std::unique_ptr<DiskBackend> backend, Geometry g, std::string source);
int FixedDiskCount();
FixedDisk* FixedDiskAt(int index);  // nullptr when absent

Environment& MachineEnvironment();

// Writing anywhere (disks and files) is refused when set.
void SetReadOnly(bool on);
bool ReadOnly();

// Virtual clock in microseconds; waits advance it, or sleep with real time.
uint64_t ClockMicros();
void Wait(uint64_t micros);
void SetRealTime(bool on);

// The program's heap: only its largest free block is modelled.
void SetHeapFree(uint32_t bytes);
uint32_t HeapLargestFree();
void* HeapAlloc(uint32_t bytes);  // nullptr when the block does not fit
void HeapFree(void* block, uint32_t bytes);

// Program parameters, as DOS hands them to a program.
int ParamCount();
std::string ParamStr(int index);  // 1-based; empty when absent

// Runs `program` with `params` and returns its exit code; Terminate() and
// JumpToResetEntry() inside it end the run there.
int RunProgram(const std::function<int()>& program, std::vector<std::string> params);
[[noreturn]] void Terminate(int exit_code);
// Control reaches F000:FFF0, the processor's reset entry: every disk is
// flushed and closed, standard error says the machine restarts (warm when the
// BIOS data area's reset flag holds 1234h), and the run ends.
[[noreturn]] void JumpToResetEntry();
bool RestartRequested();

}  // namespace pc
