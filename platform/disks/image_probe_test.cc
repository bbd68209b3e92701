// The content probe: each container found by its content, the files it
// names found, the VHD geometry read; and qemu-img's own output probed as
// what qemu-img says it wrote.
#include "platform/disks/image_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_machine.h"
#include "tests/tool_helpers.h"

namespace pc {
namespace {

// The returned function holds a reference to the vector, so the vector must outlive it.
ReadAt Reader(const std::vector<uint8_t>& bytes) {
  return [&bytes](uint64_t offset, void* out, size_t size) {
    // Testing the offset first keeps the subtraction from wrapping, and subtracting instead of
    // adding offset and size means a huge offset cannot overflow past the check.
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, size);
    return true;
  };
}

// Writes the most significant byte first, so 0x00010000 becomes 00 01 00 00. The put helpers do
// not grow the vector; the bytes must already be there.
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void PutBe64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  PutBe32(b, at, static_cast<uint32_t>(v >> 32));
  PutBe32(b, at + 4, static_cast<uint32_t>(v));
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies the characters without a terminating zero, so a length stored beside the text has to
// match it.
void PutText(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  std::memcpy(b.data() + at, s.data(), s.size());
}

// A VHD footer of the given type and geometry, its checksum set.
std::vector<uint8_t> VhdFooter(uint32_t type, uint16_t c, uint8_t h, uint8_t s) {
  std::vector<uint8_t> f(512, 0);
  PutText(f, 0, "conectix");
  PutBe32(f, 0x0C, 0x00010000);
  // Cylinders are big-endian across two bytes: 302 is 0x012E, stored as 01 2E.
  f[0x38] = static_cast<uint8_t>(c >> 8);
  f[0x39] = static_cast<uint8_t>(c);
  f[0x3A] = h;
  f[0x3B] = s;
  PutBe32(f, 0x3C, type);
  // The sum is taken last, once the other fields are set and while the checksum field itself is
  // still zero; its complement is what gets stored. Setting a field after this would make the
  // footer invalid.
  uint32_t sum = 0;
  for (uint8_t byte : f) sum += byte;
  PutBe32(f, 0x40, ~sum);
  return f;
}

// Without error_out a failed probe fails the test. With it, the caller expects to look at the
// error itself, and success comes back as an empty string.
ImageProbe Probe(const std::vector<uint8_t>& bytes, std::string* error_out = nullptr) {
  ImageProbe probe;
  std::string error;
  bool ok = ProbeImage(Reader(bytes), bytes.size(), probe, error);
  if (error_out) *error_out = ok ? "" : error;
  EXPECT_TRUE(ok || error_out) << error;
  return probe;
}

TEST(ImageProbe, ContainersByContentAndWhatTheyName) {
  std::vector<uint8_t> qcow2(4096, 0);
  PutText(qcow2, 0, "QFI\xFB");
  // Version 3, because the feature bits that data_file sets at byte 72 exist only from that
  // version on.
  PutBe32(qcow2, 4, 3);
  std::vector<uint8_t> backed = qcow2;
  // Backing name at byte 1024, 8 bytes long, which is the length of "base.img".
  PutBe64(backed, 8, 1024);
  PutBe32(backed, 16, 8);
  PutText(backed, 1024, "base.img");
  std::vector<uint8_t> data_file = qcow2;
  // Bit 2 of the incompatible features marks an external data file.
  PutBe64(data_file, 72, 4);
  std::vector<uint8_t> qed(4096, 0);
  // The explicit length keeps the zero byte that belongs to the signature; a plain literal would
  // stop before it.
  PutText(qed, 0, std::string("QED\0", 4));
  qed[16] = 1;  // has a backing file
  // QED is little-endian: the name starts at byte 2048 and is 6 bytes long.
  PutLe32(qed, 56, 2048);
  PutLe32(qed, 60, 6);
  PutText(qed, 2048, "parent");
  std::vector<uint8_t> descriptor(4096, 0);
  PutText(descriptor, 0,
          "# Disk DescriptorFile\nversion=1\nCID=1\ncreateType=\"monolithicFlat\"\nRW 8 FLAT \"x-flat.vmdk\" 0\n");
  std::vector<uint8_t> sparse(4096, 0);
  PutText(sparse, 0, "KDMV");
  sparse[0x1C] = 1;  // descriptor at sector 1, one sector long
  sparse[0x24] = 1;
  std::vector<uint8_t> child = sparse;
  // Byte 512 is sector 1, where the header copied from sparse says the descriptor is. In sparse
  // itself that sector stays zero, so it names no parent.
  PutText(child, 512, "version=1\nparentCID=12345678\nparentFileNameHint=\"../base.vmdk\"\n");
  std::vector<uint8_t> vdi(4096, 0);
  PutLe32(vdi, 0x40, 0xBEDA107F);
  PutLe32(vdi, 0x4C, 1);
  std::vector<uint8_t> vdi_diff = vdi;
  // Image type 4 is a differencing image; only this field differs from the plain VDI above.
  PutLe32(vdi_diff, 0x4C, 4);
  std::vector<uint8_t> vhdx(4096, 0);
  PutText(vhdx, 0, "vhdxfile");
  std::vector<uint8_t> luks(4096, 0);
  PutText(luks, 0, "LUKS\xBA\xBE");

  struct Case {
    const char* what;
    const std::vector<uint8_t>* image;
    ImageFormat format;
    const char* names;  // part of other_file, or "" for nothing
  };
  const Case cases[] = {
      {"qcow2", &qcow2, ImageFormat::kQcow2, ""},
      {"qcow2 over a backing file", &backed, ImageFormat::kQcow2, "'base.img'"},
      {"qcow2 with an external data file", &data_file, ImageFormat::kQcow2, "external data file"},
      {"QED over a backing file", &qed, ImageFormat::kQed, "'parent'"},
      {"VMDK descriptor", &descriptor, ImageFormat::kVmdk, "extent files"},
      {"VMDK sparse", &sparse, ImageFormat::kVmdk, ""},
      {"VMDK sparse child", &child, ImageFormat::kVmdk, "'../base.vmdk'"},
      {"VDI", &vdi, ImageFormat::kVdi, ""},
      {"VDI differencing", &vdi_diff, ImageFormat::kVdi, "parent"},
      {"VHDX", &vhdx, ImageFormat::kVhdx, ""},
      {"LUKS", &luks, ImageFormat::kLuks, ""},
  };
  for (const Case& c : cases) {
    ImageProbe p = Probe(*c.image);
    EXPECT_EQ(p.format, c.format) << c.what;
    // An empty string would be found in any text, so the cases that name nothing need an exact
    // comparison instead of a search.
    if (*c.names)
      EXPECT_NE(p.other_file.find(c.names), std::string::npos) << c.what << ": " << p.other_file;
    else
      EXPECT_EQ(p.other_file, "") << c.what;
  }
}

TEST(ImageProbe, VhdGeometryFromEitherEnd) {
  // Dynamic: the footer's copy opens the file.
  std::vector<uint8_t> dynamic = VhdFooter(3, 302, 4, 17);
  // Resizing pads with zeros after the footer, so the geometry can only come from the copy at the
  // start.
  dynamic.resize(4096, 0);
  ImageProbe p = Probe(dynamic);
  EXPECT_EQ(p.format, ImageFormat::kVpc);
  EXPECT_EQ(p.variant, "dynamic");
  ASSERT_TRUE(p.has_chs);
  EXPECT_EQ(p.chs.cylinders, 302u);
  EXPECT_EQ(p.chs.heads, 4u);
  EXPECT_EQ(p.chs.sectors, 17u);
  EXPECT_EQ(p.chs_from, "VHD footer");

  // Fixed: raw sectors, then the footer as the last sector.
  std::vector<uint8_t> fixed(8 * 512, 0xF6);
  fixed[0] = 0xFA;
  // The geometry 1 x 1 x 8 matches the 8 data sectors; the footer then lands at byte 4096 of a
  // 4608-byte file.
  std::vector<uint8_t> footer = VhdFooter(2, 1, 1, 8);
  fixed.insert(fixed.end(), footer.begin(), footer.end());
  p = Probe(fixed);
  EXPECT_EQ(p.format, ImageFormat::kVpc);
  EXPECT_EQ(p.variant, "fixed");
  EXPECT_EQ(p.chs.sectors, 8u);

  // A footer whose checksum fails, or one of another type at the end, leaves the disk raw.
  fixed[fixed.size() - 512 + 0x50] ^= 1;
  // The flipped bit is at byte 4096 + 0x50 = 4176, outside the checksum field, so the computed sum
  // moves by one while the stored one stays.
  EXPECT_EQ(Probe(fixed).format, ImageFormat::kRaw);
  std::vector<uint8_t> dyn_at_end(8 * 512, 0);
  std::vector<uint8_t> dyn_footer = VhdFooter(3, 1, 1, 8);
  dyn_at_end.insert(dyn_at_end.end(), dyn_footer.begin(), dyn_footer.end());
  // This footer's checksum is valid, so its type alone decides the result.
  EXPECT_EQ(Probe(dyn_at_end).format, ImageFormat::kRaw);
}

TEST(ImageProbe, RawDisksStayRawAndBrokenHeaderImagesAreErrors) {
  std::vector<uint8_t> mbr(64 * 512, 0);
  mbr[0] = 0xFA;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  EXPECT_EQ(Probe(mbr).format, ImageFormat::kRaw);
  EXPECT_EQ(Probe(std::vector<uint8_t>(512, 0)).format, ImageFormat::kRaw);
  EXPECT_EQ(Probe(std::vector<uint8_t>(100, 0x33)).format, ImageFormat::kRaw);  // shorter than a sector

  // HDX with its data: found by the signature, window and geometry from the header.
  std::vector<uint8_t> hdx(40 + 2 * 1 * 8 * 512, 0);
  const uint8_t sig[8] = {0x59, 0x54, 0x44, 0x44, 0x20, 0xA8, 0x78, 0xD7};
  std::memcpy(hdx.data(), sig, 8);
  // The fields agree with each other: 512 bytes x 8 sectors x 1 head x 2 cylinders is 8192 data
  // bytes, or 16 sectors, and the 40-byte header makes the file 8232 bytes.
  PutLe32(hdx, 0x08, 2 * 8 * 512);
  PutLe32(hdx, 0x10, 512);
  PutLe32(hdx, 0x14, 8);
  PutLe32(hdx, 0x18, 1);
  PutLe32(hdx, 0x1C, 2);
  ImageProbe p = Probe(hdx);
  EXPECT_EQ(p.format, ImageFormat::kHdx);
  EXPECT_EQ(p.window.data_offset, 40u);
  EXPECT_EQ(p.window.sectors, 16u);
  EXPECT_EQ(p.chs_from, "HDX header");

  std::string error;
  // One byte short of what the header promises. The signature still matches, so this must be an
  // error and not fall back to raw.
  hdx.resize(hdx.size() - 1);
  Probe(hdx, &error);
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;

  // --format hdx on a file without the signature is refused, not windowed.
  ImageProbe q;
  EXPECT_FALSE(InspectImage(ImageFormat::kHdx, Reader(mbr), mbr.size(), q, error));
  EXPECT_NE(error.find("signature"), std::string::npos) << error;
}

TEST(ImageProbe, FormatNames) {
  ImageFormat f{};
  EXPECT_TRUE(FormatFromName("VHD", f));
  EXPECT_EQ(f, ImageFormat::kVpc);
  EXPECT_TRUE(FormatFromName("qcow2", f));
  EXPECT_STREQ(FormatName(f), "qcow2");
  // LUKS is recognised by content but cannot be asked for by name.
  EXPECT_FALSE(FormatFromName("luks", f));
  EXPECT_FALSE(FormatFromName("iso", f));
  EXPECT_TRUE(OpenedByQemu(ImageFormat::kVhdx));
  EXPECT_FALSE(OpenedByQemu(ImageFormat::kHdi));
}

// What qemu-img writes is probed as the format it wrote.
TEST(ImageProbe, QemuImgOutput) {
  if (!testing_pc::RequireTools({"qemu-img"})) GTEST_SKIP() << "qemu-img not found";
  // The process id keeps test runs going on at the same time out of each other's directory.
  std::string dir = (std::filesystem::path(testing::TempDir()) / ("probe_" + std::to_string(::getpid())))
                  .lexically_normal()
                  .string();
  std::filesystem::create_directories(dir);
  std::string raw = dir + "/d.img";
  ASSERT_TRUE(testing_pc::SizeFile(raw, 4 << 20));
  struct Case {
    const char* options;
    ImageFormat format;
    const char* variant;
  };
  const Case cases[] = {
      {"-O qcow2", ImageFormat::kQcow2, ""},
      {"-O vpc", ImageFormat::kVpc, "dynamic"},
      {"-O vpc -o subformat=fixed", ImageFormat::kVpc, "fixed"},
      {"-O vhdx", ImageFormat::kVhdx, ""},
      {"-O vmdk", ImageFormat::kVmdk, "sparse"},
      {"-O vdi", ImageFormat::kVdi, "dynamic"},
      {"-O qed", ImageFormat::kQed, ""},
  };
  for (const Case& c : cases) {
    std::string out = dir + "/out";
    bool ok = false;
    // The options stay unquoted so that the shell splits them into separate arguments, while the
    // paths are quoted.
    testing_pc::Shell("qemu-img convert " + std::string(c.options) + " '" + raw + "' '" + out + "' 2>&1", &ok);
    ASSERT_TRUE(ok) << c.options;
    // The whole file is needed, since a fixed VHD has its footer in the last sector.
    std::vector<uint8_t> bytes = testing_pc::ReadFile(out);
    ImageProbe p = Probe(bytes);
    EXPECT_EQ(p.format, c.format) << c.options;
    EXPECT_EQ(p.variant, c.variant) << c.options;
    EXPECT_EQ(p.other_file, "") << c.options;
    std::filesystem::remove(out);
  }
  bool ok = false;
  // Running inside the directory lets the backing file be given as plain d.img, and the image
  // records the name as given, which the exact comparison below relies on.
  testing_pc::Shell("cd '" + dir + "' && qemu-img create -q -f qcow2 -F raw -b d.img over.qcow2", &ok);
  ASSERT_TRUE(ok);
  std::vector<uint8_t> bytes = testing_pc::ReadFile(dir + "/over.qcow2");
  EXPECT_EQ(Probe(bytes).other_file, "the backing file 'd.img'");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pc
