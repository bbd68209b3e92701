// File copy through DOS with a 2048-byte heap buffer.
#include "files/file_copy.h"

#include "files/file_error.h"
#include "platform/api/dos.h"
#include "platform/api/program.h"
#include "platform/api/screen.h"

namespace {

constexpr uint16_t kCopyBufferSize = 2048;

}  // namespace

uint16_t CopyFile(const std::string& source, const std::string& destination) {
  auto* buffer = static_cast<uint8_t*>(pc::HeapAlloc(kCopyBufferSize));
  if (!buffer) return kCopyNoMemory;
  uint8_t kept = 0;
  if (pc::DosGetAttributes(source, kept) != 0) {
    pc::HeapFree(buffer, kCopyBufferSize);
    return kCopyNoSource;  // no such file: nothing to lift or give back
  }
  uint16_t in = 0, out = 0;
  bool inOpen = false, outOpen = false, outMade = false;
  // A DOS request that must not fail here ends the run with its error. The
  // source is given back closed with its own attributes first, and a
  // destination not yet complete is removed, so that no partial copy stays.
  auto Must = [&](uint16_t error, const char* operation) {
    if (!error) return;
    if (outOpen) pc::DosClose(out);
    if (outMade) pc::DosDelete(destination);
    if (inOpen) pc::DosClose(in);
    pc::DosSetAttributes(source, kept);
    pc::HeapFree(buffer, kCopyBufferSize);
    ReportDosFileError(error, operation);
  };
  uint16_t result = kCopyOk;
  Must(pc::DosSetAttributes(source, pc::kAttrArchive), "set attributes");
  if (pc::DosOpen(source, pc::kOpenReadWrite, in) != 0) {
    result = kCopyNoSource;
  } else {
    inOpen = true;
    uint16_t time = 0, date = 0;
    Must(pc::DosGetFileTime(in, time, date), "get file time");
    if (pc::DosCreate(destination, 0, out) != 0) {
      result = kCopyNoDestination;
    } else {
      outOpen = outMade = true;
      for (;;) {
        uint16_t got = 0, put = 0;
        Must(pc::DosRead(in, buffer, kCopyBufferSize, got), "read");
        if (got == 0) break;
        Must(pc::DosWrite(out, buffer, got, put), "write");
        if (put < got) {
          // No partial copy stays behind.
          result = kCopyShortWrite;
          outOpen = false;
          Must(pc::DosClose(out), "close");
          outMade = false;
          Must(pc::DosDelete(destination), "delete");
          break;
        }
      }
      if (result == kCopyOk) {
        inOpen = false;
        Must(pc::DosClose(in), "close");
        Must(pc::DosSetAttributes(source, kept), "set attributes");
        Must(pc::DosSetFileTime(out, time, date), "set file time");
        // A close that fails may leave the directory entry short of the data.
        outOpen = false;
        Must(pc::DosClose(out), "close");
        outMade = false;
        Must(pc::DosSetAttributes(destination, kept), "set attributes");
        pc::HeapFree(buffer, kCopyBufferSize);
        return kCopyOk;
      }
    }
    inOpen = false;
    Must(pc::DosClose(in), "close");
  }
  Must(pc::DosSetAttributes(source, kept), "set attributes");
  pc::HeapFree(buffer, kCopyBufferSize);
  return result;
}

void ReportCopyResult(uint16_t code) {
  switch (code) {
    case kCopyOk: pc::WriteLn("Copy was OK"); break;
    case kCopyNoMemory: pc::WriteLn("Not enough RAM memory to copy the file."); break;
    case kCopyShortWrite: pc::WriteLn("Error occurred when writing to the Dest file"); break;
    case kCopyNoSource: pc::WriteLn("Could not open the Source file."); break;
    case kCopyNoDestination: pc::WriteLn("Could not open the Destination file."); break;
    default: break;
  }
}
