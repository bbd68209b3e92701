// Emulated low memory.
#include "platform/api/memory.h"

#include <cstring>

#include "platform/machine/machine.h"

namespace pc {

namespace {
uint8_t g_memory[kMemorySize];
}

uint8_t* Linear(uint32_t addr, size_t len) {
  if (addr >= kMemorySize || len > kMemorySize - addr) return nullptr;
  return g_memory + addr;
}

uint8_t PeekByte(uint32_t addr) { return addr < kMemorySize ? g_memory[addr] : 0xFF; }

uint16_t PeekWord(uint32_t addr) {
  return static_cast<uint16_t>(PeekByte(addr) | (PeekByte(addr + 1) << 8));
}

void PokeByte(uint32_t addr, uint8_t v) {
  if (addr < kMemorySize) g_memory[addr] = v;
}

void PokeWord(uint32_t addr, uint16_t v) {
  PokeByte(addr, static_cast<uint8_t>(v & 0xFF));
  PokeByte(addr + 1, static_cast<uint8_t>(v >> 8));
}

void ResetMemory() {
  std::memset(g_memory, 0, sizeof g_memory);
  SetBdaWord(kBdaKbdHead, kBdaKbdBuffer);
  SetBdaWord(kBdaKbdTail, kBdaKbdBuffer);
}

}  // namespace pc
