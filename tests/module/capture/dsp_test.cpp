// The DSP word, its accessors, the DSP interrupt hook and the board's DSP side.
#include <gtest/gtest.h>

#include <vector>

#include "capture/capture.h"
#include "driver/state.h"
#include "tests/support/board_test.h"

namespace {

using vb::kMs;

vb::BoardSettings DspEvery(double ms) {
  vb::BoardSettings s;
  s.frames = false;
  s.dsp_period_ms = ms;
  return s;
}

class DspTest : public vbtest::BoardTest {
 protected:
  explicit DspTest(double period_ms = 0) : BoardTest(DspEvery(period_ms)) {
    cmos.last_Tjiffies = jiffies;
    CMOSTimerInit();
    CMOSTimerSet(2, 1000, 27000);
    clear();
  }
  std::vector<std::uint32_t> DspValues() const {
    std::vector<std::uint32_t> out;
    for (const vb::json &e : events(vb::Ev::dsp)) out.push_back(e["val"].get<std::uint32_t>());
    return out;
  }
};

TEST_F(DspTest, PointerNamesTheWordPastFrameMemory) {
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dsp_private), 0xac2080u);
  EXPECT_EQ(dsp_private, m.board.memory().dsp_word());
}

TEST_F(DspTest, SetStoresTheWordWholeAndGetReadsItBack) {
  VDSPSetISR(5);
  EXPECT_EQ(VDSPGetISR(), 5u);
  VDSPSetISR(0xfedcba98);
  EXPECT_EQ(*m.board.memory().dsp_word(), 0xfedcba98u);
  EXPECT_EQ(VDSPGetISR(), 0xfedcba98u);
}

// The board sees plain memory only when it looks: a change shows as one
// event, a store of the same value not at all.
TEST_F(DspTest, BoardReportsEachChangeOfTheWordAtItsNextLook) {
  VDSPSetISR(5);
  m.board.platform_call();
  VDSPSetISR(5);
  m.board.platform_call();
  VDSPSetISR(6);
  VDSPSetISR(7);
  m.board.platform_call();
  EXPECT_EQ(DspValues(), (std::vector<std::uint32_t>{5, 7}));
}

TEST_F(DspTest, InterruptPublishesTheClockReadInIt) {
  ASSERT_EQ(CMOSInitIRQ(), 0);
  m.board.run_until(m.timer1.started_at() + 1234 * kMs + 18'000);
  m.kernel().raise(11);
  m.board.platform_call();
  EXPECT_EQ(VDSPGetISR(), 1234u);
  EXPECT_EQ(DspValues(), (std::vector<std::uint32_t>{1234}));
}

class DspSideTest : public DspTest {
 protected:
  DspSideTest() : DspTest(10) {}
};

TEST_F(DspSideTest, RaisesLineElevenEveryPeriodAndEachRaiseStampsTheWord) {
  ASSERT_EQ(CMOSInitIRQ(), 0);
  const std::uint64_t before = m.dsp.interrupts();
  m.board.advance(100 * kMs);
  EXPECT_EQ(m.dsp.interrupts() - before, 10u);
  const auto ev = events(vb::Ev::dsp);
  ASSERT_EQ(ev.size(), 10u);
  for (const vb::json &e : ev) {
    // The value is the clock at the interrupt: the time since the timer started.
    const double since_start_ms =
        (e["t_us"].get<double>() * 1000.0 - static_cast<double>(m.timer1.started_at())) / 1e6;
    EXPECT_NEAR(e["val"].get<double>(), since_start_ms, 1.0);
  }
  EXPECT_EQ(VDSPGetISR(), ev.back()["val"].get<std::uint32_t>());
}

TEST_F(DspSideTest, PeriodZeroRaisesNothing) {
  vb::BoardSettings s = DspEvery(0);
  m.configure(s);
  const std::uint64_t before = m.dsp.interrupts();
  m.board.advance(200 * kMs);
  EXPECT_EQ(m.dsp.interrupts(), before);
}

}  // namespace
