// ATA drive identification through the task-file ports.
#include "disk/ata_identify.h"

#include <cstring>
#include <string>

#include "console/hex_dump.h"
#include "disk/bios_disk.h"
#include "platform/api/ports.h"
#include "platform/api/screen.h"

const AtaPortTable PrimaryAtaPorts = {0x1F0, 0x1F1, 0x1F1, 0x1F2, 0x1F3, 0x1F4,
                                      0x1F5, 0x1F6, 0x1F7, 0x1F7, 0x3F6, 0x3F6};
const AtaPortTable SecondaryAtaPorts = {0x170, 0x171, 0x171, 0x172, 0x173, 0x174,
                                        0x175, 0x176, 0x177, 0x177, 0x376, 0x376};

uint16_t AtaErrorCode = 0;
uint8_t AtaStatus = 0;
uint16_t IdentifyData[256];

namespace {

// Status bits and commands.
constexpr uint8_t kBsy = 0x80;
constexpr uint8_t kDf = 0x20;
constexpr uint8_t kDsc = 0x10;
constexpr uint8_t kDrq = 0x08;
constexpr uint8_t kErr = 0x01;
constexpr uint8_t kRecalibrate = 0x10;
constexpr uint8_t kInitializeDriveParameters = 0x91;
constexpr uint8_t kIdentifyDevice = 0xEC;

constexpr int kReadyRounds = 32766;
constexpr int kEchoAttempts = 999;
constexpr int kDrqPolls = 2000;

// The unit state: the selected channel, the task-file and drive-parameter values.
struct AtaUnit {
  uint16_t ChannelBase = 0x1F0;
  AtaPortTable Ports = PrimaryAtaPorts;
  uint16_t Cylinder = 0, Head = 0, SectorNumber = 1, SectorCount = 1, Device = 0;
  uint16_t ParamCylinders = 1, ParamSectors = 17, ParamHeads = 1;
  // Set while ReportAtaError recovers the device: a wait that times out
  // then records its code without another report, so the recovery ends.
  bool Recovering = false;
};
AtaUnit Unit;

// The identify buffer, filled by IdentifyDrive's string input.
uint16_t IdentifyBuffer[256];

const char* const kPositionLabels[4] = {"  Primary Master 0 : ", "  Primary Slave  1 : ", "Secondary Master 2 : ",
                                        "Secondary Slave  3 : "};

// Start values of every probe and identify, with the channel and device of `position`.
void ResetUnit(uint8_t position) {
  bool primary = position < 2;
  Unit.ChannelBase = primary ? 0x1F0 : 0x170;
  Unit.Ports = primary ? PrimaryAtaPorts : SecondaryAtaPorts;
  Unit.Cylinder = 0;
  Unit.Head = 0;
  Unit.SectorNumber = 1;
  Unit.SectorCount = 1;
  Unit.Device = position & 1;
  Unit.ParamCylinders = 1;
  Unit.ParamHeads = 1;
  Unit.ParamSectors = 17;
  AtaErrorCode = 0;
  AtaStatus = 0;
}

// INT 15h, AH = 86h: wait CX:DX microseconds; true when the service is unavailable.
bool BiosWait(uint16_t micros) {
  BiosRegs = pc::Registers{};
  BiosRegs.ax = 0x8600;
  BiosRegs.cx = 0;
  BiosRegs.dx = micros;
  pc::Interrupt(0x15, BiosRegs);
  return pc::CarrySet(BiosRegs);
}

// `count` waits of 819 microseconds; the carry of the last one, false for none.
bool AtaDelay(int count) {
  bool unavailable = false;
  for (int i = 0; i < count; ++i) unavailable = BiosWait(0x0333);
  return unavailable;
}

uint8_t DeviceHeadByte() { return static_cast<uint8_t>(0xA0 + 0x10 * Unit.Device + (Unit.Head & 0x0F)); }

// Waits for BSY to clear within `limit` re-reads and keeps the status read
// after it; false (code 6 reported) when BSY stayed set.
bool WaitNotBusy(uint32_t limit) {
  uint8_t status = pc::PortIn(Unit.Ports.Status);
  uint32_t rereads = 0, pauses = 0;
  while ((status & kBsy) && rereads < limit) {
    if (limit == kAtaLongPollLimit && rereads >= kAtaShortPollLimit) {
      if (pauses == kAtaLongPollPauses) break;
      BiosWait(kAtaLongPollPauseMicros);
      ++pauses;
    }
    status = pc::PortIn(Unit.Ports.Status);
    ++rereads;
  }
  if (!(status & kBsy)) {
    AtaStatus = pc::PortIn(Unit.Ports.Status);  // also acknowledges a pending interrupt
    return true;
  }
  AtaErrorCode = 6;
  ReportAtaError();
  return false;
}

// A BUSY wait with the long limit, repeated with `limit` while the kept
// status is busy; true when it timed out. The rounds are for a status that
// settles late: a round whose BUSY wait times out ends them, since every
// further round would only time out (and report) again.
bool WaitReady(uint32_t limit) {
  WaitNotBusy(kAtaLongPollLimit);
  int rounds = 0;
  while ((AtaStatus & kBsy) && rounds < kReadyRounds) {
    ++rounds;
    if (!WaitNotBusy(limit)) break;
  }
  if (AtaStatus & kBsy) {
    AtaErrorCode = 6;
    ReportAtaError();
    return true;
  }
  return false;
}

void SelectAndRecalibrate() {
  pc::PortOut(Unit.Ports.DriveHead, DeviceHeadByte());
  pc::PortOut(Unit.Ports.Command, kRecalibrate);
  WaitReady(kAtaShortPollLimit);
}

void WriteTaskFile() {
  WaitReady(kAtaShortPollLimit);
  pc::PortOut(Unit.Ports.Features, 0x00);
  pc::PortOut(Unit.Ports.SectorCount, static_cast<uint8_t>(Unit.SectorCount & 0xFF));
  pc::PortOut(Unit.Ports.SectorNumber, static_cast<uint8_t>(Unit.SectorNumber & 0xFF));
  pc::PortOut(Unit.Ports.CylinderLow, static_cast<uint8_t>(Unit.Cylinder % 256));
  pc::PortOut(Unit.Ports.CylinderHigh, static_cast<uint8_t>(Unit.Cylinder / 256));
  pc::PortOut(Unit.Ports.DriveHead, DeviceHeadByte());
  WaitReady(kAtaLongPollLimit);
}

// Sends the unit's drive parameters; does not wait for the command to end.
void InitializeDriveParameters() {
  Unit.SectorCount = Unit.ParamSectors;
  Unit.Cylinder = Unit.ParamCylinders;
  Unit.Head = Unit.ParamHeads;
  WriteTaskFile();
  pc::PortOut(Unit.Ports.Command, kInitializeDriveParameters);
}

// Register echo, then whether a slave answers; true when the position is absent.
bool DetectDevice() {
  pc::PortOut(Unit.Ports.SectorNumber, 0xAA);
  if (pc::PortIn(Unit.Ports.SectorNumber) != 0xAA) return true;
  pc::PortOut(Unit.Ports.SectorNumber, 0x55);
  if (pc::PortIn(Unit.Ports.SectorNumber) != 0x55) return true;

  bool slave_answers = false;
  pc::PortOut(Unit.Ports.DriveHead, 0xB0);
  AtaDelay(50);
  if (pc::PortIn(Unit.Ports.Status) & kBsy) {
    ResetChannel();
  } else {
    WaitNotBusy(kAtaLongPollLimit);
    if (AtaStatus != 0xFF && AtaStatus != 0x00) {
      slave_answers = true;
      pc::PortOut(Unit.Ports.DriveHead, 0xA0);
    }
  }
  bool absent = !slave_answers && Unit.Device == 1;
  SelectAndRecalibrate();
  return absent;
}

// Polls for DRQ after a command; true when it never came (or the drive stayed busy).
bool WaitDataRequest() {
  if (WaitReady(kAtaLongPollLimit)) {
    AtaErrorCode = 6;
    ReportAtaError();
    return true;
  }
  bool found = false;
  for (int poll = 1; poll <= kDrqPolls; ++poll) {
    if (pc::PortIn(Unit.Ports.Status) & kDrq) {
      found = true;
      break;
    }
    if (poll > 1000 && poll < kDrqPolls && AtaDelay(1)) {
      // Without the wait service a few idle steps stand in for the pause.
      for (volatile int idle = 0; idle < 9;) idle = idle + 1;
    }
  }
  pc::PortIn(Unit.Ports.Status);
  if (!found) {
    AtaErrorCode = 7;
    ReportAtaError();
    return true;
  }
  return false;
}

const char* AtaErrorText(uint16_t code) {
  switch (code) {
    case 1: return "Address mark not found";
    case 2: return "Track 0 not found on recal";
    case 4: return "Aborted command";
    case 8: return "Read sector error";
    case 16: return "ID not found";
    case 64: return "Data ECC error";
    case 128: return "Block marked bad";
    default: return "";
  }
}

}  // namespace

