// Helpers for tests that compare the program with the system's disk tools.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace testing_pc {

// Standard output of a shell command; `ok` false when it exits non-zero.
std::string Shell(const std::string& command, bool* ok = nullptr);
// Makes a sparse file of `bytes` bytes, keeping what it already holds.
bool SizeFile(const std::string& path, uint64_t bytes);

// The pids of the children of process `parent`.
std::set<int> ChildrenOf(int parent);
// The path of the listening socket that a socket-activated server `pid`
// (a qemu-nbd started through libnbd) holds as descriptor 3; empty if none.
std::string ListeningSocketOf(int pid);

// What the table report shows for one entry.
struct ShownEntry {
  int type = -1;
  bool active = false;
  unsigned start_c = 0, start_h = 0, start_s = 0;
  unsigned end_c = 0, end_h = 0, end_s = 0;
  uint32_t offset = 0, count = 0;  // as the 32-bit fields (negative text wrapped back)
};
// Entry blocks of a report, by entry number (the last report shown wins).
std::map<int, ShownEntry> ParseTableReport(const std::string& report);
// "Label : value" lines of a report, label trimmed; the last one wins.
std::map<std::string, std::string> ParseLabelledLines(const std::string& report);
// Digits of a grouped number, commas dropped; a leading "-" wraps to 32 bits.
uint32_t GroupedValue(const std::string& text);

// The --json report of the real binary run with `args`: checked to exit 0
// with nothing on standard error, parsed by python3's json.tool (a failure
// is recorded when it does not parse) and returned parsed.
nlohmann::json JsonReport(const std::vector<std::string>& args);

}  // namespace testing_pc
