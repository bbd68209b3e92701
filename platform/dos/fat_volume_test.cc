// FAT12/FAT16 volumes in memory: what int 21h asks of them, and hostile ones.
#include "platform/dos/fat_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/fat_fixtures.h"

namespace {

using pc::FatVolume;
using pc::MemoryWindow;
using pc::VolumeFile;

// Values in boot record, FAT and directory are little-endian: the bytes 20h 4Eh read as 4E20h, or
// 20000. Both `at` and `at + 1` must lie inside the image.
uint16_t Get16(const std::vector<uint8_t>& v, size_t at) { return static_cast<uint16_t>(v[at] | (v[at + 1] << 8)); }
// Stores just the low 16 bits of `x`, so a 32-bit field takes two calls, the second with the value
// shifted right by 16.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}

using Shape = testing_pc::FatShape;
// The four values are total sectors, sectors per cluster, root entries and sectors per FAT copy.
// With two FAT copies the data area starts at sector 1 + 18 + 14 = 33, which leaves 2847 clusters,
// few enough for FAT12.
constexpr Shape kFloppy{2880, 1, 224, 9};   // FAT12, 1.44 MB
// Two FAT copies of 40 sectors and a 32-sector root leave (40000 - 113) / 4 = 9971 clusters. That
// is above the FAT12 limit of 4084, so this shape takes the FAT16 paths.
constexpr Shape kHard{40000, 4, 512, 40};   // FAT16, 2 KB clusters
// 16 entries of 32 bytes fill exactly one sector, so a test can run the root out of places with a
// handful of files.
constexpr Shape kTinyRoot{2880, 1, 16, 9};  // one root sector

std::vector<uint8_t> Format(const Shape& s) { return testing_pc::FormatFat(s); }

// `fat`, `root` and `data` are sector numbers counted from the boot record; `spf`, `fats` and
// `spc` are counts.
struct Layout {
  uint32_t fat, spf, fats, root, data, spc;
};
// Works out where the areas lie from the shape alone, so the tests have a yardstick that doesn't
// depend on the volume code. One reserved sector is assumed, and the root is rounded up to whole
// sectors: kFloppy gives root 1 + 2 * 9 = 19 and data 19 + 14 = 33.
Layout LayoutOf(const Shape& s) {
  uint32_t root = 1 + s.fats * s.spf;
  return {1, s.spf, s.fats, root, root + (s.root_entries * 32u + 511) / 512, s.spc};
}

// Test data in which a misplaced sector shows. `i * 13` alone repeats every 256 bytes, which would
// make every 512-byte sector identical; the `i / 511` term shifts the values from one sector to
// the next. Different seeds tell files apart.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + i / 511);
  return v;
}

// A root or subdirectory entry written straight into the image.
void PutEntry(std::vector<uint8_t>& v, uint32_t sector, int slot, const char name[12], uint8_t attr,
              uint16_t cluster = 0, uint32_t size = 0) {
  // Only the directory slot is written. An entry that names a cluster also needs its chain set in
  // the FAT, with SetFat12 on a FAT12 image.
  size_t at = sector * 512u + slot * 32u;
  std::memset(&v[at], 0, 32);
  // Copies a fixed 11 bytes rather than a string, because a name may hold zero bytes, as the
  // long-name piece in the search test does.
  std::memcpy(&v[at], name, 11);
  v[at + 11] = attr;
  Put16(v, at + 26, cluster);
  Put16(v, at + 28, size & 0xFFFF);
  Put16(v, at + 30, size >> 16);
}

