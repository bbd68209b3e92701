// The program's entry point, its banner and usage.
#pragma once

// One run of the program over the machine's parameters; returns the exit code.
int PirkelMain();

void ShowBanner();
void ShowUsage();
void ShowNotYetAvailable();

// Exit code of a findings (--json) run that asked for an operation.
constexpr int kRefusedExitCode = 2;
