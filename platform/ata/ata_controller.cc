// The emulated ATA controller.
#include "platform/ata/ata_controller.h"

#include <algorithm>

namespace pc {

namespace {

// Emulates ATA drives on two channels by answering port reads and writes from registers held in
// memory. Locate turns a port into a channel and a register; a write to register 7 then runs
// Command, and a write to the control port can reset the channel. Commands that are carried out
// end in Finish, which leaves the drive busy for a number of status reads, so a caller has to poll
// through ReadStatus. Identify also makes 256 words ready, which NextWord hands out one by one.
// Faults from a drive's spec are applied along these same paths.
constexpr uint8_t kCmdRecalibrateFirst = 0x10;  // 10h-1Fh all recalibrate
constexpr uint8_t kCmdRecalibrateLast = 0x1F;
constexpr uint8_t kCmdInitializeParameters = 0x91;
constexpr uint8_t kCmdIdentify = 0xEC;

constexpr uint64_t kMaxCylinders = 16383;
constexpr uint64_t kLba28Max = 0x0FFFFFFF;
// The largest capacity a CHS translation may describe (16,383 x 16 x 63).
constexpr uint64_t kChsCapacityMax = 16383ull * 16 * 63;
// Status register of a device that is ready and has finished seeking.
constexpr uint8_t kReady = kAtaDrdy | kAtaDsc;

// Puts `text` into words [first, first + count) two characters a word, the
// first of each pair in the high byte, blank-padded.
void PutString(std::array<uint16_t, 256>& w, int first, int count, const std::string& text) {
  for (int i = 0; i < count; ++i) {
    size_t at = static_cast<size_t>(2 * i);
    // Past the end of the text both halves become blanks: "1.20" in four words gives 312Eh, 3230h,
    // 2020h, 2020h.
    uint8_t hi = at < text.size() ? static_cast<uint8_t>(text[at]) : ' ';
    uint8_t lo = at + 1 < text.size() ? static_cast<uint8_t>(text[at + 1]) : ' ';
    w[static_cast<size_t>(first + i)] = static_cast<uint16_t>((hi << 8) | lo);
  }
}

void PutLong(std::array<uint16_t, 256>& w, int first, uint32_t value) {
  // Low word first: 0FFFFFFFh is stored as FFFFh, then 0FFFh.
  w[static_cast<size_t>(first)] = static_cast<uint16_t>(value & 0xFFFF);
  w[static_cast<size_t>(first + 1)] = static_cast<uint16_t>(value >> 16);
}

// The current-translation words 54-58.
void PutCurrentGeometry(std::array<uint16_t, 256>& w, uint16_t cylinders, uint8_t heads, uint8_t sectors) {
  w[54] = cylinders;
  w[55] = heads;
  w[56] = sectors;
  // Multiplied as 32 bits; even 65,535 x 255 x 255 = 4,261,413,375 fits.
  PutLong(w, 57, uint32_t{cylinders} * heads * sectors);
}

// Word 255: signature A5h and a checksum byte that makes all 512 bytes sum to 0.
void PutIntegrityWord(std::array<uint16_t, 256>& w) {
  // Starts with the signature byte, because the loop stops before word 255. A sum ending in 30h
  // gives the check byte D0h.
  unsigned sum = 0xA5;
  for (size_t i = 0; i < 255; ++i) sum += (w[i] & 0xFF) + (w[i] >> 8);
  uint8_t check = static_cast<uint8_t>(0x100 - (sum & 0xFF));
  w[255] = static_cast<uint16_t>((check << 8) | 0xA5);
}

}  // namespace

AtaGeometry DefaultAtaGeometry(uint64_t sectors) {
  // Below one full cylinder of 1,008 sectors the heads shrink instead: 500 sectors give 1
  // cylinder, 7 heads, 63 sectors. Zero sectors give an all-zero geometry without dividing by
  // zero.
  if (sectors < 16 * 63) {
    uint8_t spt = static_cast<uint8_t>(sectors >= 63 ? 63 : sectors);
    uint8_t heads = static_cast<uint8_t>(spt == 0 ? 0 : std::max<uint64_t>(1, sectors / spt));
    return AtaGeometry{static_cast<uint16_t>(spt == 0 ? 0 : 1), heads, spt};
  }
  // A partial last cylinder is left out: 2,000,000 sectors give 1,984 cylinders.
  uint64_t cylinders = std::min<uint64_t>(kMaxCylinders, sectors / (16 * 63));
  return AtaGeometry{static_cast<uint16_t>(cylinders), 16, 63};
}

AtaGeometry IdentifyGeometry(const AtaDeviceSpec& spec) {
  // Zero cylinders in the spec mean that no geometry was given.
  return spec.identify.cylinders != 0 ? spec.identify : DefaultAtaGeometry(spec.sectors);
}

std::array<uint16_t, 256> MakeIdentifyData(const AtaDeviceSpec& spec) {
  std::array<uint16_t, 256> w{};
  AtaGeometry g = IdentifyGeometry(spec);
  std::string model = spec.model.empty() ? std::string(kAtaDefaultModel) : spec.model;
  if (model.size() > kAtaModelMax) model.resize(kAtaModelMax);
  // Larger drives keep the 28-bit maximum in words 60-61, while words 100-103 carry the full
  // count, lowest word first.
  uint64_t lba = std::min(spec.sectors, kLba28Max);
  bool lba48 = spec.sectors > kLba28Max;

  w[0] = 0x0040;  // fixed device
  w[1] = g.cylinders;
  w[3] = g.heads;
  w[6] = g.sectors;
  PutString(w, 10, 10, "PK0000000000000001");  // serial number
  w[20] = 3;                                    // buffer type: dual ported, read cache
  w[21] = 256;                                  // buffer size in sectors
  w[22] = 4;                                    // ECC bytes on long transfers
  PutString(w, 23, 4, "1.20");                  // firmware revision
  PutString(w, 27, 20, model);
  w[47] = 0x8010;  // READ/WRITE MULTIPLE up to 16 sectors
  w[49] = 0x0200;  // LBA supported
  w[51] = 0x0200;  // PIO timing mode 2
  w[53] = 0x0001;  // words 54-58 valid
  PutCurrentGeometry(w, g.cylinders, g.heads, g.sectors);
  PutLong(w, 60, static_cast<uint32_t>(lba));
  w[80] = 0x007E;  // ATA-1 to ATA-6
  w[82] = 0x4000;
  w[83] = static_cast<uint16_t>(0x4000 | (lba48 ? 0x0400 : 0));
  w[84] = 0x4000;
  w[86] = static_cast<uint16_t>(lba48 ? 0x0400 : 0);
  w[87] = 0x4000;
  if (lba48)
    for (int i = 0; i < 4; ++i) w[static_cast<size_t>(100 + i)] = static_cast<uint16_t>(spec.sectors >> (16 * i));
  // Has to come last, since the checksum covers every word set above.
  PutIntegrityWord(w);
  return w;
}

AtaController::AtaController(Devices devices, ClockHook clock) : specs_(std::move(devices)), clock_(std::move(clock)) {
  for (int p = 0; p < kAtaPositions; ++p) {
    // Reads specs_ because devices has already been moved from. Position 3 is the second drive of
    // the second channel.
    const std::optional<AtaDeviceSpec>& spec = specs_[static_cast<size_t>(p)];
    if (!spec) continue;
    Drive& d = channels_[static_cast<size_t>(p / 2)].drive[static_cast<size_t>(p % 2)];
    d.present = true;
    d.spec = *spec;
    d.identify = MakeIdentifyData(*spec);
    d.busy_reads = spec->faults.spin_up_reads;
  }
}

bool AtaController::Locate(uint16_t port, int& channel, int& reg) {
  if (port >= kAtaPrimaryBase && port <= kAtaPrimaryBase + 7) {
    channel = 0;
    reg = port - kAtaPrimaryBase;
  } else if (port >= kAtaSecondaryBase && port <= kAtaSecondaryBase + 7) {
    channel = 1;
    reg = port - kAtaSecondaryBase;
  } else if (port == kAtaPrimaryControl || port == kAtaSecondaryControl) {
    channel = port == kAtaPrimaryControl ? 0 : 1;
    // One past the block's registers 0-7, so the control port cannot be mistaken for one of them.
    reg = 8;
  } else {
    return false;
  }
  return true;
}

bool AtaController::Decodes(uint16_t port) {
  int channel = 0, reg = 0;
  return Locate(port, channel, reg);
}

const std::optional<AtaDeviceSpec>& AtaController::Device(int position) const {
  // Static because a reference is returned and must outlive the call.
  static const std::optional<AtaDeviceSpec> kNone;
  if (position < 0 || position >= kAtaPositions) return kNone;
  return specs_[static_cast<size_t>(position)];
}

bool AtaController::InterruptPending(int channel) const {
  return channel >= 0 && channel < 2 && channels_[static_cast<size_t>(channel)].intrq;
}

// When the selected drive is absent its partner answers; nullptr means an empty channel.
AtaController::Drive* AtaController::Answering(Channel& c) {
  Drive& selected = c.drive[static_cast<size_t>(c.selected)];
  if (selected.present) return &selected;
  Drive& other = c.drive[static_cast<size_t>(1 - c.selected)];
  return other.present ? &other : nullptr;
}

uint8_t AtaController::ReadStatus(Channel& c, bool acknowledge) {
  // Comes before every early return, so time passes even when polling an absent or hung drive.
  if (clock_) clock_(kAtaPollMicros);
  Drive& d = c.drive[static_cast<size_t>(c.selected)];
  if (!d.present) return Answering(c) ? 0x00 : 0xFF;
  // Only a read of register 7 acknowledges the interrupt; the control port shows the same status
  // and leaves it pending.
  if (acknowledge) c.intrq = false;
  if (d.spec.faults.stays_busy || d.hung || (c.control & kAtaSrst)) return kAtaBsy;
  // Every second read is busy, and those reads do not use up busy_reads.
  if (d.spec.faults.flickers_busy && (d.reads++ & 1) == 0) return kAtaBsy;
  if (d.busy_reads > 0) {
    --d.busy_reads;
    return kAtaBsy;
  }
  // Works on a copy, so the fault bits never enter the stored status.
  uint8_t s = d.status;
  if (d.data_pending) s |= kAtaDrq;
  if (d.spec.faults.device_fault) s |= kAtaDf;
  if (d.spec.faults.no_seek_complete) s &= static_cast<uint8_t>(~kAtaDsc);
  return s;
}

void AtaController::Finish(Channel& c, Drive& d, uint8_t error) {
  // The spec's fault overrides the outcome, even that of a command that succeeded.
  if (d.spec.faults.error) error = d.spec.faults.error_register;
  d.error = error;
  d.status = static_cast<uint8_t>(kReady | (error ? kAtaErr : 0));
  d.busy_reads = kAtaBusyReads;
  if (!(c.control & kAtaNien)) c.intrq = true;
}

void AtaController::FailCommand(uint64_t number, AtaCommandFault fault) {
  fail_command_ = number;
  command_fault_ = fault;
}

void AtaController::Command(Channel& c, uint8_t command) {
  Drive& d = c.drive[static_cast<size_t>(c.selected)];
  if (!d.present) return;  // a command for an absent device is ignored by its partner
  if (d.hung) return;      // a busy device takes no command
  // The channel number is the distance from the start of channels_, so c must be an element of
  // that array.
  const int position = 2 * static_cast<int>(&c - channels_.data()) + c.selected;
  commands_.push_back({position, command});
  c.intrq = false;
  d.data_pending = false;
  // Compared after the push, so the first command taken is number 1 and number 0 matches none.
  // Commands to absent or hung drives are not counted.
  if (commands_.size() == fail_command_) {
    if (command_fault_ == AtaCommandFault::kNeverEnds) {
      d.hung = true;
    } else {
      // Set here and not through Finish, which could replace the abort code with the spec's own
      // error.
      d.error = kAtaAbrt;
      d.status = static_cast<uint8_t>(kReady | kAtaErr);
      d.busy_reads = kAtaBusyReads;
      if (!(c.control & kAtaNien)) c.intrq = true;
    }
    return;
  }
  if (command >= kCmdRecalibrateFirst && command <= kCmdRecalibrateLast) {
    Finish(c, d, 0);
  } else if (command == kCmdInitializeParameters) {
    // The translation the BIOS asks for: heads from the head field, sectors from the count.
    if (d.sector_count == 0) {
      // The sector count is a divisor below, so zero is refused first.
      Finish(c, d, kAtaAbrt);
      return;
    }
    // The field holds the highest head number: 0Fh means 16 heads.
    uint8_t heads = static_cast<uint8_t>((d.drive_head & 0x0F) + 1);
    uint64_t capacity = std::min({d.spec.sectors, kLba28Max, kChsCapacityMax});
    // With 1 head and 63 sectors the largest capacity would need 262,128 cylinders, hence the cap
    // for a 16-bit word.
    uint64_t cylinders = std::min<uint64_t>(0xFFFF, capacity / (uint64_t{heads} * d.sector_count));
    PutCurrentGeometry(d.identify, static_cast<uint16_t>(cylinders), heads, d.sector_count);
    // The changed words 54-58 would otherwise leave the checksum wrong for the next identify.
    PutIntegrityWord(d.identify);
    Finish(c, d, 0);
  } else if (command == kCmdIdentify) {
    Finish(c, d, 0);
    if (!d.spec.faults.never_drq) {
      // ReadStatus shows the data request only after the busy reads set by Finish have run out.
      // Under never_drq the command ends without data.
      d.data_pending = true;
      d.word_index = 0;
    }
  } else {
    Finish(c, d, kAtaAbrt);
  }
}

// Restores the registers and frees a hung drive, but leaves the identify words alone, so a
// translation set by command 91h survives.
void AtaController::Reset(Channel& c) {
  for (Drive& d : c.drive) {
    if (!d.present) continue;
    d.features = 0;
    d.sector_count = 1;
    d.sector_number = 1;
    d.cyl_low = d.cyl_high = 0;
    d.drive_head = 0;
    d.error = 0x01;  // diagnostic: no error
    d.status = kReady;
    d.data_pending = false;
    d.hung = false;
    d.busy_reads = kAtaBusyReads;
  }
  c.selected = 0;
  c.intrq = false;
}

uint16_t AtaController::NextWord(Channel& c) {
  Drive& d = c.drive[static_cast<size_t>(c.selected)];
  if (!d.present || !d.data_pending || d.spec.faults.stays_busy) return 0xFFFF;
  uint16_t w = d.identify[d.word_index++];
  // The last word ends the transfer; further reads give FFFFh until another identify.
  if (d.word_index == d.identify.size()) {
    d.data_pending = false;
    d.status = kReady;
  }
  return w;
}

uint8_t AtaController::In(uint16_t port) {
  int ch = 0, reg = 0;
  if (!Locate(port, ch, reg)) return 0xFF;
  Channel& c = channels_[static_cast<size_t>(ch)];
  if (reg == 7) return ReadStatus(c, true);
  if (reg == 8) return ReadStatus(c, false);
  // A byte read uses up a whole word and drops its high half.
  if (reg == 0) return static_cast<uint8_t>(NextWord(c) & 0xFF);
  Drive* d = Answering(c);
  if (!d) return 0xFF;
  switch (reg) {
    case 1: return d->error;
    case 2: return d->sector_count;
    // Inverted, so a written 55h reads back as AAh.
    case 3: return d->spec.faults.echo_fails ? static_cast<uint8_t>(~d->sector_number) : d->sector_number;
    case 4: return d->cyl_low;
    case 5: return d->cyl_high;
    default: return d->drive_head;
  }
}

void AtaController::Out(uint16_t port, uint8_t value) {
  int ch = 0, reg = 0;
  if (!Locate(port, ch, reg)) return;
  Channel& c = channels_[static_cast<size_t>(ch)];
  if (reg == 8) {
    bool was_reset = (c.control & kAtaSrst) != 0;
    c.control = value;
    // The reset runs when the bit is released; while it is held, ReadStatus reports busy.
    if (was_reset && !(value & kAtaSrst)) Reset(c);
    // Masking also drops an interrupt already pending, and unmasking does not bring it back.
    if (value & kAtaNien) c.intrq = false;
    return;
  }
  if (reg == 7) {
    Command(c, value);
    return;
  }
  // Bit 4 picks the drive: A0h selects 0, B0h selects 1.
  if (reg == 6) c.selected = (value >> 4) & 1;
  // Both drives take the write whichever is selected, so values set before a change of drive still
  // hold after it.
  for (Drive& d : c.drive) {
    switch (reg) {
      case 1: d.features = value; break;
      case 2: d.sector_count = value; break;
      case 3: d.sector_number = value; break;
      case 4: d.cyl_low = value; break;
      case 5: d.cyl_high = value; break;
      case 6: d.drive_head = value; break;
      default: break;  // data port writes: no write command is carried
    }
  }
}

uint16_t AtaController::InWord(uint16_t port) {
  int ch = 0, reg = 0;
  if (!Locate(port, ch, reg) || reg != 0) return 0xFFFF;
  return NextWord(channels_[static_cast<size_t>(ch)]);
}

void AtaController::Connect() {
  // These ranges must match the ports that Locate decodes.
  ConnectPorts(kAtaPrimaryBase, kAtaPrimaryBase + 7, this);
  ConnectPorts(kAtaPrimaryControl, kAtaPrimaryControl, this);
  ConnectPorts(kAtaSecondaryBase, kAtaSecondaryBase + 7, this);
  ConnectPorts(kAtaSecondaryControl, kAtaSecondaryControl, this);
}

}  // namespace pc