// FAT12 entry `c` of copy 0.
void SetFat12(std::vector<uint8_t>& v, const Layout& l, uint32_t c, uint32_t value) {
  // Every FAT copy gets the value, so FatCopiesEqual still holds after a test has patched a chain.
  for (uint32_t f = 0; f < l.fats; ++f) {
    // Entries are 12 bits wide, so entry `c` begins at byte c * 3 / 2, rounded down: entry 4 at
    // byte 6, entry 5 at byte 7. The two share byte 7.
    size_t at = (l.fat + f * l.spf) * 512u + c + c / 2;
    if (c & 1) {
      // An odd entry owns the high half of its first byte and all of the next; the low half
      // belongs to the entry before it and must be kept. Entry 5 set to 004h puts 4 in the high
      // half of byte 7 and 00h in byte 8.
      v[at] = static_cast<uint8_t>((v[at] & 0x0F) | ((value << 4) & 0xF0));
      v[at + 1] = static_cast<uint8_t>(value >> 4);
    } else {
      // An even entry owns its whole first byte and the low half of the next, whose high half is
      // the following entry's. Entry 4 set to 005h writes 05h to byte 6 and clears the low half of
      // byte 7.
      v[at] = static_cast<uint8_t>(value);
      v[at + 1] = static_cast<uint8_t>((v[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  }
}

// Compares each further copy with copy 0, so a change that reached only one of them is found. With
// a single copy there is nothing to compare and the answer is true.
bool FatCopiesEqual(const std::vector<uint8_t>& v, const Layout& l) {
  for (uint32_t f = 1; f < l.fats; ++f)
    if (!std::equal(v.begin() + l.fat * 512, v.begin() + (l.fat + l.spf) * 512,
                    v.begin() + (l.fat + f * l.spf) * 512))
      return false;
  return true;
}

// A freshly formatted volume in memory with a fixed clock, and whole-file helpers that go through
// the same calls int 21h would make. Tests may patch `bytes()` at any time between requests, since
// the volume keeps no sectors of its own.
class Fixture {
 public:
  explicit Fixture(const Shape& s) : shape(s), layout(LayoutOf(s)), window(Format(s)), volume(window) {
    volume.SetClock([](uint16_t& t, uint16_t& d) {
      // The hour sits in bits 11 to 15: 12 << 11 = 6000h.
      t = 0x6000;  // 12:00:00
      // The year counts from 1980 in bits 9 to 15, the month sits in bits 5 to 8 and the day in
      // bits 0 to 4: 45 << 9 | 1 << 5 | 1 = 5A21h.
      d = 0x5A21;  // 1 January 2025
    });
  }
  // Creates or truncates `name` and writes `data` in pieces of `chunk` bytes, which must not be 0
  // or the loop would not advance. Returns 0, the first DOS error, or FFFFh when a write took
  // fewer bytes than asked. Empty data makes no Write call at all, just a create and a close.
  uint16_t WriteFile(const std::string& name, const std::vector<uint8_t>& data, uint8_t attr = 0,
                     uint16_t chunk = 2048) {
    std::unique_ptr<VolumeFile> f;
    if (uint16_t e = volume.Create(name, attr, f)) return e;
    for (size_t at = 0; at < data.size(); at += chunk) {
      // The last piece is whatever remains: 5000 bytes in pieces of 2048 go out as 2048, 2048 and
      // 904.
      uint16_t n = static_cast<uint16_t>(std::min<size_t>(chunk, data.size() - at)), done = 0;
      if (uint16_t e = f->Write(data.data() + at, n, done)) return e;
      // A full volume is no DOS error: Write returns 0 and reports fewer bytes in `done`. FFFFh is
      // this helper's own mark for that case.
      if (done != n) {
        f->Close();
        return 0xFFFF;  // short
      }
    }
    return f->Close();
  }
  // Reads until a read succeeds with 0 bytes, which is how the end of a file shows. `data` is
  // emptied first, so a failed open leaves nothing from an earlier call; after a failed read it
  // holds what came before the failure.
  uint16_t ReadFile(const std::string& name, std::vector<uint8_t>& data) {
    std::unique_ptr<VolumeFile> f;
    data.clear();
    if (uint16_t e = volume.Open(name, pc::kOpenRead, f)) return e;
    uint8_t buffer[2048];
    for (;;) {
      uint16_t done = 0;
      if (uint16_t e = f->Read(buffer, sizeof buffer, done)) return e;
      if (done == 0) break;
      data.insert(data.end(), buffer, buffer + done);
    }
    return f->Close();
  }
  // Collects names in directory order. Any error ends the loop, so a list cut short by a disk
  // error looks like a complete one; tests that care about the code call FindFirst themselves.
  std::vector<std::string> List(const std::string& pattern, uint8_t mask) {
    std::vector<std::string> names;
    pc::SearchState st;
    pc::DosFound found;
    for (uint16_t e = volume.FindFirst(pattern, mask, st, found); e == 0; e = volume.FindNext(st, found))
      names.push_back(found.name);
    return names;
  }
  std::vector<uint8_t>& bytes() { return window.bytes(); }

  Shape shape;
  Layout layout;
  MemoryWindow window;
  FatVolume volume;
};

TEST(FatNames, DirectoryFormAsDosMakesIt) {
  // `pattern` chooses between the two uses of DirectoryName: a file name, where "*" is forbidden,
  // and a search pattern, where it expands.
  struct Case {
    const char* text;
    bool pattern;
    const char* form;  // nullptr: no valid name
  };
  const Case cases[] = {
      {"io.sys", false, "IO      SYS"},       {"COMMAND.COM", false, "COMMAND COM"},
      {"LONGFILENAME.TEXT", false, "LONGFILETEX"}, {"NOEXT", false, "NOEXT      "},
      {"A.B.C", false, nullptr},               {"", false, nullptr},
      {".EXT", false, nullptr},                {"BAD*.TXT", false, nullptr},
      {"A+B", false, nullptr},                 {"..", false, "..         "},
      {"*.*", true, "???????????"},            {"IO*.S*", true, "IO??????S??"},
      {"*", true, "????????   "},              {"?X.COM", true, "?X      COM"},
      {"A*B.C", true, "A???????C  "},
  };
  for (const Case& c : cases) {
    // Holds 11 characters and no terminating zero, hence the explicit length when it is turned
    // into a string below.
    char form[11];
    bool ok = pc::DirectoryName(c.text, form, c.pattern);
    if (!c.form) {
      EXPECT_FALSE(ok) << c.text;
    } else {
      ASSERT_TRUE(ok) << c.text;
      EXPECT_EQ(std::string(form, 11), c.form) << c.text;
    }
  }
  // Blanks are dropped at the end of each part, not inside it. The split always falls after the
  // eighth character, so a label with a blank in its first eight keeps that blank and still gets a
  // dot.
  EXPECT_EQ(pc::ReportedName("IO      SYS"), "IO.SYS");
  EXPECT_EQ(pc::ReportedName("HARDDISK123"), "HARDDISK.123");
  EXPECT_EQ(pc::ReportedName("DATA    X  "), "DATA.X");
  EXPECT_EQ(pc::ReportedName("NOEXT      "), "NOEXT");
  EXPECT_EQ(pc::ReportedName("PIRKEL DISK"), "PIRKEL D.ISK");
}

TEST(FatVolume, FilesWrittenAcrossClustersReadBackOnFat12AndFat16) {
  for (const Shape& shape : {kFloppy, kHard}) {
    Fixture fx(shape);
    // The sizes cover different endings: 700 stops inside a sector, 20000 spans many clusters, and
    // 4096 ends exactly on a cluster boundary on both shapes (8 clusters of 512 bytes, 2 of 2048).
    const auto small = Pattern(700, 1), big = Pattern(20000, 2), exact = Pattern(4096, 3);
    ASSERT_EQ(fx.WriteFile("small.txt", small), 0);
    ASSERT_EQ(fx.WriteFile("BIG.BIN", big, 0, 1000), 0);  // writes that straddle sectors
    ASSERT_EQ(fx.WriteFile("EXACT", exact), 0);
    ASSERT_EQ(fx.WriteFile("EMPTY.DAT", {}), 0);
    std::vector<uint8_t> back;
    // The names are opened in a different case from the one they were created in; both forms must
    // lead to the same entry.
    EXPECT_EQ(fx.ReadFile("SMALL.TXT", back), 0);
    EXPECT_EQ(back, small);
    EXPECT_EQ(fx.ReadFile("big.bin", back), 0);
    EXPECT_EQ(back, big);
    EXPECT_EQ(fx.ReadFile("EXACT", back), 0);
    EXPECT_EQ(back, exact);
    EXPECT_EQ(fx.ReadFile("EMPTY.DAT", back), 0);
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(FatCopiesEqual(fx.bytes(), fx.layout));
    // The root holds the four entries in creation order with the sizes.
    const auto& v = fx.bytes();
    size_t root = fx.layout.root * 512u;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[root]), 11), "SMALL   TXT");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&v[root + 32]), 11), "BIG     BIN");
    EXPECT_EQ(Get16(v, root + 32 + 28), 20000);
    EXPECT_EQ(v[root + 32 + 11], pc::kAttrArchive);
    // Offset 26 of slot 3 is the entry's first cluster.
    EXPECT_EQ(Get16(v, root + 3 * 32 + 26), 0);  // an empty file owns no cluster
    // A zero first byte marks the end of the directory, so this also shows that no fifth entry was
    // made.
    EXPECT_EQ(v[root + 4 * 32], 0);
  }
}

