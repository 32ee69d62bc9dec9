// A module polling the levels with nothing else going on: virtual time skips
// to the next board event, so a 50-jiffy acknowledge time-out costs a few
// thousand polls instead of five million, and ends on the same tick.
#include <gtest/gtest.h>

#include <algorithm>

#include "board/gio.h"
#include "driver/state.h"
#include "sensor/sensor.h"
#include "tests/support/board_test.h"

namespace {

vb::BoardSettings SilentSensor() {
  vb::BoardSettings s;
  s.sensor.mode = vb::SensorAckSetting::Mode::never;
  s.frames = false;
  s.dsp_period_ms = 0;
  return s;
}

class PollSkip : public vbtest::BoardTest {
 protected:
  PollSkip() : BoardTest(SilentSensor()) {}
};

TEST_F(PollSkip, AnAcknowledgeTimeOutEndsOnItsTickWithFewPolls) {
  m.gio.log_calls(true);
  I2CDirect(0);
  const unsigned long j0 = jiffies;
  EXPECT_EQ(I2CWaitAck(), 0);  // the first time-out is let pass
  EXPECT_EQ(jiffies - j0, kI2CAckTimeout);
  EXPECT_EQ(cmos.fCMOSRetry, 1);
  const auto &calls = m.gio.calls();
  const auto reads = std::count_if(calls.begin(), calls.end(),
                                   [](const vb::Gio::Call &c) { return c.op == vb::Gio::Call::get; });
  EXPECT_GT(reads, vb::Gio::kSpinReads);
  EXPECT_LT(reads, 100 * static_cast<long>(kI2CAckTimeout));
  // The last read is the first after the expiring tick: on it, not later.
  EXPECT_EQ(calls.back().op, vb::Gio::Call::clear);  // SCL low after the wait
}

TEST_F(PollSkip, AnyOtherCallBetweenReadsEndsTheSpin) {
  for (int i = 0; i < 2 * vb::Gio::kSpinReads; ++i) GIOGetPortBitSet(2);
  EXPECT_TRUE(m.gio.spinning());
  GIOGetDir(2);
  GIOGetPortBitSet(2);
  EXPECT_FALSE(m.gio.spinning());
  // And a read whose answer changes ends it too.
  for (int i = 0; i < 2 * vb::Gio::kSpinReads; ++i) GIOGetPortBitSet(2);
  m.gio.pull_low(I2C_SDA, true);
  GIOGetPortBitSet(2);
  EXPECT_FALSE(m.gio.spinning());
}

}  // namespace
