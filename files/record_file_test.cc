// Dump and load of the saved partition record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/record_file.h"
#include "platform/api/dos.h"
#include "platform/api/program.h"
#include "platform/bios/bios.h"
#include "platform/bios/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/memory_volume.h"
#include "platform/dos/program.h"
#include "platform/host/terminal.h"
#include "platform/machine/machine.h"
#include "run/run_state.h"
#include "tests/test_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Record(uint8_t fill) {
  Bytes b(512, fill);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// Each test has a fresh in-memory volume behind names without a drive letter.
class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_pc::NewMachine();
    testing_pc::ResetProgramState();
    pc::SetDefaultVolume(&volume_);
  }
  void TearDown() override {
    pc::SetDosWriteLimit(-1);
    pc::SetReadOnly(false);
    FreeSectorBuffer();
    pc::ResetDos();
  }
  Bytes ReadFile(const std::string& name) const { return volume_.Contents(name).value_or(Bytes{}); }
  void WriteFile(const std::string& name, Bytes bytes) { volume_.PutFile(name, std::move(bytes)); }
  bool Exists(const std::string& name) const { return volume_.Exists(name); }
  // Files of the volume's root, as DOS lists them.
  int FileCount() {
    int n = 0;
    Run("", [&] {
      pc::DosFound found;
      for (uint16_t e = pc::DosFindFirst("*.*", 0, found); e == 0; e = pc::DosFindNext(found)) ++n;
    });
    return n;
  }

  // Runs `body` as the program with `keys` typed; returns the exit code.
  int Run(const std::string& keys, const std::function<void()>& body) {
    pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
    pc::ScriptKeys(keys);
    return pc::RunProgram([&] { body(); return 0; }, {});
  }
  // Dumps `record` from the sector buffer, as the main program does.
  int Dump(const Bytes& record, const std::string& name, bool askRename, const std::string& keys) {
    return Run(keys, [&] {
      if (!SectorBuffer) {
        ASSERT_TRUE(AllocateSectorBuffer());
      }
      std::memcpy(SectorBuffer, record.data(), 512);
      DumpPartitionRecord(name, askRename);
    });
  }
  pc::MemoryVolume volume_;
};

TEST_F(RecordFile, EachDumpKeepsOneBackup) {
  ASSERT_EQ(Dump(Record(1), "PIRKEL.MBR", false, "\r"), 0);
  EXPECT_EQ(ReadFile("PIRKEL.MBR"), Record(1));
  EXPECT_FALSE(Exists("PIRKEL.BAK"));
  ASSERT_EQ(Dump(Record(2), "PIRKEL.MBR", false, "\r"), 0);
  EXPECT_EQ(ReadFile("PIRKEL.MBR"), Record(2));
  EXPECT_EQ(ReadFile("PIRKEL.BAK"), Record(1));
  ASSERT_EQ(Dump(Record(3), "PIRKEL.MBR", false, "\r"), 0);
  EXPECT_EQ(ReadFile("PIRKEL.MBR"), Record(3));
  EXPECT_EQ(ReadFile("PIRKEL.BAK"), Record(2));
  EXPECT_EQ(testing_pc::ScreenText().find("Error"), std::string::npos);

  // The backup of a file in another directory goes to the current one.
  volume_.MakeDirectory("SUB");
  ASSERT_EQ(Dump(Record(4), "SUB\\OLD0MBR.MBR", false, "\r"), 0);
  ASSERT_EQ(Dump(Record(5), "SUB\\OLD0MBR.MBR", false, "\r"), 0);
  EXPECT_EQ(ReadFile("SUB\\OLD0MBR.MBR"), Record(5));
  EXPECT_EQ(ReadFile("OLD0MBR.BAK"), Record(4));
}

TEST_F(RecordFile, ABackupAloneIsLeftAlone) {
  WriteFile("PIRKEL.BAK", Record(9));
  ASSERT_EQ(Dump(Record(1), "PIRKEL.MBR", false, "\r"), 0);
  EXPECT_EQ(ReadFile("PIRKEL.MBR"), Record(1));
  EXPECT_EQ(ReadFile("PIRKEL.BAK"), Record(9));
}

