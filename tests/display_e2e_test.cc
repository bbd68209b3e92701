// Display runs of whole images: the sample disk's full report, hostile
// records, and a 2 TiB sparse image read only where the report looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/disks/image_disk.h"
#include "platform/disks/stacked_disk.h"
#include "platform/bios/cp437.h"
#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

using namespace testing_pc;

namespace {

// The sample image made by the project's tool.
std::string SampleImage() {
  // The path is kept for the life of the process, so the tool runs once and the tests share one
  // image. They must only read it; a test that writes needs its own copy.
  static std::string path;
  if (path.empty()) {
    path = TempDir() + "/sample.img";
    bool ok = false;
    Shell(std::string("'") + PIRKEL_MAKE_SAMPLE + "' '" + path + "'", &ok);
    EXPECT_TRUE(ok);
  }
  return path;
}

TEST(SampleImage, FullReportOnStandardOutput) {
  // R sends the whole report to standard output without pauses, so no keys are supplied.
  BinaryResult r = RunBinary({"--disk", SampleImage(), "0", "R"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Expected("sample_report.txt"));
}

TEST(SampleImage, ScreenWithEnterKeys) {
  // One Enter for the pause after the table, one after the parameter block.
  BinaryResult r = RunBinary({"--disk", SampleImage()}, "\n\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Expected("sample_screen.txt"));

  // The same run in-process: exactly those two keys are taken.
  NewMachine();
  std::string error;
  std::unique_ptr<pc::ImageDisk> disk = pc::ImageDisk::Open(SampleImage(), error);
  ASSERT_TRUE(disk) << error;
  // This is the geometry the binary works out for itself from the partition table, so both runs
  // can be held against the same expected screen.
  pc::AttachFixedDisk(std::move(disk), pc::Geometry{1023, 16, 63}, "test");
  RunResult run = RunPirkel({}, "\n\n");
  EXPECT_FALSE(pc::KeysExhausted());
  EXPECT_EQ(run.screen, Expected("sample_screen.txt"));
}

// Small deterministic garbage.
uint8_t Noise(uint32_t& state) {
  // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same bytes on every
  // machine. The result comes from bits 16 to 23 because the low bits of such a generator repeat
  // after short periods.
  state = state * 1103515245u + 12345u;
  return static_cast<uint8_t>(state >> 16);
}

// Sector `lba` of `image` filled from `bytes`.
void Put(std::vector<uint8_t>& image, uint64_t lba, const uint8_t* bytes, size_t n = 512) {
  // Nothing checks the bounds: the caller must make sure that lba * 512 + n lies within the image.
  std::memcpy(image.data() + lba * 512, bytes, n);
}

// Hostile images: extreme fields, garbage text with ESC bytes, no signatures.
std::vector<std::vector<uint8_t>> HostileImages() {
  std::vector<std::vector<uint8_t>> images;
  const char kEscText[] = "\x1b[2J\x1b[H\x1b]0;x\x07\x1b[31m\x1b[m\x1b";
  // The seed is taken by value, so Noise advances a private copy and equal seeds give equal
  // sectors.
  auto garbage = [&](uint32_t seed) {
    std::vector<uint8_t> s(512);
    for (uint8_t& b : s) b = Noise(seed);
    // With an ESC at every seventh byte, any text field of seven bytes or more holds at least one,
    // whatever the noise produced.
    for (size_t i = 0; i < s.size(); i += 7) s[i] = 0x1B;
    return s;
  };
  // The 300 sectors cover the highest one filled below, 126, but are far fewer than the 1,031,184
  // sectors (1023 x 16 x 63) the tests claim for the drive. Reads past the image's end are part of
  // what is tested.
  auto blank = [] { return std::vector<uint8_t>(300 * 512, 0); };

  // Every byte FFh: each field at its top, no signature.
  std::vector<uint8_t> img = blank();
  std::fill(img.begin(), img.begin() + 512, 0xFF);
  images.push_back(img);

  // A DOS entry 1 leading to a boot record whose texts carry escape sequences.
  for (uint8_t type : {uint8_t{0x04}, uint8_t{0x05}, uint8_t{0x06}}) {
    img = blank();
    PartitionRecord mbr{};
    // Entries 2 to 4 and the two signature bytes keep this FFh; only the code area and entry 1 are
    // overwritten.
    std::fill(mbr.begin(), mbr.end(), 0xFF);
    // The text repeats over the 446 bytes of the code area. Taking one from sizeof leaves out the
    // closing NUL, so the escape sequences follow each other without a gap.
    for (int i = 0; i < 446; ++i) mbr[static_cast<size_t>(i)] = static_cast<uint8_t>(kEscText[static_cast<size_t>(i) % (sizeof kEscText - 1)]);
    // The start is cylinder 1023, head 255, sector 0, although CHS sectors count from 1, and the
    // end at cylinder 0 lies before it. The relative sector stays at 63 so that the boot record is
    // still found and its texts are shown.
    SetEntry(mbr, 1, Entry{0xFF, 0xFF, 1023, 0, type, 0xFF, 0, 1, 63, 0xFFFFFFFF});
    Put(img, 0, mbr.data());
    std::vector<uint8_t> boot = garbage(type);
    // The five copies fill the OEM name, the volume label, the file system name and the two system
    // file names. Their different starting points in kEscText make some fields begin in the middle
    // of a sequence.
    std::memcpy(boot.data() + 3, kEscText, 8);
    std::memcpy(boot.data() + 43, kEscText + 8, 11);
    std::memcpy(boot.data() + 54, kEscText, 8);
    std::memcpy(boot.data() + 486, kEscText + 3, 11);
    std::memcpy(boot.data() + 497, kEscText + 5, 11);
    Put(img, 63, boot.data());
    Put(img, 65, boot.data());
    images.push_back(img);
  }

  // Boot records far beyond the drive: the read fails or lands elsewhere.
  for (uint32_t relative : {0x7FFFFFFFu, 0x7FFFFF00u, 1000000u}) {
    img = blank();
    PartitionRecord mbr = SignedRecord();
    // The relative sector decides where the boot record is sought. 1000000 is below the claimed
    // 1,031,184 sectors but past the 300 in the image, while the other two lie beyond both.
    SetEntry(mbr, 1, Entry{0x80, 1, 0, 1, 0x06, 15, 1022, 63, relative, 1000});
    Put(img, 0, mbr.data());
    images.push_back(img);
  }

  // Overlay layouts whose second records and driver sectors are garbage.
  for (uint8_t type : {uint8_t{0x54}, uint8_t{0x55}}) {
    img = blank();
    PartitionRecord mbr = SignedRecord();
    SetEntry(mbr, 1, Entry{0x80, 0, 0, 1, type, 0, 0, 63, 1, 62});
    Put(img, 0, mbr.data());
    // These are zero-based: 1 is the second record of EZ-Drive (sector 2), 63 that of Disk Manager
    // (sector 64), and 126 is 0-2-1, where Disk Manager's DOS boot record starts. The sector
    // number is the seed, so each gets different garbage.
    for (uint64_t lba : {1, 2, 3, 63, 126}) Put(img, lba, garbage(static_cast<uint32_t>(lba)).data());
    images.push_back(img);
  }

  // Every type code, four to a record.
  for (int code = 0; code < 256; code += 4) {
    img = blank();
    PartitionRecord mbr = SignedRecord();
    for (int n = 1; n <= 4; ++n)
      SetEntry(mbr, n, Entry{0x80, 1, 0, 1, static_cast<uint8_t>(code + n - 1), 15, 1022, 63, 63, 1000});
    Put(img, 0, mbr.data());
    Put(img, 63, garbage(static_cast<uint32_t>(code)).data());
    images.push_back(img);
  }
  return images;
}

TEST(HostileRecords, RealBinaryWritesNoControlSequence) {
  std::vector<std::vector<uint8_t>> images = HostileImages();
  for (size_t i = 0; i < images.size(); ++i) {
    std::string path = TempDir() + "/hostile.img";
    WriteFile(path, images[i]);
    for (const std::vector<std::string>& params :
         {std::vector<std::string>{"0", "R"}, std::vector<std::string>{"0"}, std::vector<std::string>{"0", "H"}}) {
      std::vector<std::string> args = {"--disk", path, "--chs", "1023/16/63"};
      args.insert(args.end(), params.begin(), params.end());
      // No keys are given, so a run without R meets the end of input at its pauses and still has
      // to exit with 0.
      BinaryResult r = RunBinary(args);
      SCOPED_TRACE("image " + std::to_string(i) + " with " + params.back());
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
      // Without this check, a run that printed nothing at all would pass the test for ESC.
      EXPECT_NE(r.out.find("Partition # : 1"), std::string::npos);
    }
  }
}

TEST(HostileRecords, InProcessRunsEndNormally) {
  for (const std::vector<uint8_t>& image : HostileImages()) {
    for (const std::vector<std::string>& params : {std::vector<std::string>{"0", "R"}, std::vector<std::string>{}}) {
      NewMachine();
      AddDiskBytes(pc::Geometry{1023, 16, 63}, image);
      RunResult r = RunPirkel(params);
      EXPECT_EQ(r.exit_code, 0);
      // With R the report goes to the redirected output, without it to the screen; joining the two
      // lets one check serve both runs.
      EXPECT_NE((r.screen + r.redirected).find("Partition # : 1"), std::string::npos);
    }
  }
}

// The --json report of `image` against its R report: the same entries, the
// same problems, the same boot record verdict and parameter block numbers.
void JsonAgreesWithTheReport(const std::string& image, const std::string& what) {
  SCOPED_TRACE(what);
  nlohmann::json doc = JsonReport({"--disk", image, "--chs", "1023/16/63"});
  // A failed ASSERT leaves only this helper, so a caller's loop goes on with its next image.
  ASSERT_TRUE(doc.is_object());
  BinaryResult r = RunBinary({"--disk", image, "--chs", "1023/16/63", "0", "R"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(doc["drive"]["bios_geometry"], (nlohmann::json{{"cylinders", 1023}, {"heads", 16}, {"sectors_per_track", 63}}));
  EXPECT_EQ(doc["drive"]["geometry_source"], "chs-option");
  ASSERT_FALSE(doc["records"].empty());
  // The table report of the last record shown is what the parse keeps.
  std::map<int, ShownEntry> shown = ParseTableReport(r.out);
  const nlohmann::json& entries = doc["records"].back()["entries"];
  ASSERT_EQ(entries.size(), shown.size());
  for (const nlohmann::json& e : entries) {
    // Indexing the map adds an empty entry when the index is missing, so a wrong index shows up as
    // differing fields below. The sizes have to be compared before this loop for the same reason.
    const ShownEntry& s = shown[e["index"].get<int>()];
    EXPECT_EQ(e["type"], s.type);
    EXPECT_EQ(e["bootable"], s.active);
    EXPECT_EQ(e["start_chs"], (nlohmann::json{{"cylinder", s.start_c}, {"head", s.start_h}, {"sector", s.start_s}}));
    EXPECT_EQ(e["end_chs"], (nlohmann::json{{"cylinder", s.end_c}, {"head", s.end_h}, {"sector", s.end_s}}));
    EXPECT_EQ(e["relative_sectors"], s.offset);
    EXPECT_EQ(e["sectors"], s.count);
    // The count is widened before multiplying: FFFFFFFFh sectors are 2,199,023,255,040 bytes,
    // which would overflow 32 bits.
    EXPECT_EQ(e["bytes"], uint64_t{s.count} * 512);
  }
  // Every problem paragraph printed, in order, and no other.
  std::string printed;
  size_t at = 0;
  // Each round keeps one line, from the marker to its line end, and searches on from there.
  // Further lines of a paragraph are left to the full text search below.
  while ((at = r.out.find("PROBLEM: ", at)) != std::string::npos) {
    size_t end = r.out.find("\n", at);
    printed += r.out.substr(at, end - at) + "\n";
    at = end;
  }
  std::string firsts;
  for (const nlohmann::json& rec : doc["records"])
    for (const nlohmann::json& p : rec["problems"]) {
      std::string t = p["text"];
      // Collecting first lines in document order lets a single comparison catch a missing, extra
      // or misplaced problem. The search for the whole text then covers the remaining lines,
      // wherever they stand.
      firsts += t.substr(0, t.find('\n')) + "\n";
      EXPECT_NE(r.out.find(t), std::string::npos) << t;
    }
  EXPECT_EQ(firsts, printed);
  // The boot record: verdict and the numbers of its parameter block.
  const nlohmann::json& boot = doc["boot_record"];
  bool listed = r.out.find("First partition Bios Parameter Block") != std::string::npos;
  // A boot record that is null and one whose read failed both count as not listed, and the report
  // must then lack the parameter block too.
  ASSERT_EQ(!boot.is_null() && boot["read"] == true, listed);
  if (!listed) return;
  EXPECT_EQ(boot["valid"], r.out.find("DOS boot record is valid") != std::string::npos);
  std::map<std::string, std::string> f = ParseLabelledLines(r.out);
  const nlohmann::json& b = boot["parameter_block"];
  auto number = [&](const char* label) { return GroupedValue(f[label]); };
  // Parsing stops at the trailing h, so "AA55h" gives 43605. A label missing from the report
  // yields an empty string, for which stoul throws, and the test fails.
  auto hex = [&](const char* label) { return std::stoul(f[label], nullptr, 16); };
  EXPECT_EQ(b["bytes_per_sector"], number("Bytes Per Sector"));
  EXPECT_EQ(b["sectors_per_cluster"], number("Sectors Per Cluster"));
  EXPECT_EQ(b["reserved_sectors"], number("Reserved Sectors"));
  EXPECT_EQ(b["fat_copies"], number("Fat Copies"));
  EXPECT_EQ(b["root_entries"], number("Root Entries"));
  EXPECT_EQ(b["total_sectors_small"], number("Total Sectors-1"));
  EXPECT_EQ(b["media"], hex("Media"));
  EXPECT_EQ(b["sectors_per_fat"], number("Sectors Per Fat"));
  EXPECT_EQ(b["sectors_per_track"], number("Sectors Per Track"));
  EXPECT_EQ(b["heads"], number("Heads"));
  // The report prints the 32-bit value as two 16-bit halves, low half first: 63 and 1 would mean
  // 65536 + 63 = 65599.
  EXPECT_EQ(b["hidden_sectors"], number("Hidden Sectors-1") + 65536 * number("Hidden Sectors-2"));
  EXPECT_EQ(b["total_sectors_large"], number("Total Sectors-2"));
  EXPECT_EQ(b["physical_drive"], hex("Physical Drive Number"));
  EXPECT_EQ(b["extended_signature"], hex("Extended Boot Signature"));
  EXPECT_EQ(b["volume_serial"], f["Volume Serial Number"]);
  EXPECT_EQ(b["signature"], hex("ID Code"));
}

TEST(JsonReport, SampleImageAsTheScreenShowsIt) {
  JsonAgreesWithTheReport(SampleImage(), "sample");
  // Without --chs the geometry has to come from the partition table, the path that the comparison
  // above does not take.
  nlohmann::json doc = JsonReport({"--disk", SampleImage()});
  EXPECT_EQ(doc["drive"]["geometry_source"], "partition-table");
  // 1023 x 16 x 63 sectors of 512 bytes.
  EXPECT_EQ(doc["drive"]["capacity_bytes"], 527966208);
  const nlohmann::json& e = doc["records"][0]["entries"][0];
  EXPECT_EQ(e["type_name"], "DOS, Primary Partition (16-bit FAT, >32MB)");
  EXPECT_EQ(e["bios_share_percent"], 100.0);
  EXPECT_EQ(doc["records"][0]["problems"], nlohmann::json::array());
  const nlohmann::json& b = doc["boot_record"]["parameter_block"];
  // This number is zero-based, unlike the "sector" of a partition record, which is 1 for the first
  // sector.
  EXPECT_EQ(doc["boot_record"]["sector"], 63);
  EXPECT_EQ(b["oem_name"], "MSDOS5.0");
  EXPECT_EQ(b["volume_label"], "PIRKEL DISK");
  EXPECT_EQ(b["file_system_id"], "FAT16   ");
  EXPECT_EQ(b["system_files"], (nlohmann::json{"IO.SYS", "MSDOS.SYS"}));
}

TEST(JsonReport, HostileImagesGiveValidJsonThatAgreesWithTheReport) {
  std::vector<std::vector<uint8_t>> images = HostileImages();
  for (size_t i = 0; i < images.size(); ++i) {
    std::string path = TempDir() + "/hostile.img";
    WriteFile(path, images[i]);
    JsonAgreesWithTheReport(path, "hostile image " + std::to_string(i));
  }
}

TEST(JsonReport, HostileBytesInLabelsAndNamesAreJsonStrings) {
  // The explicit lengths are needed because the texts contain NUL, where a plain string
  // constructor would stop. For the last one, the length of 8 takes in the literal's own closing
  // NUL as the eighth byte.
  const std::string oem("\"\\\0\x1b\n\xff\x7f/", 8), label("\x01\"q\\\x1b[2J   ", 11),
      fsid("\x1b[31m\0\b", 8);
  std::vector<uint8_t> img(200 * 512, 0);
  PartitionRecord mbr = SignedRecord();
  SetEntry(mbr, 1, Entry{0x80, 1, 0, 1, 0x06, 15, 10, 63, 63, 10000});
  std::memcpy(img.data(), mbr.data(), 512);
  uint8_t* boot = img.data() + 63 * 512;
  std::memcpy(boot + 3, oem.data(), 8);
  std::memcpy(boot + 43, label.data(), 11);
  std::memcpy(boot + 54, fsid.data(), 8);
  // The 22 bytes are the two system file names of 11 bytes each, here made of carriage returns
  // only.
  std::memset(boot + 486, 0x0D, 22);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  std::string dir = TempDir(), path = dir + "/labels.img";
  WriteFile(path, img);
  nlohmann::json doc = JsonReport({"--disk", path});
  const nlohmann::json& b = doc["boot_record"]["parameter_block"];
  EXPECT_EQ(b["oem_name"], pc::Cp437ToUtf8(oem));
  // The label loses its three padding spaces, leaving 8 of 11 bytes. The file system name below is
  // expected at full length, with its NUL bytes.
  EXPECT_EQ(b["volume_label"], pc::Cp437ToUtf8(label.substr(0, 8)));
  EXPECT_EQ(b["file_system_id"], pc::Cp437ToUtf8(fsid));
  // The 11 stored bytes are shown as an 8-byte name, a dot and a 3-byte extension.
  EXPECT_EQ(b["system_files"][0], pc::Cp437ToUtf8(std::string(8, '\r') + "." + std::string(3, '\r')));

  // A saved record whose name holds a quote.
  WriteFile(dir + "/Q\"Q.MBR", std::vector<uint8_t>(mbr.begin(), mbr.end()));
  // The name is typed in lower case but the file is in upper case, so this also checks that the
  // parameter is raised to upper case before the file is opened.
  BinaryResult r = RunBinary({"--json", "/q\"q.mbr"}, "", dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, so the next
  // line can print the output that failed.
  nlohmann::json saved = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << r.out;
  EXPECT_EQ(saved["file"], "Q\"Q.MBR");
  EXPECT_EQ(saved["drive"], nullptr);
  EXPECT_EQ(saved["records"][0]["file"], "Q\"Q.MBR");
  // A share of the drive cannot be given when there is no drive, so the field is null rather than
  // 0.
  EXPECT_EQ(saved["records"][0]["entries"][0]["bios_share_percent"], nullptr);
}

TEST(JsonReport, OperationsAreRefusedAndErrorsLeaveNoDocument) {
  std::string dir = TempDir();
  std::string image = WriteOneEntryImage(dir + "/one.img", 20);
  std::vector<uint8_t> before = ReadFile(image);
  for (const char* op : {"WRITE", "ZAP", "ACTIVE", "MBR", "D", "SYS", "EZ2LBA", "B", "BEZ7", "UEZ"}) {
    // The keys would answer the questions an operation asks, so the refusal alone keeps the image
    // unchanged. The run works in dir, where a dump or backup file would show up in the count
    // below.
    BinaryResult r = RunBinary({"--json", "--disk", image, "0", op}, "1\nYES\n\n", dir);
    EXPECT_EQ(r.exit_code, 2) << op;
    EXPECT_EQ(r.out, "") << op;
    EXPECT_EQ(r.err, "pirkel: --json only displays: it cannot be combined with an operation or D\n") << op;
  }
  EXPECT_EQ(ReadFile(image), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no backup, no dump

  // Keys waiting on standard input are not read: a display makes no pause.
  for (const char* sw : {"H", "R", "N", "T"}) {
    BinaryResult r = RunBinary({"--json", "--disk", image, "0", sw}, "YES\n");
    EXPECT_EQ(r.exit_code, 0) << sw;
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << sw << r.out;
    EXPECT_EQ(doc["records"][0]["entries"][0]["type"], 6) << sw;
  }
  // A drive that is not there is a finding; a file that is not there is an error.
  nlohmann::json missing = JsonReport({"--disk", image, "2"});
  EXPECT_EQ(missing["drive"], nullptr);
  EXPECT_EQ(missing["records"], nlohmann::json::array());
  EXPECT_EQ(missing["messages"], (nlohmann::json{"Could not find drive 2."}));
  BinaryResult r = RunBinary({"--json", "/NOWHERE.MBR"}, "", dir);
  // A file error ends with 1, which keeps it apart from the 2 of a refused operation.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Cannot find file: NOWHERE.MBR\n"), std::string::npos) << r.err;
}

TEST(JsonReport, OverlaySecondRecordAndAnUnreadableOne) {
  struct Case {
    uint8_t type;
    const char* overlay;
    int second;  // 1-based sector of the overlay's DOS record
  };
  for (const Case& c : {Case{0x55, "ez-drive", 2}, Case{0x54, "disk-manager", 64}}) {
    SCOPED_TRACE(c.overlay);
    std::vector<uint8_t> img(300 * 512, 0);
    PartitionRecord first = SignedRecord(), dos = SignedRecord();
    SetEntry(first, 1, Entry{0x80, 0, 0, 1, c.type, 0, 0, 63, 1, 62});
    // The 200000 sectors set this entry apart from the 62 of the first record, so the checks can
    // tell which of the two was read.
    SetEntry(dos, 1, Entry{0x80, 1, 0, 1, 0x06, 15, 200, 63, 63, 200000});
    Put(img, 0, first.data());
    Put(img, static_cast<uint64_t>(c.second - 1), dos.data());
    std::string path = TempDir() + "/overlay.img";
    WriteFile(path, img);
    nlohmann::json doc = JsonReport({"--disk", path, "--chs", "1023/16/63"});
    EXPECT_EQ(doc["overlay"], c.overlay);
    ASSERT_EQ(doc["records"].size(), 2u);
    EXPECT_EQ(doc["records"][0]["sector"], 1);
    EXPECT_EQ(doc["records"][0]["entries"][0]["type"], c.type);
    EXPECT_EQ(doc["records"][1]["sector"], c.second);
    EXPECT_EQ(doc["records"][1]["entries"][0]["sectors"], 200000);

    // The same layout on an image that ends before the second record.
    img.resize(static_cast<size_t>(c.second - 1) * 512);
    // The file now ends exactly where the second record would begin: 512 bytes for EZ-Drive,
    // 32,256 for Disk Manager. The first record stays whole and still announces the overlay.
    WriteFile(path, img);
    doc = JsonReport({"--disk", path, "--chs", "1023/16/63"});
    ASSERT_EQ(doc["records"].size(), 2u);
    // The unreadable record keeps its place in the list, with an error in place of its entries.
    EXPECT_EQ(doc["records"][1]["read"], false);
    EXPECT_EQ(doc["records"][1]["error"], "sector " + std::to_string(c.second) + " of drive 0 could not be read");
    EXPECT_FALSE(doc["records"][1].contains("entries"));
  }
}

// The first 64 sectors of the sample in a sparse image of `bytes` bytes.
std::string SparseCopy(uint64_t bytes, const std::string& name) {
  // Sectors 0 to 63 are enough to hold both the partition table and the boot record at 63.
  std::vector<uint8_t> head(64 * 512);
  std::ifstream in(SampleImage(), std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::string path = TempDir() + "/" + name;
  WriteFile(path, head);
  // Growing the file leaves a hole that reads as zeros, so even the largest copy takes hardly any
  // space on the host.
  EXPECT_TRUE(SizeFile(path, bytes));
  return path;
}

TEST(DisplaySpeed, TwoTebibyteImageReadsOnlyWhatIsShown) {
  std::string small = SparseCopy(1ull << 20, "small.img");
  // 2 TiB are 2^32 sectors of 512 bytes, one more than a 32-bit sector count can hold. The small
  // image has 2048, enough to include the highest sector read, 568.
  std::string huge = SparseCopy(2ull << 40, "huge.img");
  std::string text[2];
  std::vector<uint64_t> reads[2];
  const std::string paths[2] = {small, huge};
  for (int i = 0; i < 2; ++i) {
    NewMachine();
    std::string error;
    std::unique_ptr<pc::ImageDisk> image = pc::ImageDisk::Open(paths[i], error);
    ASSERT_TRUE(image) << error;
    auto disk = std::make_unique<pc::RecordingDisk>(std::move(image));
    // Ownership of the disk passes to the machine on the next line, so this plain pointer is kept
    // to reach the recorded reads. They are copied out before the next round sets up a new
    // machine.
    pc::RecordingDisk* raw = disk.get();
    pc::AttachFixedDisk(std::move(disk), pc::Geometry{1023, 16, 63}, "test");
    RunResult r = RunPirkel({"0", "R"});
    text[i] = r.redirected;
    reads[i] = raw->reads;
  }
  // Sector 1, the boot record, then for the root directory's label what DOS
  // reads afresh for it: sector 1, the boot record and the root's first sector.
  EXPECT_EQ(reads[0], (std::vector<uint64_t>{0, 63, 0, 63, 568}));
  // Equal lists show that the reads do not grow with the image, a check that needs no timing.
  EXPECT_EQ(reads[1], reads[0]);
  EXPECT_EQ(text[1], text[0]);
  EXPECT_NE(text[1].find("ID Code : AA55h"), std::string::npos);

  BinaryResult a = RunBinary({"--disk", small, "--chs", "1023/16/63", "0", "R"});
  BinaryResult b = RunBinary({"--disk", huge, "--chs", "1023/16/63", "0", "R"});
  EXPECT_EQ(b.exit_code, 0) << b.err;
  // The fixed --chs keeps the file size out of the geometry, so the two reports can be compared
  // whole.
  EXPECT_EQ(b.out, a.out);
}

}  // namespace
