// The program's entry point and the shared reports of the main program.
#pragma once
#include <cstdint>
#include <string>

// One run of the program over the machine's parameters; returns the exit code.
int PirkelMain();

// Reads parameter 2, then parameter 1; may end the run.
void ParseCommandLine(uint8_t& drive);
std::string UpperCaseText(std::string text);
void ShowBanner();
void ShowUsage();
void ReportInvalidSwitch();
void ReportNothingDone();
void ShowNotYetAvailable();

// Exit code of a run that asked for an operation this version does not carry.
constexpr int kUnavailableExitCode = 99;
// Says on standard error that `keyword` is not available; ends the run.
[[noreturn]] void ReportOperationUnavailable(const char* keyword);

// Releases the sector buffer (when allocated).
void FreeSectorBuffer();
// Allocates the sector buffer; false when the heap's largest block is too small.
bool AllocateSectorBuffer();
