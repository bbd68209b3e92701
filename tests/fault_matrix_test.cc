// The fault matrix: every operation run once cleanly to record its disk
// reads, disk writes, DOS file requests and ATA commands, then once for each
// of them made to fail. Each failing run must end with the operation's own
// message for that failure and its exit code, write no sector after a failed
// read, and leave every file whole (its old content or its new one, no stray
// temporary file). The matrix covered is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/program.h"
#include "platform/ata/ata_bus.h"
#include "platform/dos/disk_drives.h"
#include "platform/dos/dos.h"
#include "platform/dos/fat_volume.h"
#include "platform/dos/memory_volume.h"
#include "platform/machine/machine.h"
#include "tests/fat_fixtures.h"
#include "tests/faulty_volume.h"
#include "tests/operation_run.h"
#include "tests/test_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A small disk keeps each of the many runs cheap.
constexpr uint16_t kCylinders = 4;
constexpr pc::Geometry kGeometry{kCylinders, 16, 63};
constexpr uint32_t kSectors = kCylinders * 16 * 63;
constexpr uint32_t kVolumeStart = 63;
constexpr uint32_t kVolumeSectors = kSectors - kVolumeStart;

Bytes Of(const PartitionRecord& r) { return Bytes(r.begin(), r.end()); }

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Sector 1 with old boot code and entry 1 (type `type`) from 0-1-1; an
// overlay's sector 1 (55h) also carries its text and the set flag byte.
PartitionRecord Sector1(uint8_t type) {
  PartitionRecord rec = testing_pc::SignedRecord();
  for (int i = 0; i < 446; ++i) rec[static_cast<size_t>(i)] = static_cast<uint8_t>("OLD CODE "[i % 9]);
  if (type == 0x55) {
    std::memcpy(rec.data() + 421, "Micro House Int'l", 17);
    rec[445] = 0x01;
  }
  testing_pc::SetEntry(rec, 1, {0x00, 1, 0, 1, type, 15, kCylinders - 1, 63, kVolumeStart, kVolumeSectors});
  return rec;
}

// The FAT volume of entry 1: a DOS boot record naming IO.SYS and MSDOS.SYS,
// whose drive number word reads 80h 01h (so SYS rewrites it), and a root
// directory holding the volume label.
constexpr uint16_t kFatSectors = 3;
constexpr uint32_t kRootSector = kVolumeStart + 1 + 2 * kFatSectors;
// Its formatted part: the boot record, the FATs and the root directory.
constexpr uint32_t kVolumeHead = 1 + 2 * kFatSectors + 32;
Bytes FatVolumeHead() {
  Bytes v = testing_pc::FormatFat({kVolumeSectors, 4, 512, kFatSectors});
  uint8_t* b = v.data();
  std::memcpy(b + 3, "MSDOS5.0", 8);
  Put16(b + 24, 63);
  Put16(b + 26, 16);
  Put16(b + 28, kVolumeStart);
  b[36] = 0x80;
  b[37] = 0x01;
  b[38] = 0x29;
  std::memcpy(b + 43, "FAULT DISK FAT12   ", 19);
  std::memcpy(b + 486, "IO      SYSMSDOS   SYS", 22);
  uint8_t* root = b + (1 + 2 * kFatSectors) * 512;
  std::memcpy(root, "FAULTDISK  ", 11);
  root[11] = pc::kAttrVolume;
  v.resize(kVolumeHead * 512);
  return v;
}

// The system floppy of SYS: two system files and COMMAND.COM (two copy blocks).
struct FloppyFile {
  const char* name;
  uint8_t attr;
  size_t size;
};
const FloppyFile kFloppyFiles[] = {{"IO.SYS", 0x07, 700}, {"MSDOS.SYS", 0x07, 300}, {"COMMAND.COM", 0x20, 2100}};

Bytes FileBytes(const FloppyFile& f) {
  Bytes b(f.size);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + f.size);
  return b;
}

