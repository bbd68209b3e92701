// The machine's interrupt and port dispatch.
#include <gtest/gtest.h>

#include <vector>

#include "platform/api/ports.h"
#include "platform/api/registers.h"
#include "platform/machine/machine.h"

namespace {

// Remembers what was written and answers reads with the low byte of the port.
class EchoPorts : public pc::PortDevice {
 public:
  uint8_t In(uint16_t port) override { return static_cast<uint8_t>(port); }
  void Out(uint16_t port, uint8_t value) override { written.push_back({port, value}); }
  std::vector<std::pair<uint16_t, uint8_t>> written;
};

TEST(MachinePorts, UnconnectedPortsFloatAndConnectedOnesAnswer) {
  pc::ResetMachine();
  EXPECT_EQ(pc::PortIn(0x1F7), 0xFF);
  pc::PortOut(0x1F7, 0x20);  // ignored
  uint16_t words[2] = {0, 0};
  pc::PortInWords(0x1F0, words, 2);
  EXPECT_EQ(words[0], 0xFFFF);
  EXPECT_EQ(words[1], 0xFFFF);

  EchoPorts low, high;
  pc::ConnectPorts(0x1F0, 0x1F7, &low);
  pc::ConnectPorts(0x1F6, 0x1F6, &high);  // the last connected answers
  EXPECT_EQ(pc::PortIn(0x1F2), 0xF2);
  EXPECT_EQ(pc::PortIn(0x1F8), 0xFF);
  pc::PortOut(0x1F6, 0xA0);
  pc::PortOut(0x1F7, 0xEC);
  EXPECT_EQ(high.written, (std::vector<std::pair<uint16_t, uint8_t>>{{0x1F6, 0xA0}}));
  EXPECT_EQ(low.written, (std::vector<std::pair<uint16_t, uint8_t>>{{0x1F7, 0xEC}}));
  pc::PortInWords(0x1F2, words, 1);
  EXPECT_EQ(words[0], 0xF3F2);  // a byte device: the port and the next

  pc::ResetMachine();  // disconnects every device
  EXPECT_EQ(pc::PortIn(0x1F2), 0xFF);
}

void Answer(pc::Registers& r) { r.bx = 0x1234; }

TEST(MachineInterrupts, OnlyInstalledVectorsAnswer) {
  pc::ResetMachine();
  pc::Registers r;
  pc::Interrupt(0x60, r);
  EXPECT_TRUE(pc::CarrySet(r));
  pc::SetInterruptHandler(0x60, Answer);
  r = pc::Registers{};
  pc::Interrupt(0x60, r);
  EXPECT_FALSE(pc::CarrySet(r));
  EXPECT_EQ(r.bx, 0x1234);
  pc::ResetMachine();
  r = pc::Registers{};
  pc::Interrupt(0x60, r);
  EXPECT_TRUE(pc::CarrySet(r));
}

}  // namespace
