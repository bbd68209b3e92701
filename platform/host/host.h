// The host command line: builds the emulated machine from host files and
// runs the program on it.
#pragma once
#include <functional>

namespace pc {

// Runs `program` on a PC built from the host options in `argv`; returns the
// process exit code.
int HostMain(int argc, char** argv, const std::function<int()>& program);

}  // namespace pc
