// Durability: the real binary killed (SIGKILL) at every step of its saved
// writes, by a write count given through a test hook; and ended by a signal
// at the YES prompt of every writing operation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/api/program.h"
#include "platform/disks/backup_disk.h"
#include "tests/fat_fixtures.h"
#include "tests/pty_session.h"
#include "tests/test_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_pc::Pty;
using testing_pc::ReadFile;
using testing_pc::RunBinary;
using testing_pc::WriteFile;

constexpr uint32_t kSectors = 20 * 16 * 63;

// A disk whose whole boot track holds old bytes; entry 1 of `type` (not active).
Bytes DiskBytes(uint8_t type) {
  Bytes img(size_t{kSectors} * 512);
  for (size_t i = 0; i < 63 * 512; ++i) img[i] = static_cast<uint8_t>(i * 5 + 1);
  PartitionRecord rec = testing_pc::SignedRecord();
  if (type == 0x55) std::memcpy(rec.data() + 421, "Micro House Int'l", 17);
  testing_pc::SetEntry(rec, 1, {0x00, 1, 0, 1, type, 15, 19, 63, 63, kSectors - 63});
  std::copy(rec.begin(), rec.begin() + 512, img.begin());
  PartitionRecord dos = testing_pc::SignedRecord();
  testing_pc::SetEntry(dos, 1, {0x80, 1, 0, 1, 0x06, 15, 19, 63, 63, kSectors - 63});
  std::copy(dos.begin(), dos.end(), img.begin() + 512);
  return img;
}

struct Op {
  const char* name;
  uint8_t type;
  std::vector<std::string> params;
  std::string keys;
};

const Op kOps[] = {
    {"ZAP", 0x06, {"0", "ZAP"}, "YESY"},
    {"WRITE", 0x06, {"/NEW.MBR", "WRITE"}, "\n\n\n\n0\nYES\n"},
    {"EZ2LBA", 0x55, {"0", "EZ2LBA"}, std::string(30, '\n') + "YES\n"},
    {"MBR", 0x06, {"0", "MBR"}, "YES"},
    {"ACTIVE", 0x06, {"0", "ACTIVE"}, "YES"},
};

struct Scene {
  std::string dir, image, journal_dir;
  Bytes original, saved, old_backup, older_backup;
};

// A fresh directory with the image, the record WRITE writes and old backups.
Scene Prepare(const Op& op) {
  Scene s;
  s.dir = testing_pc::TempDir();
  s.image = s.dir + "/disk.img";
  s.journal_dir = s.dir + "/undo";
  s.original = DiskBytes(op.type);
  WriteFile(s.image, s.original);
  s.saved = Bytes(s.original.begin(), s.original.begin() + 512);
  s.saved[0x1C2] = 0x0C;
  WriteFile(s.dir + "/NEW.MBR", s.saved);
  s.old_backup = Bytes(512, 3);
  s.older_backup = Bytes(512, 4);
  WriteFile(s.dir + "/OLD0MBR.MBR", s.old_backup);
  WriteFile(s.dir + "/OLD0MBR.BAK", s.older_backup);
  return s;
}

testing_pc::BinaryResult RunOp(const Op& op, const Scene& s, long kill_at) {
  std::vector<std::string> args = {"--backup", s.journal_dir, "--disk", s.image, "--chs", "20/16/63"};
  args.insert(args.end(), op.params.begin(), op.params.end());
  if (kill_at > 0) ::setenv("PIRKEL_TEST_KILL_AT_STEP", std::to_string(kill_at).c_str(), 1);
  testing_pc::BinaryResult r = RunBinary(args, op.keys, s.dir);
  ::unsetenv("PIRKEL_TEST_KILL_AT_STEP");
  return r;
}

// How densely the long runs are sampled: the sanitizer build, where each
// run of the binary is several times slower, takes fewer kill points.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kLongRunStride = 3;
constexpr long kSysKillPoints = 12;
#else
constexpr long kLongRunStride = 1;
constexpr long kSysKillPoints = 40;
#endif

