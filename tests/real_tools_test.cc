// The report checked against the system's own disk tools: partition tables
// made by sfdisk (and by hand for faulty ones) as sfdisk and fdisk read them,
// and boot records made by mkfs.fat as mtools reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

using namespace testing_pc;

namespace {

// Runs the program and the system's disk tools over the same image files and compares what they
// report. Tool output is parsed into maps keyed by partition number, and the program's entries of
// type 0 are dropped, so a comparison first checks that the same entries are in use and then goes
// field by field. Two tests build partition tables, by sfdisk script or by hand, and give the
// finished image to CompareWithTools. A third places a mkfs.fat file system at sector 63 and
// compares the boot record shown with minfo's view. The CHS fields are filled only from fdisk and
// stay 0 in sfdisk's entries.
struct ToolEntry {
  int type = -1;
  bool active = false;
  uint32_t start = 0, size = 0;
  unsigned sc = 0, sh = 0, ss = 0, ec = 0, eh = 0, es = 0;
};

// Entries as `sfdisk --dump` lists them.
std::map<int, ToolEntry> SfdiskEntries(const std::string& image) {
  std::map<int, ToolEntry> entries;
  std::istringstream in(Shell("sfdisk --dump '" + image + "' 2>/dev/null"));
  // The partition number is the single digit right before " : start=", so "disk.img3 : start= 63"
  // gives 3. The bootable group is optional, and whether it matched is the active flag.
  std::regex re(R"(^.*?(\d) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-fA-F]+)(, bootable)?)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    // rfind with position 0 is a prefix test: header lines do not begin with the image path and
    // are passed over.
    if (line.rfind(image, 0) != 0 || !std::regex_search(line, m, re)) continue;
    ToolEntry& e = entries[std::stoi(m[1])];
    e.start = static_cast<uint32_t>(std::stoul(m[2]));
    e.size = static_cast<uint32_t>(std::stoul(m[3]));
    // The type is printed in hex without a prefix, so "83" has to be read in base 16 to give 131.
    e.type = std::stoi(m[4], nullptr, 16);
    e.active = m[5].matched;
  }
  return entries;
}

// Entries as `fdisk -l` lists them, with their CHS columns.
std::map<int, ToolEntry> FdiskEntries(const std::string& image) {
  std::map<int, ToolEntry> entries;
  std::istringstream in(
      Shell("fdisk -l -o Device,Boot,Start,Sectors,Id,Start-C/H/S,End-C/H/S '" + image + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    // Partition lines begin with the image path and go on with the number; the size check drops a
    // line that holds the path alone.
    if (line.rfind(image, 0) != 0 || line.size() <= image.size()) continue;
    std::istringstream fields(line.substr(image.size()));
    int n = 0;
    std::string tok;
    fields >> n >> tok;
    ToolEntry& e = entries[n];
    e.active = tok == "*";
    // The Boot column is blank for an inactive entry, so the second token is either the flag or
    // already the start. "1 * 63 ..." gives "*" and the start is read next; "1 63 ..." gives "63",
    // which is the start itself.
    std::string start = e.active ? "" : tok, size, id, schs, echs;
    if (e.active) fields >> start;
    fields >> size >> id >> schs >> echs;
    e.start = static_cast<uint32_t>(std::stoul(start));
    e.size = static_cast<uint32_t>(std::stoul(size));
    e.type = std::stoi(id, nullptr, 16);
    // The CHS columns come as cylinder/head/sector in decimal, the order of the fields here.
    std::sscanf(schs.c_str(), "%u/%u/%u", &e.sc, &e.sh, &e.ss);
    std::sscanf(echs.c_str(), "%u/%u/%u", &e.ec, &e.eh, &e.es);
  }
  return entries;
}

// The entries in use that the program shows for drive 0 of `image`.
std::map<int, ShownEntry> PirkelEntries(const std::string& image) {
  BinaryResult r = RunBinary({"--disk", image, "0", "R"});
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<int, ShownEntry> shown = ParseTableReport(r.out);
  // The program's report can hold unused entries, while the tools list only those in use. erase
  // returns the next iterator, which keeps the loop valid after a removal.
  for (auto it = shown.begin(); it != shown.end();) it = it->second.type == 0 ? shown.erase(it) : std::next(it);
  return shown;
}

// The entries in use of the --json report against `sfdisk --json`.
void CompareJsonWithSfdisk(const std::string& image, const std::string& what) {
  SCOPED_TRACE(what + ", --json");
  nlohmann::json ours = JsonReport({"--disk", image});
  // With exceptions turned off, output that is not JSON gives a discarded value, which fails the
  // is_object check below instead of throwing.
  nlohmann::json theirs = nlohmann::json::parse(Shell("sfdisk --json '" + image + "' 2>/dev/null"), nullptr, false);
  ASSERT_TRUE(ours.is_object() && theirs.is_object());
  std::map<int, nlohmann::json> used;
  for (const nlohmann::json& e : ours["records"][0]["entries"])
    if (e["type"] != 0) used[e["index"].get<int>()] = e;
  const nlohmann::json& parts = theirs["partitiontable"]["partitions"];
  // Equal counts together with the lookup of each node below show that neither side has an entry
  // the other lacks.
  ASSERT_EQ(used.size(), parts.size());
  for (const nlohmann::json& p : parts) {
    std::string node = p["node"];
    // The node is the image path followed by the partition number, so its last character is enough
    // for the four primary entries: "disk.img3" gives 3.
    int n = node.back() - '0';
    ASSERT_TRUE(used.count(n)) << node;
    const nlohmann::json& e = used[n];
    EXPECT_EQ(e["relative_sectors"], p["start"]) << node;
    EXPECT_EQ(e["sectors"], p["size"]) << node;
    // sfdisk gives the type as a hex string and the program as a number: "c" must equal 12.
    EXPECT_EQ(e["type"], std::stoi(p["type"].get<std::string>(), nullptr, 16)) << node;
    // sfdisk leaves the key out for an entry that is not bootable, so a missing key counts as
    // false.
    EXPECT_EQ(e["bootable"], p.value("bootable", false)) << node;
  }
}

// Each entry in use as the program, sfdisk and fdisk show it for `image`.
void CompareWithTools(const std::string& image, const std::string& what) {
  // A failed ASSERT in there returns only from that function, so the text reports are still
  // compared.
  CompareJsonWithSfdisk(image, what);
  std::map<int, ShownEntry> shown = PirkelEntries(image);
  std::map<int, ToolEntry> sf = SfdiskEntries(image), fd = FdiskEntries(image);
  // Without this, a report in which nothing was recognised by any of the parsers would pass with
  // no entry compared.
  ASSERT_FALSE(shown.empty()) << what;
  ASSERT_EQ(shown.size(), sf.size()) << what;
  ASSERT_EQ(shown.size(), fd.size()) << what;
  for (const auto& [n, p] : shown) {
    SCOPED_TRACE(what + ", entry " + std::to_string(n));
    ASSERT_TRUE(sf.count(n) && fd.count(n));
    for (const ToolEntry& t : {sf[n], fd[n]}) {
      EXPECT_EQ(p.type, t.type);
      EXPECT_EQ(p.active, t.active);
      EXPECT_EQ(p.offset, t.start);
      EXPECT_EQ(p.count, t.size);
    }
    // Only fdisk's listing carries CHS values, so these are checked against it alone.
    const ToolEntry& f = fd[n];
    EXPECT_EQ((std::vector<unsigned>{p.start_c, p.start_h, p.start_s}), (std::vector<unsigned>{f.sc, f.sh, f.ss}));
    EXPECT_EQ((std::vector<unsigned>{p.end_c, p.end_h, p.end_s}), (std::vector<unsigned>{f.ec, f.eh, f.es}));
  }
}

TEST(RealTools, TablesMadeBySfdisk) {
  if (!testing_pc::RequireTools({"sfdisk", "fdisk"})) GTEST_SKIP() << "sfdisk or fdisk missing";
  struct Case {
    const char* name;
    uint64_t bytes;
    const char* script;
  };
  // Types in the scripts are hex. The 10 GiB disk has 20971520 sectors, while CHS with 255 heads
  // and 63 sectors reaches only 1024 * 255 * 63 = 16450560; its second entry gives no size and so
  // runs to the end of the disk, past that limit.
  const Case cases[] = {
      {"two primaries", 64ull << 20,
       "start=63, size=20000, type=6, bootable\nstart=20063, size=30000, type=83\n"},
      {"four entries with an extended one", 256ull << 20,
       "start=63, size=100000, type=4, bootable\nstart=100063, size=200000, type=5\n"
       "start=300063, size=50000, type=7\nstart=350063, size=100000, type=82\n"},
      {"beyond 1024 cylinders", 10ull << 30, "start=2048, size=10000000, type=c\nstart=10002048, type=83, bootable\n"},
      {"assorted types", 64ull << 20,
       "start=2048, size=4096, type=1\nstart=6144, size=4096, type=12\nstart=10240, size=4096, type=a5\n"
       "start=14336, size=4096, type=fd\n"},
  };
  for (const Case& c : cases) {
    std::string image = TempDir() + "/disk.img";
    ASSERT_TRUE(SizeFile(image, c.bytes));
    std::string script = image + ".sfdisk";
    // The end pointer stops before the terminating NUL, which must not get into the script.
    WriteFile(script, std::vector<uint8_t>(c.script, c.script + std::string(c.script).size()));
    bool ok = false;
    std::string said = Shell("sfdisk -q '" + image + "' < '" + script + "' 2>&1", &ok);
    ASSERT_TRUE(ok) << c.name << ": " << said;
    CompareWithTools(image, c.name);
  }
}

TEST(RealTools, FaultyTablesMadeByHand) {
  if (!testing_pc::RequireTools({"sfdisk", "fdisk"})) GTEST_SKIP() << "sfdisk or fdisk missing";
  struct Case {
    const char* name;
    std::function<void(PartitionRecord&)> fill;
  };
  // Entry lists the flag, the start as head, cylinder, sector, the type, the end in the same
  // order, then offset and count. Entry 1 of the first case thus starts at cylinder 5 and ends at
  // cylinder 2. Its entry 2 has 90000000h = 2415919104 sectors, which a signed 32-bit value could
  // not hold. The last case shows that an entry keeps its slot number when the slots before it are
  // unused.
  const Case cases[] = {
      {"end below start, sector 0, two active, counts past 2^31",
       [](PartitionRecord& r) {
         SetEntry(r, 1, Entry{0x80, 0, 5, 0, 0x06, 3, 2, 0, 63, 1000});
         SetEntry(r, 2, Entry{0x80, 1, 1023, 63, 0x83, 254, 1023, 63, 3000000000u, 0x90000000u});
         SetEntry(r, 4, Entry{0x81, 1, 0, 1, 0x07, 2, 0, 2, 200, 100});
       }},
      {"every field at its top", [](PartitionRecord& r) {
         for (int n = 1; n <= 4; ++n) std::fill(EntryAt(r.data(), n), EntryAt(r.data(), n) + 16, 0xFF);
       }},
      {"only entry 3 in use", [](PartitionRecord& r) { SetEntry(r, 3, Entry{0, 7, 300, 9, 0x0B, 8, 200, 5, 7, 9}); }},
  };
  for (const Case& c : cases) {
    PartitionRecord rec = SignedRecord();
    c.fill(rec);
    std::string image = TempDir() + "/hand.img";
    // The file begins as the record alone and is then grown to 64 MiB, so the table stays in the
    // first sector.
    WriteFile(image, std::vector<uint8_t>(rec.begin(), rec.end()));
    ASSERT_TRUE(SizeFile(image, 64ull << 20));
    CompareWithTools(image, c.name);
  }
}

// mtools' view of the boot sector of a file system image.
std::map<std::string, std::string> MinfoFields(const std::string& fs) {
  std::map<std::string, std::string> fields;
  std::istringstream in(Shell("MTOOLS_SKIP_CHECK=1 minfo -i '" + fs + "' :: 2>/dev/null"));
  std::string line;
  bool boot = false;
  while (std::getline(in, line)) {
    // Lines before this heading also contain colons and would otherwise be taken for fields.
    if (line.find("bootsector information") != std::string::npos) boot = true;
    // minfo separates names from values by either sign, so the first one found ends the name. A
    // line such as disk type="FAT12   " is stored as "disk type" with the value FAT12, quotes and
    // padding removed.
    size_t p = line.find_first_of(":=");
    if (!boot || p == std::string::npos) continue;
    std::string value = line.substr(p + 1);
    value.erase(0, value.find_first_not_of(" \""));
    while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.pop_back();
    fields[line.substr(0, p)] = value;
  }
  return fields;
}

// The leading number of a minfo value ("512 bytes", "0xf8").
unsigned long Number(const std::string& v) { return std::stoul(v, nullptr, 0); }

TEST(RealTools, BootRecordsMadeByMkfsFat) {
  if (!testing_pc::RequireTools({"sfdisk", "mkfs.fat", "minfo", "fsck.fat"})) GTEST_SKIP() << "dosfstools or mtools missing";
  struct Case {
    const char* name;
    const char* mkfs;  // options
    unsigned kib;      // file system size
    int type;  // entry 1's type: only 04h, 05h and 06h lead to the boot record
  };
  // 34000 KiB is 68000 sectors, more than the 65535 a 16-bit total can hold, so the last case
  // needs the 32-bit total. The other sizes fit the small field.
  const Case cases[] = {
      {"FAT12 with a label", "-F 12 -n SMALLDISK", 4000, 0x04},
      {"FAT12 without a label", "-F 12", 8000, 0x06},
      {"FAT16 with a label", "-F 16 -n PIRKEL", 20000, 0x04},
      {"FAT16 without a label, large total", "-F 16 -s 8", 34000, 0x06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = TempDir();
    std::string fs = dir + "/fs.img", image = dir + "/disk.img";
    bool ok = false;
    // The hidden sector count of 63 matches the partition's start below, and 16/63 matches the
    // geometry later given to the program.
    Shell(std::string("mkfs.fat -C ") + c.mkfs + " -h 63 -g 16/63 -i 1A2B3C4D '" + fs + "' " +
              std::to_string(c.kib) + " >/dev/null 2>&1",
          &ok);
    ASSERT_TRUE(ok);
    Shell("fsck.fat -n '" + fs + "' >/dev/null 2>&1", &ok);
    ASSERT_TRUE(ok);
    uint64_t fs_sectors = std::filesystem::file_size(fs) / 512;
    // Room for the 63 sectors before the partition, the file system itself and 2048 spare sectors
    // after it.
    ASSERT_TRUE(SizeFile(image, (63 + fs_sectors + 2048) * 512));
    std::string script = dir + "/table";
    // sfdisk reads the type as hex while to_string writes decimal; the types used here, 4 and 6,
    // look the same in both.
    std::string text = "start=63, size=" + std::to_string(fs_sectors) + ", type=" +
                       std::to_string(c.type) + ", bootable\n";
    WriteFile(script, std::vector<uint8_t>(text.begin(), text.end()));
    std::string said = Shell("sfdisk -q '" + image + "' < '" + script + "' 2>&1", &ok);
    ASSERT_TRUE(ok) << said;
    // The offset 32256 is 63 * 512, and seek_bytes makes dd take it as bytes rather than 1 MiB
    // blocks. conv=notrunc keeps the spare sectors behind the file system.
    Shell("dd if='" + fs + "' of='" + image + "' bs=1M seek=32256 oflag=seek_bytes conv=notrunc status=none", &ok);
    ASSERT_TRUE(ok);

    BinaryResult r = RunBinary({"--disk", image, "--chs", "1000/16/63", "0", "R"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("DOS boot record is valid using start sector number 63\n"), std::string::npos) << r.out;
    std::map<std::string, std::string> shown = ParseLabelledLines(r.out);
    std::map<std::string, std::string> mi = MinfoFields(fs);
    // A label absent from the report yields an empty string, so stoul throws instead of comparing
    // a made-up 0.
    auto dec = [&](const char* label) { return std::stoul(shown[label]); };
    auto hex = [&](const char* label) { return std::stoul(shown[label], nullptr, 16); };
    EXPECT_EQ(dec("Bytes Per Sector"), Number(mi["sector size"]));
    EXPECT_EQ(dec("Sectors Per Cluster"), Number(mi["cluster size"]));
    EXPECT_EQ(dec("Reserved Sectors"), Number(mi["reserved (boot) sectors"]));
    EXPECT_EQ(dec("Fat Copies"), Number(mi["fats"]));
    EXPECT_EQ(dec("Root Entries"), Number(mi["max available root directory slots"]));
    EXPECT_EQ(GroupedValue(shown["Total Sectors-1"]), Number(mi["small size"]));
    EXPECT_EQ(hex("Media"), Number(mi["media descriptor byte"]));
    EXPECT_EQ(dec("Sectors Per Fat"), Number(mi["sectors per fat"]));
    EXPECT_EQ(dec("Sectors Per Track"), Number(mi["sectors per track"]));
    EXPECT_EQ(dec("Heads"), Number(mi["heads"]));
    // The report shows the 32-bit count as two 16-bit halves, low half first: 63 + 65536 * 0 = 63.
    EXPECT_EQ(dec("Hidden Sectors-1") + 65536 * dec("Hidden Sectors-2"), Number(mi["hidden sectors"]));
    // A missing "big size" is taken as 0, the value expected when the small total is in use.
    EXPECT_EQ(GroupedValue(shown["Total Sectors-2"]), mi.count("big size") ? Number(mi["big size"]) : 0ul);
    EXPECT_EQ(hex("Physical Drive Number"), Number(mi["physical drive id"]));
    EXPECT_EQ(hex("Extended Boot Signature"), Number(mi["dos4"]));
    std::string serial = shown["Volume Serial Number"];
    // The report has a separator at index 4 of the serial number and minfo has none, so that
    // character is left out.
    EXPECT_EQ(serial.substr(0, 4) + serial.substr(5), mi["serial number"]);
    // mkfs.fat writes a label into the root directory too, and only then.
    const bool labelled = std::string(c.mkfs).find("-n ") != std::string::npos;
    // With "-n PIRKEL" this expects "PIRKEL, (root dir volume: PIRKEL)"; without a label the part
    // after the colon stays empty.
    EXPECT_EQ(shown["BPB Volume Label"],
              mi["disk label"] + ", (root dir volume: " + (labelled ? mi["disk label"] : "") + ")");
    // The report keeps the field's 8 characters; minfo drops the padding.
    std::string type = mi["disk type"];
    // "FAT12" gets three blanks to make 8 characters. The min keeps the unsigned subtraction from
    // wrapping if the type were longer.
    EXPECT_EQ(shown["File System ID"], type + std::string(8 - std::min<size_t>(8, type.size()), ' '));

    // The --json report of the same disk, against mtools.
    nlohmann::json doc = JsonReport({"--disk", image, "--chs", "1000/16/63"});
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["boot_record"]["valid"], true);
    const nlohmann::json& b = doc["boot_record"]["parameter_block"];
    EXPECT_EQ(b["sectors_per_cluster"], Number(mi["cluster size"]));
    EXPECT_EQ(b["sectors_per_fat"], Number(mi["sectors per fat"]));
    EXPECT_EQ(b["hidden_sectors"], Number(mi["hidden sectors"]));
    EXPECT_EQ(b["total_sectors_small"], Number(mi["small size"]));
    std::string json_serial = b["volume_serial"];
    EXPECT_EQ(json_serial.substr(0, 4) + json_serial.substr(5), mi["serial number"]);
    EXPECT_EQ(b["volume_label"], mi["disk label"]);
    // Compared with the text report, whose padded value was checked against minfo above.
    EXPECT_EQ(b["file_system_id"], shown["File System ID"]);
  }
}

}  // namespace
