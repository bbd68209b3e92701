// Switching the emulated PC on and off.
#include "platform/host/power_on.h"

#include "platform/ata/ata_bus.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"

namespace pc {

void PowerOn(ScreenHost host, int out_fd) {
  ResetMachine();
  InstallBios();
  InstallDos();
  ResetProgramRun();
  InstallAtaController({});  // no drives yet: both channels float
  ResetConsole(host, out_fd);
}

void PowerOff() {
  ResetDos();
  ResetMachine();
}

}  // namespace pc
