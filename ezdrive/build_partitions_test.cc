// B on the emulated PC: the record built from the boot record at cylinder 0,
// head 1 or from the BIOS geometry, byte for byte, and every refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk/bios_disk.h"
#include "ezdrive/build_partitions.h"
#include "maint/boot_loader.h"
#include "platform/api/program.h"
#include "platform/ata/ata_bus.h"
#include "platform/disks/memory_disk.h"
#include "platform/disks/stacked_disk.h"
#include "run/run_state.h"
#include "tests/operation_run.h"
#include "tests/test_machine.h"

namespace {

using testing_pc::Contains;
using testing_pc::EndsWith;
using testing_pc::Entry;
using testing_pc::AtaDrive;
using testing_pc::From;

// A DOS boot record that passes the validity test on a drive with `spt`
// sectors per track, giving its size in the 16-bit or the 32-bit field.
PartitionRecord BootRecord(uint8_t spt, uint32_t size) {
  // Starts from a sector that holds nothing but the signature and fills in the parameter block of
  // a DOS boot record. The size is the one thing the cases vary, so a refusal comes from the size
  // and not from a malformed record.
  PartitionRecord b = testing_pc::SignedRecord();
  b[0] = 0xEB;
  std::memcpy(b.data() + 3, "TESTFS  ", 8);
  Put16(b.data() + 11, 512);
  b[16] = 2;
  b[21] = 0xF8;
  // The sectors per track must be those of the disk under test: the message for a record that
  // fails the test names the track length it was checked with.
  Put16(b.data() + 24, spt);
  b[36] = 0x80;
  // BootRecordSize takes the 16-bit field unless it is zero and only then reads the 32-bit one, so
  // just one of them is filled. 65,535 still goes into the short field and 65,536 into the long
  // one; a size of 0 leaves both zero.
  if (size <= 0xFFFF)
    Put16(b.data() + 19, static_cast<uint16_t>(size));
  else
    Put32(b.data() + 32, size);
  return b;
}

// One disk of geometry `g`, with `boot` (if any) at cylinder 0, head 1, sector 1.
testing_pc::TestDisk* Drive(pc::Geometry g, const PartitionRecord* boot) {
  // Each call starts a new machine, so sectors and planned failures of an earlier case do not
  // carry over to the next.
  testing_pc::NewMachine();
  // The product is widened before it is multiplied. For 100/16/63 the disk has 100,800 sectors,
  // the same figure the refusal texts give as the BIOS capacity.
  testing_pc::TestDisk* disk = testing_pc::AddDisk(g, uint64_t{g.cylinders} * g.heads * g.sectors);
  // Head 0 of cylinder 0 takes sectors 0 to g.sectors - 1 counted from the start of the disk, so
  // head 1 starts at number g.sectors, which is 63 on a 63-sector track. Without a boot record
  // that sector stays unwritten and fails the validity test.
  if (boot) testing_pc::PutSector(disk, g.sectors, boot->data());
  return disk;
}

// The record B writes: the loader, zeros to the table, the entries, the signature.
PartitionRecord BuiltRecord(const Entry& e1, const Entry* e2 = nullptr) {
  PartitionRecord rec = testing_pc::SignedRecord();
  // Bytes from 224 up to the table stay zero here, so the comparison also fails if the build
  // leaves anything behind the loader.
  std::copy(MasterBootTemplate, MasterBootTemplate + 224, rec.begin());
  testing_pc::SetEntry(rec, 1, e1);
  if (e2) testing_pc::SetEntry(rec, 2, *e2);
  return rec;
}

// Enter keys for the waits that come before a typed answer, such as the one that ends
// ShowEzInstructions. The same twelve are given on every path, so the number is a generous supply
// and not a count of the waits.
const std::string kPauses(12, '\n');
// What ReportWriteProblem shows. WriteFirstTrackSector and the configuration write both end in it,
// so one text serves every failed record write below.
const char kWriteProblem[] =
    "Problem writing Partition Table to hard drive!\n"
    "Check advanced CMOS setup options to see if Boot Track\n"
    "or Anti-Virus protection needs to temporarily disabled\n"
    "during this procedure.";

// ConfirmRecordWrite prints the label and the question on one line; the question brings its own
// leading space, which is one of the two after the exclamation mark.
std::string StopLine(int drive) {
  return " STOP!  Do you want to write this Drive " + std::to_string(drive) + " partition record? (YES/N) ";
}

// Half the drive, traced: 50,337 + 63 = 50,400 is 50 whole cylinders of 1,008, so EndsOnCylinder
// accepts it. The last sector, 50,399, is cylinder 49, head 15, sector 63, and the count comes
// back as 50 x 16 x 63 - 63 = 50,337. That is below 65,536, hence type 04h. The extended entry
// starts at 63 + 50,337 = 50,400 and takes the other 100,800 - 50,400 sectors.
TEST(BuildPartitions, EntriesFollowTheBootRecordOrTheBiosGeometry) {
  // The two cases at the 32 MB limit use geometries picked to end exactly there: 241 x 16 x 17 -
  // 17 = 65,535 and 683 x 3 x 32 - 32 = 65,536. They pin both the type limit and the switch
  // between the two size fields.
  const struct {
    const char* name;
    pc::Geometry g;
    // Signed and wide so that -1 can stand beside real sizes; 0 would not do as the mark, since a
    // boot record can give that size.
    int64_t size;  // of the boot record; -1: none there
    // Fields in order: boot indicator, start head, cylinder and sector, type, end head, cylinder
    // and sector, relative start, sector count.
    Entry e1;
    // True when the capacity less the first track is larger than entry 1. When false, e2 is not
    // looked at and entry 2 must be all zeros.
    bool second;
    Entry e2;
  } cases[] = {
      {"exactly capacity less a track, 32-bit size", {100, 16, 63}, 100 * 1008 - 63,
       {0x80, 1, 0, 1, 0x06, 15, 99, 63, 63, 100737}, false, {}},
      {"half the drive: the rest is extended, 16-bit size", {100, 16, 63}, 50 * 1008 - 63,
       {0x80, 1, 0, 1, 0x04, 15, 49, 63, 63, 50337}, true, {0x00, 0, 50, 1, 0x05, 15, 99, 63, 50400, 50400}},
      {"one cylinder", {100, 16, 63}, 1008 - 63, {0x80, 1, 0, 1, 0x04, 15, 0, 63, 63, 945}, true,
       {0x00, 0, 1, 1, 0x05, 15, 99, 63, 1008, 99 * 1008}},
      {"65,535 sectors are FAT16 below 32 MB", {241, 16, 17}, 65535, {0x80, 1, 0, 1, 0x04, 15, 240, 17, 17, 65535},
       false, {}},
      {"65,536 sectors are a large FAT16", {683, 3, 32}, 65536, {0x80, 1, 0, 1, 0x06, 2, 682, 32, 32, 65536},
       false, {}},
      {"cylinders past 255 pack their high bits", {260, 16, 63}, 257 * 1008 - 63,
       {0x80, 1, 0, 1, 0x06, 15, 256, 63, 63, 257 * 1008 - 63}, true,
       {0x00, 0, 257, 1, 0x05, 15, 259, 63, 257 * 1008, 3 * 1008}},
      {"no boot record: the BIOS capacity", {100, 16, 63}, -1, {0x80, 1, 0, 1, 0x06, 15, 99, 63, 63, 100737},
       false, {}},
      {"no boot record on a small drive", {20, 4, 17}, -1, {0x80, 1, 0, 1, 0x04, 3, 19, 17, 17, 1343}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For -1 the cast gives a huge size, which does no harm because the record is then never put
    // on the disk.
    PartitionRecord boot = BootRecord(c.g.sectors, static_cast<uint32_t>(c.size));
    testing_pc::TestDisk* disk = Drive(c.g, c.size >= 0 ? &boot : nullptr);
    // Without a boot record the BIOS capacity is asked for first.
    const std::string keys = (c.size < 0 ? "YES" : "") + kPauses + "YES";
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "B"}, keys);
    // The restart code shows that the build ran to its end; refusals and failures exit with 0.
    EXPECT_EQ(r.exit_code, pc::kRestartExitCode) << r.screen;
    EXPECT_EQ(testing_pc::GetSector(disk, 0), BuiltRecord(c.e1, c.second ? &c.e2 : nullptr));
    // A single write, to the first sector. It also shows that RemoveFloppyAndReboot does not
    // return to BuildPartitions after a B run: the statements after it would write sector 2 and
    // clear the overlay's code.
    EXPECT_EQ(disk->writes, std::vector<uint64_t>{0});
    // Compared with the condition itself, so the question has to appear without a boot record and
    // has to be absent with one.
    EXPECT_EQ(Contains(r.screen, "Unable to locate a valid DOS boot record using " +
                                     std::to_string(c.g.sectors) + " sectors per track.\n"
                                     "Do you want to build a single primary partition using the capacity\n"
                                     "supported by the bios? (YES/N) YES\n"),
              c.size < 0)
        << r.screen;
    // The record is shown as the build's, with the drive's geometry, before the question.
    EXPECT_TRUE(Contains(r.screen, " Partition file : Build Partn")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, " Drive : 0  BIOS CHS : ")) << r.screen;
    // Taken from the label to the end of the screen, so nothing may follow the restart prompt.
    EXPECT_EQ(From(r.screen, " STOP!"),
              testing_pc::Screen(StopLine(0) + "YES") +
                  "\nBoot Record and Partition Table written to Sector 1 on Drive 0\n"
                  "Remove the floppy and press a key to REBOOT the computer ...");
    EXPECT_EQ(testing_pc::StopAttributes(), std::vector<uint8_t>{0x4F});
  }
}

