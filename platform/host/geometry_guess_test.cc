// The BIOS geometry the host gives a disk image.
#include "platform/host/geometry_guess.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "layout/mbr.h"
#include "platform/disks/memory_disk.h"
#include "platform/disks/stacked_disk.h"

namespace {

// Checks which source decides the geometry of a disk image and what numbers come out, and which
// texts pass as a C/H/S option. DiskWith builds a partition record in a one-sector memory disk,
// wraps it so that reads can fail, and wraps that again so that it claims any size. The tables of
// cases then run GuessGeometry on such disks and compare both the geometry and the text naming its
// source.
struct End {
  uint8_t type, head, sector;
};

// Only sector 0 is ever read, so a one-sector memory disk stands for a large one.
class SizedDisk : public pc::StackedDisk {
 public:
  SizedDisk(std::unique_ptr<pc::DiskBackend> inner, uint64_t sectors) : StackedDisk(std::move(inner)), n_(sectors) {}
  uint64_t SectorCount() const override { return n_; }

 private:
  uint64_t n_;
};

// A disk of `sectors` sectors whose sector 0 is a record with entries ending
// on `ends`; its faults can be set through `faults`.
std::unique_ptr<SizedDisk> DiskWith(uint64_t sectors, std::vector<End> ends, bool signed_record,
                                    pc::FaultyDisk*& faults) {
  std::vector<uint8_t> bytes(pc::kSectorSize, 0);
  for (size_t i = 0; i < ends.size(); ++i) {
    // Entries are numbered from 1, so ends[0] goes into entry 1. Entries not given stay zero, and
    // type 0 counts as not in use.
    uint8_t* e = EntryAt(bytes.data(), static_cast<int>(i) + 1);
    SetPartitionType(e, ends[i].type);
    SetEndHead(e, ends[i].head);
    // The end cylinder, 100, has no effect on the result: the guess takes only the head and the
    // low six bits, the sector, from an entry.
    SetEndCylSec(e, PackCylSec(ends[i].sector, 100));
  }
  if (signed_record) SetSignatureWord(bytes.data(), kRecordSignature);
  auto faulty = std::make_unique<pc::FaultyDisk>(std::make_unique<pc::MemoryDisk>(std::move(bytes)));
  // The pointer is taken before the move gives the disk away. It stays valid only while the
  // returned SizedDisk lives, as that owns the whole stack.
  faults = faulty.get();
  return std::make_unique<SizedDisk>(std::move(faulty), sectors);
}

TEST(GeometryGuess, TableEntriesMustAgreeBeforeTheirGeometryIsTrusted) {
  // The 2,048,000 sectors are chosen so that the two sources give different answers. End head 63
  // counts from 0 and means 64 heads, so the table gives 2,048,000 / (64 * 32) = 1000 cylinders.
  // The size alone gives 32 heads of 63 sectors, and 2,048,000 / 2016 rounds down to 1015.
  constexpr uint64_t kDisk = 1000 * 64 * 32;  // 1000 cylinders of 64 heads x 32 sectors
  struct Case {
    const char* what;
    std::vector<End> ends;
    bool signed_record;
    bool unreadable;
    uint16_t c;
    uint8_t h, s;
    const char* source;
  } cases[] = {
      {"entries agree", {{0x06, 63, 32}, {0x00, 1, 1}, {0x83, 63, 32}}, true, false, 1000, 64, 32, "partition table"},
      {"entries disagree on heads", {{0x06, 63, 32}, {0x83, 15, 32}}, true, false, 1015, 32, 63, "size"},
      {"entries disagree on sectors", {{0x06, 63, 32}, {0x83, 63, 63}}, true, false, 1015, 32, 63, "size"},
      {"an entry ends on sector 0", {{0x06, 63, 0}}, true, false, 1015, 32, 63, "size"},
      {"no entry in use", {{0x00, 63, 32}}, true, false, 1015, 32, 63, "size"},
      {"no signature", {{0x06, 63, 32}}, false, false, 1015, 32, 63, "size"},
      {"sector 0 unreadable", {{0x06, 63, 32}}, true, true, 1015, 32, 63, "size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::FaultyDisk* faults = nullptr;
    auto disk = DiskWith(kDisk, c.ends, c.signed_record, faults);
    // A failed read of sector 0 is not passed on to the caller; the guess falls back to the size.
    if (c.unreadable) faults->fail_reads.insert(0);
    std::string source;
    pc::Geometry g = pc::GuessGeometry(*disk, source);
    EXPECT_EQ(g.cylinders, c.c);
    EXPECT_EQ(g.heads, c.h);
    EXPECT_EQ(g.sectors, c.s);
    EXPECT_EQ(source, c.source);
  }
}

TEST(GeometryGuess, SizeAloneGivesTheUsualTranslation) {
  struct Case {
    uint64_t sectors;
    uint16_t c;
    uint8_t h, s;
  } cases[] = {
      {100, 1, 1, 63},                       // less than one cylinder
      {40, 1, 1, 40},                        // less than one track
      {1024ull * 16 * 63, 1024, 16, 63},     // the largest 16-head disk
      {1025ull * 16 * 63, 512, 32, 63},      // one cylinder more needs 32 heads
      {4ull << 30, 1024, 255, 63},           // 2 TiB: capped at 1024 cylinders
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    // The zeroed sector has no signature, so the table is ruled out and only the claimed size
    // counts.
    SizedDisk disk(std::make_unique<pc::MemoryDisk>(std::vector<uint8_t>(pc::kSectorSize, 0)), c.sectors);
    std::string source;
    pc::Geometry g = pc::GuessGeometry(disk, source);
    EXPECT_EQ(source, "size");
    EXPECT_EQ(g.cylinders, c.c);
    EXPECT_EQ(g.heads, c.h);
    EXPECT_EQ(g.sectors, c.s);
  }
}

// The drive geometry an image records comes after an agreeing table and
// before the size.
TEST(GeometryGuess, RecordedGeometryBetweenTableAndSize) {
  // Only heads and sectors come from the table, with cylinders worked out from this size; a
  // recorded geometry brings its own cylinders, so 302/4/17 comes back as it is though it covers
  // far less than the disk. For 4000/16/32, cylinders are divided by 4 and heads multiplied by 4,
  // giving 1000/64/32.
  constexpr uint64_t kDisk = 1000 * 64 * 32;
  struct Case {
    const char* what;
    std::vector<End> ends;
    pc::RecordedChs recorded;
    uint16_t c;
    uint8_t h, s;
    const char* source;
  } cases[] = {
      {"the table wins", {{0x06, 63, 32}}, {302, 4, 17}, 1000, 64, 32, "partition table"},
      {"no table: the record", {}, {302, 4, 17}, 302, 4, 17, "VHD footer 302/4/17"},
      {"more than 1024 cylinders", {}, {4000, 16, 32}, 1000, 64, 32, "VHD footer 4000/16/32, large translation"},
      {"beyond int 13h: the size", {}, {65535, 16, 255}, 1015, 32, 63,
       "size (the VHD footer's 65535/16/255 is beyond what int 13h can express)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::FaultyDisk* faults = nullptr;
    // The record is signed even when it has no entries, so those cases reach the recorded geometry
    // because no entry is in use, not because the signature is missing.
    auto disk = DiskWith(kDisk, c.ends, true, faults);
    pc::RecordedGeometry recorded{c.recorded, "VHD footer"};
    std::string source;
    pc::Geometry g = pc::GuessGeometry(*disk, source, &recorded);
    EXPECT_EQ(g.cylinders, c.c);
    EXPECT_EQ(g.heads, c.h);
    EXPECT_EQ(g.sectors, c.s);
    EXPECT_EQ(source, c.source);
  }
}

TEST(GeometryGuess, ChsOptionText) {
  pc::Geometry g;
  EXPECT_TRUE(pc::ParseGeometry("1024/255/63", g));
  EXPECT_EQ(g.cylinders, 1024);
  EXPECT_EQ(g.heads, 255);
  EXPECT_EQ(g.sectors, 63);
  EXPECT_TRUE(pc::ParseGeometry("1/1/1", g));
  // Leading zeros are accepted and the count stays decimal.
  EXPECT_TRUE(pc::ParseGeometry("007/16/63", g));
  EXPECT_EQ(g.cylinders, 7);
  // 4294967297 is 2^32 + 1 and would wrap to a valid 1 in 32 bits; the limit is checked after each
  // digit, so it is refused at 4294. In 10/16/63/2 the last count is the text 63/2, which fails on
  // the slash.
  for (const char* bad : {"0/16/63", "1025/16/63", "1/0/63", "1/256/63", "1/16/0", "1/16/64", "1/16", "1/16/63x", "",
                          "4294967297/16/63", "-4294967295/16/63", " 10/16/63", "10/16/63 ", "+10/16/63",
                          "10/-16/63", "10//63", "10/16/63/2", "0x10/16/63", "99999999999/16/63"})
    EXPECT_FALSE(pc::ParseGeometry(bad, g)) << bad;
}

}  // namespace
