// The fault matrix: every landed operation run once cleanly to record its
// disk reads, disk writes and DOS file requests, then once for each of them
// made to fail. Each failing run must end with the operation's own message
// for that failure and its exit code, write no sector after a failed read,
// and leave every file whole (its old content or its new one, no stray
// temporary file). The matrix covered is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "maint/boot_loader.h"
#include "platform/api/dos.h"
#include "platform/api/program.h"
#include "platform/dos/dos.h"
#include "tests/faulty_volume.h"
#include "tests/maint_fixture.h"
#include "tests/test_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_pc::TestDisk;

constexpr pc::Geometry kGeometry{20, 16, 63};
constexpr uint32_t kSectors = 20 * 16 * 63;

Bytes Of(const PartitionRecord& r) { return Bytes(r.begin(), r.end()); }

// Sector 1 with old boot code and entry 1 (type `type`, inactive) from 0-1-1.
PartitionRecord Sector1(uint8_t type) {
  PartitionRecord rec = testing_pc::SignedRecord();
  for (int i = 0; i < 446; ++i) rec[static_cast<size_t>(i)] = static_cast<uint8_t>("OLD CODE "[i % 9]);
  if (type == 0x55) std::memcpy(rec.data() + 421, "Micro House Int'l", 17);
  testing_pc::SetEntry(rec, 1, {0x00, 1, 0, 1, type, 15, 19, 63, 63, kSectors - 63});
  return rec;
}

