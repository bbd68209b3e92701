// What a display run found, noted by the report procedures while they print
// it: the drive geometry, each record and its entries, the problems, and the
// first partition's boot record. The JSON report is made from this.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DriveRecord;

struct ChsFinding {
  uint16_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 0;
};

struct EntryFinding {
  int index = 0;  // 1..4
  uint8_t bootIndicator = 0;
  uint8_t type = 0;
  std::string typeName;
  ChsFinding start, end;
  uint32_t relativeStart = 0;
  uint32_t sectorCount = 0;
  bool hasShare = false;  // no share without a BIOS capacity (file mode)
  double sharePercent = 0;  // rounded to one decimal, as printed
};

struct ProblemFinding {
  int rule = 0;
  std::string id;          // stable name of the rule
  int entry = 0;           // the entry a rule names, 0 when none
  std::vector<std::string> lines;  // the paragraph as printed
};

struct RecordFinding {
  int sectorNumber = 0;    // 1-based sector of the drive; 0 for a saved file
  bool read = true;
  std::string error;       // why the record could not be fetched
  bool tableClear = false;
  uint16_t signature = 0;
  bool ezDriveBootCode = false;
  std::vector<EntryFinding> entries;
  std::vector<ProblemFinding> problems;
};

struct GeometryFinding {
  bool shown = false;
  uint8_t biosDrive = 0;
  uint16_t cylinders = 0;
  uint16_t heads = 0;
  uint8_t sectors = 0;
  uint32_t capacity = 0;  // sectors
};

// The parameter block fields as the listing shows them; texts are the
// sector's bytes (code page 437).
struct ParameterBlockFinding {
  std::string oemName;
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCopies = 0;
  uint16_t rootEntries = 0;
  uint16_t totalSectorsSmall = 0;
  uint8_t media = 0;
  uint16_t sectorsPerFat = 0;
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;
  uint16_t hiddenSectorsLow = 0;
  uint16_t hiddenSectorsHigh = 0;
  uint32_t totalSectorsLarge = 0;
  uint8_t physicalDrive = 0;
  uint8_t extendedSignature = 0;
  uint32_t volumeSerial = 0;
  std::string volumeLabel;      // trailing blanks trimmed
  std::string rootVolumeLabel;  // from the root directory, may be empty
  std::string fileSystemId;
  std::string systemFiles[2];   // as listed: name without blanks, ".", extension
  uint16_t signature = 0;
};

struct BootRecordFinding {
  bool checked = false;   // the run looked for the boot record
  int32_t sector = 0;
  bool read = false;
  std::string error;
  bool judged = false;  // the verdict below was given
  bool valid = false;
  bool listed = false;  // the parameter block was listed
  ParameterBlockFinding block;
};

struct FindingsRecord {
  GeometryFinding geometry;
  std::vector<RecordFinding> records;
  BootRecordFinding bootRecord;
  std::vector<std::string> messages;  // run-level notices (missing drive, bad switch)
};

// Whether the run reports its findings as JSON instead of on the screen;
// set by the host before the run, kept by ResetFindings.
void SetFindingsReport(bool on);
bool FindingsReportWanted();

// Empties the findings.
void ResetFindings();
const FindingsRecord& Findings();

// The display run opens a record before it fetches it and closes it at its
// end; entries and problems are noted only into an open record, so the
// diagnostics run by an operation add nothing.
void OpenRecordFinding(int sectorNumber);
void CloseRecordFinding();
void NoteRecordUnread(const std::string& error);
void NoteRecordFacts(uint16_t signature, bool ezDriveBootCode);
void NoteTableClear();
void NoteGeometry(const DriveRecord& d, uint32_t capacity);
void NoteEntry(const EntryFinding& entry);
// A problem paragraph: begun, then each printed line added.
void BeginProblem(int rule, const char* id, int entry);
void NoteProblemLine(const std::string& line);

void NoteBootRecordRead(int32_t sector, bool read, const std::string& error);
void NoteBootRecordVerdict(bool valid);
void NoteParameterBlock(const ParameterBlockFinding& block);
void NoteRunMessage(const std::string& text);