Bytes SystemFloppy() {
  pc::MemoryWindow window(testing_pc::FormatFat({1440, 2, 112, 3}));
  pc::FatVolume volume(window);
  for (const FloppyFile& f : kFloppyFiles) {
    std::unique_ptr<pc::VolumeFile> file;
    EXPECT_EQ(volume.Create(f.name, f.attr, file), 0);
    Bytes bytes = FileBytes(f);
    uint16_t done = 0;
    EXPECT_EQ(file->Write(bytes.data(), static_cast<uint16_t>(bytes.size()), done), 0);
    EXPECT_EQ(file->Close(), 0);
  }
  return window.bytes();
}

// A FAT volume's files, read outside DOS: name, attributes and bytes.
struct FileState {
  uint8_t attr;
  Bytes bytes;
  bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> FilesOf(pc::SectorWindow& window) {
  pc::FatVolume volume(window);
  std::map<std::string, FileState> files;
  pc::SearchState state;
  pc::DosFound found;
  for (uint16_t e = volume.FindFirst("*.*", 0x27, state, found); e == 0; e = volume.FindNext(state, found)) {
    std::unique_ptr<pc::VolumeFile> file;
    Bytes bytes(found.size);
    uint16_t done = 0;
    if (volume.Open(found.name, pc::kOpenRead, file) == 0) {
      file->Read(bytes.data(), static_cast<uint16_t>(bytes.size()), done);
      file->Close();
    }
    bytes.resize(done);
    files[found.name] = {found.attr, bytes};
  }
  return files;
}

// Notes, for each disk request, the DOS request it serves (0: a BIOS request
// of the program), from the DOS volumes' log.
class TaggingDisk : public pc::StackedDisk {
 public:
  TaggingDisk(std::unique_ptr<pc::DiskBackend> inner, const testing_pc::FaultyVolume* dos)
      : StackedDisk(std::move(inner)), dos_(dos) {}
  pc::DiskStatus Read(uint64_t lba, uint8_t* out) override {
    tags.push_back(dos_->serving);
    return StackedDisk::Read(lba, out);
  }
  pc::DiskStatus Write(uint64_t lba, const uint8_t* in) override {
    tags.push_back(dos_->serving);
    return StackedDisk::Write(lba, in);
  }
  pc::DiskStatus WriteNoFlush(uint64_t lba, const uint8_t* in) override {
    tags.push_back(dos_->serving);
    return StackedDisk::WriteNoFlush(lba, in);
  }
  std::vector<uint64_t> tags;

