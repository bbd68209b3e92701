// The undo journal: what a write saves, what it refuses, and how a damaged
// or torn journal reads back.
#include "platform/disks/backup_disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <zlib.h>

#include "platform/disks/memory_disk.h"
#include "tests/test_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives BackupDisk over an in-memory disk that can be told to fail, then parses the journal file
// it leaves and compares entries, disk content and reported problems. Rig builds the stack and
// gives access to every layer, so a test can inject a fault below the wrapper or look at the
// memory behind it. Damage tests edit a good journal's bytes at offsets worked out from the entry
// layout. Problems arrive through a process-wide reporter, which the tests that set it must clear
// again.
Bytes Sector(uint8_t fill) { return Bytes(pc::kSectorSize, fill); }

// `disk` owns the whole stack, BackupDisk over FaultyDisk over MemoryDisk. The two raw pointers
// only look into it and are valid as long as `disk` is.
struct Rig {
  std::string dir = testing_pc::TempDir() + "/journal";
  pc::MemoryDisk* memory = nullptr;
  pc::FaultyDisk* faults = nullptr;
  std::unique_ptr<pc::BackupDisk> disk;
  explicit Rig(const std::string& identity = "/images/a.img") {
    Bytes bytes(8 * pc::kSectorSize);
    // Sector n is filled with n + 1, so sector 3 holds 4s: every sector differs from its
    // neighbours, and an old content in the journal shows which one it came from.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / pc::kSectorSize + 1);
    auto m = std::make_unique<pc::MemoryDisk>(bytes);
    memory = m.get();
    auto f = std::make_unique<pc::FaultyDisk>(std::move(m));
    faults = f.get();
    std::string error;
    // This opens the directory only. No journal file exists, and no lock is held, until the first
    // changing write.
    auto journal = pc::BackupJournal::Open(dir, error);
    EXPECT_TRUE(journal) << error;
    disk = std::make_unique<pc::BackupDisk>(std::move(f), journal, identity);
  }
  // Tests take an empty result to mean that nothing was saved.
  Bytes Journal() const { return testing_pc::ReadFile(dir + "/" + pc::kJournalName); }
  // Reads the memory directly, past both wrappers, so it works even for a sector whose reads are
  // set to fail.
  Bytes At(uint64_t lba) const {
    auto from = memory->bytes().begin() + static_cast<long>(lba * pc::kSectorSize);
    return Bytes(from, from + pc::kSectorSize);
  }
};

// The reporter is a plain function pointer and cannot capture, hence the global; each block clears
// it before counting.
std::vector<std::string> g_problems;
void Collect(const std::string& text) { g_problems.push_back(text); }

