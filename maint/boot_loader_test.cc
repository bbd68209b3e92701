// The master boot loader, booted for real under QEMU from disk images whose
// sector 1 holds MasterBootTemplate and a partition table.
#include "maint/boot_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/qemu_boot.h"
#include "tests/test_machine.h"

namespace {

// Boots the loader in QEMU from generated disk images and judges it by the outcome: the probe's
// serial line and exit status, a loader message on the screen, or the BIOS moving on. Two smaller
// tests cover the embedded array and the build step that makes it. In the QEMU test, EntryBytes
// encodes each case's table, MasterRecord puts it behind the loader and WriteImage places that
// record and the probe copies on a disk. The images are all built first and booted in one BootAll
// call; outcomes are matched to cases by index.
constexpr int kCylinders = 300, kHeads = 16, kSectors = 63;

const char* const kInvalid = "Invalid partition table";
const char* const kLoadError = "Error loading operating system";
const char* const kMissing = "Missing operating system";
// Comes from the BIOS, not the loader, once it has found nothing to boot.
const char* const kNoBootable = "No bootable device.";

struct Chs {
  int cylinder, head, sector;
};

// Sectors count from 1, hence the - 1: cylinder 257, head 3, sector 5 is (257 * 16 + 3) * 63 + 4 =
// 259249.
uint32_t Lba(Chs at) {
  return static_cast<uint32_t>((at.cylinder * kHeads + at.head) * kSectors + at.sector - 1);
}

// The BIOS cylinder-sector word, written down here on its own.
uint16_t CylinderSector(Chs at) {
  // Cylinder 299 (12Bh), sector 63 gives 2B00h + 40h + 3Fh = 2B7Fh.
  return static_cast<uint16_t>(((at.cylinder & 0xFF) << 8) | ((at.cylinder >> 8) << 6) | at.sector);
}

struct EntrySpec {
  uint8_t indicator = 0;
  Chs start{0, 0, 0};
  bool used = false;  // false: all 16 bytes zero
};

EntrySpec Part(uint8_t indicator, Chs start) { return {indicator, start, true}; }
EntrySpec Empty() { return {}; }
// Sets the indicator byte alone, to show that the loader checks it even in an otherwise empty
// entry.
EntrySpec Mark(uint8_t indicator) { return {indicator, {0, 0, 0}, false}; }

std::array<uint8_t, 16> EntryBytes(const EntrySpec& spec) {
  std::array<uint8_t, 16> e{};
  // Stored before the early return, so that Mark keeps its indicator while bytes 1 to 15 stay
  // zero.
  e[0] = spec.indicator;
  if (!spec.used) return e;
  const uint16_t cs = CylinderSector(spec.start);
  const uint32_t start = Lba(spec.start);
  e[1] = static_cast<uint8_t>(spec.start.head);
  e[2] = static_cast<uint8_t>(cs & 0xFF);
  e[3] = static_cast<uint8_t>(cs >> 8);
  e[4] = 0x06;
  // The end repeats the start, although the count below says 32 sectors.
  e[5] = static_cast<uint8_t>(spec.start.head);
  e[6] = e[2];
  e[7] = e[3];
  // Low byte first: 259249 is 3F4B1h and is stored as B1 F4 03 00.
  for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<uint8_t>(start >> (8 * i));
  e[12] = 0x20;  // 32 sectors
  return e;
}

struct Placed {
  Chs at;
  std::vector<uint8_t> sector;
};

std::vector<uint8_t> MasterRecord(const std::array<EntrySpec, 4>& entries) {
  std::vector<uint8_t> record(512, 0);
  std::copy(MasterBootTemplate, MasterBootTemplate + 224, record.begin());
  for (size_t n = 0; n < 4; ++n) {
    std::array<uint8_t, 16> e = EntryBytes(entries[n]);
    // The four entries fill bytes 446 to 509, right up to the signature.
    std::copy(e.begin(), e.end(), record.begin() + 446 + 16 * static_cast<long>(n));
  }
  record[510] = 0x55;
  record[511] = 0xAA;
  return record;
}

// A sparse image of the whole disk with the given sectors in place.
bool WriteImage(const std::string& path, const std::vector<Placed>& sectors) {
  {
    // Creates an empty file; the inner scope closes it before it is resized.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
  }
  // 302400 sectors, 154828800 bytes. The added space reads as zeros, so sectors not placed below
  // are blank. This overload throws on failure.
  std::filesystem::resize_file(path, uint64_t{kCylinders} * kHeads * kSectors * 512);
  // Opening with in as well as out keeps the contents; out alone would truncate the file to
  // nothing.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const Placed& placed : sectors) {
    out.seekp(static_cast<std::streamoff>(Lba(placed.at)) * 512);
    out.write(reinterpret_cast<const char*>(placed.sector.data()),
              static_cast<std::streamsize>(placed.sector.size()));
  }
  // A failed open, seek or write leaves the stream in a failed state, so one test at the end
  // covers the whole loop.
  return static_cast<bool>(out);
}

