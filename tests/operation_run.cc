// Helpers for tests of the writing operations.
#include "tests/operation_run.h"

#include <cstring>
#include <memory>

#include "disk/bios_disk.h"
#include "platform/ata/ata_bus.h"
#include "platform/bios/console.h"
#include "platform/dos/program.h"
#include "platform/host/terminal.h"
#include "run/run_state.h"
#include "tests/test_machine.h"

namespace testing_pc {

OpResult RunOperation(void (*operation)(uint8_t), uint8_t drive, const std::string& keys,
                      const std::function<void()>& prepare) {
  pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
  pc::ScriptKeys(keys);
  OpResult r;
  r.exit_code = pc::RunProgram(
      [&] {
        // The order matters: prepare comes after the reset, which would undo its settings, and
        // finds the drive table and the buffer ready. An operation that restarts the machine does
        // not come back to the release below.
        ResetProgramState();
        BuildDriveTable(drive);
        AllocateSectorBuffer();
        if (prepare) prepare();
        operation(drive);
        FreeSectorBuffer();
        return 0;
      },
      {});
  // A restart releases nothing, as on a PC; the test does.
  if (pc::RestartRequested() && SectorBuffer) FreeSectorBuffer();
  r.screen = testing_pc::ScreenText();
  return r;
}

std::string From(const std::string& screen, const std::string& anchor) {
  // An anchor at the very start has no newline before it, so it is tested apart. Elsewhere the
  // search includes the newline, which keeps an anchor in the middle of a line from matching, and
  // at + 1 steps over it.
  size_t at = screen.rfind(anchor, 0) == 0 ? 0 : screen.find("\n" + anchor);
  if (at == std::string::npos) return "<" + anchor + "> not on the screen:\n" + screen;
  std::string tail = screen.substr(screen.rfind(anchor, 0) == 0 ? 0 : at + 1);
  while (!tail.empty() && tail.back() == '\n') tail.pop_back();
  return tail;
}

std::string Screen(const std::string& text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A line of 170 characters gives rows of 80, 80 and 10. The body runs at least once, so an
    // empty line still gives a row, and a line of exactly 80 gives no extra one.
    do {
      std::string row = line.substr(0, 80);
      line = line.size() > 80 ? line.substr(80) : "";
      while (!row.empty() && row.back() == ' ') row.pop_back();
      out += row;
      if (!line.empty()) out += '\n';
    } while (!line.empty());
    if (end == std::string::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

// Newlines are trimmed from the text but not from the wanted ending, so an ending that itself
// closes with a newline does not match.
bool EndsWith(const std::string& text, const std::string& end) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.size() >= end.size() && trimmed.compare(trimmed.size() - end.size(), end.size(), end) == 0;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> StopAttributes() {
  std::vector<uint8_t> attrs;
  for (const pc::Line& line : pc::ScreenTranscript()) {
    std::string text = pc::LineText(line);
    // The search text starts with a blank; at + 1 takes the attribute of the S, inside the label.
    for (size_t at = text.find(" STOP!"); at != std::string::npos; at = text.find(" STOP!", at + 1))
      attrs.push_back(line[at + 1].attr);
  }
  return attrs;
}

int AttributeOf(const std::string& text) {
  for (const pc::Line& line : pc::ScreenTranscript()) {
    size_t at = pc::LineText(line).find(text);
    if (at != std::string::npos) return line[at].attr;
  }
  return -1;
}

pc::DiskStatus CountingDisk::Read(uint64_t lba, uint8_t* out) {
  if (fail_reads.count(lba)) return pc::DiskStatus::kReadError;
  return StackedDisk::Read(lba, out);
}

// Failed attempts count too: with fail_write = 3 the third write fails and a retry, being the
// fourth, goes through. The log takes successful writes only.
pc::DiskStatus CountingDisk::Write(uint64_t lba, const uint8_t* in) {
  if (++count == fail_write) return pc::DiskStatus::kWriteError;
  pc::DiskStatus status = StackedDisk::Write(lba, in);
  if (status == pc::DiskStatus::kOk) writes.push_back(lba);
  return status;
}

// Reads the stored bytes directly, past the log and the chosen failures. The sector has to lie in
// the two tracks the disk holds.
PartitionRecord WatchedDisk::Sector(uint64_t lba) const {
  PartitionRecord r{};
  std::memcpy(r.data(), memory->bytes().data() + lba * kRecordSize, kRecordSize);
  return r;
}

void WatchedDisk::Put(uint64_t lba, const PartitionRecord& rec) {
  std::memcpy(memory->bytes().data() + lba * kRecordSize, rec.data(), kRecordSize);
}

std::vector<WatchedDisk> WatchedMachine(int count, pc::Geometry g, const pc::AtaController::Devices& devices) {
  NewMachine();
  std::vector<WatchedDisk> disks;
  for (int i = 0; i < count; ++i) {
    auto memory = std::make_unique<pc::MemoryDisk>(std::vector<uint8_t>(2u * g.sectors * kRecordSize, 0));
    // The plain pointers are taken before ownership moves on: the counting disk takes the memory
    // disk, and the attached drive takes both. A WatchedDisk owns neither.
    pc::MemoryDisk* m = memory.get();
    auto io = std::make_unique<CountingDisk>(std::move(memory));
    CountingDisk* c = io.get();
    pc::AttachFixedDisk(std::move(io), g, "test");
    disks.push_back({m, c});
  }
  pc::InstallAtaController(devices);
  return disks;
}

pc::AtaDeviceSpec AtaDrive(uint16_t c, uint8_t h, uint8_t s, const char* model) {
  pc::AtaDeviceSpec d;
  d.sectors = uint64_t{c} * h * s;
  d.identify = {c, h, s};
  d.model = model;
  return d;
}


}  // namespace testing_pc
