// What the fuzz targets share.
#include "tests/fuzz/fuzz_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/bios/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/host/power_on.h"
#include "run/run_state.h"
#include "shell/main_program.h"

namespace fuzz {

// A repeated Put replaces the sector's earlier content. Fewer than 512 bytes are padded with
// zeros, and more are cut off.
void InputDisk::Put(uint64_t lba, const uint8_t* data, size_t n) {
  std::vector<uint8_t> s(512, 0);
  if (n > 0) std::memcpy(s.data(), data, n < 512 ? n : 512);
  sectors_[lba] = std::move(s);
}

pc::DiskStatus InputDisk::Read(uint64_t lba, uint8_t* out) {
  if (lba >= count_) return pc::DiskStatus::kBeyondEnd;
  auto it = sectors_.find(lba);
  // Both sources hold 512 bytes: Put stores full sectors and the constructor resizes rest_.
  std::memcpy(out, it == sectors_.end() ? rest_.data() : it->second.data(), 512);
  return pc::DiskStatus::kOk;
}

pc::DiskStatus InputDisk::Write(uint64_t lba, const uint8_t* in) {
  if (lba >= count_) return pc::DiskStatus::kBeyondEnd;
  Put(lba, in, 512);
  return pc::DiskStatus::kOk;
}

std::vector<uint8_t> Input::Bytes(size_t n) {
  // at_ never passes size_, so the remainder cannot go below zero.
  size_t take = at_ + n <= size_ ? n : size_ - at_;
  std::vector<uint8_t> b(data_ + at_, data_ + at_ + take);
  at_ += take;
  return b;
}

std::string Input::Rest() {
  std::string s(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
  at_ = size_;
  return s;
}

pc::MemoryVolume& FreshMachine() {
  static std::unique_ptr<pc::MemoryVolume> volume;
  // Unset the default first, because the assignment to volume below destroys the previous one. A
  // reference from an earlier call dies with it.
  pc::SetDefaultVolume(nullptr);
  pc::PowerOn(pc::ScreenHost::kRecordOnly, -1);
  volume = std::make_unique<pc::MemoryVolume>();
  pc::SetDefaultVolume(volume.get());
  return *volume;
}

int RunPirkel(const std::vector<std::string>& params, const std::string& keys) {
  pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
  pc::ScriptKeys(keys);
  int code = pc::RunProgram(PirkelMain, params);
  FreeSectorBuffer();  // a run that ends in a restart leaves it taken
  pc::PowerOff();
  return code;
}

std::vector<uint8_t> SampleRecord(uint16_t cylinders) {
  std::vector<uint8_t> r(512, 0);
  // The first track is left out: 20 cylinders give 20160 - 63 = 20097 sectors, stored as 81 4E 00
  // 00. Zero cylinders would wrap.
  uint32_t count = uint32_t{cylinders} * 16 * 63 - 63;
  uint8_t entry[16] = {0x80, 1, 1, 0, 0x06, 15, static_cast<uint8_t>(0xC0 | 63), static_cast<uint8_t>(cylinders - 1),
                       63, 0, 0, 0,
                       static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count >> 16),
                       static_cast<uint8_t>(count >> 24)};
  // Bits 8-9 of the last cylinder go above the sector number: for 600 cylinders, 599 is 257h,
  // giving BFh here and 57h in entry[7].
  entry[6] = static_cast<uint8_t>(63 | (((cylinders - 1) >> 2) & 0xC0));
  std::memcpy(r.data() + 446, entry, 16);
  r[510] = 0x55;
  r[511] = 0xAA;
  return r;
}

// Standard error stays open for the targets' failure messages.
void QuietStandardStreams() {
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return;
  ::dup2(null, 0);
  ::dup2(null, 1);
  // If 0 or 1 was closed beforehand, open may have returned that very descriptor, which must stay
  // open.
  if (null > 1) ::close(null);
}

}  // namespace fuzz
