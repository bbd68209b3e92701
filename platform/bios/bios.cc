// The emulated BIOS: video (int 10h), fixed disk (int 13h), system (int 15h).
#include "platform/bios/bios.h"

#include <algorithm>
#include <cstring>

#include "platform/api/memory.h"
#include "platform/api/screen.h"
#include "platform/bios/console.h"
#include "platform/bios/ez_overlay.h"
#include "platform/machine/machine.h"

namespace pc {

// ===================== int 10h: video =====================

// 10/01: set cursor shape (CH start line, bit 5 off; CL end line).
static void video_1001(Registers& r) { NoteCursorShape(r.cx); }

// 10/0E: teletype output of AL.
static void video_100E(Registers& r) {
  char c = static_cast<char>(Lo(r.ax));
  Write(std::string_view(&c, 1));
}

void VideoService(Registers& r) {
  switch (Hi(r.ax)) {
    case 0x01: video_1001(r); break;
    case 0x0E: video_100E(r); break;
    default: break;  // unsupported video functions leave the registers alone
  }
}

// ===================== int 13h: fixed disk =====================

// BIOS disk status codes.
constexpr uint8_t kDiskOk = 0x00;
constexpr uint8_t kDiskBadCommand = 0x01;
constexpr uint8_t kDiskWriteProtected = 0x03;
constexpr uint8_t kDiskSectorNotFound = 0x04;
constexpr uint8_t kDiskReadError = 0x10;  // uncorrectable data error
constexpr uint8_t kDiskNotReady = 0xAA;
constexpr uint8_t kDiskWriteFault = 0xCC;

uint8_t BiosDiskStatus(DiskStatus status) {
  switch (status) {
    case DiskStatus::kOk: return kDiskOk;
    case DiskStatus::kBeyondEnd: return kDiskSectorNotFound;
    case DiskStatus::kWriteProtected: return kDiskWriteProtected;
    case DiskStatus::kReadError: return kDiskReadError;
    case DiskStatus::kWriteError: return kDiskWriteFault;
    case DiskStatus::kNotReady: return kDiskNotReady;
  }
  return kDiskBadCommand;
}

// One exit for every disk request: AH, carry and the BIOS data area status.
static void disk_ret(Registers& r, uint8_t code) {
  SetStatus(r, code);
  SetBdaByte(kBdaDiskStatus, code);
}

static FixedDisk* disk_for(uint8_t dl) {
  if (dl < 0x80) return nullptr;
  return FixedDiskAt(dl - 0x80);
}

// 13/00: reset.
static void disk_1300(Registers& r) {
  disk_ret(r, disk_for(Lo(r.dx)) ? kDiskOk : kDiskBadCommand);
}

// A sector request by CHS: AL count, CH/CL cylinder and sector, DH head, ES:BX buffer.
struct DiskOp {
  FixedDisk* disk;
  uint64_t lba;
  uint8_t count;
  uint8_t* buffer;
};

static bool disk_op_setup(Registers& r, DiskOp& op, uint8_t& error) {
  op.disk = disk_for(Lo(r.dx));
  if (!op.disk) {
    error = kDiskBadCommand;
    return false;
  }
  const Geometry& g = BiosGeometry(Lo(r.dx), *op.disk);
  uint8_t sector = Lo(r.cx) & 0x3F;
  uint16_t cylinder = static_cast<uint16_t>(((Lo(r.cx) & 0xC0) << 2) | Hi(r.cx));
  uint8_t head = Hi(r.dx);
  op.count = Lo(r.ax);
  if (op.count == 0 || sector == 0 || sector > g.sectors || head >= g.heads || cylinder >= g.cylinders) {
    error = kDiskSectorNotFound;
    return false;
  }
  op.lba = (uint64_t{cylinder} * g.heads + head) * g.sectors + (sector - 1u);
  op.buffer = Far(r.es, r.bx, size_t{op.count} * kSectorSize);
  if (!op.buffer) {
    error = kDiskBadCommand;
    return false;
  }
  return true;
}

// 13/02: read sectors; 13/03: write sectors.
static void disk_1302_03(Registers& r, bool write) {
  DiskOp op{};
  uint8_t error = kDiskOk;
  if (!disk_op_setup(r, op, error)) {
    SetLo(r.ax, 0);
    disk_ret(r, error);
    return;
  }
  uint8_t done = 0;
  for (; done < op.count; ++done) {
    uint8_t* buf = op.buffer + size_t{done} * kSectorSize;
    DiskBackend& b = *op.disk->backend;
    uint64_t lba = PhysicalSector(Lo(r.dx), op.lba + done);
    DiskStatus status = !write     ? b.Read(lba, buf)
                        : ReadOnly() ? DiskStatus::kWriteProtected
                                     : b.Write(lba, buf);
    if (status != DiskStatus::kOk) {
      error = BiosDiskStatus(status);
      break;
    }
  }
  SetLo(r.ax, done);
  disk_ret(r, error);
}

// 13/08: drive parameters.
static void disk_1308(Registers& r) {
  FixedDisk* d = disk_for(Lo(r.dx));
  if (!d) {
    disk_ret(r, kDiskBadCommand);
    return;
  }
  const Geometry& g = BiosGeometry(Lo(r.dx), *d);
  uint16_t last_cyl = static_cast<uint16_t>(g.cylinders - 1);
  SetHi(r.cx, static_cast<uint8_t>(last_cyl & 0xFF));
  SetLo(r.cx, static_cast<uint8_t>(((last_cyl >> 2) & 0xC0) | (g.sectors & 0x3F)));
  SetHi(r.dx, static_cast<uint8_t>(g.heads - 1));
  SetLo(r.dx, static_cast<uint8_t>(FixedDiskCount()));
  SetLo(r.ax, 0);
  disk_ret(r, kDiskOk);
}

// 13/F9 with AL 00: a resident disk overlay's installation check (DX := 8000h).
static void disk_13F9(Registers& r) {
  if (MachineEnvironment().resident == Resident::kDiskManager && Lo(r.ax) == 0x00) {
    r.dx = 0x8000;
    SetCarry(r, false);
    return;
  }
  disk_ret(r, kDiskBadCommand);
}

// 13/FF with AL 00: the other overlay's check (AX := 55AAh, ES:BX -> version text).
static void disk_13FF(Registers& r) {
  const Environment& env = MachineEnvironment();
  if (env.resident == Resident::kEzDrive && Lo(r.ax) == 0x00) {
    uint8_t* text = Linear(kOverlayTextArea, 10);
    std::memset(text, ' ', 10);
    std::memcpy(text, env.ezdrive_text.data(), std::min<size_t>(10, env.ezdrive_text.size()));
    r.ax = 0x55AA;
    r.es = SegmentOf(kOverlayTextArea);
    r.bx = OffsetOf(kOverlayTextArea);
    SetCarry(r, false);
    return;
  }
  disk_ret(r, kDiskBadCommand);
}

// Anything not implemented.
static void disk_13XX(Registers& r) { disk_ret(r, kDiskBadCommand); }

void DiskService(Registers& r) {
  switch (Hi(r.ax)) {
    case 0x00: disk_1300(r); break;
    case 0x02: disk_1302_03(r, false); break;
    case 0x03: disk_1302_03(r, true); break;
    case 0x08: disk_1308(r); break;
    case 0xF9: disk_13F9(r); break;
    case 0xFF: disk_13FF(r); break;
    default: disk_13XX(r); break;
  }
}

// ===================== int 15h: system =====================

// 15/86: wait CX:DX microseconds.
static void system_1586(Registers& r) {
  Wait((uint64_t{r.cx} << 16) | r.dx);
  SetStatus(r, 0);
}

void SystemService(Registers& r) {
  switch (Hi(r.ax)) {
    case 0x86: system_1586(r); break;
    default: SetStatus(r, 0x86); break;  // function not supported
  }
}

void InstallBios() {
  SetInterruptHandler(0x10, VideoService);
  SetInterruptHandler(0x13, DiskService);
  SetInterruptHandler(0x15, SystemService);
  ResetEzOverlay();
}

}  // namespace pc
