// The host command line: pirkel [HOST OPTIONS] [PARAM1] [PARAM2] ...
#include "platform/host/host.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ata/ata_bus.h"
#include "platform/bios/console.h"
#include "platform/bios/cp437.h"
#include "platform/bios/ez_overlay.h"
#include "platform/disks/backup_disk.h"
#include "platform/disks/image_disk.h"
#include "platform/dos/child_program.h"
#include "platform/dos/program.h"
#include "platform/host/geometry_guess.h"
#include "platform/host/host_disks.h"
#include "platform/host/host_env.h"
#include "platform/host/host_streams.h"
#include "platform/host/power_on.h"
#include "platform/host/terminal.h"
#include "platform/host/undo.h"
#include "platform/machine/machine.h"

namespace pc {

namespace {

// Turns the command line into an emulated PC and runs the given program on it. HostMain powers the
// machine on, then collects the options in local variables and DiskRequest entries, so a bad
// option ends the run before a disk is opened. It next opens the disks in the order given, puts
// each behind the backup journal when there is one, and attaches it under the same index in the
// BIOS and ATA tables. Last, it prints the machine, goes through RunForFindings, or runs the
// program on the real console. Environment options and the exec wrapper change shared state while
// they are parsed.
constexpr const char* kVersion = "pirkel 1.20";

// The usage text is itself the printf format, so a literal percent sign added to it must be
// doubled. Its one conversion splices in the lines of EnvironmentOptionsHelp, which have to end
// with a newline.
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
      "  --disk PATH|URI      attach the next fixed disk (80h, 81h, ...; at most 4): an image\n"
      "                       file, a block device or an NBD URI (nbd://..., nbd+unix://...)\n"
      "  --chs C/H/S          BIOS geometry of the disk named just before\n"
      "  --format NAME        the disk's image format, instead of the one its content shows\n"
      "  --allow-backing      let the disk's image open the backing or data files it names\n"
      "  --identify C/H/S     default geometry the disk's ATA IDENTIFY data reports\n"
      "                       (default: 16 heads, 63 sectors, cylinders from the size)\n"
      "  --model TEXT         model text of the disk's IDENTIFY data (at most 40)\n"
      "  --exec-wrapper CMD   run a DOS program as CMD HOST-PATH ARGS... (for EZ.EXE)\n"
      "  --floppy PATH        the floppy image in drive A: (160 KB to 2.88 MB)\n"
      "  --machine            print the emulated machine and exit\n"
      "  --read-only          never write a disk or a file\n"
      "  --real-time          honour waits in wall-clock time\n"
      "  --json               the display run's findings as JSON on standard output\n"
      "  --backup DIR         save each disk sector's old content in DIR before it is written\n"
      "  --undo DIR           put back every sector a run with --backup DIR saved\n"
      "%s"
      "  --help, --version\n",
      EnvironmentOptionsHelp());
}

struct DiskRequest {
  std::string path;
  // Kept apart from `chs` so that HostMain can tell an absent --chs, which leads to
  // ChooseGeometry, from a given one, and can refuse a second.
  bool has_chs = false;
  Geometry chs;
  AtaGeometry identify;  // zero cylinders: as ATA drives report it
  std::string model;
  bool has_model = false;
  std::string format;          // --format NAME; empty when the content decides
  bool allow_backing = false;  // --allow-backing
};

// Colours on a terminal unless NO_COLOR is set to anything or TERM is dumb.
bool ColourWanted() {
  // An empty NO_COLOR does not count as set, and an unset TERM does not turn colours off.
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  if (no_colour && *no_colour) return false;
  return !(term && std::string(term) == "dumb");
}

// C/H/S as a drive's IDENTIFY data may carry it.
bool ParseIdentifyGeometry(const std::string& text, AtaGeometry& g) {
  unsigned c = 0, h = 0, s = 0;
  char extra = 0;
  // The trailing %c catches text after the third number: "100/16/63" converts three fields and
  // passes, "100/16/63x" converts four and is refused.
  if (std::sscanf(text.c_str(), "%u/%u/%u%c", &c, &h, &s, &extra) != 3) return false;
  // These bounds also make the narrowing casts below lossless: cylinders fit 16 bits, heads and
  // sectors 8 bits each.
  if (c < 1 || c > 65535 || h < 1 || h > 255 || s < 1 || s > 255) return false;
  g = AtaGeometry{static_cast<uint16_t>(c), static_cast<uint8_t>(h), static_cast<uint8_t>(s)};
  return true;
}

