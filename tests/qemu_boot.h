// Boots disk images under QEMU (SeaBIOS, no display) and reports what the
// guest printed: the text screen, COM1 and the exit status. Used by the
// boot loader tests. Runs are bounded in time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qemu_boot {

// Assembles a nasm source into a flat binary; empty vector and `error` set
// on failure.
std::vector<uint8_t> Assemble(const std::string& source, std::string& error);

// The geometry QEMU gives the disk (no BIOS translation).
struct Geometry {
  int cylinders = 300, heads = 16, sectors = 63;
};

struct Boot {
  std::string image;                    // raw disk image to boot from
  Geometry geometry;
  // The run ends when the guest exits through the debug-exit port, or a
  // little after one of these texts shows on the screen, or at the limit.
  std::vector<std::string> stop_texts;
  double limit_seconds = 8;
};

struct Outcome {
  std::string error;       // set when QEMU could not be run or watched
  bool exited = false;     // the guest ended QEMU itself
  int exit_status = -1;    // QEMU's exit status when exited
  bool timed_out = false;  // neither an exit nor a stop text in time
  std::vector<std::string> screen;  // 25 lines, trailing blanks removed
  std::string serial;      // everything written to COM1
};

// Runs every boot at once and returns the outcomes in the same order.
std::vector<Outcome> BootAll(const std::vector<Boot>& boots);

// The screen as one text, lines joined by '\n', for failure messages.
std::string ScreenText(const Outcome& outcome);
// The index of the first screen line equal to `line`, or -1.
int FindLine(const Outcome& outcome, const std::string& line);

}  // namespace qemu_boot
