// The FAT volume layer against the system's FAT tools: it reads what mtools
// wrote, and what it writes passes fsck.fat and reads back through mtools.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dos/fat_volume.h"
#include "tests/fat_fixtures.h"
#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace {

using testing_pc::MtoolsCommand;
using testing_pc::ReadFile;
using testing_pc::Shell;

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
}

// Numbered lines make each stretch of the data different, so a swapped or repeated cluster shows
// in a comparison. The last line is cut to reach exactly n bytes, and n = 0 gives an empty file.
std::vector<uint8_t> Lines(size_t n, const std::string& tag) {
  std::vector<uint8_t> v;
  for (size_t i = 0; v.size() < n; ++i) {
    std::string line = tag + " " + std::to_string(i) + "\r\n";
    v.insert(v.end(), line.begin(), line.end());
  }
  v.resize(n);
  return v;
}

// Returns the first DOS error, or 0 once the close has succeeded too. Empty data skips the loop,
// leaving a file that was only created and closed.
uint16_t Put(pc::FatVolume& vol, const std::string& name, const std::vector<uint8_t>& data, uint16_t chunk = 2048) {
  std::unique_ptr<pc::VolumeFile> f;
  if (uint16_t e = vol.Create(name, 0, f)) return e;
  for (size_t at = 0; at < data.size(); at += chunk) {
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(chunk, data.size() - at)), done = 0;
    if (uint16_t e = f->Write(data.data() + at, n, done)) return e;
    // A short write that reports no error would otherwise pass unnoticed, so it gets a code of its
    // own.
    if (done != n) return 0xFFFF;
  }
  return f->Close();
}

uint16_t Get(pc::FatVolume& vol, const std::string& name, std::vector<uint8_t>& data) {
  std::unique_ptr<pc::VolumeFile> f;
  data.clear();
  if (uint16_t e = vol.Open(name, pc::kOpenRead, f)) return e;
  // 1500 is no multiple of 512, so reads begin and end inside sectors.
  uint8_t buffer[1500];
  // Starting done at 1 only lets the loop begin; a read that gives 0 bytes marks the end of the
  // file.
  for (uint16_t done = 1; done > 0;) {
    if (uint16_t e = f->Read(buffer, sizeof buffer, done)) return e;
    data.insert(data.end(), buffer, buffer + done);
  }
  return f->Close();
}

TEST(FatTools, ReadsTheFloppyThatMtoolsFilled) {
  if (!testing_pc::FatToolsPresent()) GTEST_SKIP() << "FAT tools missing";
  auto fx = testing_pc::MakeFatFixtures();
  ASSERT_TRUE(fx.ok);
  pc::MemoryWindow window(ReadFile(fx.floppy));
  pc::FatVolume vol(window);
  ASSERT_EQ(vol.Check(), 0);
  // Every entry, as mdir and mattrib describe them.
  struct Want {
    const char* name;
    uint8_t attr;
    uint32_t size;
    uint16_t date, time;
  };
  // DOS dates pack year - 1980, month and day, and times pack hour, minute and seconds / 2: 14, 5,
  // 31 is 1994-05-31, and 23, 58, 29 is 23:58:58.
  const uint16_t d1994 = (14 << 9) | (5 << 5) | 31, t0622 = (6 << 11) | (22 << 5);
  const uint16_t d1995 = (15 << 9) | (1 << 5) | 2, t0304 = (3 << 11) | (4 << 5) | 3;
  const uint16_t d2001 = (21 << 9) | (12 << 5) | 24, t2358 = (23 << 11) | (58 << 5) | 29;
  // Listed in the order the search must return them. A zero date means that the entry's date and
  // time are not compared, as for the label and the directory.
  const Want want[] = {
      {"BOOTDISK", 0x08, 0, 0, 0},          {"IO.SYS", 0x27, 40000, d1994, t0622},
      {"MSDOS.SYS", 0x27, 1234, d1994, t0622}, {"COMMAND.COM", 0x20, 54645, d1994, t0622},
      {"DRVSPACE.BIN", 0x27, 2048, d1995, t0304}, {"README.TXT", 0x20, 300, d2001, t2358},
      {"EMPTY.DAT", 0x20, 0, d2001, t2358},  {"DOS", 0x10, 0, 0, 0},
  };
  pc::SearchState st;
  pc::DosFound found;
  size_t i = 0;
  // The mask 3Fh includes hidden, system, label and directory entries, which a plain search would
  // leave out.
  for (uint16_t e = vol.FindFirst("\\*.*", 0x3F, st, found); e == 0; e = vol.FindNext(st, found), ++i) {
    // Stops before want[i] could be read past its end; the count check after the loop catches a
    // search that ends too early.
    ASSERT_LT(i, std::size(want)) << found.name;
    EXPECT_EQ(found.name, want[i].name);
    EXPECT_EQ(found.attr, want[i].attr) << found.name;
    EXPECT_EQ(found.size, want[i].size) << found.name;
    if (want[i].date) {
      EXPECT_EQ(found.date, want[i].date) << found.name;
      EXPECT_EQ(found.time, want[i].time) << found.name;
    }
  }
  EXPECT_EQ(i, std::size(want));
  for (const char* name : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM", "DRVSPACE.BIN", "README.TXT", "EMPTY.DAT"}) {
    std::vector<uint8_t> data;
    ASSERT_EQ(Get(vol, name, data), 0) << name;
    EXPECT_EQ(data, ReadFile(fx.files + "/" + name)) << name;
  }
  std::vector<uint8_t> data;
  // The lower-case path also checks that names are matched without regard to case, here through a
  // subdirectory.
  ASSERT_EQ(Get(vol, "dos\\format.com", data), 0);
  EXPECT_EQ(data, ReadFile(fx.files + "/FORMAT.COM"));
}

