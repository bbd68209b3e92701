// The host's own messages: what they show of outside bytes.
#include "platform/host/host_streams.h"

#include <gtest/gtest.h>

namespace {

TEST(HostMessages, OutsideBytesArePrintable) {
  struct Case {
    std::string in, shown;
  } cases[] = {
      {"disk.img", "disk.img"},
      {"e\033]0;pwned\007.img", "e\\033]0;pwned\\007.img"},
      {std::string("nul\0tab\tdel\177", 12), "nul\\000tab\\011del\\177"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe"},  // UTF-8 stays
      {"csi\xc2\x9b" "2J", "csi\\302\\2332J"},       // a C1 control in UTF-8
      {"raw\x9b" "2J", "raw\\2332J"},                 // a lone 8-bit CSI
      {"cut\xe2\x82", "cut\\342\\202"},               // a sequence cut short
      {"long\xc0\xaf", "long\\300\\257"},             // an overlong form
      {"sur\xed\xa0\x80", "sur\\355\\240\\200"},      // a surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(pc::Printable(c.in), c.shown) << c.shown;
}

}  // namespace