// The sizes reach different checks. 100,801 is above the capacity. 100,800 fits, but with the
// first track added it is 100,863, which is 63 past a cylinder end. 50,000 + 63 = 50,063 leaves
// 671 over. Size 0 skips the cylinder check, ends at sector 62 (cylinder 0, head 0, sector 63) and
// gives 1 x 1 x 63 - 63 = 0, which the final count check stops.
TEST(BuildPartitions, RefusesWhatItCannotBuildAndWritesNothing) {
  const pc::Geometry g{100, 16, 63};
  const struct {
    const char* name;
    // Unlike -1, a size of 0 puts a valid boot record on the disk, one with both size fields zero.
    int64_t size;  // -1: no boot record
    const char* keys;
    std::string ending;
  } cases[] = {
      {"boot record larger than the BIOS capacity", 100 * 1008 + 1, "YES",
       "A valid DOS boot record was found with a size of 100,801 sectors.\n"
       "The current BIOS settings only support 100,800 sectors. Unsafe to proceed.\n"
       "\n"
       "Nothing done...."},
      {"boot record of the whole capacity", 100 * 1008, "YES",
       "A valid DOS boot record was found with a size of 100,800 sectors.\n"
       "That is not a whole number of cylinders after the first track. Unsafe to proceed.\n"
       "\n"
       "Nothing done...."},
      {"boot record ending inside a cylinder", 50000, "YES",
       "A valid DOS boot record was found with a size of 50,000 sectors.\n"
       "That is not a whole number of cylinders after the first track. Unsafe to proceed.\n"
       "\n"
       "Nothing done...."},
      {"boot record of size 0", 0, "YES", "Total sectors cannot be 0.\nNothing done...."},
      {"N for the BIOS capacity", -1, "N",
       "supported by the bios? (YES/N) N\n"
       "\n"
       "Nothing done...."},
      {"Esc for the BIOS capacity", -1, "\x1b",
       "supported by the bios? (YES/N) User abort!\n"
       "\n"
       "\n"
       "Nothing done...."},
      {"N at the STOP question", 50 * 1008 - 63, "N", StopLine(0) + "N\nNothing done...."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartitionRecord boot = BootRecord(g.sectors, static_cast<uint32_t>(c.size));
    testing_pc::TestDisk* disk = Drive(g, c.size >= 0 ? &boot : nullptr);
    // The keys go on to YES even where a refusal is expected, so a build that failed to stop would
    // reach the STOP question, be confirmed and show up as a write.
    testing_pc::RunResult r = testing_pc::RunPirkel({"0", "B"}, kPauses + c.keys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(disk->writes.empty());
    // The pause after a refusal is cleared from the screen.
    EXPECT_TRUE(EndsWith(r.screen, testing_pc::Screen(c.ending))) << r.screen;
  }
}

TEST(BuildPartitions, FailuresAreReportedWithoutARestart) {
  const pc::Geometry g{100, 16, 63};
  PartitionRecord boot = BootRecord(g.sectors, 50 * 1008 - 63);

  testing_pc::TestDisk* disk = Drive(g, &boot);
  // Sector 63 is cylinder 0, head 1, sector 1. A failed read ends the build at once and is not
  // taken for a missing boot record, so the BIOS capacity is not offered.
  disk->fail_reads.insert(63);
  testing_pc::RunResult r = testing_pc::RunPirkel({"0", "B"}, kPauses + "YES");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(EndsWith(r.screen, "\nError reading DOS Boot Record!")) << r.screen;
  EXPECT_TRUE(disk->writes.empty());

  // The write can be refused by the read-only switch or fail on the disk; the user sees the same
  // advice for both.
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "failed write");
    disk = Drive(g, &boot);
    if (readOnly)
      pc::SetReadOnly(true);
    else
      disk->fail_writes.insert(0);
    r = testing_pc::RunPirkel({"0", "B"}, kPauses + "YES");
    // The switch is global to the emulated PC, so it is turned off straight after the run, before
    // it can reach a later test.
    pc::SetReadOnly(false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(EndsWith(r.screen, testing_pc::Screen(StopLine(0) + "YES" + kWriteProblem))) << r.screen;
    // The sector is still all zeros: a failed write leaves no part of the new record.
    EXPECT_EQ(testing_pc::GetSector(disk, 0), PartitionRecord{});
  }
}

TEST(BuildPartitions, TheDiskManagerMarkOnTheFirstDiskStopsTheBuildOfAnother) {
  testing_pc::NewMachine();
  const pc::Geometry g{100, 16, 63};
  testing_pc::TestDisk* first = testing_pc::AddDisk(g, 100 * 1008);
  testing_pc::TestDisk* second = testing_pc::AddDisk(g, 100 * 1008);
  PartitionRecord marked = testing_pc::SignedRecord();
  // Byte 450 is the type byte of the first table entry, four bytes into the entry at 446.
  marked[450] = 0x54;
  testing_pc::PutSector(first, 0, marked.data());
  // The guard takes no drive number, so the mark on drive 0 counts for drive 1 as well. The YES
  // after the N is there to be used if the guard did not stop the run.
  testing_pc::RunResult r = testing_pc::RunPirkel({"1", "B"}, kPauses + "N" + kPauses + "YES");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Contains(r.screen, "using Ontrack Disk Manager.  If you continue, the Disk Manager")) << r.screen;
  EXPECT_TRUE(EndsWith(r.screen, "Do you want to continue anyway? (Y/N) N\nNothing done....")) << r.screen;
  EXPECT_TRUE(first->writes.empty());
  EXPECT_TRUE(second->writes.empty());

  // Going on builds drive 1 from its BIOS geometry; drive 0 is left alone.
  r = testing_pc::RunPirkel({"1", "B"}, kPauses + "Y" + kPauses + "YES" + kPauses + "YES");
  EXPECT_EQ(r.exit_code, pc::kRestartExitCode) << r.screen;
  EXPECT_TRUE(first->writes.empty());
  // Drive 1 has no boot record, so after the Y comes the BIOS capacity question and then STOP: two
  // typed YES answers, and 100,800 - 63 sectors in the entry.
  EXPECT_EQ(testing_pc::GetSector(second, 0), BuiltRecord({0x80, 1, 0, 1, 0x06, 15, 99, 63, 63, 100737}));
  EXPECT_TRUE(Contains(r.screen, "Boot Record and Partition Table written to Sector 1 on Drive 1")) << r.screen;
}

