// The signals that end a run. Whatever a run changes outside itself (a disk
// server or a child program it started, the terminal's mode) takes these
// signals, undoes its change, and passes the signal on to what was there
// before, so that the process still ends as the signal says. Kept here, at
// the bottom of the platform, so that the disk servers can use it too.
#pragma once
#include <signal.h>

#include <vector>

namespace pc {

// Every signal whose default action ends the process (the real-time ones too).
std::vector<int> EndingSignals();

// A handler that the signal's number and its sender's details are given to.
using EndingHandler = void (*)(int sig, siginfo_t* info, void* context);

// Installs `handler` for every ending signal and keeps what each did before
// in `previous` (NSIG entries). A signal the process ignores stays ignored:
// the parent asked for that (a closed pipe then shows as a write error).
void TakeEndingSignals(EndingHandler handler, struct sigaction* previous);

// Puts back what `previous` kept for every ending signal that was taken.
void GiveBackEndingSignals(EndingHandler handler, const struct sigaction* previous);

// From inside the handler of `sig`: puts back what the signal did before and
// raises it again, so that it goes on to that once this handler returns.
void PassSignalOn(int sig, const struct sigaction* previous);

}  // namespace pc
