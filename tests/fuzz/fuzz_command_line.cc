// The command line: the program's own parameters, and the host options in
// front of them, from arbitrary words. Values that name host paths (disks,
// journal directories) are replaced by a scratch image and directory, so the
// fuzzer never reaches files of its own choosing.
//
// Input: mode (1; bit 0: host command line), then words separated by NUL bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "shell/main_program.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

std::string g_scratch, g_image, g_journal;

// Host options whose value is a path.
bool TakesPath(const std::string& name) {
  return name == "--disk" || name == "--floppy" || name == "--backup" || name == "--undo";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietStandardStreams();
  char tmpl[] = "/tmp/pirkel-fuzz-XXXXXX";
  if (!::mkdtemp(tmpl)) return 0;
  g_scratch = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
  });
  g_image = g_scratch + "/disk.img";
  g_journal = g_scratch + "/journal";
  std::vector<uint8_t> img(20 * 16 * 63 * 512, 0);
  std::vector<uint8_t> rec = fuzz::SampleRecord(20);
  std::copy(rec.begin(), rec.end(), img.begin());
  if (FILE* f = std::fopen(g_image.c_str(), "wb")) {
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  // Files the program names (PIRKEL.MBR, OLDnMBR.MBR) are made in here.
  if (::chdir(g_scratch.c_str()) != 0) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;
  fuzz::Input in(data, size);
  bool host = in.Byte() & 1;
  std::string rest = in.Rest();
  std::vector<std::string> words;
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find('\0', at);
    if (end == std::string::npos) end = rest.size();
    words.push_back(rest.substr(at, end - at));
    at = end + 1;
    if (words.size() > 16) break;
  }
  if (!host) {
    fuzz::FreshMachine();
    pc::AttachFixedDisk(std::make_unique<fuzz::InputDisk>(20 * 16 * 63, fuzz::SampleRecord(20)), {20, 16, 63}, "fuzz");
    fuzz::RunPirkel(words, "");
    return 0;
  }
  std::vector<std::string> args = {"pirkel"};
  for (size_t i = 0; i < words.size(); ++i) {
    std::string w = words[i];
    size_t eq = w.find('=');
    std::string name = w.substr(0, eq);
    if (TakesPath(name)) {
      const std::string& path = name == "--disk" || name == "--floppy" ? g_image : g_journal;
      if (eq != std::string::npos) {
        w = name + "=" + path;
      } else if (i + 1 < words.size()) {
        args.push_back(w);
        w = path;
        ++i;
      }
    }
    args.push_back(w);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pc::HostMain(static_cast<int>(args.size()), argv.data(), PirkelMain);
  return 0;
}