TEST(FatVolume, SeekWriteInsideAndTruncate) {
  Fixture fx(kFloppy);
  ASSERT_EQ(fx.WriteFile("F", Pattern(3000, 4)), 0);
  std::unique_ptr<VolumeFile> f;
  ASSERT_EQ(fx.volume.Open("F", pc::kOpenReadWrite, f), 0);
  uint32_t pos = 0;
  uint16_t done = 0;
  ASSERT_EQ(f->Seek(0, 510, pos), 0);
  // Bytes 510 to 513 lie in two sectors, and here in two clusters, so the write must change the
  // end of one and the start of the next while keeping the rest of both.
  ASSERT_EQ(f->Write("XYZW", 4, done), 0);
  ASSERT_EQ(f->Seek(0, 1200, pos), 0);
  ASSERT_EQ(f->Write(nullptr, 0, done), 0);  // the end of the file moves here
  // Origin 2 counts from the end of the file, so the position returned is the new size; origin 0
  // counts from the start.
  ASSERT_EQ(f->Seek(2, 0, pos), 0);
  EXPECT_EQ(pos, 1200u);
  ASSERT_EQ(f->Close(), 0);
  std::vector<uint8_t> back, want = Pattern(3000, 4);
  std::memcpy(&want[510], "XYZW", 4);
  want.resize(1200);
  ASSERT_EQ(fx.ReadFile("F", back), 0);
  EXPECT_EQ(back, want);
  // Clusters 5 to 7 (bytes 1536..2999) went back to the free pool and are
  // the next file's.
  ASSERT_EQ(fx.WriteFile("G", Pattern(1024, 5)), 0);
  // 3000 bytes took clusters 2 to 7, and 1200 bytes need only 2 to 4. The second entry must
  // therefore start at 5; a search that carried on behind the last cluster handed out would give
  // 8.
  EXPECT_EQ(Get16(fx.bytes(), fx.layout.root * 512u + 32 + 26), 5);
  EXPECT_TRUE(FatCopiesEqual(fx.bytes(), fx.layout));
}

TEST(FatVolume, CreateTruncatesDeleteFreesAndTimesAreKept) {
  Fixture fx(kFloppy);
  ASSERT_EQ(fx.WriteFile("A.TXT", Pattern(5000, 1)), 0);
  // The same name again must reuse the entry and drop the old chain. The list of one name below
  // rules out a second entry, and the FAT comparison at the end rules out clusters lost from the
  // first 5000 bytes.
  ASSERT_EQ(fx.WriteFile("A.TXT", Pattern(100, 2)), 0);
  std::vector<uint8_t> back;
  ASSERT_EQ(fx.ReadFile("A.TXT", back), 0);
  EXPECT_EQ(back, Pattern(100, 2));
  EXPECT_EQ(fx.List("*.*", 0).size(), 1u);

  // A time set after the last write survives the close; otherwise the clock's.
  std::unique_ptr<VolumeFile> f;
  ASSERT_EQ(fx.volume.Create("B.TXT", 0, f), 0);
  uint16_t done = 0, t = 0, d = 0;
  ASSERT_EQ(f->Write("hello", 5, done), 0);
  ASSERT_EQ(f->SetTime(0x1234, 0x2345), 0);
  ASSERT_EQ(f->Close(), 0);
  // Opened anew, so the time comes from the directory entry on the volume and not from the handle
  // that set it.
  ASSERT_EQ(fx.volume.Open("B.TXT", pc::kOpenRead, f), 0);
  ASSERT_EQ(f->GetTime(t, d), 0);
  EXPECT_EQ(t, 0x1234);
  EXPECT_EQ(d, 0x2345);
  ASSERT_EQ(f->Close(), 0);
  ASSERT_EQ(fx.volume.Open("A.TXT", pc::kOpenRead, f), 0);
  ASSERT_EQ(f->GetTime(t, d), 0);
  EXPECT_EQ(t, 0x6000);
  EXPECT_EQ(d, 0x5A21);
  ASSERT_EQ(f->Close(), 0);

  // Deleting gives every cluster back: the FAT is as the formatter left it.
  ASSERT_EQ(fx.volume.Delete("A.TXT"), 0);
  ASSERT_EQ(fx.volume.Delete("b.txt"), 0);
  EXPECT_EQ(fx.volume.Delete("B.TXT"), pc::kDosFileNotFound);
  const auto fresh = Format(kFloppy);
  // Sectors 1 to 18 are the two FAT copies of nine sectors each. The boot record before them and
  // the root, which still shows traces of the deleted files, are left out.
  EXPECT_TRUE(std::equal(fresh.begin() + 512, fresh.begin() + 512 * 19, fx.bytes().begin() + 512));
  // Deleting overwrites the first byte of the name with E5h, the mark of a free slot; the slot
  // does not become an end-of-directory mark, which would hide the entries behind it.
  EXPECT_EQ(fx.bytes()[fx.layout.root * 512u], 0xE5);
  EXPECT_TRUE(fx.List("*.*", 0x3F).empty());
}

