// The writing operations on the emulated PC: what they print, what they ask
// and what the disks hold afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "disk/bios_disk.h"
#include "maint/boot_loader.h"
#include "maint/erase_track.h"
#include "maint/refresh_mbr.h"
#include "maint/write_record.h"
#include "maint/write_safeguards.h"
#include "platform/api/memory.h"
#include "platform/api/program.h"
#include "platform/bios/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/memory_volume.h"
#include "platform/dos/program.h"
#include "platform/machine/machine.h"
#include "run/run_state.h"
#include "tests/test_machine.h"

namespace {

using testing_pc::Entry;

// Runs the writing operations against emulated drives and checks the prompts, the sectors, the
// exit codes and the backups. Machine sets up the drives with one record, and a test then marks a
// sector or makes reads or writes fail. RunPirkel drives the program from its command line;
// RunOperation calls a single operation when a test has to set run flags or the sector buffer
// first. Keys are scripted in advance, so each string must follow the order of the prompts. From,
// EndsWith and Screen bring the screen and the expected text into a comparable form.
constexpr pc::Geometry kGeometry{4, 16, 63};
constexpr uint64_t kDiskSectors = 4 * 16 * 63;

const char kNothingDone[] = "Nothing done....";
// One line out of each overlay's warning, enough to tell the two apart. The lines around it are
// the same for both.
const char kDiskManagerLine[] = "using Ontrack Disk Manager.  If you continue, the Disk Manager";
const char kEzDriveLine[] = "using Micro House EZ-Drive.  If you continue, the EZ-Drive";
// Ends with a line end so that kNothingDone can follow directly. Where it is the last text of a
// screen, the line end has to be removed before EndsWith.
const char kWriteProblem[] =
    "Problem writing Partition Table to hard drive!\n"
    "Check advanced CMOS setup options to see if Boot Track\n"
    "or Anti-Virus protection needs to temporarily disabled\n"
    "during this procedure.\n";

// A record as a drive might hold it: old boot code, two entries, signature.
PartitionRecord SampleRecord() {
  PartitionRecord rec = testing_pc::SignedRecord();
  // Gives bytes 30h..6Fh over and over: never zero and without either overlay's text, so the
  // record passes the guards until a test marks it.
  for (int i = 0; i < kEntryTableOffset; ++i) rec[static_cast<size_t>(i)] = static_cast<uint8_t>(0x30 + i % 64);
  // Both entries start with indicator 00h, so no partition is active. Entry 1 covers cylinders 0
  // and 1: 2 * 1008 - 63 = 1953 sectors from LBA 63.
  testing_pc::SetEntry(rec, 1, {0x00, 1, 0, 1, 0x06, 15, 1, 63, 63, 2 * 1008 - 63});
  // Starts at 2 * 1008 = 2016 and has 2016 sectors, which ends at 4032, the size of a 4 x 16 x 63
  // drive.
  testing_pc::SetEntry(rec, 2, {0x00, 0, 2, 1, 0x07, 15, 3, 63, 2 * 1008, 2 * 1008});
  return rec;
}

// A machine with `count` disks; each sector 1 holds `rec`.
std::vector<testing_pc::TestDisk*> Machine(int count, const PartitionRecord& rec = SampleRecord(),
                                     pc::Geometry g = kGeometry) {
  // Each call begins a new machine, so disk pointers from an earlier call should not be used
  // again; the tests overwrite their `disks` with the result.
  testing_pc::NewMachine();
  std::vector<testing_pc::TestDisk*> disks;
  for (int i = 0; i < count; ++i) {
    // The capacity follows from the geometry, 4 * 16 * 63 = 4032 by default. Widening the first
    // factor keeps the product in 64 bits.
    disks.push_back(testing_pc::AddDisk(g, uint64_t{g.cylinders} * g.heads * g.sectors));
    testing_pc::PutSector(disks.back(), 0, rec.data());
  }
  return disks;
}

// Index 0 on the disk is sector 1 in the numbering of the BIOS and of the screen texts.
PartitionRecord Sector1(const testing_pc::TestDisk* disk) { return testing_pc::GetSector(disk, 0); }

// The write log also holds attempts that failed, so true means that no write was even tried. Tests
// of a failing write compare the sector instead.
bool NothingWritten(const std::vector<testing_pc::TestDisk*>& disks) {
  for (const testing_pc::TestDisk* d : disks)
    if (!d->writes.empty()) return false;
  return true;
}

// The screen from the first line that starts with `anchor`, without the
// empty lines at the end.
std::string From(const std::string& screen, const std::string& anchor) {
  // The rfind with position 0 matches at the very start of the screen and nowhere else. Otherwise
  // the anchor must follow a line end, so the same words in the middle of a line do not count.
  size_t at = screen.rfind(anchor, 0) == 0 ? 0 : screen.find("\n" + anchor);
  // Returns a text that cannot equal the expected one and carries the whole screen, so the failed
  // comparison shows what was there.
  if (at == std::string::npos) return "<" + anchor + "> not on the screen:\n" + screen;
  // Skips the line end that was part of the search: in "A\n STOP!\n\n" the match is at 1 and the
  // tail from 2 becomes " STOP!" once the empty lines are gone.
  std::string tail = screen.substr(screen.rfind(anchor, 0) == 0 ? 0 : at + 1);
  while (!tail.empty() && tail.back() == '\n') tail.pop_back();
  return tail;
}

// Text as the 80-column screen shows it: long lines run on to the next.
std::string Screen(const std::string& text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Runs at least once, so an empty line still gives an empty row.
    do {
      // Blanks at the end of a row are dropped after the cut at 80, because the screen text does
      // not hold them either.
      std::string row = line.substr(0, 80);
      // A line of exactly 80 characters leaves nothing over and adds no empty row behind it.
      line = line.size() > 80 ? line.substr(80) : "";
      while (!row.empty() && row.back() == ' ') row.pop_back();
      out += row;
      if (!line.empty()) out += '\n';
    } while (!line.empty());
    // The last piece has no line end of its own, so none is added; a text that ends in one keeps
    // it.
    if (end == std::string::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

bool EndsWith(const std::string& text, const std::string& end) {
  // Empty lines are removed from the screen text but not from `end`, so an `end` with a line end
  // at its back can never match.
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  // The size check has to come first: with a shorter text the unsigned subtraction would wrap
  // around.
  return trimmed.size() >= end.size() && trimmed.compare(trimmed.size() - end.size(), end.size(), end) == 0;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Attributes of the " STOP! " labels on the screen, in order.
std::vector<uint8_t> StopAttributes() {
  std::vector<uint8_t> attrs;
  for (const pc::Line& line : pc::ScreenTranscript()) {
    std::string text = pc::LineText(line);
    // Goes on searching one character further, so several labels in one line are all found. The
    // attribute is taken at at + 1, the S, and not at the blank in front of it.
    for (size_t at = text.find(" STOP!"); at != std::string::npos; at = text.find(" STOP!", at + 1))
      attrs.push_back(line[at + 1].attr);
  }
  return attrs;
}

struct OpResult {
  int exit_code = 0;
  std::string screen;
};

// Calls one operation as the main program does, with the drive table built,
// the sector buffer allocated and `keys` typed; `prepare` runs just before.
OpResult RunOperation(void (*operation)(uint8_t), uint8_t drive, const std::string& keys,
                      const std::function<void()>& prepare = {}) {
  // The console is reset before the keys are scripted, so each run starts with an empty record and
  // just its own keys.
  pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
  pc::ScriptKeys(keys);
  OpResult r;
  r.exit_code = pc::RunProgram(
      [&] {
        // The order matters: the reset comes first, or it would wipe what `prepare` sets.
        testing_pc::ResetProgramState();
        BuildDriveTable(drive);
        // Allocated before `prepare`, because RunWrite copies its record into this buffer there.
        AllocateSectorBuffer();
        if (prepare) prepare();
        // An operation that terminates or restarts does not come back here, so the release and the
        // 0 below apply to runs that simply return.
        operation(drive);
        FreeSectorBuffer();
        return 0;
      },
      {});
  // A restart releases nothing, as on a PC; the test does.
  if (pc::RestartRequested() && SectorBuffer) FreeSectorBuffer();
  // Read after the program has ended, so text from an error exit or a restart is included.
  r.screen = testing_pc::ScreenText();
  return r;
}

void PutText(PartitionRecord& rec, int offset, const char* text) {
  // Copies without the terminating zero, so the byte behind the text keeps its value. The caller
  // must keep offset plus length within the 512 bytes.
  std::memcpy(rec.data() + offset, text, std::strlen(text));
}

// ---- Guards ----

TEST(WriteGuards, LookForTheOverlayMarksOnTheFirstDiskOnly) {
  // Each case changes one place of an otherwise unmarked record, so a warning can be traced to
  // that mark alone.
  struct Case {
    const char* name;
    std::function<void(PartitionRecord&)> mark;
    const char* warning;  // second line of the warning, or nullptr for none
  };
  // The type byte of entry n is at 446 + 16 * (n - 1) + 4: 450, 466 and 482 for entries 1 to 3.
  // The Disk Manager text counts at 363 exactly, the EZ-Drive text at any start from 419 to 425,
  // and a type in entry 1 alone.
  const Case cases[] = {
      {"blank sector", [](PartitionRecord& r) { r.fill(0); }, nullptr},
      {"unmarked record", [](PartitionRecord&) {}, nullptr},
      {"Disk Manager text at 363", [](PartitionRecord& r) { PutText(r, 363, "Error Loading OS"); },
       kDiskManagerLine},
      {"Disk Manager text at 362", [](PartitionRecord& r) { PutText(r, 362, "Error Loading OS"); }, nullptr},
      {"Disk Manager text at 364", [](PartitionRecord& r) { PutText(r, 364, "Error Loading OS"); }, nullptr},
      {"entry 1 of type 54h", [](PartitionRecord& r) { r[450] = 0x54; }, kDiskManagerLine},
      {"entry 2 of type 54h", [](PartitionRecord& r) { r[466] = 0x54; }, nullptr},
      {"EZ-Drive text at 419", [](PartitionRecord& r) { PutText(r, 419, "Micro House Int'l"); }, kEzDriveLine},
      {"EZ-Drive text at 425", [](PartitionRecord& r) { PutText(r, 425, "Micro House Int'l"); }, kEzDriveLine},
      {"EZ-Drive text at 426", [](PartitionRecord& r) { PutText(r, 426, "Micro House Int'l"); }, nullptr},
      {"EZ-Drive text at 418", [](PartitionRecord& r) { PutText(r, 418, "Micro House Int'l"); }, nullptr},
      {"EZ-Drive text in lower case", [](PartitionRecord& r) { PutText(r, 421, "micro house int'l"); }, nullptr},
      {"EZ-Drive text among zeros", [](PartitionRecord& r) {
         // 23 bytes from 419 reach to 441, the last byte a 17-character text starting at 425 can
         // touch. With zeros before and behind the text, the search must not stop at a zero byte.
         std::memset(r.data() + 419, 0, 23);
         PutText(r, 422, "Micro House Int'l");
       }, kEzDriveLine},
      {"entry 1 of type 55h", [](PartitionRecord& r) { r[450] = 0x55; }, kEzDriveLine},
      {"entry 3 of type 55h", [](PartitionRecord& r) { r[482] = 0x55; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartitionRecord marked = SampleRecord();
    c.mark(marked);
    std::vector<testing_pc::TestDisk*> disks = Machine(3);
    testing_pc::PutSector(disks[0], 0, marked.data());
    // Drive 2 is refreshed; only drive 0 carries the mark.
    testing_pc::RunResult r = testing_pc::RunPirkel({"2", "MBR"}, "N");
    // The single N suits both outcomes: it answers the warning if there is one, and the YES prompt
    // otherwise.
    EXPECT_TRUE(NothingWritten(disks));
    if (c.warning) {
      EXPECT_EQ(From(r.screen, " STOP!"),
                std::string(" STOP!\n"
                            "A signature string found in Sector 1 indicating an installation\n") +
                    c.warning +
                    "\nMaster Boot Record code will be replaced. It is not recommended\n"
                    "to continue unless you are absolutely certain that this is what\n"
                    "you need to have happen.\n"
                    "\n"
                    "Do you want to continue anyway? (Y/N) N\n"
                    "Nothing done....");
      // The warning has the label CFh, which is 4Fh with bit 7 set; the prompt that follows in an
      // accepted run uses 4Fh.
      EXPECT_EQ(StopAttributes(), std::vector<uint8_t>{0xCF});
    } else {
      EXPECT_FALSE(Contains(r.screen, "A signature string")) << r.screen;
      // Without a mark the first STOP label is already that of the YES prompt.
      EXPECT_EQ(From(r.screen, " STOP!"),
                " STOP!  Do you really want to refresh the Master Boot Record? (YES/N) N\n"
                "Nothing done....");
    }
  }
}

// The guard looks at drive 0 while the refresh goes to the drive on the command line; this run
// shows that the two are not mixed up.
TEST(WriteGuards, GoingOnAfterTheWarningRefreshesTheSelectedDrive) {
  PartitionRecord marked = SampleRecord();
  PutText(marked, 363, "Error Loading OS");
  std::vector<testing_pc::TestDisk*> disks = Machine(3);
  testing_pc::PutSector(disks[0], 0, marked.data());
  // The first Y accepts the warning, the remaining YES is the typed confirmation.
  testing_pc::RunResult r = testing_pc::RunPirkel({"2", "MBR"}, "YYES");
  EXPECT_TRUE(Contains(r.screen, kDiskManagerLine));
  EXPECT_TRUE(Contains(r.screen, "DOS Master Boot Record refreshed on Drive 2")) << r.screen;
  EXPECT_TRUE(disks[0]->writes.empty());
  EXPECT_EQ(Sector1(disks[0]), marked);
  // Exactly one write, to sector 1 of the selected drive.
  EXPECT_EQ(disks[2]->writes, std::vector<uint64_t>{0});
  EXPECT_EQ(std::memcmp(Sector1(disks[2]).data(), MasterBootTemplate, 224), 0);
}

TEST(WriteGuards, EscAndAnUnreadableFirstDiskStop) {
  PartitionRecord marked = SampleRecord();
  marked[450] = 0x55;
  std::vector<testing_pc::TestDisk*> disks = Machine(2);
  testing_pc::PutSector(disks[0], 0, marked.data());
  // Esc stops the run at the warning. The YES behind it must stay unused, or drive 1 would be
  // written.
  testing_pc::RunResult r = testing_pc::RunPirkel({"1", "MBR"}, "\x1b" "YES");
  EXPECT_TRUE(EndsWith(r.screen, "Do you want to continue anyway? (Y/N) User abort!\n\nNothing done....")) << r.screen;
  EXPECT_TRUE(NothingWritten(disks));

  disks = Machine(2);
  // Drive 0 fails although drive 1 is selected. The guard cannot look for marks then and answers
  // stop, and the report names drive 0.
  disks[0]->fail_reads.insert(0);
  r = testing_pc::RunPirkel({"1", "MBR"}, "YES");
  EXPECT_EQ(From(r.screen, "Error reading"),
            "Error reading Sector 1 Master Boot Record!  Selected hard drive not\n"
            "responding.  Check drive 0 setup.\n"
            "\n"
            "Nothing done....");
  EXPECT_TRUE(NothingWritten(disks));
}

// ---- ACTIVE ----

TEST(SetActive, ChangesOnlyTheBootIndicators) {
  struct Case {
    const char* name;
    // The first byte of each entry, in table order, before the operation runs.
    uint8_t indicators[4];
    uint8_t type1;
    bool signature;
    // The line expected first on the screen; it tells whether the old table had an active entry.
    const char* found;
  };
  // An indicator counts as active at exactly 80h, in whichever entry: 81h does not, and neither do
  // 7Fh, 01h and FFh. The types used for entry 1 are 01h, 04h, 06h, 07h and 55h, all of which are
  // accepted. A missing signature does not stop the operation.
  const Case cases[] = {
      {"entry 3 active", {0x00, 0x00, 0x80, 0x00}, 0x06, true, "Partition found already active."},
      {"81h in entries 1 and 2", {0x81, 0x81, 0x00, 0x00}, 0x06, true, "No partitions found active."},
      {"entry 1 already the only active one", {0x80, 0x00, 0x00, 0x00}, 0x06, true,
       "Partition found already active."},
      {"odd indicators everywhere", {0x7F, 0x01, 0xFF, 0x80}, 0x01, true, "Partition found already active."},
      {"EZ-Drive type", {0x00, 0x00, 0x00, 0x00}, 0x55, true, "No partitions found active."},
      {"FAT12 type", {0x00, 0x00, 0x00, 0x00}, 0x04, true, "No partitions found active."},
      {"NTFS type", {0x00, 0x00, 0x00, 0x00}, 0x07, true, "No partitions found active."},
      {"no signature", {0x00, 0x80, 0x00, 0x00}, 0x06, false, "Partition found already active."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartitionRecord rec = SampleRecord();
    rec[450] = c.type1;
    // EntryAt counts entries from 1, the array from 0; byte 0 of an entry is its indicator.
    for (int n = 1; n <= 4; ++n) EntryAt(rec.data(), n)[0] = c.indicators[n - 1];
    // The expected record is copied from this one, so the signature must also be left missing and
    // not be added by the write.
    if (!c.signature) rec[510] = rec[511] = 0;
    std::vector<testing_pc::TestDisk*> disks = Machine(2, rec);
    testing_pc::RunResult r = testing_pc::RunPirkel({"1", "ACTIVE"}, "YES");
    PartitionRecord expected = rec;
    expected[446] = 0x80;
    // The indicators of entries 2 to 4, 16 bytes apart: 446 + 16 = 462, then 478 and 494. Any old
    // value there, odd ones included, becomes 0.
    expected[462] = expected[478] = expected[494] = 0;
    EXPECT_EQ(Sector1(disks[1]), expected);
    // Drive 1 was selected, and drive 0 holds the same record; a write to the wrong drive would
    // show here.
    EXPECT_TRUE(disks[0]->writes.empty());
    EXPECT_EQ(From(r.screen, c.found), std::string(c.found) +
                                            "\n\n"
                                            " STOP!  Do you really want to set partition 1 active? (YES/N) YES\n"
                                            "First partition set active on Drive 1");
    // One label, that of the YES prompt: this operation runs without the overlay warning, even for
    // type 55h.
    EXPECT_EQ(StopAttributes(), std::vector<uint8_t>{0x4F});
  }
}

// Type 05h has a message of its own, while 0Fh gets the general one like 00h and 0Bh.
TEST(SetActive, RefusesTypesThatCannotBoot) {
  const struct {
    uint8_t type;
    const char* says;
  } cases[] = {
      {0x00, "Cannot set this partition type active."},
      {0x05, "Cannot set Extended partition type active."},
      {0x0B, "Cannot set this partition type active."},
      {0x0F, "Cannot set this partition type active."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PartitionRecord rec = SampleRecord();
    rec[450] = c.type;
    std::vector<testing_pc::TestDisk*> disks = Machine(1, rec);
    // YES is typed ahead, so a refusal that still went on to the prompt would write the drive.
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "ACTIVE"}, "YES");
    EXPECT_TRUE(NothingWritten(disks));
    // No STOP label comes between the refusal and the closing words: the type is checked before
    // anything is asked.
    EXPECT_EQ(From(r.screen, "No partitions"),
              std::string("No partitions found active.\n") + c.says + "\n\nNothing done....");
  }
}

TEST(SetActive, AnythingButYesWritesNothing) {
  // Covers a plain refusal, Esc, input that runs dry, a YES broken off by N, and wrong letters
  // followed by Esc.
  for (const char* keys : {"N", "\x1b", "", "YEN", "yx\x1b"}) {
    SCOPED_TRACE(keys);
    std::vector<testing_pc::TestDisk*> disks = Machine(1);
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "ACTIVE"}, keys);
    EXPECT_TRUE(NothingWritten(disks));
    EXPECT_EQ(Sector1(disks[0]), SampleRecord());
    // The closing words must stand on a line of their own, hence the line end in front of them.
    EXPECT_TRUE(EndsWith(r.screen, std::string("\n") + kNothingDone)) << r.screen;
    EXPECT_FALSE(Contains(r.screen, "First partition set active")) << r.screen;
  }
}

TEST(SetActive, FailedReadsAndWritesAreReported) {
  std::vector<testing_pc::TestDisk*> disks = Machine(1);
  disks[0]->fail_writes.insert(0);
  testing_pc::RunResult r = testing_pc::RunPirkel({"0", "ACTIVE"}, "YES");
  EXPECT_EQ(From(r.screen, " STOP!"),
            Screen(std::string(" STOP!  Do you really want to set partition 1 active? (YES/N) YES") +
                   kWriteProblem + kNothingDone));
  EXPECT_EQ(Sector1(disks[0]), SampleRecord());

  disks = Machine(1);
  // Must look the same on the screen as a failed BIOS write: the operation reports both in one
  // way.
  pc::SetReadOnly(true);
  r = testing_pc::RunPirkel({"0", "ACTIVE"}, "YES");
  EXPECT_EQ(From(r.screen, " STOP!"),
            Screen(std::string(" STOP!  Do you really want to set partition 1 active? (YES/N) YES") +
                   kWriteProblem + kNothingDone));
  EXPECT_EQ(Sector1(disks[0]), SampleRecord());

  disks = Machine(2);
  disks[1]->fail_reads.insert(0);
  r = testing_pc::RunPirkel({"1", "ACTIVE"}, "YES");
  EXPECT_TRUE(EndsWith(r.screen, "Check drive 1 setup.\n\nNothing done....")) << r.screen;
  // The read comes before the prompt, so a drive that cannot be read never gets as far as the
  // question.
  EXPECT_FALSE(Contains(r.screen, "STOP!"));
  EXPECT_TRUE(NothingWritten(disks));
}

// ---- MBR ----

TEST(RefreshMbr, ReplacesTheCodeAreaAndKeepsTableAndSignature) {
  struct Case {
    const char* name;
    // Applied to a SampleRecord before it goes onto the drive; the expected sector is built from
    // the changed record.
    std::function<void(PartitionRecord&)> change;
    const char* keys;
  };
  // The keys differ because the third record carries EZ-Drive marks: it needs a Y for the warning
  // before the YES.
  const Case cases[] = {
      {"plain record", [](PartitionRecord&) {}, "YES"},
      {"no signature, bytes below the table set",
       [](PartitionRecord& r) {
         // The refresh must leave the signature missing, as it does not touch bytes 446..511.
         r[510] = r[511] = 0;
         // Bytes 440..445 are the last ones in front of the table. They belong to the code area
         // and must come out as zero.
         std::memset(r.data() + 440, 0xEE, 6);
       },
       "YES"},
      {"EZ-Drive loader with entry 1 of type 55h",
       [](PartitionRecord& r) {
         PutText(r, 421, "Micro House Int'l");
         // Marks byte 445, the very last one to be cleared, to catch a fill that ends one byte
         // early.
         r[445] = 0x01;
         r[450] = 0x55;
       },
       "YYES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartitionRecord rec = SampleRecord();
    c.change(rec);
    std::vector<testing_pc::TestDisk*> disks = Machine(1, rec);
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "MBR"}, c.keys);
    PartitionRecord expected = rec;
    std::copy(MasterBootTemplate, MasterBootTemplate + 224, expected.begin());
    // 224 bytes of loader and 222 zeros make up the 446 bytes in front of the table; everything
    // from there on is compared unchanged.
    std::fill(expected.begin() + 224, expected.begin() + 446, 0);
    EXPECT_EQ(Sector1(disks[0]), expected);
    // The anchor has two blanks and "Do", so it passes over the label of the warning, which stands
    // alone on its line.
    EXPECT_EQ(From(r.screen, " STOP!  Do"),
              " STOP!  Do you really want to refresh the Master Boot Record? (YES/N) YES\n"
              "DOS Master Boot Record refreshed on Drive 0");
    // A second refresh changes nothing more.
    testing_pc::RunPirkel({"0", "MBR"}, "YES");
    EXPECT_EQ(Sector1(disks[0]), expected);
  }
}

TEST(RefreshMbr, WithEzDriveInMemoryAsksFirstThenRunsBothGuards) {
  // This text comes from the refresh itself and not from a guard: it depends on the flag in
  // RunOptions and not on what sector 1 holds.
  const char kMemoryWarning[] =
      " STOP!\n"
      "The DOS Master Boot Record code is not utilized with EZ-Drive\n"
      "installations. When EZ-Drive is loaded and present in memory,\n"
      "attempts to refresh the Master Boot Record will be redirected\n"
      "to sector 2.\n"
      "\n"
      "Do you want to continue anyway? (Y/N) ";
  // Has to go through RunOperation's `prepare`, because the state is reset at the start of the
  // run.
  auto ezInMemory = [] { RunOptions.EzDriveInMemory = true; };

  std::vector<testing_pc::TestDisk*> disks = Machine(1);
  OpResult r = RunOperation(RefreshMasterBootCode, 0, "N", ezInMemory);
  EXPECT_EQ(From(r.screen, " STOP!"), std::string(kMemoryWarning) + "N\n" + kNothingDone);
  // One label means that the run ended at the memory warning, before the guards.
  EXPECT_EQ(StopAttributes(), std::vector<uint8_t>{0xCF});
  EXPECT_TRUE(NothingWritten(disks));

  // Y, then the Disk Manager guard (Y), then the YES prompt.
  PartitionRecord marked = SampleRecord();
  PutText(marked, 363, "Error Loading OS");
  disks = Machine(1, marked);
  // The three answers in order: Y to the memory warning, Y to the Disk Manager warning, then the
  // typed YES.
  r = RunOperation(RefreshMasterBootCode, 0, "YYYES", ezInMemory);
  EXPECT_TRUE(Contains(r.screen, kMemoryWarning)) << r.screen;
  EXPECT_TRUE(Contains(r.screen, kDiskManagerLine)) << r.screen;
  EXPECT_TRUE(EndsWith(r.screen, "DOS Master Boot Record refreshed on Drive 0")) << r.screen;
  // Two CFh warnings and then the 4Fh prompt. The order proves that the memory question comes
  // before the look at drive 0.
  EXPECT_EQ(StopAttributes(), (std::vector<uint8_t>{0xCF, 0xCF, 0x4F}));
  EXPECT_EQ(std::memcmp(Sector1(disks[0]).data(), MasterBootTemplate, 224), 0);
}

TEST(RefreshMbr, RefusalsAndFailuresLeaveTheSector) {
  // "YE" with Esc shows that a partly typed YES counts for nothing.
  for (const char* keys : {"N", "\x1b", "", "YE\x1b"}) {
    SCOPED_TRACE(keys);
    std::vector<testing_pc::TestDisk*> disks = Machine(1);
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "MBR"}, keys);
    EXPECT_TRUE(NothingWritten(disks));
    EXPECT_TRUE(EndsWith(r.screen, std::string("\n") + kNothingDone)) << r.screen;
  }
  std::vector<testing_pc::TestDisk*> disks = Machine(1);
  pc::SetReadOnly(true);
  // This prompt takes 73 columns, so "Problem" just fills the row to 80 and the rest of the line
  // moves below. The text names no drive, which is why it serves for both failures.
  const std::string failed =
      Screen(std::string(" STOP!  Do you really want to refresh the Master Boot Record? (YES/N) YES") +
             kWriteProblem + kNothingDone);
  testing_pc::RunResult r = testing_pc::RunPirkel({"0", "MBR"}, "YES");
  EXPECT_EQ(From(r.screen, " STOP!"), failed);
  EXPECT_EQ(Sector1(disks[0]), SampleRecord());

  disks = Machine(2);
  // Only drive 1 refuses its write; drive 0 stays readable, which the guards need to let the run
  // reach the prompt.
  disks[1]->fail_writes.insert(0);
  r = testing_pc::RunPirkel({"1", "MBR"}, "YES");
  EXPECT_EQ(From(r.screen, " STOP!"), failed);
  EXPECT_EQ(Sector1(disks[1]), SampleRecord());

  disks = Machine(2);
  disks[1]->fail_reads.insert(0);
  r = testing_pc::RunPirkel({"1", "MBR"}, "YES");
  EXPECT_TRUE(EndsWith(r.screen, "Check drive 1 setup.\n\nNothing done....")) << r.screen;
  EXPECT_TRUE(NothingWritten(disks));
}

// ---- ZAP ----

std::vector<uint64_t> Range(uint64_t first, uint64_t last) {
  // `last` belongs to the list, so a track of n sectors is Range(0, n - 1).
  std::vector<uint64_t> v;
  for (uint64_t s = first; s <= last; ++s) v.push_back(s);
  return v;
}

// Fills the first two tracks (head 0 and head 1 of cylinder 0) with a pattern.
void FillTracks(testing_pc::TestDisk* disk, int sectorsPerTrack) {
  // Head 1 is filled along with head 0 because it shows whether the erase runs past its track.
  std::fill(disk->bytes().begin(), disk->bytes().begin() + 2 * sectorsPerTrack * 512, uint8_t{0xA5});
}

// Works on the disk's bytes directly and not through the BIOS, so the check adds nothing to the
// logs and is not affected by failures set on the disk.
bool Zeroed(const testing_pc::TestDisk* disk, uint64_t first, uint64_t count) {
  return std::all_of(disk->bytes().begin() + static_cast<long>(first * 512),
                     disk->bytes().begin() + static_cast<long>((first + count) * 512),
                     [](uint8_t b) { return b == 0; });
}
// The counterpart for FillTracks: it looks for the A5h pattern and makes sense just for sectors
// filled with it.
bool Untouched(const testing_pc::TestDisk* disk, uint64_t first, uint64_t count) {
  return std::all_of(disk->bytes().begin() + static_cast<long>(first * 512),
                     disk->bytes().begin() + static_cast<long>((first + count) * 512),
                     [](uint8_t b) { return b == 0xA5; });
}

TEST(EraseTrack, ZerosHeadZeroOfCylinderZero) {
  for (pc::Geometry g : {pc::Geometry{4, 16, 63}, pc::Geometry{10, 4, 17}}) {
    SCOPED_TRACE(int{g.sectors});
    std::vector<testing_pc::TestDisk*> disks = Machine(1, SampleRecord(), g);
    FillTracks(disks[0], g.sectors);
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "ZAP"}, "YESY");
    EXPECT_EQ(r.exit_code, 0);
    // The 17-sector drive must get indices 0..16 and the other 0..62: the length comes from the
    // drive table and not from a constant.
    EXPECT_EQ(disks[0]->writes, Range(0, g.sectors - 1u));
    EXPECT_TRUE(Zeroed(disks[0], 0, g.sectors));
    // On a drive with n sectors per track, head 1 of cylinder 0 starts at index n, right behind
    // the erased track.
    EXPECT_TRUE(Untouched(disks[0], g.sectors, g.sectors)) << "head 1 must stay";
    EXPECT_EQ(From(r.screen, " STOP!"),
              " STOP!\n"
              "Are you sure you want to erase the boot track\n"
              "on Drive 0? (YES/N) YES\n"
              "\n"
              "Last chance.... are you sure? (Y/N) Y\n"
              "\n"
              "Boot track is erased.");
    // Both confirmations share this single label; the last-chance question has none.
    EXPECT_EQ(StopAttributes(), std::vector<uint8_t>{0xCF});
  }
}

