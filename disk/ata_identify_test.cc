// ATA identification against the emulated controller, and the Large translation.
#include "disk/ata_identify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "disk/bios_disk.h"
#include "platform/api/screen.h"
#include "platform/ata/ata_bus.h"
#include "platform/bios/console.h"
#include "platform/machine/machine.h"
#include "tests/test_machine.h"

namespace {

using pc::AtaDeviceSpec;
using Devices = pc::AtaController::Devices;

AtaDeviceSpec Drive(uint16_t c, uint8_t h, uint8_t s, std::string model, pc::AtaFaults faults = {}) {
  AtaDeviceSpec d;
  d.sectors = uint64_t{c} * h * s;
  d.identify = {c, h, s};
  d.model = std::move(model);
  d.faults = faults;
  return d;
}

// A fresh machine whose controller holds `devices`; every status poll costs virtual time.
void NewAtaMachine(const Devices& devices) {
  testing_pc::NewMachine();
  testing_pc::ResetProgramState();
  pc::InstallAtaController(devices);
}

struct ScanResult {
  bool failed = false;
  int32_t total = 0;
  std::string screen;
};

ScanResult Scan(const Devices& devices, int32_t total = -7) {
  NewAtaMachine(devices);
  pc::RedirectOutput();  // unwrapped lines, trailing blanks kept
  ScanResult r;
  r.total = total;
  r.failed = ScanDrivePositions(r.total);
  if (pc::WhereX() > 1) pc::WriteLn();  // the line a failed scan leaves open
  r.screen = pc::TranscriptText(pc::RedirectedTranscript());
  if (!r.screen.empty() && r.screen.back() == '\n') r.screen.pop_back();
  return r;
}

std::string Padded(std::string model) { return model + std::string(40 - model.size(), ' '); }

const std::string kBad128 = "Error = 128 Block marked bad   01F0";
// What a line shows for a drive whose identify buffer was never filled.
const std::string kNoData(40, '\0');

TEST(AtaScan, LinesForEachLayout) {
  AtaDeviceSpec a = Drive(1057, 16, 63, "ALPHA 540");
  AtaDeviceSpec b = Drive(8192, 16, 63, "BRAVO 4G");
  AtaDeviceSpec c = Drive(1024, 16, 63, "CHARLIE");
  AtaDeviceSpec d = Drive(615, 4, 17, "DELTA");
  struct Case {
    const char* name;
    Devices devices;
    std::string screen;
    int32_t total;
  } cases[] = {
      {"both channels empty",
       {},
       "  Primary Master 0 : ---\n  Primary Slave  1 : ---\nSecondary Master 2 : ---\nSecondary Slave  3 : ---",
       -7},
      {"master without slave",
       {a, std::nullopt, std::nullopt, std::nullopt},
       "  Primary Master 0 : ALPHA 540\n  Primary Slave  1 : ---\nSecondary Master 2 : ---\n"
       "Secondary Slave  3 : ---",
       1062369},
      {"all four present",
       {a, b, c, d},
       "  Primary Master 0 : ALPHA 540\n  Primary Slave  1 : BRAVO 4G\nSecondary Master 2 : CHARLIE\n"
       "Secondary Slave  3 : DELTA",
       614 * 4 * 17 - 17},
      {"secondary master only",
       {std::nullopt, std::nullopt, c, std::nullopt},
       "  Primary Master 0 : ---\n  Primary Slave  1 : ---\nSecondary Master 2 : CHARLIE\n"
       "Secondary Slave  3 : ---",
       1031121},
  };
  for (const Case& k : cases) {
    ScanResult r = Scan(k.devices);
    EXPECT_FALSE(r.failed) << k.name;
    EXPECT_EQ(r.screen, k.screen) << k.name;
    EXPECT_EQ(r.total, k.total) << k.name;
  }
  // The records of the last layout scanned with all four.
  Scan({a, b, c, d});
  const DriveRecord& p1 = DriveTable[1];
  EXPECT_EQ(std::string(p1.Model, 40), Padded("BRAVO 4G"));
  EXPECT_EQ(p1.DefaultCylinders, 8192);
  EXPECT_EQ(p1.DefaultHeads, 16);
  EXPECT_EQ(p1.DefaultSectors, 63);
  EXPECT_EQ(p1.MultipleSectorWord, 0x1080);  // word 47 with its bytes exchanged
  EXPECT_EQ(p1.TranslatedLastCylinder, 1023);
  EXPECT_EQ(p1.TranslatedHeads, 128);
  EXPECT_EQ(p1.TranslatedSectors, 63);
  EXPECT_EQ(DriveTable[3].DefaultCylinders, 615);
  EXPECT_EQ(DriveTable[3].TranslatedHeads, 4);
  EXPECT_EQ(DriveTable[4].DefaultCylinders, 0);  // the fifth record is never touched
  // The identify words as copied: model bytes in order, the geometry untouched.
  EXPECT_EQ(IdentifyData[1], 615);
  EXPECT_EQ(IdentifyData[27], ('E' << 8) | 'D');
}

TEST(AtaScan, FailedIdentifyIsReportedAsBlockMarkedBad) {
  AtaDeviceSpec good = Drive(1057, 16, 63, "GOOD");
  struct Case {
    const char* name;
    pc::AtaFaults faults;
    std::string report;
  } cases[] = {
      {"ERR after IDENTIFY", {.error = true, .error_register = 0x10}, kBad128},
      {"device fault", {.device_fault = true}, "Error = 5    01F0" + kBad128},
      {"seek not complete", {.no_seek_complete = true}, "Error = 2 Track 0 not found on recal   01F0" + kBad128},
      {"DRQ never set", {.never_drq = true}, "Error = 7    01F0" + kBad128},
  };
  for (const Case& c : cases) {
    // Alone: the buffer was never filled.
    ScanResult r = Scan({Drive(1057, 16, 63, "BAD", c.faults), std::nullopt, std::nullopt, std::nullopt});
    EXPECT_FALSE(r.failed) << c.name;
    EXPECT_EQ(r.screen, "  Primary Master 0 : " + c.report + kNoData +
                            "\n  Primary Slave  1 : ---\nSecondary Master 2 : ---\nSecondary Slave  3 : ---")
        << c.name;
    EXPECT_EQ(DriveTable[0].DefaultCylinders, 0) << c.name;
    // Behind a good drive: the scan goes on with the previous position's data.
    r = Scan({good, Drive(1057, 16, 63, "BAD", c.faults), std::nullopt, std::nullopt});
    EXPECT_EQ(r.screen, "  Primary Master 0 : GOOD\n  Primary Slave  1 : " + c.report + "GOOD" +
                            "\nSecondary Master 2 : ---\nSecondary Slave  3 : ---")
        << c.name;
    EXPECT_EQ(std::string(DriveTable[1].Model, 40), Padded("GOOD")) << c.name;
  }
}

TEST(AtaScan, DeviceThatStaysBusyTimesOutInBoundedVirtualTime) {
  ScanResult r = Scan({Drive(1057, 16, 63, "BUSY", {.stays_busy = true}), std::nullopt, std::nullopt, std::nullopt});
  const std::string bsy = "Error = 6    01F0";
  // The probe's recalibration; then the identify's recalibration, both task-file
  // waits and the data-request wait time out, DRQ never comes, and the identify
  // is reported failed. The ready waits never see a busy status kept, so the
  // scan itself goes on.
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.screen, bsy + "  Primary Master 0 : " + bsy + bsy + bsy + bsy + "Error = 7    01F0" + kBad128 + bsy +
                          kNoData + "\n  Primary Slave  1 : ---\nSecondary Master 2 : ---\nSecondary Slave  3 : ---");
  // Each of the long waits ends after about 30 s of pauses.
  EXPECT_GT(pc::ClockMicros(), 7ull * 30 * 1000000);
  EXPECT_LT(pc::ClockMicros(), 20ull * 30 * 1000000);
}

