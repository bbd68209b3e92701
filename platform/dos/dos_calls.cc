// The program's DOS calls, marshalled through the register block and low memory.
#include <cstring>

#include "layout/dos_search.h"
#include "platform/api/dos.h"
#include "platform/api/memory.h"
#include "platform/api/registers.h"

namespace pc {

namespace {

// Puts an ASCIIZ name at a fixed place in low memory; returns its offset.
uint16_t PlaceName(uint32_t area, std::string_view name) {
  // Longer names are cut to 255 bytes so that the terminator still fits: 300 characters leave 255
  // and a zero at p[255].
  size_t n = std::min<size_t>(name.size(), 255);
  uint8_t* p = Linear(area, 256);
  std::memcpy(p, name.data(), n);
  p[n] = 0;
  // The low 16 bits serve as the offset. Callers leave DS and ES as Registers sets them, so a name
  // area has to be reachable from that default segment.
  return static_cast<uint16_t>(area);
}

// Folds the carry flag and AX into one result: 0 for success, else the DOS error code. The answers
// stay in r for the caller to pick out.
uint16_t Call(Registers& r) {
  Interrupt(0x21, r);
  return CarrySet(r) ? r.ax : 0;
}

// Unpacks the search record that DOS left in the transfer area, so it makes sense only straight
// after a successful 4Eh or 4Fh call.
void ReadFound(DosFound& found) {
  const uint8_t* dta = Linear(kDtaArea, kSearchRecordSize);
  found.attr = FoundAttr(dta);
  found.time = FoundTime(dta);
  found.date = FoundDate(dta);
  found.size = FoundSize(dta);
  const char* name = reinterpret_cast<const char*>(dta + kFoundName);
  // The length is bounded by the field, so a name without a terminator cannot run on past it.
  found.name.assign(name, strnlen(name, kFoundNameSize));
}

}  // namespace

void DosVersion(uint8_t& major, uint8_t& minor) {
  Registers r;
  // The major number comes back in AL and the minor in AH: 3.30 arrives as 1E03h.
  r.ax = 0x3000;
  Interrupt(0x21, r);
  major = Lo(r.ax);
  minor = Hi(r.ax);
}

void DosFlushInput() {
  Registers r;
  // AH = 0Ch empties the type-ahead and then runs the input function in AL. 02h is not an input
  // function, so nothing waits for a key.
  r.ax = 0x0C02;
  Interrupt(0x21, r);
}

uint16_t DosGetAttributes(std::string_view name, uint8_t& attr) {
  Registers r;
  r.ax = 0x4300;
  r.dx = PlaceName(kNameArea1, name);
  uint16_t e = Call(r);
  // On an error CX holds no answer, so the caller's attr keeps its old value.
  if (!e) attr = Lo(r.cx);
  return e;
}

uint16_t DosSetAttributes(std::string_view name, uint8_t attr) {
  Registers r;
  r.ax = 0x4301;
  r.cx = attr;
  r.dx = PlaceName(kNameArea1, name);
  return Call(r);
}

uint16_t DosCreate(std::string_view name, uint8_t attr, uint16_t& handle) {
  Registers r;
  r.ax = 0x3C00;
  r.cx = attr;
  r.dx = PlaceName(kNameArea1, name);
  uint16_t e = Call(r);
  if (!e) handle = r.ax;
  return e;
}

uint16_t DosOpen(std::string_view name, uint8_t mode, uint16_t& handle) {
  Registers r;
  // The access mode travels in AL: mode 2 gives 3D02h.
  r.ax = MakeWord(0x3D, mode);
  r.dx = PlaceName(kNameArea1, name);
  uint16_t e = Call(r);
  if (!e) handle = r.ax;
  return e;
}

uint16_t DosClose(uint16_t handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  return Call(r);
}

// Reads through the transfer area in low memory, at most kFileIoSize bytes a call. If a later call
// fails, done still counts the bytes already copied. A count of 0 makes no DOS call, so it
// succeeds even on a bad handle.
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count) {
    uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(count - done, kFileIoSize));
    Registers r;
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = chunk;
    r.ds = SegmentOf(kFileIoArea);
    r.dx = OffsetOf(kFileIoArea);
    uint16_t e = Call(r);
    if (e) return e;
    std::memcpy(out + done, Linear(kFileIoArea, r.ax), r.ax);
    done = static_cast<uint16_t>(done + r.ax);
    // A short count means the end of the file, so no further call is made.
    if (r.ax < chunk) break;
  }
  return 0;
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  auto* in = static_cast<const uint8_t*>(buffer);
  // The body runs before the test so that a count of 0 still reaches DOS, where it sets the end of
  // the file at the current position.
  do {
    uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(count - done, kFileIoSize));
    std::memcpy(Linear(kFileIoArea, chunk), in + done, chunk);
    Registers r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = chunk;
    r.ds = SegmentOf(kFileIoArea);
    r.dx = OffsetOf(kFileIoArea);
    uint16_t e = Call(r);
    if (e) return e;
    done = static_cast<uint16_t>(done + r.ax);
    // A full disk shows up as a short count, not as an error. The result is still 0, so callers
    // must compare done with count.
    if (r.ax < chunk) break;
  } while (done < count);
  return 0;
}

