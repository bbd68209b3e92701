// The keyboard stream: every prompt of the landed operations, and the line
// editor of the dump's rename, answered by arbitrary keys, as a key script
// or as bytes from a terminal (escape sequences decoded).
//
// Input: run (1; bit 7: through the terminal decoder), then the keys.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/bios/console.h"
#include "platform/dos/program.h"
#include "platform/host/power_on.h"
#include "platform/machine/machine.h"
#include "run/run_state.h"
#include "shell/main_program.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietStandardStreams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> kRuns[] = {
      {"0", "D"}, {"0", "H"}, {"0"}, {"0", "ZAP"}, {"0", "ACTIVE"}, {"0", "MBR"}, {"/SAVED.MBR", "WRITE"},
      {"0", "EZ2LBA"}, {"1", "X"}, {"/SAVED.MBR", "H"},
  };
  if (size > 8192) return -1;
  fuzz::Input in(data, size);
  uint8_t run = in.Byte();
  std::string keys = in.Rest();

  pc::MemoryVolume& files = fuzz::FreshMachine();
  const pc::Geometry g{20, 16, 63};
  std::vector<uint8_t> rec = fuzz::SampleRecord(20);
  auto disk = std::make_unique<fuzz::InputDisk>(20 * 16 * 63, std::vector<uint8_t>(512, 0xF6));
  disk->Put(0, rec.data(), rec.size());
  pc::AttachFixedDisk(std::move(disk), g, "fuzz");
  files.PutFile("SAVED.MBR", rec);
  files.PutFile("PIRKEL.MBR", rec);

  const std::vector<std::string>& params = kRuns[(run & 0x7F) % (sizeof kRuns / sizeof *kRuns)];
  if (run & 0x80) {
    // Bytes as a terminal would send them, decoded by the terminal keyboard.
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return 0;
    if (keys.size() > 4096) keys.resize(4096);  // within what a pipe holds
    ssize_t n = ::write(p[1], keys.data(), keys.size());
    (void)n;
    ::close(p[1]);
    pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
    pc::UseTerminalKeyboard(p[0]);
    pc::RunProgram(PirkelMain, params);
    FreeSectorBuffer();
    pc::PowerOff();
    ::close(p[0]);
  } else {
    fuzz::RunPirkel(params, keys);
  }
  return 0;
}
