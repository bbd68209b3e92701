// The command line: parameter 2 (switch or keyword), then parameter 1.
#pragma once
#include <cstdint>

// Reads parameter 2, then parameter 1; may end the run.
void ParseCommandLine(uint8_t& drive);
void ReportInvalidSwitch();
