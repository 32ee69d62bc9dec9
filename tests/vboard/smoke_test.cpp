/*
 * Builds a complete machine and checks that its clock starts at 0.
 */
#include <gtest/gtest.h>

#include "vboard/machine/machine.h"

TEST(Smoke, MachineConstructs) {
  vb::Machine m;
  EXPECT_EQ(m.board.now(), 0u);
}
