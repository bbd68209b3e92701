// The machine's ATA controller: built from up to four device descriptions
// and put behind the channels' ports.
#pragma once
#include "platform/ata/ata_controller.h"

namespace pc {

// Replaces the controller with one holding `devices` and connects its ports;
// status polls advance the virtual clock.
void InstallAtaController(const AtaController::Devices& devices);
// The installed controller, or nullptr.
AtaController* InstalledAtaController();

}  // namespace pc
