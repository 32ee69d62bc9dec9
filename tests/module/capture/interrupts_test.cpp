// The capture interrupts on the board: the test phase, the running frame flow
// through the pool, dropped frames, and the installation of the handlers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "board/pool_services.h"
#include "capture/capture.h"
#include "driver/driver.h"
#include "driver/state.h"
#include "tests/support/board_test.h"
#include "uapi/cmos.h"

namespace {

using vb::kMs;
using vb::Nanos;
using vbtest::Stores;
using State = vb::FramePool::State;

vb::BoardSettings Quiet(std::optional<double> consume_ms = 0.0, int buffers = 3) {
  vb::BoardSettings s;
  s.frames = false;
  s.dsp_period_ms = 0;
  s.consume_ms = consume_ms;
  s.pool_buffers = buffers;
  return s;
}

class CaptureIrqTest : public vbtest::BoardTest {
 protected:
  explicit CaptureIrqTest(vb::BoardSettings s = Quiet()) : BoardTest(s) {
    cmos.last_Tjiffies = jiffies;
    CMOSTimerInit();
    CMOSTimerSet(2, 1000, 27000);
    VideoInfo &v = cmos.sVideoInfo;
    v.width = 640;
    v.height = 480;
    v.imageSize = 614400;
    v.frameRate = 12;
    v.bitRate = 256;
    v.headerSize = 32;
  }
  static FrameHeader *Buffer(int i) { return reinterpret_cast<FrameHeader *>(vb::FramePool::address(i)); }