TEST(KilledRun, EverySectorOldOrNewEveryFileWholeAndUndoRestores) {
  int tried = 0;
  for (const Op& op : kOps) {
    SCOPED_TRACE(op.name);
    // A whole run: what each sector becomes, and how many steps it takes.
    Scene whole = Prepare(op);
    testing_pc::BinaryResult r = RunOp(op, whole, 0);
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == pc::kRestartExitCode) << r.out << r.err;
    const Bytes written = ReadFile(whole.image);
    ASSERT_NE(written, whole.original);
    pc::JournalContents j;
    std::string error;
    ASSERT_TRUE(pc::ParseJournal(ReadFile(whole.journal_dir + "/" + pc::kJournalName), j, error)) << error;
    const long steps = 2 * static_cast<long>(j.sectors.size());
    // Every step of a run; of ZAP's 63 writes every third under the
    // sanitizers (each kill point is a run and an undo of the binary,
    // several times slower there).
    for (long at = 1; at <= steps; at += steps > 20 ? kLongRunStride : 1, ++tried) {
      SCOPED_TRACE("killed at step " + std::to_string(at) + " of " + std::to_string(steps));
      Scene s = Prepare(op);
      r = RunOp(op, s, at);
      EXPECT_EQ(r.exit_code, 128 + SIGKILL);
      Bytes now = ReadFile(s.image);
      ASSERT_EQ(now.size(), s.original.size());
      for (size_t sec = 0; sec < kSectors; ++sec) {
        auto at_sec = [&](const Bytes& b) { return Bytes(b.begin() + sec * 512, b.begin() + sec * 512 + 512); };
        Bytes cur = at_sec(now);
        ASSERT_TRUE(cur == at_sec(s.original) || cur == at_sec(written)) << "sector " << sec << " is neither old nor new";
      }
      // The backups are whole: old, or moved on by one.
      Bytes mbr = ReadFile(s.dir + "/OLD0MBR.MBR"), bak = ReadFile(s.dir + "/OLD0MBR.BAK");
      bool old_files = mbr == s.old_backup && (bak == s.older_backup || bak == s.old_backup);
      bool new_files = mbr == Bytes(s.original.begin(), s.original.begin() + 512) && bak == s.old_backup;
      EXPECT_TRUE(old_files || new_files) << "OLD0MBR.MBR " << mbr.size() << " bytes, OLD0MBR.BAK " << bak.size();
      // And the undo puts every sector back.
      testing_pc::BinaryResult u = RunBinary({"--undo", s.journal_dir}, "YES\n");
      bool nothing_saved = u.exit_code == 2 && u.err.find("no journal") != std::string::npos;
      EXPECT_TRUE(u.exit_code == 0 || nothing_saved) << u.out << u.err;
      EXPECT_EQ(ReadFile(s.image), s.original);
    }
  }
  std::printf("%d kill points tried\n", tried);
}

TEST(SignalledRun, EndingSignalsAtTheYesPromptWriteNothingAndRestoreTheTerminal) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  for (const Op& op : kOps) {
    for (int sig : signals) {
      SCOPED_TRACE(std::string(op.name) + " " + strsignal(sig));
      Scene s = Prepare(op);
      Pty pty;
      ASSERT_GE(pty.master, 0);
      std::vector<std::string> args = {PIRKEL_BINARY, "--backup", s.journal_dir, "--disk", s.image, "--chs", "20/16/63"};
      args.insert(args.end(), op.params.begin(), op.params.end());
      pid_t pid = pty.Spawn(args, s.dir);
      std::string seen;
      // Enter through the pauses and the drive choice until the typed YES is
      // asked for: a key each time the screen goes quiet.
      bool drive_given = false;
      for (int i = 0; i < 400 && seen.find("(YES/N) ") == std::string::npos; ++i) {
        size_t before = seen.size();
        pollfd p{pty.master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          char buf[4096];
          ssize_t n = ::read(pty.master, buf, sizeof buf);
          if (n > 0) seen.append(buf, static_cast<size_t>(n));
        }
        if (seen.size() != before || seen.find("(YES/N) ") != std::string::npos) continue;
        bool ask_drive = !drive_given && seen.find("which drive") != std::string::npos;
        pty.Type(ask_drive ? "0" : "\r");
        drive_given = drive_given || ask_drive;
      }
      ASSERT_NE(seen.find("(YES/N) "), std::string::npos) << seen;
      EXPECT_FALSE(pty.Cooked());
      ::kill(pid, sig);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_TRUE(pty.Cooked());
      EXPECT_EQ(ReadFile(s.image), s.original);
      // Nothing was saved for undo, since nothing was written.
      EXPECT_TRUE(ReadFile(s.journal_dir + "/" + pc::kJournalName).empty());
    }
  }
}

}  // namespace

