// The emulated ATA controller: two channels of two device positions each,
// answering the task-file ports the way real drives do for identification
// (register latches, floating bus, BSY after a command, IDENTIFY DEVICE data).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace pc {

// Port bases of the two channels and their device control / alternate status ports.
constexpr uint16_t kAtaPrimaryBase = 0x1F0;
constexpr uint16_t kAtaPrimaryControl = 0x3F6;
constexpr uint16_t kAtaSecondaryBase = 0x170;
constexpr uint16_t kAtaSecondaryControl = 0x376;
constexpr int kAtaPositions = 4;  // 0 primary master, 1 primary slave, 2/3 secondary

// Status register bits.
constexpr uint8_t kAtaBsy = 0x80;
constexpr uint8_t kAtaDrdy = 0x40;
constexpr uint8_t kAtaDf = 0x20;
constexpr uint8_t kAtaDsc = 0x10;
constexpr uint8_t kAtaDrq = 0x08;
constexpr uint8_t kAtaErr = 0x01;
// Error register bit for a command the device does not know.
constexpr uint8_t kAtaAbrt = 0x04;
// Device control bits.
constexpr uint8_t kAtaNien = 0x02;
constexpr uint8_t kAtaSrst = 0x04;

// Status reads a device stays busy after a command or a reset.
constexpr int kAtaBusyReads = 3;
// Virtual time one status poll costs (an ISA bus cycle), in microseconds.
constexpr uint64_t kAtaPollMicros = 1;
// The longest model text a drive carries (words 27-46).
constexpr size_t kAtaModelMax = 40;
// Model text of a device described without one.
constexpr const char* kAtaDefaultModel = "PIRKEL EMULATED ATA DISK";

// Cylinders, heads and sectors per track as IDENTIFY reports them.
struct AtaGeometry {
  uint16_t cylinders = 0;
  uint8_t heads = 0;
  uint8_t sectors = 0;
};

// Ways a device can be made to misbehave, for tests of the program's waits.
struct AtaFaults {
  bool stays_busy = false;        // BSY always set: every wait for it times out
  bool flickers_busy = false;     // BSY on every other status read: never settles
  bool never_drq = false;         // IDENTIFY completes without offering its data
  bool error = false;             // every command ends with ERR, error register below
  bool device_fault = false;      // DF set in the status
  bool no_seek_complete = false;  // DSC never set
  bool echo_fails = false;        // the sector number register does not read back
  int spin_up_reads = 0;          // status reads with BSY set after power-on (still spinning up)
  uint8_t error_register = kAtaAbrt;
};

// One drive at a position: its size, how it identifies itself, its faults.
struct AtaDeviceSpec {
  uint64_t sectors = 0;         // capacity in 512-byte sectors
  AtaGeometry identify;         // default geometry; zero cylinders: derived from the size
  std::string model;            // empty: kAtaDefaultModel; longer than 40 is cut
  AtaFaults faults;
};

// The default geometry drives report: 16 heads, 63 sectors, cylinders from
// the size (at most 16,383); a disk smaller than one such cylinder gets one
// cylinder of as many 63-sector tracks as fit.
AtaGeometry DefaultAtaGeometry(uint64_t sectors);
// The geometry a spec identifies with: its own, or the default for its size.
AtaGeometry IdentifyGeometry(const AtaDeviceSpec& spec);
// The 256 IDENTIFY DEVICE words of a device, strings byte-swapped as drives deliver them.
std::array<uint16_t, 256> MakeIdentifyData(const AtaDeviceSpec& spec);

// How the command chosen by AtaController::FailCommand fails.
enum class AtaCommandFault {
  kAborted,   // ends at once with ERR, ABRT in the error register and no data
  kNeverEnds, // the device stays busy until its channel is reset
};

// A command a device took: its position (0-3) and the command byte.
struct AtaCommandTaken {
  int position = 0;
  uint8_t command = 0;
};

class AtaController : public PortDevice {
 public:
  // Called with the virtual time each status poll costs; may be empty.
  using ClockHook = std::function<void(uint64_t micros)>;
  using Devices = std::array<std::optional<AtaDeviceSpec>, kAtaPositions>;

  explicit AtaController(Devices devices, ClockHook clock = {});

  // True for the ten ports the two channels decode.
  static bool Decodes(uint16_t port);
  // 8-bit port read and write; ports outside the channels float (FFh, ignored).
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  // A 16-bit read: the next data word from a data port, FFFFh elsewhere.
  uint16_t InWord(uint16_t port) override;
  // Connects the ten ports to this controller (until the machine is reset).
  void Connect();

  const std::optional<AtaDeviceSpec>& Device(int position) const;
  // The interrupt request line of a channel (0 primary, 1 secondary).
  bool InterruptPending(int channel) const;

  // Every command a present device took, in order (a command written while
  // no device is selected, or while the selected one is busy, is not taken).
  const std::vector<AtaCommandTaken>& Commands() const { return commands_; }
  // The `number`-th command taken (counted from 1) fails as `fault` says;
  // 0 fails none.
  void FailCommand(uint64_t number, AtaCommandFault fault = AtaCommandFault::kAborted);

 private:
  struct Drive {
    bool present = false;
    AtaDeviceSpec spec;
    std::array<uint16_t, 256> identify{};
    // Task-file latches; writes reach both devices of a channel.
    uint8_t features = 0, sector_count = 1, sector_number = 1, cyl_low = 0, cyl_high = 0;
    uint8_t drive_head = 0;
    uint8_t error = 0;
    uint8_t status = kAtaDrdy | kAtaDsc;  // once not busy
    int busy_reads = 0;                   // status reads left with BSY set
    unsigned reads = 0;                   // status reads so far (for flickers_busy)
    bool data_pending = false;            // identify words waiting for the data port
    size_t word_index = 0;
    bool hung = false;                    // a command that never ends: busy until a reset
  };
  struct Channel {
    std::array<Drive, 2> drive;
    int selected = 0;
    uint8_t control = 0;
    bool intrq = false;
  };

  // Channel and register offset (0-7 task file, 8 control block) of a port; false when not decoded.
  static bool Locate(uint16_t port, int& channel, int& reg);
  // The device that answers register reads on a channel: the selected one,
  // or its partner when the selected one is absent; nullptr for an empty channel.
  Drive* Answering(Channel& c);
  uint8_t ReadStatus(Channel& c, bool acknowledge);
  void Command(Channel& c, uint8_t command);
  void Finish(Channel& c, Drive& d, uint8_t error);
  void Reset(Channel& c);
  uint16_t NextWord(Channel& c);

  std::array<Channel, 2> channels_;
  Devices specs_;
  ClockHook clock_;
  std::vector<AtaCommandTaken> commands_;
  uint64_t fail_command_ = 0;
  AtaCommandFault command_fault_ = AtaCommandFault::kAborted;
};

}  // namespace pc
