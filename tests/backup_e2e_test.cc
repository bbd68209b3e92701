// --backup DIR and --undo DIR through the real binary: every writing
// operation undone byte for byte, and the journals undo refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/api/program.h"
#include "platform/disks/backup_disk.h"
#include "tests/fat_fixtures.h"
#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_pc::ReadFile;
using testing_pc::RunBinary;
using testing_pc::TempDir;
using testing_pc::WriteFile;

constexpr uint32_t kSectors = 20 * 16 * 63;  // 20/16/63

// A disk whose boot track is full of old bytes: old boot code, entry 1 of
// `type` (not active), and sector 2 holding a second record.
Bytes DiskBytes(uint8_t type) {
  Bytes img(size_t{kSectors} * 512);
  for (size_t i = 0; i < 63 * 512; ++i) img[i] = static_cast<uint8_t>(i * 7 + 3);
  PartitionRecord rec = testing_pc::SignedRecord();
  for (int i = 0; i < 446; ++i) rec[static_cast<size_t>(i)] = static_cast<uint8_t>("OLD CODE "[i % 9]);
  if (type == 0x55) std::memcpy(rec.data() + 421, "Micro House Int'l", 17);
  testing_pc::SetEntry(rec, 1, {0x00, 1, 0, 1, type, 15, 19, 63, 63, kSectors - 63});
  std::copy(rec.begin(), rec.end(), img.begin());
  PartitionRecord dos = testing_pc::SignedRecord();
  testing_pc::SetEntry(dos, 1, {0x80, 1, 0, 1, 0x06, 15, 19, 63, 63, kSectors - 63});
  std::copy(dos.begin(), dos.end(), img.begin() + 512);
  return img;
}

struct Journaled {
  std::string image, dir, journal;
  Bytes original;
};

Journaled Prepare(uint8_t type) {
  Journaled r;
  std::string tmp = TempDir();
  r.image = tmp + "/disk.img";
  r.dir = tmp + "/undo";
  r.journal = r.dir + "/" + pc::kJournalName;
  r.original = DiskBytes(type);
  WriteFile(r.image, r.original);
  return r;
}

testing_pc::BinaryResult Undo(const Journaled& r, const std::string& answer) {
  return RunBinary({"--undo", r.dir}, answer);
}

// The EZ-Drive build: the geometry typed in (2048/16/63 translates to 32
// heads), both STOP questions answered.
const std::string kBuildEzKeys = "N2048\n16\n63\n" + std::string(8, '\n') + "YES" + std::string(14, '\n') + "YES\n";

