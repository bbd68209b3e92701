// The emulated DOS (int 21h) and multiplex interrupt (int 2Fh).
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "platform/services.h"

namespace pc {

namespace {

// One exit for a DOS call: carry and AX = error code, or carry clear.
void dos_ret(Registers& r, uint16_t error) {
  if (error) r.ax = error;
  SetCarry(r, error != 0);
}

// 21/30: version.
void dos_2130(Registers& r) {
  const Environment& env = MachineEnvironment();
  r.ax = MakeWord(env.dos_minor, env.dos_major);
  r.bx = 0;
  r.cx = 0;
}

// 21/0C: flush standard input, then run the input function in AL (none here).
void dos_210C(Registers& r) { SetLo(r.ax, 0); }

// Anything not implemented.
void dos_21XX(Registers& r) { dos_ret(r, kDosInvalidFunction); }

}  // namespace

void ResetDos() {}

void DosService(Registers& r) {
  switch (Hi(r.ax)) {
    case 0x0C: dos_210C(r); break;
    case 0x30: dos_2130(r); break;
    default: dos_21XX(r); break;
  }
}

void MultiplexService(Registers&) {}  // nothing installed answers

}  // namespace pc