// ---- BEZ and BEZ7 ----

namespace ez {


using Disk = testing_pc::WatchedDisk;

// Disks of an old BIOS (1024/16/63) holding their first two tracks, and the
// controller with `devices` at its positions.
std::vector<Disk> Machine(int count, const pc::AtaController::Devices& devices) {
  return testing_pc::WatchedMachine(count, {1024, 16, 63}, devices);
}

void Bez() {
  // RunOperation calls BuildPartitions without a command line, so these setups put the options in
  // RunOptions directly.
  RunOptions.BuildRequested = RunOptions.BuildEzDrive = true;
}
void Bez7() {
  Bez();
  // Sectors count from 1 within the track, so sector 3 is number 2 in the lists of writes. Plain
  // BEZ keeps the default, which the tests see as number 3.
  RunOptions.EzConfigSector = 3;
}

// Sector 1 of the first step: no boot code, entry 1 of type 55h from 0-1-1
// to the end of the BIOS geometry, sized by the translation.
PartitionRecord EzRecord(uint32_t total) {
  PartitionRecord rec = testing_pc::SignedRecord();
  // The end stays at the BIOS limit, cylinder 1023, while the count comes from the translation and
  // can be larger: 1,062,369 against the 1,032,129 sectors that the cylinder, head and sector
  // fields span.
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x55, 15, 1023, 63, 63, total});
  return rec;
}