TEST(FatVolume, SearchMasksAsDos) {
  Fixture fx(kFloppy);
  // Entries are written straight into the root because some of them, such as a label or a
  // long-name piece, can't be made through Create.
  auto& v = fx.bytes();
  uint32_t r = fx.layout.root;
  PutEntry(v, r, 0, "MY VOLUME  ", pc::kAttrVolume);
  PutEntry(v, r, 1, "IO      SYS", 0x07, 0, 0);
  PutEntry(v, r, 2, "HIDDEN  TXT", 0x02);
  PutEntry(v, r, 3, "PLAIN   TXT", 0x20);
  PutEntry(v, r, 4, "SUBDIR     ", 0x10);
  // Attribute 0Fh includes the volume bit, yet the entry must not be reported as a label: it is
  // missing from the results for mask 08h and for 3Fh.
  PutEntry(v, r, 5, "AL\0o\0n\0g\0\0", 0x0F);  // a piece of a long name
  PutEntry(v, r, 6, "GONE    TXT", 0x20);
  v[r * 512u + 6 * 32] = 0xE5;
  PutEntry(v, r, 7, "\x05SIGMA  TXT", 0x20);  // first byte E5h, stored as 05h
  // An entry after the end-of-directory mark is never seen.
  PutEntry(v, r, 9, "LATE    TXT", 0x20);
  using L = std::vector<std::string>;
  EXPECT_EQ(fx.List("*.*", 0), (L{"PLAIN.TXT", "\xE5SIGMA.TXT"}));
  // A mask of exactly 08h asks for the label alone; ordinary files, which every other mask lets
  // through, are left out.
  EXPECT_EQ(fx.List("*.*", 0x08), (L{"MY VOLUM.E"}));
  // IO.SYS is found although its read-only bit is not in the mask: only hidden, system, directory
  // and label entries have to be asked for.
  EXPECT_EQ(fx.List("*.*", 0x06), (L{"IO.SYS", "HIDDEN.TXT", "PLAIN.TXT", "\xE5SIGMA.TXT"}));
  EXPECT_EQ(fx.List("*.*", 0x10), (L{"PLAIN.TXT", "SUBDIR", "\xE5SIGMA.TXT"}));
  EXPECT_EQ(fx.List("*.*", 0x3F),
            (L{"MY VOLUM.E", "IO.SYS", "HIDDEN.TXT", "PLAIN.TXT", "SUBDIR", "\xE5SIGMA.TXT"}));
  EXPECT_EQ(fx.List("\\*.TXT", 0x02), (L{"HIDDEN.TXT", "PLAIN.TXT", "\xE5SIGMA.TXT"}));
  EXPECT_EQ(fx.List("p?ain.*", 0), (L{"PLAIN.TXT"}));
  pc::SearchState st;
  pc::DosFound found;
  EXPECT_EQ(fx.volume.FindFirst("NONE.*", 0x3F, st, found), pc::kDosNoMoreFiles);
  // A missing directory is a path error, unlike a pattern that matches nothing in a directory that
  // exists.
  EXPECT_EQ(fx.volume.FindFirst("NODIR\\*.*", 0x3F, st, found), pc::kDosPathNotFound);
  ASSERT_EQ(fx.volume.FindFirst("IO.SYS", 0x07, st, found), 0);
  EXPECT_EQ(found.attr, 0x07);
  // The attribute calls see hidden and system files but no label.
  uint8_t attr = 0;
  EXPECT_EQ(fx.volume.GetAttributes("IO.SYS", attr), 0);
  EXPECT_EQ(attr, 0x07);
  EXPECT_EQ(fx.volume.GetAttributes("MY VOLUM.E", attr), pc::kDosFileNotFound);
}

TEST(FatVolume, SubdirectoriesInPathsAndGrowingOne) {
  Fixture fx(kTinyRoot);
  // A reference to the live image, so the checks further down see what the requests have written
  // since.
  auto& v = fx.bytes();
  const Layout& l = fx.layout;
  // SUB at cluster 2: ".", ".." and nothing else; one sector per cluster.
  PutEntry(v, l.root, 0, "SUB        ", pc::kAttrDirectory, 2);
  // FFFh ends the chain, so SUB starts out with one cluster.
  SetFat12(v, l, 2, 0xFFF);
  // Cluster numbers begin at 2, so cluster 2 is the first sector of the data area.
  PutEntry(v, l.data, 0, ".          ", pc::kAttrDirectory, 2);
  // A first cluster of 0 in ".." stands for the root, which has no cluster number; the path
  // SUB\.\..\SUB below depends on it.
  PutEntry(v, l.data, 1, "..         ", pc::kAttrDirectory, 0);
  // Twenty files do not fit the 16 entries of SUB's first cluster: it grows.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(fx.WriteFile("\\SUB\\F" + std::to_string(i) + ".TXT", Pattern(10, static_cast<uint8_t>(i))), 0)
        << i;
  std::vector<uint8_t> back;
  // With the two links in front, F19 is in slot 21, which lies in the second cluster, so the
  // lookup has to follow the grown chain.
  ASSERT_EQ(fx.ReadFile("SUB\\F19.TXT", back), 0);
  EXPECT_EQ(back, Pattern(10, 19));
  ASSERT_EQ(fx.ReadFile("SUB\\.\\..\\SUB\\F3.TXT", back), 0);
  EXPECT_EQ(back, Pattern(10, 3));
  EXPECT_EQ(fx.List("SUB\\*.*", 0x10).size(), 22u);  // with "." and ".."
  // F1 itself and F10 to F19, since "*" also matches nothing.
  EXPECT_EQ(fx.List("SUB\\F1*.TXT", 0).size(), 11u);
  EXPECT_TRUE(FatCopiesEqual(v, l));

  std::unique_ptr<VolumeFile> f;
  EXPECT_EQ(fx.volume.Open("NOPE\\F1.TXT", pc::kOpenRead, f), pc::kDosPathNotFound);
  EXPECT_EQ(fx.volume.Open("SUB\\NOPE.TXT", pc::kOpenRead, f), pc::kDosFileNotFound);
  EXPECT_EQ(fx.volume.Open("SUB", pc::kOpenRead, f), pc::kDosAccessDenied);
  // The empty component between the two backslashes is an invalid directory name, so the error
  // concerns the path, not the file.
  EXPECT_EQ(fx.volume.Create("SUB\\\\X", 0, f), pc::kDosPathNotFound);
  EXPECT_EQ(fx.volume.Create("SUB\\F1.TXT\\X", 0, f), pc::kDosPathNotFound);
  // The root has 16 places: the 16th file after SUB fills it, the next is refused.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(fx.WriteFile("R" + std::to_string(i), {}), 0) << i;
  // The root has a fixed size and can't grow as SUB did, so a full one refuses the new entry.
  EXPECT_EQ(fx.volume.Create("ONEMORE", 0, f), pc::kDosAccessDenied);
  // Rename within the root and into the subdirectory.
  EXPECT_EQ(fx.volume.Rename("R0", "R0.NEW"), 0);
  EXPECT_EQ(fx.volume.Rename("R1", "SUB\\R1.MOV"), 0);
  // An existing target is refused rather than replaced.
  EXPECT_EQ(fx.volume.Rename("R2", "R0.NEW"), pc::kDosAccessDenied);
  uint8_t attr = 0;
  EXPECT_EQ(fx.volume.GetAttributes("R0.NEW", attr), 0);
  EXPECT_EQ(fx.volume.GetAttributes("SUB\\R1.MOV", attr), 0);
  EXPECT_EQ(fx.volume.GetAttributes("R1", attr), pc::kDosFileNotFound);
  // The links of SUB keep their names: renamed, "." would be a second entry
  // for SUB and ".." one for the root.
  for (const char* link : {"SUB\\.", "SUB\\.."}) {
    // The log is emptied for each link so that an empty log afterwards proves the refusal came
    // before any sector was written.
    fx.window.writes.clear();
    EXPECT_EQ(fx.volume.Rename(link, "SUB\\LINK"), pc::kDosAccessDenied) << link;
    EXPECT_TRUE(fx.window.writes.empty()) << link;
  }
  std::vector<std::string> names = fx.List("SUB\\*.*", 0x10);
  // Stops the test before the two indexed accesses below if the list is too short.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], ".");
  EXPECT_EQ(names[1], "..");
  EXPECT_EQ(std::count(names.begin(), names.end(), "LINK"), 0);
}

