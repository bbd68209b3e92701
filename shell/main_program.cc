// The main program: run options, the fixed sequence of one run, its ending.
#include "shell/main_program.h"

#include <cstdio>
#include <cstring>

#include "disk/bios_disk.h"
#include "ezdrive/build_partitions.h"
#include "ezdrive/ez_version.h"
#include "ezdrive/update_boot_code.h"
#include "files/record_file.h"
#include "layout/mbr.h"
#include "maint/convert_ez_lba.h"
#include "maint/erase_track.h"
#include "maint/make_bootable.h"
#include "maint/refresh_mbr.h"
#include "maint/set_active.h"
#include "maint/write_record.h"
#include "platform/api/program.h"
#include "platform/api/screen.h"
#include "report/boot_record.h"
#include "report/display_run.h"
#include "report/findings.h"
#include "run/run_reports.h"
#include "run/run_state.h"
#include "shell/command_line.h"
#include "shell/environment.h"

// Takes one run from start to end: PirkelMain clears the shared run state, parses the command
// line, probes for a disk overlay, gets a sector buffer and the drive table, then hands over to a
// single operation or to the display branch. That branch shows its records before it runs a
// requested build, dump, conversion or write. The steps share globals such as RunOptions,
// SelectedDrive and SectorBuffer, so order matters: the resets come before parsing, and the buffer
// and drive table before any work on a drive.
void ShowBanner() {
  pc::SetTextAttr(15);
  pc::WriteLn("     Pirkel v1.20 - Partition Record display and maintenance");
  pc::SetTextAttr(7);
}

void ShowUsage() {
  static const char* const kUsage[] = {
      "",
      "Usage: PIRKEL [DRIVE #] [optional: R or D]  or....",
      "       PIRKEL /filename.MBR [optional: R]",
      "",
      "switches:",
      "       DRIVE #        - A valid Drive # in the range 0 to 3",
      "       R              - allow command line redirection to printer or file",
      "                        (also shows data in hexidecimal mode)",
      "       D              - dump the Partition Record binary data to <filename>.MBR",
      "                        (save the data file on floppy for safekeeping!)",
      "       /filename.MBR  - load a previously saved Partition Record data dump",
      "       (no switches)  - default to Drive 0 (C:)",
      "",
  };
  for (const char* line : kUsage) pc::WriteLn(line);
}

void ShowNotYetAvailable() {
  pc::SetTextAttr(15);
  pc::WriteLn("This doesn't do anything yet...");
  pc::WriteLn();
}

// True when the command line asks for anything that writes a disk or a file.
static bool ChangeRequested() {
  const RunOptionsRecord& o = RunOptions;
  // D is listed because it writes a file, though no disk. A new operation that writes has to be
  // added here, or a --json run would let it through.
  return o.ActiveRequested || o.BuildRequested || o.DumpRequested || o.Ez2LbaRequested || o.MbrRequested ||
         o.SysRequested || o.UpdateEzRequested || o.WriteRequested || o.ZapRequested;
}

// The display of the record and the follow-ups asked for with it.
static void RunDisplayBranch() {
  pc::SetTextAttr(7);
  if (!RunOptions.BuildRequested) ShowPartitionRecord(SelectedDrive, 1, StartSector);
  if (RunOptions.EzDrivePartitionSeen) {
    ShowEzDriveVersion(SelectedDrive);
    pc::WriteLn();
    pc::WriteLn("EZ-Drive uses two partition records, a non-DOS, type 55h on sector 1");
    pc::WriteLn("and a Primary DOS type 06h on sector 2 using Large CHS style translation");
    pc::WriteLn("parameters. Now the DOS partition on sector 2: ");
    pc::WriteLn();
    ShowPartitionRecord(SelectedDrive, 2, StartSector);
  }
  if (RunOptions.DiskManagerPartitionSeen) {
    pc::WriteLn();
    pc::WriteLn("Disk Manager uses two partition records, a non-DOS, type 54h on sector 1");
    pc::WriteLn("(0-0-1) and a DOS type 05h or 06h on the first sector of the next head (0-1-1)");
    pc::WriteLn("using Large CHS style translation parameters. Also, a backup copy of the DOS");
    pc::WriteLn("type partition is stored on the last sector of head one (0-1-63). The DOS Boot");
    pc::WriteLn("Record starts on the first sector of head 2 (0-2-1). Now the DOS partition:");
    pc::WriteLn();
    // Sectors count from 1 here: head 0 holds sectors 1 to 63, so 0-1-1 is sector 64.
    ShowPartitionRecord(SelectedDrive, 64, StartSector);
  }
  pc::SetTextAttr(7);
  if (RunOptions.BuildRequested) BuildPartitions(SelectedDrive);
  pc::SetTextAttr(7);
  if (RunOptions.NSwitchGiven) ShowNotYetAvailable();
  // ShowNotYetAvailable leaves attribute 15 set, so 7 is put back before the next step prints.
  pc::SetTextAttr(7);
  if (RunOptions.DumpRequested) DumpPartitionRecord("PIRKEL.MBR", true);
  // A start sector of 0 means there is no boot record to look for. In file mode the record came
  // from a file, so its start sector says nothing about the selected drive.
  if (StartSector > 0 && !RunOptions.BuildRequested && !RunOptions.FileMode)
    CheckBootRecord(SelectedDrive, StartSector);
  if (RunOptions.Ez2LbaRequested) ConvertEzDriveToLba(SelectedDrive);
  if (RunOptions.WriteRequested) WriteSavedRecord(SelectedDrive);
}