TEST(AtaScan, ReadyWaitThatNeverSettlesEndsTheScan) {
  // BSY on every other read: each BUSY wait ends, but the status kept after
  // it is busy, so every ready wait runs out of rounds.
  ScanResult r =
      Scan({Drive(1057, 16, 63, "GOOD"), std::nullopt, Drive(1057, 16, 63, "FLICKER", {.flickers_busy = true}),
            Drive(1024, 16, 63, "NEVER SEEN")});
  const std::string bsy = "Error = 6    0170";
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.screen, "  Primary Master 0 : GOOD\n  Primary Slave  1 : ---\n" + bsy + "Secondary Master 2 : " + bsy +
                          bsy + bsy + bsy + bsy + "Error = 128 Block marked bad   0170" + bsy);
  EXPECT_EQ(r.total, 1062369);  // from the drive identified before
  EXPECT_EQ(DriveTable[3].DefaultCylinders, 0);
}

TEST(AtaScan, BusySecondarySlaveGoesThroughResetChannel) {
  AtaDeviceSpec master = Drive(1024, 16, 63, "SECONDARY MASTER");
  const std::string bsy = "Error = 6    0170";
  const std::string five = bsy + bsy + bsy + bsy + bsy;
  const std::string primary_empty = "  Primary Master 0 : ---\n  Primary Slave  1 : ---\n";
  // The slave answers the register echo: the channel is set up again and the
  // position is then served by device 0, the master.
  ScanResult r = Scan({std::nullopt, std::nullopt, master, Drive(1057, 16, 63, "SLAVE", {.stays_busy = true})});
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.screen, primary_empty + "Secondary Master 2 : SECONDARY MASTER\n" + five + "Secondary Slave  3 : " + five +
                          "SECONDARY MASTER");
  EXPECT_EQ(std::string(DriveTable[3].Model, 40), Padded("SECONDARY MASTER"));
  EXPECT_EQ(DriveTable[3].DefaultCylinders, 1024);

  // A slave that stays busy and never echoes: reported, and the position is
  // absent. The busy status kept by the reset makes the recalibration's ready
  // wait time out in its first round; it ends there.
  r = Scan({std::nullopt, std::nullopt, master,
            Drive(1057, 16, 63, "SLAVE", {.stays_busy = true, .echo_fails = true})});
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.screen, primary_empty + "Secondary Master 2 : SECONDARY MASTER\n" + bsy + bsy +
                          "Drive 1 on non-Primary timed out BUSY.\n" + bsy + bsy + bsy + "Secondary Slave  3 : ---");
  EXPECT_EQ(DriveTable[3].DefaultCylinders, 0);
}

