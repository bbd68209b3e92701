// Direct identification of the four ATA positions through the controller's
// ports, and the Large (bit-shift) CHS translation of each drive found.
#pragma once
#include <cstdint>

// The twelve ports of one channel, in the order they are listed for a channel.
struct AtaPortTable {
  uint16_t Data, Error, Features, SectorCount, SectorNumber, CylinderLow, CylinderHigh, DriveHead,
      Status, Command, AltStatus, DeviceControl;
};
extern const AtaPortTable PrimaryAtaPorts;
extern const AtaPortTable SecondaryAtaPorts;

// Pending error code (0 when none) and the status byte of the last BUSY wait.
extern uint16_t AtaErrorCode;
extern uint8_t AtaStatus;
// The 256 IDENTIFY DEVICE words of the last drive copied by the scan, with
// words 27 to 66 byte-exchanged so the model reads in order.
extern uint16_t IdentifyData[256];

// Re-reads of the status register a BUSY wait allows.
constexpr uint32_t kAtaShortPollLimit = 4096;
constexpr uint32_t kAtaLongPollLimit = 4294967294u;
// The long limit is bounded in time as well: after the first short-limit
// re-reads, every re-read follows a pause, and the wait ends after about 30 s.
constexpr uint16_t kAtaLongPollPauseMicros = 10000;
constexpr uint32_t kAtaLongPollPauses = 3000;

// Resets the unit, selects the position's channel and device and detects the
// device; true when the position is absent.
bool ProbeDrivePosition(uint8_t position);
// Detection again, then IDENTIFY DEVICE into the identify buffer; true when
// no device answers or the final ready wait times out. A failed command is
// reported on the screen but is not a failure here.
bool IdentifyDrive(uint8_t position);
// One line per position, filling the identify and translation fields of the
// drive table; `total` ends as the translation total of the last drive
// identified. True when an identify failed (the scan stops there).
bool ScanDrivePositions(int32_t& total);
// The Large translation of drive table record `index` from its default geometry.
void ComputeTranslation(uint8_t index, uint16_t& lastCylinder, uint8_t& heads, uint8_t& sectors, int32_t& total);
// Prints the pending error code with its text and the channel, then recalibrates.
void ReportAtaError();
// Recovers a channel whose device stays busy after being selected; true when it failed.
bool ResetChannel();
