// The host command line: builds the emulated machine from host files and
// runs the program on it.
#pragma once
#include <functional>
#include <string>

namespace pc {

// A report a program can give of what it found, instead of its screen
// (--json): `begin` is called before the run, `document` after a run that
// ended with exit code 0, while the machine still stands, with the version.
struct FindingsReport {
  std::function<void()> begin;
  std::function<std::string(const std::string& version)> document;
};

// Runs `program` on a PC built from the host options in `argv`; returns the
// process exit code. Without `findings`, --json is an unknown option.
int HostMain(int argc, char** argv, const std::function<int()>& program, const FindingsReport* findings = nullptr);

}  // namespace pc