// Links whose entries lost the directory attribute stay links: a delete,
// create or write through them would free or overwrite SUB's own cluster.
TEST(FatVolume, LinksWithoutTheDirectoryAttributeAreNotFiles) {
  Fixture fx(kTinyRoot);
  auto& v = fx.bytes();
  const Layout& l = fx.layout;
  PutEntry(v, l.root, 0, "SUB        ", pc::kAttrDirectory, 2);
  SetFat12(v, l, 2, 0xFFF);
  // With attribute 0, a size of 512 and SUB's own cluster, this entry looks just like a one-sector
  // file; only its name tells it apart.
  PutEntry(v, l.data, 0, ".          ", 0, 2, 512);
  PutEntry(v, l.data, 1, "..         ", 0, 0);
  // A copy, not a reference: comparing the whole image with it at the end catches a change in any
  // sector.
  const std::vector<uint8_t> before = v;
  std::unique_ptr<VolumeFile> f;
  for (const char* link : {"SUB\\.", "SUB\\.."}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(fx.volume.Delete(link), pc::kDosAccessDenied);
    EXPECT_EQ(fx.volume.Create(link, 0, f), pc::kDosAccessDenied);
    EXPECT_EQ(fx.volume.Open(link, pc::kOpenReadWrite, f), pc::kDosAccessDenied);
  }
  EXPECT_EQ(v, before);
}

TEST(FatVolume, AttributesAndReadOnlyFiles) {
  Fixture fx(kFloppy);
  ASSERT_EQ(fx.WriteFile("RO.TXT", Pattern(10, 1), pc::kAttrReadOnly | pc::kAttrHidden | pc::kAttrSystem), 0);
  uint8_t attr = 0;
  ASSERT_EQ(fx.volume.GetAttributes("RO.TXT", attr), 0);
  // 01h, 02h and 04h as requested, plus the archive bit 20h, which a newly created file gets in
  // addition.
  EXPECT_EQ(attr, 0x27);
  std::unique_ptr<VolumeFile> f;
  EXPECT_EQ(fx.volume.Open("RO.TXT", pc::kOpenReadWrite, f), pc::kDosAccessDenied);
  EXPECT_EQ(fx.volume.Open("RO.TXT", pc::kOpenWrite, f), pc::kDosAccessDenied);
  // Access mode 3 is undefined, and that error takes precedence over the read-only attribute.
  EXPECT_EQ(fx.volume.Open("RO.TXT", 3, f), pc::kDosInvalidAccess);
  EXPECT_EQ(fx.volume.Create("RO.TXT", 0, f), pc::kDosAccessDenied);
  EXPECT_EQ(fx.volume.Delete("RO.TXT"), pc::kDosAccessDenied);
  // The label and directory bits decide what kind of entry this is, so neither SetAttributes nor
  // Create may hand them out.
  EXPECT_EQ(fx.volume.SetAttributes("RO.TXT", pc::kAttrVolume), pc::kDosAccessDenied);
  EXPECT_EQ(fx.volume.SetAttributes("RO.TXT", pc::kAttrDirectory), pc::kDosAccessDenied);
  EXPECT_EQ(fx.volume.Create("LABEL", pc::kAttrVolume, f), pc::kDosAccessDenied);
  // Clearing the read-only bit is allowed on a read-only file, or the attribute could never be
  // removed; the open for writing below then succeeds.
  ASSERT_EQ(fx.volume.SetAttributes("RO.TXT", pc::kAttrArchive), 0);
  ASSERT_EQ(fx.volume.GetAttributes("RO.TXT", attr), 0);
  EXPECT_EQ(attr, pc::kAttrArchive);
  ASSERT_EQ(fx.volume.Open("RO.TXT", pc::kOpenReadWrite, f), 0);
  ASSERT_EQ(f->Close(), 0);
  // Open for reading refuses writes and the reverse.
  uint16_t done = 0;
  uint8_t byte = 0;
  ASSERT_EQ(fx.volume.Open("RO.TXT", pc::kOpenRead, f), 0);
  EXPECT_EQ(f->Write("x", 1, done), pc::kDosAccessDenied);
  ASSERT_EQ(fx.volume.Open("RO.TXT", pc::kOpenWrite, f), 0);
  EXPECT_EQ(f->Read(&byte, 1, done), pc::kDosAccessDenied);
}

