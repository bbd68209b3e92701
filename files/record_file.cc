// Saved partition record files: dump with one backup generation, the rename
// offer, load into the sector buffer, and the file test.
#include "files/record_file.h"

#include "console/line_input.h"
#include "console/prompts.h"
#include "files/file_error.h"
#include "layout/mbr.h"
#include "platform/api/dos.h"
#include "platform/api/keyboard.h"
#include "platform/api/program.h"
#include "platform/api/screen.h"
#include "run/run_state.h"

namespace {

// The base name of `name` (after the last "\" or ":", up to the first "."
// after it, at most 8 characters) with ".BAK": always in the current directory.
std::string BackupNameFor(const std::string& name) {
  size_t start = name.find_last_of("\\:");
  std::string base = start == std::string::npos ? name : name.substr(start + 1);
  base = base.substr(0, base.find('.'));
  if (base.size() > 8) base.resize(8);
  return base + ".BAK";
}

void Report(const std::string& line) {
  pc::SetTextAttr(7);
  pc::WriteLn(line);
}

}  // namespace

bool FileExists(const std::string& name) {
  uint8_t attr = 0;
  if (pc::DosGetAttributes(name.substr(0, 80), attr) != 0) return false;
  return (attr & (pc::kAttrDirectory | pc::kAttrVolume)) == 0;
}

void DumpPartitionRecord(const std::string& name, bool askRename) {
  PressAnyKey();
  if (FileExists(name)) {
    std::string backup = BackupNameFor(name);
    if (FileExists(backup) && pc::DosDelete(backup) != 0) {
      Report("Error deleting old backup filename " + backup);
      return;
    }
    if (uint16_t e = pc::DosRename(name, backup)) ReportDosFileError(e, "rename");
  }
  uint16_t handle = 0;
  if (pc::DosCreate(name, 0, handle) != 0) {
    Report("Error opening " + name);
    return;
  }
  uint16_t written = 0;
  uint16_t e = pc::DosWrite(handle, SectorBuffer, kRecordSize, written);
  if (e || written < kRecordSize) {
    // No half-written dump stays behind; the backup keeps the old record.
    pc::DosClose(handle);
    uint16_t del = pc::DosDelete(name);
    if (e) ReportDosFileError(e, "write");
    Report("Error writing " + name);
    if (del) ReportDosFileError(del, "delete");
    return;
  }
  if (uint16_t c = pc::DosClose(handle)) ReportDosFileError(c, "close");
  if (askRename) RenameDumpFile(name);
}

void RenameDumpFile(const std::string& name) {
  pc::ClrScr();
  pc::Window(1, 1, 80, 25);
  uint16_t status;
  do {
    status = 0;
    pc::WriteLn();
    pc::Write("Enter a save file name for the Partition Record data: ");
    std::string answer;
    LineInput(8, answer);
    if (!answer.empty()) {
      std::string target = answer + ".MBR";
      status = pc::DosRename(name, target);
      if (status != 0) {
        pc::WriteLn();
        pc::WriteLn();
        pc::Write(" Problem using the name: " + target);
        pc::WriteLn();
        pc::WriteLn();
        pc::Write(" The name probably already exists. Please choose a different name.");
        pc::WriteLn();
        pc::WriteLn();
        pc::WriteLn(" Press Enter when ready.");
        pc::ReadLn();
        pc::ClrScr();
      }
    }
  } while (status != 0);
  pc::WriteLn();
}

void LoadPartitionRecord() {
  const std::string& name = RunOptions.RecordFileName;
  uint16_t handle = 0;
  // A first open only tests the file; it asks for read/write access.
  if (uint16_t e = pc::DosOpen(name, pc::kOpenReadWrite, handle)) {
    Report(e == pc::kDosFileNotFound ? "Cannot find file: " + name : std::string("File error of some kind."));
    pc::Terminate(1);
  }
  if (uint16_t e = pc::DosClose(handle)) ReportDosFileError(e, "close");
  if (pc::DosOpen(name, pc::kOpenReadWrite, handle) != 0) {
    pc::SetTextAttr(7);
    pc::Terminate(1);
  }
  if (!AllocateSectorBuffer()) {
    // Too little memory: the main program ends quietly without a buffer.
    pc::DosClose(handle);
    return;
  }
  uint16_t done = 0;
  if (uint16_t e = pc::DosRead(handle, SectorBuffer, kRecordSize, done)) {
    pc::DosClose(handle);
    ReportDosFileError(e, "read");
  }
  if (done < kRecordSize) {
    pc::WriteLn("Error reading " + name);
    if (pc::DosClose(handle) != 0) Report("Error closing file.");
    pc::SetTextAttr(7);
    FreeSectorBuffer();
    pc::Terminate(1);
  }
  if (pc::DosClose(handle) != 0) {
    Report("Error closing file.");
    FreeSectorBuffer();
    pc::Terminate(1);
  }
}