TEST(EraseTrack, AnyOtherAnswerWritesNothing) {
  const struct {
    const char* keys;
    const char* ending;
  } cases[] = {
      {"N", "on Drive 0? (YES/N) N\nNothing done...."},
      {"\x1b", "on Drive 0? (YES/N) User abort!\n\nNothing done...."},
      {"", "on Drive 0? (YES/N) User abort!\n\nNothing done...."},
      {"YESN", "Last chance.... are you sure? (Y/N) N\nNothing done...."},
      {"YES\x1b", "Last chance.... are you sure? (Y/N) User abort!\n\nNothing done...."},
  };
  // Stopping at the first or at the second prompt must come to the same: no write, and exit code
  // 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    std::vector<testing_pc::TestDisk*> disks = Machine(1);
    FillTracks(disks[0], 63);
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "ZAP"}, c.keys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(NothingWritten(disks));
    EXPECT_TRUE(EndsWith(r.screen, c.ending)) << r.screen;
  }
}

TEST(EraseTrack, WithEzDriveInMemoryAsksFirst) {
  auto ezInMemory = [] { RunOptions.EzDriveInMemory = true; };
  const char kWarning[] =
      "The entire boot track cannot be erased with EZ-Drive loaded\n"
      "and present in memory. Reboot directly to a bootable floppy\n"
      "to prevent EZ Drive from loading.\n"
      "\n"
      "Do you want to continue anyway? (Y/N) ";
  std::vector<testing_pc::TestDisk*> disks = Machine(1);
  OpResult r = RunOperation(EraseBootTrack, 0, "N", ezInMemory);
  EXPECT_EQ(From(r.screen, "The entire"), std::string(kWarning) + "N\n" + kNothingDone);
  // The refusal returns from the operation before its own prompts begin.
  EXPECT_FALSE(Contains(r.screen, "STOP!"));
  EXPECT_TRUE(NothingWritten(disks));

  disks = Machine(1);
  // One Y more than in a plain run, for the warning about the loaded overlay.
  r = RunOperation(EraseBootTrack, 0, "YYESY", ezInMemory);
  EXPECT_EQ(From(r.screen, "The entire"), std::string(kWarning) + "Y\n\n"
                                              " STOP!\n"
                                              "Are you sure you want to erase the boot track\n"
                                              "on Drive 0? (YES/N) YES\n\n"
                                              "Last chance.... are you sure? (Y/N) Y\n\n"
                                              "Boot track is erased.");
  EXPECT_EQ(disks[0]->writes, Range(0, 62));
}