TEST(Backup, EveryWritingOperationIsUndoneByteForByte) {
  struct Case {
    const char* name;
    uint8_t type;
    std::vector<std::string> params;
    std::string keys;
    int exit_code;
    bool tool;  // the overlay's tool runs and writes the boot track
  } cases[] = {
      {"ACTIVE", 0x06, {"0", "ACTIVE"}, "YES", 0, false},
      {"MBR", 0x06, {"0", "MBR"}, "YES", 0, false},
      {"ZAP", 0x06, {"0", "ZAP"}, "YESY", 0, false},
      {"WRITE", 0x06, {"/NEW.MBR", "WRITE"}, "\n\n\n\n0\nYES\n", pc::kRestartExitCode, false},
      {"EZ2LBA", 0x55, {"0", "EZ2LBA"}, std::string(30, '\n') + "YES\n", pc::kRestartExitCode, false},
      {"B", 0x06, {"0", "B"}, "YES" + std::string(10, '\n') + "YES\n", pc::kRestartExitCode, false},
      {"BEZ", 0x06, {"0", "BEZ"}, kBuildEzKeys, pc::kRestartExitCode, true},
      {"BEZ7", 0x06, {"0", "BEZ7"}, kBuildEzKeys, pc::kRestartExitCode, true},
      {"UEZ", 0x55, {"0", "UEZ"}, "YES" + std::string(12, '\n'), pc::kRestartExitCode, true},
      {"UEZ7", 0x55, {"1", "UEZ7"}, "YES" + std::string(12, '\n'), pc::kRestartExitCode, true},
  };
  bool tool_check_seen = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journaled r = Prepare(c.type);
    std::string cwd = r.image.substr(0, r.image.rfind('/'));
    Bytes saved = r.original;
    saved.resize(512);
    saved[0x1C2] = 0x0C;  // the record WRITE puts on the drive
    WriteFile(cwd + "/NEW.MBR", saved);
    WriteFile(cwd + "/EZ.EXE", ReadFile(PIRKEL_SOURCE_DIR "/tests/fixtures/ez_boot_track_stand_in.sh"));
    ASSERT_EQ(::chmod((cwd + "/EZ.EXE").c_str(), 0755), 0);
    std::vector<std::string> args = {"--backup", r.dir, "--disk", r.image, "--chs", "20/16/63"};
    // UEZ7 is run with drive 1 selected: it still changes drive 0 only.
    const bool drive1 = c.params[0] == "1";
    const Bytes second(r.original.begin(), r.original.begin() + 2 * 16 * 63 * 512);
    if (drive1) {
      WriteFile(r.image + "1", second);
      args.insert(args.end(), {"--disk", r.image + "1", "--chs", "2/16/63"});
    }
    args.insert(args.end(), c.params.begin(), c.params.end());
    testing_pc::BinaryResult op = RunBinary(args, c.keys, cwd);
    ASSERT_EQ(op.exit_code, c.exit_code) << op.out << op.err;
    const Bytes written = ReadFile(r.image);
    ASSERT_NE(written, r.original) << "the operation wrote nothing";

    if (c.tool) {
      // The tool wrote sectors no write of the machine touches.
      ASSERT_NE(op.out.find("EZ /MBR successful..."), std::string::npos) << op.out;
      ASSERT_EQ(std::string(written.begin() + 4 * 512, written.begin() + 4 * 512 + 14), "EZ-DRIVER BODY");
    }
    if (c.tool && !tool_check_seen) {
      // What the tool left is checked as well: a later change is refused
      // (once; it is the same check after each of them).
      tool_check_seen = true;
      Bytes changed = written;
      changed[9 * 512 + 5] ^= 0xFF;
      WriteFile(r.image, changed);
      testing_pc::BinaryResult refused = Undo(r, "YES\n");
      EXPECT_EQ(refused.exit_code, 2);
      EXPECT_NE(refused.err.find(": sector 9 holds neither what the run wrote there nor what it found"),
                std::string::npos)
          << refused.err;
      EXPECT_EQ(ReadFile(r.image), changed);
      WriteFile(r.image, written);
    }
    testing_pc::BinaryResult u = Undo(r, "YES\n");
    EXPECT_EQ(u.exit_code, 0) << u.err;
    EXPECT_NE(u.out.find("Type YES to put them back: "), std::string::npos) << u.out;
    EXPECT_NE(u.out.find(r.image + ": sector"), std::string::npos) << u.out;
    EXPECT_EQ(ReadFile(r.image), r.original);
    if (drive1) {
      EXPECT_EQ(ReadFile(r.image + "1"), second);
    }
    // Set aside once done: a second undo finds nothing.
    EXPECT_NE(::access((r.dir + "/" + pc::kUndoneJournalName).c_str(), F_OK), -1);
    testing_pc::BinaryResult again = Undo(r, "YES\n");
    EXPECT_EQ(again.exit_code, 2);
    EXPECT_EQ(again.err, "pirkel: " + r.dir + ": no journal of a run with --backup here; nothing restored\n");
  }
}

TEST(Backup, TwoRunsAreUndoneNewestFirst) {
  Journaled r = Prepare(0x06);
  for (const char* op : {"ACTIVE", "MBR"}) {
    testing_pc::BinaryResult o = RunBinary({"--backup", r.dir, "--disk", r.image, "0", op}, "YES");
    ASSERT_EQ(o.exit_code, 0) << o.err;
  }
  testing_pc::BinaryResult u = Undo(r, "YES\n");
  EXPECT_EQ(u.exit_code, 0) << u.err;
  EXPECT_NE(u.out.find("saved 2 sectors"), std::string::npos) << u.out;
  EXPECT_EQ(ReadFile(r.image), r.original);
}

