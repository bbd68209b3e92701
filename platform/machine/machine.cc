// Machine state, program runs and the interrupt entry.
#include "platform/machine.h"

#include <time.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/memory.h"
#include "platform/registers.h"
#include "platform/services.h"

namespace pc {

namespace {

// Thrown by Terminate() and caught by RunProgram(): the emulated CPU stops.
struct ProgramEnd {
  int exit_code;
};

constexpr uint32_t kDefaultHeapFree = 400 * 1024;

struct MachineState {
  std::vector<FixedDisk> disks;
  Environment env;
  bool read_only = false;
  bool real_time = false;
  uint64_t clock_us = 0;
  uint32_t heap_free = kDefaultHeapFree;
  std::vector<std::string> params;
  bool restart = false;
};

MachineState g_machine;

}  // namespace

void ResetMachine() {
  for (FixedDisk& d : g_machine.disks)
    if (d.backend) d.backend->Close();
  g_machine = MachineState{};
  ResetMemory();
  ResetDos();
}

int AttachFixedDisk(std::unique_ptr<DiskBackend> backend, Geometry g, std::string source) {
  if (g_machine.read_only) backend->read_only = true;
  g_machine.disks.push_back(FixedDisk{std::move(backend), g, std::move(source)});
  SetBdaByte(kBdaFixedDisks, static_cast<uint8_t>(g_machine.disks.size()));
  return static_cast<int>(g_machine.disks.size()) - 1;
}

int FixedDiskCount() { return static_cast<int>(g_machine.disks.size()); }

FixedDisk* FixedDiskAt(int index) {
  if (index < 0 || index >= FixedDiskCount()) return nullptr;
  return &g_machine.disks[static_cast<size_t>(index)];
}

Environment& MachineEnvironment() { return g_machine.env; }

void SetReadOnly(bool on) {
  g_machine.read_only = on;
  for (FixedDisk& d : g_machine.disks) d.backend->read_only = on;
}
bool ReadOnly() { return g_machine.read_only; }

uint64_t ClockMicros() { return g_machine.clock_us; }

void Wait(uint64_t micros) {
  g_machine.clock_us += micros;
  if (g_machine.real_time && micros > 0) {
    timespec ts{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
}

void SetRealTime(bool on) { g_machine.real_time = on; }

void SetHeapFree(uint32_t bytes) { g_machine.heap_free = bytes; }
uint32_t HeapLargestFree() { return g_machine.heap_free; }

void* HeapAlloc(uint32_t bytes) {
  if (bytes > g_machine.heap_free) return nullptr;
  g_machine.heap_free -= bytes;
  return ::operator new(bytes);
}

void HeapFree(void* block, uint32_t bytes) {
  if (!block) return;
  ::operator delete(block);
  g_machine.heap_free += bytes;
}

int ParamCount() { return static_cast<int>(g_machine.params.size()); }

std::string ParamStr(int index) {
  if (index < 1 || index > ParamCount()) return {};
  return g_machine.params[static_cast<size_t>(index - 1)];
}

int RunProgram(const std::function<int()>& program, std::vector<std::string> params) {
  g_machine.params = std::move(params);
  g_machine.restart = false;
  int code = 0;
  try {
    code = program();
  } catch (const ProgramEnd& end) {
    code = end.exit_code;
  }
  FinishConsole();
  return code;
}

void Terminate(int exit_code) { throw ProgramEnd{exit_code}; }

void JumpToResetEntry() {
  for (FixedDisk& d : g_machine.disks) d.backend->Close();
  FinishConsole();
  std::fputs(BdaWord(kBdaResetFlag) == 0x1234 ? "pirkel: the machine restarts (warm start)\n"
                                               : "pirkel: the machine restarts (cold start)\n",
             stderr);
  g_machine.restart = true;
  Terminate(kRestartExitCode);
}

bool RestartRequested() { return g_machine.restart; }

void Interrupt(uint8_t vector, Registers& r) {
  switch (vector) {
    case 0x10: VideoService(r); break;
    case 0x13: DiskService(r); break;
    case 0x15: SystemService(r); break;
    case 0x21: DosService(r); break;
    case 0x2F: MultiplexService(r); break;
    default: SetCarry(r, true); break;  // no handler: nothing answers
  }
}

}  // namespace pc
