// A module polling the levels with nothing else going on: virtual time skips
// to the next board event, so a 50-jiffy acknowledge time-out costs a few
// thousand polls instead of five million, and ends on the same tick.
#include <gtest/gtest.h>

#include <algorithm>

#include "board/gio_services.h"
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
  EXPECT_FALSE(m.gio.spinning());  // the next read must not skip
  GIOGetPortBitSet(2);
  EXPECT_FALSE(m.gio.spinning());
  // And a read whose answer changes ends it too.
  for (int i = 0; i < 2 * vb::Gio::kSpinReads; ++i) GIOGetPortBitSet(2);
  m.gio.pull_low(I2C_SDA, true);
  GIOGetPortBitSet(2);
  EXPECT_FALSE(m.gio.spinning());
}

// The spin of a wait that timed out ends with that wait: the next wait's
// first poll sees its acknowledge at once and costs one call, so a commit
// after a time-out takes exactly as long as one before it.
TEST(PollSkipAcrossWaits, ACommitAfterATimeOutTakesTheSameVirtualTime) {
  vb::Machine m(vbtest::Quiet());
  m.place_module();
  m.board.advance(3 * vb::kMs);  // off the tick, as a command would start
  auto commit_time = [&] {
    const vb::Nanos t0 = m.board.now();
    EXPECT_EQ(CCDTGInit(), 0);
    return m.board.now() - t0;
  };
  const vb::Nanos before = commit_time();
  const std::uint64_t transactions = m.sensor_regs.transactions();

  vb::BoardSettings silent = vbtest::Quiet();
  silent.sensor.mode = vb::SensorAckSetting::Mode::never;
  m.configure(silent);
  I2CDirect(0);
  const unsigned long j0 = jiffies;
  EXPECT_EQ(I2CWaitAck(), 0);  // let pass
  EXPECT_EQ(jiffies - j0, kI2CAckTimeout);
  EXPECT_EQ(cmos.fCMOSRetry, 1);

  m.configure(vbtest::Quiet());
  const vb::Nanos after = commit_time();
  EXPECT_EQ(after, before);
  EXPECT_LT(after, 10 * vb::kMs);  // well inside one tick
  EXPECT_EQ(m.sensor_regs.transactions(), transactions + 47);
  EXPECT_EQ(cmos.fCMOSRetry, 1);  // every byte acknowledged
}

// A sensor that never acknowledges still costs few polls: a one-byte write
// passes its three waits by time-out, each ending on its own tick.
TEST_F(PollSkip, ADeadSensorsThreeTimeOutsStayCheap) {
  m.gio.log_calls(true);
  const std::uint8_t b = 0x42;
  const unsigned long j0 = jiffies;
  EXPECT_EQ(I2CByteWrite(0x30, &b, 1), 0);
  EXPECT_EQ(jiffies - j0, 3 * kI2CAckTimeout);
  EXPECT_EQ(cmos.fCMOSRetry, 3);
  const auto &calls = m.gio.calls();
  const auto reads = std::count_if(calls.begin(), calls.end(),
                                   [](const vb::Gio::Call &c) { return c.op == vb::Gio::Call::get; });
  EXPECT_GT(reads, 3 * vb::Gio::kSpinReads);
  EXPECT_LT(reads, 3 * 100 * static_cast<long>(kI2CAckTimeout));
  // The next write fails at its first wait, after one more time-out.
  EXPECT_EQ(I2CByteWrite(0x30, &b, 1), -1);
  EXPECT_EQ(jiffies - j0, 4 * kI2CAckTimeout);
}

}  // namespace