std::vector<uint8_t> AssembleProbe() {
  std::string error;
  std::vector<uint8_t> probe =
      qemu_boot::Assemble(PIRKEL_SOURCE_DIR "/tests/fixtures/probe_boot.asm", error);
  // ASSERT_EQ cannot be used in a function that returns a value, so the caller checks the size
  // again before using the probe.
  EXPECT_EQ(probe.size(), 512u) << error;
  return probe;
}

// The probe with an 8-character tag at 01F0h, to tell copies apart.
std::vector<uint8_t> Tagged(std::vector<uint8_t> probe, const std::string& tag) {
  // The tag must have at least 8 characters, which is why the callers pad with a blank. The size
  // test keeps a short or empty probe from being overrun.
  for (size_t i = 0; i < 8 && 0x1F0 + i < probe.size(); ++i) probe[0x1F0 + i] = static_cast<uint8_t>(tag[i]);
  return probe;
}

// What the probe prints when entry `n` of `entries` handed it control.
std::string ProbeLine(const std::array<EntrySpec, 4>& entries, int n, const std::string& tag) {
  char head[96];
  // 07BEh is 0600h + 446, the first entry of a record held at 0600h; entry 4 is at 07EEh. SI and
  // BP must both point there.
  const unsigned entry = 0x07BEu + 16u * static_cast<unsigned>(n - 1);
  std::snprintf(head, sizeof head, "PROBE CS=0000 IP=7C00 DS=0000 SI=%04X BP=%04X DL=80 N=%d E=",
                entry, entry, n);
  std::string line = head;
  // The probe has to print the entry's 16 bytes just as they stand in sector 1.
  for (uint8_t byte : EntryBytes(entries[static_cast<size_t>(n - 1)])) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    line += hex;
  }
  return line + " T=" + tag + "\r\n";
}

enum class Result { kBoots, kMessage, kNoBootableDevice };

struct Case {
  const char* name;
  std::array<EntrySpec, 4> entries;
  std::vector<Placed> sectors;  // besides sector 1
  Result result;
  int partition = 0;         // kBoots: the entry that must be booted
  std::string text;          // kBoots: the tag of the probe copy; kMessage: the message
};

TEST(MasterBootTemplate, CodeLeavesTheLastFiveBytesZero) {
  for (int i = 219; i < 224; ++i) EXPECT_EQ(MasterBootTemplate[i], 0) << "byte " << i;
  // An array of nothing but zeros would pass the loop above.
  EXPECT_NE(MasterBootTemplate[0], 0);
}

