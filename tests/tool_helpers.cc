// Helpers for tests that compare the program with the system's disk tools.
#include "tests/tool_helpers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/test_machine.h"

namespace testing_pc {

// Runs commands, reads process facts from /proc and turns report text into values that tests can
// compare. Shell captures a command's output, and JsonReport uses it to have python3 check the
// program's JSON. ParseTableReport and ParseLabelledLines both split lines at " : ", and the first
// gets its offsets and counts through GroupedValue. The functions share no state, so they can be
// called in any order.
std::string Shell(const std::string& command, bool* ok) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    if (ok) *ok = false;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  // A command ended by a signal, or a pclose that fails with -1, counts as not ok too.
  if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

bool SizeFile(const std::string& path, uint64_t bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  // Closing comes first in the test so that the descriptor is released even when ftruncate failed.
  return ::close(fd) == 0 && ok;
}

std::set<int> ChildrenOf(int parent) {
  std::set<int> pids;
  // The kernel lists children per thread, so this sees those started by the parent's main thread;
  // an unreadable file gives an empty set.
  std::ifstream f("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  for (int pid = 0; f >> pid;) pids.insert(pid);
  return pids;
}

std::string ListeningSocketOf(int pid) {
  char target[64] = {};
  std::string link = "/proc/" + std::to_string(pid) + "/fd/3";
  // readlink adds no terminator; the zeroed array and the byte held back supply it for sscanf.
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  unsigned long inode = 0;
  if (n <= 0 || std::sscanf(target, "socket:[%lu]", &inode) != 1) return {};
  std::ifstream unix_sockets("/proc/net/unix");
  std::string line;
  while (std::getline(unix_sockets, line)) {
    std::istringstream f(line);
    std::string num, refs, protocol, flags, type, st, path;
    unsigned long ino = 0;
    // The heading line fails at the numeric inode column and a socket with no path fails at the
    // last one, so both are skipped.
    if (f >> num >> refs >> protocol >> flags >> type >> st >> ino >> path && ino == inode) return path;
  }
  return {};
}

uint32_t GroupedValue(const std::string& text) {
  bool negative = false;
  uint64_t v = 0;
  for (char c : text) {
    if (c == '-')
      negative = true;
    else if (c >= '0' && c <= '9')
      v = v * 10 + static_cast<uint64_t>(c - '0');
    else if (c != ',')
      break;
  }
  // "-1,234" gives v = 1234 and returns 4294967296 - 1234 = 4294966062.
  return static_cast<uint32_t>(negative ? (uint64_t{1} << 32) - v : v);
}

// The text after " : " on a line, or empty.
static std::string ValueOf(const std::string& line) {
  size_t p = line.find(" : ");
  return p == std::string::npos ? std::string() : line.substr(p + 3);
}

std::map<int, ShownEntry> ParseTableReport(const std::string& report) {
  std::map<int, ShownEntry> entries;
  std::istringstream in(report);
  std::string line;
  ShownEntry* cur = nullptr;
  while (std::getline(in, line)) {
    std::string v = ValueOf(line);
    if (line.find("Partition # : ") != std::string::npos) {
      int n = std::atoi(v.c_str());
      // A repeated entry number starts again from the defaults, so nothing of the earlier block
      // remains.
      entries[n] = ShownEntry{};
      cur = &entries[n];
    } else if (!cur) {
      continue;
    } else if (line.find("Partition Type : ") != std::string::npos) {
      // The type is the first two characters read as hex: "0B" gives 11.
      cur->type = static_cast<int>(std::strtol(v.substr(0, 2).c_str(), nullptr, 16));
    } else if (line.find("Active Status : ") != std::string::npos) {
      cur->active = v == "YES";
    } else if (line.find("Start CHS : ") != std::string::npos) {
      std::sscanf(v.c_str(), "%u %u %u", &cur->start_c, &cur->start_h, &cur->start_s);
    } else if (line.find("End CHS : ") != std::string::npos) {
      std::sscanf(v.c_str(), "%u %u %u", &cur->end_c, &cur->end_h, &cur->end_s);
    } else if (line.find("Sectors offset : ") != std::string::npos) {
      cur->offset = GroupedValue(v);
    } else if (line.find("Number of Sectors : ") != std::string::npos) {
      cur->count = GroupedValue(v);
      // The sector count ends the block; later lines with the same labels can't alter this entry.
      cur = nullptr;
    }
  }
  return entries;
}

std::map<std::string, std::string> ParseLabelledLines(const std::string& report) {
  std::map<std::string, std::string> fields;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    size_t p = line.find(" : ");
    if (p == std::string::npos) continue;
    std::string label = line.substr(0, p);
    // A label of spaces alone becomes empty, as erase then gets npos.
    label.erase(0, label.find_first_not_of(' '));
    fields[label] = line.substr(p + 3);
  }
  return fields;
}

nlohmann::json JsonReport(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--json"};
  all.insert(all.end(), args.begin(), args.end());
  BinaryResult r = RunBinary(all);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (RequireTools({"python3"})) {
    std::string path = TempDir() + "/report.json";
    WriteFile(path, std::vector<uint8_t>(r.out.begin(), r.out.end()));
    // Debian's own python3 when there, as setup.sh installs it: it starts fastest.
    std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    bool ok = false;
    // The order of redirections matters: errors go to the pipe first, then normal output is
    // dropped. Swapped, both would be lost.
    std::string said = Shell(python + " -m json.tool '" + path + "' 2>&1 >/dev/null", &ok);
    EXPECT_TRUE(ok) << "json.tool: " << said << "\n" << r.out;
  }
  // With exceptions off, bad JSON returns a discarded value instead of throwing.
  return nlohmann::json::parse(r.out, nullptr, false);
}

}  // namespace testing_pc
