// The command line: parameter 2 (switch or keyword), then parameter 1.
#include "shell/command_line.h"

#include <string>

#include "console/prompts.h"
#include "numtext/text_case.h"
#include "platform/api/program.h"
#include "platform/api/screen.h"
#include "report/findings.h"
#include "run/run_state.h"
#include "shell/main_program.h"

// Turns the two command line parameters into run options and a drive number. Parameter 2 is
// applied first, so a wrong switch is reported and paused on before parameter 1 can end the run
// with the usage text. Flags already set in RunOptions are not cleared by the parse, so
// ResetRunOptions belongs before it.
void ReportInvalidSwitch() {
  pc::WriteLn("Pirkel: Invalid command line switch used. Display only.");
  NoteRunMessage("Pirkel: Invalid command line switch used. Display only.");
  PressAnyKey();
}

// Sets the options that parameter 2 selects; false for an invalid switch.
static bool ApplySwitch(const std::string& param) {
  std::string word = UpperCaseText(param.substr(0, 6));
  if (word.empty()) return false;
  // The first letter picks the case, but the keyword may stand anywhere in the six letters, so
  // WWRITE selects WRITE.
  auto has = [&](const char* keyword) { return word.find(keyword) != std::string::npos; };
  RunOptionsRecord& o = RunOptions;
  switch (word[0]) {
    case 'A':
      if (!has("ACTIVE")) return false;
      o.ActiveRequested = true;
      return true;
    case 'B':
      if (has("BEZ")) {
        o.BuildRequested = o.BuildEzDrive = true;
        if (has("BEZ7")) o.EzConfigSector = 3;
        return true;
      }
      // Tests the full parameter, not the cut word: only a lone B builds, and BX is invalid.
      if (param.size() != 1) return false;
      o.BuildRequested = true;
      return true;
    case 'D': o.DumpRequested = true; return true;
    case 'E':
      if (!has("EZ2LBA")) return false;
      o.Ez2LbaRequested = true;
      return true;
    case 'H': o.HexMode = true; return true;
    case 'M':
      if (!has("MBR")) return false;
      o.MbrRequested = true;
      return true;
    case 'N': o.NSwitchGiven = true; return true;
    case 'R':
      o.HexMode = true;
      pc::RedirectOutput();
      return true;
    case 'S':
      if (!has("SYS")) return false;
      o.SysRequested = true;
      return true;
    case 'T': return true;
    case 'U':
      if (!has("UEZ")) return false;
      o.UpdateEzRequested = true;
      if (has("UEZ7")) o.EzConfigSector = 3;
      return true;
    case 'W':
      if (!has("WRITE")) return false;
      o.WriteRequested = true;
      return true;
    case 'Z':
      if (!has("ZAP")) return false;
      o.ZapRequested = true;
      return true;
    default: return false;
  }
}

// Banner, a message, the usage, and the end of the run with `code`.
[[noreturn]] static void EndWithUsage(const char* message, int code) {
  ShowBanner();
  if (message) pc::WriteLn(message);
  ShowUsage();
  pc::Terminate(code);
}

void ParseCommandLine(uint8_t& drive) {
  drive = 0;
  if (pc::ParamCount() >= 2 && !ApplySwitch(pc::ParamStr(2))) ReportInvalidSwitch();
  if (pc::ParamCount() == 0) return;
  // The cut counts the slash, so a saved-file name keeps at most 12 characters.
  RunOptions.RecordFileName = pc::ParamStr(1).substr(0, kRecordFileNameMax);
  std::string& name = RunOptions.RecordFileName;
  if (!name.empty() && name[0] == '/') {
    name = UpperCaseText(name.substr(1));
    // Checked before the extension, so /HD.MBR shows the usage instead of selecting file mode.
    if (!name.empty() && (name[0] == '?' || name[0] == 'H')) EndWithUsage(nullptr, 0);
    if (name.find(".MBR") != std::string::npos) {
      RunOptions.FileMode = true;
      return;
    }
    EndWithUsage("Invalid filename", 1);
  }
  // Only the first character counts, so 3ABC selects drive 3; an empty parameter gives a zero
  // character and ends in the usage.
  char first = name.empty() ? '\0' : UpperCaseText(name.substr(0, 1))[0];
  if (first >= '0' && first <= '3') {
    drive = static_cast<uint8_t>(first - '0');
    return;
  }
  EndWithUsage("Invalid Drive # designation on command line.", 1);
}
