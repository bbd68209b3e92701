// The machine's interrupt and port dispatch.
#include <gtest/gtest.h>

#include <vector>

#include "platform/api/memory.h"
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

// A reset clears only what was written since the last one; every way of
// writing must count, a span across several pages included.
TEST(MachineMemory, ResetLeavesEveryWrittenByteZero) {
  pc::ResetMachine();
  pc::PokeByte(0x00FF, 0x11);
  pc::PokeWord(0x01FF, 0x2222);  // across a page boundary
  uint8_t* span = pc::Far(0x0200, 0x00F0, 0x400);  // 0x20F0 .. 0x24EF
  ASSERT_NE(span, nullptr);
  for (int i = 0; i < 0x400; ++i) span[i] = 0x33;
  pc::Linear(pc::kMemorySize - 1)[0] = 0x44;  // the last byte
  pc::ResetMachine();
  for (uint32_t a = 0; a < pc::kMemorySize; ++a) {
    uint32_t bda = a - pc::kBdaBase;
    if (bda == pc::kBdaKbdHead || bda == pc::kBdaKbdTail) {
      ASSERT_EQ(pc::PeekWord(a), pc::kBdaKbdBuffer) << std::hex << a;
      ++a;
      continue;
    }
    ASSERT_EQ(pc::PeekByte(a), 0) << std::hex << a;
  }
  EXPECT_EQ(pc::Linear(pc::kMemorySize - 1, 2), nullptr);
}

}  // namespace