TEST(EraseTrack, AFailedWriteEndsTheRunWithExitCodeOne) {
  std::vector<testing_pc::TestDisk*> disks = Machine(2);
  FillTracks(disks[1], 63);
  // Index 4 lies inside the track, so the run shows both what was erased before the failure and
  // that nothing follows it.
  disks[1]->fail_writes.insert(4);  // sector 5
  const uint32_t heapBefore = pc::HeapLargestFree();
  testing_pc::RunResult r = testing_pc::RunPirkel({"1", "ZAP"}, "YESY");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Zeroed(disks[1], 0, 4));
  EXPECT_TRUE(Untouched(disks[1], 4, 2 * 63 - 4));
  // Five attempts: four that succeeded and the refused one. The sectors already erased are not put
  // back.
  EXPECT_EQ(disks[1]->writes, Range(0, 4));
  // The error ends the run at once: no closing lines, attribute left 0Fh,
  // the sector buffer released.
  EXPECT_TRUE(EndsWith(r.screen, "Last chance.... are you sure? (Y/N) Error writing to drive 1")) << r.screen;
  EXPECT_EQ(pc::TextAttr(), 0x0F);
  // Equal to the value before the run, so everything allocated on the way was released although
  // the run broke off.
  EXPECT_EQ(pc::HeapLargestFree(), heapBefore);
  EXPECT_EQ(SectorBuffer, nullptr);

  // A one-head drive leaves its table record empty (DH = 0 reads as no
  // answer): with no track known nothing is erased, and the run says so.
  disks = Machine(1, SampleRecord(), pc::Geometry{10, 1, 17});
  FillTracks(disks[0], 17);
  r = testing_pc::RunPirkel({"0", "ZAP"}, "YESY");
  // An unknown track length counts as a failure, so the closing "Boot track is erased." cannot
  // appear for a drive that was not touched.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.screen, "Error writing to drive 0")) << r.screen;
  EXPECT_FALSE(Contains(r.screen, "Boot track is erased.")) << r.screen;
  EXPECT_TRUE(Untouched(disks[0], 0, 2 * 17));

  disks = Machine(1);
  FillTracks(disks[0], 63);
  pc::SetReadOnly(true);
  r = testing_pc::RunPirkel({"0", "ZAP"}, "YESY");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(EndsWith(r.screen, "Error writing to drive 0")) << r.screen;
  // The first refused write ends the loop, so all 126 sectors keep their pattern.
  EXPECT_TRUE(Untouched(disks[0], 0, 2 * 63));
}