// A FAT16 boot record for the partition at 63.
Bytes BootRecord() {
  Bytes b(512, 0);
  const uint8_t head[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0x00, 0x02, 4, 1, 0, 2, 0x00, 0x02,
                          0, 0, 0xF8, 20, 0, 63, 0, 16, 0, 63, 0, 0, 0};
  std::memcpy(b.data(), head, sizeof head);
  uint32_t count = kSectors - 63;
  std::memcpy(b.data() + 32, &count, 4);
  b[36] = 0x80;
  b[38] = 0x29;
  std::memcpy(b.data() + 43, "FAULT DISK FAT16   ", 19);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

struct Operation {
  const char* name;
  std::vector<std::string> params;
  std::string keys;
  uint8_t type;                          // entry 1's type on the disk
  std::map<std::string, Bytes> files;    // files there before the run
};

Bytes Filled(uint8_t fill) {
  Bytes b(512, fill);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

std::vector<Operation> Operations() {
  Bytes saved = Of(Sector1(0x06));
  saved[0x1C2] = 0x0C;  // a record to WRITE, differing from the drive's
  const std::string pauses(30, '\n');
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
  };
}

// Where a run fails: nothing, the n-th disk read or write, or the n-th DOS request.
struct Fault {
  char kind = 0;  // 0, 'R', 'W', 'F'
  uint64_t number = 0;
};

struct Outcome {
  int exit_code = 0;
  std::string screen;
  std::vector<std::pair<char, uint64_t>> disk_requests;
  std::vector<std::string> dos_requests;
  std::map<std::string, Bytes> files;  // after the run
  Bytes sector1_before;
};

Outcome RunWith(const Operation& op, const Fault& fault) {
  testing_pc::MemoryFiles files;
  testing_pc::NewMachine();
  testing_pc::FaultyVolume faulty(&files.volume());
  pc::SetDefaultVolume(&faulty);
  TestDisk* disk = testing_pc::AddDisk(kGeometry, kSectors);
  PartitionRecord s1 = Sector1(op.type);
  testing_pc::PutSector(disk, 0, s1.data());
  if (op.type == 0x55) {
    PartitionRecord dos = testing_pc::SignedRecord();
    testing_pc::SetEntry(dos, 1, {0x80, 1, 0, 1, 0x06, 15, 19, 63, 63, kSectors - 63});
    testing_pc::PutSector(disk, 1, dos.data());
  }
  Bytes boot = BootRecord();
  testing_pc::PutSector(disk, 63, boot.data());
  for (const auto& [name, bytes] : op.files) files.volume().PutFile(name, bytes);
  if (fault.kind == 'R') disk->faults->fail_read_number = fault.number;
  if (fault.kind == 'W') disk->faults->fail_write_number = fault.number;
  if (fault.kind == 'F') faulty.fail_number = fault.number;

  Outcome o;
  o.sector1_before = Of(s1);
  testing_pc::RunResult r = testing_pc::RunPirkel(op.params, op.keys);
  o.exit_code = r.exit_code;
  o.screen = r.screen;
  o.disk_requests = disk->log->requests;
  o.dos_requests = faulty.requests;
  pc::SetDefaultVolume(&files.volume());
  pc::DosFound found;
  for (uint16_t e = pc::DosFindFirst("*.*", 0x27, found); e == 0; e = pc::DosFindNext(found))
    o.files[found.name] = files.Read(found.name);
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

// The disk reads, by number, that the DOS layer makes for the boot record
// report's root directory label (through the FAT volume of entry 1), not the
// program through the BIOS. A failed one leaves the label empty; it does not
// withdraw the writes that follow.
bool VolumeRead(const std::string& op, uint64_t n) {
  if (op == "display" || op == "D") return n >= 3 && n <= 5;
  if (op == "EZ2LBA") return n == 6;
  return false;
}

// For the failed n-th disk read or write, of `lba`.
Expect DiskExpect(const std::string& op, char kind, uint64_t n, uint64_t lba, int clean_exit) {
  if (kind == 'R' && VolumeRead(op, n)) return {op == "EZ2LBA" ? "" : "(root dir volume: )", clean_exit};
  if (kind == 'R') return {lba == 63 ? kBootError : kSector1Error, 0};
  if (op == "ZAP") return {"Error writing to drive 0", 1};
  return {kWriteProblem, 0};
}

// For each DOS request of an operation's clean run, in order: the request
// and what its failure must end with.
struct DosExpect {
  std::string request;
  Expect expect;
};
std::vector<DosExpect> DumpExpects(const std::string& name, const std::string& first_request) {
  const std::string base = name.substr(0, name.find('.')), bak = base + ".BAK";
  return {{first_request, {"Error opening " + name, 0}},
          {"CreateUnique ", {"Error opening " + name, 0}},
          {"Write", {"DOS error 5 on write", 5}},
          {"Close", {"DOS error 5 on close", 5}},
          // The old file copied to the backup.
          {"Open " + name, {"Error writing " + bak, 0}},
          {"CreateUnique ", {"Error writing " + bak, 0}},
          {"Read", {"Error writing " + bak, 0}},
          {"Write", {"Error writing " + bak, 0}},
          {"Read", {"Error writing " + bak, 0}},
          {"Close", {"", 0}},  // the old file, only read
          {"Close", {"Error writing " + bak, 0}},
          {"Replace 00000002 " + bak, {"Error deleting old backup filename " + bak, 0}},
          {"Replace 00000001 " + name, {"DOS error 5 on rename", 5}}};
}
const std::vector<DosExpect> kLoadExpects = {
    {"Open SAVED.MBR", {"File error of some kind.", 1}},
    {"Close", {"DOS error 5 on close", 5}},
    {"Open SAVED.MBR", {"", 1}},  // the second open ends the run without a message
    {"Read", {"DOS error 5 on read", 5}},
    {"Close", {"Error closing file.", 1}},
};

std::vector<DosExpect> DosExpects(const std::string& op) {
  if (op == "D") return DumpExpects("PIRKEL.MBR", "GetAttributes PIRKEL.MBR");
  if (op == "load") return kLoadExpects;
  if (op == "WRITE") {
    std::vector<DosExpect> e = kLoadExpects;
    // A failed backup is reported and the YES prompt still follows: the
    // record is written and the machine restarts.
    for (DosExpect d : DumpExpects("OLD0MBR.MBR", "GetAttributes OLD0MBR.MBR")) {
      if (d.expect.exit_code == 0) d.expect.exit_code = pc::kRestartExitCode;
      e.push_back(d);
    }
    return e;
  }
  if (op == "EZ2LBA") {
    // No OLD0MBR.MBR before: no backup of it is made.
    std::vector<DosExpect> e;
    for (const DosExpect& d : DumpExpects("OLD0MBR.MBR", "GetAttributes OLD0MBR.MBR"))
      if (d.request.find("BAK") == std::string::npos && d.request.rfind("Open", 0) != 0 && e.size() < 4) e.push_back(d);
    for (DosExpect& d : e)
      if (d.expect.exit_code == 0) d.expect.exit_code = pc::kRestartExitCode;
    e.push_back({"Replace 00000001 OLD0MBR.MBR", {"DOS error 5 on rename", 5}});
    return e;
  }
  return {};
}

// Every file is one of those the run started with, or a whole record the
// run meant to write; no temporary file is left.
void ExpectWholeFiles(const Operation& op, const Outcome& o) {
  std::vector<Bytes> known = {o.sector1_before};
  for (const auto& [name, bytes] : op.files) known.push_back(bytes);
  for (const auto& [name, bytes] : o.files) {
    bool allowed = op.files.count(name) || name == "PIRKEL.MBR" || name == "PIRKEL.BAK" || name == "OLD0MBR.MBR";
    EXPECT_TRUE(allowed) << "a stray file " << name << " of " << bytes.size() << " bytes";
    bool whole = false;
    for (const Bytes& k : known) whole = whole || k == bytes;
    EXPECT_TRUE(whole) << name << " holds " << bytes.size() << " bytes of neither its old nor its new content";
  }
}

TEST(FaultMatrix, EveryRequestOfEveryOperationFailsInTurn) {
  std::string matrix = "operation  disk reads  disk writes  DOS requests  (each made to fail in turn)\n";
  uint64_t total = 0;
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    Outcome clean = RunWith(op, {});
    ExpectWholeFiles(op, clean);
    uint64_t reads = 0, writes = 0;
    for (const auto& [kind, lba] : clean.disk_requests) (kind == 'R' ? reads : writes)++;
    std::vector<DosExpect> dos = DosExpects(op.name);
    ASSERT_EQ(clean.dos_requests.size(), dos.size());
    for (size_t i = 0; i < dos.size(); ++i) EXPECT_EQ(clean.dos_requests[i], dos[i].request) << "DOS request " << i + 1;
    char line[128];
    std::snprintf(line, sizeof line, "%-9s  %10llu  %11llu  %12zu\n", op.name, static_cast<unsigned long long>(reads),
                  static_cast<unsigned long long>(writes), dos.size());
    matrix += line;
    total += reads + writes + dos.size();
    for (char kind : {'R', 'W', 'F'}) {
      uint64_t count = kind == 'R' ? reads : kind == 'W' ? writes : dos.size();
      for (uint64_t n = 1; n <= count; ++n) {
        Outcome o = RunWith(op, {kind, n});
        Expect want;
        std::string what;
        if (kind == 'F') {
          want = dos[n - 1].expect;
          what = "DOS request " + std::to_string(n) + " " + dos[n - 1].request;
        } else {
          uint64_t seen = 0, lba = 0;
          for (const auto& [k, l] : clean.disk_requests)
            if (k == kind && ++seen == n) lba = l;
          want = DiskExpect(op.name, kind, n, lba, clean.exit_code);
          what = std::string(kind == 'R' ? "disk read " : "disk write ") + std::to_string(n) + " (sector " +
                 std::to_string(lba) + ")";
        }
        SCOPED_TRACE(what);
        EXPECT_EQ(o.exit_code, want.exit_code) << o.screen;
        if (!want.message.empty()) {
          // Long lines run on to the next on the screen.
          auto flat = [](std::string t) { std::erase(t, '\n'); return t; };
          EXPECT_NE(flat(o.screen).find(flat(want.message)), std::string::npos) << o.screen;
        }
        if (kind == 'R' && !VolumeRead(op.name, n)) {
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
        ExpectWholeFiles(op, o);
      }
    }
  }
  std::printf("%s%llu fault points\n", matrix.c_str(), static_cast<unsigned long long>(total));
}

}  // namespace
