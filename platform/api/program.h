// What DOS gives a running program: its parameters, its heap, the clock and
// the ways a run ends.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

// Exit code of a run that ends by restarting the machine.
constexpr int kRestartExitCode = 100;
// Exit code of a run whose standard output could not be written.
constexpr int kOutputErrorExitCode = 74;

// Program parameters, as DOS hands them to a program.
int ParamCount();
std::string ParamStr(int index);  // 1-based; empty when absent

// The program's heap: only its largest free block is modelled.
uint32_t HeapLargestFree();
void* HeapAlloc(uint32_t bytes);  // nullptr when the block does not fit
void HeapFree(void* block, uint32_t bytes);

// Waits `ms` milliseconds of the machine's clock.
void Delay(uint16_t ms);

// Ends the run with `exit_code`.
[[noreturn]] void Terminate(int exit_code);
// Control reaches F000:FFF0, the processor's reset entry: every disk is
// flushed and closed, standard error says the machine restarts (warm when the
// BIOS data area's reset flag holds 1234h), and the run ends.
[[noreturn]] void JumpToResetEntry();

}  // namespace pc