// The 16-byte parameter table the configuration record holds for a drive.
std::vector<uint8_t> ParameterTable(uint16_t tc, uint8_t th, uint8_t ts, uint16_t dc, uint8_t dh, uint8_t ds) {
  // The order matters: the drive's own sectors per track sit in byte 4 and the translated ones in
  // byte 14, after the drive's own cylinders and heads.
  std::vector<uint8_t> t = {static_cast<uint8_t>(tc), static_cast<uint8_t>(tc >> 8), th, 0xA0, ds, 0, 0, 0, 0x08,
                            static_cast<uint8_t>(dc), static_cast<uint8_t>(dc >> 8), dh, 0, 0, ts};
  // The last byte is the plain sum of the other fifteen, kept to 8 bits. For 528/32/63 over
  // 1057/16/63 the sum is 397, stored as 141.
  uint8_t sum = 0;
  for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
  t.push_back(sum);
  return t;
}
std::vector<uint8_t> TableAt(const PartitionRecord& rec, int offset) {
  // Tables follow one another every 16 bytes: drive 0 at offset 13, drive 1 at 29.
  return {rec.begin() + offset, rec.begin() + offset + 16};
}

const pc::AtaController::Devices kOneDrive = {AtaDrive(1057, 16, 63, "EZ TEST 540"), std::nullopt, std::nullopt,
                                              std::nullopt};
