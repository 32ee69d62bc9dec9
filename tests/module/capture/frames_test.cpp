// Frame buffers: the capture address rule, the first buffer of a run and the
// header of a finished frame.
#include <gtest/gtest.h>

#include <cstring>

#include "board/pool_services.h"
#include "capture/capture.h"
#include "driver/state.h"
#include "frontend/frontend.h"
#include "tests/support/board_test.h"

namespace {

using vbtest::Stores;

vb::BoardSettings Pool(int buffers) {
  vb::BoardSettings s;
  s.frames = false;
  s.dsp_period_ms = 0;
  s.pool_buffers = buffers;
  return s;
}

class FramesTest : public vbtest::BoardTest {
 protected:
  explicit FramesTest(int buffers = 3) : BoardTest(Pool(buffers)) {
    cmos.last_Tjiffies = jiffies;
    CMOSTimerInit();
    CMOSTimerSet(2, 1000, 27000);
    cmos.sVideoInfo.width = 320;
    cmos.sVideoInfo.height = 240;
    cmos.sVideoInfo.imageSize = 153600;
    cmos.sVideoInfo.frameRate = 15;
    cmos.sVideoInfo.bitRate = 700;
    // Headers hold old bytes, to show which ones are written.
    std::memset(m.board.memory().frame_mem(), 0xab, kFrameMemSize);
    clear();
  }
  static FrameHeader *Buffer(int i) { return reinterpret_cast<FrameHeader *>(vb::FramePool::address(i)); }
  static FrameHeader Filled() {
    FrameHeader h;
    std::memset(&h, 0xab, sizeof h);
    return h;
  }
  std::vector<std::string> PoolOps() const {
    std::vector<std::string> out;
    for (const vb::json &e : events(vb::Ev::pool))
      out.push_back(e["op"].get<std::string>() + (e["buf"].is_null() ? "" : " " + e["buf"].dump()));
    return out;
  }
};

TEST_F(FramesTest, CaptureAddressIsTheImageOffsetInFrameMemoryIn32ByteUnits) {
  struct Case {
    std::uintptr_t frame;
    std::uint32_t cap;
    int hi, lo;
  } cases[] = {{0x900000, 32, 0, 1}, {0x996020, 614464, 0, 19202}, {0xa2c040, 1228896, 0, 38403}};
  for (const Case &c : cases) {
    EXPECT_EQ(CMOSCapAddr(reinterpret_cast<void *>(c.frame)), c.cap);
    clear();
    PrevSetCapAddr(CMOSCapAddr(reinterpret_cast<void *>(c.frame)));
    EXPECT_EQ(stores(), (Stores{{"preview", 0x08, c.hi}, {"preview", 0x0a, c.lo}}));
  }
  // The pool lays its buffers out there.
  EXPECT_EQ(vb::FramePool::address(1), 0x996020u);
  EXPECT_EQ(vb::FramePool::address(2), 0xa2c040u);
}

TEST_F(FramesTest, InitBufferMakesTheFirstFreeBufferCurrentWithSizeAndZeroTime) {
  *m.board.memory().dsp_word() = 7;
  ASSERT_EQ(CMOSInitBuffer(), 0);
  EXPECT_EQ(PoolOps(), (std::vector<std::string>{"init", "get 0"}));
  EXPECT_EQ(cmos.pCurFrame, Buffer(0));
  EXPECT_EQ(cmos.pImage, 32u);
  FrameHeader want = Filled();
  want.width = 320;
  want.height = 240;
  want.timeStamp = 0;
  EXPECT_EQ(std::memcmp(Buffer(0), &want, sizeof want), 0);
  EXPECT_EQ(VDSPGetISR(), 0u);
  // Nothing programmed: the start does that through the preview set-up.
  EXPECT_TRUE(stores().empty());
}

TEST_F(FramesTest, InitBufferTakesBackWhatTheLastRunHeld) {
  ASSERT_EQ(CMOSInitBuffer(), 0);
  ASSERT_NE(sys_GetFreeFrame(), nullptr);
  ASSERT_NE(sys_GetFreeFrame(), nullptr);
  ASSERT_EQ(CMOSInitBuffer(), 0);
  EXPECT_EQ(cmos.pCurFrame, Buffer(0));
  EXPECT_EQ(m.pool.state(1), vb::FramePool::State::free);
  EXPECT_TRUE(m.board.faults().empty());
}

class EmptyPoolTest : public FramesTest {
 protected:
  EmptyPoolTest() : FramesTest(0) {}
};

TEST_F(EmptyPoolTest, InitBufferWithoutAFreeBufferFailsAndLeavesImageAndWord) {
  cmos.pImage = 4242;
  cmos.pCurFrame = Buffer(2);
  *m.board.memory().dsp_word() = 7;
  EXPECT_EQ(CMOSInitBuffer(), -ENOMEM);
  EXPECT_EQ(cmos.pCurFrame, nullptr);
  EXPECT_EQ(cmos.pImage, 4242u);
  EXPECT_EQ(VDSPGetISR(), 7u);
  EXPECT_EQ(PoolOps(), (std::vector<std::string>{"init", "get"}));
}

TEST_F(FramesTest, SetVideoDataStampsSizeRatesTimeAndLength) {
  ASSERT_EQ(CMOSInitBuffer(), 0);
  m.board.run_until(m.timer1.started_at() + 3456 * vb::kMs + 18'000);
  CMOSSetVideoData();
  FrameHeader want = Filled();
  want.width = 320;
  want.height = 240;
  want.frameRate = 15;
  want.bitRate = 700;
  want.timeStamp = 3456;
  want.imageSize = 153600;
  // headerSize and the pool's word are not the stamp's.
  EXPECT_EQ(std::memcmp(Buffer(0), &want, sizeof want), 0);
}

// Called out of turn by another module, with no current buffer (none since
// load, or the start found none): nothing is stamped, nothing read, no crash.
TEST_F(FramesTest, SetVideoDataWithNoCurrentBufferDoesNothing) {
  ASSERT_EQ(cmos.pCurFrame, nullptr);
  const std::uint32_t wrap = cmos.timer_wrap;
  const std::uint16_t last = cmos.last_Tregister;
  CMOSSetVideoData();
  EXPECT_EQ(cmos.pCurFrame, nullptr);
  EXPECT_EQ(cmos.timer_wrap, wrap);
  EXPECT_EQ(cmos.last_Tregister, last);  // the clock was not read
  for (int i = 0; i < 3; ++i) {
    const FrameHeader want = Filled();
    EXPECT_EQ(std::memcmp(Buffer(i), &want, sizeof want), 0) << "buffer " << i;
  }
  EXPECT_TRUE(events(vb::Ev::pool).empty());
  EXPECT_TRUE(m.board.faults().empty());
}

}  // namespace