TEST(Backup, UndoRefusesWhatItCannotTrust) {
  Journaled r = Prepare(0x06);
  ASSERT_EQ(RunBinary({"--backup", r.dir, "--disk", r.image, "0", "ZAP"}, "YESY").exit_code, 0);
  const Bytes zapped = ReadFile(r.image), journal = ReadFile(r.journal);
  ASSERT_NE(zapped, r.original);

  // Anything but YES changes nothing.
  for (const char* answer : {"", "yes\n", "NO\n", "YESS\n"}) {
    testing_pc::BinaryResult u = Undo(r, answer);
    EXPECT_EQ(u.exit_code, 0);
    EXPECT_NE(u.out.find("Nothing restored.\n"), std::string::npos) << u.out;
    EXPECT_EQ(ReadFile(r.image), zapped);
  }
  // A damaged entry.
  Bytes bad = journal;
  bad[bad.size() / 2] ^= 1;
  WriteFile(r.journal, bad);
  testing_pc::BinaryResult u = Undo(r, "YES\n");
  EXPECT_EQ(u.exit_code, 2);
  EXPECT_NE(u.err.find("is damaged (checksum); nothing restored\n"), std::string::npos) << u.err;
  EXPECT_EQ(u.out, "");
  EXPECT_EQ(ReadFile(r.image), zapped);
  WriteFile(r.journal, journal);

  // A sector changed since the run wrote it.
  Bytes changed = zapped;
  changed[5 * 512 + 9] ^= 0xFF;
  WriteFile(r.image, changed);
  u = Undo(r, "YES\n");
  EXPECT_EQ(u.exit_code, 2);
  EXPECT_EQ(u.err, "pirkel: " + r.image + ": sector 5 holds neither what the run wrote there nor what it found: " +
                       "the disk has changed since; nothing restored\n");
  EXPECT_EQ(ReadFile(r.image), changed);
  // A disk of another size.
  Bytes longer = zapped;
  longer.resize(longer.size() + 512);
  WriteFile(r.image, longer);
  u = Undo(r, "YES\n");
  EXPECT_EQ(u.exit_code, 2);
  EXPECT_NE(u.err.find("the journal saved it with " + std::to_string(kSectors)), std::string::npos) << u.err;
  // Back as the run left it, the undo goes through.
  WriteFile(r.image, zapped);
  u = Undo(r, "YES\n");
  EXPECT_EQ(u.exit_code, 0) << u.err;
  EXPECT_EQ(ReadFile(r.image), r.original);
  // Options beside --undo are refused.
  EXPECT_EQ(RunBinary({"--undo", r.dir, "--disk", r.image}).exit_code, 2);
}