TEST(AtaScan, BusyPrimarySlaveAsksTheBiosForAReset) {
  // No fixed disk answers int 13h here, so the BIOS reset fails; the probe goes on.
  ScanResult r = Scan({Drive(1057, 16, 63, "MASTER"), Drive(1057, 16, 63, "SLAVE", {.stays_busy = true}),
                       std::nullopt, std::nullopt});
  const std::string failed = "Bios reset on Primary drive failed.\n";
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.screen, failed + "  Primary Master 0 : " + failed + "MASTER\n" + failed +
                          "Error = 6    01F0  Primary Slave  1 : ---\nSecondary Master 2 : ---\nSecondary Slave  3 : ---");
}

TEST(AtaTranslation, LargeTranslationOfDefaultGeometry) {
  struct Case {
    uint16_t c;
    uint8_t h, s;
    uint16_t last;
    uint8_t heads;
    int32_t total;
  } cases[] = {
      {1057, 16, 63, 527, 32, 1062369},
      {1024, 16, 63, 1023, 16, 1031121},  // exactly 1024: not halved
      {1025, 16, 63, 511, 32, 1030113},
      {8192, 16, 63, 1023, 128, 8249409},
      {9000, 16, 63, 561, 0, -63},  // heads wrap to 0 after four doublings
      {0, 0, 0, 65535, 0, 0},
      {16383, 16, 63, 1022, 0, -63},
  };
  for (const Case& k : cases) {
    testing_pc::ResetProgramState();
    DriveTable[2].DefaultCylinders = k.c;
    DriveTable[2].DefaultHeads = k.h;
    DriveTable[2].DefaultSectors = k.s;
    uint16_t last = 1;
    uint8_t heads = 1, sectors = 1;
    int32_t total = 1;
    ComputeTranslation(2, last, heads, sectors, total);
    EXPECT_EQ(last, k.last) << k.c;
    EXPECT_EQ(heads, k.heads) << k.c;
    EXPECT_EQ(sectors, k.s) << k.c;
    EXPECT_EQ(total, k.total) << k.c;
  }
}

}  // namespace
