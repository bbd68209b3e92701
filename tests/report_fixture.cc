// Helpers for tests of the record display.
#include "tests/report_fixture.h"

#include "disk/bios_disk.h"
#include "run/run_state.h"
#include "tests/test_machine.h"

namespace testing_pc {

// Sets up a fresh machine for display tests and lets them inspect the transcript it leaves. The
// disks are added before the drive table is built, and the screen is cleared last, so a test
// starts from an empty one. AttrOf and AllInAttr both search through Find.
TestDisk* DisplayMachine(pc::Geometry g, uint64_t sectors, int disks) {
  NewMachine();
  TestDisk* disk = AddDisk(g, sectors);
  for (int i = 1; i < disks; ++i) AddDisk(g, sectors);
  ResetProgramState();
  BuildDriveTable(0);
  ClearScreen();
  return disk;
}

// The line holding `text` and the column where it begins.
static const pc::Line* Find(const std::string& text, size_t& col) {
  // A match must lie within one line; text split over two is not found. Callers check for null
  // before using col.
  for (const pc::Line& line : pc::ScreenTranscript()) {
    std::string s;
    for (const pc::Cell& c : line) s += static_cast<char>(c.ch);
    col = s.find(text);
    if (col != std::string::npos) return &line;
  }
  return nullptr;
}

int AttrOf(const std::string& text) {
  size_t col = 0;
  const pc::Line* line = Find(text, col);
  return line ? (*line)[col].attr : -1;
}

bool AllInAttr(const std::string& text, uint8_t attr) {
  size_t col = 0;
  const pc::Line* line = Find(text, col);
  if (!line) return false;
  for (size_t i = col; i < col + text.size(); ++i)
    if ((*line)[i].attr != attr) return false;
  return true;
}

size_t PauseCount() {
  size_t hides = 0;
  // Only this one shape is counted, so showing the cursor again adds nothing.
  for (uint16_t shape : pc::CursorShapes())
    if (shape == 0x2607) ++hides;
  return hides;
}

PartitionRecord DosRecord(uint32_t count) {
  PartitionRecord rec = SignedRecord();
  SetEntry(rec, 1, Entry{0x80, 1, 0, 1, 0x06, 15, 1022, 63, 63, count});
  return rec;
}

}  // namespace testing_pc