int PirkelMain() {
  SavedTextAttr = pc::TextAttr();
  SelectedDrive = 0;
  // These globals outlive a call, so a second run in the same process would otherwise begin with
  // the last one's buffer, options, drives and findings.
  SectorBuffer = nullptr;
  ResetRunOptions();
  ResetDriveTable();
  ResetFindings();
  ParseCommandLine(SelectedDrive);
  // The findings report only displays: nothing may write, nothing may ask.
  if (FindingsReportWanted() && ChangeRequested()) {
    // This goes out before the banner and to standard error, so standard output stays empty for a
    // caller that expects JSON.
    std::fprintf(stderr, "pirkel: --json only displays: it cannot be combined with an operation or D\n");
    pc::Terminate(kRefusedExitCode);
  }
  ShowBanner();

  pc::SetTextAttr(7);
  ShowEnvironment();
  pc::SetTextAttr(7);
  // EZ-Drive is looked for only when Disk Manager was not found.
  if (!DetectDiskManager()) {
    pc::Delay(100);
    DetectEzDrive();
  }
  pc::SetTextAttr(7);
  // When the gate says no, or no buffer can be had, the run still restores the colours and returns
  // 0.
  if (OptionGate()) {
    bool have_buffer = true;
    if (RunOptions.FileMode) {
      LoadPartitionRecord();  // ends the run itself on a file error
      have_buffer = SectorBuffer != nullptr;
    } else
      have_buffer = AllocateSectorBuffer();
    if (have_buffer) {
      bool found = BuildDriveTable(SelectedDrive);
      // A saved record is shown even on a host machine without any fixed disk.
      if (!found && RunOptions.FileMode && FixedDiskCount() == 0) found = true;
      if (!found) {
        pc::WriteLn();
        pc::WriteLn("Could not find drive " + std::to_string(SelectedDrive) + ".");
        NoteRunMessage("Could not find drive " + std::to_string(SelectedDrive) + ".");
        pc::WriteLn();
        ReportNothingDone();
      } else {
        pc::SetTextAttr(7);
        // The first flag set wins: with both ZapRequested and ActiveRequested only the erase runs.
        // Dump, conversion, write and build are handled in the display branch alone, so they are
        // skipped when one of these flags is set.
        if (RunOptions.ZapRequested)
          EraseBootTrack(SelectedDrive);
        else if (RunOptions.MbrRequested)
          RefreshMasterBootCode(SelectedDrive);
        else if (RunOptions.SysRequested)
          MakeDriveBootable(SelectedDrive);
        else if (RunOptions.UpdateEzRequested)
          UpdateEzBootCode(SelectedDrive);
        else if (RunOptions.ActiveRequested)
          SetFirstPartitionActive(SelectedDrive);
        else
          RunDisplayBranch();
      }
      // Reached for a missing drive too, and for a buffer that LoadPartitionRecord filled.
      FreeSectorBuffer();
    }
  }
  pc::SetTextAttr(SavedTextAttr);
  pc::WriteLn();
  return 0;
}