namespace {

// SYS killed at steps spread over its writes (boot record, FATs, root
// directory, file clusters): each sector old or new, and undone.
TEST(KilledRun, SysEverySectorOldOrNewAndUndoRestores) {
  if (!testing_pc::FatToolsPresent()) GTEST_SKIP() << "FAT tools missing";
  testing_pc::FatFixtures fx = testing_pc::MakeFatFixtures();
  ASSERT_TRUE(fx.ok);
  const Bytes original = ReadFile(fx.disk), original_floppy = ReadFile(fx.floppy);
  // SYS lifts the attributes of the files it copies from A: and gives them
  // back: each run has its own floppy, journaled with the disk.
  auto run = [&](const std::string& disk, const std::string& dir, long kill_at) {
    WriteFile(dir + ".floppy", original_floppy);
    if (kill_at > 0) ::setenv("PIRKEL_TEST_KILL_AT_STEP", std::to_string(kill_at).c_str(), 1);
    testing_pc::BinaryResult r =
        RunBinary({"--backup", dir, "--disk", disk, "--chs", "40/16/63", "--floppy", dir + ".floppy", "0", "SYS"});
    ::unsetenv("PIRKEL_TEST_KILL_AT_STEP");
    return r;
  };
  std::string tmp = testing_pc::TempDir();
  std::string disk = tmp + "/sys.img";
  WriteFile(disk, original);
  ASSERT_EQ(run(disk, tmp + "/whole", 0).exit_code, 0);
  pc::JournalContents j;
  std::string error;
  ASSERT_TRUE(pc::ParseJournal(ReadFile(tmp + "/whole/" + pc::kJournalName), j, error)) << error;
  const long steps = 2 * static_cast<long>(j.sectors.size());
  int tried = 0;
  for (long at = 1; at <= steps; at += std::max(1L, steps / kSysKillPoints), ++tried) {
    SCOPED_TRACE("killed at step " + std::to_string(at) + " of " + std::to_string(steps));
    std::string dir = testing_pc::TempDir();
    WriteFile(disk, original);
    int code = run(disk, dir + "/undo", at).exit_code;
    EXPECT_EQ(code, 128 + SIGKILL);
    Bytes now = ReadFile(disk);
    ASSERT_EQ(now.size(), original.size());
    // Each sector holds its old content or one this run wrote to it (SYS
    // writes the FATs and the root directory more than once, and stamps
    // entries with the time): the killed run's own journal tells.
    pc::JournalContents killed;
    ASSERT_TRUE(pc::ParseJournal(ReadFile(dir + "/undo/" + pc::kJournalName), killed, error)) << error;
    for (size_t off = 0; off < now.size(); off += 512) {
      Bytes cur(now.begin() + off, now.begin() + off + 512);
      bool known = std::equal(cur.begin(), cur.end(), original.begin() + off);
      for (const pc::JournalSector& e : killed.sectors) known = known || (e.lba == off / 512 && e.new_bytes == cur);
      ASSERT_TRUE(known) << "sector " << off / 512 << " holds what the run never wrote there";
    }
    testing_pc::BinaryResult u = RunBinary({"--undo", dir + "/undo"}, "YES\n");
    EXPECT_EQ(u.exit_code, 0) << u.err;
    EXPECT_EQ(ReadFile(disk), original);
    EXPECT_EQ(ReadFile(dir + "/undo.floppy"), original_floppy) << "the floppy's attributes are not given back";
  }
  std::printf("SYS: %d kill points tried of %ld steps\n", tried, steps);
}

// BEZ: the machine's writes, and the overlay's tool (a host process that
// writes the boot track past the journal) between them; killed at every
// step, the tool's run being one (its saved track, then its end).
TEST(KilledRun, BuildEzEverySectorOldOrOneTheRunWroteAndUndoRestores) {
  constexpr size_t kEzSectors = 2 * 16 * 63;  // a small disk: BEZ only needs its geometry
  Bytes original = DiskBytes(0x06);
  original.resize(kEzSectors * 512);
  // The geometry typed in (2048/16/63 translates to 32 heads), both STOP
  // questions answered.
  const std::string keys = "N2048\n16\n63\n" + std::string(8, '\n') + "YES" + std::string(14, '\n') + "YES\n";
  struct Run {
    std::string dir, image, journal_dir;
    testing_pc::BinaryResult result;
  };
  auto run = [&](long kill_at) {
    Run r;
    r.dir = testing_pc::TempDir();
    r.image = r.dir + "/disk.img";
    r.journal_dir = r.dir + "/undo";
    WriteFile(r.image, original);
    WriteFile(r.dir + "/EZ.EXE", ReadFile(PIRKEL_SOURCE_DIR "/tests/fixtures/ez_boot_track_stand_in.sh"));
    EXPECT_EQ(::chmod((r.dir + "/EZ.EXE").c_str(), 0755), 0);
    if (kill_at > 0) ::setenv("PIRKEL_TEST_KILL_AT_STEP", std::to_string(kill_at).c_str(), 1);
    r.result = RunBinary({"--backup", r.journal_dir, "--disk", r.image, "--chs", "2/16/63", "0", "BEZ"}, keys, r.dir);
    ::unsetenv("PIRKEL_TEST_KILL_AT_STEP");
    return r;
  };
  Run whole = run(0);
  ASSERT_EQ(whole.result.exit_code, pc::kRestartExitCode) << whole.result.out << whole.result.err;
  ASSERT_NE(whole.result.out.find("EZ /MBR successful..."), std::string::npos) << whole.result.out;
  pc::JournalContents j;
  std::string error;
  ASSERT_TRUE(pc::ParseJournal(ReadFile(whole.journal_dir + "/" + pc::kJournalName), j, error)) << error;
  ASSERT_EQ(j.outside_ranges, 1u);
  // Each sector's contents over the run: the machine's writes and what the
  // tool left (the stand-in writes the same bytes every time); and the step
  // that saves the track for the tool.
  std::vector<std::vector<Bytes>> known(kEzSectors);
  long steps = 0, tool_step = 0;
  for (const pc::JournalSector& e : j.sectors) {
    known[e.lba].push_back(e.new_bytes);
    if (e.outside && tool_step == 0) {
      tool_step = steps + 1;
      steps += 2;
    }
    steps += e.outside ? 0 : 2;
  }
  std::set<long> tool_steps;
  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed at step " + std::to_string(at) + " of " + std::to_string(steps));
    Run r = run(at);
    EXPECT_EQ(r.result.exit_code, 128 + SIGKILL) << r.result.out << r.result.err;
    const Bytes now = ReadFile(r.image);
    ASSERT_EQ(now.size(), original.size());
    for (size_t sec = 0; sec < kEzSectors; ++sec) {
      auto from = now.begin() + static_cast<long>(sec * 512);
      bool ok = std::equal(from, from + 512, original.begin() + static_cast<long>(sec * 512));
      for (const Bytes& b : known[sec]) ok = ok || std::equal(from, from + 512, b.begin());
      ASSERT_TRUE(ok) << "sector " << sec << " holds what the run never wrote there";
    }
    testing_pc::BinaryResult u = RunBinary({"--undo", r.journal_dir}, "YES\n");
    EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
    if (u.out.find("while a program outside it was writing") != std::string::npos) tool_steps.insert(at);
    EXPECT_EQ(ReadFile(r.image), original);
  }
  // Killed after the track was saved for the tool and after the tool ended,
  // before what it left there was saved.
  EXPECT_EQ(tool_steps, (std::set<long>{tool_step, tool_step + 1}));
  std::printf("BEZ: %ld kill points tried\n", steps);
}

}  // namespace