void ReportAtaError() {
  if (Unit.Recovering) {
    AtaErrorCode = 0;
    return;
  }
  pc::Write("Error = " + std::to_string(AtaErrorCode) + " " + AtaErrorText(AtaErrorCode) + "   " +
            HexWord(Unit.ChannelBase));
  Unit.Recovering = true;
  SelectAndRecalibrate();
  Unit.Recovering = false;
  AtaErrorCode = 0;
}

bool ResetChannel() {
  if (Unit.ChannelBase == 0x1F0) {
    BiosRegs = pc::Registers{};
    BiosRegs.ax = 0x0000;
    BiosRegs.dx = 0x0080;
    pc::Interrupt(0x13, BiosRegs);
    if (pc::CarrySet(BiosRegs)) {
      pc::WriteLn("Bios reset on Primary drive failed.");
      return true;
    }
    return false;
  }
  SelectAndRecalibrate();
  pc::PortOut(Unit.Ports.DeviceControl, 0x02);  // interrupts disabled
  WaitReady(kAtaLongPollLimit);
  if (Unit.Device == 1) {
    for (int attempt = 0; attempt < kEchoAttempts; ++attempt) {
      pc::PortOut(Unit.Ports.DriveHead, 0xB0);
      pc::PortOut(Unit.Ports.SectorNumber, 0xAA);
      pc::PortOut(Unit.Ports.SectorNumber, 0x55);
      if (pc::PortIn(Unit.Ports.SectorNumber) == 0x55) {
        Unit.Device = 1;
        InitializeDriveParameters();
        Unit.Device = 0;
        InitializeDriveParameters();
        pc::PortOut(Unit.Ports.DriveHead, 0xA0);
        return false;
      }
      AtaDelay(2);
    }
    AtaStatus = pc::PortIn(Unit.Ports.Status);
    if (AtaStatus & kBsy) {
      pc::PortOut(Unit.Ports.DriveHead, 0xA0);
      pc::WriteLn("Drive 1 on non-Primary timed out BUSY.");
      return true;
    }
  }
  Unit.Device = 0;
  pc::PortOut(Unit.Ports.DriveHead, 0xA0);
  InitializeDriveParameters();
  return false;
}

