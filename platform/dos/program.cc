// Program runs, their parameters and their ends.
#include "platform/dos/program.h"

#include <cstdio>

#include "platform/api/memory.h"
#include "platform/api/program.h"
#include "platform/bios/console.h"
#include "platform/machine/machine.h"

namespace pc {

namespace {

// Runs a program as a function call and reduces its end to one exit code. RunProgram stores the
// parameters and clears the restart mark in shared state, then takes the code from a normal return
// or from ProgramEnd. The mark stays readable until the next run or reset.
struct RunState {
  std::vector<std::string> params;
  bool restart = false;
};

RunState g_run;

}  // namespace

int ParamCount() { return static_cast<int>(g_run.params.size()); }

std::string ParamStr(int index) {
  if (index < 1 || index > ParamCount()) return {};
  return g_run.params[static_cast<size_t>(index - 1)];
}

int RunProgram(const std::function<int()>& program, std::vector<std::string> params) {
  g_run.params = std::move(params);
  g_run.restart = false;
  int code = 0;
  try {
    code = program();
  } catch (const ProgramEnd& end) {
    code = end.exit_code;
  }
  FinishConsole();
  // A nonzero output failure code replaces the program's own, even a 0.
  if (int failed = OutputFailureCode()) code = failed;
  return code;
}

void JumpToResetEntry() {
  CloseDisks();
  FinishConsole();
  std::fputs(BdaWord(kBdaResetFlag) == 0x1234 ? "pirkel: the machine restarts (warm start)\n"
                                               : "pirkel: the machine restarts (cold start)\n",
             stderr);
  // Set before Terminate, which does not come back here.
  g_run.restart = true;
  Terminate(kRestartExitCode);
}

bool RestartRequested() { return g_run.restart; }

void ResetProgramRun() { g_run = RunState{}; }

}  // namespace pc