// Changes made through the layer on the FAT12 floppy and the FAT16 volume:
// fsck.fat finds both clean and mtools reads back every byte.
TEST(FatTools, WhatItWritesPassesFsckAndReadsBackThroughMtools) {
  if (!testing_pc::FatToolsPresent()) GTEST_SKIP() << "FAT tools missing";
  auto fx = testing_pc::MakeFatFixtures();
  ASSERT_TRUE(fx.ok);
  const std::vector<uint8_t> disk = ReadFile(fx.disk);
  struct Volume {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  Volume volumes[] = {{"floppy", ReadFile(fx.floppy)},
                      {"hard disk", Slice(disk, testing_pc::kFixtureVolumeOffset, disk.size())}};
  for (Volume& v : volumes) {
    SCOPED_TRACE(v.what);
    pc::MemoryWindow window(v.bytes);
    pc::FatVolume vol(window);
    // A fixed clock makes the time stamps predictable, so the mdir listing below can be compared
    // as text.
    vol.SetClock([](uint16_t& t, uint16_t& d) {
      t = (10 << 11) | (20 << 5) | 15;  // 10:20:30
      d = (30 << 9) | (6 << 5) | 15;    // 2010-06-15
    });
    // What the volume must hold at the end, kept in step with every change below. Keys use the
    // slash that mtools expects and are turned into backslashes for the layer.
    std::map<std::string, std::vector<uint8_t>> written = {
        {"BIG.BIN", Lines(150000, "big")},
        {"ODD.TXT", Lines(1537, "odd")},
        {"DOS/DEEP.TXT", Lines(9000, "deep")},
        {"NOTHING", {}},
    };
    for (const auto& [name, data] : written) {
      std::string dos_name = name;
      for (char& c : dos_name)
        if (c == '/') c = '\\';
      // Chunks of 100 bytes make writes straddle sector boundaries: 1537 bytes go out as 15 full
      // chunks and one of 37.
      ASSERT_EQ(Put(vol, dos_name, data, name == "ODD.TXT" ? 100 : 2048), 0) << name;
    }
    // Enough entries to grow the subdirectory past its first cluster.
    for (int i = 0; i < 70; ++i) {
      std::string name = "DOS/F" + std::to_string(i) + ".TXT";
      // Sizes run from 0 to 69 x 37 = 2553 bytes, so the set includes an empty file and many that
      // end inside a sector.
      written[name] = Lines(static_cast<size_t>(i * 37), name);
      ASSERT_EQ(Put(vol, "DOS\\F" + std::to_string(i) + ".TXT", written[name]), 0) << i;
    }
    // FORMAT.COM came with the fixture and was never in the map, so only F3.TXT has to be erased
    // from it.
    ASSERT_EQ(vol.Delete("DOS\\FORMAT.COM"), 0);
    ASSERT_EQ(vol.Delete("DOS\\F3.TXT"), 0);
    written.erase("DOS/F3.TXT");
    // Going from 150000 to 70000 bytes must free the rest of the old chain, or fsck.fat would find
    // clusters that belong to no file.
    written["BIG.BIN"] = Lines(70000, "shorter");  // a create that truncates
    ASSERT_EQ(Put(vol, "BIG.BIN", written["BIG.BIN"]), 0);
    ASSERT_EQ(vol.SetAttributes("ODD.TXT", pc::kAttrHidden | pc::kAttrReadOnly), 0);
    // The new path lies in another directory, so the entry itself has to move; the file is empty
    // and has no data to follow it.
    ASSERT_EQ(vol.Rename("NOTHING", "DOS\\MOVED"), 0);
    written["DOS/MOVED"] = written["NOTHING"];
    written.erase("NOTHING");

    const std::string image = testing_pc::TempDir() + "/volume.img";
    // The image holds the volume alone, starting at its boot record, so the mtools calls below
    // need no @@ offset even for the hard disk.
    testing_pc::WriteFile(image, window.bytes());
    bool ok = false;
    // With -n fsck.fat changes nothing, so mtools afterwards reads exactly what the layer wrote.
    std::string fsck = Shell("fsck.fat -n " + image + " 2>&1", &ok);
    EXPECT_TRUE(ok) << fsck;
    EXPECT_EQ(fsck.find("differ"), std::string::npos) << fsck;  // both FAT copies equal
    for (const auto& [name, data] : written) {
      std::string back = Shell(MtoolsCommand("mtype -i " + image + " ::" + name), &ok);
      EXPECT_TRUE(ok) << name;
      EXPECT_EQ(back, std::string(data.begin(), data.end())) << name;
    }
    std::string listing = Shell(MtoolsCommand("mdir -a -i " + image + " ::"), &ok);
    EXPECT_NE(listing.find("ODD      TXT      1537 2010-06-15  10:20"), std::string::npos) << listing;
    EXPECT_NE(listing.find("BIG      BIN     70000 2010-06-15  10:20"), std::string::npos) << listing;
    std::string attrs = Shell(MtoolsCommand("mattrib -i " + image + " ::ODD.TXT"), &ok);
    // Exactly hidden and read-only: setting attributes drops the archive bit.
    EXPECT_EQ(attrs.rfind("      HR     ::/ODD.TXT", 0), 0u) << attrs;
  }
}

}  // namespace
