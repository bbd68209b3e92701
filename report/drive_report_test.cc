// The geometry line and the partition table report.
#include <gtest/gtest.h>

#include "disk/bios_disk.h"
#include "report/drive_report.h"
#include "run/run_state.h"
#include "tests/report_fixture.h"
#include "tests/test_machine.h"

using namespace testing_pc;

namespace {

// Compares the text, colours and pause counts of the geometry line and partition table with fixed
// expectations. Each case sets up its drive with DisplayMachine, then adjusts the drive table,
// file mode or redirection, and only then calls the report. Output is read from the screen or,
// after redirection, from the transcript. The type names are checked directly, without a drive.
TEST(DriveGeometry, LineForEachGeometry) {
  struct Case {
    pc::Geometry g;
    const char* line;
  };
  // The third case passes 32 bits: 1024 * 255 * 63 * 512 is 8,422,686,720. The last has two
  // sectors, 1,024 bytes, which round down to 0.0 MB.
  const Case cases[] = {
      {{1023, 16, 63}, " Drive : 0  BIOS CHS : 1023  16  63  =  527,966,208 bytes (528.0 MB)"},
      {{1024, 64, 63}, " Drive : 0  BIOS CHS : 1024  64  63  =  2,113,929,216 bytes (2113.9 MB)"},
      {{1024, 255, 63}, " Drive : 0  BIOS CHS : 1024  255  63  =  8,422,686,720 bytes (8422.7 MB)"},
      {{1, 2, 1}, " Drive : 0  BIOS CHS :    1   2   1  =  1,024 bytes (0.0 MB)"},
  };
  for (const Case& c : cases) {
    DisplayMachine(c.g);
    ShowDriveGeometry(0x80);
    EXPECT_EQ(ScreenText(), std::string("\n") + c.line + "\n");
  }
}

TEST(DriveGeometry, AttributesAndTrailingBlank) {
  DisplayMachine({1023, 16, 63});
  ShowDriveGeometry(0x80);
  EXPECT_TRUE(AllInAttr(" Drive : 0 ", 0x1B));
  // The searched text includes the trailing blank, so that blank must be written before the colour
  // changes.
  EXPECT_TRUE(AllInAttr(" BIOS CHS : 1023  16  63  =  527,966,208 bytes (528.0 MB) ", 0x4E));
  EXPECT_EQ(pc::TextAttr(), 0x0F);
}

TEST(PartitionTable, WorkedExampleBlock) {
  DisplayMachine({1023, 16, 63});
  PartitionRecord rec = DosRecord();
  ShowPartitionTable(0x80, rec.data());
  // The share is 1,030,113 of 1,031,184 sectors, 99.896 percent, rounded to 99.9.
  EXPECT_EQ(ScreenText(),
            "\n"
            "      Partition # : 1\n"
            "   Partition Type : 06h - DOS, Primary Partition (16-bit FAT, >32MB)\n"
            "    Active Status : YES\n"
            "        Start CHS :    0   1   1\n"
            "          End CHS : 1022  15  63\n"
            "   Sectors offset : 63\n"
            "Number of Sectors : 1,030,113  =  527,417,856 bytes (99.9% of bios)\n"
            "\n");
  EXPECT_TRUE(AllInAttr(" Partition # : 1 ", 0x5F));
  EXPECT_EQ(AttrOf("   Partition Type"), 0x0F);
  // Entry 3 is empty and skipped, so the pause that would stand before it does not happen.
  EXPECT_EQ(PauseCount(), 1u);  // the final pause only
}

TEST(PartitionTable, EmptyEntryOneAndFileMode) {
  DisplayMachine({1023, 16, 63});
  PartitionRecord empty{};
  ShowPartitionTable(0x80, empty.data());
  // On the screen the empty entry 1 follows the previous output directly.
  EXPECT_EQ(ScreenText(),
            "      Partition # : 1\n"
            "   Partition Type : 00h - Empty - Not Occupied\n"
            "    Active Status : NO\n"
            "        Start CHS :    0   0   0\n"
            "          End CHS :    0   0   0\n"
            "   Sectors offset : 0\n"
            "Number of Sectors : 0  =  0 bytes (0.0% of bios)\n"
            "\n");

  ClearScreen();
  // Set only now, because the first half expects a share of the drive's capacity.
  RunOptions.FileMode = true;
  PartitionRecord rec = DosRecord();
  ShowPartitionTable(0x80, rec.data());
  // The newline directly after "bytes" is what proves that no share was printed.
  EXPECT_NE(ScreenText().find("Number of Sectors : 1,030,113  =  527,417,856 bytes\n"), std::string::npos);
}

// A drive without geometry has no capacity: the share is left out, nothing divides by zero.
TEST(PartitionTable, NoShareWithoutCapacity) {
  DisplayMachine({1023, 16, 63});
  // Zero sectors per track make the capacity zero while the drive keeps its place in the table.
  DriveTable[0].BiosSectors = 0;
  PartitionRecord rec = DosRecord();
  ShowPartitionTable(0x80, rec.data());
  EXPECT_NE(ScreenText().find("Number of Sectors : 1,030,113  =  527,417,856 bytes\n"), std::string::npos);
  // The next check looks for the same line, so without clearing it would be met by the first
  // table's text.
  ClearScreen();
  ShowPartitionTable(0x83, rec.data());  // a drive the BIOS did not report
  EXPECT_NE(ScreenText().find("Number of Sectors : 1,030,113  =  527,417,856 bytes\n"), std::string::npos);
}

TEST(PartitionTable, SeparationAndPauses) {
  struct Case {
    uint8_t types[4];
    bool redirected;
    // A block is one P and six detail lines. A pause also leaves an empty line, so E alone does
    // not tell a pause from plain spacing; the pause count does.
    const char* headings;  // one letter per line: P heading, E empty line, - other
    size_t pauses;
  };
  const Case cases[] = {
      // Screen: a pause stands before entry 3 and after the table.
      {{6, 5, 0x83, 0x82}, false, "EP------EP------EP------EP------E", 2},
      {{6, 0, 0, 0x82}, false, "EP------EP------E", 1},
      {{6, 0, 0x83, 0}, false, "EP------EP------E", 2},
      // Redirected: empty lines only, no pause; an empty entry 1 gets its empty line.
      {{6, 5, 0x83, 0x82}, true, "EP------EP------EP------EP------", 0},
      {{0, 0, 0, 0x82}, true, "EP------EP------", 0},
      {{0, 0, 0, 0x82}, false, "P------EP------E", 1},
  };
  for (const Case& c : cases) {
    DisplayMachine({1023, 16, 63});
    // Must come before the report runs, since the table asks about redirection for each entry it
    // shows.
    if (c.redirected) pc::RedirectOutput();
    PartitionRecord rec = SignedRecord();
    for (int n = 1; n <= 4; ++n) SetEntry(rec, n, Entry{0, 1, 0, 1, c.types[n - 1], 1, 1, 1, 63, 100});
    ShowPartitionTable(0x80, rec.data());
    std::string text = c.redirected ? RedirectedText() : ScreenText();
    std::string shape;
    size_t pos = 0;
    // Reduces each line to one letter. The text must end with a newline: otherwise find returns
    // npos, end + 1 wraps to 0 and the scan starts again.
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      shape += line.empty() ? 'E' : (line.find("Partition # :") != std::string::npos ? 'P' : '-');
      pos = end + 1;
    }
    EXPECT_EQ(shape, c.headings) << text;
    EXPECT_EQ(PauseCount(), c.pauses) << text;
  }
}

