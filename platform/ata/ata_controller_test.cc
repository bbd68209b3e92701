// The emulated ATA controller, driven port by port.
#include "platform/ata/ata_controller.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

constexpr uint16_t kStatus = kAtaPrimaryBase + 7;
constexpr uint16_t kDriveHead = kAtaPrimaryBase + 6;
constexpr uint16_t kSectorNumber = kAtaPrimaryBase + 3;

AtaDeviceSpec Disk(uint64_t sectors, std::string model = {}) {
  AtaDeviceSpec s;
  s.sectors = sectors;
  s.model = std::move(model);
  return s;
}

// Reads the status until BSY clears; returns the reads that showed BSY.
int ReadsUntilReady(AtaController& ata, uint16_t status_port = kStatus) {
  int busy = 0;
  while ((ata.In(status_port) & kAtaBsy) && busy < 100) ++busy;
  return busy;
}

// The model text of identify words as a program sees it after exchanging the bytes.
std::string ModelOf(const std::array<uint16_t, 256>& w) {
  std::string text;
  for (int i = 27; i <= 46; ++i) {
    text += static_cast<char>(w[static_cast<size_t>(i)] >> 8);
    text += static_cast<char>(w[static_cast<size_t>(i)] & 0xFF);
  }
  return text;
}

TEST(AtaController, RegistersLatchOnPresentDevicesAndFloatElsewhere) {
  // Primary: master only. Secondary: empty.
  AtaController ata({Disk(20000), std::nullopt, std::nullopt, std::nullopt});
  ata.Out(kSectorNumber, 0xAA);
  EXPECT_EQ(ata.In(kSectorNumber), 0xAA);
  ata.Out(kAtaPrimaryBase + 4, 0x12);
  ata.Out(kAtaPrimaryBase + 5, 0x34);
  EXPECT_EQ(ata.In(kAtaPrimaryBase + 4), 0x12);
  EXPECT_EQ(ata.In(kAtaPrimaryBase + 5), 0x34);
  EXPECT_EQ(ata.In(kStatus), kAtaDrdy | kAtaDsc);

  // The missing slave: its master answers the task file, its status reads 00h.
  ata.Out(kDriveHead, 0xB0);
  ata.Out(kSectorNumber, 0x55);
  EXPECT_EQ(ata.In(kSectorNumber), 0x55);
  EXPECT_EQ(ata.In(kStatus), 0x00);
  EXPECT_EQ(ata.In(kAtaPrimaryControl), 0x00);

  // The empty channel floats, whatever is written.
  for (int port : {0x170, 0x171, 0x172, 0x173, 0x174, 0x175, 0x176, 0x177, 0x376}) {
    ata.Out(static_cast<uint16_t>(port), 0xAA);
    EXPECT_EQ(ata.In(static_cast<uint16_t>(port)), 0xFF) << std::hex << port;
  }
  EXPECT_FALSE(AtaController::Decodes(0x3F7));
  EXPECT_FALSE(AtaController::Decodes(0x1EF));
  EXPECT_TRUE(AtaController::Decodes(0x376));
  EXPECT_EQ(ata.In(0x3F7), 0xFF);
}

TEST(AtaController, IdentifyDeviceBusyThenDataThenReady) {
  AtaController ata({Disk(20000), Disk(40000, "SLAVE"), std::nullopt, std::nullopt});
  ata.Out(kDriveHead, 0xB0);
  ata.Out(kStatus, 0xEC);
  EXPECT_TRUE(ata.InterruptPending(0));
  // BSY is seen on the alternate status as well, without acknowledging.
  EXPECT_EQ(ReadsUntilReady(ata, kAtaPrimaryControl), kAtaBusyReads);
  EXPECT_TRUE(ata.InterruptPending(0));
  EXPECT_EQ(ata.In(kStatus), kAtaDrdy | kAtaDsc | kAtaDrq);
  EXPECT_FALSE(ata.InterruptPending(0));
  std::array<uint16_t, 256> words{};
  for (size_t i = 0; i < 255; ++i) words[i] = ata.InWord(kAtaPrimaryBase);
  EXPECT_EQ(ata.In(kStatus) & kAtaDrq, kAtaDrq);  // one word still to come
  words[255] = ata.InWord(kAtaPrimaryBase);
  EXPECT_EQ(ata.In(kStatus), kAtaDrdy | kAtaDsc);
  EXPECT_EQ(words, MakeIdentifyData(Disk(40000, "SLAVE")));
  EXPECT_EQ(ata.InWord(kAtaPrimaryBase), 0xFFFF);
}