 private:
  const testing_pc::FaultyVolume* dos_;
};

struct Operation {
  const char* name;
  std::vector<std::string> params;
  std::string keys;
  uint8_t type;                        // entry 1's type on the disk
  std::map<std::string, Bytes> files;  // files in the current directory before the run
  bool floppy = false;                 // the system floppy in A:
  bool ata = false;                    // drives on the ATA controller
};

Bytes Filled(uint8_t fill) {
  Bytes b(512, fill);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

const Bytes kEzTool(64, 0xCC);

std::vector<Operation> Operations() {
  Bytes saved = Of(Sector1(0x06));
  saved[0x1C2] = 0x0C;  // a record to WRITE, differing from the drive's
  const std::string pauses(30, '\n');
  const std::map<std::string, Bytes> tool = {{"EZ.EXE", kEzTool}};
  // BEZ: the detected translation is right; both records are written.
  const std::string bez = pauses + "Y" + pauses + "YES" + pauses + "YES" + pauses;
  return {
      {"display", {"0"}, pauses, 0x06, {}},
      {"D", {"0", "D"}, pauses, 0x06, {{"PIRKEL.MBR", Filled(1)}, {"PIRKEL.BAK", Filled(2)}}},
      {"load", {"/SAVED.MBR"}, pauses, 0x06, {{"SAVED.MBR", saved}}},
      {"ACTIVE", {"0", "ACTIVE"}, "YES", 0x06, {}},
      {"MBR", {"0", "MBR"}, "YES", 0x06, {}},
      {"ZAP", {"0", "ZAP"}, "YESY", 0x06, {}},
      {"WRITE", {"/SAVED.MBR", "WRITE"}, "\n\n\n\n0\nYES\n", 0x06,
       {{"SAVED.MBR", saved}, {"OLD0MBR.MBR", Filled(3)}, {"OLD0MBR.BAK", Filled(4)}}},
      {"EZ2LBA", {"0", "EZ2LBA"}, pauses + "YES\n", 0x55, {}},
      {"SYS", {"0", "SYS"}, "", 0x06, {}, true},
      {"B", {"0", "B"}, pauses + "YES" + pauses, 0x06, {}},
      {"BEZ", {"0", "BEZ"}, bez, 0x06, tool, false, true},
      {"BEZ7", {"0", "BEZ7"}, bez, 0x06, tool, false, true},
      {"UEZ", {"0", "UEZ"}, pauses + "YES" + pauses, 0x55, tool, false, true},
      {"UEZ7", {"0", "UEZ7"}, pauses + "YES" + pauses, 0x55, tool, false, true},
  };
}

// The drives the EZ-Drive operations identify: a master that needs the
// translation and a slave that does not; on the secondary channel a slave
// still spinning up, so that the probe resets the channel and sends the
// master its drive parameters.
pc::AtaDeviceSpec Spinning(pc::AtaDeviceSpec d) {
  d.faults.spin_up_reads = 1;
  return d;
}
const pc::AtaController::Devices kAtaDrives = {
    testing_pc::AtaDrive(1057, 16, 63, "FAULT MASTER"), testing_pc::AtaDrive(1024, 16, 63, "FAULT SLAVE"),
    testing_pc::AtaDrive(500, 16, 63, "FAULT SECOND"), Spinning(testing_pc::AtaDrive(600, 16, 63, "FAULT SPINNING"))};

// Where a run fails: nothing, the n-th disk read or write, the n-th DOS
// request, or the n-th ATA command (aborted, or never ending).
struct Fault {
  char kind = 0;  // 0, 'R', 'W', 'F', 'A', 'H'
  uint64_t number = 0;
};

struct Outcome {
  int exit_code = 0;
  std::string screen;
  std::vector<std::pair<char, uint64_t>> disk_requests;
  std::vector<uint64_t> disk_tags;  // the DOS request each disk request served, 0 none
  std::vector<std::string> dos_requests;
  std::vector<pc::AtaCommandTaken> ata_commands;
  std::map<std::string, Bytes> files;             // the current directory after the run
  std::map<std::string, FileState> c_files, a_files;  // C: and A: after the run
  Bytes sector1_before;
  int tool_runs = 0;
};

const Bytes& Floppy() {
  static const Bytes floppy = SystemFloppy();
  return floppy;
}

Outcome RunWith(const Operation& op, const Fault& fault) {
  testing_pc::MemoryFiles files;
  testing_pc::NewMachine();
  testing_pc::FaultyVolume faulty(&files.volume());
  pc::SetDefaultVolume(&faulty);
  // Requests to A: and C: are counted with the current directory's.
  testing_pc::FaultyVolume faulty_a(pc::MappedDrive('A'), &faulty, "A:");
  testing_pc::FaultyVolume faulty_c(pc::MappedDrive('C'), &faulty, "C:");
  pc::MapDrive('A', &faulty_a);
  pc::MapDrive('C', &faulty_c);
  Bytes image(size_t{kSectors} * 512);
  PartitionRecord s1 = Sector1(op.type);
  std::copy(s1.begin(), s1.end(), image.begin());
  if (op.type == 0x55) {
    PartitionRecord dos = testing_pc::SignedRecord();
    testing_pc::SetEntry(dos, 1, {0x80, 1, 0, 1, 0x06, 15, kCylinders - 1, 63, kVolumeStart, kVolumeSectors});
    std::copy(dos.begin(), dos.end(), image.begin() + 512);
    std::memcpy(image.data() + 3 * 512 + 3, "AERMH13V2 ", 10);  // the driver sector
  }
  static const Bytes volume = FatVolumeHead();
  std::copy(volume.begin(), volume.end(), image.begin() + kVolumeStart * 512);
  auto memory = std::make_unique<pc::MemoryDisk>(std::move(image));
  pc::MemoryDisk* disk = memory.get();
  auto faults = std::make_unique<pc::FaultyDisk>(std::move(memory));
  pc::FaultyDisk* fail = faults.get();
  auto recording = std::make_unique<pc::RecordingDisk>(std::move(faults));
  pc::RecordingDisk* log = recording.get();
  auto tagging = std::make_unique<TaggingDisk>(std::move(recording), &faulty);
  TaggingDisk* tags = tagging.get();
  pc::AttachFixedDisk(std::move(tagging), kGeometry, "test");
  if (op.floppy) pc::InsertFloppy(std::make_unique<pc::MemoryDisk>(Floppy()));
  Outcome o;
  for (const auto& [name, bytes] : op.files) files.volume().PutFile(name, bytes);
  // The overlay's tool, run in memory: it rewrites nothing here.
  if (op.files.count("EZ.EXE")) files.volume().PutProgram("EZ.EXE", [&o](std::string_view) { ++o.tool_runs; });
  if (op.ata) pc::InstallAtaController(kAtaDrives);
  if (fault.kind == 'R') fail->fail_read_number = fault.number;
  if (fault.kind == 'W') fail->fail_write_number = fault.number;
  if (fault.kind == 'F') faulty.fail_number = fault.number;
  if (fault.kind == 'A' || fault.kind == 'H')
    pc::InstalledAtaController()->FailCommand(
        fault.number, fault.kind == 'A' ? pc::AtaCommandFault::kAborted : pc::AtaCommandFault::kNeverEnds);

  o.sector1_before = Of(s1);
  testing_pc::RunResult r = testing_pc::RunPirkel(op.params, op.keys);
  o.exit_code = r.exit_code;
  o.screen = r.screen;
  o.disk_requests = log->requests;
  o.disk_tags = tags->tags;
  o.dos_requests = faulty.requests;
  if (op.ata) o.ata_commands = pc::InstalledAtaController()->Commands();
  pc::SetDefaultVolume(&files.volume());
  pc::DosFound found;
  for (uint16_t e = pc::DosFindFirst("*.*", 0x27, found); e == 0; e = pc::DosFindNext(found))
    o.files[found.name] = files.Read(found.name);
  if (op.floppy) {
    pc::DiskWindow c(disk, kVolumeStart, kVolumeSectors);
    o.c_files = FilesOf(c);
    pc::DiskWindow a(pc::FloppyDisk(), 0, static_cast<uint32_t>(pc::FloppyDisk()->SectorCount()));
    o.a_files = FilesOf(a);
  }
  return o;
}

// What a failing run must end with: a message on the screen and an exit code.
struct Expect {
  std::string message;  // empty: the failure shows nothing of its own
  int exit_code;
};

const char kSector1Error[] = "Error reading Sector 1";  // " Master Boot Record!" may run on to the next line
const char kBootError[] = "Error reading DOS Boot Record!";
const char kWriteProblem[] = "Check advanced CMOS setup options to see if Boot Track\n";
const char kLabelUnread[] = "Error reading drive C:!";

bool IsEz(const std::string& op) { return op.rfind("BEZ", 0) == 0 || op.rfind("UEZ", 0) == 0; }

std::string DosError(uint16_t e, const std::string& what) { return "DOS error " + std::to_string(e) + " on " + what; }

// For each DOS request of an operation's clean run, in order: the request
// and what its failure with DOS error `e` must end with.
struct DosExpect {
  std::string request;
  std::function<Expect(uint16_t e)> expect;
};
// `d`, where a failure that the run goes on from ends with the restart.
DosExpect ThenRestarts(DosExpect d) {
  d.expect = [inner = d.expect](uint16_t err) {
    Expect x = inner(err);
    if (x.exit_code == 0) x.exit_code = pc::kRestartExitCode;
    return x;
  };
  return d;
}
DosExpect Fixed(std::string request, Expect expect) { return {std::move(request), [expect](uint16_t) { return expect; }}; }
DosExpect Ends(std::string request, std::string what) {
  return {std::move(request), [what](uint16_t e) { return Expect{DosError(e, what), e}; }};
}

std::vector<DosExpect> DumpExpects(const std::string& name, const std::string& first_request) {
  const std::string base = name.substr(0, name.find('.')), bak = base + ".BAK";
  return {Fixed(first_request, {"Error opening " + name, 0}),
          Fixed("CreateUnique ", {"Error opening " + name, 0}),
          Ends("Write", "write"),
          Ends("Close", "close"),
          // The old file copied to the backup.
          Fixed("Open " + name, {"Error writing " + bak, 0}),
          Fixed("CreateUnique ", {"Error writing " + bak, 0}),
          Fixed("Read", {"Error writing " + bak, 0}),
          Fixed("Write", {"Error writing " + bak, 0}),
          Fixed("Read", {"Error writing " + bak, 0}),
          Fixed("Close", {"", 0}),  // the old file, only read
          Fixed("Close", {"Error writing " + bak, 0}),
          Fixed("Replace 00000002 " + bak, {"Error deleting old backup filename " + bak, 0}),
          Ends("Replace 00000001 " + name, "rename")};
}
std::vector<DosExpect> LoadExpects() {
  return {
      Fixed("Open SAVED.MBR", {"File error of some kind.", 1}),
      Ends("Close", "close"),
      Fixed("Open SAVED.MBR", {"", 1}),  // the second open ends the run without a message
      Ends("Read", "read"),
      Fixed("Close", {"Error closing file.", 1}),
  };
}

// The root directory label lookup of the boot record report: a failure
// leaves the label empty and withdraws the writes still to come.
DosExpect LabelLookup(int exit_code) { return Fixed("C:FindFirst \\*.*", {kLabelUnread, exit_code}); }

// SYS: each copy's requests, in order; a failure named in the copy's result
// is reported on its line and the run goes on, any other ends the run with
// its DOS error.
void AddCopy(std::vector<DosExpect>& e, const std::string& name, bool reset_target) {
  const std::string a = "A:", c = "C:", file = "\\" + name;
  if (reset_target) e.push_back(Fixed(c + "GetAttributes " + file, {"Copy was OK", 0}));  // not there: kept as it is
  e.push_back(Fixed(a + "GetAttributes " + file, {"Could not open the Source file.", 0}));
  e.push_back(Ends(a + "SetAttributes " + file, "set attributes"));
  e.push_back(Fixed(a + "Open " + file, {"Could not open the Source file.", 0}));
  e.push_back(Ends(a + "GetTime", "get file time"));
  e.push_back(Fixed(c + "Create " + file, {"Could not open the Destination file.", 0}));
  size_t size = 0;
  for (const FloppyFile& f : kFloppyFiles)
    if (f.name == name) size = f.size;
  // 2048 bytes a block, until a read gives none.
  for (size_t done = 0;; done += 2048) {
    e.push_back(Ends(a + "Read", "read"));
    if (done >= size) break;
    e.push_back(Ends(c + "Write", "write"));
  }
  e.push_back(Ends(a + "Close", "close"));
  e.push_back(Ends(a + "SetAttributes " + file, "set attributes"));
  e.push_back(Ends(c + "SetTime", "set file time"));
  e.push_back(Ends(c + "Close", "close"));
  e.push_back(Ends(c + "SetAttributes " + file, "set attributes"));
}
std::vector<DosExpect> SysExpects() {
  std::vector<DosExpect> e = {
      Fixed("A:GetAttributes \\COMMAND.COM",
            {"Cannot find A:\\COMMAND.COM file required to make the drive bootable.\n\nNothing done....", 0}),
      // No system file found on A:: none is copied, and none can be placed.
      Fixed("A:FindFirst \\*.*", {"Unable to fully SYS the drive.", 0}),
  };
  AddCopy(e, "IO.SYS", true);
  // The search stops: MSDOS.SYS is not copied, nor placed.
  e.push_back(Fixed("A:FindNext", {"Unable to fully SYS the drive.", 0}));
  AddCopy(e, "MSDOS.SYS", true);
  e.push_back(Fixed("A:FindNext", {"COMMAND.COM  Copy was OK", 0}));  // COMMAND.COM has no system bit
  e.push_back(Fixed("A:FindNext", {"COMMAND.COM  Copy was OK", 0}));  // the end of the search
  AddCopy(e, "COMMAND.COM", false);
  return e;
}

// The overlay's tool: the gate asks for it first, then the refresh.
std::vector<DosExpect> EzToolExpects() {
  return {Fixed("GetAttributes EZ.EXE", {"for this option to proceed.  Option disabled...\n\nNothing done....", 0}),
          Fixed("GetAttributes EZ.EXE", {"EZ-Drive EZ.EXE not found! You will need to run EZ /MBR manually", -1}),
          {"Exec EZ.EXE /MBR", [](uint16_t e) { return Expect{"Dos error #" + std::to_string(e), 1}; }}};
}

std::vector<DosExpect> DosExpects(const std::string& op) {
  if (op == "display") return {LabelLookup(0)};
  if (op == "D") {
    std::vector<DosExpect> e = DumpExpects("PIRKEL.MBR", "GetAttributes PIRKEL.MBR");
    e.push_back(LabelLookup(0));  // the dump comes before the boot record report
    return e;
  }
  if (op == "load") return LoadExpects();
  if (op == "WRITE") {
    std::vector<DosExpect> e = LoadExpects();
    // A failed backup is reported and the YES prompt still follows: the
    // record is written and the machine restarts.
    for (DosExpect d : DumpExpects("OLD0MBR.MBR", "GetAttributes OLD0MBR.MBR")) {
      e.push_back(ThenRestarts(d));
    }
    return e;
  }
  if (op == "EZ2LBA") {
    std::vector<DosExpect> e = {LabelLookup(0)};
    // No OLD0MBR.MBR before: no backup of it is made.
    for (DosExpect d : DumpExpects("OLD0MBR.MBR", "GetAttributes OLD0MBR.MBR")) {
      if (d.request.find("BAK") != std::string::npos || d.request.rfind("Open", 0) == 0 || e.size() > 4) continue;
      e.push_back(ThenRestarts(d));
    }
    e.push_back(Ends("Replace 00000001 OLD0MBR.MBR", "rename"));
    return e;
  }
  if (op == "SYS") return SysExpects();
  if (IsEz(op)) return EzToolExpects();
  return {};
}

// For the failed n-th disk read or write, of `lba`, made by the program
// through the BIOS (a failed one made by DOS is its request's failure).
// `first_of_lba` / `last_of_lba`: the first or last request of its kind to that sector.
Expect DiskExpect(const std::string& op, char kind, uint64_t lba, bool first_of_lba, bool last_of_lba) {
  if (op == "SYS") {
    if (kind == 'W') return {lba == kVolumeStart ? "Error updating DOS Boot Record!" : "Error updating Root Directory!", 0};
    return {lba == 0 ? kSector1Error : kBootError, 0};
  }
  if (kind == 'R') {
    if (op == "B" && lba == kVolumeStart) return {kBootError, 0};
    if (op[0] == 'U' && lba == 1) return {"Error reading sector 2 partition.", 0};
    // The configuration record, read to be filled; the reads of the driver
    // before it (for the version) speak of sector 1.
    const uint64_t config = op.back() == '7' ? 2 : 3;
    if (IsEz(op) && lba == config && last_of_lba) {
      if (op[0] == 'U') return {kWriteProblem, 0};
      return {"Error reading EZ-Drive configuration record.", 0};
    }
    return {lba == kVolumeStart ? kBootError : kSector1Error, 0};
  }
  if (op == "ZAP") return {"Error writing to drive 0", 1};
  if (IsEz(op) && lba == 3 && first_of_lba) return {"Error clearing boot code.\n\nNothing done....", 0};
  return {kWriteProblem, 0};
}

// For the n-th ATA command `c` failed (aborted, or never ending). The scan
// goes on after a failed command with what the identify buffer held (zeros
// for the master), so the build finds the master too small; a device that
// never ends a command times out every wait for it (code 6), and the scan
// ends only where the slave's probe finds it busy.
Expect AtaExpect(const std::string& op, char kind, const pc::AtaCommandTaken& c, bool first_to_position,
                 int clean_exit) {
  const bool build = op[0] == 'B';
  const std::string channel = c.position < 2 ? "01F0" : "0170";
  if (kind == 'A') {
    // The status after a recalibration or the drive parameters is not looked at.
    if (c.command != 0xEC) return {"", clean_exit};
    return {"Error = 128 Block marked bad   " + channel, c.position == 0 && build ? 0 : clean_exit};
  }
  if (c.position == 1 && first_to_position && !build)
    return {"Error = 6    01F0Unable to identify", 0};  // "found drive." runs on
  if (c.position == 0 && build) return {"Total sectors cannot be 0.", 0};
  return {"Error = 6    " + channel, clean_exit};
}

// Every file is one of those the run started with, or a whole record the
// run meant to write; no temporary file is left. SYS leaves each file on C:
// absent or a whole copy, and the floppy's files as they were.
void ExpectWholeFiles(const Operation& op, const Outcome& o, const std::string& failed_request) {
  std::vector<Bytes> known = {o.sector1_before};
  for (const auto& [name, bytes] : op.files) known.push_back(bytes);
  for (const auto& [name, bytes] : o.files) {
    bool allowed = op.files.count(name) || name == "PIRKEL.MBR" || name == "PIRKEL.BAK" || name == "OLD0MBR.MBR";
    EXPECT_TRUE(allowed) << "a stray file " << name << " of " << bytes.size() << " bytes";
    bool whole = false;
    for (const Bytes& k : known) whole = whole || k == bytes;
    EXPECT_TRUE(whole) << name << " holds " << bytes.size() << " bytes of neither its old nor its new content";
  }
  if (!op.floppy) return;
  pc::MemoryWindow before(Floppy());
  std::map<std::string, FileState> floppy = FilesOf(before);
  for (const auto& [name, state] : o.c_files) {
    ASSERT_TRUE(floppy.count(name)) << "a stray file C:" << name;
    EXPECT_EQ(state.bytes, floppy[name].bytes) << "C:" << name << " is not a whole copy";
  }
  for (const auto& [name, state] : floppy) {
    ASSERT_TRUE(o.a_files.count(name)) << "A:" << name << " is gone";
    EXPECT_EQ(o.a_files.at(name).bytes, state.bytes) << "A:" << name;
    // Only a failed give-back of its attributes leaves a source without them.
    if (failed_request != "A:SetAttributes \\" + name) {
      EXPECT_EQ(o.a_files.at(name).attr, state.attr) << "A:" << name;
    }
  }
}

// Failed reads after which the operation's Part has the writes go ahead:
// SYS counts an unreadable first root directory sector as entries out of
// order (it asks nothing and goes on), and a copy that fails, whatever
// failed in it, is reported on its line while the operation goes on.
bool WritesMayFollow(const std::string& op, uint64_t lba, uint64_t tag) {
  return op == "SYS" && (tag != 0 || lba == kRootSector);
}

std::string Flat(std::string t) {
  std::erase(t, '\n');
  return t;
}

TEST(FaultMatrix, EveryRequestOfEveryOperationFailsInTurn) {
  std::string matrix =
      "operation  disk reads  disk writes  DOS requests  ATA commands  (each made to fail in turn; ATA twice)\n";
  uint64_t total = 0;
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    Outcome clean = RunWith(op, {});
    ExpectWholeFiles(op, clean, "");
    uint64_t reads = 0, writes = 0;
    for (const auto& [kind, lba] : clean.disk_requests) (kind == 'R' ? reads : writes)++;
    std::vector<DosExpect> dos = DosExpects(op.name);
    ASSERT_EQ(clean.dos_requests.size(), dos.size());
    for (size_t i = 0; i < dos.size(); ++i) EXPECT_EQ(clean.dos_requests[i], dos[i].request) << "DOS request " << i + 1;
    const uint64_t commands = clean.ata_commands.size();
    std::map<uint8_t, int> by_command;
    for (const pc::AtaCommandTaken& c : clean.ata_commands) ++by_command[c.command];
    char line[160];
    std::snprintf(line, sizeof line, "%-9s  %10llu  %11llu  %12zu  %12llu", op.name,
                  static_cast<unsigned long long>(reads), static_cast<unsigned long long>(writes), dos.size(),
                  static_cast<unsigned long long>(commands));
    matrix += line;
    for (const auto& [command, times] : by_command) {
      std::snprintf(line, sizeof line, "  %02Xh x%d", command, times);
      matrix += line;
    }
    matrix += "\n";
    total += reads + writes + dos.size() + 2 * commands;
    for (char kind : {'R', 'W', 'F', 'A', 'H'}) {
      uint64_t count = kind == 'R' ? reads : kind == 'W' ? writes : kind == 'F' ? dos.size() : commands;
      for (uint64_t n = 1; n <= count; ++n) {
        Outcome o = RunWith(op, {kind, n});
        Expect want;
        std::string what, failed_request;
        uint64_t lba = 0, tag = 0;
        if (kind == 'F') {
          failed_request = dos[n - 1].request;
          want = dos[n - 1].expect(5);
          what = "DOS request " + std::to_string(n) + " " + failed_request;
        } else if (kind == 'R' || kind == 'W') {
          uint64_t seen = 0;
          for (size_t i = 0; i < clean.disk_requests.size(); ++i)
            if (clean.disk_requests[i].first == kind && ++seen == n) {
              lba = clean.disk_requests[i].second;
              tag = clean.disk_tags[i];
            }
          bool first = true, last = true;
          seen = 0;
          for (const auto& [k, l] : clean.disk_requests) {
            if (k != kind) continue;
            ++seen;
            if (l == lba && seen < n) first = false;
            if (l == lba && seen > n) last = false;
          }
          what = std::string(kind == 'R' ? "disk read " : "disk write ") + std::to_string(n) + " (sector " +
                 std::to_string(lba) + ")";
          if (tag != 0) {
            // Made by DOS for its request: that request fails with the disk's error.
            failed_request = dos[tag - 1].request;
            want = dos[tag - 1].expect(kind == 'R' ? pc::kDosReadFault : pc::kDosWriteFault);
            what += " for DOS request " + std::to_string(tag) + " " + failed_request;
          } else {
            want = DiskExpect(op.name, kind, lba, first, last);
          }
        } else {
          const pc::AtaCommandTaken& c = clean.ata_commands[n - 1];
          char name[64];
          std::snprintf(name, sizeof name, "ATA command %llu (%02Xh to position %d) %s",
                        static_cast<unsigned long long>(n), c.command, c.position,
                        kind == 'A' ? "aborted" : "never ending");
          what = name;
          bool first_to_position = true;
          for (uint64_t i = 0; i + 1 < n; ++i) first_to_position = first_to_position && clean.ata_commands[i].position != c.position;
          want = AtaExpect(op.name, kind, c, first_to_position, clean.exit_code);
          if (kind == 'A' && c.command != 0xEC) {
            // Nothing changes: the run shows and writes what the clean run did.
            EXPECT_EQ(o.disk_requests, clean.disk_requests);
            EXPECT_EQ(o.screen, clean.screen);
          }
        }
        if (want.exit_code == -1) want.exit_code = clean.exit_code;
        SCOPED_TRACE(what);
        EXPECT_EQ(o.exit_code, want.exit_code) << o.screen;
        if (!want.message.empty()) {
          // Long lines run on to the next on the screen.
          EXPECT_NE(Flat(o.screen).find(Flat(want.message)), std::string::npos) << o.screen;
        }
        if (kind == 'R' && !WritesMayFollow(op.name, lba, tag)) {
          // Nothing is written after the failed read.
          uint64_t seen = 0;
          bool after = false;
          for (const auto& [k, l] : o.disk_requests) {
            if (after) {
              EXPECT_NE(k, 'W') << "sector " << l << " written after the failed read";
            }
            if (k == 'R' && ++seen == n) after = true;
          }
          EXPECT_TRUE(after);
        }
        ExpectWholeFiles(op, o, failed_request);
      }
    }
  }
  std::printf("%s%llu fault points\n", matrix.c_str(), static_cast<unsigned long long>(total));
}

}  // namespace
