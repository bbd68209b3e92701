// The EZ-Drive driver's signature and version on the first disk.
#include "ezdrive/ez_version.h"

#include <string>

#include "disk/bios_disk.h"
#include "layout/mbr.h"
#include "platform/api/screen.h"
#include "run/run_state.h"

// Reads sector `sector` of drive 80h (cylinder 0, head 0) into `buffer`.
static bool ReadFirstTrackSector(uint8_t sector, uint8_t* buffer, uint8_t drive) {
  // The read is on drive 80h in any case; `drive` only goes into the error report.
  if (ReadSector(0x80, 0, sector, buffer)) return true;
  ReportSector1ReadError(drive);
  return false;
}

bool ShowEzDriveVersion(uint8_t drive) {
  PartitionRecord sector{};
  if (!ReadFirstTrackSector(RunOptions.EzConfigSector, sector.data(), drive)) return false;
  auto signed_ = [](const PartitionRecord& s) { return WindowContains(s.data(), 3, 10, "AERMH13V"); };
  if (!signed_(sector)) {
    // The signature may lie in sector 3 although another sector is configured, so that one is
    // tried before giving up.
    if (!ReadFirstTrackSector(3, sector.data(), drive)) return false;
    if (!signed_(sector)) {
      pc::WriteLn("Could not determine EZ-Drive version");
      return true;
    }
  }
  // The length is given because the ten bytes may include zeros, which would cut short a C string.
  std::string text(reinterpret_cast<const char*>(sector.data() + 3), 10);
  const char* version = "not recognized.";
  // The digit is taken from a fixed place: offset 3 plus the eight signature characters is 11,
  // even if the signature was found further on.
  switch (sector[11]) {
    case '1': version = "v2.x"; break;
    case '2': version = "v5.x"; break;
    case '3':
      version = "v7.x";
      RunOptions.EzConfigSector = 3;
      break;
    default: break;
  }
  pc::Write("Driver ");
  pc::WriteGlyphs(text);
  pc::WriteLn(std::string(" = EZ-Drive version ") + version);
  return true;
}
