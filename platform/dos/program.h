// Program runs: DOS starts the program with its parameters and sees it end.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace pc {

// Runs `program` with `params` and returns its exit code; Terminate() and
// JumpToResetEntry() inside it end the run there.
int RunProgram(const std::function<int()>& program, std::vector<std::string> params);
// True when the last run ended at the processor's reset entry.
bool RestartRequested();
// No parameters and no restart asked for (a new machine).
void ResetProgramRun();

}  // namespace pc
