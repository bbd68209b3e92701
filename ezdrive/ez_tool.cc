// Running the overlay's tool "EZ.EXE" with "/MBR".
#include "ezdrive/ez_tool.h"

#include <string>

#include "console/prompts.h"
#include "files/record_file.h"
#include "platform/api/dos.h"
#include "platform/api/program.h"
#include "platform/api/screen.h"
#include "run/run_state.h"

namespace {
constexpr const char* kEzTool = "EZ.EXE";
// The leading blank belongs to the tail, which DOS hands over as the text that follows the program
// name.
constexpr const char* kEzToolTail = " /MBR";
}  // namespace

void RunEzMbrRefresh() {
  // Without the tool nothing is run and EzMbrDone keeps its value. The function returns normally,
  // so the caller carries on with its next step.
  if (!FileExists(kEzTool)) {
    pc::WriteLn();
    pc::WriteLn("EZ-Drive EZ.EXE not found! You will need to run EZ /MBR manually");
    pc::WriteLn("and then start Pirkel again to build the second sector partition.");
    pc::WriteLn("Run    PIRKEL [DRIVE #] B    to build the second sector DOS partition.");
    pc::WriteLn("See Pirkel text file for more instructions.");
    return;
  }
  pc::WriteLn();
  pc::WriteLn("EZ-Drive EZ.EXE found! Executing EZ /MBR to refresh EZ-Drive boot code....");
  // The child's exit code is not looked at: only whether DOS could run it.
  uint16_t error = pc::DosExec(kEzTool, kEzToolTail);
  // An error here means that the tool did not start. The shared buffer is released first because
  // Terminate ends the program and the caller gets no chance to do it.
  if (error != 0) {
    pc::WriteLn("Dos error #" + std::to_string(error));
    FreeSectorBuffer();
    pc::Terminate(1);
  }
  pc::WriteLn();
  pc::Write("EZ /MBR successful... (press Enter to continue)");
  pc::Delay(1000);
  PressAnyKey();
  RunOptions.EzMbrDone = true;
}
