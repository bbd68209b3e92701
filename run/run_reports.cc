// Reports shared by every part of the program.
#include "run/run_reports.h"

#include <cstdio>

#include "platform/api/program.h"
#include "platform/api/screen.h"
#include "run/run_state.h"

// Gives the run its shared closing messages, the second of which also ends the run.
void ReportNothingDone() { pc::WriteLn("Nothing done...."); }

void ReportOperationUnavailable(const char* keyword) {
  pc::FlushScreen();
  std::fprintf(stderr, "pirkel: %s is not available in this version; nothing was written\n", keyword);
  // Freed here because Terminate does not return to the caller.
  FreeSectorBuffer();
  pc::Terminate(kUnavailableExitCode);
}
