// The machine's ATA controller.
#include "platform/ata/ata_bus.h"

#include <memory>

namespace pc {

namespace {
// Owns the installed controller; a pointer from InstalledAtaController is no longer valid once
// another install replaces that controller.
std::unique_ptr<AtaController> g_ata;
}  // namespace

void InstallAtaController(const AtaController::Devices& devices) {
  g_ata = std::make_unique<AtaController>(devices, [](uint64_t micros) { AdvanceClock(micros); });
  g_ata->Connect();
}

AtaController* InstalledAtaController() { return g_ata.get(); }

}  // namespace pc