TEST(AtaController, CommandsAndTheirStatus) {
  struct Case {
    uint8_t command;
    uint8_t status, error;
  } cases[] = {
      {0x10, kAtaDrdy | kAtaDsc, 0x00},            // RECALIBRATE
      {0x1F, kAtaDrdy | kAtaDsc, 0x00},            // any of 10h-1Fh
      {0x91, kAtaDrdy | kAtaDsc, 0x00},            // INITIALIZE DRIVE PARAMETERS
      {0x20, kAtaDrdy | kAtaDsc | kAtaErr, 0x04},  // READ SECTORS is not carried
      {0xFF, kAtaDrdy | kAtaDsc | kAtaErr, 0x04},
  };
  for (const Case& c : cases) {
    AtaController ata({Disk(20000), std::nullopt, std::nullopt, std::nullopt});
    ata.Out(kStatus, c.command);
    EXPECT_EQ(ReadsUntilReady(ata), kAtaBusyReads) << int{c.command};
    EXPECT_EQ(ata.In(kStatus), c.status) << int{c.command};
    EXPECT_EQ(ata.In(kAtaPrimaryBase + 1), c.error) << int{c.command};
  }
}

TEST(AtaController, InitializeDriveParametersSetsTheCurrentTranslation) {
  AtaController ata({Disk(1057 * 16 * 63), std::nullopt, std::nullopt, std::nullopt});
  ata.Out(kAtaPrimaryBase + 2, 17);  // sectors per track
  ata.Out(kDriveHead, 0xA1);         // highest head 1: two heads
  ata.Out(kStatus, 0x91);
  ReadsUntilReady(ata);
  ata.Out(kStatus, 0xEC);
  ReadsUntilReady(ata);
  std::array<uint16_t, 256> w{};
  for (uint16_t& x : w) x = ata.InWord(kAtaPrimaryBase);
  EXPECT_EQ(w[1], 1057);  // the default geometry stays
  EXPECT_EQ(w[54], 1057u * 16 * 63 / (2 * 17));
  EXPECT_EQ(w[55], 2);
  EXPECT_EQ(w[56], 17);
  EXPECT_EQ(w[57] | (uint32_t{w[58]} << 16), uint32_t{w[54]} * 2 * 17);
  unsigned sum = 0;
  for (uint16_t x : w) sum += (x & 0xFF) + (x >> 8);
  EXPECT_EQ(sum & 0xFF, 0u);

  ata.Out(kAtaPrimaryBase + 2, 0);  // zero sectors per track is refused
  ata.Out(kStatus, 0x91);
  ReadsUntilReady(ata);
  EXPECT_EQ(ata.In(kStatus) & kAtaErr, kAtaErr);
}

