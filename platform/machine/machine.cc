// Machine state, the interrupt entry and the I/O ports.
#include "platform/machine/machine.h"

#include <time.h>

#include <array>

#include "platform/api/memory.h"
#include "platform/api/ports.h"

namespace pc {

namespace {

// Keeps the whole emulated machine in one process-wide record that free functions read and change.
// Interrupts go through a table of 256 handlers and port accesses through a list of connected
// ranges; both have a default answer when nothing is installed. ResetMachine replaces the record,
// so disks, handlers, ports and settings must be set up again after it, while the hook for real
// waits lies outside the record and survives.
struct PortRange {
  uint16_t first, last;
  PortDevice* device;
};

constexpr uint32_t kDefaultHeapFree = 400 * 1024;

struct MachineState {
  std::vector<FixedDisk> disks;
  std::unique_ptr<DiskBackend> floppy;
  Environment env;
  bool read_only = false;
  bool real_time = false;
  uint64_t clock_us = 0;
  uint32_t heap_free = kDefaultHeapFree;
  std::array<InterruptHandler, 256> vectors{};
  std::vector<PortRange> ports;
};

MachineState g_machine;
void (*g_before_real_wait)() = nullptr;

}  // namespace

void ResetMachine() {
  // Must come first: replacing the record destroys the backends.
  CloseDisks();
  g_machine = MachineState{};
  ResetMemory();
}

void CloseDisks() {
  // Closed backends stay attached, so a later reset calls Close on them again.
  for (FixedDisk& d : g_machine.disks)
    if (d.backend) d.backend->Close();
  if (g_machine.floppy) g_machine.floppy->Close();
}

void SetInterruptHandler(uint8_t vector, InterruptHandler handler) { g_machine.vectors[vector] = handler; }

void ConnectPorts(uint16_t first, uint16_t last, PortDevice* device) {
  g_machine.ports.push_back(PortRange{first, last, device});
}

int AttachFixedDisk(std::unique_ptr<DiskBackend> backend, Geometry g, std::string source) {
  g_machine.disks.push_back(FixedDisk{std::move(backend), g, std::move(source)});
  // The BIOS data area holds the count, the caller gets the index: the first disk stores 1 and
  // returns 0.
  SetBdaByte(kBdaFixedDisks, static_cast<uint8_t>(g_machine.disks.size()));
  return static_cast<int>(g_machine.disks.size()) - 1;
}

int FixedDiskCount() { return static_cast<int>(g_machine.disks.size()); }

FixedDisk* FixedDiskAt(int index) {
  if (index < 0 || index >= FixedDiskCount()) return nullptr;
  // Points into the vector, so attaching another disk may invalidate it.
  return &g_machine.disks[static_cast<size_t>(index)];
}

void InsertFloppy(std::unique_ptr<DiskBackend> backend) { g_machine.floppy = std::move(backend); }
DiskBackend* FloppyDisk() { return g_machine.floppy.get(); }

Environment& MachineEnvironment() { return g_machine.env; }

void SetReadOnly(bool on) { g_machine.read_only = on; }
bool ReadOnly() { return g_machine.read_only; }

uint64_t ClockMicros() { return g_machine.clock_us; }

void AdvanceClock(uint64_t micros) { g_machine.clock_us += micros; }

void Wait(uint64_t micros) {
  g_machine.clock_us += micros;
  if (g_machine.real_time && micros > 0) {
    if (g_before_real_wait) g_before_real_wait();
    // 1,500,000 microseconds become 1 second and 500,000,000 nanoseconds.
    timespec ts{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
    // An interrupted nanosleep stores the time left in `ts`, so the loop sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
}

void SetRealTime(bool on) { g_machine.real_time = on; }
void SetBeforeRealWait(void (*hook)()) { g_before_real_wait = hook; }

void SetHeapFree(uint32_t bytes) { g_machine.heap_free = bytes; }
uint32_t HeapLargestFree() { return g_machine.heap_free; }

void* HeapAlloc(uint32_t bytes) {
  // The free figure is only a budget; the memory itself comes from the host. HeapFree must get the
  // same size back to keep the figure right.
  if (bytes > g_machine.heap_free) return nullptr;
  g_machine.heap_free -= bytes;
  return ::operator new(bytes);
}

void HeapFree(void* block, uint32_t bytes) {
  // Returning before the addition keeps a failed allocation from raising the free figure.
  if (!block) return;
  ::operator delete(block);
  g_machine.heap_free += bytes;
}

void Delay(uint16_t ms) { Wait(uint64_t{ms} * 1000); }

void Terminate(int exit_code) { throw ProgramEnd{exit_code}; }

void Interrupt(uint8_t vector, Registers& r) {
  if (InterruptHandler handler = g_machine.vectors[vector])
    handler(r);
  else
    SetCarry(r, true);  // no handler: nothing answers
}

// The last device connected to a port answers it.
static PortDevice* DeviceAt(uint16_t port) {
  for (auto it = g_machine.ports.rbegin(); it != g_machine.ports.rend(); ++it)
    if (port >= it->first && port <= it->last) return it->device;
  return nullptr;
}

uint8_t PortIn(uint16_t port) {
  PortDevice* d = DeviceAt(port);
  return d ? d->In(port) : 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
  if (PortDevice* d = DeviceAt(port)) d->Out(port, value);
}

void PortInWords(uint16_t port, uint16_t* words, size_t count) {
  PortDevice* d = DeviceAt(port);
  // Every word is read from the same port; the address does not advance with `i`.
  for (size_t i = 0; i < count; ++i) words[i] = d ? d->InWord(port) : 0xFFFF;
}

}  // namespace pc
