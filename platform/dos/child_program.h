// Programs run as children of the emulated DOS: host processes started from
// an argument vector (never through a shell), with the attached disks flushed
// before and named in the child's environment.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// A program that runs `CMD PROGRAM ARGS...` instead of the program itself
// (for example a DOS emulator's launcher); empty: the program runs directly.
void SetExecWrapper(std::string command);
const std::string& ExecWrapper();

// The argument vector for the host program at `host_path` with a DOS command
// tail (split at blanks), behind the wrapper when one is set.
std::vector<std::string> ChildArguments(const std::string& host_path, std::string_view tail);
// The DOS error code for a host failure to start a program.
uint16_t DosExecErrorFor(int err);

// Runs the host program, started in the host directory `dir`, and waits for
// it: every fixed disk is flushed first, the child finds the disks' absolute
// host paths in PIRKEL_DISK0..PIRKEL_DISK3, and the console hands the
// terminal back for the time it runs; a disk with an undo journal saves its
// boot track before and after. Returns 0 when the child ran (whatever its own exit status),
// otherwise a DOS error: 2 not found, 5 access denied (also on a read-only
// machine, a disk that cannot be flushed or a boot track that cannot be saved), 8 not enough memory, 11 bad format.
// A signal that ends the process while the child runs ends the child first;
// the interrupt and quit keys of the terminal reach the child, and when they
// end it they end the run as well.
uint16_t RunChildProgram(const std::string& host_path, std::string_view tail, const std::string& dir = ".");

// Ends the child program running now, if any: SIGTERM, then SIGKILL after
// two seconds, and waits for it. Safe to call from a signal handler.
void EndChildProgramNow();

}  // namespace pc
