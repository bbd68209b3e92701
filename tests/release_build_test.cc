// The program is built the way tools/bench_display.sh measures it: a
// statically linked executable, which starts without the dynamic loader
// (no interpreter, no dynamic section to relocate).
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The program header types of an ELF64 file; empty when it is not one.
std::vector<uint32_t> SegmentTypes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!f.read(reinterpret_cast<char*>(&eh), sizeof eh)) return {};
  if (std::string(reinterpret_cast<const char*>(eh.e_ident), 4) != ELFMAG || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_phentsize != sizeof(Elf64_Phdr))
    return {};
  std::vector<uint32_t> types;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    f.seekg(static_cast<std::streamoff>(eh.e_phoff + i * sizeof ph));
    if (!f.read(reinterpret_cast<char*>(&ph), sizeof ph)) return {};
    types.push_back(ph.p_type);
  }
  return types;
}

TEST(ReleaseBuild, ProgramIsStaticallyLinked) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need their shared runtime: this build links dynamically";
#endif
  std::vector<uint32_t> types = SegmentTypes(PIRKEL_BINARY);
  ASSERT_FALSE(types.empty()) << PIRKEL_BINARY << " is not an ELF64 executable";
  for (uint32_t t : types) {
    EXPECT_NE(t, static_cast<uint32_t>(PT_INTERP)) << "the program asks for a dynamic loader";
    EXPECT_NE(t, static_cast<uint32_t>(PT_DYNAMIC)) << "the program has dynamic relocations";
  }
}

}  // namespace
