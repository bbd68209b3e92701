// Emulated low memory.
#include "platform/api/memory.h"

#include <cstring>

#include "platform/machine/machine.h"

namespace pc {

namespace {
// Memory starts as zeros (static storage); a reset clears only the pages
// written since the last one, so a run pays for the memory it uses.
constexpr uint32_t kPageSize = 256;
constexpr uint32_t kPages = kMemorySize / kPageSize;
uint8_t g_memory[kMemorySize];
bool g_dirty[kPages];

void MarkDirty(uint32_t addr, size_t len) {
  uint32_t last = static_cast<uint32_t>((addr + (len ? len - 1 : 0)) / kPageSize);
  for (uint32_t p = addr / kPageSize; p <= last; ++p) g_dirty[p] = true;
}
}  // namespace

// A pointer handed out may be written through: its pages count as used.
uint8_t* Linear(uint32_t addr, size_t len) {
  if (addr >= kMemorySize || len > kMemorySize - addr) return nullptr;
  MarkDirty(addr, len);
  return g_memory + addr;
}

uint8_t PeekByte(uint32_t addr) { return addr < kMemorySize ? g_memory[addr] : 0xFF; }

uint16_t PeekWord(uint32_t addr) {
  return static_cast<uint16_t>(PeekByte(addr) | (PeekByte(addr + 1) << 8));
}

void PokeByte(uint32_t addr, uint8_t v) {
  if (addr < kMemorySize) {
    g_memory[addr] = v;
    g_dirty[addr / kPageSize] = true;
  }
}

void PokeWord(uint32_t addr, uint16_t v) {
  PokeByte(addr, static_cast<uint8_t>(v & 0xFF));
  PokeByte(addr + 1, static_cast<uint8_t>(v >> 8));
}

void ResetMemory() {
  for (uint32_t p = 0; p < kPages; ++p) {
    if (!g_dirty[p]) continue;
    std::memset(g_memory + p * kPageSize, 0, kPageSize);
    g_dirty[p] = false;
  }
  SetBdaWord(kBdaKbdHead, kBdaKbdBuffer);
  SetBdaWord(kBdaKbdTail, kBdaKbdBuffer);
}

}  // namespace pc