TEST(BackupDisk, SavesOldAndNewBeforeEachChangingWrite) {
  Rig rig;
  ASSERT_EQ(rig.disk->Write(3, Sector(0xAA).data()), pc::DiskStatus::kOk);
  ASSERT_EQ(rig.disk->Write(3, Sector(0xBB).data()), pc::DiskStatus::kOk);
  // Sector 5 already holds 6s. That is why four writes give three sector entries below.
  ASSERT_EQ(rig.disk->Write(5, Sector(6).data()), pc::DiskStatus::kOk);  // what it holds already: nothing saved
  ASSERT_EQ(rig.disk->Write(0, Sector(0).data()), pc::DiskStatus::kOk);
  EXPECT_EQ(rig.At(3), Sector(0xBB));

  pc::JournalContents j;
  std::string error;
  ASSERT_TRUE(pc::ParseJournal(rig.Journal(), j, error)) << error;
  // One disk entry serves all three sector entries.
  ASSERT_EQ(j.disks.size(), 1u);
  EXPECT_EQ(j.disks[0].identity, "/images/a.img");
  EXPECT_EQ(j.disks[0].sectors, 8u);
  ASSERT_EQ(j.sectors.size(), 3u);
  EXPECT_EQ(j.sectors[0].lba, 3u);
  EXPECT_EQ(j.sectors[0].old_bytes, Sector(4));
  EXPECT_EQ(j.sectors[0].new_bytes, Sector(0xAA));
  // A second write to a sector saves what the first one left, so the entries form a chain from 4
  // through 0xAA to 0xBB that can be walked backwards.
  EXPECT_EQ(j.sectors[1].old_bytes, Sector(0xAA));
  EXPECT_EQ(j.sectors[1].new_bytes, Sector(0xBB));
  EXPECT_EQ(j.sectors[2].lba, 0u);
  EXPECT_EQ(j.sectors[2].old_bytes, Sector(1));
  EXPECT_FALSE(j.torn_tail);
  struct stat st {};
  ASSERT_EQ(::stat((rig.dir + "/" + pc::kJournalName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A write without a flush is journalled (and the entry flushed) before it
// goes to the disk below, and is refused as a write is when it cannot be.
TEST(BackupDisk, UnflushedWritesAreSavedFirstToo) {
  Rig rig;
  ASSERT_EQ(rig.disk->WriteNoFlush(3, Sector(0xAA).data()), pc::DiskStatus::kOk);
  EXPECT_EQ(rig.At(3), Sector(0xAA));
  pc::JournalContents j;
  std::string error;
  ASSERT_TRUE(pc::ParseJournal(rig.Journal(), j, error)) << error;
  ASSERT_EQ(j.sectors.size(), 1u);
  EXPECT_EQ(j.sectors[0].lba, 3u);
  EXPECT_EQ(j.sectors[0].old_bytes, Sector(4));
  EXPECT_EQ(j.sectors[0].new_bytes, Sector(0xAA));
  // The old content cannot be read, so it cannot be saved, and the sector has to keep its 3s.
  rig.faults->fail_reads.insert(2);
  EXPECT_EQ(rig.disk->WriteNoFlush(2, Sector(0xEE).data()), pc::DiskStatus::kWriteError);
  EXPECT_EQ(rig.At(2), Sector(3));
  rig.faults->flushes_before_failure = 0;
  EXPECT_EQ(rig.disk->Flush(), pc::DiskStatus::kWriteError);  // reaches the disk below
}

TEST(BackupDisk, AWriteThatCannotBeSavedIsNotMade) {
  pc::SetBackupProblemReporter(Collect);
  {
    SCOPED_TRACE("old content unreadable");
    g_problems.clear();
    Rig rig;
    rig.faults->fail_reads = {2};
    EXPECT_EQ(rig.disk->Write(2, Sector(0xEE).data()), pc::DiskStatus::kWriteError);
    EXPECT_EQ(rig.At(2), Sector(3));
    ASSERT_EQ(g_problems.size(), 1u);
    EXPECT_NE(g_problems[0].find("sector 2 not written"), std::string::npos) << g_problems[0];
  }
  {
    SCOPED_TRACE("journal cannot be created");
    g_problems.clear();
    Rig rig;
    // A directory under the journal's name makes opening it for writing fail, with an error other
    // than "no such file", so no creation is tried.
    ASSERT_EQ(::mkdir((rig.dir + "/" + pc::kJournalName).c_str(), 0700), 0);  // its name is taken
    EXPECT_EQ(rig.disk->Write(1, Sector(0xEE).data()), pc::DiskStatus::kWriteError);
    EXPECT_EQ(rig.At(1), Sector(2));
    // One refused write gives exactly one report.
    ASSERT_EQ(g_problems.size(), 1u);
    EXPECT_NE(g_problems[0].find(pc::kJournalName), std::string::npos) << g_problems[0];
  }
  {
    SCOPED_TRACE("past the end: answered by the disk, nothing saved");
    Rig rig;
    // The disk has sectors 0 to 7. The wrapper passes this write down before reading or saving
    // anything, so the answer is the lower disk's own.
    EXPECT_EQ(rig.disk->Write(8, Sector(0xEE).data()), pc::DiskStatus::kBeyondEnd);
    EXPECT_TRUE(rig.Journal().empty());
  }
  // Left set, the reporter would go on collecting problems from later tests.
  pc::SetBackupProblemReporter(nullptr);
  // Not a directory.
  std::string file = testing_pc::TempDir() + "/plain";
  testing_pc::WriteFile(file, {1});
  std::string error;
  EXPECT_FALSE(pc::BackupJournal::Open(file, error));
  EXPECT_EQ(error, file + ": not a directory");
}

TEST(BackupDisk, DamagedJournalsAreRefusedAndATornLastEntryLeftOut) {
  Rig rig;
  ASSERT_EQ(rig.disk->Write(1, Sector(0x11).data()), pc::DiskStatus::kOk);
  ASSERT_EQ(rig.disk->Write(2, Sector(0x22).data()), pc::DiskStatus::kOk);
  const Bytes good = rig.Journal();
  pc::JournalContents j;
  std::string error;
  ASSERT_TRUE(pc::ParseJournal(good, j, error)) << error;
  ASSERT_EQ(j.sectors.size(), 2u);
  // A sector entry takes 9 bytes of header, 1040 of payload and 4 of checksum, 1053 in all. Taking
  // two of them off the end leaves the length of the disk entry, which is also where the first
  // sector entry starts.
  const size_t disk_entry = good.size() - 2 * (9 + 1040 + 4);

  // Any byte changed in any entry: refused, naming that entry.
  for (size_t at : {size_t{0}, size_t{5}, disk_entry + 9 + 20, disk_entry + 9 + 1040 + 4 + 300, good.size() - 1}) {
    SCOPED_TRACE(at);
    Bytes bad = good;
    // Flips a single bit. At offset 5, the low byte of the disk entry's length, 21 becomes 85:
    // still an allowed length, so only the checksum gives it away. The other offsets hit the mark,
    // the saved content of each sector entry and the last checksum byte.
    bad[at] ^= 0x40;
    EXPECT_FALSE(pc::ParseJournal(bad, j, error));
    EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
  }
  // The file cut inside its last entry: that entry never completed, the rest stands.
  for (size_t cut : {size_t{1}, size_t{8}, size_t{600}, size_t{1052}}) {
    SCOPED_TRACE(cut);
    // The last entry is 1053 bytes long, so these cuts take off from one checksum byte up to all
    // but its first byte. With 1052 gone a lone 'P' remains, which still counts as the start of an
    // entry.
    Bytes torn(good.begin(), good.end() - static_cast<long>(cut));
    ASSERT_TRUE(pc::ParseJournal(torn, j, error)) << error;
    EXPECT_TRUE(j.torn_tail);
    EXPECT_EQ(j.sectors.size(), 1u);
  }
  // Garbage after the entries is damage, not a torn tail.
  Bytes tail = good;
  // Ten bytes, more than a header, so the entry mark itself is checked and found wrong.
  tail.insert(tail.end(), {'X', 'Y', 'Z', 'W', 'S', 0, 0, 0, 0, 0});
  EXPECT_FALSE(pc::ParseJournal(tail, j, error));
  // An empty journal holds nothing.
  EXPECT_TRUE(pc::ParseJournal({}, j, error));
  EXPECT_TRUE(j.sectors.empty());
}

// How each disk was opened goes into its disk entry (none noted: as before,
// the content decides), and a damaged note is refused.
TEST(BackupDisk, DiskEntriesKeepHowTheDiskWasOpened) {
  struct Case {
    const char* name;
    bool noted;
    std::string format;
    bool allow_backing;
  } cases[] = {
      {"nothing noted", false, "", false},
      {"its content decides", true, "", false},
      {"--format qcow2 --allow-backing", true, "qcow2", true},
      {"--format raw", true, "raw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::string error;
    // A second journal on the same directory works because the Rig's own has written nothing and
    // so holds no lock.
    std::shared_ptr<pc::BackupJournal> journal = pc::BackupJournal::Open(rig.dir, error);
    ASSERT_TRUE(journal) << error;
    // The note has to come before Save, which writes the disk entry.
    if (c.noted) journal->NoteOpening("/images/c.qcow2", c.format, c.allow_backing);
    uint8_t old_bytes[pc::kSectorSize] = {1}, new_bytes[pc::kSectorSize] = {2};
    ASSERT_TRUE(journal->Save("/images/c.qcow2", 8, 3, old_bytes, new_bytes, error)) << error;
    // Drops the only reference, which closes the file. The entries were on the host already when
    // Save returned.
    journal.reset();
    pc::JournalContents j;
    const Bytes bytes = rig.Journal();
    ASSERT_TRUE(pc::ParseJournal(bytes, j, error)) << error;
    ASSERT_EQ(j.disks.size(), 1u);
    EXPECT_EQ(j.disks[0].identity, "/images/c.qcow2");
    EXPECT_EQ(j.disks[0].format, c.format);
    EXPECT_EQ(j.disks[0].allow_backing, c.allow_backing);
    if (!c.noted) continue;
    // The flag byte, last of the disk entry's payload, neither '0' nor '1'
    // (its checksum made good again): refused.
    const size_t flag = 9 + 8 + 15 + 1 + c.format.size() + 1;
    Bytes bad = bytes;
    bad[flag] = 'x';
    // The flag is the payload's last byte, so the checksum covers everything up to and including
    // it and is stored straight after, low byte first. Without this repair the parser would stop
    // at the checksum and never look at the flag.
    uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bad.data(), static_cast<uInt>(flag + 1)));
    for (int i = 0; i < 4; ++i) bad[flag + 1 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    EXPECT_FALSE(pc::ParseJournal(bad, j, error));
    EXPECT_NE(error.find("is damaged (how its disk was opened)"), std::string::npos) << error;
  }
}

// What a program outside the machine may write (straight to the host file,
// here straight to the memory below) is saved before it runs and after.
TEST(BackupDisk, OutsideWritesAreSavedBeforeAndAfter) {
  Rig rig;
  // Puts a disk entry and an ordinary sector entry ahead of the ranges, so the outside sectors
  // start at index 1.
  ASSERT_EQ(rig.disk->Write(0, Sector(0x10).data()), pc::DiskStatus::kOk);
  ASSERT_EQ(rig.disk->BeforeOutsideWrites(0, 3), pc::DiskStatus::kOk);
  // At this point the journal ends with the before-entry, which both the unfinished-run check and
  // the orphan check below build on.
  const Bytes before_after = rig.Journal();  // killed while the program ran
  // Only sector 1 changes. Sectors 0 and 2 must still be listed, with equal old and new content,
  // because a range is saved whole.
  std::fill_n(rig.memory->bytes().begin() + pc::kSectorSize, pc::kSectorSize, 0x77);
  rig.disk->AfterOutsideWrites(0, 3);
  // A range past the disk's end is cut there.
  ASSERT_EQ(rig.disk->BeforeOutsideWrites(6, 63), pc::DiskStatus::kOk);
  rig.disk->AfterOutsideWrites(6, 63);
  // Starts exactly at the end of the disk: accepted, and no entry is written, so the count of
  // ranges stays at 2.
  EXPECT_EQ(rig.disk->BeforeOutsideWrites(8, 63), pc::DiskStatus::kOk);  // nothing there to save

  pc::JournalContents j;
  std::string error;
  ASSERT_TRUE(pc::ParseJournal(rig.Journal(), j, error)) << error;
  EXPECT_EQ(j.outside_ranges, 2u);
  ASSERT_EQ(j.sectors.size(), 6u);
  EXPECT_FALSE(j.sectors[0].outside);
  const struct {
    uint64_t lba;
    uint8_t old_fill, new_fill;
  } want[] = {{0, 0x10, 0x10}, {1, 2, 0x77}, {2, 3, 3}, {6, 7, 7}, {7, 8, 8}};
  // Three sectors from the first range, then 6 and 7, since 63 sectors from 6 are cut to the 2
  // that exist.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const pc::JournalSector& e = j.sectors[i + 1];
    EXPECT_TRUE(e.outside);
    EXPECT_EQ(e.lba, want[i].lba);
    EXPECT_EQ(e.old_bytes, Sector(want[i].old_fill));
    EXPECT_EQ(e.new_bytes, Sector(want[i].new_fill));
  }
  // Without its after-entry a range's new content is unknown.
  ASSERT_TRUE(pc::ParseJournal(before_after, j, error)) << error;
  // One ordinary sector entry and the three of the range whose after-entry is not there yet.
  ASSERT_EQ(j.sectors.size(), 4u);
  for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(j.sectors[i].outside && j.sectors[i].new_bytes.empty()) << i;
  // An after-entry with no before-entry is damage.
  const size_t range = 9 + 24 + 3 * 512 + 4;
  Bytes orphan = rig.Journal();
  // Cuts out the before-entry alone. The disk entry at the start of the file keeps its offset, so
  // the after-entry still names a known disk and fails only for want of its partner.
  orphan.erase(orphan.begin() + static_cast<long>(before_after.size() - range),
               orphan.begin() + static_cast<long>(before_after.size()));
  EXPECT_FALSE(pc::ParseJournal(orphan, j, error));
  EXPECT_NE(error.find("with no entry from before it ran"), std::string::npos) << error;
}

TEST(BackupDisk, AnOutsideProgramIsRefusedWhenItsSectorsCannotBeSaved) {
  pc::SetBackupProblemReporter(Collect);
  {
    SCOPED_TRACE("a sector unreadable");
    g_problems.clear();
    Rig rig;
    // The fault sits in the middle of the range: sectors 0 and 1 are read, then the whole range is
    // given up.
    rig.faults->fail_reads = {2};
    EXPECT_NE(rig.disk->BeforeOutsideWrites(0, 4), pc::DiskStatus::kOk);
    // Must do nothing after the refusal. An entry written here would be an after-entry without a
    // before-entry, which the parser rejects.
    rig.disk->AfterOutsideWrites(0, 4);
    // The range is read before the journal is touched, so not even a disk entry was written.
    EXPECT_TRUE(rig.Journal().empty());
    ASSERT_EQ(g_problems.size(), 1u);
    EXPECT_NE(g_problems[0].find("sector 2 cannot be read"), std::string::npos) << g_problems[0];
  }
  {
    SCOPED_TRACE("journal cannot be created");
    g_problems.clear();
    Rig rig;
    ASSERT_EQ(::mkdir((rig.dir + "/" + pc::kJournalName).c_str(), 0700), 0);
    EXPECT_NE(rig.disk->BeforeOutsideWrites(0, 4), pc::DiskStatus::kOk);
    ASSERT_EQ(g_problems.size(), 1u);
    // The report names the range by its first and last sector, here 0 + 4 - 1 = 3.
    EXPECT_NE(g_problems[0].find("sectors 0-3 of /images/a.img not saved"), std::string::npos) << g_problems[0];
  }
  pc::SetBackupProblemReporter(nullptr);
}

}  // namespace
