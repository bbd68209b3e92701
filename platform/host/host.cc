// The host command line: pirkel [HOST OPTIONS] [PARAM1] [PARAM2] ...
#include "platform/host/host.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bios/console.h"
#include "platform/bios/cp437.h"
#include "platform/disks/image_disk.h"
#include "platform/dos/program.h"
#include "platform/host/geometry_guess.h"
#include "platform/host/host_env.h"
#include "platform/host/host_streams.h"
#include "platform/host/power_on.h"
#include "platform/machine/machine.h"

namespace pc {

namespace {

constexpr const char* kVersion = "pirkel 1.20";

void PrintHelp() {
  std::printf(
      "Usage: pirkel [HOST OPTIONS] [PARAM1] [PARAM2]\n"
      "Displays and repairs the partition record of PC hard disk images.\n"
      "\n"
      "PARAM1 is a drive number 0..3 (BIOS drive 80h..83h) or /NAME.MBR, a saved\n"
      "record; PARAM2 a switch (D H N R T) or an operation (ACTIVE MBR ZAP WRITE ...).\n"
      "Run 'pirkel /?' for the program's own usage text.\n"
      "\n"
      "Host options (before the program's parameters; -- ends them):\n"
      "  --disk PATH          attach the next fixed disk (80h, 81h, ...; at most 4)\n"
      "  --chs C/H/S          BIOS geometry of the disk named just before\n"
      "  --machine            print the emulated machine and exit\n"
      "  --read-only          never write a disk or a file\n"
      "  --real-time          honour waits in wall-clock time\n"
      "  --json               the display run's findings as JSON on standard output\n"
      "%s"
      "  --help, --version\n",
      EnvironmentOptionsHelp());
}

struct DiskRequest {
  std::string path;
  bool has_chs = false;
  Geometry chs;
};

// Colours on a terminal unless NO_COLOR is set to anything or TERM is dumb.
bool ColourWanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  if (no_colour && *no_colour) return false;
  return !(term && std::string(term) == "dumb");
}

int HostError(const std::string& message) {
  HostMessage(message);
  return 2;
}

// A host failure behind a failed disk write, for the Linux user.
void ReportHostWriteError(const std::string& path, const std::string& reason) { HostMessage(path + ": " + reason); }

void PrintMachine() {
  std::printf("Emulated PC\n");
  for (int i = 0; i < FixedDiskCount(); ++i) {
    FixedDisk* d = FixedDiskAt(i);
    uint64_t sectors = d->backend->SectorCount();
    std::printf("  disk %02Xh: %s, %llu bytes (%llu sectors), BIOS CHS %u/%u/%u from %s\n", 0x80 + i,
                Printable(d->backend->Describe()).c_str(), static_cast<unsigned long long>(sectors * kSectorSize),
                static_cast<unsigned long long>(sectors), d->geometry.cylinders, d->geometry.heads,
                d->geometry.sectors, d->geometry_source.c_str());
  }
  if (FixedDiskCount() == 0) std::printf("  no fixed disks\n");
  std::string environment = DescribeEnvironment();
  for (size_t at = 0, end; (end = environment.find('\n', at)) != std::string::npos; at = end + 1)
    std::printf("%s\n", Printable(environment.substr(at, end - at)).c_str());
  std::printf("  writes: %s\n", ReadOnly() ? "refused (read-only)" : "allowed");
  std::printf("  waits: %s\n", "virtual clock unless --real-time");
}

// The run with the program's findings on standard output instead of the
// screen: the screen goes nowhere (as redirected, so nothing pauses) and no
// key is read. A run that ends with another exit code has no findings to
// give: its own messages go to standard error instead.
int RunForFindings(const std::function<int()>& program, std::vector<std::string> params,
                   const FindingsReport& findings) {
  ResetConsole(ScreenHost::kRecordOnly, -1);
  RedirectOutput();
  ScriptKeys("");
  findings.begin();
  int code = RunProgram(program, std::move(params));
  FinishConsole();
  if (code == 0) {
    std::string doc = findings.document(kVersion);
    std::fwrite(doc.data(), 1, doc.size(), stdout);
    code = FinishHostOutput();
  } else {
    for (const Line& line : RedirectedTranscript()) {
      std::string text = LineText(line);
      if (!text.empty()) std::fprintf(stderr, "%s\n", Cp437ToUtf8(text).c_str());
    }
  }
  PowerOff();
  return code;
}

}  // namespace

int HostMain(int argc, char** argv, const std::function<int()>& program, const FindingsReport* findings) {
  SecureStandardStreams();
  PowerOn(ScreenHost::kRecordOnly, -1);
  SetHostErrorReporter(ReportHostWriteError);
  std::vector<DiskRequest> disks;
  std::vector<std::string> given;  // options that hold one value
  bool show_machine = false, read_only = false, real_time = false, json = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;
    std::string value;
    bool has_value = false;
    size_t eq = arg.find('=');
    std::string name = arg;
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (name == "--help") {
      PrintHelp();
      return FinishHostOutput();
    } else if (name == "--version") {
      std::printf("%s\n", kVersion);
      return FinishHostOutput();
    } else if (name == "--disk") {
      if (!take_value()) return HostError("--disk needs a path");
      if (disks.size() >= kMaxFixedDisks) return HostError("at most 4 disks can be attached");
      disks.push_back(DiskRequest{value, false, {}});
    } else if (name == "--chs") {
      if (!take_value()) return HostError("--chs needs C/H/S");
      if (disks.empty()) return HostError("--chs must follow the --disk it describes");
      if (disks.back().has_chs) return HostError("--chs is given twice for disk " + disks.back().path);
      if (!ParseGeometry(value, disks.back().chs))
        return HostError("bad geometry '" + value + "': cylinders 1-1024, heads 1-255, sectors 1-63");
      disks.back().has_chs = true;
    } else if (name == "--machine") {
      show_machine = true;
    } else if (name == "--read-only") {
      read_only = true;
    } else if (name == "--real-time") {
      real_time = true;
    } else if (name == "--json" && findings) {
      json = true;
    } else if (IsEnvironmentOption(name)) {
      if (!take_value()) return HostError(name + " needs a value");
      if (std::find(given.begin(), given.end(), name) != given.end()) return HostError(name + " is given twice");
      given.push_back(name);
      std::string error;
      if (!ParseEnvironmentOption(name, value, error)) return HostError(error);
    } else {
      return HostError("unknown option '" + arg + "' (see --help)");
    }
  }
  for (const DiskRequest& req : disks) {
    std::string error;
    std::unique_ptr<ImageDisk> disk = ImageDisk::Open(req.path, error);
    if (!disk) return HostError(error);
    std::string source = "--chs";
    Geometry g = req.has_chs ? req.chs : GuessGeometry(*disk, source);
    AttachFixedDisk(std::move(disk), g, source);
  }
  SetReadOnly(read_only);
  SetRealTime(real_time);
  if (show_machine) {
    PrintMachine();
    return FinishHostOutput();
  }
  if (StandardOutputWasClosed()) return OutputError(EBADF);
  std::vector<std::string> params(argv + i, argv + argc);
  if (json) return RunForFindings(program, std::move(params), *findings);
  bool tty_out = ::isatty(1);
  ResetConsole(tty_out ? ScreenHost::kAnsi : ScreenHost::kPlain, 1);
  SetColourOutput(ColourWanted());
  if (::isatty(0))
    UseTerminalKeyboard(0);
  else
    UseStreamKeyboard(0);
  int code = RunProgram(program, std::move(params));
  PowerOff();  // flushes and closes every disk
  return code;
}

}  // namespace pc
