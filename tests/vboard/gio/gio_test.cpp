// GIO port 2 of the board: reset state, open-drain lines, listeners, and the
// GIO services as delivery points.
#include <gtest/gtest.h>

#include <vector>

#include "board/gio_services.h"
#include "tests/support/board_test.h"

namespace {

class GioPort : public vbtest::BoardTest {};

TEST_F(GioPort, GioResetStateAsStartUpCodeLeavesIt) {
  EXPECT_EQ(GIOGetDir(2), 0xFBFF);  // only SENSOR_CTL an output
  EXPECT_EQ(GIOGetFunctionSelect0(), 0x0007);
  EXPECT_EQ(GIOGetPortBitSet(2), 0xFFFFu);  // SENSOR_CTL driven high, the rest pulled up
  GIOSetFunctionSelect0(0x1230);
  EXPECT_EQ(GIOGetFunctionSelect0(), 0x1230);
  EXPECT_EQ(m.board.faults(), std::vector<std::string>{});
}

// A line is low when the master drives it low (output, latch 0) or a device
// pulls it; high otherwise.
TEST_F(GioPort, GioLinesAreOpenDrain) {
  struct Case {
    bool output;
    bool latch;
    bool pulled;
    bool high;
  };
  for (const Case &c :
       {Case{false, false, false, true}, Case{false, true, false, true}, Case{true, true, false, true},
        Case{true, false, false, false}, Case{false, true, true, false}, Case{true, true, true, false},
        Case{true, false, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.output << c.latch << c.pulled);
    GIOSetDir(2, c.output ? 0xFDFF : 0xFFFF);
    if (c.latch)
      GIOSetPortBitSet(2, 0x200);
    else
      GIOSetPortBitClear(2, 0x200);
    m.gio.pull_low(0x200, c.pulled);
    EXPECT_EQ((GIOGetPortBitSet(2) & 0x200) != 0, c.high);
    EXPECT_EQ(GIOGetDir(2), c.output ? 0xFDFF : 0xFFFF);
    m.gio.pull_low(0x200, false);
  }
}

TEST_F(GioPort, GioListenersHearEveryLevelChangeOnce) {
  std::vector<std::pair<int, int>> heard;  // (levels, changed)
  vb::Subscription sub =
      m.gio.add_listener([&](std::uint16_t l, std::uint16_t c) { heard.emplace_back(l, c); });
  GIOSetPortBitClear(2, 0x100);  // SCL is an input: no change
  GIOSetDir(2, 0xFAFF);          // SCL output with latch 0: falls
  GIOSetPortBitClear(2, 0x100);  // already low
  GIOSetPortBitClear(2, 0x400);  // SENSOR_CTL falls
  m.gio.pull_low(0x200, true);   // a device pulls SDA
  GIOSetPortBitSet(2, 0x100);    // SCL rises
  sub.reset();
  GIOSetPortBitClear(2, 0x100);
  EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{
                       {0xFEFF, 0x100}, {0xFAFF, 0x400}, {0xF8FF, 0x200}, {0xF9FF, 0x100}}));
}

TEST_F(GioPort, GioCallsAreDeliveryPointsAndOtherPortsFault) {
  const vb::Nanos t = m.board.now();
  GIOSetPortBitSet(2, 0x100);
  GIOGetPortBitSet(2);
  GIOGetDir(2);
  EXPECT_EQ(m.board.now() - t, 3 * m.board.call_cost);

  EXPECT_EQ(GIOGetPortBitSet(1), 0u);
  GIOSetPortBitClear(3, 0x400);
  EXPECT_EQ(m.gio.latch() & 0x400, 0x400);
  ASSERT_EQ(m.board.faults().size(), 2u);
  EXPECT_EQ(m.board.faults()[1], "GIO: clear on port 3, which is not wired");
}

}  // namespace