TEST(FatVolume, FullVolumeGivesAShortWriteAndStaysConsistent) {
  Shape small{120, 1, 16, 1};  // FAT12 with 116 clusters of 512 bytes
  Fixture fx(small);
  std::unique_ptr<VolumeFile> f;
  ASSERT_EQ(fx.volume.Create("FILL", 0, f), 0);
  const auto data = Pattern(2048, 9);
  uint32_t total = 0;
  uint16_t done = 2048;
  // Ends at the first short write. 116 clusters hold exactly 29 pieces of 2048 bytes, so the 30th
  // write succeeds with `done` at 0.
  while (done == 2048) {
    ASSERT_EQ(f->Write(data.data(), 2048, done), 0);
    total += done;
  }
  EXPECT_EQ(total, 116u * 512);
  ASSERT_EQ(f->Close(), 0);
  EXPECT_TRUE(FatCopiesEqual(fx.bytes(), fx.layout));
  ASSERT_EQ(fx.WriteFile("EMPTY", {}), 0);  // an entry needs no cluster
  // Creating the entry works, and the write then finds no free cluster. MORE stays behind as an
  // empty file, which the last line of the test truncates and fills.
  EXPECT_EQ(fx.WriteFile("MORE", Pattern(10, 1)), 0xFFFF);
  ASSERT_EQ(fx.volume.Delete("FILL"), 0);
  EXPECT_EQ(fx.WriteFile("MORE", Pattern(10, 1)), 0);
}

TEST(FatVolume, AWriteFarPastTheEndThatFindsNoRoomTakesNoClusters) {
  // The chain grows towards the write's position one cluster at a time; when
  // the volume fills up on the way, the clusters taken are given back and
  // the file keeps its size and its data.
  for (uint32_t size : {0u, 1000u, 1024u}) {
    // Size 0 owns no cluster, 1000 ends inside its second and 1024 ends exactly at the end of it,
    // so the growth starts from each kind of chain end.
    Fixture fx(Shape{120, 1, 16, 1});  // 116 clusters of 512 bytes
    ASSERT_EQ(fx.WriteFile("GAP", Pattern(size, 3)), 0) << size;
    std::unique_ptr<VolumeFile> f;
    ASSERT_EQ(fx.volume.Open("GAP", pc::kOpenReadWrite, f), 0);
    uint32_t position = 0;
    // Starts at 1 so that the 0 checked below must have been set by Write.
    uint16_t done = 1;
    // Byte 102400 lies beyond the 59392 bytes the volume can hold, so the chain is bound to run
    // out of clusters on the way.
    ASSERT_EQ(f->Seek(0, 200 * 512, position), 0);
    EXPECT_EQ(f->Write("x", 1, done), 0) << size;
    EXPECT_EQ(done, 0) << size;
    ASSERT_EQ(f->Close(), 0);
    std::vector<uint8_t> back;
    ASSERT_EQ(fx.ReadFile("GAP", back), 0);
    EXPECT_EQ(back, Pattern(size, 3)) << size;
    // Every cluster the file does not need is free again.
    EXPECT_EQ(fx.WriteFile("REST", Pattern((116 - (size + 511) / 512) * 512, 5)), 0) << size;
    EXPECT_TRUE(FatCopiesEqual(fx.bytes(), fx.layout));
  }
}

TEST(FatVolume, WriteProtectedVolumeRefusesEveryChangeAndWritesNothing) {
  Fixture fx(kFloppy);
  ASSERT_EQ(fx.WriteFile("A.TXT", Pattern(100, 1)), 0);
  // Set only after the file exists, since creating it needs a writable volume.
  fx.window.write_protected = true;
  fx.window.writes.clear();
  std::unique_ptr<VolumeFile> f;
  EXPECT_EQ(fx.volume.Create("NEW.TXT", 0, f), pc::kDosWriteProtect);
  EXPECT_EQ(fx.volume.Create("A.TXT", 0, f), pc::kDosWriteProtect);
  EXPECT_EQ(fx.volume.Delete("A.TXT"), pc::kDosWriteProtect);
  EXPECT_EQ(fx.volume.SetAttributes("A.TXT", 0), pc::kDosWriteProtect);
  EXPECT_EQ(fx.volume.Rename("A.TXT", "B.TXT"), pc::kDosWriteProtect);
  // Opening for writing changes nothing on the disk and is allowed; the refusal comes with the
  // first write.
  ASSERT_EQ(fx.volume.Open("A.TXT", pc::kOpenReadWrite, f), 0);
  uint16_t done = 0;
  EXPECT_EQ(f->Write("x", 1, done), pc::kDosWriteProtect);
  EXPECT_EQ(f->Close(), 0);
  EXPECT_TRUE(fx.window.writes.empty());
  std::vector<uint8_t> back;
  EXPECT_EQ(fx.ReadFile("A.TXT", back), 0);
  EXPECT_EQ(back, Pattern(100, 1));
}

