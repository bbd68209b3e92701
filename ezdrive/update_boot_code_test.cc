// UEZ and UEZ7 on the emulated PC: only the first disk changes, sector 2 comes
// back as it was, the configuration record gets the identified geometry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ezdrive/update_boot_code.h"
#include "platform/api/program.h"
#include "platform/ata/ata_bus.h"
#include "platform/disks/image_disk.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_volume.h"
#include "run/run_state.h"
#include "tests/operation_run.h"
#include "tests/test_machine.h"

namespace {

using testing_pc::Contains;
using testing_pc::EndsWith;
using testing_pc::From;
using testing_pc::WatchedDisk;

// Enter keys put before and after the typed answer, to get past the pauses on either side of it.
const std::string kPauses(12, '\n');
// The text expected from ReportWriteProblem; the failure cases look for it at the very end of the
// screen.
const char kWriteProblem[] =
    "Problem writing Partition Table to hard drive!\n"
    "Check advanced CMOS setup options to see if Boot Track\n"
    "or Anti-Virus protection needs to temporarily disabled\n"
    "during this procedure.";
// Reaching this text means the scan succeeded and the Disk Manager guard let the run through; no
// sector has been written at this point.
const char kStop[] = " STOP!\nDo you want to update the EZ-drive boot code on Drive 0? (YES/N) ";

// An installation on the first disk: the overlay's sector 1 with its flag
// byte set, its DOS record in sector 2 and two driver sectors.
PartitionRecord Sector1() {
  PartitionRecord rec = testing_pc::SignedRecord();
  // A pattern E0h to EFh fills the loader area, so comparing the whole sector later shows a change
  // to any of these bytes.
  for (int i = 0; i < 419; ++i) rec[static_cast<size_t>(i)] = static_cast<uint8_t>(0xE0 + i % 16);
  // Seventeen characters without the terminating zero take up offsets 421 to 437, which leaves the
  // flag at 445 clear of the text.
  std::memcpy(rec.data() + 421, "Micro House Int'l", 17);
  rec[445] = 0x01;
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x55, 15, 1023, 63, 63, 1062369});
  return rec;
}
PartitionRecord Sector2() {
  PartitionRecord rec = testing_pc::SignedRecord();
  // Multiplying by 7 and keeping the low byte gives a sequence that does not repeat within 256
  // bytes, so shifted or partly restored content would not match.
  for (int i = 0; i < 446; ++i) rec[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
  // The partition ends at cylinder 526, head 31, sector 63. That is 527 * 32 * 63 = 1062432
  // sectors, less the 63 before its start, which gives 1062369.
  testing_pc::SetEntry(rec, 1, {0x80, 1, 0, 1, 0x06, 31, 526, 63, 63, 1062369});
  return rec;
}
// A driver sector with its signature and version digit, and old tables.
PartitionRecord Driver(const char* signature) {
  PartitionRecord rec{};
  // The ten characters fill offsets 3 to 12, the same ones the version report prints, and end just
  // before the parameter tables.
  std::memcpy(rec.data() + 3, signature, 10);
  // 32 bytes cover the tables of both drives, so a table that is not rewritten can be recognised
  // by C1h.
  std::memset(rec.data() + 13, 0xC1, 32);
  return rec;
}

// Puts a version-7 driver in sector 3 and a version-5 one in sector 4 (indexes 2 and 3). The
// update clears sector 4 before it looks for a driver, so without the tool only the one in sector
// 3 is left to find.
std::vector<WatchedDisk> Installation(int count, const pc::AtaController::Devices& devices) {
  std::vector<WatchedDisk> disks = testing_pc::WatchedMachine(count, {1024, 16, 63}, devices);
  disks[0].Put(0, Sector1());
  disks[0].Put(1, Sector2());
  disks[0].Put(2, Driver("AERMH13V3 "));
  disks[0].Put(3, Driver("AERMH13V2 "));
  for (size_t i = 1; i < disks.size(); ++i) disks[i].Put(1, Sector1());
  return disks;
}

// The drive identifies itself with 1057 cylinders while the BIOS disk has 1024, so the tables show
// which of the two geometries was written.
const pc::AtaController::Devices kMasterOnly = {testing_pc::AtaDrive(1057, 16, 63, "FIRST"), std::nullopt,
                                                std::nullopt, std::nullopt};

void Uez() { RunOptions.UpdateEzRequested = true; }
void Uez7() {
  Uez();
  // UEZ7 names sector 3 from the start, whereas plain UEZ gets there only if the version report
  // finds a version-7 driver.
  RunOptions.EzConfigSector = 3;
}

std::vector<uint8_t> Bytes(const PartitionRecord& rec, int offset, int count) {
  return {rec.begin() + offset, rec.begin() + offset + count};
}
// The translated parameter table of a 1057/16/63 drive.
const std::vector<uint8_t> kTable = {0x10, 0x02, 32, 0xA0, 63, 0, 0, 0, 0x08, 0x21, 0x04, 16, 0, 0, 63, 0x8D};

TEST(UpdateEzBootCode, RewritesTheFirstDiskOnlyAndPutsSector2Back) {
  const struct {
    const char* name;
    void (*prepare)();
    bool driverIn3;   // sector 3 holds a version-7 driver
    uint64_t config;  // sector number (0-based) of the configuration record
    const char* version;
  } cases[] = {
      {"UEZ", Uez, false, 3, "Could not determine EZ-Drive version"},
      {"UEZ7", Uez7, true, 2, "Driver AERMH13V3  = EZ-Drive version v7.x"},
      {"UEZ finding a version-7 driver", Uez, true, 2, "Driver AERMH13V3  = EZ-Drive version v7.x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drive 1 is selected; everything happens on drive 0.
    std::vector<WatchedDisk> disks = Installation(2, kMasterOnly);
    // With sector 3 empty and sector 4 cleared by the update, no signature is left. The report
    // then says so, and the run still goes on to write the record to sector 4.
    if (!c.driverIn3) disks[0].Put(2, PartitionRecord{});
    testing_pc::OpResult r = testing_pc::RunOperation(UpdateEzBootCode, 1, kPauses + "YES" + kPauses, c.prepare);
    // A completed update ends in the restart, so this exit code shows that the run got through the
    // last write.
    EXPECT_EQ(r.exit_code, pc::kRestartExitCode) << r.screen;
    EXPECT_TRUE(disks[1].io->writes.empty());
    // Driver sector 4 cleared, the flag byte, the configuration, sector 2.
    EXPECT_EQ(disks[0].io->writes, (std::vector<uint64_t>{3, 0, c.config, 1}));
    // The whole sector is compared, with byte 445 as the one permitted difference; the partition
    // table must be unchanged.
    PartitionRecord flagCleared = Sector1();
    flagCleared[445] = 0;
    EXPECT_EQ(disks[0].Sector(0), flagCleared);
    EXPECT_EQ(disks[0].Sector(1), Sector2());
    const PartitionRecord config = disks[0].Sector(c.config);
    // 1057 is 0421h, stored as 21 04, and the translated count 528 is stored as 10 02. The first
    // fifteen bytes add up to 18Dh, so the checksum is 8Dh.
    EXPECT_EQ(Bytes(config, 13, 16), kTable);
    // The absent slave's table keeps what it held.
    EXPECT_EQ(Bytes(config, 29, 16), std::vector<uint8_t>(16, c.config == 2 ? 0xC1 : 0x00));
    // There are two BIOS disks but only one ATA drive answers, and the count follows the
    // identified drives.
    EXPECT_EQ(config[77], 1);
    // When the record lies in sector 4 itself, that sector is no longer empty at the end, so the
    // check is only for sector 3.
    if (c.config == 2) {
      EXPECT_EQ(disks[0].Sector(3), PartitionRecord{}) << "sector 4 is still the one cleared";
    }
    // The tool is absent here. Its instructions for finishing by hand appear in the middle of the
    // screen, and the update continues after them up to the reboot prompt.
    EXPECT_EQ(From(r.screen, " Auto-detecting"),
              std::string(" Auto-detecting the system drives ...\n"
                          "\n"
                          "  Primary Master 0 : FIRST\n"
                          "  Primary Slave  1 : ---\n"
                          "Secondary Master 2 : ---\n"
                          "Secondary Slave  3 : ---\n"
                          "\n") +
                  kStop +
                  "YES\n"
                  "\n"
                  "EZ-Drive EZ.EXE not found! You will need to run EZ /MBR manually\n"
                  "and then start Pirkel again to build the second sector partition.\n"
                  "Run    PIRKEL [DRIVE #] B    to build the second sector DOS partition.\n"
                  "See Pirkel text file for more instructions.\n" +
                  c.version +
                  "\n"
                  "\n"
                  "Remove the floppy and press a key to REBOOT the computer ...");
    EXPECT_EQ(testing_pc::AttributeOf("Auto-detecting"), 0x1B);
    EXPECT_EQ(testing_pc::StopAttributes(), std::vector<uint8_t>{0x4F});
  }
}

TEST(UpdateEzBootCode, RefusalsAndFailuresEndWithoutARestart) {
  // The extra line break is the blank line the update writes between the version report and the
  // clearing of the flag.
  const std::string problem = std::string("\n") + kWriteProblem;
  const struct {
    const char* name;
    std::string keys;
    void (*setup)(std::vector<WatchedDisk>&);
    std::vector<uint64_t> writes;
    std::string ending;
  } cases[] = {
      {"N at the STOP", "N", [](std::vector<WatchedDisk>&) {}, {}, std::string(kStop) + "N\n\nNothing done...."},
      {"Esc at the STOP", "\x1b", [](std::vector<WatchedDisk>&) {}, {},
       std::string(kStop) + "User abort!\n\n\nNothing done...."},
      {"sector 2 unreadable", "YES", [](std::vector<WatchedDisk>& d) { d[0].io->fail_reads.insert(1); }, {},
       std::string(kStop) + "YESError reading sector 2 partition.\n\nNothing done...."},
      {"clearing the driver fails", "YES", [](std::vector<WatchedDisk>& d) { d[0].io->fail_write = 1; }, {},
       std::string(kStop) + "YESError clearing boot code.\n\nNothing done...."},
      {"read-only", "YES", [](std::vector<WatchedDisk>&) { pc::SetReadOnly(true); }, {},
       std::string(kStop) + "YESError clearing boot code.\n\nNothing done...."},
      {"the flag byte fails", "YES", [](std::vector<WatchedDisk>& d) { d[0].io->fail_write = 2; }, {3},
       "Driver AERMH13V3  = EZ-Drive version v7.x\n" + problem},
      // The version report reads the configuration sector first: the
      // driver's place is unknown, nothing more is written.
      {"the driver is unreadable", "YES", [](std::vector<WatchedDisk>& d) { d[0].io->fail_reads.insert(3); }, {3},
       "Error reading Sector 1 Master Boot Record!  Selected hard drive not\nresponding.  Check drive 0 setup.\n\n"
       "Nothing done...."},
      {"the configuration fails", "YES", [](std::vector<WatchedDisk>& d) { d[0].io->fail_write = 3; }, {3, 0},
       "Driver AERMH13V3  = EZ-Drive version v7.x\n" + problem},
      {"sector 2 fails", "YES", [](std::vector<WatchedDisk>& d) { d[0].io->fail_write = 4; }, {3, 0, 2},
       "Driver AERMH13V3  = EZ-Drive version v7.x\n" + problem},
  };
  // `fail_write` is the ordinal of the write that fails: 1 is the clearing of sector 4, 2 the
  // flag, 3 the configuration record and 4 sector 2. `writes` lists the sectors written before
  // that, so with 3 it is {3, 0}.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WatchedDisk> disks = Installation(1, kMasterOnly);
    c.setup(disks);
    testing_pc::OpResult r = testing_pc::RunOperation(UpdateEzBootCode, 0, kPauses + c.keys + kPauses, Uez);
    // One case switches the machine to read-only; this must be undone before the next case sets up
    // its disks.
    pc::SetReadOnly(false);
    // A refusal or a failure makes the operation return normally, so the exit code alone does not
    // tell it from success; the text and the writes do.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(Contains(r.screen, "REBOOT")) << r.screen;
    // The exact list also proves that no later step is attempted after the failed one.
    EXPECT_EQ(disks[0].io->writes, c.writes);
    EXPECT_TRUE(EndsWith(r.screen, testing_pc::Screen(c.ending))) << r.screen;
  }
}

TEST(UpdateEzBootCode, ADriveThatCannotBeIdentifiedOrTheDiskManagerMarkStops) {
  pc::AtaDeviceSpec flickering = testing_pc::AtaDrive(1057, 16, 63, "FLICKER");
  // The drive is present but its busy state is unstable, so the scan gives up on it instead of
  // showing it as absent.
  flickering.faults.flickers_busy = true;
  std::vector<WatchedDisk> disks = Installation(1, {flickering, std::nullopt, std::nullopt, std::nullopt});
  testing_pc::OpResult r = testing_pc::RunOperation(UpdateEzBootCode, 0, kPauses + "YES", Uez);
  EXPECT_EQ(r.exit_code, 0);
  // The scan stops inside the drive's line; the report follows on it.
  EXPECT_TRUE(EndsWith(r.screen, "01F0Unable to identify found drive.\n\nNothing done....")) << r.screen;
  // The scan comes before the question, so the YES in the keys must find nothing to confirm.
  EXPECT_FALSE(Contains(r.screen, "STOP!")) << r.screen;
  EXPECT_TRUE(disks[0].io->writes.empty());

  // A fresh machine with a healthy drive, so that only the mark set below can stop this run.
  disks = Installation(1, kMasterOnly);
  PartitionRecord marked = Sector1();
  // The partition table starts at 446 and the type is byte 4 of an entry, so 450 is the type of
  // the first partition.
  marked[450] = 0x54;
  disks[0].Put(0, marked);
  // The N answers the guard's question. The YES behind it would confirm the update if the run went
  // on by mistake, and the writes would then show it.
  r = testing_pc::RunOperation(UpdateEzBootCode, 0, kPauses + "N" + kPauses + "YES", Uez);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(EndsWith(r.screen, "Do you want to continue anyway? (Y/N) N\nNothing done....")) << r.screen;
  EXPECT_TRUE(disks[0].io->writes.empty());
}

// The overlay's tool itself (a stand-in) rewrites the boot code and the
// driver, and scribbles over sector 2; the saved copy goes back.
TEST(UpdateEzBootCode, Sector2ComesBackWhateverTheToolWroteThere) {
  // The run's current directory holds the tool and the disk image.
  const std::string dir = testing_pc::TempDir();
  // Stands for the current directory, and has to outlive the run because only its address is
  // handed over.
  pc::HostDirectoryVolume volume{dir};
  std::filesystem::copy_file(PIRKEL_SOURCE_DIR "/tests/fixtures/ez_overlay_stand_in.sh", dir + "/EZ.EXE");
  // The tool must be executable: a failed start would end the program before the driver is read
  // and sector 2 is restored.
  ASSERT_EQ(::chmod((dir + "/EZ.EXE").c_str(), 0755), 0);
  // Two tracks are enough, as the update works on the first four sectors only.
  std::vector<uint8_t> image(2 * 63 * 512, 0);
  std::memcpy(image.data(), Sector1().data(), 512);
  std::memcpy(image.data() + 512, Sector2().data(), 512);
  testing_pc::WriteFile(dir + "/disk0.img", image);
  testing_pc::NewMachine();
  std::string error;
  // The disk is backed by a file, so the tool, which runs as a separate process, can change the
  // same sectors that the update reads afterwards.
  pc::AttachFixedDisk(pc::ImageDisk::Open(dir + "/disk0.img", error), pc::Geometry{1024, 16, 63}, "test");
  ASSERT_EQ(error, "");
  pc::InstallAtaController(kMasterOnly);
  ::setenv("PIRKEL_STAND_IN_SECTOR2", (dir + "/scribbled").c_str(), 1);
  // The volume is set together with the options in the prepare step, which lets the run find
  // EZ.EXE in this directory.
  testing_pc::OpResult r = testing_pc::RunOperation(UpdateEzBootCode, 0, kPauses + "YES" + kPauses, [&] {
    Uez();
    pc::SetDefaultVolume(&volume);
  });
  // Takes back the pointer to the local volume before that object goes out of scope.
  pc::SetDefaultVolume(nullptr);
  ::unsetenv("PIRKEL_STAND_IN_SECTOR2");
  EXPECT_EQ(r.exit_code, pc::kRestartExitCode) << r.screen;
  EXPECT_TRUE(Contains(r.screen, "EZ-Drive EZ.EXE found! Executing EZ /MBR to refresh EZ-Drive boot code....\n"
                                 "\n"
                                 "EZ /MBR successful... (press Enter to continue)"))
      << r.screen;
  // Both driver sectors were empty in the image and sector 4 is cleared again before the tool
  // runs, so this signature can only come from the tool.
  EXPECT_TRUE(Contains(r.screen, "Driver AERMH13V2  = EZ-Drive version v5.x\n\nRemove the floppy")) << r.screen;
  image = testing_pc::ReadFile(dir + "/disk0.img");
  ASSERT_EQ(image.size(), 2u * 63 * 512);
  auto sector = [&](int lba) { return std::vector<uint8_t>(image.begin() + lba * 512, image.begin() + lba * 512 + 512); };
  // Without this proof the next check would also pass if the tool had never touched sector 2.
  EXPECT_TRUE(std::filesystem::exists(dir + "/scribbled")) << "the tool wrote sector 2";
  EXPECT_EQ(sector(1), Bytes(Sector2(), 0, 512));
  // The tool's loader with its flag byte cleared, in front of the old table.
  const std::vector<uint8_t> s1 = sector(0);
  // The pattern from Sector1 began with E0 E1 E2 E3, so these bytes show that the loader was
  // replaced.
  EXPECT_EQ(std::vector<uint8_t>(s1.begin(), s1.begin() + 4), (std::vector<uint8_t>{0xFA, 0xF4, 0xEB, 0xFD}));
  EXPECT_EQ(std::string(s1.begin() + 421, s1.begin() + 438), "Micro House Int'l");
  EXPECT_EQ(s1[445], 0x00);
  // The 66 bytes from 446 to the end are the four partition entries of 16 bytes and the two
  // signature bytes.
  EXPECT_EQ(std::vector<uint8_t>(s1.begin() + 446, s1.end()), Bytes(Sector1(), 446, 66));
  // The driver the tool wrote, with the identified geometry in it.
  const std::vector<uint8_t> driver = sector(3);
  // The signature next to the new table shows that the fill kept the tool's driver and replaced
  // only its own fields.
  EXPECT_EQ(std::string(driver.begin() + 3, driver.begin() + 13), "AERMH13V2 ");
  EXPECT_EQ(std::vector<uint8_t>(driver.begin() + 13, driver.begin() + 29), kTable);
}

}  // namespace