// The build step that embeds the loader: pads to 224 bytes, refuses 220.
TEST(MasterBootTemplate, EmbeddingRefusesALoaderOverTheLimit) {
  if (!testing_pc::RequireTools({"cmake"})) GTEST_SKIP() << "cmake not found";
  const std::string dir = testing_pc::TempDir() + "/embed";
  std::filesystem::create_directories(dir);
  // The largest size accepted and the first one refused.
  for (size_t size : {size_t{219}, size_t{220}}) {
    SCOPED_TRACE(size);
    const std::string bin = dir + "/loader" + std::to_string(size) + ".bin";
    const std::string out = dir + "/loader" + std::to_string(size) + ".cc";
    {
      std::ofstream f(bin, std::ios::binary);
      // A filler other than zero lets loader bytes and padding be counted apart below.
      f << std::string(size, '\xAB');
    }
    const std::string cmd = "cmake -DBIN=" + bin + " -DOUT=" + out + " -P " PIRKEL_SOURCE_DIR
                            "/maint/embed_loader.cmake > " + dir + "/log 2>&1";
    const int status = std::system(cmd.c_str());
    if (size == 220) {
      EXPECT_NE(status, 0);
      // A refused loader must leave no source file behind that could be compiled.
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    ASSERT_EQ(status, 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("extern const uint8_t MasterBootTemplate[224] = {"), std::string::npos) << text;
    size_t ab = 0, zero = 0;
    // Takes each 0x with its two digits as one array byte; 219 + 5 makes the full 224.
    for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2)) {
      const std::string byte = text.substr(at, 4);
      ab += byte == "0xab";
      zero += byte == "0x00";
    }
    EXPECT_EQ(ab, 219u);
    EXPECT_EQ(zero, 5u);
  }
  std::filesystem::remove_all(dir);
}