// Sectors go out unflushed; every request that wrote ends with one flush
// after its last sector, and a failed flush fails that request.
TEST(FatVolume, EachRequestThatWritesEndsWithOneFlush) {
  // Each request gets the volume and a handle already open on A.TXT, and uses whichever it needs.
  struct Case {
    const char* what;
    std::function<uint16_t(FatVolume&, std::unique_ptr<VolumeFile>&)> request;
  };
  // The write case captures this by reference, so it has to outlive the table.
  const std::vector<uint8_t> data = Pattern(5000, 3);
  const Case cases[] = {
      {"create", [](FatVolume& v, std::unique_ptr<VolumeFile>& f) { return v.Create("NEW.TXT", 0, f); }},
      {"truncate", [](FatVolume& v, std::unique_ptr<VolumeFile>& f) { return v.Create("A.TXT", 0, f); }},
      {"write",
       [&](FatVolume&, std::unique_ptr<VolumeFile>& f) {
         uint16_t done = 0;
         return f->Write(data.data(), static_cast<uint16_t>(data.size()), done);
       }},
      {"write of 0 bytes (truncation)",
       [](FatVolume&, std::unique_ptr<VolumeFile>& f) {
         uint16_t done = 0, e = 0;
         uint32_t pos = 0;
         // Moves to byte 10 of the 3000, so the empty write that follows cuts the file there and
         // frees clusters.
         if ((e = f->Seek(0, 10, pos))) return e;
         return f->Write(nullptr, 0, done);
       }},
      {"close after a write",
       [](FatVolume&, std::unique_ptr<VolumeFile>& f) {
         // Counts as one request with the close: the new time must reach the disk with a single
         // flush, whose failure Close has to return.
         f->SetTime(1, 2);
         return f->Close();
       }},
      {"set attributes", [](FatVolume& v, std::unique_ptr<VolumeFile>&) { return v.SetAttributes("A.TXT", 1); }},
      {"delete", [](FatVolume& v, std::unique_ptr<VolumeFile>&) { return v.Delete("A.TXT"); }},
      {"rename", [](FatVolume& v, std::unique_ptr<VolumeFile>&) { return v.Rename("A.TXT", "B.TXT"); }},
      {"rename into a subdirectory",
       [](FatVolume& v, std::unique_ptr<VolumeFile>&) { return v.Rename("A.TXT", "SUB\\B.TXT"); }},
  };
  for (bool fail : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fail ? ", failing flush" : ""));
      // A new volume for each case, because the requests delete, rename or truncate A.TXT, and a
      // failed flush may come after its sectors were changed.
      Fixture fx(kFloppy);
      ASSERT_EQ(fx.WriteFile("A.TXT", Pattern(3000, 1)), 0);
      PutEntry(fx.bytes(), fx.layout.root, 1, "SUB        ", pc::kAttrDirectory, 100);
      // Cluster 100 is well away from A.TXT, which holds clusters 2 to 7.
      SetFat12(fx.bytes(), fx.layout, 100, 0xFFF);
      std::unique_ptr<VolumeFile> f;
      ASSERT_EQ(fx.volume.Open("A.TXT", pc::kOpenReadWrite, f), 0);
      fx.window.writes.clear();
      fx.window.flushes.clear();
      fx.window.fail_flush = fail;
      EXPECT_EQ(c.request(fx.volume, f), fail ? pc::kDosWriteFault : 0);
      // Without this, a request that wrote nothing but flushed once would pass the next check with
      // {0}.
      ASSERT_FALSE(fx.window.writes.empty());
      // One element means one flush, and its value being the total number of writes means nothing
      // was written after it. Five writes must give {5}; a flush in between would give something
      // like {3, 5}.
      EXPECT_EQ(fx.window.flushes, std::vector<size_t>{fx.window.writes.size()});
    }
  }
  // Requests that only read never flush.
  Fixture fx(kFloppy);
  ASSERT_EQ(fx.WriteFile("A.TXT", Pattern(3000, 1)), 0);
  fx.window.flushes.clear();
  std::vector<uint8_t> back;
  ASSERT_EQ(fx.ReadFile("A.TXT", back), 0);
  EXPECT_EQ(fx.List("*.*", 0x3F), std::vector<std::string>{"A.TXT"});
  std::unique_ptr<VolumeFile> f;
  EXPECT_EQ(fx.volume.Create("A.TXT", pc::kAttrVolume, f), pc::kDosAccessDenied);
  EXPECT_TRUE(fx.window.flushes.empty());
}

// A write whose FAT sector cannot be written leaves the file as it was
// before that write: its directory entry never points into clusters the FAT
// calls free (which a later file could take), and it can still be deleted.
TEST(FatVolume, AWriteWhoseFatFailsKeepsTheFileAsBefore) {
  // With 0 bytes the entry has no first cluster yet and must not gain one; with 700 an existing
  // chain of two clusters must keep its end.
  for (size_t before : {size_t{0}, size_t{700}}) {
    SCOPED_TRACE(before);
    Fixture fx(kFloppy);
    std::unique_ptr<VolumeFile> f;
    ASSERT_EQ(fx.volume.Create("A.TXT", 0, f), 0);
    uint16_t done = 0;
    std::vector<uint8_t> old = Pattern(before, 3), more = Pattern(1500, 4);
    ASSERT_EQ(f->Write(old.data(), static_cast<uint16_t>(old.size()), done), 0);
    // The first FAT sector holds the entries of the low clusters this file uses, so the new links
    // can't be stored.
    fx.window.fail_writes.insert(fx.layout.fat);
    EXPECT_EQ(f->Write(more.data(), static_cast<uint16_t>(more.size()), done), pc::kDosWriteFault);
    // Writing works again from here, so the close could store a wrong entry if the handle still
    // believed in the failed growth.
    fx.window.fail_writes.clear();
    EXPECT_EQ(f->Close(), 0);
    std::vector<uint8_t> back;
    ASSERT_EQ(fx.ReadFile("A.TXT", back), 0);
    EXPECT_EQ(back, old);
    EXPECT_EQ(fx.volume.Delete("A.TXT"), 0);
    EXPECT_TRUE(fx.List("*.*", 0x3F).empty());
  }
}

TEST(FatVolume, EveryRequestReadsTheDiskAfresh) {
  Fixture fx(kFloppy);
  ASSERT_EQ(fx.WriteFile("ONE.TXT", Pattern(10, 1)), 0);
  // A change made beside the volume layer (as a BIOS write would) is seen at once.
  std::memcpy(&fx.bytes()[fx.layout.root * 512u], "TWO     TXT", 11);
  uint8_t attr = 0;
  EXPECT_EQ(fx.volume.GetAttributes("ONE.TXT", attr), pc::kDosFileNotFound);
  EXPECT_EQ(fx.volume.GetAttributes("TWO.TXT", attr), 0);
  // A failing sector read is the DOS read fault.
  fx.window.fail_reads.insert(fx.layout.root);
  // The error must be the disk's, not "file not found", which would claim that the directory had
  // been searched.
  EXPECT_EQ(fx.volume.GetAttributes("TWO.TXT", attr), pc::kDosReadFault);
}

