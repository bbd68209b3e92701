// Helpers for tests of the writing operations.
#include "tests/operation_run.h"

#include "disk/bios_disk.h"
#include "platform/bios/console.h"
#include "platform/dos/program.h"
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

}  // namespace testing_pc
