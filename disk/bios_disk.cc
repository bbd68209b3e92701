// BIOS fixed-disk requests and the drive table.
#include "disk/bios_disk.h"

#include <cstring>

#include "layout/mbr.h"
#include "platform/api/memory.h"
#include "platform/api/program.h"
#include "platform/api/screen.h"
#include "run/run_reports.h"
#include "run/run_state.h"

DriveRecord DriveTable[kDriveTableSize];
pc::Registers BiosRegs;

void ResetDriveTable() {
  for (DriveRecord& d : DriveTable) d = DriveRecord{};
  BiosRegs = pc::Registers{};
}

uint8_t FixedDiskCount() { return pc::BdaByte(pc::kBdaFixedDisks); }

bool BuildDriveTable(uint8_t drive) {
  BiosRegs = pc::Registers{};
  uint8_t count = FixedDiskCount();
  for (int i = 0; i < count; ++i) {
    // The other registers keep what the previous request returned.
    BiosRegs.ax = 0x0800;
    pc::SetLo(BiosRegs.dx, static_cast<uint8_t>(0x80 + i));
    pc::Interrupt(0x13, BiosRegs);
    pc::Delay(500);
    uint8_t dh = pc::Hi(BiosRegs.dx);
    if (dh != 0 && i < kDriveTableSize) {
      DriveRecord& d = DriveTable[i];
      d.BiosDrive = static_cast<uint8_t>(0x80 + i);
      UnpackCylSec(BiosRegs.cx, d.BiosSectors, d.BiosLastCylinder);
      d.BiosLastHead = dh;
    }
  }
  return drive < count;
}

// Reads or writes one sector through the transfer area that ES:BX points at.
static bool SectorRequest(uint8_t function, uint8_t biosDrive, uint8_t head, uint16_t cylSec) {
  BiosRegs = pc::Registers{};
  BiosRegs.ax = pc::MakeWord(function, 1);
  BiosRegs.dx = pc::MakeWord(head, biosDrive);
  BiosRegs.cx = cylSec;
  BiosRegs.es = pc::SegmentOf(pc::kTransferArea);
  BiosRegs.bx = pc::OffsetOf(pc::kTransferArea);
  pc::Interrupt(0x13, BiosRegs);
  return !pc::CarrySet(BiosRegs);
}

bool ReadSector(uint8_t biosDrive, uint8_t head, uint16_t cylSec, uint8_t* buffer) {
  bool ok = SectorRequest(0x02, biosDrive, head, cylSec);
  // As on a PC, the buffer holds whatever the transfer left, even on failure.
  if (ok) std::memcpy(buffer, pc::Linear(pc::kTransferArea, kRecordSize), kRecordSize);
  // After a failed read the run writes nothing: the writes still to come
  // (WRITE, EZ2LBA) would rest on sectors the user was not shown.
  if (!ok) RunOptions.WriteRequested = RunOptions.Ez2LbaRequested = 0;
  return ok;
}

bool WriteSector(uint8_t biosDrive, uint8_t head, uint16_t cylSec, const uint8_t* buffer) {
  std::memcpy(pc::Linear(pc::kTransferArea, kRecordSize), buffer, kRecordSize);
  return SectorRequest(0x03, biosDrive, head, cylSec);
}

bool LbaToChs(uint8_t index, int32_t sectorNumber, uint16_t& cylinder, uint8_t& head, uint8_t& sector) {
  if (index >= kDriveTableSize) return false;
  const DriveRecord& d = DriveTable[index];
  int32_t spt = d.BiosSectors;
  uint32_t heads = uint32_t{d.BiosLastHead} + 1;
  if (spt == 0) return false;
  // Sector in 32-bit arithmetic; the track kept to its low 16 bits.
  int32_t rem = sectorNumber % spt;
  if (rem < 0) rem += spt;
  sector = static_cast<uint8_t>(rem + 1);
  uint16_t track = static_cast<uint16_t>(static_cast<uint32_t>(sectorNumber / spt - (sectorNumber % spt < 0 ? 1 : 0)));
  head = static_cast<uint8_t>(track % heads);
  cylinder = static_cast<uint16_t>(track / heads);
  return true;
}

int32_t BiosCapacity(const DriveRecord& d) {
  uint32_t cap = (uint32_t{d.BiosLastCylinder} + 1) * (uint32_t{d.BiosLastHead} + 1) * d.BiosSectors;
  return static_cast<int32_t>(cap);
}

void ReportSector1ReadError(uint8_t drive) {
  pc::WriteLn("Error reading Sector 1 Master Boot Record!  Selected hard drive not");
  pc::WriteLn("responding.  Check drive " + std::to_string(drive) + " setup.");
  pc::WriteLn();
  ReportNothingDone();
}