// ---- WRITE ----

// A record unlike the drives' own, as a saved file would hold it.
PartitionRecord FileRecord() {
  PartitionRecord rec = testing_pc::SignedRecord();
  // Differs from SampleRecord in its code as well as in its table, so a mix-up of the saved record
  // with a drive's own one is seen in either part.
  std::copy(MasterBootTemplate, MasterBootTemplate + 224, rec.begin());
  // One active partition over the whole drive: 4 * 1008 - 63 = 3969 sectors behind the first
  // track.
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x06, 15, 3, 63, 63, 4 * 1008 - 63});
  return rec;
}

// The volume WRITE keeps its backup on (names without a drive letter).
pc::MemoryVolume* g_files = nullptr;

OpResult RunWrite(const std::string& keys, uint8_t selected = 0) {
  // `selected` is the command-line drive. WRITE asks for its target by itself, so the drive that
  // gets written depends on `keys`.
  return RunOperation(WriteSavedRecord, selected, keys, [] {
    pc::SetDefaultVolume(g_files);
    // WRITE takes the record from the shared sector buffer, which RunOperation has allocated by
    // now. The temporary lives until the copy is done.
    std::memcpy(SectorBuffer, FileRecord().data(), kRecordSize);
    // Needed for the closing message, which names the file the record came from.
    RunOptions.RecordFileName = "SAVED.MBR";
    RunOptions.FileMode = true;
  });
}

