// The millisecond timestamp clock on the board's timer 1.
#include <gtest/gtest.h>

#include <vector>

#include "capture/capture.h"
#include "driver/state.h"
#include "tests/support/board_test.h"

namespace {

using vb::kMs;
using vb::Nanos;
using vbtest::Stores;

using vbtest::Quiet;

// The clock as load starts it: timer stopped, then mode 2, prescale 1000,
// period 27000, with the clock state reset.
class ClockTest : public vbtest::BoardTest {
 protected:
  ClockTest() : BoardTest(Quiet()) {
    m.board.advance(123 * kMs);  // the board has been up a while
    cmos.last_Tjiffies = jiffies;
    CMOSTimerInit();
    CMOSTimerSet(2, 1000, 27000);
    clear();
  }

  // Moves virtual time to the middle of count `c` in second `sec` of the timer.
  void AdvanceToCount(unsigned sec, unsigned c) {
    const Nanos target = m.timer1.started_at() + sec * vb::kSec + (Nanos{c} * 1'000'000 + 500'000) / 27;
    ASSERT_GT(target, m.board.now());
    m.board.run_until(target);
  }
  // Moves virtual time on to `ms` milliseconds (plus half a count) after the timer started.
  void AdvanceToMs(Nanos ms) { m.board.run_until(m.timer1.started_at() + ms * kMs + 18'000); }

  // The count the last reading loaded.
  int LastCount() const {
    auto reads = events(vb::Ev::reg_read);
    return reads.empty() ? -1 : reads.back()["val"].get<int>();
  }
};

TEST_F(ClockTest, TimerSetWritesPrescaleThenPeriodThenMode) {
  vbtest::BoardTest::clear();
  CMOSTimerInit();
  CMOSTimerSet(3, 10, 500);
  EXPECT_EQ(stores(),
            (Stores{{"timer1", 0x00, 0}, {"timer1", 0x04, 9}, {"timer1", 0x06, 499}, {"timer1", 0x00, 3}}));
  // Mode 3 is not running: the count reads 0.
  EXPECT_FALSE(m.timer1.running());
  EXPECT_EQ(CMOSTimerGetCnt(), 0);
}

TEST_F(ClockTest, CountsConvertToMillisecondsWithinTheSecond) {
  struct Case {
    unsigned count;
    std::uint32_t ms;
  } cases[] = {{0, 0}, {26, 0}, {27, 1}, {13500, 500}, {26999, 999}};
  for (const Case &c : cases) {
    AdvanceToCount(0, c.count);
    EXPECT_EQ(CMOSTimerGetTime(), c.ms) << "count " << c.count;
    EXPECT_EQ(LastCount(), static_cast<int>(c.count));
    EXPECT_EQ(cmos.last_Tregister, c.count);
    EXPECT_EQ(cmos.timer_wrap, 0u);
  }
}

TEST_F(ClockTest, ACountBelowThePreviousCountsOneWrap) {
  AdvanceToCount(0, 26990);
  EXPECT_EQ(CMOSTimerGetTime(), 999u);
  AdvanceToCount(1, 10);
  EXPECT_EQ(CMOSTimerGetTime(), 1000u);
  EXPECT_EQ(cmos.timer_wrap, 1u);
  EXPECT_EQ(cmos.last_Tregister, 10);
}

TEST_F(ClockTest, ReadingsUnderASecondApartFollowTheCount) {
  // 895 ms on with the count higher: no wrap; 950 ms on with it lower: one.
  AdvanceToMs(5);
  EXPECT_EQ(CMOSTimerGetTime(), 5u);
  AdvanceToMs(900);
  EXPECT_EQ(CMOSTimerGetTime(), 900u);
  EXPECT_EQ(cmos.timer_wrap, 0u);
  AdvanceToMs(1850);
  EXPECT_EQ(CMOSTimerGetTime(), 1850u);
  EXPECT_EQ(cmos.timer_wrap, 1u);
}

// Readings more than a second apart keep every second, whether the count is
// then above or below the previous one.
TEST_F(ClockTest, ReadingsSecondsApartDifferByTheTimeBetweenThem) {
  struct Case {
    Nanos first_ms;
    Nanos gap_ms;
  } cases[] = {{200, 1500}, {700, 1500}, {200, 3500}, {900, 3500}, {500, 1000}, {10, 60000}};
  Nanos at = 0;
  for (const Case &c : cases) {
    at = (at / 1000 + 1) * 1000 + c.first_ms;  // the case's place in the next second
    AdvanceToMs(at);
    const std::uint32_t first = CMOSTimerGetTime();
    EXPECT_EQ(first, at);
    AdvanceToMs(at + c.gap_ms);
    const std::uint32_t second = CMOSTimerGetTime();
    EXPECT_EQ(second - first, c.gap_ms) << "from " << c.first_ms << " ms, " << c.gap_ms << " ms on";
    at += c.gap_ms;
  }
  EXPECT_EQ(cmos.timer_wrap, at / 1000);
}

TEST_F(ClockTest, StaysMonotonicOverIrregularReadings) {
  const Nanos steps_ms[] = {1, 999, 1001, 37, 2500, 16, 980, 990, 1010, 7000, 3, 1999};
  std::uint32_t last = CMOSTimerGetTime();
  Nanos at = 0;
  for (Nanos s : steps_ms) {
    at += s;
    AdvanceToMs(at);
    const std::uint32_t now = CMOSTimerGetTime();
    EXPECT_GE(now, last);
    EXPECT_EQ(now, at) << "after " << s << " ms";
    last = now;
  }
}

TEST_F(ClockTest, SetTimeStampsTheCurrentFrame) {
  auto *frame = reinterpret_cast<FrameHeader *>(m.board.memory().frame_mem());
  frame->imageSize = 77;
  cmos.pCurFrame = frame;
  AdvanceToMs(2345);
  CMOSTimerSetTime();
  EXPECT_EQ(frame->timeStamp, 2345u);
  EXPECT_EQ(frame->imageSize, 77u);
}

// The board's timer itself: the count from virtual time, its wrap and stop.
TEST_F(ClockTest, BoardTimerCountsAtItsInputOverPrescaleAndWrapsAtThePeriod) {
  CMOSTimerInit();
  EXPECT_EQ(CMOSTimerGetCnt(), 0);
  CMOSTimerSet(2, 27, 100);  // 1 MHz, wrapping every 100 us
  const Nanos t0 = m.timer1.started_at();
  m.board.run_until(t0 + 42'500);
  EXPECT_EQ(m.timer1.count(), 42);
  m.board.run_until(t0 + 142'500);
  EXPECT_EQ(m.timer1.count(), 42);
  // Mode 2 again does not restart the count.
  CMOSTimerSet(2, 27, 100);
  EXPECT_EQ(m.timer1.started_at(), t0);
  CMOSTimerInit();
  EXPECT_EQ(m.timer1.count(), 0);
  EXPECT_FALSE(m.timer1.running());
}

}  // namespace