// An empty text passes. Bytes above 7Eh are refused whether char is signed or not: as negative
// values they fail the first comparison, as large ones the second.
bool PrintableModel(const std::string& text) {
  if (text.size() > kAtaModelMax) return false;
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Indexed by ATA position, which is also the number of the --disk option counted from 0, so the
// order must stay as it is.
const char* const kAtaPositionNames[kAtaPositions] = {"primary master", "primary slave", "secondary master",
                                                      "secondary slave"};

// Gives back exit code 2 so that option checks can report and leave in one return statement.
int HostError(const std::string& message) {
  HostMessage(message);
  return 2;
}

// A host failure behind a failed disk write, for the Linux user.
void ReportHostWriteError(const std::string& path, const std::string& reason) { HostMessage(path + ": " + reason); }

// Why a write was refused for want of its backup.
void ReportBackupProblem(const std::string& text) { HostMessage(text); }

// A test hook: with PIRKEL_TEST_KILL_AT_STEP=N in the environment, the process
// kills itself at the N-th step of the saved writes (a step is an undo entry
// on the host, or the sector written after it), as a crash there would.
long g_kill_at_step = 0;
void KillAtStep(int) {
  // Counts across the whole process, not per disk. With N = 3 the third call kills it; SIGKILL
  // cannot be caught, so no destructor or stdio flush runs afterwards.
  static long steps = 0;
  if (++steps == g_kill_at_step) ::raise(SIGKILL);
}

// The name the journal keeps for a disk: its absolute path.
std::string DiskIdentity(const std::string& path) {
  // With a null buffer realpath allocates the result, which is freed below once copied. Symbolic
  // links are resolved too, so two spellings of one file give the same identity.
  char* real = ::realpath(path.c_str(), nullptr);
  // A name that does not resolve to a file, as is usual for an NBD URI, is kept just as it was
  // given.
  if (!real) return path;
  std::string s = real;
  std::free(real);
  return s;
}

// `backend` behind the journal when there is one, which notes how the disk
// at `path` was opened so that --undo can open it the same way.
std::unique_ptr<DiskBackend> Journaled(std::unique_ptr<DiskBackend> backend,
                                       const std::shared_ptr<BackupJournal>& journal, const std::string& path,
                                       const std::string& format, bool allow_backing) {
  // Without --backup the backend passes through unwrapped, so callers can use this function in
  // both cases.
  if (!journal) return backend;
  std::string identity = DiskIdentity(path);
  // The format noted is the one requested, not the one detected: an empty name means that the
  // content decided. The note and the BackupDisk must carry the same identity, as it is what links
  // saved sectors to the way of opening their disk.
  journal->NoteOpening(identity, format, allow_backing);
  return std::make_unique<BackupDisk>(std::move(backend), journal, identity);
}

// `notes`: per disk, its format and where its size came from.
void PrintMachine(const std::vector<std::string>& notes) {
  std::printf("Emulated PC\n");
  for (int i = 0; i < FixedDiskCount(); ++i) {
    FixedDisk* d = FixedDiskAt(i);
    uint64_t sectors = d->backend->SectorCount();
    std::printf("  disk %02Xh: %s, %llu bytes (%llu sectors), BIOS CHS %u/%u/%u from %s\n", 0x80 + i,
                Printable(d->backend->Describe()).c_str(), static_cast<unsigned long long>(sectors * kSectorSize),
                static_cast<unsigned long long>(sectors), d->geometry.cylinders, d->geometry.heads,
                d->geometry.sectors, d->geometry_source.c_str());
    // Notes are matched to disks by index, which holds because HostMain adds one note for each
    // disk it attaches, in the same order.
    if (static_cast<size_t>(i) < notes.size())
      std::printf("      %s\n", Printable(notes[static_cast<size_t>(i)]).c_str());
  }
  if (FixedDiskCount() == 0) std::printf("  no fixed disks\n");
  AtaController* ata = InstalledAtaController();
  for (int p = 0; p < kAtaPositions; ++p) {
    // A missing controller and an empty position both give a null spec and print as "none".
    const AtaDeviceSpec* spec = ata && ata->Device(p) ? &*ata->Device(p) : nullptr;
    if (!spec) {
      std::printf("  ATA %s: none\n", kAtaPositionNames[p]);
      continue;
    }
    // Shows the geometry that IdentifyGeometry works out for the spec, which can differ from the
    // option's field: zero cylinders there mean that --identify was not given, and then the suffix
    // below is left out.
    AtaGeometry g = IdentifyGeometry(*spec);
    std::string model = spec->model.empty() ? kAtaDefaultModel : spec->model;
    std::printf("  ATA %s: disk %02Xh, model \"%s\", identify CHS %u/%u/%u%s\n", kAtaPositionNames[p], 0x80 + p,
                model.c_str(), g.cylinders, g.heads, g.sectors, spec->identify.cylinders ? " from --identify" : "");
  }
  if (!ExecWrapper().empty()) std::printf("  DOS programs run through: %s\n", Printable(ExecWrapper()).c_str());
  if (DiskBackend* f = FloppyDisk())
    std::printf("  floppy A: %s, %llu bytes\n", Printable(f->Describe()).c_str(),
                static_cast<unsigned long long>(f->SectorCount() * kSectorSize));
  std::string environment = DescribeEnvironment();
  // Prints the text one line at a time. Text after the last newline would be dropped, so
  // DescribeEnvironment has to end each of its lines with one.
  for (size_t at = 0, end; (end = environment.find('\n', at)) != std::string::npos; at = end + 1)
    std::printf("%s\n", Printable(environment.substr(at, end - at)).c_str());
  // The overlay has three outcomes: no installation found, sector 1 redirected with a usable
  // parameter table, or sector 1 redirected without one. Geometry and configuration sector are
  // printed just in the second case.
  if (MachineEnvironment().resident == Resident::kEzDrive) {
    const EzOverlay& ez = LoadedEzOverlay();
    if (!ez.active)
      std::printf("  EZ-Drive overlay: no installation on disk 80h, nothing remapped\n");
    else if (ez.translated)
      std::printf("  EZ-Drive overlay: disk 80h sector 1 read from sector 2, BIOS CHS %u/%u/%u from sector %u\n",
                  ez.geometry.cylinders, ez.geometry.heads, ez.geometry.sectors, ez.config_sector);
    else
      std::printf("  EZ-Drive overlay: disk 80h sector 1 read from sector 2, no usable parameter table\n");
  }
  std::printf("  writes: %s\n", ReadOnly() ? "refused (read-only)" : "allowed");
  std::printf("  waits: %s\n", "virtual clock unless --real-time");
}

// The run with the program's findings on standard output instead of the
// screen: the screen goes nowhere (as redirected, so nothing pauses) and no
// key is read. A run that ends with another exit code has no findings to
// give: its own messages go to standard error instead.
int RunForFindings(const std::function<int()>& program, std::vector<std::string> params,
                   const FindingsReport& findings) {
  // Console, redirection and keys are set up before `begin` and the run, replacing the console
  // that PowerOn was given.
  ResetConsole(ScreenHost::kRecordOnly, -1);
  RedirectOutput();
  ScriptKeys("");
  findings.begin();
  int code = RunProgram(program, std::move(params));
  FinishConsole();
  if (code == 0) {
    // The document is built before PowerOff because the report may still look at the machine. It
    // goes out through fwrite with its size, so a percent sign or a zero byte in it does no harm.
    std::string doc = findings.document(kVersion);
    std::fwrite(doc.data(), 1, doc.size(), stdout);
    // Replaces the program's 0, so the result of finishing standard output becomes the exit code.
    code = FinishHostOutput();
  } else {
    // Standard output stays free of a partial document here. Empty screen lines are skipped and
    // the rest converted from code page 437 to UTF-8 for the terminal.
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
  // A record-only console serves while options are parsed and disks opened; the real one is chosen
  // at the end, once it is known whether the program runs and how.
  PowerOn(ScreenHost::kRecordOnly, -1);
  SetHostErrorReporter(ReportHostWriteError);
  SetBackupProblemReporter(ReportBackupProblem);
  if (const char* step = std::getenv("PIRKEL_TEST_KILL_AT_STEP")) {
    // Text that is not a number, and zero, yield 0, and the hook is then not installed.
    g_kill_at_step = std::strtol(step, nullptr, 10);
    if (g_kill_at_step > 0) SetBackupStepHook(KillAtStep);
  }
  std::vector<DiskRequest> disks;
  // Names already seen of --exec-wrapper and the environment options, which are applied at once
  // and leave no local value to test for a repeat. Options such as --floppy use their own
  // non-empty string for that.
  std::vector<std::string> given;  // options that hold one value
  std::string floppy;
  bool show_machine = false, read_only = false, real_time = false, json = false;
  std::string backup_dir, undo_dir;
  int options = 0;
  int i = 1;
  // Leaves `i` at the first program parameter. For "pirkel --disk a.img 0 D", take_value moves i
  // from 1 to 2, the loop steps to 3 and stops at "0", and the program later gets "0" and "D".
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // rfind with start 0 can match only at the very beginning, so this is a prefix test. A
    // parameter such as "0" or "/?" ends the host options.
    if (arg.rfind("--", 0) != 0) break;
    ++options;
    std::string value;
    bool has_value = false;
    // Splits at the first equals sign, so a value may hold more of them: "--resident=ezdrive=TEXT"
    // gives the value "ezdrive=TEXT".
    size_t eq = arg.find('=');
    std::string name = arg;
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    // An inline value wins, even an empty one; otherwise the next argument is consumed, even if it
    // starts with dashes. False means that the arguments ran out, so options that cannot take an
    // empty value test for it themselves.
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
      // The per-disk options that follow change this last entry until the next --disk. With
      // "--disk a --chs 100/16/63 --disk b", the geometry belongs to a, and b gets one from
      // ChooseGeometry.
      disks.emplace_back();
      disks.back().path = value;
    } else if (name == "--chs") {
      if (!take_value()) return HostError("--chs needs C/H/S");
      if (disks.empty()) return HostError("--chs must follow the --disk it describes");
      if (disks.back().has_chs) return HostError("--chs is given twice for disk " + disks.back().path);
      if (!ParseGeometry(value, disks.back().chs))
        return HostError("bad geometry '" + value + "': cylinders 1-1024, heads 1-255, sectors 1-63");
      disks.back().has_chs = true;
    } else if (name == "--format") {
      if (!take_value()) return HostError("--format needs a format name");
      if (disks.empty()) return HostError("--format must follow the --disk it describes");
      if (!disks.back().format.empty()) return HostError("--format is given twice for disk " + disks.back().path);
      disks.back().format = value;
    } else if (name == "--allow-backing") {
      if (disks.empty()) return HostError("--allow-backing must follow the --disk it describes");
      disks.back().allow_backing = true;
    } else if (name == "--identify") {
      if (!take_value()) return HostError("--identify needs C/H/S");
      if (disks.empty()) return HostError("--identify must follow the --disk it describes");
      // Nonzero cylinders can serve as the "already given" mark because ParseIdentifyGeometry
      // refuses 0.
      if (disks.back().identify.cylinders)
        return HostError("--identify is given twice for disk " + disks.back().path);
      if (!ParseIdentifyGeometry(value, disks.back().identify))
        return HostError("bad identify geometry '" + value + "': cylinders 1-65535, heads 1-255, sectors 1-255");
    } else if (name == "--model") {
      if (!take_value()) return HostError("--model needs a text");
      if (disks.empty()) return HostError("--model must follow the --disk it describes");
      if (disks.back().has_model) return HostError("--model is given twice for disk " + disks.back().path);
      // An empty model text is accepted, so the text alone could not show that the option was
      // already used.
      disks.back().has_model = true;
      if (!PrintableModel(value)) return HostError("bad model '" + value + "': at most 40 printable ASCII characters");
      disks.back().model = value;
    } else if (name == "--exec-wrapper") {
      if (!take_value() || value.empty()) return HostError("--exec-wrapper needs a command");
      if (std::find(given.begin(), given.end(), name) != given.end()) return HostError(name + " is given twice");
      given.push_back(name);
      SetExecWrapper(value);
    } else if (name == "--backup" || name == "--undo") {
      if (!take_value()) return HostError(name + " needs a directory");
      std::string& dir = name == "--backup" ? backup_dir : undo_dir;
      if (!dir.empty()) return HostError(name + " is given twice");
      if (value.empty()) return HostError(name + " needs a directory");
      dir = value;
    } else if (name == "--floppy") {
      if (!take_value()) return HostError("--floppy needs a path");
      if (!floppy.empty()) return HostError("--floppy is given twice");
      floppy = value;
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
  // Undo runs before a journal or a disk is opened here. It must be the sole option, with no
  // parameter left at `i`; how each disk was opened comes from the journal, so options such as
  // --disk have no place beside it.
  if (!undo_dir.empty()) {
    if (options != 1 || i < argc) return HostError("--undo DIR takes no other option or parameter");
    return UndoFromJournal(undo_dir, stdin, argv);
  }
  // One journal is shared by the fixed disks and the floppy. It is opened before them, so a
  // directory that cannot be used ends the run before a disk is attached.
  std::shared_ptr<BackupJournal> journal;
  if (!backup_dir.empty()) {
    std::string error;
    journal = BackupJournal::Open(backup_dir, error);
    if (!journal) return HostError(error);
  }
  AtaController::Devices ata;
  std::vector<std::string> notes;
  for (size_t n = 0; n < disks.size(); ++n) {
    const DiskRequest& req = disks[n];
    std::string error;
    HostDisk opened;
    if (!OpenHostDisk(DiskSource{req.path, req.format, req.allow_backing}, opened, error)) {
      // On success this does not return: the other program replaces the process and parses the
      // same arguments from the start. On failure the extended error is reported by the next line.
      if (opened.needs_nbd_program) HandOverToNbdProgram(argv, error);
      return HostError(error);
    }
    std::unique_ptr<DiskBackend>& disk = opened.backend;
    // Disk n sits at ATA position n: primary master, primary slave, secondary master, slave.
    AtaDeviceSpec spec{disk->SectorCount(), req.identify, req.model, {}};
    AtaGeometry ig = IdentifyGeometry(spec);
    // A geometry may cover less than the disk but not more. The product is taken in 64 bits, since
    // 65535 * 255 * 255 = 4261413375 does not fit a signed 32-bit int.
    if (uint64_t{ig.cylinders} * ig.heads * ig.sectors > spec.sectors)
      return HostError("identify geometry " + std::to_string(ig.cylinders) + "/" + std::to_string(ig.heads) + "/" +
                       std::to_string(ig.sectors) + " holds more sectors than " + req.path + " (" +
                       std::to_string(spec.sectors) + ")");
    ata[n] = spec;
    std::string source = "--chs";
    // Has to come before the backend is moved into Journaled below: `disk` refers to
    // opened.backend, which ChooseGeometry dereferences. ChooseGeometry also gets `source` to
    // replace the preset "--chs" text.
    Geometry g = req.has_chs ? req.chs : ChooseGeometry(opened, source);
    notes.push_back("format " + opened.format + "; size from " + opened.size_from);
    AttachFixedDisk(Journaled(std::move(disk), journal, req.path, req.format, req.allow_backing), g, source);
  }
  InstallAtaController(ata);
  if (!floppy.empty()) {
    std::string error;
    std::unique_ptr<ImageDisk> disk = ImageDisk::Open(floppy, error);
    if (!disk) return HostError(error);
    uint64_t bytes = disk->SectorCount() * kSectorSize;
    // Both limits are inclusive: 163840 and 2949120 bytes are accepted. The size alone is checked,
    // not the content.
    if (bytes < 160 * 1024 || bytes > 2880 * 1024)
      return HostError(Printable(floppy) + ": not a floppy image (160 KB to 2.88 MB)");
    // Copying files from A: lifts and gives back their attributes there, so
    // the floppy is journaled like the fixed disks.
    InsertFloppy(Journaled(std::move(disk), journal, floppy, "", false));
  }
  SetReadOnly(read_only);
  SetRealTime(real_time);
  if (show_machine) {
    PrintMachine(notes);
    return FinishHostOutput();
  }
  if (StandardOutputWasClosed()) return OutputError(EBADF);
  // Holds what follows the host options, without the program name; the list is empty when no
  // argument is left.
  std::vector<std::string> params(argv + i, argv + argc);
  if (json) return RunForFindings(program, std::move(params), *findings);
  bool tty_out = ::isatty(1);
  ResetConsole(tty_out ? ScreenHost::kAnsi : ScreenHost::kPlain, 1);
  SetColourOutput(ColourWanted());
  // The keyboard is chosen apart from the screen, so piped keys work with a terminal display and
  // the other way round.
  if (::isatty(0))
    UseTerminalKeyboard(0);
  else
    UseStreamKeyboard(0);
  int code = RunProgram(program, std::move(params));
  PowerOff();  // flushes and closes every disk
  return code;
}

}  // namespace pc