bool ProbeDrivePosition(uint8_t position) {
  ResetUnit(position);
  return DetectDevice();
}

bool IdentifyDrive(uint8_t position) {
  bool failed = false;
  ResetUnit(position);
  if (DetectDevice()) return true;
  Unit.SectorCount = 1;
  Unit.SectorNumber = 1;
  Unit.Cylinder = 0;
  Unit.Head = 0;
  WriteTaskFile();
  pc::PortOut(Unit.Ports.Command, kIdentifyDevice);
  if (WaitDataRequest()) {
    AtaErrorCode = 128;
    ReportAtaError();
  } else {
    bool passed = false;
    if (AtaStatus & kDf) {
      AtaErrorCode = 5;
      ReportAtaError();
    } else if (!(AtaStatus & kDsc)) {
      AtaErrorCode = 2;
      ReportAtaError();
    } else if (AtaStatus & kErr) {
      AtaErrorCode = pc::PortIn(Unit.Ports.Error);
    } else {
      AtaErrorCode = 0;
      passed = true;
    }
    if (passed) {
      // The emulated PC raises no hardware interrupts, so there is none to mask
      // around the string input.
      pc::PortInWords(Unit.Ports.Data, IdentifyBuffer, 256);
    } else {
      AtaErrorCode = 128;
      ReportAtaError();
    }
  }
  if (WaitReady(kAtaLongPollLimit)) failed = true;
  return failed;
}

bool ScanDrivePositions(int32_t& total) {
  std::memset(IdentifyBuffer, 0, sizeof IdentifyBuffer);
  for (uint8_t position = 0; position < 4; ++position) {
    bool absent = ProbeDrivePosition(position);
    pc::Write(kPositionLabels[position]);
    if (absent) {
      pc::WriteLn("---");
      continue;
    }
    if (IdentifyDrive(position)) return true;
    std::memcpy(IdentifyData, IdentifyBuffer, sizeof IdentifyData);
    for (int w = 27; w <= 66; ++w)
      IdentifyData[w] = static_cast<uint16_t>((IdentifyData[w] << 8) | (IdentifyData[w] >> 8));
    DriveRecord& d = DriveTable[position];
    for (int i = 0; i < 20; ++i) {
      d.Model[2 * i] = static_cast<char>(IdentifyData[27 + i] & 0xFF);
      d.Model[2 * i + 1] = static_cast<char>(IdentifyData[27 + i] >> 8);
    }
    d.MultipleSectorWord = IdentifyData[47];
    pc::WriteLn(std::string_view(d.Model, sizeof d.Model));
    d.DefaultCylinders = IdentifyData[1];
    d.DefaultHeads = static_cast<uint8_t>(IdentifyData[3] & 0xFF);
    d.DefaultSectors = static_cast<uint8_t>(IdentifyData[6] & 0xFF);
    ComputeTranslation(position, d.TranslatedLastCylinder, d.TranslatedHeads, d.TranslatedSectors, total);
  }
  return false;
}

void ComputeTranslation(uint8_t index, uint16_t& lastCylinder, uint8_t& heads, uint8_t& sectors, int32_t& total) {
  lastCylinder = 0;
  heads = 0;
  sectors = 0;
  total = 0;
  const DriveRecord& d = DriveTable[index];
  uint16_t cylinders = d.DefaultCylinders;
  uint8_t h = d.DefaultHeads;
  uint8_t s = d.DefaultSectors;
  while (cylinders > 1024) {
    cylinders = static_cast<uint16_t>(cylinders / 2);
    h = static_cast<uint8_t>(h * 2);
  }
  lastCylinder = static_cast<uint16_t>(cylinders - 1);
  heads = h;
  sectors = s;
  total = static_cast<int32_t>(uint32_t{lastCylinder} * h * s - s);
}
