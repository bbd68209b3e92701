// I/O ports of the emulated PC. A port no device answers floats: it reads
// FFh and a write to it is ignored.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);
// REP INSW: `count` 16-bit words from `port`.
void PortInWords(uint16_t port, uint16_t* words, size_t count);

}  // namespace pc
