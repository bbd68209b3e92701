// HDX and HDI headers: good headers give their window and geometry; every
// hostile or broken header gives an error, never a window.
#include "platform/disks/header_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace pc {
namespace {

// Writes `v` low byte first, the order in which the parsers' Le32 puts it back together: 4096
// (0x1000) is stored as 00 10 00 00. `b` must already reach `at + 4`, since nothing here grows it.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Builds the first 512 bytes of an HDX file. Nothing is checked for consistency, so a test can
// pass a data size, sector size and geometry that contradict each other. The header stores
// sectors, heads, cylinders, the reverse of the parameter order.
std::vector<uint8_t> Hdx(uint64_t data, uint32_t sector, uint32_t c, uint32_t h, uint32_t s) {
  std::vector<uint8_t> b(512, 0);
  const uint8_t sig[8] = {0x59, 0x54, 0x44, 0x44, 0x20, 0xA8, 0x78, 0xD7};
  std::memcpy(b.data(), sig, 8);
  Put64(b, 0x08, data);
  Put32(b, 0x10, sector);
  Put32(b, 0x14, s);
  Put32(b, 0x18, h);
  Put32(b, 0x1C, c);
  return b;
}

// `header` is both the header size and the byte where the data begins. The first word stays zero,
// which LooksLikeHdi requires.
std::vector<uint8_t> Hdi(uint32_t header, uint32_t data, uint32_t sector, uint32_t c, uint32_t h, uint32_t s) {
  std::vector<uint8_t> b(512, 0);
  Put32(b, 0x08, header);
  Put32(b, 0x0C, data);
  Put32(b, 0x10, sector);
  Put32(b, 0x14, s);
  Put32(b, 0x18, h);
  Put32(b, 0x1C, c);
  return b;
}

TEST(HeaderImage, GoodHdxAndHdiGiveWindowAndGeometry) {
  HeaderImage image;
  std::string error;
  // 20 * 16 * 63 is 20160 sectors, or 10321920 bytes. The file size is exactly 40 more, so this
  // also holds the limit case in which the data ends on the last byte of the file.
  ASSERT_TRUE(ParseHdx(Hdx(20 * 16 * 63 * 512, 512, 20, 16, 63).data(), 512, 40 + 20 * 16 * 63 * 512, image,
                       error))
      << error;
  EXPECT_EQ(image.data_offset, 40u);
  EXPECT_EQ(image.sectors, 20u * 16 * 63);
  EXPECT_EQ(image.chs.cylinders, 20u);
  EXPECT_EQ(image.chs.heads, 16u);
  EXPECT_EQ(image.chs.sectors, 63u);

  // A file longer than the data is fine: the window ends with the data.
  ASSERT_TRUE(ParseHdi(Hdi(4096, 615 * 4 * 17 * 512, 512, 615, 4, 17).data(), 512,
                       4096 + 615 * 4 * 17 * 512 + 7, image, error))
      << error;
  // The same `image` served the HDX above, so 4096 here also shows that the second parser replaced
  // the old offset of 40.
  EXPECT_EQ(image.data_offset, 4096u);
  EXPECT_EQ(image.sectors, 615u * 4 * 17);
  EXPECT_EQ(image.chs.cylinders, 615u);
  EXPECT_EQ(image.chs.sectors, 17u);
}

TEST(HeaderImage, HostileHeadersAreErrors) {
  // The exact size of a 10/2/8 HDX: 81920 bytes of data after the 40-byte header, 81960 in all.
  const uint64_t full = 40 + 10 * 2 * 8 * 512;
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    uint64_t file_size;
    bool hdx;
    const char* message;  // a part of the error text
  };
  // The parsers stop at the first failed check, so each message pins the check meant to fire, and
  // the other fields must get past the checks before it. The HDI overflow of the data end shows
  // this: its geometry is above 32 bits, so the data size of 0 is not compared, and only adding
  // 4096 to 2^64 - 512 fails.
  const std::vector<Case> cases = {
      {"zero cylinders", Hdx(0, 512, 0, 2, 8), full, true, "geometry of 0/2/8"},
      {"zero heads", Hdx(8192, 512, 10, 0, 8), full, true, "geometry of 10/0/8"},
      {"zero sectors", Hdi(512, 0, 512, 10, 2, 0), 1 << 20, false, "geometry of 10/2/0"},
      {"256-byte sectors", Hdi(4096, 10 * 2 * 8 * 256, 256, 10, 2, 8), 1 << 20, false, "256-byte sectors"},
      {"HDX 1024-byte sectors", Hdx(8192, 1024, 1, 1, 8), full, true, "1024-byte sectors"},
      {"data size beside geometry", Hdx(4096, 512, 10, 2, 8), full, true, "needs 81920"},
      {"HDI data size beside geometry", Hdi(512, 1024, 512, 10, 2, 8), 1 << 20, false, "needs 81920"},
      {"data offset past the end", Hdi(1 << 20, 81920, 512, 10, 2, 8), 4096, false, "past the end"},
      {"header smaller than itself", Hdi(16, 81920, 512, 10, 2, 8), 1 << 20, false, "smaller than itself"},
      {"truncated HDX", Hdx(81920, 512, 10, 2, 8), full - 1, true, "truncated"},
      {"truncated HDI", Hdi(4096, 81920, 512, 10, 2, 8), 4096 + 81919, false, "truncated"},
      {"geometry overflowing 64 bits", Hdx(512, 512, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), full, true, "overflows"},
      {"HDI geometry overflowing", Hdi(512, 0, 512, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF), 1 << 20, false, "overflows"},
      // Geometry and data size agree on 2^64 - 512 bytes: far past the file, without wrapping.
      {"largest HDX data size", Hdx(0xFFFFFFFFFFFFFE00ull, 512, 63457, 2811271, 201961), full, true,
       "gives 18446744073709551144 bytes"},
      {"HDI data end overflowing", Hdi(4096, 0, 512, 63457, 2811271, 201961), 1 << 20, false,
       "data size that overflows"},
      {"file shorter than the header", Hdx(81920, 512, 10, 2, 8), 30, true, "truncated"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so text left by an earlier failure cannot satisfy the search below.
    HeaderImage image;
    std::string error;
    bool ok = c.hdx ? ParseHdx(c.head.data(), c.head.size(), c.file_size, image, error)
                    : ParseHdi(c.head.data(), c.head.size(), c.file_size, image, error);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(HeaderImage, RecognitionNeedsTheSignatureOrTheHdiShape) {
  std::vector<uint8_t> mbr(512, 0);
  mbr[0] = 0xFA;  // boot code
  // The first byte differs from the HDX signature, and the same byte makes the first word nonzero,
  // which rules out HDI.
  EXPECT_FALSE(LooksLikeHdx(mbr.data(), 512));
  EXPECT_FALSE(LooksLikeHdi(mbr.data(), 512));
  // A disk whose first sector is zeros is raw, not an HDI.
  EXPECT_FALSE(LooksLikeHdi(std::vector<uint8_t>(512, 0).data(), 512));
  // Recognition ignores geometry and, for HDX, the sector size. A damaged header is thus still
  // recognised, and it is the parser that turns it down.
  EXPECT_TRUE(LooksLikeHdx(Hdx(0, 0, 0, 0, 0).data(), 512));
  EXPECT_TRUE(LooksLikeHdi(Hdi(4096, 0, 512, 0, 0, 0).data(), 512));
  EXPECT_FALSE(LooksLikeHdi(Hdi(4000, 0, 512, 1, 1, 1).data(), 512));  // header not whole sectors
  EXPECT_FALSE(LooksLikeHdi(Hdi(4096, 0, 500, 1, 1, 1).data(), 512));  // unusual sector size
  EXPECT_FALSE(LooksLikeHdx(Hdx(0, 0, 0, 0, 0).data(), 7));            // too short to tell
}

}  // namespace
}  // namespace pc