const std::string kModel = "EZ TEST 540";

}  // namespace ez

TEST(BuildEzDrive, DetectsTheDriveWritesBothRecordsAndTheConfigurationThenRestarts) {
  for (bool seven : {false, true}) {
    SCOPED_TRACE(seven ? "BEZ7" : "BEZ");
    std::vector<ez::Disk> disks = ez::Machine(1, ez::kOneDrive);
    // The Y is a single key for the parameters, the first YES confirms sector 1 and the second,
    // after the instructions, sector 2.
    testing_pc::OpResult r = testing_pc::RunOperation(BuildPartitions, 0, "Y" + kPauses + "YES" + kPauses + "YES",
                                                      seven ? ez::Bez7 : ez::Bez);
    EXPECT_EQ(r.exit_code, pc::kRestartExitCode) << r.screen;
    // The 1,057 cylinders of 16 heads become 528 of 32. The total leaves out the last cylinder and
    // the first track: 527 x 32 x 63 - 63 = 1,062,369.
    EXPECT_EQ(disks[0].Sector(0), ez::EzRecord(1062369));
    EXPECT_EQ(disks[0].Sector(1), testing_pc::SignedRecord());
    // Sector 1, sector 2, the driver sector cleared, sector 2 again, the configuration.
    const uint64_t config = seven ? 2 : 3;
    // The order is part of the check: the empty sector 2 is written once before the overlay's code
    // is cleared and again after the second STOP question, and the configuration comes last.
    EXPECT_EQ(disks[0].io->writes, (std::vector<uint64_t>{0, 1, 3, 1, config}));
    EXPECT_EQ(ez::TableAt(disks[0].Sector(config), 13), ez::ParameterTable(528, 32, 63, 1057, 16, 63));
    if (seven) {
      EXPECT_EQ(disks[0].Sector(3), PartitionRecord{}) << "sector 4 is still the one cleared";
    }
    // The expected text ends with the screen's own tail, cut after the 37 characters of the
    // answered question, so only the part up to the Y is really compared here.
    EXPECT_EQ(From(r.screen, " Build a Micro"),
              " Build a Micro House EZ-Drive non-DOS partition:\n"
              "\n"
              "Auto-detecting the system drives ...\n"
              "\n"
              "  Primary Master 0 : " + ez::kModel + "\n"
              "  Primary Slave  1 : ---\n"
              "Secondary Master 2 : ---\n"
              "Secondary Slave  3 : ---\n"
              "\n"
              "    Target Drive 0 :\n"
              "\n"
              "             Model : " + ez::kModel + "\n"
              "         Cylinders : 1057\n"
              "             Heads : 16\n"
              "           Sectors : 63\n"
              "\n"
              "     Total Sectors : 1,062,369 (available from this translation.)\n"
              "Are these parameters correct? (Y/N) Y" +
                  From(r.screen, "Are these parameters correct? (Y/N) Y").substr(37));
    EXPECT_EQ(testing_pc::AttributeOf("Build a Micro"), 0x1B);
    EXPECT_EQ(testing_pc::AttributeOf("Target Drive 0"), 0x5F);
    EXPECT_EQ(testing_pc::AttributeOf("PART ERR"), 0x1F);
    EXPECT_EQ(testing_pc::AttributeOf("INSERT BOOT DISK"), 0x1F);
    EXPECT_EQ(testing_pc::AttributeOf("PLEASE read carefully"), 0x4F);
    // The result of RunEzMbrRefresh is not looked at: with EZ.EXE missing the user is told to run
    // it by hand and the build goes on.
    EXPECT_TRUE(Contains(r.screen, "Boot Record and Partition Table written to Sector 1 on Drive 0\n"
                                   "\n"
                                   "EZ-Drive EZ.EXE not found! You will need to run EZ /MBR manually\n"))
        << r.screen;
    EXPECT_TRUE(Contains(r.screen, "   5. Boot to A: and run PIRKEL 0 B\n")) << r.screen;
    EXPECT_TRUE(EndsWith(r.screen, testing_pc::Screen(StopLine(0) + "YES") +
                                       "\nPartition Table written to Sector 2 on Drive 0\n"
                                       "Remove the floppy and press a key to REBOOT the computer ..."))
        << r.screen;
    // Set only after the version report and the clearing of the boot flag have both succeeded.
    EXPECT_TRUE(RunOptions.EzMbrDone);
  }
}

