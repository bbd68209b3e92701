// The findings of one display run, noted as the report is printed.
#include "report/findings.h"

#include "disk/bios_disk.h"

namespace {

// Gathers the values of a run in file-wide state while the report prints them, for Findings() to
// hand out afterwards. Opening a record appends it, the record notes fill the newest one, and
// closing it makes later record notes and geometry drop silently. The boot record and run messages
// belong to the whole run and need no open record.
FindingsRecord g_findings;
bool g_recordOpen = false;
// ResetFindings leaves this alone, so the choice outlasts a reset.
bool g_report = false;

// The pointer leads into the vector, and opening another record may move it, so fetch it anew for
// each note.
RecordFinding* OpenRecord() { return g_recordOpen ? &g_findings.records.back() : nullptr; }

}  // namespace

void SetFindingsReport(bool on) { g_report = on; }
bool FindingsReportWanted() { return g_report; }

void ResetFindings() {
  g_findings = FindingsRecord{};
  // Must go with the emptied list, or OpenRecord would call back() on an empty vector.
  g_recordOpen = false;
}

const FindingsRecord& Findings() { return g_findings; }

void OpenRecordFinding(int sectorNumber) {
  RecordFinding record;
  record.sectorNumber = sectorNumber;
  g_findings.records.push_back(record);
  g_recordOpen = true;
}

void CloseRecordFinding() { g_recordOpen = false; }

void NoteRecordUnread(const std::string& error) {
  if (RecordFinding* r = OpenRecord()) {
    r->read = false;
    r->error = error;
  }
}

void NoteRecordFacts(uint16_t signature, bool ezDriveBootCode) {
  if (RecordFinding* r = OpenRecord()) {
    r->signature = signature;
    r->ezDriveBootCode = ezDriveBootCode;
  }
}

void NoteTableClear() {
  if (RecordFinding* r = OpenRecord()) r->tableClear = true;
}

void NoteGeometry(const DriveRecord& d, uint32_t capacity) {
  if (!g_recordOpen) return;
  GeometryFinding& g = g_findings.geometry;
  g.shown = true;
  g.biosDrive = d.BiosDrive;
  g.cylinders = static_cast<uint16_t>(d.BiosLastCylinder + 1);
  g.heads = static_cast<uint16_t>(d.BiosLastHead + 1);
  g.sectors = d.BiosSectors;
  g.capacity = capacity;
}

void NoteEntry(const EntryFinding& entry) {
  if (RecordFinding* r = OpenRecord()) r->entries.push_back(entry);
}

void BeginProblem(int rule, const char* id, int entry) {
  if (RecordFinding* r = OpenRecord()) r->problems.push_back(ProblemFinding{rule, id, entry, {}});
}

void NoteProblemLine(const std::string& line) {
  RecordFinding* r = OpenRecord();
  // Lines join the newest problem, so BeginProblem must come first; a line before it is dropped.
  if (r && !r->problems.empty()) r->problems.back().lines.push_back(line);
}

void NoteBootRecordRead(int32_t sector, bool read, const std::string& error) {
  BootRecordFinding& b = g_findings.bootRecord;
  // Clears any earlier verdict and parameter block, so this call must precede those notes.
  b = BootRecordFinding{};
  b.checked = true;
  b.sector = sector;
  b.read = read;
  b.error = error;
}

void NoteBootRecordVerdict(bool valid) {
  g_findings.bootRecord.judged = true;
  g_findings.bootRecord.valid = valid;
}

void NoteParameterBlock(const ParameterBlockFinding& block) {
  if (!g_findings.bootRecord.checked) return;
  g_findings.bootRecord.listed = true;
  g_findings.bootRecord.block = block;
}

void NoteRunMessage(const std::string& text) { g_findings.messages.push_back(text); }