TEST(MasterBootLoader, BootsUnderQemu) {
  if (!testing_pc::RequireTools({"qemu", "nasm"})) GTEST_SKIP() << "QEMU or nasm not found";
  const std::vector<uint8_t> probe = AssembleProbe();
  ASSERT_EQ(probe.size(), 512u);
  std::vector<uint8_t> unsigned_probe = Tagged(probe, "NOSIGNAT");
  unsigned_probe[510] = 0xAA;  // the signature bytes swapped
  unsigned_probe[511] = 0x55;

  // These are sectors 63, 259249, 120960 and 302399, the last one on the disk. Cylinders 257 and
  // 299 need the two high cylinder bits kept in the sector byte.
  const Chs first{0, 1, 1}, second{257, 3, 5}, third{120, 0, 1}, last{299, 15, 63};
  // Inactive partitions hold probes tagged WRONG, so booting one shows up in the serial line.
  // Cases with a bad indicator have good boot sectors in place, so only the table can stop the
  // loader. A bad indicator gives kInvalid next to an active entry, but without one the BIOS goes
  // on.
  const std::vector<Case> cases = {
      {"entry 1 active", {Part(0x80, first), Empty(), Empty(), Empty()},
       {{first, Tagged(probe, "ENTRY-1 ")}}, Result::kBoots, 1, "ENTRY-1 "},
      {"entry 2 active above cylinder 255, entry 1 bootable but inactive",
       {Part(0x00, first), Part(0x80, second), Empty(), Empty()},
       {{first, Tagged(probe, "WRONG-1 ")}, {second, Tagged(probe, "ENTRY-2 ")}},
       Result::kBoots, 2, "ENTRY-2 "},
      {"entry 4 active at the last sector of the disk",
       {Part(0x00, first), Part(0x00, second), Part(0x00, third), Part(0x80, last)},
       {{first, Tagged(probe, "WRONG-1 ")}, {third, Tagged(probe, "WRONG-3 ")},
        {last, Tagged(probe, "ENTRY-4 ")}},
       Result::kBoots, 4, "ENTRY-4 "},
      {"two active entries", {Part(0x80, first), Part(0x80, second), Empty(), Empty()},
       {{first, probe}, {second, probe}}, Result::kMessage, 0, kInvalid},
      {"indicator 81h before the active entry",
       {Part(0x81, first), Part(0x80, second), Empty(), Empty()},
       {{first, probe}, {second, probe}}, Result::kMessage, 0, kInvalid},
      {"indicator 01h after the active entry",
       {Empty(), Part(0x80, second), Empty(), Mark(0x01)}, {{second, probe}}, Result::kMessage, 0,
       kInvalid},
      {"boot sector without signature", {Part(0x80, first), Empty(), Empty(), Empty()},
       {{first, unsigned_probe}}, Result::kMessage, 0, kMissing},
      {"empty boot sector", {Empty(), Empty(), Part(0x80, third), Empty()}, {}, Result::kMessage,
       0, kMissing},
      {"start cylinder beyond the disk",
       {Part(0x80, Chs{1000, 0, 1}), Empty(), Empty(), Empty()}, {}, Result::kMessage, 0,
       kLoadError},
      {"start sector 0", {Part(0x80, Chs{0, 1, 0}), Empty(), Empty(), Empty()}, {},
       Result::kMessage, 0, kLoadError},
      {"no entry active", {Part(0x00, first), Empty(), Empty(), Empty()},
       {{first, probe}}, Result::kNoBootableDevice, 0, ""},
      {"only indicator 81h, no active entry", {Part(0x81, first), Empty(), Empty(), Empty()},
       {{first, probe}}, Result::kNoBootableDevice, 0, ""},
  };

  const std::string dir = testing_pc::TempDir() + "/boot_loader";
  std::filesystem::create_directories(dir);
  std::vector<qemu_boot::Boot> boots;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<Placed> sectors = cases[i].sectors;
    sectors.push_back({Chs{0, 0, 1}, MasterRecord(cases[i].entries)});
    qemu_boot::Boot boot;
    boot.image = dir + "/case" + std::to_string(i) + ".img";
    ASSERT_TRUE(WriteImage(boot.image, sectors)) << boot.image;
    boot.geometry = {kCylinders, kHeads, kSectors};
    // Every boot gets all four texts, not just the one its case expects.
    boot.stop_texts = {kInvalid, kLoadError, kMissing, kNoBootable};
    boots.push_back(boot);
  }
  const std::vector<qemu_boot::Outcome> outcomes = qemu_boot::BootAll(boots);

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const qemu_boot::Outcome& out = outcomes[i];
    SCOPED_TRACE(std::string(c.name) + "\nscreen:\n" + qemu_boot::ScreenText(out) +
                 "\nserial: " + out.serial);
    // An error here ends the whole test, as the checks below would mean nothing.
    ASSERT_EQ(out.error, "");
    EXPECT_FALSE(out.timed_out);
    const int booting = qemu_boot::FindLine(out, "Booting from Hard Disk...");
    switch (c.result) {
      case Result::kBoots:
        EXPECT_TRUE(out.exited);
        // QEMU's debug exit device turns a value v into status v * 2 + 1, so entries 1, 2 and 4
        // give 3, 5 and 9.
        EXPECT_EQ(out.exit_status, (c.partition << 1) | 1);
        EXPECT_EQ(out.serial, ProbeLine(c.entries, c.partition, c.text));
        break;
      case Result::kMessage:
        EXPECT_FALSE(out.exited) << "the loader must stop, not end the machine";
        EXPECT_EQ(out.serial, "") << "no boot sector may run";
        // Must hold before the index is used: a negative one cast to size_t would reach far
        // outside the screen.
        ASSERT_GE(booting, 0);
        // The message alone on the line after the BIOS's, nothing after it.
        EXPECT_EQ(out.screen[static_cast<size_t>(booting) + 1], c.text);
        for (size_t line = static_cast<size_t>(booting) + 2; line < out.screen.size(); ++line)
          EXPECT_EQ(out.screen[line], "") << "line " << line;
        break;
      case Result::kNoBootableDevice: {
        EXPECT_FALSE(out.exited);
        EXPECT_EQ(out.serial, "");
        ASSERT_GE(booting, 0);
        const int none = qemu_boot::FindLine(out, kNoBootable);
        EXPECT_GT(none, booting) << "the BIOS must take over after the hard disk";
        // The loader has to hand back to the BIOS without printing a message of its own.
        for (const char* message : {kInvalid, kLoadError, kMissing})
          EXPECT_EQ(qemu_boot::ScreenText(out).find(message), std::string::npos) << message;
        break;
      }
    }
  }
  // Not reached when an ASSERT fails, so the images then stay on disk.
  std::filesystem::remove_all(dir);
}

}  // namespace
