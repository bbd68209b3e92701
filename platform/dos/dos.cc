// The emulated DOS (int 21h) over volumes, and the multiplex interrupt (int 2Fh).
//
// A name "X:..." goes to the volume mapped to drive X; a name without a drive
// letter goes to the host-directory volume.
#include "platform/dos/dos.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "layout/dos_search.h"
#include "numtext/text_case.h"
#include "platform/api/dos.h"
#include "platform/api/memory.h"
#include "platform/api/screen.h"
#include "platform/bios/console.h"
#include "platform/dos/child_program.h"
#include "platform/dos/disk_drives.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_volume.h"
#include "platform/machine/machine.h"

namespace pc {

namespace {

constexpr int kMaxHandles = 20;
constexpr int kStandardHandles = 5;  // stdin, stdout, stderr, aux, prn

struct OpenFile {
  bool used = false;
  bool device = false;  // one of the standard handles
  std::unique_ptr<VolumeFile> file;
  uint8_t access = 0;  // 0 read, 1 write, 2 read/write
};

struct DosState {
  std::array<OpenFile, kMaxHandles> files;
  uint32_t dta = kDtaArea;
  std::unique_ptr<HostDirectoryVolume> host = std::make_unique<HostDirectoryVolume>();
  Volume* default_volume = nullptr;  // names without a drive letter; the host directory when null
  std::array<Volume*, 26> drives{};  // letters that name a volume of their own
  int64_t write_limit = -1;          // bytes that may still be written; -1 no limit
};

// A DOS just started: the standard handles open, no files, no searches.
DosState FreshDos() {
  DosState s;
  for (int h = 0; h < kStandardHandles; ++h) {
    s.files[h].used = s.files[h].device = true;
    s.files[h].access = kOpenReadWrite;
  }
  return s;
}

DosState g_dos = FreshDos();

// One exit for a DOS call: carry and AX = error code, or carry clear.
void dos_ret(Registers& r, uint16_t error) {
  if (error) r.ax = error;
  SetCarry(r, error != 0);
}

// The ASCIIZ name at seg:off; false when it does not end within 128 bytes of memory.
bool ReadName(uint16_t seg, uint16_t off, std::string& name) {
  name.clear();
  uint32_t addr = LinearOf(seg, off);
  for (uint32_t i = 0; i < 128; ++i) {
    const uint8_t* p = Linear(addr + i);
    if (!p) return false;
    if (*p == 0) return true;
    name += static_cast<char>(*p);
  }
  return false;
}

bool HasDrive(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

// The volume a name lies on (with its drive number, 0 for the host directory)
// and the name within it; nullptr when the letter names no volume.
Volume* VolumeFor(std::string_view name, std::string_view& rest, uint8_t& drive) {
  if (!HasDrive(name)) {
    rest = name;
    drive = 0;
    return g_dos.default_volume ? g_dos.default_volume : g_dos.host.get();
  }
  char letter = UpperChar(name[0]);
  if (letter < 'A' || letter > 'Z') return nullptr;
  rest = name.substr(2);
  drive = static_cast<uint8_t>(letter - 'A' + 1);
  return g_dos.drives[static_cast<size_t>(letter - 'A')];
}

Volume* VolumeFor(std::string_view name, std::string_view& rest) {
  uint8_t drive = 0;
  return VolumeFor(name, rest, drive);
}

Volume* VolumeOfDrive(uint8_t drive) {
  if (drive == 0) return g_dos.default_volume ? g_dos.default_volume : g_dos.host.get();
  if (drive > 26) return nullptr;
  return g_dos.drives[drive - 1u];
}

OpenFile* FileFor(uint16_t handle) {
  if (handle >= kMaxHandles || !g_dos.files[handle].used) return nullptr;
  return &g_dos.files[handle];
}

int FreeHandle() {
  for (int h = 0; h < kMaxHandles; ++h)
    if (!g_dos.files[h].used) return h;
  return -1;
}

// ---- File requests ----

// Stores an opened file under a free handle and returns it in AX.
void GiveHandle(Registers& r, int h, std::unique_ptr<VolumeFile> file, uint8_t access) {
  OpenFile& f = g_dos.files[static_cast<size_t>(h)];
  f.used = true;
  f.device = false;
  f.file = std::move(file);
  f.access = access;
  r.ax = static_cast<uint16_t>(h);
  dos_ret(r, 0);
}

// 21/3C: create or truncate; CX attributes.
void dos_213C(Registers& r) {
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  std::string_view path;
  Volume* v = VolumeFor(name, path);
  if (!v) return dos_ret(r, kDosPathNotFound);
  int h = FreeHandle();
  if (h < 0) return dos_ret(r, kDosTooManyFiles);
  std::unique_ptr<VolumeFile> file;
  if (uint16_t e = v->Create(path, Lo(r.cx), file)) return dos_ret(r, e);
  GiveHandle(r, h, std::move(file), kOpenReadWrite);
}

// 21/3D: open; AL access mode (sharing bits ignored).
void dos_213D(Registers& r) {
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  uint8_t access = Lo(r.ax) & 0x07;
  if (access > kOpenReadWrite) return dos_ret(r, kDosInvalidAccess);
  std::string_view path;
  Volume* v = VolumeFor(name, path);
  if (!v) return dos_ret(r, kDosPathNotFound);
  int h = FreeHandle();
  if (h < 0) return dos_ret(r, kDosTooManyFiles);
  std::unique_ptr<VolumeFile> file;
  if (uint16_t e = v->Open(path, access, file)) return dos_ret(r, e);
  GiveHandle(r, h, std::move(file), access);
}

// 21/3E: close.
void dos_213E(Registers& r) {
  OpenFile* f = FileFor(r.bx);
  if (!f) return dos_ret(r, kDosInvalidHandle);
  std::unique_ptr<VolumeFile> file = std::move(f->file);
  *f = OpenFile{};
  dos_ret(r, file ? file->Close() : 0);
}

// 21/3F: read CX bytes to DS:DX; AX bytes read.
void dos_213F(Registers& r) {
  OpenFile* f = FileFor(r.bx);
  if (!f) return dos_ret(r, kDosInvalidHandle);
  if (f->access == kOpenWrite) return dos_ret(r, kDosAccessDenied);
  uint8_t* buf = Far(r.ds, r.dx, r.cx);
  if (!buf) return dos_ret(r, kDosAccessDenied);
  uint16_t done = 0;
  if (!f->device)
    if (uint16_t e = f->file->Read(buf, r.cx, done)) return dos_ret(r, e);
  r.ax = done;
  dos_ret(r, 0);
}

// 21/40: write CX bytes from DS:DX; AX bytes written. CX = 0 sets the end of
// the file at the current position. A full disk gives a short count.
void dos_2140(Registers& r) {
  OpenFile* f = FileFor(r.bx);
  if (!f) return dos_ret(r, kDosInvalidHandle);
  if (f->access == kOpenRead) return dos_ret(r, kDosAccessDenied);
  const uint8_t* buf = Far(r.ds, r.dx, r.cx);
  if (!buf) return dos_ret(r, kDosAccessDenied);
  if (f->device) {
    if (r.bx == 1 || r.bx == 2) Write(std::string_view(reinterpret_cast<const char*>(buf), r.cx));
    r.ax = r.cx;
    return dos_ret(r, 0);
  }
  uint16_t allowed = r.cx;
  if (g_dos.write_limit >= 0) allowed = static_cast<uint16_t>(std::min<int64_t>(g_dos.write_limit, r.cx));
  uint16_t done = 0;
  if (r.cx > 0 && allowed == 0) {
    if (ReadOnly()) return dos_ret(r, kDosAccessDenied);  // as the file itself would answer
  } else if (uint16_t e = f->file->Write(buf, allowed, done)) {
    return dos_ret(r, e);
  }
  if (g_dos.write_limit >= 0) g_dos.write_limit -= done;
  r.ax = done;
  dos_ret(r, 0);
}

// 21/41: delete.
void dos_2141(Registers& r) {
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  std::string_view path;
  Volume* v = VolumeFor(name, path);
  dos_ret(r, v ? v->Delete(path) : kDosPathNotFound);
}

// 21/42: move the file pointer; AL origin, CX:DX offset; DX:AX new position.
void dos_2142(Registers& r) {
  OpenFile* f = FileFor(r.bx);
  if (!f) return dos_ret(r, kDosInvalidHandle);
  uint8_t origin = Lo(r.ax);
  if (origin > 2) return dos_ret(r, kDosInvalidFunction);
  if (f->device) {
    r.ax = 0;
    r.dx = 0;
    return dos_ret(r, 0);
  }
  auto offset = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
  uint32_t pos = 0;
  if (uint16_t e = f->file->Seek(origin, offset, pos)) return dos_ret(r, e);
  r.ax = static_cast<uint16_t>(pos & 0xFFFF);
  r.dx = static_cast<uint16_t>((pos >> 16) & 0xFFFF);
  dos_ret(r, 0);
}

// 21/43: AL 00 get attributes into CX; AL 01 set them from CX.
void dos_2143(Registers& r) {
  uint8_t sub = Lo(r.ax);
  if (sub > 1) return dos_ret(r, kDosInvalidFunction);
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  std::string_view path;
  Volume* v = VolumeFor(name, path);
  if (!v) return dos_ret(r, kDosPathNotFound);
  if (sub == 0) {
    uint8_t attr = 0;
    if (uint16_t e = v->GetAttributes(path, attr)) return dos_ret(r, e);
    r.cx = attr;
    return dos_ret(r, 0);
  }
  if (r.cx > 0xFF) {
    // Attributes beyond a byte are refused once the name is known to exist.
    uint8_t attr = 0;
    if (uint16_t e = v->GetAttributes(path, attr)) return dos_ret(r, e);
    return dos_ret(r, kDosAccessDenied);
  }
  dos_ret(r, v->SetAttributes(path, Lo(r.cx)));
}

// ---- Directory search ----

// The search kept in the DTA's reserved bytes.
void StoreSearch(uint8_t* dta, const SearchState& s) {
  dta[kSearchDrive] = s.drive;
  std::memcpy(dta + kSearchPattern, s.pattern, kSearchPatternSize);
  dta[kSearchAttrMask] = s.attr_mask;
  SetSearchDirCluster(dta, s.dir_cluster);
  SetSearchNextIndex(dta, s.next_index);
}

SearchState LoadSearch(const uint8_t* dta) {
  SearchState s;
  s.drive = dta[kSearchDrive];
  std::memcpy(s.pattern, dta + kSearchPattern, kSearchPatternSize);
  s.attr_mask = dta[kSearchAttrMask];
  s.dir_cluster = SearchDirCluster(dta);
  s.next_index = SearchNextIndex(dta);
  return s;
}

void StoreFound(uint8_t* dta, const DosFound& e) {
  SetFoundAttr(dta, e.attr);
  SetFoundTime(dta, e.time);
  SetFoundDate(dta, e.date);
  SetFoundSize(dta, e.size);
  std::memset(dta + kFoundName, 0, kFoundNameSize);
  std::memcpy(dta + kFoundName, e.name.data(), std::min<size_t>(kFoundNameSize - 1, e.name.size()));
}

// 21/4B with AL 00h: load and execute; DS:DX program name, ES:BX parameter
// block (environment segment, then the far address of the command tail).
// Programs run from the host-directory volume only, as host processes.
void dos_214B(Registers& r) {
  if (Lo(r.ax) != 0x00) return dos_ret(r, kDosInvalidFunction);
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  const uint8_t* block = Far(r.es, r.bx, 14);
  if (!block) return dos_ret(r, kDosInvalidFunction);
  uint16_t tail_off = static_cast<uint16_t>(block[2] | (block[3] << 8));
  uint16_t tail_seg = static_cast<uint16_t>(block[4] | (block[5] << 8));
  const uint8_t* tail = Far(tail_seg, tail_off, 128);
  if (!tail || tail[0] > 126) return dos_ret(r, kDosInvalidFunction);
  std::string_view path;
  uint8_t drive = 0;
  Volume* v = VolumeFor(name, path, drive);
  if (!v) return dos_ret(r, kDosPathNotFound);
  // Programs run from the current directory's volume only.
  if (drive != 0) return dos_ret(r, kDosFileNotFound);
  std::string_view args(reinterpret_cast<const char*>(tail + 1), tail[0]);
  dos_ret(r, v->Exec(path, args));
}

// 21/4E: find first; CX attribute mask, DS:DX pattern; the result goes to the DTA.
void dos_214E(Registers& r) {
  uint8_t* dta = Linear(g_dos.dta, kSearchRecordSize);
  if (!dta) return dos_ret(r, kDosAccessDenied);
  std::string name;
  if (!ReadName(r.ds, r.dx, name)) return dos_ret(r, kDosPathNotFound);
  SearchState state;
  std::string_view path;
  Volume* v = VolumeFor(name, path, state.drive);
  if (!v) return dos_ret(r, kDosPathNotFound);
  DosFound found;
  uint16_t e = v->FindFirst(path, Lo(r.cx), state, found);
  if (e == 0 || e == kDosNoMoreFiles) StoreSearch(dta, state);
  if (e == 0) StoreFound(dta, found);
  dos_ret(r, e);
}

// 21/4F: find next, from the search held in the DTA.
void dos_214F(Registers& r) {
  uint8_t* dta = Linear(g_dos.dta, kSearchRecordSize);
  if (!dta) return dos_ret(r, kDosNoMoreFiles);
  SearchState state = LoadSearch(dta);
  Volume* v = VolumeOfDrive(state.drive);
  if (!v) return dos_ret(r, kDosNoMoreFiles);
  DosFound found;
  uint16_t e = v->FindNext(state, found);
  if (e == 0) {
    StoreSearch(dta, state);
    StoreFound(dta, found);
  }
  dos_ret(r, e);
}

// 21/1A: set the DTA to DS:DX.
void dos_211A(Registers& r) { g_dos.dta = LinearOf(r.ds, r.dx); }

// 21/2F: the DTA in ES:BX.
void dos_212F(Registers& r) {
  r.es = SegmentOf(g_dos.dta);
  r.bx = OffsetOf(g_dos.dta);
}

// 21/56: rename DS:DX to ES:DI. With AL = 01h (an extension of this DOS) a
// file already under the new name is replaced in the same step.
void dos_2156(Registers& r) {
  bool replace = Lo(r.ax) == 0x01;
  std::string from, to;
  if (!ReadName(r.ds, r.dx, from) || !ReadName(r.es, r.di, to)) return dos_ret(r, kDosPathNotFound);
  std::string_view from_path, to_path;
  Volume* src = VolumeFor(from, from_path);
  if (!src) return dos_ret(r, kDosPathNotFound);
  Volume* dst = VolumeFor(to, to_path);
  if (dst != src) {
    // The source must exist before the target's volume is judged.
    uint8_t attr = 0;
    if (uint16_t e = src->GetAttributes(from_path, attr)) return dos_ret(r, e);
    return dos_ret(r, dst ? kDosNotSameDevice : kDosPathNotFound);
  }
  dos_ret(r, replace ? src->Replace(from_path, to_path) : src->Rename(from_path, to_path));
}

// 21/5A: create a file of a new name in the directory DS:DX (a drive, a path
// ending in "\\", or empty for the current one); CX attributes. The name made
// is appended at DS:DX.
void dos_215A(Registers& r) {
  std::string dir;
  if (!ReadName(r.ds, r.dx, dir)) return dos_ret(r, kDosPathNotFound);
  std::string_view path;
  Volume* v = VolumeFor(dir, path);
  if (!v) return dos_ret(r, kDosPathNotFound);
  uint8_t* out = Far(r.ds, static_cast<uint16_t>(r.dx + dir.size()), 9);
  if (!out) return dos_ret(r, kDosAccessDenied);
  int h = FreeHandle();
  if (h < 0) return dos_ret(r, kDosTooManyFiles);
  std::string made;
  std::unique_ptr<VolumeFile> file;
  if (uint16_t e = v->CreateUnique(path, Lo(r.cx), made, file)) return dos_ret(r, e);
  std::memcpy(out, made.c_str(), std::min<size_t>(made.size(), 8) + 1);
  GiveHandle(r, h, std::move(file), kOpenReadWrite);
}

// 21/57: AL 00 get the file's date and time (CX time, DX date); AL 01 set them.
void dos_2157(Registers& r) {
  uint8_t sub = Lo(r.ax);
  if (sub > 1) return dos_ret(r, kDosInvalidFunction);
  OpenFile* f = FileFor(r.bx);
  if (!f) return dos_ret(r, kDosInvalidHandle);
  if (f->device) {
    if (sub == 0) r.cx = r.dx = 0;
    return dos_ret(r, 0);
  }
  if (sub == 0) return dos_ret(r, f->file->GetTime(r.cx, r.dx));
  dos_ret(r, f->file->SetTime(r.cx, r.dx));
}

// 21/30: version.
void dos_2130(Registers& r) {
  const Environment& env = MachineEnvironment();
  r.ax = MakeWord(env.dos_minor, env.dos_major);
  r.bx = 0;
  r.cx = 0;
}

// 21/0C: flush standard input, then run the input function in AL; only the
// flush is served, so AL comes back 0.
void dos_210C(Registers& r) {
  DiscardTypeAhead();
  SetLo(r.ax, 0);
}

// Anything not implemented.
void dos_21XX(Registers& r) { dos_ret(r, kDosInvalidFunction); }

}  // namespace

void ResetDos() {
  g_dos = FreshDos();  // closing the files it held
  SetExecWrapper("");
}

void InstallDos() {
  ResetDos();
  MapDiskDrives();
  SetInterruptHandler(0x21, DosService);
  SetInterruptHandler(0x2F, MultiplexService);
}

void SetDefaultVolume(Volume* volume) { g_dos.default_volume = volume; }

Volume* MappedDrive(char letter) {
  letter = UpperChar(letter);
  return letter >= 'A' && letter <= 'Z' ? g_dos.drives[static_cast<size_t>(letter - 'A')] : nullptr;
}

void MapDrive(char letter, Volume* volume) {
  letter = UpperChar(letter);
  if (letter >= 'A' && letter <= 'Z') g_dos.drives[static_cast<size_t>(letter - 'A')] = volume;
}

void SetDosWriteLimit(int64_t bytes) { g_dos.write_limit = bytes; }

void DosService(Registers& r) {
  switch (Hi(r.ax)) {
    case 0x0C: dos_210C(r); break;
    case 0x1A: dos_211A(r); break;
    case 0x2F: dos_212F(r); break;
    case 0x30: dos_2130(r); break;
    case 0x3C: dos_213C(r); break;
    case 0x3D: dos_213D(r); break;
    case 0x3E: dos_213E(r); break;
    case 0x3F: dos_213F(r); break;
    case 0x40: dos_2140(r); break;
    case 0x41: dos_2141(r); break;
    case 0x42: dos_2142(r); break;
    case 0x43: dos_2143(r); break;
    case 0x4B: dos_214B(r); break;
    case 0x4E: dos_214E(r); break;
    case 0x4F: dos_214F(r); break;
    case 0x56: dos_2156(r); break;
    case 0x57: dos_2157(r); break;
    case 0x5A: dos_215A(r); break;
    default: dos_21XX(r); break;
  }
}

// What a Windows DOS box answers; without Windows nothing is installed.
void MultiplexService(Registers& r) {
  const Environment& env = MachineEnvironment();
  if (!env.windows) return;
  switch (r.ax) {
    case 0x4680:  // real and standard mode installation check
      if (env.windows_mode == 2) r.ax = 0x0000;
      break;
    case 0x1600:  // enhanced mode installation check
      if (env.windows_mode == 2)
        SetLo(r.ax, 0x00);
      else
        r.ax = MakeWord(env.windows_minor, env.windows_major);
      break;
    case 0x160A:  // version and mode
      r.ax = 0x0000;
      r.bx = MakeWord(env.windows_major, env.windows_minor);
      r.cx = static_cast<uint16_t>(env.windows_mode);
      break;
    default:
      break;
  }
}

}  // namespace pc