TEST(BuildEzDrive, TypedGeometryReplacesTheDetectedOneAndReachesTheConfiguration) {
  // Drive 1, the primary slave: its records are written on drive 1, the
  // configuration record on the first disk.
  const pc::AtaController::Devices devices = {AtaDrive(1057, 16, 63, "MASTER"), AtaDrive(1057, 16, 63, "SLAVE"),
                                              std::nullopt, std::nullopt};
  std::vector<ez::Disk> disks = ez::Machine(2, devices);
  // N is one key without Enter; the three numbers that follow are each ended by one.
  testing_pc::OpResult r = testing_pc::RunOperation(
      BuildPartitions, 1, "N2048\n16\n63\n" + kPauses + "YES" + kPauses + "YES", ez::Bez);
  EXPECT_EQ(r.exit_code, pc::kRestartExitCode) << r.screen;
  EXPECT_TRUE(Contains(r.screen, "Are these parameters correct? (Y/N) N\n"
                                 "\n"
                                 "Enter the drive's default translation parameters manually...\n"
                                 "\n"
                                 "    Cylinders : 2048\n"
                                 "        Heads : 16\n"
                                 "      Sectors : 63\n"
                                 "\n"
                                 "     Total Sectors : 2,062,305 (available from this translation.)\n"))
      << r.screen;
  // The typed values overwrite the detected ones in DriveTable, and the configuration record's
  // second table below shows them.
  EXPECT_EQ(DriveTable[1].DefaultCylinders, 2048);
  // 2,048 cylinders of 16 heads become 1,024 of 32, so the total is 1,023 x 32 x 63 - 63 =
  // 2,062,305.
  PartitionRecord expected = ez::EzRecord(2062305);
  EXPECT_EQ(disks[1].Sector(0), expected);
  EXPECT_EQ(disks[1].Sector(1), testing_pc::SignedRecord());
  EXPECT_EQ(disks[1].io->writes, (std::vector<uint64_t>{0, 1, 1}));
  // Clearing the overlay's code and writing the configuration both go to the first disk, whichever
  // drive is being built.
  EXPECT_EQ(disks[0].io->writes, (std::vector<uint64_t>{3, 3}));
  const PartitionRecord config = disks[0].Sector(3);
  EXPECT_EQ(ez::TableAt(config, 13), ez::ParameterTable(528, 32, 63, 1057, 16, 63));
  EXPECT_EQ(ez::TableAt(config, 29), ez::ParameterTable(1024, 32, 63, 2048, 16, 63));
  EXPECT_EQ(config[77], 2);
}