TEST(AtaController, IdentifyDataLayout) {
  struct Case {
    uint64_t sectors;
    AtaGeometry given;
    uint16_t cylinders;
    uint8_t heads, spt;
  } cases[] = {
      {1057ull * 16 * 63, {}, 1057, 16, 63},
      {1057ull * 16 * 63 + 1000, {}, 1057, 16, 63},    // a partial cylinder is left out
      {40ull * 1024 * 1024 * 2, {}, 16383, 16, 63},    // 40 GiB: at most 16,383
      {500, {}, 1, 7, 63},                              // below one cylinder
      {30, {}, 1, 1, 30},
      {1057ull * 16 * 63, {615, 4, 17}, 615, 4, 17},  // --identify given
  };
  for (const Case& c : cases) {
    AtaDeviceSpec spec = Disk(c.sectors);
    spec.identify = c.given;
    std::array<uint16_t, 256> w = MakeIdentifyData(spec);
    EXPECT_EQ(w[1], c.cylinders) << c.sectors;
    EXPECT_EQ(w[3], c.heads) << c.sectors;
    EXPECT_EQ(w[6], c.spt) << c.sectors;
    EXPECT_EQ(w[54], c.cylinders);
    EXPECT_EQ(w[57] | (uint32_t{w[58]} << 16), uint32_t{c.cylinders} * c.heads * c.spt);
    EXPECT_EQ(w[60] | (uint32_t{w[61]} << 16), std::min<uint64_t>(c.sectors, 0x0FFFFFFF));
    EXPECT_EQ(w[47], 0x8010);
    EXPECT_EQ(w[255] & 0xFF, 0xA5);
    unsigned sum = 0;
    for (uint16_t x : w) sum += (x & 0xFF) + (x >> 8);
    EXPECT_EQ(sum & 0xFF, 0u) << c.sectors;
  }
  // Beyond 28-bit addressing the 48-bit words carry the size.
  std::array<uint16_t, 256> big = MakeIdentifyData(Disk(0x123456789ull));
  EXPECT_EQ(big[60] | (uint32_t{big[61]} << 16), 0x0FFFFFFFu);
  EXPECT_EQ(big[83] & 0x0400, 0x0400);
  EXPECT_EQ(big[100], 0x6789);
  EXPECT_EQ(big[101], 0x2345);
  EXPECT_EQ(big[102], 0x0001);
}

TEST(AtaController, ModelTextIsByteSwappedPaddedAndCut) {
  EXPECT_EQ(ModelOf(MakeIdentifyData(Disk(2000, "ST3144A"))), "ST3144A" + std::string(33, ' '));
  EXPECT_EQ(ModelOf(MakeIdentifyData(Disk(2000))),
            std::string(kAtaDefaultModel) + std::string(40 - std::string(kAtaDefaultModel).size(), ' '));
  std::string longer(45, 'M');
  longer[39] = 'Z';
  EXPECT_EQ(ModelOf(MakeIdentifyData(Disk(2000, longer))), longer.substr(0, 40));
  // As delivered: the first character of each pair in the high byte.
  EXPECT_EQ(MakeIdentifyData(Disk(2000, "AB"))[27], 0x4142);
}

TEST(AtaController, SoftResetHoldsBusyThenRestoresTheTaskFile) {
  AtaController ata({Disk(20000), Disk(20000), std::nullopt, std::nullopt});
  ata.Out(kDriveHead, 0xB0);
  ata.Out(kSectorNumber, 0x77);
  ata.Out(kAtaPrimaryControl, kAtaSrst | kAtaNien);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ata.In(kStatus), kAtaBsy);
  ata.Out(kAtaPrimaryControl, kAtaNien);
  EXPECT_EQ(ReadsUntilReady(ata), kAtaBusyReads);
  EXPECT_EQ(ata.In(kDriveHead), 0x00);  // the master is selected again
  EXPECT_EQ(ata.In(kSectorNumber), 0x01);
  EXPECT_EQ(ata.In(kAtaPrimaryBase + 1), 0x01);  // diagnostic code: no error
  // With nIEN set a finished command raises no interrupt.
  ata.Out(kStatus, 0x10);
  EXPECT_FALSE(ata.InterruptPending(0));
  ata.Out(kAtaPrimaryControl, 0);
  ata.Out(kStatus, 0x10);
  EXPECT_TRUE(ata.InterruptPending(0));
}

