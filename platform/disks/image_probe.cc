// The content probe: the magic bytes qemu recognises each container by, the
// VHD footer at either end, the HDX and HDI headers; and for each container
// the fields that make qemu open further files.
#include "platform/disks/image_probe.h"

#include <cstring>
#include <string>

namespace pc {

namespace {

struct FormatInfo {
  ImageFormat format;
  const char* name;
  bool qemu;
};

// Serves lookups in both directions. A format without a row here would be named "raw" and counted
// as not opened by qemu. LUKS has a row so that it can be named when found, though FormatFromName
// refuses it.
constexpr FormatInfo kFormats[] = {
    {ImageFormat::kRaw, "raw", false},         {ImageFormat::kHdx, "hdx", false},
    {ImageFormat::kHdi, "hdi", false},         {ImageFormat::kQcow, "qcow", true},
    {ImageFormat::kQcow2, "qcow2", true},      {ImageFormat::kQed, "qed", true},
    {ImageFormat::kVpc, "vpc", true},          {ImageFormat::kVhdx, "vhdx", true},
    {ImageFormat::kVmdk, "vmdk", true},        {ImageFormat::kVdi, "vdi", true},
    {ImageFormat::kParallels, "parallels", true}, {ImageFormat::kBochs, "bochs", true},
    {ImageFormat::kLuks, "luks", false},
};

// Also the size of a VHD footer: the checksum loop and the footer buffers below rely on it being
// 512.
constexpr size_t kHead = 512;  // bytes read from the start, as qemu's probe does

// VHD and qcow fields are big-endian; the QED, VMDK, VDI and Parallels fields read here are
// little-endian.
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint64_t Be64(const uint8_t* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32; }

// No length is checked, so `head` must hold at least as many bytes as the magic. A magic
// containing a NUL has to come as a string_view with an explicit length, or it would be cut at the
// NUL.
bool Starts(const uint8_t* head, std::string_view magic) {
  return std::memcmp(head, magic.data(), magic.size()) == 0;
}

// A name read from an image, made safe to print: at most 60 characters,
// anything outside printable ASCII shown as '?'.
std::string Printable(const std::string& raw) {
  std::string s;
  for (char c : raw.substr(0, 60)) s += (c >= 0x20 && c < 0x7F) ? c : '?';
  // A name of 61 characters prints as its first 60 and three dots.
  if (raw.size() > 60) s += "...";
  return s;
}

// A string of `size` bytes at `offset`, or empty when it cannot be read.
std::string ReadString(const ReadAt& read, uint64_t offset, uint64_t size, uint64_t limit) {
  if (size == 0) return {};
  // The size comes from the image itself, so it is capped before memory is allocated. A longer
  // string is cut, not refused.
  if (size > limit) size = limit;
  std::string s(static_cast<size_t>(size), '\0');
  if (!read(offset, s.data(), s.size())) return {};
  return s;
}

// ---- VHD ----

constexpr size_t kVhdGeometry = 0x38, kVhdDiskType = 0x3C, kVhdChecksum = 0x40;
constexpr uint32_t kVhdFixed = 2, kVhdDynamic = 3, kVhdDifferencing = 4;

// True when the 512 bytes are a VHD footer whose checksum holds.
bool VhdFooterValid(const uint8_t* f) {
  if (!Starts(f, "conectix")) return false;
  uint32_t sum = 0;
  // The checksum is the complement of the sum of the footer's bytes, leaving out the four that
  // store it. 508 bytes of at most 255 add up to 129540, so the sum cannot overflow.
  for (size_t i = 0; i < kHead; ++i)
    if (i < kVhdChecksum || i >= kVhdChecksum + 4) sum += f[i];
  return ~sum == Be32(f + kVhdChecksum);
}

// Does not verify the checksum; a caller that needs it calls VhdFooterValid first. The geometry is
// two bytes of cylinders, then one each of heads and sectors: 03 D4 10 11 gives 980/16/17. If any
// of them is zero, no geometry is recorded.
void VhdFromFooter(const uint8_t* f, ImageProbe& probe) {
  uint32_t type = Be32(f + kVhdDiskType);
  probe.format = ImageFormat::kVpc;
  probe.variant = type == kVhdFixed ? "fixed" : type == kVhdDynamic ? "dynamic" : "differencing";
  if (type == kVhdDifferencing) probe.other_file = "a parent image";
  RecordedChs chs{Be16(f + kVhdGeometry), f[kVhdGeometry + 2], f[kVhdGeometry + 3]};
  if (chs.cylinders && chs.heads && chs.sectors) {
    probe.has_chs = true;
    probe.chs = chs;
    probe.chs_from = "VHD footer";
  }
}

// ---- qcow, qcow2, QED ----

constexpr uint64_t kQcow2ExternalData = 1u << 2;  // incompatible feature bit

void InspectQcow(const uint8_t* head, const ReadAt& read, ImageProbe& probe) {
  uint32_t version = Be32(head + 4);
  probe.format = version == 1 ? ImageFormat::kQcow : ImageFormat::kQcow2;
  uint64_t backing_offset = Be64(head + 8);
  uint32_t backing_size = Be32(head + 16);
  // A nonzero offset alone marks the image as needing another file. If the name cannot be read it
  // is shown empty, but `other_file` is still set.
  if (backing_offset != 0) {
    std::string name = ReadString(read, backing_offset, backing_size, 1023);
    probe.other_file = "the backing file '" + Printable(name) + "'";
    return;
  }
  // The feature bits at byte 72 exist only from version 3 on; in an older header those bytes mean
  // something else.
  if (version >= 3 && (Be64(head + 72) & kQcow2ExternalData)) probe.other_file = "an external data file";
}

void InspectQed(const uint8_t* head, const ReadAt& read, ImageProbe& probe) {
  probe.format = ImageFormat::kQed;
  // As with qcow, the flag decides: an unreadable name still leaves `other_file` set.
  if (Le64(head + 16) & 1) {  // QED_F_BACKING_FILE
    std::string name = ReadString(read, Le32(head + 56), Le32(head + 60), 1023);
    probe.other_file = "the backing file '" + Printable(name) + "'";
  }
}

// ---- VMDK ----

// qemu's test for a text descriptor: comment and blank lines, then "version=N".
bool VmdkDescriptorText(const uint8_t* head, size_t size) {
  const char* p = reinterpret_cast<const char*>(head);
  const char* end = p + size;
  while (p < end) {
    if (*p == '#') {
      while (p < end && *p != '\n') ++p;
      ++p;
      continue;
    }
    // A blank line counts only if it begins with a space. One that is just a line break falls
    // through to the version test and ends the search with false.
    if (*p == ' ') {
      while (p < end && *p == ' ') ++p;
      if (p < end && *p == '\r') ++p;
      if (p == end || *p != '\n') return false;
      ++p;
      continue;
    }
    // The line break is part of each string, so "version=10" does not pass as version 1. The
    // length is compared first, to keep memcmp inside the buffer.
    for (const char* v : {"version=1\n", "version=2\n", "version=3\n", "version=1\r\n", "version=2\r\n",
                          "version=3\r\n"}) {
      size_t n = std::strlen(v);
      if (static_cast<size_t>(end - p) >= n && std::memcmp(p, v, n) == 0) return true;
    }
    return false;
  }
  return false;
}

// Whatever lacks both sparse signatures is treated as a descriptor. InspectImage comes here
// without testing the content, so a file merely named as VMDK ends up in that branch too.
void InspectVmdk(const uint8_t* head, const ReadAt& read, ImageProbe& probe) {
  probe.format = ImageFormat::kVmdk;
  if (Starts(head, "KDMV")) {
    probe.variant = "sparse";
    // The embedded descriptor: a parent named there is opened as a backing file.
    uint64_t offset = Le64(head + 0x1C), size = Le64(head + 0x24);
    // Both fields count 512-byte sectors. Below 2^40 the products stay below 2^49 and cannot
    // overflow; offset 1 and size 20 read 10240 bytes from byte 512.
    if (offset != 0 && size != 0 && offset < (uint64_t{1} << 40) && size < (uint64_t{1} << 40)) {
      std::string text = ReadString(read, offset * 512, size * 512, 65536);
      size_t at = text.find("parentFileNameHint");
      if (at != std::string::npos) {
        // The name is what stands between the next two quotes after the key. If either quote is
        // missing the name is empty, but the parent is still reported.
        size_t q1 = text.find('"', at), q2 = q1 == std::string::npos ? q1 : text.find('"', q1 + 1);
        std::string name = q2 == std::string::npos ? std::string() : text.substr(q1 + 1, q2 - q1 - 1);
        probe.other_file = "the parent image '" + Printable(name) + "'";
      }
    }
  } else if (Starts(head, "COWD")) {
    probe.variant = "sparse";
  } else {
    // A descriptor holds no sectors itself: every extent it lists is another file.
    probe.variant = "descriptor";
    probe.other_file = "the extent files its descriptor lists";
  }
}

// ---- VDI ----

constexpr uint32_t kVdiSignature = 0xBEDA107F;
constexpr uint32_t kVdiDifferencing = 4;

void InspectVdi(const uint8_t* head, ImageProbe& probe) {
  probe.format = ImageFormat::kVdi;
  uint32_t type = Le32(head + 0x4C);
  // A differencing image shows as "other" here; the next line is what records its parent.
  probe.variant = type == 2 ? "fixed" : type == 1 ? "dynamic" : "other";
  if (type == kVdiDifferencing) probe.other_file = "a parent image";
}

// Reads the first bytes (zero-filled past a short file) and the last sector.
bool ReadHead(const ReadAt& read, uint64_t file_size, uint8_t* head) {
  // With the rest zeroed, a short file can be tested against any signature or field without
  // reading uninitialised bytes.
  std::memset(head, 0, kHead);
  size_t n = file_size < kHead ? static_cast<size_t>(file_size) : kHead;
  // An empty file succeeds without calling `read`, leaving a head of zeros.
  return n == 0 || read(0, head, n);
}

bool HostReadError(std::string& error) {
  error = "cannot read the image's header";
  return false;
}

}  // namespace

const char* FormatName(ImageFormat format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return f.name;
  return "raw";
}

// Letters are lowered by hand, so the locale plays no part. "VHD" becomes "vhd", then "vpc", and
// gives kVpc. `format` is left alone when the name is unknown.
bool FormatFromName(std::string_view name, ImageFormat& format) {
  std::string lower;
  for (char c : name) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "vhd") lower = "vpc";
  for (const FormatInfo& f : kFormats)
    if (lower == f.name && f.format != ImageFormat::kLuks) {
      format = f.format;
      return true;
    }
  return false;
}