// The limit is 32 translated heads. A drive of 1,024 cylinders keeps its 16. With 9,000 cylinders
// the heads double from 16 until 562 cylinders are left, and 256 heads do not fit in 8 bits and
// become 0. Both cases set the count to 0, which the check that follows turns into the refusal.
TEST(BuildEzDrive, ADriveTooSmallForTheOverlayIsRefused) {
  const struct {
    const char* name;
    pc::AtaDeviceSpec drive;
  } cases[] = {
      {"1,024 cylinders need no halving", AtaDrive(1024, 16, 63, "SMALL")},
      {"heads that wrap to 0 in 8 bits", AtaDrive(9000, 16, 63, "WRAPPED")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ez::Disk> disks = ez::Machine(1, {c.drive, std::nullopt, std::nullopt, std::nullopt});
    testing_pc::OpResult r = testing_pc::RunOperation(BuildPartitions, 0, "Y" + kPauses + "YES", ez::Bez);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(EndsWith(r.screen, "Are these parameters correct? (Y/N) Y\n"
                                   "PROBLEM: This drive is too small to require using EZ-Drive\n"
                                   "Total sectors cannot be 0.\n"
                                   "Nothing done...."))
        << r.screen;
    EXPECT_TRUE(disks[0].io->writes.empty());
  }
}

TEST(BuildEzDrive, ATypedGeometryWhoseTotalWrapsBelowZeroIsRefused) {
  // 0 cylinders wrap to 65,535 translated ones; 65,535 x 255 x 255 - 255 passes 2^31.
  std::vector<ez::Disk> disks = ez::Machine(1, ez::kOneDrive);
  // 255 heads pass the check for small drives, so the sign of the count is what stops this build.
  testing_pc::OpResult r = testing_pc::RunOperation(BuildPartitions, 0, "N0\n255\n255\n" + kPauses + "YES", ez::Bez);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Contains(r.screen, "     Total Sectors : -33,554,176 (available from this translation.)\n")) << r.screen;
  EXPECT_TRUE(EndsWith(r.screen, "Total sectors cannot be 0.\nNothing done....")) << r.screen;
  EXPECT_TRUE(disks[0].io->writes.empty());
}

