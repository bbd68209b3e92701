// The emulated PC's machine: its fixed disks, memory, clock, heap,
// environment, and the interrupt and port dispatch. One machine per process.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/api/program.h"
#include "platform/api/registers.h"
#include "platform/disks/disk_backend.h"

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

// Empties the machine: no disks, clock at 0, default environment and heap,
// fresh memory, no interrupt handlers and no port devices.
void ResetMachine();
// Clears memory and lays out a fresh BIOS data area.
void ResetMemory();

// A software interrupt handler; the vector table starts empty and a vector
// without a handler answers with carry set.
using InterruptHandler = void (*)(Registers& r);
void SetInterruptHandler(uint8_t vector, InterruptHandler handler);

// A device behind I/O ports. A 16-bit read is, unless the device says
// otherwise, the byte at `port` and the byte at `port + 1`.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  virtual uint16_t InWord(uint16_t port) {
    return static_cast<uint16_t>(In(port) | (In(static_cast<uint16_t>(port + 1)) << 8));
  }
};
// Ports `first`..`last` go to `device` (not owned) until the machine is reset.
void ConnectPorts(uint16_t first, uint16_t last, PortDevice* device);

// Attaches the next fixed disk (BIOS 80h, 81h, ...); returns its index.
int AttachFixedDisk(std::unique_ptr<DiskBackend> backend, Geometry g, std::string source);
int FixedDiskCount();
FixedDisk* FixedDiskAt(int index);  // nullptr when absent

// The disk in floppy drive A: (nullptr: the drive is empty).
void InsertFloppy(std::unique_ptr<DiskBackend> backend);
DiskBackend* FloppyDisk();

Environment& MachineEnvironment();

// Writing anywhere (disks and files) is refused when set.
void SetReadOnly(bool on);
bool ReadOnly();

// Virtual clock in microseconds; waits advance it, or sleep with real time.
uint64_t ClockMicros();
void Wait(uint64_t micros);
// Time spent working (a port poll): advances the virtual clock, never sleeps.
void AdvanceClock(uint64_t micros);
void SetRealTime(bool on);
// Called before each wait in wall-clock time, so that what the program has
// written is on the host while it waits (the console sets it; it outlives
// ResetMachine).
void SetBeforeRealWait(void (*hook)());

// The size of the program's heap block (the rest of the heap is in api/program.h).
void SetHeapFree(uint32_t bytes);

// Thrown by Terminate(): the emulated CPU stops; caught where the run started.
struct ProgramEnd {
  int exit_code;
};

// Flushes and closes every disk (the machine stops).
void CloseDisks();

}  // namespace pc