// Written out by hand, so it has to be kept in step with kFormats and the "vhd" alias.
const char* FormatNames() { return "raw, hdx, hdi, qcow2, qcow, qed, vpc (vhd), vhdx, vmdk, vdi, parallels, bochs"; }

bool OpenedByQemu(ImageFormat format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return f.qemu;
  return false;
}

// Signatures at the start are tried before the footer at the end. Content that matches nothing is
// not an error: the result is true with `probe` at its defaults. False means a failed read or a
// recognised HDX or HDI header that does not parse.
bool ProbeImage(const ReadAt& read, uint64_t file_size, ImageProbe& probe, std::string& error) {
  probe = ImageProbe{};
  uint8_t head[kHead];
  if (!ReadHead(read, file_size, head)) return HostReadError(error);
  if (Starts(head, "QFI\xFB")) {
    InspectQcow(head, read, probe);
  } else if (Starts(head, std::string_view("QED\0", 4))) {
    InspectQed(head, read, probe);
  } else if (Starts(head, "conectix")) {
    VhdFromFooter(head, probe);
  } else if (Starts(head, "vhdxfile")) {
    probe.format = ImageFormat::kVhdx;
  } else if (Starts(head, "KDMV") || Starts(head, "COWD") || VmdkDescriptorText(head, kHead)) {
    InspectVmdk(head, read, probe);
  } else if (Le32(head + 0x40) == kVdiSignature) {
    InspectVdi(head, probe);
  } else if ((Starts(head, "WithoutFreeSpace") || Starts(head, "WithouFreSpacExt")) && Le32(head + 16) == 2) {
    probe.format = ImageFormat::kParallels;
  } else if (Starts(head, std::string_view("Bochs Virtual HD Image\0", 23))) {
    // The 23 bytes are the 22 characters of the text and its closing NUL, so a longer word in the
    // same place does not match.
    probe.format = ImageFormat::kBochs;
  } else if (Starts(head, "LUKS\xBA\xBE")) {
    probe.format = ImageFormat::kLuks;
  } else if (LooksLikeHdx(head, kHead) || LooksLikeHdi(head, kHead)) {
    // Once the header is recognised, a fault in it is returned as an error; the file does not fall
    // back to being raw.
    return InspectImage(LooksLikeHdx(head, kHead) ? ImageFormat::kHdx : ImageFormat::kHdi, read, file_size,
                        probe, error);
  } else if (file_size >= 2 * kHead) {
    // A fixed VHD is raw sectors followed by its footer.
    uint8_t footer[kHead];
    if (!read(file_size - kHead, footer, kHead)) return HostReadError(error);
    // The signature alone could be ordinary data in a raw disk's last sector, so the checksum must
    // hold as well. Only the fixed type is accepted, since the file has no VHD signature at its
    // start.
    if (VhdFooterValid(footer) && Be32(footer + kVhdDiskType) == kVhdFixed) VhdFromFooter(footer, probe);
  }
  return true;
}

