// The emulated DOS over host files, through the program's DOS calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "platform/api/memory.h"
#include "platform/api/registers.h"
#include "platform/bios/bios.h"
#include "platform/bios/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_volume.h"
#include "platform/host/terminal.h"
#include "platform/machine/machine.h"
#include "tests/test_machine.h"

namespace {

// Each test has a fresh temporary host directory behind names without a
// drive letter; the helpers take host paths relative to it.
class DosFiles : public ::testing::Test {
 protected:
  // The volume is installed after the new machine is made, since a DOS reset would forget it.
  void SetUp() override {
    testing_pc::NewMachine();
    volume_ = std::make_unique<pc::HostDirectoryVolume>(dir_);
    pc::SetDefaultVolume(volume_.get());
  }
  // The write limit and the read-only switch are lifted for the next test. DOS is reset while
  // volume_ still exists, because DOS holds a plain pointer to it and the fixture destroys it
  // afterwards.
  void TearDown() override {
    pc::SetDosWriteLimit(-1);
    pc::SetReadOnly(false);
    pc::ResetDos();
  }
  std::string P(const std::string& path) const { return dir_ + "/" + path; }
  mode_t Mode(const std::string& path) const {
    struct stat st {};
    // A failed stat is reported but does not stop the test; the mode is then 0 from the zeroed
    // structure.
    EXPECT_EQ(::stat(P(path).c_str(), &st), 0) << path;
    return st.st_mode;
  }
  // Asks the host for this exact spelling, so the tests on upper and lower case need a
  // case-sensitive host file system.
  bool Exists(const std::string& path) const { return ::access(P(path).c_str(), F_OK) == 0; }
  void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) const {
    testing_pc::WriteFile(P(path), bytes);
  }
  std::vector<uint8_t> ReadFile(const std::string& path) const { return testing_pc::ReadFile(P(path)); }

  std::string dir_ = testing_pc::TempDir();
  std::unique_ptr<pc::HostDirectoryVolume> volume_;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // Steps of 7 repeat only after 256 bytes, so data shifted by less than that does not compare
  // equal. Seed 3 gives 3, 10, 17 and so on.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST_F(DosFiles, CreateWriteSeekReadAndTruncate) {
  uint16_t h = 0, done = 0;
  ASSERT_EQ(pc::DosCreate("DATA.BIN", 0, h), 0);
  EXPECT_GE(h, 5);  // after the five standard handles
  std::vector<uint8_t> data = Bytes(60000, 3);  // more than one transfer area
  ASSERT_EQ(pc::DosWrite(h, data.data(), static_cast<uint16_t>(data.size()), done), 0);
  EXPECT_EQ(done, 60000);
  EXPECT_EQ(ReadFile("DATA.BIN"), data);  // on the host before the close
  uint32_t pos = 0;
  ASSERT_EQ(pc::DosSeek(h, 0, 100, pos), 0);
  EXPECT_EQ(pos, 100u);
  std::vector<uint8_t> back(60000);
  ASSERT_EQ(pc::DosRead(h, back.data(), 50, done), 0);
  EXPECT_EQ(done, 50);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 50, data.begin() + 100));
  // Origin 2 counts from the end: 60000 - 10 = 59990, which leaves 10 bytes for the next read.
  ASSERT_EQ(pc::DosSeek(h, 2, -10, pos), 0);
  EXPECT_EQ(pos, 59990u);
  ASSERT_EQ(pc::DosRead(h, back.data(), 100, done), 0);
  EXPECT_EQ(done, 10);  // the end of the file
  ASSERT_EQ(pc::DosRead(h, back.data(), 100, done), 0);
  // Reading at the end of the file is a success with nothing read, not an error.
  EXPECT_EQ(done, 0);
  // Origins run from 0 to 2.
  EXPECT_EQ(pc::DosSeek(h, 3, 0, pos), pc::kDosInvalidFunction);
  // A write of 0 bytes sets the end of the file at the position.
  ASSERT_EQ(pc::DosSeek(h, 0, 1234, pos), 0);
  // This reaches DOS because DosWrite makes its first call before it looks at the count.
  ASSERT_EQ(pc::DosWrite(h, data.data(), 0, done), 0);
  EXPECT_EQ(ReadFile("DATA.BIN").size(), 1234u);
  ASSERT_EQ(pc::DosClose(h), 0);
  EXPECT_EQ(pc::DosClose(h), pc::kDosInvalidHandle);
  // The count has to be at least 1 here: DosRead with 0 returns success without asking DOS about
  // the handle.
  EXPECT_EQ(pc::DosRead(h, back.data(), 1, done), pc::kDosInvalidHandle);
  // 77 lies beyond the twenty handles a program has, so it was never open.
  EXPECT_EQ(pc::DosWrite(77, data.data(), 1, done), pc::kDosInvalidHandle);

  // Create over an existing file empties it.
  ASSERT_EQ(pc::DosCreate("DATA.BIN", 0, h), 0);
  EXPECT_EQ(pc::DosClose(h), 0);
  EXPECT_EQ(ReadFile("DATA.BIN").size(), 0u);
}

