// The environment checks: DOS version or Windows DOS box, resident disk
// overlays, and the gate for the EZ-Drive build and update.
#include "shell/environment.h"

#include <string>

#include "disk/bios_disk.h"
#include "files/record_file.h"
#include "platform/api/dos.h"
#include "platform/api/memory.h"
#include "platform/api/registers.h"
#include "platform/api/screen.h"
#include "run/run_reports.h"
#include "run/run_state.h"

namespace {

// Finds out what the run is under and limits its options to match. Windows is recognised through
// the multiplex interrupt, and its presence clears the operation requests; the resident overlays
// are asked through the disk interrupt and leave a flag in RunOptions. The gate decides from those
// flags and the requests, so the command line must be parsed first and the overlays detected
// before the gate.
pc::Registers Multiplex(uint16_t ax) {
  pc::Registers r;
  r.ax = ax;
  pc::Interrupt(0x2F, r);
  return r;
}

// Inside Windows the run only displays: every operation request is withdrawn.
void WithdrawOperations() {
  RunOptionsRecord& o = RunOptions;
  // File mode, hex mode, the file name and the config sector are left as the command line set
  // them.
  o.ActiveRequested = o.BuildRequested = o.BuildEzDrive = o.EzMbrDone = false;
  o.NSwitchGiven = o.DumpRequested = o.EzBootCodeSeen = o.EzDrivePartitionSeen = false;
  o.DiskManagerPartitionSeen = o.Ez2LbaRequested = o.WriteRequested = o.ZapRequested = false;
  o.MbrRequested = o.SysRequested = o.UpdateEzRequested = false;
}

bool Refuse(const char* first, const char* second) {
  pc::SetTextAttr(0x0F);
  pc::WriteLn();
  pc::WriteLn(first);
  pc::WriteLn(second);
  pc::WriteLn();
  ReportNothingDone();
  return false;
}

}  // namespace

bool InWindows() {
  if (Multiplex(0x4680).ax == 0x0000) return true;
  uint8_t al = pc::Lo(Multiplex(0x1600).ax);
  // 0 and 80h in AL both mean that no enhanced-mode Windows answered.
  return al != 0x00 && al != 0x80;
}

uint16_t WindowsVersion(uint8_t& mode) {
  mode = 0;
  uint16_t version = Multiplex(0x1600).ax;
  // A minor number of 0 skips the second query, so Windows 4.0 returns with mode 0.
  if (pc::Hi(version) != 0) {
    pc::Registers r = Multiplex(0x160A);
    if (r.ax == 0x0000) {
      // The second query answers with the major number in the high byte; swapping puts it low, so
      // 3.10 turns from 030Ah into 0A03h.
      version = pc::MakeWord(pc::Lo(r.bx), pc::Hi(r.bx));
      mode = static_cast<uint8_t>(r.cx);
    }
  }
  return version;
}

void ShowEnvironment() {
  pc::SetTextAttr(0x0C);
  pc::Write("Run under ");
  if (InWindows()) {
    uint8_t mode = 0;
    uint16_t version = WindowsVersion(mode);
    const char* mode_text = mode == 2 ? "Standard" : mode == 3 ? "Enhanced" : "an unrecognized";
    pc::WriteLn("Windows version " + std::to_string(pc::Lo(version)) + "." + std::to_string(pc::Hi(version)) +
                " in " + mode_text + " mode. This forces");
    pc::Write("Pirkel to operate in Read Only mode.");
    WithdrawOperations();
  } else {
    uint8_t major = 0, minor = 0;
    pc::DosVersion(major, minor);
    pc::Write("DOS v" + std::to_string(major) + "." + std::to_string(minor));
  }
  pc::SetTextAttr(0x0F);
  pc::WriteLn();
}

// An overlay's installation check: the cleared register block, AX and DL = 80h.
static void OverlayInstallationCheck(uint16_t ax) {
  // Cleared first, because the reply is read from this same shared block and must not show
  // leftovers of an earlier call.
  BiosRegs = pc::Registers{};
  BiosRegs.ax = ax;
  BiosRegs.dx = 0x0080;
  pc::Interrupt(0x13, BiosRegs);
}

bool DetectDiskManager() {
  OverlayInstallationCheck(0xF900);
  // DX went in as 0080h, so an unanswered call cannot pass for the reply 8000h.
  if (BiosRegs.dx != 0x8000 || pc::CarrySet(BiosRegs)) return false;
  RunOptions.DiskManagerInMemory = true;
  pc::WriteLn("Ontrack Disk Manager XBIOS present in memory.");
  return true;
}

bool DetectEzDrive() {
  OverlayInstallationCheck(0xFF00);
  if (BiosRegs.ax != 0x55AA || pc::CarrySet(BiosRegs)) return false;
  RunOptions.EzDriveInMemory = true;
  std::string text;
  uint32_t at = pc::LinearOf(BiosRegs.es, BiosRegs.bx);
  // A fixed ten bytes are copied; a zero byte does not end the text.
  for (uint32_t i = 0; i < 10; ++i) text += static_cast<char>(pc::PeekByte(at + i));
  pc::Write("Micro House EZ-Drive ver. ");
  pc::WriteGlyphs(text);
  pc::WriteLn(" present in memory.");
  return true;
}

bool OptionGate() {
  if (!RunOptions.BuildEzDrive && !RunOptions.UpdateEzRequested) return true;
  // The order decides which reason is given: with both overlays in memory, EZ-Drive is named.
  if (RunOptions.EzDriveInMemory)
    return Refuse("This option does not need to be run because EZ-Drive is in memory",
                  "and working correctly.  Option disabled....");
  if (RunOptions.DiskManagerInMemory)
    return Refuse("This option does not need to be run because this system uses the",
                  "Disk Manager software.  Option disabled....");
  if (!FileExists("EZ.EXE"))
    return Refuse("Pirkel needs to be copied to and run from your EZ-Drive diskette",
                  "for this option to proceed.  Option disabled...");
  return true;
}