TEST(FatVolume, CopyCostGrowsWithTheData) {
  Fixture fx(kHard);  // 2 KB clusters
  const auto data = Pattern(1200 * 1024, 7);  // 600 clusters: three FAT sectors
  ASSERT_EQ(fx.WriteFile("BIG.BIN", data), 0);
  const Layout& l = fx.layout;
  // Counts the logged sectors in the range from `from` up to but not including `to`.
  auto count = [&](const std::vector<uint32_t>& log, uint32_t from, uint32_t to) {
    return std::count_if(log.begin(), log.end(), [&](uint32_t s) { return s >= from && s < to; });
  };
  // 600 writes of one cluster each: the FAT is read and written one sector
  // per request, never scanned from its start.
  EXPECT_LE(count(fx.window.reads, l.fat, l.fat + l.spf), 610);
  // Twice the limit, because each change goes to both FAT copies.
  EXPECT_LE(count(fx.window.writes, l.fat, l.fat + 2 * l.spf), 2 * 610);
  fx.window.reads.clear();
  std::vector<uint8_t> back;
  ASSERT_EQ(fx.ReadFile("BIG.BIN", back), 0);
  EXPECT_EQ(back, data);
  // Each data sector once; the FAT a few sectors per request.
  std::map<uint32_t, int> seen;
  for (uint32_t s : fx.window.reads)
    if (s >= l.data) ++seen[s];
  // 1200 KB are 2400 sectors of 512 bytes. The file is read one cluster at a time, so no sector is
  // needed by two requests.
  EXPECT_EQ(seen.size(), 2400u);
  for (const auto& [sector, n] : seen) EXPECT_EQ(n, 1) << sector;
  EXPECT_LE(count(fx.window.reads, l.fat, l.fat + l.spf), 610);
}

TEST(FatVolume, HostileParameterBlocksAreUnknownMedia) {
  // One field of the boot record to overwrite: its byte offset, its width of 1 or 2 bytes and the
  // new value.
  struct Case {
    const char* what;
    size_t offset;
    int width;
    uint32_t value;
  };
  // Each case breaks one rule on an otherwise valid floppy. Two FAT sectors hold 1024 * 8 / 12 =
  // 682 entries for more than 2800 clusters, and FFF0h root entries take 4095 sectors on a volume
  // of 2880.
  const Case cases[] = {
      {"1024 bytes per sector", 11, 2, 1024}, {"no sectors per cluster", 13, 1, 0},
      {"3 sectors per cluster", 13, 1, 3},    {"no FAT sectors", 22, 2, 0},
      {"no FAT copies", 16, 1, 0},            {"no reserved sectors", 14, 2, 0},
      {"FAT too small", 22, 2, 2},            {"root beyond the volume", 17, 2, 0xFFF0},
      {"no root entries", 17, 2, 0},          {"FAT32-sized", 19, 2, 0},
  };
  for (const Case& c : cases) {
    Fixture fx(kFloppy);
    auto& v = fx.bytes();
    if (c.width == 1)
      v[c.offset] = static_cast<uint8_t>(c.value);
    else
      Put16(v, c.offset, c.value);
    // The table has zeroed the 16-bit sector count at offset 19, which makes the 32-bit count at
    // offset 32 the valid one. It becomes 01000000h, or 16777216 sectors of one cluster each.
    if (std::string(c.what) == "FAT32-sized") {  // large count, far beyond 65524 clusters
      Put16(v, 32, 0);
      Put16(v, 34, 0x0100);
    }
    fx.window.writes.clear();
    EXPECT_EQ(fx.volume.Check(), pc::kDosUnknownMedia) << c.what;
    std::unique_ptr<VolumeFile> f;
    EXPECT_EQ(fx.volume.Create("X", 0, f), pc::kDosUnknownMedia) << c.what;
    pc::SearchState st;
    pc::DosFound found;
    EXPECT_EQ(fx.volume.FindFirst("*.*", 0x3F, st, found), pc::kDosUnknownMedia) << c.what;
    EXPECT_TRUE(fx.window.writes.empty()) << c.what;
  }
}

TEST(FatVolume, HostileChainsGiveAnErrorNotAHang) {
  struct Case {
    const char* what;
    uint32_t next_of_2;  // FAT entry of the file's first cluster
    uint32_t next_of_3;
  };
  // The highest cluster on this floppy is 2848, so F00h (3840) points outside it. An entry of 0
  // means free and FF7h marks a bad cluster; neither may follow in a file's chain.
  const Case cases[] = {
      {"loop back to itself", 2, 0xFFF},
      {"loop through two", 3, 2},
      {"beyond the volume", 0xF00, 0xFFF},
      {"into a free cluster", 0, 0},
      {"bad cluster", 0xFF7, 0},
  };
  for (const Case& c : cases) {
    Fixture fx(kFloppy);
    auto& v = fx.bytes();
    const Layout& l = fx.layout;
    // 10000 bytes need 20 clusters, so a read can't finish before it meets the broken link.
    PutEntry(v, l.root, 0, "LOOP    BIN", 0x20, 2, 10000);
    SetFat12(v, l, 2, c.next_of_2);
    SetFat12(v, l, 3, c.next_of_3);
    // A directory whose chain runs in a circle.
    PutEntry(v, l.root, 1, "DIR        ", 0x10, 4);
    SetFat12(v, l, 4, 5);
    SetFat12(v, l, 5, 4);
    // Clusters 4 and 5 lie at the third and fourth data sectors. Both are filled completely, so
    // neither a free slot nor an end mark stops the search before the chain comes round again.
    for (uint32_t s : {l.data + 2, l.data + 3})
      for (int i = 0; i < 16; ++i) PutEntry(v, s, i, "FILLER  TXT", 0x20);
    std::vector<uint8_t> back;
    EXPECT_EQ(fx.ReadFile("LOOP.BIN", back), pc::kDosGeneralFailure) << c.what;
    EXPECT_EQ(fx.volume.Delete("LOOP.BIN"), pc::kDosGeneralFailure) << c.what;
    std::unique_ptr<VolumeFile> f;
    EXPECT_EQ(fx.volume.Create("LOOP.BIN", 0, f), pc::kDosGeneralFailure) << c.what;
    EXPECT_EQ(fx.volume.Create("DIR\\NEW.TXT", 0, f), pc::kDosGeneralFailure) << c.what;
    // Two clusters of 16 entries each. A search that followed the circle would go on without end.
    EXPECT_EQ(fx.List("DIR\\*.*", 0x3F).size(), 32u) << c.what;  // the circle is seen once
    uint32_t bad = 0;
    // Even with links that lead outside the volume, no sector number beyond the window may have
    // been asked for in a write.
    for (uint32_t s : fx.window.writes)
      if (s >= fx.window.SectorCount()) ++bad;
    EXPECT_EQ(bad, 0u);
  }
}

}  // namespace
