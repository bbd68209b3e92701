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

// The directory part of `name`, up to its last "\" or ":"; the dump's
// temporary file is made there, beside the file it replaces.
std::string DirectoryOf(const std::string& name) {
  size_t end = name.find_last_of("\\:");
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

// Copies file `from` into a new file of a temporary name in the current
// directory; `copy` gets that name. False (and no copy left) on any failure.
bool CopyToTemp(const std::string& from, std::string& copy) {
  uint16_t in = 0, out = 0;
  if (pc::DosOpen(from, pc::kOpenRead, in) != 0) return false;
  if (pc::DosCreateTemp("", 0, out, copy) != 0) {
    pc::DosClose(in);
    return false;
  }
  uint8_t block[kRecordSize];
  bool ok = true;
  for (;;) {
    uint16_t got = 0, put = 0;
    if (pc::DosRead(in, block, kRecordSize, got) != 0) ok = false;
    if (!ok || got == 0) break;
    if (pc::DosWrite(out, block, got, put) != 0 || put < got) ok = false;
    if (!ok || got < kRecordSize) break;
  }
  pc::DosClose(in);
  if (pc::DosClose(out) != 0) ok = false;
  if (!ok) pc::DosDelete(copy);
  return ok;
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

// Dumps in three steps, so that whenever the run ends each name holds its old
// or its new content: the record is written and flushed under a temporary
// name; the old file is copied the same way and that copy replaces the
// backup; then the temporary file replaces the old one.
void DumpPartitionRecord(const std::string& name, bool askRename) {
  PressAnyKey();
  uint8_t attr = 0;
  uint16_t taken = pc::DosGetAttributes(name.substr(0, 80), attr);
  bool exists = taken == 0 && (attr & (pc::kAttrDirectory | pc::kAttrVolume)) == 0;
  // A name held by a directory, a read-only file or anything else that is no
  // file cannot be written.
  if ((taken == 0 && !exists) || (exists && (attr & pc::kAttrReadOnly)) || taken == pc::kDosAccessDenied) {
    Report("Error opening " + name);
    return;
  }
  std::string temp;
  uint16_t handle = 0;
  if (pc::DosCreateTemp(DirectoryOf(name), 0, handle, temp) != 0) {
    Report("Error opening " + name);
    return;
  }
  uint16_t written = 0;
  uint16_t e = pc::DosWrite(handle, SectorBuffer, kRecordSize, written);
  uint16_t closed = pc::DosClose(handle);
  if (e || closed || written < kRecordSize) {
    // No half-written dump stays behind; the old files are as they were.
    uint16_t del = pc::DosDelete(temp);
    if (e) ReportDosFileError(e, "write");
    if (written < kRecordSize) Report("Error writing " + name);
    if (closed && written == kRecordSize) ReportDosFileError(closed, "close");
    if (del) ReportDosFileError(del, "delete");
    return;
  }
  if (exists) {
    std::string backup = BackupNameFor(name);
    std::string copy;
    if (!CopyToTemp(name, copy)) {
      pc::DosDelete(temp);
      Report("Error writing " + backup);
      return;
    }
    if (pc::DosReplace(copy, backup) != 0) {
      pc::DosDelete(copy);
      pc::DosDelete(temp);
      Report("Error deleting old backup filename " + backup);
      return;
    }
  }
  if (uint16_t r = pc::DosReplace(temp, name)) {
    pc::DosDelete(temp);
    ReportDosFileError(r, "rename");
  }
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
    pc::SetTextAttr(7);
    if (e == pc::kDosFileNotFound) {
      pc::Write("Cannot find file: ");
      pc::WriteGlyphs(name);
      pc::WriteLn();
    } else {
      pc::WriteLn("File error of some kind.");
    }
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
    pc::Write("Error reading ");
    pc::WriteGlyphs(name);
    pc::WriteLn();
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