PartitionRecord FileBytes(const std::string& name) {
  PartitionRecord rec{};
  std::vector<uint8_t> bytes = g_files->Contents(name).value_or(std::vector<uint8_t>{});
  // A missing file gives an empty list and ends here as well. The all-zero record returned then
  // has no signature and so cannot equal any of the expected ones.
  if (bytes.size() != rec.size()) return rec;
  std::copy(bytes.begin(), bytes.end(), rec.begin());
  return rec;
}

// WRITE leaves its backup on the volume of names without a drive letter: a
// fresh in-memory one per test.
class WriteRecord : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so `files_` starts out empty every time;
  // the pointer lets the free functions above reach it.
  void SetUp() override { g_files = &files_; }
  void TearDown() override {
    pc::ResetDos();
    // The volume goes away with the fixture, so the pointer must not outlive it.
    g_files = nullptr;
  }
  pc::MemoryVolume files_;
};

TEST_F(WriteRecord, WritesTheHeldRecordToThePickedDriveAfterABackupAndRestarts) {
  std::vector<testing_pc::TestDisk*> disks = Machine(2);
  PartitionRecord old1 = SampleRecord();
  // SampleRecord has 54h at this place. The change sets drive 1 apart from drive 0, so the backup
  // can be traced to the drive that was picked.
  old1[100] = 0x11;
  testing_pc::PutSector(disks[1], 0, old1.data());
  // Keys other than 0..3 are passed over; the pause of the backup takes Enter.
  OpResult r = RunWrite(std::string("x5\0\x3b", 4) + "1\nYES");
  // The restart ends the run from inside the operation, so this code appears in place of
  // RunOperation's own 0.
  EXPECT_EQ(r.exit_code, pc::kRestartExitCode);
  EXPECT_TRUE(pc::RestartRequested());
  // The value that asks the BIOS for a warm start; it must be in place before the jump to the
  // reset entry.
  EXPECT_EQ(pc::BdaWord(pc::kBdaResetFlag), 0x1234);
  EXPECT_EQ(Sector1(disks[1]), FileRecord());
  EXPECT_EQ(disks[1]->writes, std::vector<uint64_t>{0});
  // Drive 0 was the one on the command line, yet the answer 1 at the prompt decides.
  EXPECT_TRUE(disks[0]->writes.empty());
  EXPECT_EQ(FileBytes("OLD1MBR.MBR"), old1);
  // There was no earlier backup that could have been renamed.
  EXPECT_FALSE(g_files->Exists("OLD1MBR.BAK"));
  EXPECT_EQ(From(r.screen, " STOP!"),
            Screen(" STOP!  To which drive do you want to write this partition\n"
                   "        record? (0,1,2,3) First, make a backup of the original Drive 1 Sector 1.\n"
                   "\n"  // the rest of the line, cleared by the backup's pause
                   " STOP!  Do you really want to write this partition record? (YES/N) YES\n"
                   "Boot Record and Partition Table written to Sector 1 on Drive 1 using SAVED.MBR\n"
                   "Remove the floppy and press a key to REBOOT the computer ..."))
      << r.screen;
  EXPECT_EQ(StopAttributes(), (std::vector<uint8_t>{0x4F, 0x4F}));

  // A second WRITE keeps the first backup as .BAK.
  disks = Machine(2);
  // The drive now holds the saved record, so the second backup differs from the first and the two
  // files cannot be confused.
  testing_pc::PutSector(disks[1], 0, FileRecord().data());
  r = RunWrite("1\nYES");
  EXPECT_EQ(r.exit_code, pc::kRestartExitCode);
  // The older backup moves to .BAK before the new one takes its name; without that the original
  // sector 1 would be lost on the second WRITE.
  EXPECT_EQ(FileBytes("OLD1MBR.BAK"), old1);
  EXPECT_EQ(FileBytes("OLD1MBR.MBR"), FileRecord());
}

