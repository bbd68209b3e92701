// Reports every part of the program ends a refused or failed step with.
#pragma once

// "Nothing done....", on a line of its own.
void ReportNothingDone();

// Exit code of a run that asked for an operation this version does not carry.
constexpr int kUnavailableExitCode = 99;
// Says on standard error that `keyword` is not available; ends the run.
[[noreturn]] void ReportOperationUnavailable(const char* keyword);