uint16_t DosSeek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position) {
  Registers r;
  r.ax = MakeWord(0x42, origin);
  r.bx = handle;
  // Going through unsigned splits a negative offset cleanly: -10 is FFFFFFF6h, giving CX = FFFFh
  // and DX = FFF6h.
  auto u = static_cast<uint32_t>(offset);
  r.cx = static_cast<uint16_t>(u >> 16);
  r.dx = static_cast<uint16_t>(u & 0xFFFF);
  uint16_t e = Call(r);
  if (!e) position = (uint32_t{r.dx} << 16) | r.ax;
  return e;
}

uint16_t DosDelete(std::string_view name) {
  Registers r;
  r.ax = 0x4100;
  r.dx = PlaceName(kNameArea1, name);
  return Call(r);
}

// 21/56 with AL 00h (rename) or 01h (rename over an existing target).
static uint16_t RenameCall(uint16_t ax, std::string_view from, std::string_view to) {
  Registers r;
  r.ax = ax;
  // DOS reads both names in the same call, so each needs its own area.
  r.dx = PlaceName(kNameArea1, from);
  r.di = PlaceName(kNameArea2, to);
  return Call(r);
}

uint16_t DosRename(std::string_view from, std::string_view to) { return RenameCall(0x5600, from, to); }

uint16_t DosReplace(std::string_view from, std::string_view to) { return RenameCall(0x5601, from, to); }

uint16_t DosCreateTemp(std::string_view dir, uint8_t attr, uint16_t& handle, std::string& name) {
  Registers r;
  r.ax = 0x5A00;
  r.cx = attr;
  // DOS appends the name it makes to this path in place, so the path is cut short of the 256-byte
  // area to leave room.
  r.dx = PlaceName(kNameArea1, dir.substr(0, 200));
  uint16_t e = Call(r);
  if (e) return e;
  handle = r.ax;
  const char* made = reinterpret_cast<const char*>(Linear(kNameArea1, 256));
  name.assign(made, strnlen(made, 255));
  return 0;
}

uint16_t DosGetFileTime(uint16_t handle, uint16_t& time, uint16_t& date) {
  Registers r;
  r.ax = 0x5700;
  r.bx = handle;
  uint16_t e = Call(r);
  if (!e) {
    time = r.cx;
    date = r.dx;
  }
  return e;
}

uint16_t DosSetFileTime(uint16_t handle, uint16_t time, uint16_t date) {
  Registers r;
  r.ax = 0x5701;
  r.bx = handle;
  r.cx = time;
  r.dx = date;
  return Call(r);
}

uint16_t DosFindFirst(std::string_view pattern, uint8_t attr_mask, DosFound& found) {
  Registers r;
  // The search state lives in this area, so a new search overwrites the one before it; two cannot
  // be interleaved.
  r.ax = 0x1A00;  // the disk transfer area
  r.ds = SegmentOf(kDtaArea);
  r.dx = OffsetOf(kDtaArea);
  Interrupt(0x21, r);
  // Starting afresh puts DS back to its default, which the offset from PlaceName relies on.
  r = Registers{};
  r.ax = 0x4E00;
  r.cx = attr_mask;
  r.dx = PlaceName(kNameArea1, pattern);
  uint16_t e = Call(r);
  if (!e) ReadFound(found);
  return e;
}

// Passes no pattern: DOS continues from the record in the transfer area, which must be untouched
// since the last find.
uint16_t DosFindNext(DosFound& found) {
  Registers r;
  r.ax = 0x4F00;
  uint16_t e = Call(r);
  if (!e) ReadFound(found);
  return e;
}

}  // namespace pc

namespace pc {

uint16_t DosExec(std::string_view program, std::string_view tail) {
  // The command tail as DOS keeps it: a length byte, the text and a carriage return.
  size_t n = std::min<size_t>(tail.size(), 126);
  // The 128 bytes are used up exactly by the longest tail: 1 for the length, 126 of text and 1 for
  // the carriage return, which the length does not count.
  uint8_t* t = Linear(kCommandTailArea, 128);
  t[0] = static_cast<uint8_t>(n);
  std::memcpy(t + 1, tail.data(), n);
  t[n + 1] = '\r';
  // Parameter block: environment segment (0: the parent's), command tail, two FCBs.
  uint8_t* block = Linear(kExecBlockArea, 14);
  std::memset(block, 0, 14);
  // The far pointer is stored low byte first, offset before segment: offset 1234h becomes 34h,
  // 12h.
  block[2] = static_cast<uint8_t>(OffsetOf(kCommandTailArea));
  block[3] = static_cast<uint8_t>(OffsetOf(kCommandTailArea) >> 8);
  block[4] = static_cast<uint8_t>(SegmentOf(kCommandTailArea));
  block[5] = static_cast<uint8_t>(SegmentOf(kCommandTailArea) >> 8);
  Registers r;
  r.ax = 0x4B00;
  r.dx = PlaceName(kNameArea1, program);
  r.es = SegmentOf(kExecBlockArea);
  r.bx = OffsetOf(kExecBlockArea);
  // A result of 0 says that the exec call succeeded; the program's own exit code is not fetched.
  return Call(r);
}

}  // namespace pc
