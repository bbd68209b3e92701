// The register block every software interrupt of the emulated PC passes through.
#pragma once
#include <cstdint>

namespace pc {

// Ten 16-bit registers; the byte halves of AX, BX, CX and DX are reached
// through the accessors below, as AH/AL and friends are on the real CPU.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t bp = 0, si = 0, di = 0, ds = 0, es = 0;
  uint16_t flags = 0;
};

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kZeroFlag = 0x0040;

inline uint8_t Hi(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
inline uint8_t Lo(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
inline void SetHi(uint16_t& w, uint8_t v) { w = static_cast<uint16_t>((w & 0x00FF) | (v << 8)); }
inline void SetLo(uint16_t& w, uint8_t v) { w = static_cast<uint16_t>((w & 0xFF00) | v); }
inline uint16_t MakeWord(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>((hi << 8) | lo); }

inline bool CarrySet(const Registers& r) { return (r.flags & kCarryFlag) != 0; }
inline void SetCarry(Registers& r, bool on) {
  r.flags = on ? static_cast<uint16_t>(r.flags | kCarryFlag) : static_cast<uint16_t>(r.flags & ~kCarryFlag);
}

// The one exit for a service's status: AH holds the code, carry is set on any error.
inline void SetStatus(Registers& r, uint8_t code) {
  SetHi(r.ax, code);
  SetCarry(r, code != 0);
}

// Software interrupt entry: answered by the emulated BIOS, DOS and multiplex services.
void Interrupt(uint8_t vector, Registers& r);

}  // namespace pc
