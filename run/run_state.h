// Run-wide state of one program run: the requests read from the command line
// and the findings of the environment checks and the display.
#pragma once
#include <cstdint>
#include <string>

// Flags are 0/1 bytes; field order as the run options are listed.
struct RunOptionsRecord {
  bool ActiveRequested = false;
  bool BuildRequested = false;
  bool BuildEzDrive = false;
  bool EzMbrDone = false;
  bool NSwitchGiven = false;
  bool DumpRequested = false;
  bool FileMode = false;
  bool EzDriveInMemory = false;
  bool DiskManagerInMemory = false;
  bool PartitionsFitBios = true;
  bool EzBootCodeSeen = false;
  bool EzDrivePartitionSeen = false;
  bool DiskManagerPartitionSeen = false;
  bool Ez2LbaRequested = false;
  bool TableClear = false;
  bool WriteRequested = false;
  bool ZapRequested = false;
  bool HexMode = false;
  bool MbrRequested = false;
  bool SysRequested = false;
  bool UpdateEzRequested = false;
  uint8_t EzConfigSector = 4;
  std::string RecordFileName;  // at most 13 characters
};

constexpr size_t kRecordFileNameMax = 13;

extern RunOptionsRecord RunOptions;
extern uint8_t SelectedDrive;   // command-line drive 0..3
extern uint8_t SavedTextAttr;   // console attribute found at start
extern uint8_t* SectorBuffer;   // the one 512-byte heap block, or nullptr
extern int32_t StartSector;     // first partition's boot record, 0-based

// Start values for every option and the first partition's boot record.
void ResetRunOptions();

// Allocates the sector buffer; false when the heap's largest block is too small.
bool AllocateSectorBuffer();
// Releases the sector buffer (when allocated).
void FreeSectorBuffer();
