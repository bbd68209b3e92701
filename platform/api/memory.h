// Conventional memory as the program and the services see it: segment 0 with
// the vector table, the BIOS data area and the scratch areas that stand behind
// far pointers handed to services.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

constexpr uint32_t kMemorySize = 0x10000;  // 0000:0000 .. 0000:FFFF

// Fixed places in low memory (linear addresses).
constexpr uint32_t kBdaBase = 0x0400;          // 0040:0000
constexpr uint32_t kOverlayTextArea = 0x0600;  // what a resident overlay points ES:BX at
constexpr uint32_t kNameArea1 = 0x1000;        // ASCIIZ names passed in DS:DX
constexpr uint32_t kNameArea2 = 0x1100;        // second name (rename: ES:DI)
constexpr uint32_t kCommandTailArea = 0x1200;  // load and execute: the command tail
constexpr uint32_t kExecBlockArea = 0x1280;    // load and execute: parameter block (ES:BX)
constexpr uint32_t kTransferArea = 0x2000;     // sector transfers (ES:BX), 4 KiB
constexpr uint32_t kTransferSize = 0x1000;
constexpr uint32_t kDtaArea = 0x3000;          // DOS disk transfer area
constexpr uint32_t kFileIoArea = 0x4000;       // DOS file reads and writes (DS:DX)
constexpr uint32_t kFileIoSize = 0xC000;

// BIOS data area offsets (segment 0040h).
constexpr uint16_t kBdaKbdHead = 0x1A;       // 40:1A keyboard buffer head
constexpr uint16_t kBdaKbdTail = 0x1C;       // 40:1C keyboard buffer tail
constexpr uint16_t kBdaKbdBuffer = 0x1E;     // 40:1E .. 40:3D keyboard buffer
constexpr uint16_t kBdaKbdBufferEnd = 0x3E;
constexpr uint16_t kBdaResetFlag = 0x72;     // 40:72 warm-start flag
constexpr uint16_t kBdaDiskStatus = 0x74;    // 40:74 last fixed-disk status
constexpr uint16_t kBdaFixedDisks = 0x75;    // 40:75 number of fixed disks

// Pointer to `len` bytes at a linear address, or nullptr when outside memory.
uint8_t* Linear(uint32_t addr, size_t len = 1);
inline uint32_t LinearOf(uint16_t seg, uint16_t off) { return (uint32_t{seg} << 4) + off; }
inline uint8_t* Far(uint16_t seg, uint16_t off, size_t len = 1) { return Linear(LinearOf(seg, off), len); }
inline uint16_t SegmentOf(uint32_t linear) { return static_cast<uint16_t>(linear >> 4); }
inline uint16_t OffsetOf(uint32_t linear) { return static_cast<uint16_t>(linear & 0xF); }

uint8_t PeekByte(uint32_t addr);
uint16_t PeekWord(uint32_t addr);
void PokeByte(uint32_t addr, uint8_t v);
void PokeWord(uint32_t addr, uint16_t v);

inline uint8_t BdaByte(uint16_t off) { return PeekByte(kBdaBase + off); }
inline uint16_t BdaWord(uint16_t off) { return PeekWord(kBdaBase + off); }
inline void SetBdaByte(uint16_t off, uint8_t v) { PokeByte(kBdaBase + off, v); }
inline void SetBdaWord(uint16_t off, uint16_t v) { PokeWord(kBdaBase + off, v); }

}  // namespace pc
