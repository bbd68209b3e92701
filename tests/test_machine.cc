// Shared test helpers.
#include "tests/test_machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <deque>

#include "disk/bios_disk.h"
#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/host/power_on.h"
#include "run/run_state.h"
#include "shell/main_program.h"

namespace testing_pc {

namespace {
// The disks of the current machine.
std::deque<TestDisk> g_disks;
// The files of the test under way, when it holds a MemoryFiles.
pc::MemoryVolume* g_files = nullptr;
}  // namespace

// Clearing g_disks ends the life of each TestDisk handed out so far, so a test must drop those
// pointers and attach its disks again. The volume is set after PowerOn so that a live MemoryFiles
// serves the new machine too.
void NewMachine() {
  g_disks.clear();
  pc::PowerOn(pc::ScreenHost::kRecordOnly, -1);
  if (g_files) pc::SetDefaultVolume(g_files);
}

// Registers the volume by address, in g_files for later NewMachine() calls and as the default
// volume at once. Keep one object alive at a time: the destructor clears both registrations,
// whichever object set them.
MemoryFiles::MemoryFiles() {
  g_files = &volume_;
  pc::SetDefaultVolume(g_files);
}

MemoryFiles::~MemoryFiles() {
  g_files = nullptr;
  pc::SetDefaultVolume(nullptr);
}

// A missing file and an empty one both give an empty vector; Exists() tells them apart.
std::vector<uint8_t> MemoryFiles::Read(const std::string& name) const {
  return volume_.Contents(name).value_or(std::vector<uint8_t>{});
}

std::string ScreenText() { return pc::TranscriptText(pc::ScreenTranscript()); }
std::string RedirectedText() { return pc::TranscriptText(pc::RedirectedTranscript()); }
void ClearScreen() { pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1); }

void ResetProgramState() {
  ResetRunOptions();
  ResetDriveTable();
}

// Builds the stack from the inside out: memory, then faults, then the log outermost. Each raw
// pointer is taken before its unique_ptr is moved into the next layer, because the moved-from
// pointer is null afterwards.
TestDisk* AddDiskBytes(pc::Geometry g, std::vector<uint8_t> bytes) {
  auto memory = std::make_unique<pc::MemoryDisk>(std::move(bytes));
  pc::MemoryDisk* m = memory.get();
  auto faulty = std::make_unique<pc::FaultyDisk>(std::move(memory));
  pc::FaultyDisk* f = faulty.get();
  auto log = std::make_unique<pc::RecordingDisk>(std::move(faulty));
  pc::RecordingDisk* l = log.get();
  pc::AttachFixedDisk(std::move(log), g, "test");
  // A deque keeps its elements in place on push_back, so pointers returned for earlier disks stay
  // valid when another is added.
  g_disks.push_back(TestDisk{m, f, l, f->fail_reads, f->fail_writes, l->reads, l->writes});
  return &g_disks.back();
}

TestDisk* AddDisk(pc::Geometry g, uint64_t sectors) {
  return AddDiskBytes(g, std::vector<uint8_t>(sectors * pc::kSectorSize, 0));
}

// Copies one whole sector straight into the backing bytes, past the fault injector and the log.
// The caller keeps lba within the disk, and data must hold a full sector.
void PutSector(TestDisk* disk, uint64_t lba, const uint8_t* data) {
  std::memcpy(disk->bytes().data() + lba * pc::kSectorSize, data, pc::kSectorSize);
}

PartitionRecord GetSector(const TestDisk* disk, uint64_t lba) {
  PartitionRecord r{};
  std::memcpy(r.data(), disk->bytes().data() + lba * pc::kSectorSize, pc::kSectorSize);
  return r;
}

PartitionRecord SignedRecord() {
  PartitionRecord r{};
  SetSignatureWord(r.data(), kRecordSignature);
  return r;
}

// PackCylSec takes the sector first, while Entry lists the cylinder first.
void SetEntry(PartitionRecord& rec, int n, const Entry& e) {
  uint8_t* p = EntryAt(rec.data(), n);
  SetBootIndicator(p, e.boot);
  SetStartHead(p, e.start_head);
  SetStartCylSec(p, PackCylSec(e.start_sec, e.start_cyl));
  SetPartitionType(p, e.type);
  SetEndHead(p, e.end_head);
  SetEndCylSec(p, PackCylSec(e.end_sec, e.end_cyl));
  SetRelativeStart(p, e.relative);
  SetSectorCount(p, e.count);
}

// The console is reset first, so both transcripts hold this run alone. Disks stay attached between
// runs, and the run state is not reset here; a test that needs start values calls
// ResetProgramState().
RunResult RunPirkel(const std::vector<std::string>& params, const std::string& keys) {
  pc::ResetConsole(pc::ScreenHost::kRecordOnly, -1);
  pc::ScriptKeys(keys);
  RunResult r;
  r.exit_code = pc::RunProgram(PirkelMain, params);
  // A restart releases nothing, as on a PC; the test does.
  if (pc::RestartRequested() && SectorBuffer) FreeSectorBuffer();
  r.screen = ScreenText();
  r.redirected = RedirectedText();
  return r;
}