  // Raises `line` at `ms` (plus half a count) after the timer started and
  // lets the handler run.
  void IrqAt(unsigned line, Nanos ms) {
    m.board.run_until(m.timer1.started_at() + ms * kMs + 18'000);
    m.kernel().raise(line);
    m.board.platform_call();
  }
  // One frame: its start at `ms`, its end 20 ms later.
  void Frame(Nanos ms) {
    IrqAt(kIrqFrameStart, ms);
    IrqAt(kIrqFrameDone, ms + 20);
  }

  std::vector<std::string> PoolOps() const {
    std::vector<std::string> out;
    for (const vb::json &e : events(vb::Ev::pool))
      out.push_back(e["op"].get<std::string>() + (e["buf"].is_null() ? "" : " " + e["buf"].dump()));
    return out;
  }
  std::vector<vb::json> IrqOps() const {
    std::vector<vb::json> out;
    for (vb::json e : events(vb::Ev::irq)) {
      e.erase("t_us");
      e.erase("ev");
      out.push_back(e);
    }
    return out;
  }
  std::vector<int> Delivered() const {
    std::vector<int> out;
    for (const vb::json &e : events(vb::Ev::frame)) out.push_back(e["buf"].get<int>());
    return out;
  }
};

TEST_F(CaptureIrqTest, TestBufferInstallsTheTestHandlerOnLineFour) {
  ASSERT_EQ(CMOSTestBuffer(), 0);
  EXPECT_EQ(IrqOps(),
            (std::vector<vb::json>{{{"op", "request"}, {"line", 4}, {"name", "cmostest"}, {"result", 0}},
                                   {{"op", "enable"}, {"line", 4}}}));
  EXPECT_EQ(m.kernel().line(4).flags, 0x20000000u);
  EXPECT_EQ(m.kernel().line(4).dev_id, nullptr);
  EXPECT_EQ(m.kernel().line(4).handler, &cmos_testinterrupt);
}

TEST_F(CaptureIrqTest, ThreeTestFramesCycleBuffersBackFreeAndCountThree) {
  ASSERT_EQ(CMOSInitBuffer(), 0);
  ASSERT_EQ(CMOSTestBuffer(), 0);
  clear();
  for (Nanos ms : {10, 50, 90}) IrqAt(kIrqFrameStart, ms);
  EXPECT_EQ(cmos.fTestCount, 3);
  EXPECT_EQ(PoolOps(),
            (std::vector<std::string>{"get 1", "put_free 0", "get 0", "put_free 1", "get 1", "put_free 0"}));
  EXPECT_TRUE(events(vb::Ev::frame).empty());
  // The buffer taken at the third frame stays current, and the engine aims at it.
  EXPECT_EQ(cmos.pCurFrame, Buffer(1));
  EXPECT_EQ(cmos.pImage, CMOSCapAddr(Buffer(1)));
  EXPECT_EQ(stores(), (Stores{{"preview", 0x08, 0},
                              {"preview", 0x0a, 19202},
                              {"preview", 0x08, 0},
                              {"preview", 0x0a, 1},
                              {"preview", 0x08, 0},
                              {"preview", 0x0a, 19202}}));
  EXPECT_EQ(m.pool.state(0), State::free);
  EXPECT_EQ(m.pool.state(1), State::taken);
  EXPECT_TRUE(m.board.faults().empty());
}

class OneBufferTest : public CaptureIrqTest {
 protected:
  OneBufferTest() : CaptureIrqTest(Quiet(0.0, 1)) {}
};

TEST_F(OneBufferTest, TestFrameWithoutAFreeBufferChangesNothing) {
  ASSERT_EQ(CMOSInitBuffer(), 0);
  ASSERT_EQ(CMOSTestBuffer(), 0);
  clear();
  IrqAt(kIrqFrameStart, 10);
  EXPECT_EQ(cmos.fTestCount, 0);
  EXPECT_EQ(cmos.pCurFrame, Buffer(0));
  EXPECT_EQ(PoolOps(), (std::vector<std::string>{"get"}));
  EXPECT_TRUE(stores().empty());
}

TEST_F(CaptureIrqTest, InitIrqInstallsTheRunningHandlersThenEnablesThem) {
  ASSERT_EQ(CMOSInitIRQ(), 0);
  EXPECT_EQ(IrqOps(),
            (std::vector<vb::json>{{{"op", "request"}, {"line", 4}, {"name", "cmos"}, {"result", 0}},
                                   {{"op", "request"}, {"line", 5}, {"name", "cmos"}, {"result", 0}},
                                   {{"op", "request"}, {"line", 11}, {"name", "dsp"}, {"result", 0}},
                                   {{"op", "enable"}, {"line", 4}},
                                   {{"op", "enable"}, {"line", 5}},
                                   {{"op", "enable"}, {"line", 11}}}));
  for (unsigned line : {4u, 5u, 11u}) {
    EXPECT_EQ(m.kernel().line(line).flags, 0x20000000u);
    EXPECT_EQ(m.kernel().line(line).dev_id, nullptr);
  }
  EXPECT_EQ(m.kernel().line(4).handler, &cmos_interrupt1);
  EXPECT_EQ(m.kernel().line(5).handler, &cmos_interrupt2);
  EXPECT_EQ(m.kernel().line(11).handler, &dsp_interrupt);
}

TEST_F(CaptureIrqTest, RunningFlowDeliversEachFrameOnceWithTheSettingsAndTimeOfItsFrameDone) {
  ASSERT_EQ(CMOSInitBuffer(), 0);
  ASSERT_EQ(CMOSInitIRQ(), 0);
  clear();
  Frame(100);
  Frame(200);
  cmos.sVideoInfo.bitRate = 999;  // a bit-rate command between frames
  cmos.sVideoInfo.width = 320;
  cmos.sVideoInfo.height = 240;
  cmos.sVideoInfo.imageSize = 153600;
  Frame(1300);
  Frame(1400);

  const auto frames = events(vb::Ev::frame);
  ASSERT_EQ(frames.size(), 4u);
  const struct {
    int width, height, bitRate;
    std::uint32_t timeStamp, imageSize;
  } want[] = {{640, 480, 256, 120, 614400},
              {640, 480, 256, 220, 614400},
              {320, 240, 999, 1320, 153600},
              {320, 240, 999, 1420, 153600}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(frames[i]["width"], want[i].width) << i;
    EXPECT_EQ(frames[i]["height"], want[i].height) << i;
    EXPECT_EQ(frames[i]["frameRate"], 12) << i;
    EXPECT_EQ(frames[i]["bitRate"], want[i].bitRate) << i;
    EXPECT_EQ(frames[i]["timeStamp"], want[i].timeStamp) << i;
    EXPECT_EQ(frames[i]["imageSize"], want[i].imageSize) << i;
  }
  // The consumer frees each frame at once: the two lowest buffers alternate.
  EXPECT_EQ(Delivered(), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(PoolOps(), (std::vector<std::string>{"get 1", "put_raw 0", "get 0", "put_raw 1", "get 1",
                                                 "put_raw 0", "get 0", "put_raw 1"}));
  EXPECT_EQ(cmos.pCurFrame, Buffer(0));
  EXPECT_EQ(cmos.pImage, 32u);
  EXPECT_EQ(cmos.pNextFrame, nullptr);
  EXPECT_EQ(m.pool.deliveries(), 4u);
  EXPECT_TRUE(m.board.faults().empty());
}

TEST_F(CaptureIrqTest, FrameDoneWithNothingArmedChangesNothing) {
  ASSERT_EQ(CMOSInitBuffer(), 0);
  ASSERT_EQ(CMOSInitIRQ(), 0);
  Frame(100);
  const FrameHeader before = *cmos.pCurFrame;
  FrameHeader *cur = cmos.pCurFrame;
  const std::uint32_t image = cmos.pImage;
  clear();
  IrqAt(kIrqFrameDone, 500);
  EXPECT_TRUE(events(vb::Ev::pool).empty());
  EXPECT_TRUE(events(vb::Ev::frame).empty());
  EXPECT_TRUE(stores().empty());
  EXPECT_EQ(cmos.pCurFrame, cur);
  EXPECT_EQ(cmos.pImage, image);
  EXPECT_EQ(cmos.pNextFrame, nullptr);
  EXPECT_EQ(std::memcmp(cur, &before, sizeof before), 0);
}

// The running handlers installed by another module with no start (no
// current buffer): the first frame done has nothing to deliver and makes the
// armed buffer current; the flow goes on from there without a pool fault.
TEST_F(CaptureIrqTest, HandlersWithoutAStartDeliverNothingUntilABufferIsCurrent) {
  ASSERT_EQ(cmos.pCurFrame, nullptr);
  ASSERT_EQ(CMOSInitIRQ(), 0);
  clear();
  Frame(100);
  EXPECT_EQ(PoolOps(), (std::vector<std::string>{"get 0"}));
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(cmos.pCurFrame, Buffer(0));
  EXPECT_EQ(cmos.pImage, 32u);
  EXPECT_EQ(cmos.pNextFrame, nullptr);
  Frame(200);
  EXPECT_EQ(Delivered(), (std::vector<int>{0}));
  EXPECT_EQ(cmos.pCurFrame, Buffer(1));
  EXPECT_TRUE(m.board.faults().empty());
}

// The test handler installed with no current buffer: the first test frame
// gives nothing back and makes its buffer current.
TEST_F(CaptureIrqTest, TestHandlerWithoutACurrentBufferGivesNothingBack) {
  ASSERT_EQ(cmos.pCurFrame, nullptr);
  ASSERT_EQ(CMOSTestBuffer(), 0);
  clear();
  IrqAt(kIrqFrameStart, 100);
  EXPECT_EQ(PoolOps(), (std::vector<std::string>{"get 0"}));
  EXPECT_EQ(cmos.pCurFrame, Buffer(0));
  EXPECT_EQ(cmos.fTestCount, 1);
  EXPECT_TRUE(m.board.faults().empty());
}

// A second frame start with no frame done between gives the first armed
// buffer back before arming again, so the pool loses none.
TEST_F(CaptureIrqTest, SecondFrameStartGivesTheArmedBufferBack) {
  ASSERT_EQ(CMOSInitBuffer(), 0);
  ASSERT_EQ(CMOSInitIRQ(), 0);
  clear();
  IrqAt(kIrqFrameStart, 100);
  IrqAt(kIrqFrameStart, 200);
  EXPECT_EQ(PoolOps(), (std::vector<std::string>{"get 1", "put_free 1", "get 1"}));
  EXPECT_EQ(cmos.pNextFrame, Buffer(1));
  EXPECT_EQ(m.pool.state(2), State::free);
  IrqAt(kIrqFrameDone, 220);
  EXPECT_EQ(Delivered(), (std::vector<int>{0}));
  EXPECT_EQ(cmos.pCurFrame, Buffer(1));
  EXPECT_TRUE(m.board.faults().empty());
}

class SlowConsumerTest : public CaptureIrqTest {
 protected:
  SlowConsumerTest() : CaptureIrqTest(Quiet(50.0)) {}
};

// Frames every 10 ms, each freed 50 ms after delivery: the pool runs dry
// after two deliveries and frames are dropped until a buffer comes back.
TEST_F(SlowConsumerTest, DryPoolDropsFramesAndDeliveryResumes) {
  ASSERT_EQ(CMOSInitBuffer(), 0);
  ASSERT_EQ(CMOSInitIRQ(), 0);
  clear();
  std::vector<std::size_t> delivered_after;  // deliveries after each frame
  for (Nanos ms = 100; ms <= 200; ms += 10) {
    IrqAt(kIrqFrameStart, ms);
    IrqAt(kIrqFrameDone, ms + 5);
    delivered_after.push_back(events(vb::Ev::frame).size());
  }
  // Frames at 100 and 110 are delivered (buffers 0, 1); 120..150 find the pool
  // dry; at 160 buffer 0 is back (delivered at 105, freed at 155).
  EXPECT_EQ(delivered_after, (std::vector<std::size_t>{1, 2, 2, 2, 2, 2, 3, 4, 4, 4, 4}));
  EXPECT_EQ(Delivered(), (std::vector<int>{0, 1, 2, 0}));
  const auto frames = events(vb::Ev::frame);
  EXPECT_EQ(frames[2]["timeStamp"], 165);  // the first frame after the drops
  EXPECT_EQ(m.pool.null_gets(), 7u);
  EXPECT_TRUE(m.board.faults().empty());
}

// Another driver holds a line: the installation frees what it got, in order.
TEST(CaptureIrqInstall, FailingRequestFreesExactlyWhatWasRequested) {
  struct Case {
    unsigned busy;
    std::vector<vb::json> ops;
  } cases[] = {
      {4, {{{"op", "request"}, {"line", 4}, {"name", "cmos"}, {"result", -EBUSY}}}},
      {5,
       {{{"op", "request"}, {"line", 4}, {"name", "cmos"}, {"result", 0}},
        {{"op", "request"}, {"line", 5}, {"name", "cmos"}, {"result", -EBUSY}},
        {{"op", "free"}, {"line", 4}}}},
      {11,
       {{{"op", "request"}, {"line", 4}, {"name", "cmos"}, {"result", 0}},
        {{"op", "request"}, {"line", 5}, {"name", "cmos"}, {"result", 0}},
        {{"op", "request"}, {"line", 11}, {"name", "dsp"}, {"result", -EBUSY}},
        {{"op", "free"}, {"line", 4}},
        {{"op", "free"}, {"line", 5}}}},
  };
  for (const Case &c : cases) {
    vb::BoardSettings s = Quiet();
    s.irq_busy = {c.busy};
    vb::Machine m(s);
    m.board.trace().enable_all();
    m.board.trace().keep(true);
    m.place_module();
    EXPECT_EQ(CMOSInitIRQ(), -ENXIO) << "line " << c.busy;
    std::vector<vb::json> ops;
    for (vb::json e : m.board.trace().kept(vb::Ev::irq)) {
      e.erase("t_us");
      e.erase("ev");
      ops.push_back(e);
    }
    EXPECT_EQ(ops, c.ops) << "line " << c.busy;
    for (unsigned line : {4u, 5u, 11u}) EXPECT_FALSE(m.kernel().line(line).requested) << line;
    EXPECT_TRUE(m.board.faults().empty());
  }
}

TEST(CaptureIrqInstall, TestBufferFailsWhenLineFourIsHeld) {
  vb::BoardSettings s = Quiet();
  s.irq_busy = {4};
  vb::Machine m(s);
  m.place_module();
  EXPECT_EQ(CMOSTestBuffer(), -ENXIO);
  EXPECT_FALSE(m.kernel().line(4).requested);
}

// The whole path on the board: the sensor's frames through the preview
// engine's interrupts into the pool, after a start from user space.
class StreamingTest : public vbtest::BoardTest {
 protected:
  static vb::BoardSettings Streaming() {
    vb::BoardSettings s;
    s.dsp_period_ms = 0;
    return s;
  }
  StreamingTest() : BoardTest(Streaming()) {}
};

TEST_F(StreamingTest, EveryFrameIsDeliveredOnceWithItsHeaderAndRisingTime) {
  ASSERT_EQ(m.load(), 0);
  int fd = m.kernel().open(CMOS_MAJOR, 0);
  ASSERT_GE(fd, 3);
  cmos_data arg{};
  arg.resCode = CMOS_RES_320x240;
  arg.brightLevel = 64;
  arg.bitRate = 300;
  arg.colorR = arg.colorG = arg.colorB = 32;
  arg.tabSelect = CMOS_TAB_60HZ;
  const std::uintptr_t user = m.kernel().user().map(&arg, sizeof arg);
  ASSERT_EQ(m.kernel().ioctl(fd, CMOS_START, user), 0);
  clear();
  m.board.advance(2000 * kMs);

  const auto frames = events(vb::Ev::frame);
  ASSERT_GE(frames.size(), 20u);  // 12 frames a second at level 64
  std::uint32_t last = 0;
  for (const vb::json &f : frames) {
    EXPECT_EQ(f["width"], 320);
    EXPECT_EQ(f["height"], 240);
    EXPECT_EQ(f["frameRate"], 12);
    EXPECT_EQ(f["bitRate"], 300);
    // The header size is written once, into the buffer current at the start.
    EXPECT_EQ(f["headerSize"], f["buf"] == 0 ? 32 : 0);
    EXPECT_EQ(f["imageSize"], 153600);
    EXPECT_GT(f["timeStamp"].get<std::uint32_t>(), last);
    last = f["timeStamp"].get<std::uint32_t>();
  }
  // About one frame period (83 ms) between stamps.
  const double span = frames.back()["timeStamp"].get<double>() - frames.front()["timeStamp"].get<double>();
  EXPECT_NEAR(span / static_cast<double>(frames.size() - 1), 1000.0 / 12, 2.0);
  EXPECT_EQ(m.pool.deliveries(), frames.size());
  EXPECT_TRUE(m.board.faults().empty());
}

}  // namespace