TEST_F(WriteRecord, RefusalsAndFailuresWriteNothing) {
  const struct {
    const char* name;
    const char* keys;
    // May be empty for cases that need no failure on the disks.
    std::function<void(std::vector<testing_pc::TestDisk*>&)> setup;
    std::string ending;
  } cases[] = {
      {"Esc at the drive prompt", "\x1b", {}, "record? (0,1,2,3) User abort!\n\nNothing done...."},
      {"input runs dry at the drive prompt", "", {}, "record? (0,1,2,3) User abort!\n\nNothing done...."},
      {"N at the YES prompt", "1\nN", {}, "(YES/N) N\nNothing done...."},
      {"Esc at the YES prompt", "1\nY\x1b", {}, "(YES/N) YUser abort!\n\nNothing done...."},
      {"unreadable target", "1\nYES", [](std::vector<testing_pc::TestDisk*>& d) { d[1]->fail_reads.insert(0); },
       Screen("        record? (0,1,2,3) First, make a backup of the original Drive 1 Sector 1...."
              "Error reading Sector 1 Master Boot Record!  Selected hard drive not\n"
              "responding.  Check drive 1 setup.\n\nNothing done....")},
      {"missing target", "3\nYES", {}, "responding.  Check drive 3 setup.\n\nNothing done...."},
      {"failed write", "1\nYES", [](std::vector<testing_pc::TestDisk*>& d) { d[1]->fail_writes.insert(0); },
       Screen(std::string(" STOP!  Do you really want to write this partition record? (YES/N) YES") +
              kWriteProblem)},
      {"read-only", "1\nYES", [](std::vector<testing_pc::TestDisk*>&) { pc::SetReadOnly(true); },
       Screen(std::string(" STOP!  Do you really want to write this partition record? (YES/N) YES") +
              kWriteProblem)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<testing_pc::TestDisk*> disks = Machine(2);
    // Calling an empty std::function throws, hence the test.
    if (c.setup) c.setup(disks);
    OpResult r = RunWrite(c.keys);
    EXPECT_EQ(r.exit_code, 0);
    // A restart belongs to a record that was really written; after a refusal or a failure the
    // program goes on as before.
    EXPECT_FALSE(pc::RestartRequested());
    EXPECT_EQ(Sector1(disks[0]), SampleRecord());
    // Holds for the failed write too: the refused sector keeps its old content.
    EXPECT_EQ(Sector1(disks[1]), SampleRecord());
    // The endings that close with kWriteProblem have a line end at their back. EndsWith removes
    // those from the screen alone, so they are removed here as well.
    std::string ending = c.ending;
    while (!ending.empty() && ending.back() == '\n') ending.pop_back();
    EXPECT_TRUE(EndsWith(r.screen, ending)) << r.screen;
    pc::SetReadOnly(false);
  }
}

TEST(WarmRestart, SetsTheResetFlagAndEndsTheRunOnAnyKey) {
  // Esc is not an abort here, and input that runs dry does not hold the run up: each leads to the
  // restart.
  for (const char* keys : {"\x1b", "", "x"}) {
    SCOPED_TRACE(keys);
    Machine(1);
    // RunOperation is not used in this test, so the console and the keys are set up by hand.
    pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
    pc::ScriptKeys(keys);
    // The lambda needs no return value because RemoveFloppyAndReboot is declared [[noreturn]]; the
    // exit code comes from the restart.
    int code = pc::RunProgram([]() -> int { RemoveFloppyAndReboot(); }, {});
    EXPECT_EQ(code, pc::kRestartExitCode);
    EXPECT_EQ(pc::BdaWord(pc::kBdaResetFlag), 0x1234);
    EXPECT_EQ(From(testing_pc::ScreenText(), "Remove"),
              "Remove the floppy and press a key to REBOOT the computer ...");
  }
}

}  // namespace