TEST(Backup, NoWriteWithoutItsBackup) {
  Journaled r = Prepare(0x06);
  ASSERT_EQ(::mkdir(r.dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(r.journal.c_str(), 0700), 0);  // the journal's name is taken
  testing_pc::BinaryResult o = RunBinary({"--backup", r.dir, "--disk", r.image, "0", "MBR"}, "YES");
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_NE(o.out.find(" writing Partition Table to hard drive!\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find(r.journal + ": Is a directory (sector 0 of " + r.image + " not written)"), std::string::npos)
      << o.err;
  EXPECT_EQ(ReadFile(r.image), r.original);
  // A --backup that names a file.
  std::string file = r.dir + "/file";
  WriteFile(file, {1});
  o = RunBinary({"--backup", file, "--disk", r.image, "0"});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err, "pirkel: " + file + ": not a directory\n");
}

}  // namespace

namespace {

// SYS writes through the FAT volume of entry 1 (the boot record, the FATs,
// the root directory and the files' clusters): undone byte for byte as well.
TEST(Backup, SysIsUndoneByteForByte) {
  if (!testing_pc::FatToolsPresent()) GTEST_SKIP() << "FAT tools missing";
  testing_pc::FatFixtures fx = testing_pc::MakeFatFixtures();
  ASSERT_TRUE(fx.ok);
  const Bytes original = ReadFile(fx.disk);
  const std::string dir = TempDir() + "/undo";
  testing_pc::BinaryResult r =
      RunBinary({"--backup", dir, "--disk", fx.disk, "--chs", "40/16/63", "--floppy", fx.floppy, "0", "SYS"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("COMMAND.COM  Copy was OK"), std::string::npos) << r.out;
  ASSERT_NE(ReadFile(fx.disk), original);
  testing_pc::BinaryResult u = RunBinary({"--undo", dir}, "YES\n");
  EXPECT_EQ(u.exit_code, 0) << u.err;
  EXPECT_EQ(ReadFile(fx.disk), original);
}

}  // namespace

namespace {

// An HDX image of `raw`: its 40-byte header (20/16/63), then the raw sectors.
Bytes HdxImage(const Bytes& raw) {
  Bytes b(40 + raw.size(), 0);
  std::copy(raw.begin(), raw.end(), b.begin() + 40);
  const uint8_t sig[8] = {0x59, 0x54, 0x44, 0x44, 0x20, 0xA8, 0x78, 0xD7};
  std::memcpy(b.data(), sig, 8);
  auto put = [&b](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0x08, raw.size(), 8);
  put(0x10, 512, 4);
  put(0x14, 63, 4);
  put(0x18, 16, 4);
  put(0x1C, 20, 4);
  return b;
}

// Disks that are not plain images are undone opened as the run opened them:
// a qcow2 disk through qemu-nbd, a qcow2 overlay with the --format and
// --allow-backing the run was given, an HDX image through its header's
// window. A disk that can no longer be opened is refused, nothing restored.
TEST(Backup, ContainerDisksAreUndoneOpenedAsTheRunOpenedThem) {
  if (!testing_pc::RequireTools({"qemu-img", "qemu-nbd"})) GTEST_SKIP() << "qemu-utils not installed";
  struct Case {
    const char* name;
    const char* made_by;  // the shell command that makes disk.box in the directory from disk.img
    std::vector<std::string> options;
    std::vector<std::string> params;
    std::string keys;
  } cases[] = {
      {"qcow2, ZAP", "qemu-img convert -O qcow2 disk.img disk.box", {}, {"0", "ZAP"}, "YESY"},
      {"qcow2 over a backing file, MBR", "qemu-img create -q -f qcow2 -F raw -b disk.img disk.box",
       {"--format", "qcow2", "--allow-backing"}, {"0", "MBR"}, "YES"},
      {"HDX, ACTIVE", nullptr, {}, {"0", "ACTIVE"}, "YES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journaled r = Prepare(0x06);
    const std::string cwd = r.image.substr(0, r.image.rfind('/')), box = cwd + "/disk.box";
    bool ok = true;
    if (c.made_by)
      testing_pc::Shell("cd '" + cwd + "' && " + c.made_by + " 2>&1", &ok);
    else
      WriteFile(box, HdxImage(r.original));
    ASSERT_TRUE(ok);
    // What the disk shows, as qemu-img reads it.
    auto content = [&] {
      std::string raw = cwd + "/shown.img";
      if (!c.made_by) {
        Bytes all = ReadFile(box);
        all.erase(all.begin(), all.begin() + static_cast<long>(std::min<size_t>(40, all.size())));
        return all;
      }
      testing_pc::Shell("qemu-img convert -O raw '" + box + "' '" + raw + "'", &ok);
      EXPECT_TRUE(ok);
      return ReadFile(raw);
    };
    ASSERT_TRUE(content() == r.original);
    std::vector<std::string> args = {"--backup", r.dir, "--disk", box};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), c.params.begin(), c.params.end());
    testing_pc::BinaryResult op = RunBinary(args, c.keys, cwd);
    ASSERT_EQ(op.exit_code, 0) << op.out << op.err;
    ASSERT_TRUE(content() != r.original) << "the operation wrote nothing";
    const Bytes journal = ReadFile(r.journal);

    // Gone from its place: refused, nothing restored, the journal kept.
    ASSERT_EQ(::rename(box.c_str(), (box + ".away").c_str()), 0);
    testing_pc::BinaryResult u = Undo(r, "YES\n");
    EXPECT_EQ(u.exit_code, 2);
    EXPECT_EQ(u.err, "pirkel: the disk cannot be opened: " + box + ": No such file or directory; nothing restored\n");
    ASSERT_EQ(::rename((box + ".away").c_str(), box.c_str()), 0);
    // A container needs qemu-nbd at undo time as well: without it the undo
    // says which package brings it.
    if (c.made_by) {
      const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
      ::setenv("PATH", "/nonexistent", 1);
      u = Undo(r, "YES\n");
      ::setenv("PATH", path.c_str(), 1);
      EXPECT_EQ(u.exit_code, 2);
      EXPECT_NE(u.err.find("install the qemu-utils package; nothing restored"), std::string::npos) << u.err;
    }
    EXPECT_EQ(ReadFile(r.journal), journal);

    u = Undo(r, "YES\n");
    EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
    EXPECT_NE(u.out.find(box + ": sector"), std::string::npos) << u.out;
    EXPECT_TRUE(content() == r.original) << "not undone byte for byte";
    if (c.made_by) {
      std::string said = testing_pc::Shell("qemu-img check -q '" + box + "' 2>&1", &ok);
      EXPECT_TRUE(ok) << said;
    }
    EXPECT_TRUE(ReadFile(r.image) == r.original) << "the raw file it was made from changed";
  }
}

}  // namespace
