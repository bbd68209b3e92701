/*
 * After a memory reset, the word at kBdaKbdHead equals kBdaKbdBuffer.
 */
#include <gtest/gtest.h>
#include "platform/memory.h"
TEST(Memory, BdaLayout) {
  pc::ResetMemory();
  EXPECT_EQ(pc::BdaWord(pc::kBdaKbdHead), pc::kBdaKbdBuffer);
}