// Takes the format as given and gathers what the header tells. For the qemu formats a missing
// signature is not an error: apart from VMDK, the probe then carries little more than the format.
bool InspectImage(ImageFormat format, const ReadAt& read, uint64_t file_size, ImageProbe& probe,
                  std::string& error) {
  probe = ImageProbe{};
  probe.format = format;
  if (format == ImageFormat::kRaw) return true;
  uint8_t head[kHead];
  if (!ReadHead(read, file_size, head)) return HostReadError(error);
  switch (format) {
    case ImageFormat::kHdx:
    case ImageFormat::kHdi: {
      bool hdx = format == ImageFormat::kHdx;
      // `window` is filled only here, with the data offset and sector count that the parser has
      // checked against `file_size`.
      if (!(hdx ? ParseHdx : ParseHdi)(head, kHead, file_size, probe.window, error)) return false;
      probe.has_chs = true;
      probe.chs = probe.window.chs;
      probe.chs_from = hdx ? "HDX header" : "HDI header";
      return true;
    }
    case ImageFormat::kQcow:
    case ImageFormat::kQcow2:
      if (Starts(head, "QFI\xFB")) InspectQcow(head, read, probe);
      // InspectQcow sets the format from the version field; the caller's choice is put back over
      // it.
      probe.format = format;
      return true;
    case ImageFormat::kQed:
      if (Starts(head, std::string_view("QED\0", 4))) InspectQed(head, read, probe);
      return true;
    case ImageFormat::kVpc:
      if (Starts(head, "conectix")) {
        VhdFromFooter(head, probe);
      } else if (file_size >= kHead) {
        uint8_t footer[kHead];
        if (!read(file_size - kHead, footer, kHead)) return HostReadError(error);
        // Looser than ProbeImage: the format was named by the caller, so the signature is enough,
        // without checksum or type.
        if (Starts(footer, "conectix")) VhdFromFooter(footer, probe);
      }
      return true;
    case ImageFormat::kVmdk:
      InspectVmdk(head, read, probe);
      return true;
    case ImageFormat::kVdi:
      if (Le32(head + 0x40) == kVdiSignature) InspectVdi(head, probe);
      return true;
    // For the remaining formats nothing in the header is examined, and the probe holds only the
    // format.
    default:
      return true;
  }
}

}  // namespace pc
