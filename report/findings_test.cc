// The findings noted while the report prints: only what a display run shows,
// as it shows it.
#include "report/findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/diagnostics.h"
#include "report/display_run.h"
#include "report/drive_report.h"
#include "tests/report_fixture.h"
#include "tests/test_machine.h"

using namespace testing_pc;

namespace {

const pc::Geometry kDrive = {1023, 16, 63};

TEST(Findings, OnlyTheDisplayRunNotesWhatItShows) {
  TestDisk* disk = DisplayMachine(kDrive);
  PartitionRecord rec = DosRecord();
  EntryAt(rec.data(), 1)[0] = 0;      // not active
  EntryAt(rec.data(), 1)[6] &= 0xC0;  // ends on sector 0
  rec[511] = 0;                       // no signature
  PutSector(disk, 0, rec.data());
  ResetFindings();
  // An operation's own diagnostics and table report are not findings.
  CheckPartitionRecord(0x80, rec.data());
  ShowPartitionTable(0x80, rec.data());
  ShowDriveGeometry(0x80);
  EXPECT_TRUE(Findings().records.empty());
  EXPECT_FALSE(Findings().geometry.shown);

  ClearScreen();
  int32_t start = 0;
  ShowPartitionRecord(0, 1, start);
  const FindingsRecord& f = Findings();
  ASSERT_EQ(f.records.size(), 1u);
  const RecordFinding& r = f.records[0];
  EXPECT_EQ(r.sectorNumber, 1);
  EXPECT_EQ(r.signature, 0x0055);
  EXPECT_TRUE(f.geometry.shown);
  EXPECT_EQ(f.geometry.capacity, 1023u * 16 * 63);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].end.sector, 0);
  EXPECT_EQ(r.entries[0].end.cylinder, 1022);
  EXPECT_DOUBLE_EQ(r.entries[0].sharePercent, 99.9);

  std::vector<std::string> ids;
  for (const ProblemFinding& p : r.problems) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"missing-signature", "no-active-partition", "sector-zero"}));
  EXPECT_EQ(r.problems[2].entry, 1);
  // Each paragraph as it stands on the screen, line for line.
  std::string screen = ScreenText();
  for (const ProblemFinding& p : r.problems) {
    std::string text;
    for (const std::string& line : p.lines) text += line + "\n";
    EXPECT_NE(screen.find(text), std::string::npos) << text;
  }

  // The same sector unreadable: the record is noted as not read, nothing else.
  disk->fail_reads.insert(0);
  ResetFindings();
  ShowPartitionRecord(0, 1, start);
  ASSERT_EQ(Findings().records.size(), 1u);
  EXPECT_FALSE(Findings().records[0].read);
  EXPECT_TRUE(Findings().records[0].entries.empty());
  EXPECT_FALSE(Findings().geometry.shown);
}

}  // namespace