TEST(AtaController, InjectedFaults) {
  struct Case {
    const char* name;
    AtaFaults faults;
    uint8_t after_identify;  // status once the BSY reads are over (FFh: stays BSY)
    bool echo;
  } cases[] = {
      {"stays busy", {.stays_busy = true}, 0xFF, true},
      {"never DRQ", {.never_drq = true}, kAtaDrdy | kAtaDsc, true},
      {"ERR", {.error = true, .error_register = 0x10}, kAtaDrdy | kAtaDsc | kAtaDrq | kAtaErr, true},
      {"DF", {.device_fault = true}, kAtaDrdy | kAtaDsc | kAtaDrq | kAtaDf, true},
      {"DSC clear", {.no_seek_complete = true}, kAtaDrdy | kAtaDrq, true},
      {"echo", {.echo_fails = true}, kAtaDrdy | kAtaDsc | kAtaDrq, false},
      {"spinning up", {.spin_up_reads = 50}, kAtaDrdy | kAtaDsc | kAtaDrq, true},
  };
  for (const Case& c : cases) {
    AtaDeviceSpec spec = Disk(20000);
    spec.faults = c.faults;
    AtaController ata({spec, std::nullopt, std::nullopt, std::nullopt});
    ata.Out(kSectorNumber, 0xAA);
    EXPECT_EQ(ata.In(kSectorNumber) == 0xAA, c.echo) << c.name;
    if (!c.faults.stays_busy) {
      EXPECT_EQ(ReadsUntilReady(ata), c.faults.spin_up_reads) << c.name;
    }
    ata.Out(kStatus, 0xEC);
    int busy = ReadsUntilReady(ata);
    if (c.after_identify == 0xFF) {
      EXPECT_EQ(busy, 100) << c.name;
      continue;
    }
    EXPECT_EQ(ata.In(kStatus), c.after_identify) << c.name;
    if (c.faults.error) {
      EXPECT_EQ(ata.In(kAtaPrimaryBase + 1), 0x10) << c.name;
    }
  }
}

// The n-th command taken fails: aborted at once without data, or hung
// until the channel is reset; commands before and after it are served.
TEST(AtaController, TheChosenCommandFailsAndIsLogged) {
  for (AtaCommandFault fault : {AtaCommandFault::kAborted, AtaCommandFault::kNeverEnds}) {
    SCOPED_TRACE(fault == AtaCommandFault::kAborted ? "aborted" : "never ends");
    AtaController ata({Disk(20000), std::nullopt, std::nullopt, Disk(20000)});
    ata.FailCommand(2, fault);
    ata.Out(kStatus, 0x10);  // 1: recalibrate, served
    EXPECT_EQ(ReadsUntilReady(ata), kAtaBusyReads);
    EXPECT_EQ(ata.In(kStatus), kAtaDrdy | kAtaDsc);
    ata.Out(kDriveHead, 0xB0);
    ata.Out(kStatus, 0xEC);  // to the absent slave: not taken
    ata.Out(kDriveHead, 0xA0);
    ata.Out(kStatus, 0xEC);  // 2: identify, fails
    if (fault == AtaCommandFault::kAborted) {
      EXPECT_EQ(ReadsUntilReady(ata), kAtaBusyReads);
      EXPECT_EQ(ata.In(kStatus), kAtaDrdy | kAtaDsc | kAtaErr);
      EXPECT_EQ(ata.In(kAtaPrimaryBase + 1), kAtaAbrt);
      EXPECT_EQ(ata.InWord(kAtaPrimaryBase), 0xFFFF) << "no data offered";
    } else {
      EXPECT_EQ(ReadsUntilReady(ata), 100);
      ata.Out(kStatus, 0x10);  // refused while busy
      ata.Out(kAtaPrimaryControl, kAtaSrst);
      ata.Out(kAtaPrimaryControl, 0);
      EXPECT_EQ(ReadsUntilReady(ata), kAtaBusyReads);
    }
    ata.Out(kStatus, 0xEC);  // 3: served
    EXPECT_EQ(ReadsUntilReady(ata), kAtaBusyReads);
    EXPECT_EQ(ata.In(kStatus), kAtaDrdy | kAtaDsc | kAtaDrq);
    ata.Out(kAtaSecondaryBase + 7, 0x10);  // 4: the secondary slave
    ASSERT_EQ(ata.Commands().size(), 3u);  // the secondary's selected master is absent
    EXPECT_EQ(ata.Commands()[0].command, 0x10);
    EXPECT_EQ(ata.Commands()[1].command, 0xEC);
    EXPECT_EQ(ata.Commands()[2].position, 0);
  }
}

TEST(AtaController, EveryStatusPollCostsVirtualTime) {
  uint64_t micros = 0;
  AtaController ata({Disk(20000), std::nullopt, std::nullopt, std::nullopt},
                    [&micros](uint64_t us) { micros += us; });
  for (int i = 0; i < 5; ++i) ata.In(kStatus);
  ata.In(kAtaSecondaryBase + 7);  // an empty channel is polled too
  ata.In(kSectorNumber);          // other registers cost nothing extra
  EXPECT_EQ(micros, 6 * kAtaPollMicros);
}

}  // namespace
}  // namespace pc