TEST(BuildEzDrive, EveryWriteWaitsForItsYesAndAFailedOneEndsWithoutARestart) {
  const std::string writeProblem = std::string("\n") + kWriteProblem;
  const struct {
    const char* name;
    std::string keys;
    // Writes in order: 1 is sector 1, 2 is sector 2, 3 the clearing, 4 sector 2 again, 5 the
    // configuration; 0 means that none fails.
    int fail_write;  // n-th write of the first disk fails
    bool readOnly;
    // Only writes that succeeded are listed. Those made before a refusal or failure stay on the
    // disk; the build does not undo them.
    std::vector<uint64_t> writes;
    std::string ending;
  } cases[] = {
      {"Esc at the parameters", "\x1b", 0, false, {}, "(Y/N) User abort!\nNothing done...."},
      {"N at the first STOP", "Y" + kPauses + "N", 0, false, {}, StopLine(0) + "N\nNothing done...."},
      {"N at the second STOP", "Y" + kPauses + "YES" + kPauses + "N", 0, false, {0, 1, 3},
       StopLine(0) + "N\nNothing done...."},
      {"read-only", "Y" + kPauses + "YES", 0, true, {}, testing_pc::Screen(StopLine(0) + "YES" + kWriteProblem)},
      {"sector 1 fails", "Y" + kPauses + "YES", 1, false, {}, testing_pc::Screen(StopLine(0) + "YES" + kWriteProblem)},
      {"sector 2 fails", "Y" + kPauses + "YES", 2, false, {0},
       "Boot Record and Partition Table written to Sector 1 on Drive 0" + writeProblem},
      {"clearing the driver fails", "Y" + kPauses + "YES", 3, false, {0, 1},
       "Boot Record and Partition Table written to Sector 1 on Drive 0\nError clearing boot code.\n\nNothing done...."},
      {"sector 2 fails the second time", "Y" + kPauses + "YES" + kPauses + "YES", 4, false, {0, 1, 3},
       testing_pc::Screen(StopLine(0) + "YES" + kWriteProblem)},
      {"the configuration fails", "Y" + kPauses + "YES" + kPauses + "YES", 5, false, {0, 1, 3, 1},
       "Partition Table written to Sector 2 on Drive 0" + writeProblem},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ez::Disk> disks = ez::Machine(1, ez::kOneDrive);
    disks[0].io->fail_write = c.fail_write;
    if (c.readOnly) pc::SetReadOnly(true);
    testing_pc::OpResult r = testing_pc::RunOperation(BuildPartitions, 0, c.keys, ez::Bez);
    pc::SetReadOnly(false);
    EXPECT_EQ(r.exit_code, 0);
    // The capitals matter: the instructions screen says "reboot" in small letters, and only the
    // final prompt has the word in capitals.
    EXPECT_FALSE(Contains(r.screen, "REBOOT")) << r.screen;
    EXPECT_EQ(disks[0].io->writes, c.writes);
    EXPECT_TRUE(EndsWith(r.screen, c.ending)) << r.screen;
  }
}

// BEZ7 keeps the configuration in sector 3, which the version report reads
// first: when it cannot be read, where the record lies is unknown, and the
// build writes nothing more (the configuration read failing alone is in the
// fault matrix).
TEST(BuildEzDrive, AnUnreadableDriverEndsTheBuild) {
  std::vector<ez::Disk> disks = ez::Machine(1, ez::kOneDrive);
  // Number 2 is sector 3, where BEZ7 has its configuration. The three writes expected below come
  // before the first read of it.
  disks[0].io->fail_reads.insert(2);
  testing_pc::OpResult r =
      testing_pc::RunOperation(BuildPartitions, 0, "Y" + kPauses + "YES" + kPauses + "YES", ez::Bez7);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(EndsWith(r.screen, "\nError reading Sector 1 Master Boot Record!  Selected hard drive not\n"
                                 "responding.  Check drive 0 setup.\n\nNothing done...."))
      << r.screen;
  // ShowEzDriveVersion returns false before ShowEzInstructions is called, so the second STOP
  // question is not reached either and the remaining keys go unused.
  EXPECT_FALSE(Contains(r.screen, "PLEASE read carefully")) << r.screen;
  EXPECT_EQ(disks[0].io->writes, (std::vector<uint64_t>{0, 1, 3}));
}

}  // namespace
