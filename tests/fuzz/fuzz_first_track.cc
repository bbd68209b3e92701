// The display and diagnostics of an arbitrary first track: sectors 1, 2, 3, 4
// and 64 and every other sector (so the first partition's boot record,
// wherever entry 1 points) from the input, shown under a chosen switch and
// resident overlay.
//
// Input: switch (1), overlay (1), cylinders (2), heads (1), sectors (1), then
// sectors 1, 2, 3, 4, 64 and the boot record, 512 bytes each.
#include <cstddef>
#include <cstdint>

#include "platform/machine/machine.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietStandardStreams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kSwitches[] = {"", "H", "R", "D", "T", "N", "X"};
  fuzz::Input in(data, size);
  uint8_t sw = in.Byte(), overlay = in.Byte();
  pc::Geometry g;
  g.cylinders = static_cast<uint16_t>(in.Word() % 1024 + 1);
  g.heads = static_cast<uint8_t>(in.Byte() % 255 + 1);
  g.sectors = static_cast<uint8_t>(in.Byte() % 63 + 1);
  const uint64_t lbas[] = {0, 1, 2, 3, 63};
  std::vector<std::vector<uint8_t>> sectors;
  for (size_t i = 0; i < 5; ++i) sectors.push_back(in.Bytes(512));
  std::vector<uint8_t> boot = in.Bytes(512);

  fuzz::FreshMachine();
  pc::Environment& env = pc::MachineEnvironment();
  env.resident = overlay % 3 == 1 ? pc::Resident::kEzDrive : overlay % 3 == 2 ? pc::Resident::kDiskManager : pc::Resident::kNone;
  uint64_t count = uint64_t{g.cylinders} * g.heads * g.sectors;
  auto disk = std::make_unique<fuzz::InputDisk>(count, boot);
  for (size_t i = 0; i < 5; ++i)
    if (lbas[i] < count) disk->Put(lbas[i], sectors[i].data(), sectors[i].size());
  pc::AttachFixedDisk(std::move(disk), g, "fuzz");
  std::vector<std::string> params = {"0"};
  const char* s = kSwitches[sw % (sizeof kSwitches / sizeof *kSwitches)];
  if (*s) params.push_back(s);
  fuzz::RunPirkel(params, "");
  return 0;
}