TEST_F(DosFiles, AccessModesAreEnforced) {
  WriteFile("F.DAT", Bytes(10, 1));
  uint16_t r = 0, w = 0, done = 0;
  uint8_t buf[10];
  ASSERT_EQ(pc::DosOpen("F.DAT", pc::kOpenRead, r), 0);
  // The same file is open twice, so each handle has to carry its own access mode.
  ASSERT_EQ(pc::DosOpen("F.DAT", pc::kOpenWrite, w), 0);
  EXPECT_EQ(pc::DosWrite(r, buf, 1, done), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosRead(w, buf, 1, done), pc::kDosAccessDenied);
  std::vector<uint8_t> x = {9, 9};
  ASSERT_EQ(pc::DosWrite(w, x.data(), 2, done), 0);  // opening for writing does not truncate
  // Two bytes were written over the start, and the other eight must remain.
  EXPECT_EQ(ReadFile("F.DAT").size(), 10u);
  EXPECT_EQ(ReadFile("F.DAT")[0], 9);
  uint16_t bad = 0;
  // Access modes are 0 to 2; 3 is refused before any handle is given out.
  EXPECT_EQ(pc::DosOpen("F.DAT", 3, bad), pc::kDosInvalidAccess);
}

TEST_F(DosFiles, ErrorCodesForNamesThatDoNotResolve) {
  ASSERT_EQ(::mkdir(P("SUB").c_str(), 0755), 0);
  WriteFile("SUB/IN.TXT", Bytes(3, 0));
  WriteFile("PLAIN", Bytes(3, 0));
  uint16_t h = 0;
  uint8_t attr = 0;
  pc::DosFound found;
  struct Case {
    const char* name;
    // The DOS error expected from each call: 0 is success, 2 file not found, 3 path not found and
    // 5 access denied.
    uint16_t open, create, del, getattr;
  } cases[] = {
      {"MISSING.TXT", 2, 0, 2, 2},
      {"NODIR\\X.TXT", 3, 3, 3, 3},
      {"PLAIN\\X.TXT", 3, 3, 3, 3},  // a file used as a directory
      {"SUB\\NONE.TXT", 2, 0, 2, 2},
      {"C:X.TXT", 3, 3, 3, 3},       // no volume behind the letter
      {"Q:\\SUB\\IN.TXT", 3, 3, 3, 3},
      {"SUB", 5, 5, 5, 0},           // a directory is not a file
      {"SUB\\", 3, 3, 3, 3},
      {"", 2, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pc::DosOpen(c.name, pc::kOpenRead, h), c.open);
    EXPECT_EQ(pc::DosGetAttributes(c.name, attr), c.getattr);
    EXPECT_EQ(pc::DosDelete(c.name), c.del);
    // Create comes last because it may succeed, as for MISSING.TXT, and the calls before it expect
    // the name to be absent. The file is then removed again.
    uint16_t e = pc::DosCreate(c.name, 0, h);
    EXPECT_EQ(e, c.create);
    if (!e) {
      pc::DosClose(h);
      pc::DosDelete(c.name);
    }
  }
  EXPECT_EQ(pc::DosFindFirst("C:*.*", 0, found), pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosFindFirst("NODIR\\*.*", 0, found), pc::kDosPathNotFound);
  // The directory exists and merely holds no match, which is a different error from a missing
  // directory.
  EXPECT_EQ(pc::DosFindFirst("*.XYZ", 0, found), pc::kDosNoMoreFiles);
  EXPECT_EQ(pc::DosRename("MISSING", "OTHER"), pc::kDosFileNotFound);
  EXPECT_EQ(pc::DosRename("PLAIN", "NODIR\\OTHER"), pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosGetAttributes("SUB", attr), 0);
  EXPECT_EQ(attr, pc::kAttrDirectory);

  pc::Registers r;
  // A function number that DOS does not answer. No wrapper sends one, so the interrupt is raised
  // directly.
  r.ax = 0x9900;
  pc::Interrupt(0x21, r);
  EXPECT_TRUE(pc::CarrySet(r));
  EXPECT_EQ(r.ax, pc::kDosInvalidFunction);
}