namespace {

// Reads until end of file or an error. On a pipe, end of file comes only once every copy of the
// write end is closed.
std::string ReadAllFd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

struct TempRoot {
  std::string path;
  TempRoot() {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/pirkel-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempRoot() {
    // The error_code overload reports a failed removal through ec instead of throwing from a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

void ExecPirkel(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string bin = PIRKEL_BINARY;
  argv.push_back(bin.data());
  // execv wants mutable char pointers; bin and copy own the strings and stay alive until the call.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(bin.c_str(), argv.data());
  // Reached only when execv fails. _exit skips static destructors, so the child does not remove
  // the parent's temporary directories.
  _exit(127);
}

BinaryResult RunBinary(const std::vector<std::string>& args, const std::string& stdin_bytes,
                       const std::string& cwd) {
  // Standard input comes from a file, so the parent has nothing to feed while it reads the output,
  // and the program meets end of file after the last byte.
  std::string in_path = TempDir() + "/stdin";
  {
    std::ofstream f(in_path, std::ios::binary);
    f << stdin_bytes;
  }
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // A failed chdir gives 127, the same code as a failed exec.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(127);
    ExecPirkel(args);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  BinaryResult r;
  // stderr is small; read stdout first, then stderr.
  r.out = ReadAllFd(out_pipe[0]);
  r.err = ReadAllFd(err_pipe[0]);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal becomes 128 plus its number: signal 11 gives 139.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The root is made on the first call, and each call gets the next number under it (/1, /2), so
// callers never share a directory.
std::string TempDir() {
  static TempRoot root;
  static int counter = 0;
  std::string dir = root.path + "/" + std::to_string(++counter);
  std::filesystem::create_directories(dir);
  return dir;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A regular file in one read (images are megabytes, read many times);
  // anything else byte by byte.
  std::error_code ec;
  // A missing path also takes this branch and gives an empty vector.
  if (!std::filesystem::is_regular_file(path, ec)) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  // Opening at the end makes tellg return the file size.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::streamoff size = f ? static_cast<std::streamoff>(f.tellg()) : -1;
  if (size < 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Keeps only the bytes really read, should the read come up short.
  bytes.resize(static_cast<size_t>(f.gcount()));
  return bytes;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string WriteOneEntryImage(const std::string& path, uint16_t cylinders) {
  PartitionRecord rec = SignedRecord();
  // With 40 cylinders: 40 x 16 x 63 = 40320 sectors, an image of 20643840 bytes. The partition
  // starts at sector 63, after the first track, and counts 40320 - 63 = 40257. Pass at least 1
  // cylinder.
  uint32_t sectors = uint32_t{cylinders} * 16 * 63;
  SetEntry(rec, 1, {0x80, 1, 0, 1, 0x06, 15, static_cast<uint16_t>(cylinders - 1), 63, 63, sectors - 63});
  std::vector<uint8_t> bytes(size_t{sectors} * 512, 0);
  std::copy(rec.begin(), rec.end(), bytes.begin());
  WriteFile(path, bytes);
  return path;
}

namespace {
// The mark includes its newline, so the whole line is swapped for the usage text.
constexpr const char* kUsageMark = "@usage@\n";
std::string ExpectedFile(const std::string& name) {
  return ReadText(std::string(PIRKEL_SOURCE_DIR) + "/tests/expected/" + name);
}
}  // namespace

std::string Expected(const std::string& name) {
  std::string text = ExpectedFile(name);
  size_t at = text.find(kUsageMark);
  if (at != std::string::npos) text.replace(at, std::string(kUsageMark).size(), ExpectedFile("usage.txt"));
  return text;
}

// Folds only the first exact copy of the usage text; a transcript that differs from it by one byte
// comes back unchanged.
std::string FoldUsage(const std::string& transcript) {
  std::string text = transcript, usage = ExpectedFile("usage.txt");
  size_t at = text.find(usage);
  if (at != std::string::npos) text.replace(at, usage.size(), kUsageMark);
  return text;
}

bool HaveTool(const std::string& tool) {
  std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Goes through the whole list before reporting, so one failure names each missing tool. The result
// is false even when a failure was recorded, so the caller still skips.
bool RequireTools(const std::vector<std::string>& tools) {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string(value) == "1";
  };
  std::string missing;
  bool required = false;
  for (const std::string& t : tools) {
    bool qemu = t == "qemu";
    if (qemu ? HaveTool("qemu-system-i386") || HaveTool("qemu-system-x86_64") : HaveTool(t)) continue;
    missing += " " + t;
    // With nasm missing, either variable set to exactly "1" makes it required; for a tool such as
    // mtools only PIRKEL_REQUIRE_TOOLS does.
    required = required || set("PIRKEL_REQUIRE_TOOLS") || ((qemu || t == "nasm") && set("PIRKEL_REQUIRE_QEMU"));
  }
  if (required) ADD_FAILURE() << "required tools missing:" << missing;
  return missing.empty();
}

}  // namespace testing_pc