TEST_F(RecordFile, FailedWriteLeavesTheOldFilesAsTheyWere) {
  WriteFile("PIRKEL.MBR", Record(1));
  pc::SetDosWriteLimit(100);
  ASSERT_EQ(Dump(Record(2), "PIRKEL.MBR", true, "\rMYDISK\r"), 0);  // the run goes on
  EXPECT_NE(testing_pc::ScreenText().find("\nError writing PIRKEL.MBR\n"), std::string::npos) << testing_pc::ScreenText();
  EXPECT_EQ(ReadFile("PIRKEL.MBR"), Record(1));
  EXPECT_FALSE(Exists("PIRKEL.BAK"));
  EXPECT_FALSE(Exists("MYDISK.MBR"));  // no rename offer after a failure
  EXPECT_EQ(testing_pc::ScreenText().find("Enter a save file name"), std::string::npos);
  EXPECT_EQ(FileCount(), 1);  // no temporary file left behind
}

TEST_F(RecordFile, FailuresBeforeTheWrite) {
  // The name is a directory: it cannot be created.
  volume_.MakeDirectory("PIRKEL.MBR");
  ASSERT_EQ(Dump(Record(1), "PIRKEL.MBR", false, "\r"), 0);
  EXPECT_NE(testing_pc::ScreenText().find("\nError opening PIRKEL.MBR\n"), std::string::npos) << testing_pc::ScreenText();
  volume_.Remove("PIRKEL.MBR");

  // An old backup that cannot be deleted: nothing is written.
  WriteFile("PIRKEL.MBR", Record(1));
  volume_.PutFile("PIRKEL.BAK", Record(9), pc::kAttrReadOnly);
  ASSERT_EQ(Dump(Record(2), "PIRKEL.MBR", false, "\r"), 0);
  EXPECT_NE(testing_pc::ScreenText().find("\nError deleting old backup filename PIRKEL.BAK\n"), std::string::npos) << testing_pc::ScreenText();
  EXPECT_EQ(ReadFile("PIRKEL.MBR"), Record(1));
  EXPECT_EQ(ReadFile("PIRKEL.BAK"), Record(9));

  // A read-only dump is not replaced; a read-only machine writes nothing.
  volume_.Remove("PIRKEL.BAK");
  volume_.PutFile("PIRKEL.MBR", Record(1), pc::kAttrReadOnly);
  EXPECT_EQ(Dump(Record(2), "PIRKEL.MBR", false, "\r"), 0);
  EXPECT_NE(testing_pc::ScreenText().find("\nError opening PIRKEL.MBR\n"), std::string::npos) << testing_pc::ScreenText();
  WriteFile("PIRKEL.MBR", Record(1));
  pc::SetReadOnly(true);
  EXPECT_EQ(Dump(Record(2), "PIRKEL.MBR", false, "\r"), 0);
  EXPECT_NE(testing_pc::ScreenText().find("\nError opening PIRKEL.MBR\n"), std::string::npos) << testing_pc::ScreenText();
  pc::SetReadOnly(false);
  EXPECT_EQ(ReadFile("PIRKEL.MBR"), Record(1));
  EXPECT_FALSE(Exists("PIRKEL.BAK"));
  EXPECT_EQ(FileCount(), 1);
}

TEST_F(RecordFile, RenameOffer) {
  const std::string prompt = "Enter a save file name for the Partition Record data: ";
  // MYDISK: the dump is renamed.
  ASSERT_EQ(Dump(Record(1), "PIRKEL.MBR", true, "\rMYDISK\r"), 0);
  EXPECT_EQ(ReadFile("MYDISK.MBR"), Record(1));
  EXPECT_FALSE(Exists("PIRKEL.MBR"));
  EXPECT_NE(testing_pc::ScreenText().find("\n" + prompt + "MYDISK\n"), std::string::npos) << testing_pc::ScreenText();

  // At most 8 characters; an empty answer keeps the name.
  ASSERT_EQ(Dump(Record(2), "PIRKEL.MBR", true, "\rABCDEFGHIJ\r"), 0);
  EXPECT_EQ(ReadFile("ABCDEFGH.MBR"), Record(2));
  ASSERT_EQ(Dump(Record(3), "PIRKEL.MBR", true, "\r\r"), 0);
  EXPECT_EQ(ReadFile("PIRKEL.MBR"), Record(3));

  // A name that exists: the problem report, Enter, and the prompt again.
  ASSERT_EQ(Dump(Record(4), "PIRKEL.MBR", true, "\rmydisk\rx\rOTHER\r"), 0);
  EXPECT_EQ(ReadFile("MYDISK.MBR"), Record(1));
  EXPECT_EQ(ReadFile("OTHER.MBR"), Record(4));
  EXPECT_EQ(ReadFile("PIRKEL.BAK"), Record(3));
  const std::string problem = "\n" + prompt + "mydisk\n\n Problem using the name: mydisk.MBR\n\n"
                              " The name probably already exists. Please choose a different name.\n\n"
                              " Press Enter when ready.\nx\n";
  std::string screen = testing_pc::ScreenText();
  size_t at = screen.find(problem);
  ASSERT_NE(at, std::string::npos) << screen;
  // After the screen is cleared the prompt comes again, then a line break ends the offer.
  EXPECT_EQ(screen.substr(at + problem.size()), "\n" + prompt + "OTHER\n") << screen;
}