TEST_F(DosFiles, NamesAreFoundWhateverTheirCase) {
  ASSERT_EQ(::mkdir(P("Sub").c_str(), 0755), 0);
  WriteFile("Sub/Inner.Dat", {1});
  WriteFile("mixed.Txt", {2});
  uint16_t h = 0, done = 0;
  uint8_t b = 0;
  // Both kinds of slash separate directories, and "." and ".." are resolved on the way; all four
  // spellings lead to the same byte.
  for (const char* name : {"SUB\\INNER.DAT", "sub/inner.dat", "Sub\\Inner.Dat", ".\\SUB\\..\\SUB\\INNER.DAT"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(pc::DosOpen(name, pc::kOpenRead, h), 0);
    ASSERT_EQ(pc::DosRead(h, &b, 1, done), 0);
    EXPECT_EQ(b, 1);
    pc::DosClose(h);
  }
  // Create over a name that differs only in case replaces that file.
  ASSERT_EQ(pc::DosCreate("MIXED.TXT", 0, h), 0);
  pc::DosClose(h);
  // The old spelling stays on the host; a second file in upper case would leave two files behind
  // one DOS name.
  EXPECT_TRUE(Exists("mixed.Txt"));
  EXPECT_FALSE(Exists("MIXED.TXT"));
  EXPECT_EQ(ReadFile("mixed.Txt").size(), 0u);
  // A new file is named in upper case, as DOS stores names.
  ASSERT_EQ(pc::DosCreate("NewOne.Txt", 0, h), 0);
  pc::DosClose(h);
  EXPECT_TRUE(Exists("NEWONE.TXT"));
  EXPECT_FALSE(Exists("NewOne.Txt"));

  // An exact match wins over one that differs in case.
  WriteFile("two.dat", {10});
  WriteFile("TWO.DAT", {20});
  WriteFile("Two.dat", {30});
  // The last name matches none of the three exactly, and then the upper-case file is taken, hence
  // 20.
  struct { const char* name; uint8_t content; } cases[] = {{"two.dat", 10}, {"TWO.DAT", 20}, {"Two.dat", 30}, {"tWo.DaT", 20}};
  for (const auto& c : cases) {
    ASSERT_EQ(pc::DosOpen(c.name, pc::kOpenRead, h), 0);
    ASSERT_EQ(pc::DosRead(h, &b, 1, done), 0);
    EXPECT_EQ(b, c.content) << c.name;
    pc::DosClose(h);
  }
  // The file was stored as NEWONE.TXT, so delete has to ignore case as well.
  ASSERT_EQ(pc::DosDelete("newone.txt"), 0);
  EXPECT_FALSE(Exists("NEWONE.TXT"));
}

TEST_F(DosFiles, HostWriteBitIsTheReadOnlyAttribute) {
  WriteFile("RO.DAT", Bytes(4, 0));
  // Mode 0444 has no write bit for anyone.
  ASSERT_EQ(::chmod(P("RO.DAT").c_str(), 0444), 0);
  uint8_t attr = 0;
  ASSERT_EQ(pc::DosGetAttributes("RO.DAT", attr), 0);
  EXPECT_EQ(attr & pc::kAttrReadOnly, pc::kAttrReadOnly);
  uint16_t h = 0;
  EXPECT_EQ(pc::DosOpen("RO.DAT", pc::kOpenReadWrite, h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosOpen("RO.DAT", pc::kOpenWrite, h), pc::kDosAccessDenied);
  // The lower-case name must still find the read-only file; otherwise create would make a second
  // one beside it.
  EXPECT_EQ(pc::DosCreate("ro.dat", 0, h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosDelete("RO.DAT"), pc::kDosAccessDenied);
  ASSERT_EQ(pc::DosOpen("RO.DAT", pc::kOpenRead, h), 0);
  pc::DosClose(h);
  EXPECT_EQ(ReadFile("RO.DAT").size(), 4u);  // untouched by the refused create

  // Setting the attributes moves the host write bit.
  ASSERT_EQ(pc::DosSetAttributes("RO.DAT", pc::kAttrArchive), 0);
  // The new attributes replace the old ones. Read-only is missing from them, so the owner may
  // write again.
  EXPECT_TRUE(Mode("RO.DAT") & S_IWUSR);
  ASSERT_EQ(pc::DosOpen("RO.DAT", pc::kOpenReadWrite, h), 0);
  pc::DosClose(h);
  ASSERT_EQ(pc::DosSetAttributes("RO.DAT", pc::kAttrReadOnly | pc::kAttrHidden | pc::kAttrSystem), 0);
  // Read-only clears the write bit for owner, group and others alike.
  EXPECT_FALSE(Mode("RO.DAT") & (S_IWUSR | S_IWGRP | S_IWOTH));
  ASSERT_EQ(pc::DosGetAttributes("ro.dat", attr), 0);
  // Hidden and system come back too, though host permission bits have no place for them. Archive
  // is gone because this call did not name it.
  EXPECT_EQ(attr, pc::kAttrReadOnly | pc::kAttrHidden | pc::kAttrSystem);
  // The directory attribute cannot be given to a file.
  EXPECT_EQ(pc::DosSetAttributes("RO.DAT", pc::kAttrDirectory), pc::kDosAccessDenied);

  // Created read-only: the new handle still writes, the file is read-only after.
  uint16_t done = 0;
  ASSERT_EQ(pc::DosCreate("NEWRO.DAT", pc::kAttrReadOnly, h), 0);
  std::vector<uint8_t> data = Bytes(5, 0);
  ASSERT_EQ(pc::DosWrite(h, data.data(), 5, done), 0);
  EXPECT_EQ(done, 5);
  pc::DosClose(h);
  EXPECT_FALSE(Mode("NEWRO.DAT") & S_IWUSR);
  ASSERT_EQ(pc::DosGetAttributes("NEWRO.DAT", attr), 0);
  // Create adds the archive attribute to the one asked for.
  EXPECT_EQ(attr, pc::kAttrReadOnly | pc::kAttrArchive);
}

TEST_F(DosFiles, FindFirstAndNextFollowTheAttributeMask) {
  WriteFile("A.MBR", Bytes(512, 0));
  WriteFile("b.mbr", Bytes(7, 0));
  WriteFile("C.TXT", {});
  WriteFile("NOEXT", {});
  WriteFile("HID.MBR", {});
  WriteFile("longfilename.mbr", {});  // no 8.3 form: not seen
  ASSERT_EQ(::mkdir(P("SUBDIR.MBR").c_str(), 0755), 0);
  ASSERT_EQ(pc::DosSetAttributes("HID.MBR", pc::kAttrHidden), 0);
  // A known local time: 17 May 1996 13:45:30.
  struct tm tm {};
  // The years of struct tm count from 1900 and its months from 0, so 96 and 4 mean May 1996.
  tm.tm_year = 96;
  tm.tm_mon = 4;
  tm.tm_mday = 17;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 30;
  // -1 leaves it to mktime to work out whether summer time applies, so the local hour stays 13 in
  // any time zone.
  tm.tm_isdst = -1;
  // The first entry is the access time, left as it is; the second is the modification time, which
  // DOS reports.
  timespec times[2] = {{0, UTIME_OMIT}, {mktime(&tm), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("A.MBR").c_str(), times, 0), 0);

  // Walks one search to its end and joins the names with a blank after each. The strings expected
  // below therefore fix the order as well as the selection.
  auto list = [](const char* pattern, uint8_t mask) {
    std::string names;
    pc::DosFound f;
    uint16_t e = pc::DosFindFirst(pattern, mask, f);
    while (e == 0) {
      names += f.name + " ";
      e = pc::DosFindNext(f);
    }
    EXPECT_EQ(e, pc::kDosNoMoreFiles);
    EXPECT_EQ(pc::DosFindNext(f), pc::kDosNoMoreFiles);  // stays at the end
    return names;
  };
  // b.mbr is reported in upper case. HID.MBR and the directory are left out because the mask does
  // not ask for them.
  EXPECT_EQ(list("*.MBR", 0), "A.MBR B.MBR ");
  // Read-only and archive in the mask neither add nor remove anything: ordinary files are listed
  // in any case.
  EXPECT_EQ(list("*.*", pc::kAttrReadOnly | pc::kAttrArchive), "A.MBR B.MBR C.TXT NOEXT ");
  EXPECT_EQ(list("*.MBR", pc::kAttrHidden), "A.MBR B.MBR HID.MBR ");
  // The directory bit adds directories to the files rather than selecting them alone.
  EXPECT_EQ(list("*.MBR", pc::kAttrDirectory), "A.MBR B.MBR SUBDIR.MBR ");
  EXPECT_EQ(list("*.MBR", pc::kAttrDirectory | pc::kAttrHidden | pc::kAttrSystem), "A.MBR B.MBR HID.MBR SUBDIR.MBR ");
  // Without a dot the extension of the pattern is blank, so only a name without an extension fits.
  EXPECT_EQ(list("*", 0), "NOEXT ");
  // The base is one '?' and seven blanks, so NOEXT fails at its second character.
  EXPECT_EQ(list("?.*", 0), "A.MBR B.MBR C.TXT ");
  EXPECT_EQ(list("b.MBR", 0), "B.MBR ");
  EXPECT_EQ(list("*.*", pc::kAttrVolume), "");  // the label only; the host directory has none

  pc::DosFound f;
  ASSERT_EQ(pc::DosFindFirst("A.*", 0, f), 0);
  EXPECT_EQ(f.name, "A.MBR");
  EXPECT_EQ(f.size, 512u);
  EXPECT_EQ(f.attr, pc::kAttrArchive);
  // DOS keeps the seconds in units of two, so 30 is stored as 15. The whole word is 6DAFh.
  EXPECT_EQ(f.time, (13 << 11) | (45 << 5) | 15);
  // Years count from 1980, so 1996 is 16. The whole word is 20B1h.
  EXPECT_EQ(f.date, (16 << 9) | (5 << 5) | 17);
  ASSERT_EQ(pc::DosFindFirst("SUBDIR.*", pc::kAttrDirectory, f), 0);
  EXPECT_EQ(f.attr, pc::kAttrDirectory);

  // The search lives in the DTA: 21/2F tells where it is.
  pc::Registers r;
  r.ax = 0x2F00;
  pc::Interrupt(0x21, r);
  // DosFindFirst moved the transfer area here before it searched.
  EXPECT_EQ(pc::LinearOf(r.es, r.bx), pc::kDtaArea);
}

TEST_F(DosFiles, FindFirstListsANameOnceAndPrefersItsUpperCaseFile) {
  // Five host files share two DOS names. Each has its own size, so the size tells which file was
  // picked.
  WriteFile("save.mbr", Bytes(2, 0));
  WriteFile("SAVE.MBR", Bytes(1, 0));
  WriteFile("Save.Mbr", Bytes(3, 0));
  WriteFile("Other.mbr", Bytes(4, 0));
  WriteFile("oTHER.MBR", Bytes(5, 0));
  std::vector<std::pair<std::string, uint32_t>> seen;
  pc::DosFound f;
  for (uint16_t e = pc::DosFindFirst("*.MBR", 0, f); e == 0; e = pc::DosFindNext(f)) seen.push_back({f.name, f.size});
  // The upper-case file stands for its name; without one, the first by name.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{{"OTHER.MBR", 4}, {"SAVE.MBR", 1}}));
}

TEST_F(DosFiles, FileDateAndTimeRoundTrip) {
  uint16_t h = 0, t = 0, d = 0;
  ASSERT_EQ(pc::DosCreate("T.DAT", 0, h), 0);
  // 21 stands for 42 seconds and 12 for 1992. An odd second could not survive the trip, as the
  // unit is two seconds.
  uint16_t want_time = (9 << 11) | (5 << 5) | 21, want_date = (12 << 9) | (2 << 5) | 29;  // 29 Feb 1992 09:05:42
  ASSERT_EQ(pc::DosSetFileTime(h, want_time, want_date), 0);
  ASSERT_EQ(pc::DosGetFileTime(h, t, d), 0);
  EXPECT_EQ(t, want_time);
  EXPECT_EQ(d, want_date);
  ASSERT_EQ(pc::DosClose(h), 0);
  struct stat st {};
  ASSERT_EQ(::stat(P("T.DAT").c_str(), &st), 0);
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  // The date set through the handle must outlast the close, and the host must see it as the same
  // local time.
  EXPECT_EQ(tm.tm_year, 92);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 29);
  EXPECT_EQ(tm.tm_hour, 9);
  EXPECT_EQ(tm.tm_sec, 42);
  EXPECT_EQ(pc::DosGetFileTime(h, t, d), pc::kDosInvalidHandle);
}

TEST_F(DosFiles, RenameRefusesAnExistingName) {
  WriteFile("OLD.MBR", {1});
  WriteFile("taken.mbr", {2});
  // The two spellings differ in case, so a check for the exact host name would miss the clash.
  EXPECT_EQ(pc::DosRename("OLD.MBR", "TAKEN.MBR"), pc::kDosAccessDenied);
  EXPECT_EQ(ReadFile("OLD.MBR"), std::vector<uint8_t>{1});
  EXPECT_EQ(ReadFile("taken.mbr"), std::vector<uint8_t>{2});
  ASSERT_EQ(::mkdir(P("SUB").c_str(), 0755), 0);
  // A rename can move a file to another directory of the same volume; the new name is stored in
  // upper case.
  ASSERT_EQ(pc::DosRename("old.mbr", "SUB\\New.Mbr"), 0);
  EXPECT_FALSE(Exists("OLD.MBR"));
  EXPECT_EQ(ReadFile("SUB/NEW.MBR"), std::vector<uint8_t>{1});
  // No volume stands behind Q:, so its path fails. The A: case below expects the separate error
  // for a rename across devices.
  EXPECT_EQ(pc::DosRename("TAKEN.MBR", "Q:TAKEN.MBR"), pc::kDosPathNotFound);
  EXPECT_EQ(pc::DosRename("TAKEN.MBR", "A:TAKEN.MBR"), pc::kDosNotSameDevice);
}

TEST_F(DosFiles, TemporaryFilesAndReplacingRename) {
  // 21/5A makes a new name in the directory asked for.
  ASSERT_EQ(::mkdir(P("SUB").c_str(), 0755), 0);
  uint16_t h = 0, done = 0;
  std::string here, there;
  // An empty path asks for the current directory, so the name comes back without one and is 8
  // characters long.
  ASSERT_EQ(pc::DosCreateTemp("", 0, h, here), 0);
  ASSERT_EQ(pc::DosWrite(h, "new", 3, done), 0);
  pc::DosClose(h);
  ASSERT_EQ(pc::DosCreateTemp("SUB\\", 0, h, there), 0);
  pc::DosClose(h);
  EXPECT_EQ(here.size(), 8u);
  // The path given is kept in front of the new name, so the result can be passed straight to
  // another call.
  EXPECT_EQ(there.substr(0, 4), "SUB\\");
  EXPECT_NE(here, there.substr(4));
  EXPECT_TRUE(Exists("SUB/" + there.substr(4)));
  EXPECT_EQ(pc::DosCreateTemp("NODIR\\", 0, h, there), pc::kDosPathNotFound);

  // AL = 01h replaces a file under the new name; a plain rename does not.
  WriteFile("REC.MBR", {1});
  // The refusal leaves the temporary file in place, which the replacing call below needs.
  EXPECT_EQ(pc::DosRename(here, "REC.MBR"), pc::kDosAccessDenied);
  ASSERT_EQ(pc::DosReplace(here, "rec.mbr"), 0);
  EXPECT_EQ(ReadFile("REC.MBR"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_FALSE(Exists(here));
  // Not over a read-only file, a directory or a FIFO.
  WriteFile("RO.MBR", {2});
  ASSERT_EQ(::chmod(P("RO.MBR").c_str(), 0444), 0);
  ASSERT_EQ(::mkfifo(P("FIFO.MBR").c_str(), 0644), 0);
  // Each of these calls has to fail without moving REC.MBR, or the next round would have no
  // source.
  for (const char* target : {"RO.MBR", "SUB", "FIFO.MBR"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(pc::DosReplace("REC.MBR", target), pc::kDosAccessDenied);
  }
  EXPECT_EQ(ReadFile("RO.MBR"), std::vector<uint8_t>{2});
  pc::SetReadOnly(true);
  // Making a temporary file counts as writing, so a read-only machine refuses it.
  EXPECT_EQ(pc::DosCreateTemp("", 0, h, here), pc::kDosAccessDenied);
}

TEST_F(DosFiles, SpecialFilesAreNoFiles) {
  ASSERT_EQ(::mkfifo(P("PIPE.MBR").c_str(), 0644), 0);
  uint16_t h = 0;
  uint8_t attr = 0;
  // Nothing waits on the FIFO, and nothing goes through or over it.
  EXPECT_EQ(pc::DosOpen("PIPE.MBR", pc::kOpenRead, h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosOpen("PIPE.MBR", pc::kOpenReadWrite, h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosCreate("PIPE.MBR", 0, h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosGetAttributes("PIPE.MBR", attr), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosDelete("PIPE.MBR"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosRename("PIPE.MBR", "OTHER.MBR"), pc::kDosAccessDenied);
  struct stat st {};
  ASSERT_EQ(::stat(P("PIPE.MBR").c_str(), &st), 0);
  // The name must still be the FIFO itself, not a regular file put in its place by the create.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(DosFiles, FullDiskGivesAShortCount) {
  uint16_t h = 0, done = 0;
  ASSERT_EQ(pc::DosCreate("FULL.DAT", 0, h), 0);
  pc::SetDosWriteLimit(300);
  std::vector<uint8_t> data = Bytes(512, 5);
  // The call succeeds although only part of the data fits; the shortfall shows in done alone.
  ASSERT_EQ(pc::DosWrite(h, data.data(), 512, done), 0);
  EXPECT_EQ(done, 300);
  ASSERT_EQ(pc::DosWrite(h, data.data(), 512, done), 0);
  // The first write used up all 300 bytes, so nothing more goes in, and that is still no error.
  EXPECT_EQ(done, 0);
  pc::DosClose(h);
  std::vector<uint8_t> on_disk = ReadFile("FULL.DAT");
  ASSERT_EQ(on_disk.size(), 300u);
  // The comparison covers the 300 bytes on disk, which must be the first 300 of the data.
  EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.end(), data.begin()));
}

TEST_F(DosFiles, ReadOnlyMachineWritesNothing) {
  WriteFile("KEEP.DAT", Bytes(8, 1));
  pc::SetReadOnly(true);
  uint16_t h = 0, done = 0;
  EXPECT_EQ(pc::DosCreate("NEW.DAT", 0, h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosDelete("KEEP.DAT"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosRename("KEEP.DAT", "OTHER.DAT"), pc::kDosAccessDenied);
  EXPECT_EQ(pc::DosSetAttributes("KEEP.DAT", pc::kAttrReadOnly), pc::kDosAccessDenied);
  ASSERT_EQ(pc::DosOpen("KEEP.DAT", pc::kOpenReadWrite, h), 0);  // a saved record still loads
  uint8_t buf[8];
  ASSERT_EQ(pc::DosRead(h, buf, 8, done), 0);
  EXPECT_EQ(done, 8);
  EXPECT_EQ(pc::DosWrite(h, buf, 8, done), pc::kDosAccessDenied);
  // A write of 0 bytes would move the end of the file, so it counts as a change and is refused
  // too.
  EXPECT_EQ(pc::DosWrite(h, buf, 0, done), pc::kDosAccessDenied);
  // 21h is a valid date, 1 January 1980 (month 1 << 5 | day 1), so the refusal is not about the
  // value.
  EXPECT_EQ(pc::DosSetFileTime(h, 0, 0x21), pc::kDosAccessDenied);
  pc::DosClose(h);
  EXPECT_FALSE(Exists("NEW.DAT"));
  EXPECT_FALSE(Exists("OTHER.DAT"));
  EXPECT_EQ(ReadFile("KEEP.DAT"), Bytes(8, 1));
  // The refused DosSetAttributes must not have cleared the write bit.
  EXPECT_TRUE(Mode("KEEP.DAT") & S_IWUSR);
}

TEST_F(DosFiles, TwentyHandlesIncludingTheStandardFive) {
  WriteFile("F", {});
  std::vector<uint16_t> handles;
  uint16_t h = 0, e = 0;
  while ((e = pc::DosOpen("F", pc::kOpenRead, h)) == 0) handles.push_back(h);
  EXPECT_EQ(e, pc::kDosTooManyFiles);
  // Twenty handles less the five standard ones.
  EXPECT_EQ(handles.size(), 15u);
  EXPECT_EQ(pc::DosCreate("G", 0, h), pc::kDosTooManyFiles);
  // Create must find a free handle before it touches the host, or an empty G would be left behind.
  EXPECT_FALSE(Exists("G"));
  ASSERT_EQ(pc::DosClose(handles[3]), 0);
  ASSERT_EQ(pc::DosOpen("F", pc::kOpenRead, h), 0);
  EXPECT_EQ(h, handles[3]);  // the lowest free handle
  pc::ResetDos();            // a new machine closes them all
  // The reset also forgot the default volume, so it has to be set again before F can be found.
  pc::SetDefaultVolume(volume_.get());
  ASSERT_EQ(pc::DosOpen("F", pc::kOpenRead, h), 0);
  EXPECT_EQ(h, 5);
}

TEST(DosInput, FlushDiscardsTypeAheadButNotScriptedKeys) {
  testing_pc::NewMachine();
  pc::ScriptKeys("xy");
  ASSERT_TRUE(pc::KeyPressed());  // 'x' from the script now waits in the BIOS buffer
  pc::TypeAhead('a');
  pc::TypeAhead('b');
  // Only 'a' and 'b' go. The scripted 'x' stays although it already sits in the same buffer, and
  // 'y' is still in the script.
  pc::DosFlushInput();
  EXPECT_EQ(pc::ReadKey(), 'x');
  pc::TypeAhead('c');
  pc::DosFlushInput();
  EXPECT_EQ(pc::ReadKey(), 'y');

  // From a live terminal every byte already sent is type-ahead.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  testing_pc::NewMachine();
  // The read end of a pipe plays the terminal, so the test decides exactly which bytes have been
  // sent.
  pc::UseTerminalKeyboard(fds[0]);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  // Looking for a key may already take a byte out of the pipe, so the flush has to drop what was
  // taken as well as what still waits.
  ASSERT_TRUE(pc::KeyPressed());
  pc::DosFlushInput();
  ASSERT_EQ(::write(fds[1], "q", 1), 1);
  // 'q' was sent after the flush. Any other key here would be a leftover of "abc".
  EXPECT_EQ(pc::ReadKey(), 'q');
  ::close(fds[0]);
  ::close(fds[1]);
  // The machine above reads its keyboard from a descriptor that is now closed, so a new one takes
  // its place.
  testing_pc::NewMachine();
}

TEST(Multiplex, AnswersAsAWindowsDosBox) {
  struct Case {
    // The AX sent, then the AX, BX and CX expected back. 1111h and 2222h are the values put in
    // before the call, so they mean the register was left alone.
    bool windows;
    int mode;
    uint16_t in, ax, bx, cx;
  } cases[] = {
      {false, 3, 0x4680, 0x4680, 0x1111, 0x2222},
      {false, 3, 0x1600, 0x1600, 0x1111, 0x2222},
      {false, 3, 0x160A, 0x160A, 0x1111, 0x2222},
      {true, 2, 0x4680, 0x0000, 0x1111, 0x2222},
      {true, 2, 0x1600, 0x1600, 0x1111, 0x2222},  // AL = 00h: no enhanced mode
      {true, 2, 0x160A, 0x0000, 0x030A, 0x0002},
      {true, 3, 0x4680, 0x4680, 0x1111, 0x2222},
      {true, 3, 0x1600, 0x0A03, 0x1111, 0x2222},
      {true, 3, 0x160A, 0x0000, 0x030A, 0x0003},
      {true, 3, 0x1234, 0x1234, 0x1111, 0x2222},
  };
  for (const Case& c : cases) {
    // Each case gets its own machine, so no setting carries over from the one before.
    testing_pc::NewMachine();
    pc::Environment& env = pc::MachineEnvironment();
    env.windows = c.windows;
    env.windows_major = 3;
    // With version 3.10, 1600h answers 0A03h, the major number in AL and the minor in AH. 160Ah
    // has them the other way round, BX = 030Ah, and puts the mode in CX.
    env.windows_minor = 10;
    env.windows_mode = c.mode;
    pc::Registers r;
    r.ax = c.in;
    r.bx = 0x1111;
    r.cx = 0x2222;
    pc::Interrupt(0x2F, r);
    EXPECT_EQ(r.ax, c.ax) << std::hex << c.in << " mode " << c.mode;
    EXPECT_EQ(r.bx, c.bx) << std::hex << c.in;
    EXPECT_EQ(r.cx, c.cx) << std::hex << c.in;
  }
}

}  // namespace