TEST(PartitionTable, FieldsAboveTwoToThe31AreSigned) {
  DisplayMachine({1023, 16, 63});
  PartitionRecord rec = SignedRecord();
  // Indicator 81h is not the active value, so it must show NO. Head 255 tests the widened column,
  // and the last two fields have their top bit set.
  SetEntry(rec, 1, Entry{0x81, 0xFF, 1023, 63, 0xFF, 0xFF, 1023, 63, 0xFFFFFFFF, 0x80000000});
  pc::RedirectOutput();  // the long line is not wrapped at 80 columns
  ShowPartitionTable(0x80, rec.data());
  std::string text = RedirectedText();
  EXPECT_NE(text.find("   Partition Type : FFh - UNIX bad block table partition\n"), std::string::npos);
  EXPECT_NE(text.find("    Active Status : NO\n"), std::string::npos);
  EXPECT_NE(text.find("        Start CHS : 1023  255  63\n"), std::string::npos);
  EXPECT_NE(text.find("   Sectors offset : -1\n"), std::string::npos);
  // The count prints negative but its bytes positive: 2,147,483,648 * 512 is 1,099,511,627,776.
  // The share follows the signed count.
  EXPECT_NE(text.find("Number of Sectors : -2,147,483,648  =  1,099,511,627,776 bytes (-208254.2% of bios)\n"),
            std::string::npos)
      << text;
}

TEST(PartitionTable, TypeNamesMatchedExactly) {
  // None of these codes is listed, though some stand next to listed ones, such as 0Bh after 0Ah.
  for (int code : {0x0B, 0x0C, 0x0E, 0x0F, 0x11, 0xEE, 0xEF}) EXPECT_STREQ(PartitionTypeName(static_cast<uint8_t>(code)), "Unknown");
  // The trailing blank belongs to the name and must survive the lookup.
  EXPECT_STREQ(PartitionTypeName(0x0A), "OS/2 Boot Manager ");
  EXPECT_STREQ(PartitionTypeName(0x07), "OS/2 HPFS, Win NTFS, QNX, or Adv UNIX etc  (NTFS??" "?)");
  EXPECT_STREQ(PartitionTypeName(0x63), "UNIX - AT&T System V/386");
  int known = 0;
  for (int code = 0; code < 256; ++code)
    if (std::string(PartitionTypeName(static_cast<uint8_t>(code))) != "Unknown") ++known;
  // One for each table row. Adding or dropping a code changes this number; a second row for the
  // same code would not, because the first match wins.
  EXPECT_EQ(known, 39);
}

}  // namespace