TEST_F(RecordFile, LoadReadsTheFirst512Bytes) {
  Bytes big = Record(7);
  big.resize(1024, 0xEE);
  WriteFile("BIG.MBR", big);
  RunOptions.RecordFileName = "BIG.MBR";
  uint32_t heap = pc::HeapLargestFree();
  ASSERT_EQ(Run("", [] { LoadPartitionRecord(); }), 0);
  ASSERT_NE(SectorBuffer, nullptr);
  EXPECT_EQ(Bytes(SectorBuffer, SectorBuffer + 512), Record(7));
  EXPECT_EQ(pc::HeapLargestFree(), heap - 512);
  EXPECT_EQ(testing_pc::ScreenText(), "");
}

TEST_F(RecordFile, LoadFailuresEndTheRun) {
  WriteFile("SHORT.MBR", Bytes(511, 1));
  volume_.PutFile("RO.MBR", Record(1), pc::kAttrReadOnly);
  struct Case {
    const char* name;
    const char* says;
  } cases[] = {
      {"SHORT.MBR", "Error reading SHORT.MBR\n"},
      {"RO.MBR", "File error of some kind.\n"},  // the open asks for read/write access
      {"NONE.MBR", "Cannot find file: NONE.MBR\n"},
      {"NODIR\\X.MBR", "File error of some kind.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions.RecordFileName = c.name;
    uint32_t heap = pc::HeapLargestFree();
    EXPECT_EQ(Run("", [] { LoadPartitionRecord(); }), 1);
    EXPECT_EQ(testing_pc::ScreenText(), c.says);
    EXPECT_EQ(SectorBuffer, nullptr);
    EXPECT_EQ(pc::HeapLargestFree(), heap);
  }
}

TEST_F(RecordFile, FileModeThroughTheProgram) {
  // The name as typed after the slash, upper-cased.
  testing_pc::RunResult r = testing_pc::RunPirkel({"/missing.mbr"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.screen.find("\nCannot find file: MISSING.MBR\n"), std::string::npos) << r.screen;

  // Too little memory for the buffer: the quiet end.
  WriteFile("GOOD.MBR", Record(1));
  pc::SetHeapFree(511);
  r = testing_pc::RunPirkel({"/good.mbr"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.screen, "     Pirkel v1.20 - Partition Record display and maintenance\nRun under DOS v6.22\n\n");
  EXPECT_EQ(pc::HeapLargestFree(), 511u);
}

TEST_F(RecordFile, FileExistsCountsFilesOnly) {
  WriteFile("EZ.EXE", {});
  WriteFile("HIDDEN.SYS", {});
  volume_.MakeDirectory("ADIR");
  Run("", [] {
    ASSERT_EQ(pc::DosSetAttributes("HIDDEN.SYS", pc::kAttrHidden | pc::kAttrSystem | pc::kAttrReadOnly), 0);
  });
  EXPECT_TRUE(FileExists("EZ.EXE"));
  EXPECT_TRUE(FileExists("ez.exe"));
  EXPECT_TRUE(FileExists("HIDDEN.SYS"));
  EXPECT_FALSE(FileExists("ADIR"));
  EXPECT_FALSE(FileExists("NONE"));
  EXPECT_FALSE(FileExists("A:EZ.EXE"));
}

}  // namespace
