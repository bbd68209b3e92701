// The program's entry point and the shared reports of the main program.
#pragma once
#include <cstdint>
#include <string>

// One run of the program over the machine's parameters; returns the exit code.
int PirkelMain();

// Reads parameter 2, then parameter 1; may end the run.
void ParseCommandLine(uint8_t& drive);
void ShowBanner();
void ShowUsage();
void ReportInvalidSwitch();
void ShowNotYetAvailable();
