// Capture start and stop: the checks in order and what each failure leaves,
// the test phase and its wait, the handlers on each line, and stop.
#include <string>
#include <vector>

#include "ae/ae.h"
#include "capture/capture.h"
#include "tests/module/driver/running_fixture.h"

namespace {

using drivertest::DriverTest;

// The interrupt controller operations since the last clear, as "op:line[:name]".
std::vector<std::string> IrqOps(const std::vector<vb::json> &events) {
  std::vector<std::string> out;
  for (const vb::json &e : events) {
    std::string s = e["op"].get<std::string>() + ":" + std::to_string(e["line"].get<int>());
    if (e.contains("name")) s += ":" + e["name"].get<std::string>();
    out.push_back(s);
  }
  return out;
}

class StartTest : public DriverTest {
 protected:
  explicit StartTest(const vb::BoardSettings &s = {}) : DriverTest(s) {}
  // Stopping the capture leaves the exposure loop on, so a test that ended early could leave its
  // timer pending; the command is sent only while the loop is on.
  void TearDown() override {
    if (cmos.fAutoExpSTART == kOn) Ioctl(CMOS_AE_STOP);
  }
  // Loads the module afresh, as after power-on, with the device open again.
  void Reload() {
    // An open file would make the unload fail with -EBUSY, so the file is closed first. The load
    // then zeroes sVideoInfo and brings back the 60 Hz table, and the final clear leaves the trace
    // empty for the next start.
    ASSERT_EQ(m.kernel().close(fd), 0) << fd;
    ASSERT_EQ(m.kernel().use_count(), 0);
    ASSERT_EQ(m.unload(), 0);
    ASSERT_EQ(m.load(), 0);
    fd = m.kernel().open(CMOS_MAJOR, 0);
    clear();
  }
  double MsSince(vb::Nanos t0) const { return static_cast<double>(m.board.now() - t0) / vb::kMs; }

  // Edges to raise on line 4 once the test handler is installed, and whether done.
  int edges = 0;
  bool raised = true;
};

TEST_F(StartTest, StartRunsTheTestPhaseThenInstallsTheRunningHandlers) {
  clear();
  const vb::Nanos t0 = m.board.now();
  EXPECT_EQ(Start(), 0);
  EXPECT_LT(MsSince(t0), 390.0);  // three frames come well before the wait runs out
  EXPECT_EQ(cmos.fSTART, kOn);
  EXPECT_EQ(cmos.fTestCount, 3);
  EXPECT_EQ(
      IrqOps(events(vb::Ev::irq)),
      (std::vector<std::string>{"request:4:cmostest", "enable:4", "disable:4", "free:4", "request:4:cmos",
                                "request:5:cmos", "request:11:dsp", "enable:4", "enable:5", "enable:11"}));
  EXPECT_EQ(cmos.sVideoInfo.width, 320);
  EXPECT_EQ(cmos.sVideoInfo.height, 240);
  // 320 * 240 pixels at two bytes each: 153600.
  EXPECT_EQ(cmos.sVideoInfo.imageSize, 153600u);
  EXPECT_EQ(cmos.sVideoInfo.brightLevel, 32);
  EXPECT_EQ(cmos.sVideoInfo.bitRate, 512);
  EXPECT_EQ(Seen(), Expected(32));
  // The test frames were given back, never delivered; delivery starts now.
  EXPECT_TRUE(events(vb::Ev::frame).empty());
  m.board.advance(300 * vb::kMs);
  EXPECT_GE(events(vb::Ev::frame).size(), 3u);
  EXPECT_TRUE(m.board.faults().empty());
}

// One bad field per case. The edit member is a plain function pointer, which the lambdas convert
// to because they capture nothing.
struct CheckCase {
  const char *what;
  void (*edit)(cmos_data &);
  // What the failing start leaves in sVideoInfo.
  std::uint16_t width, height;
  std::uint32_t imageSize;
  std::uint16_t brightLevel, colorR, colorG, colorB, bitRate;
};

TEST_F(StartTest, EachCheckFailsInOrderKeepingWhatWasStoredBeforeIt) {
  // The cases follow the order of the checks, so each row shows what the earlier ones stored.
  // Width, height and image size are stored once the resolution passes, then the brightness. The
  // colours are stored together: green 65 leaves red at 0 although red 30 is valid. A bad bit rate
  // leaves all but itself.
  const CheckCase cases[] = {
      {"resolution code 11", [](cmos_data &d) { d.resCode = 11; }, 0, 0, 0, 0, 0, 0, 0, 0},
      {"resolution code 0", [](cmos_data &d) { d.resCode = 0; }, 0, 0, 0, 0, 0, 0, 0, 0},
      {"brightness 0", [](cmos_data &d) { d.brightLevel = 0; }, 320, 240, 153600, 0, 0, 0, 0, 0},
      {"brightness 65", [](cmos_data &d) { d.brightLevel = 65; }, 320, 240, 153600, 0, 0, 0, 0, 0},
      {"red 0", [](cmos_data &d) { d.colorR = 0; }, 320, 240, 153600, 32, 0, 0, 0, 0},
      {"green 65", [](cmos_data &d) { d.colorG = 65; }, 320, 240, 153600, 32, 0, 0, 0, 0},
      {"blue 0", [](cmos_data &d) { d.colorB = 0; }, 320, 240, 153600, 32, 0, 0, 0, 0},
      {"bit rate 0", [](cmos_data &d) { d.bitRate = 0; }, 320, 240, 153600, 32, 30, 31, 33, 0},
      {"bit rate 1025", [](cmos_data &d) { d.bitRate = 1025; }, 320, 240, 153600, 32, 30, 31, 33, 0},
  };
  for (const CheckCase &c : cases) {
    SCOPED_TRACE(c.what);
    Reload();
    cmos_data d = StartBlock();
    c.edit(d);
    EXPECT_EQ(Start(d), -EINVAL);
    const VideoInfo &v = cmos.sVideoInfo;
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    EXPECT_EQ(v.imageSize, c.imageSize);
    EXPECT_EQ(v.brightLevel, c.brightLevel);
    EXPECT_EQ(v.colorR, c.colorR);
    EXPECT_EQ(v.colorG, c.colorG);
    EXPECT_EQ(v.colorB, c.colorB);
    EXPECT_EQ(v.bitRate, c.bitRate);
    EXPECT_EQ(cmos.fSTART, kOff);
    // A refused block is caught before a frame is taken from the pool, a register is written or a
    // line is requested.
    EXPECT_TRUE(stores().empty());
    EXPECT_TRUE(events(vb::Ev::irq).empty());
    EXPECT_TRUE(events(vb::Ev::pool).empty());
  }
}

TEST_F(StartTest, BitRate1024IsAccepted) {
  cmos_data d = StartBlock();
  // The upper limit itself passes; 1025 is the first value refused above it.
  d.bitRate = 1024;
  EXPECT_EQ(Start(d), 0);
  EXPECT_EQ(cmos.sVideoInfo.bitRate, 1024);
}

TEST_F(StartTest, SelectorsOtherThan50HzStartWithThe60HzTable) {
  for (std::uint16_t tab : {0, 3, 1}) {
    SCOPED_TRACE(tab);
    Reload();
    // The load already leaves the 60 Hz table, so the other one is put in place to prove that the
    // start copies it.
    CMOSCopyExpTab(CMOS_TAB50);
    cmos_data d = StartBlock();
    d.tabSelect = tab;
    EXPECT_EQ(Start(d), 0);
    EXPECT_EQ(Bytes(cmos.CMOS_TAB, sizeof cmos.CMOS_TAB), Bytes(CMOS_TAB60, sizeof CMOS_TAB60));
  }
  Reload();
  cmos_data d = StartBlock();
  d.tabSelect = CMOS_TAB_50HZ;
  EXPECT_EQ(Start(d), 0);
  EXPECT_EQ(Bytes(cmos.CMOS_TAB, sizeof cmos.CMOS_TAB), Bytes(CMOS_TAB50, sizeof CMOS_TAB50));
  // Expected() reads the working table, so the level is checked against the 50 Hz rows here.
  EXPECT_EQ(Seen(), Expected(32));
}

TEST_F(StartTest, TheWaitEndsOnlyOnACountOfExactlyThree) {
  // No sensor frames: the test handler counts only the edges raised here,
  // all in the first 39 ms pass once it is installed.
  vb::BoardSettings s;
  s.frames = false;
  const vb::Subscription raise_later = m.board.add_watch([this] {
    if (raised || m.kernel().line(4).name != "cmostest") return;
    raised = true;
    for (int i = 0; i < edges; ++i) m.board.after((1 + 2 * i) * vb::kMs, 0, [this] { m.kernel().raise(4); });
  });
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    Reload();
    m.configure(s);
    edges = n;
    raised = false;
    const vb::Nanos t0 = m.board.now();
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(cmos.fTestCount, edges);
    // With three edges the count is 3 at the next look, so the start ends within 2 * 39 + 30 = 108
    // ms. With four the count has gone from 3 to 4 between looks, and the wait runs its full 390
    // ms, ten times 39.
    if (edges == 3) {
      EXPECT_LT(MsSince(t0), 2 * 39.0 + 30);  // the second look finds three
    } else {
      EXPECT_GE(MsSince(t0), 390.0);  // a count past three never ends the wait
    }
    ASSERT_EQ(Ioctl(CMOS_STOP), 0);
  }
}

class NoFramesTest : public StartTest {
 protected:
  NoFramesTest() : StartTest(NoFrames()) {}
  static vb::BoardSettings NoFrames() {
    vb::BoardSettings s;
    s.frames = false;
    return s;
  }
};

TEST_F(NoFramesTest, StartSucceedsAfterTheWholeWaitWithTheRunningHandlers) {
  const vb::Nanos t0 = m.board.now();
  EXPECT_EQ(Start(), 0);
  const double ms = MsSince(t0);
  // The full wait is 390 ms, and the 30 ms above it leave room for the rest of the start. Running
  // out is no error: the count stays 0 and the running handlers still go in.
  EXPECT_GE(ms, 390.0);
  EXPECT_LT(ms, 420.0);
  EXPECT_EQ(cmos.fTestCount, 0);
  EXPECT_EQ(cmos.fSTART, kOn);
  EXPECT_EQ(m.kernel().line(4).handler, cmos_interrupt1);
  EXPECT_EQ(m.kernel().line(5).handler, cmos_interrupt2);
  EXPECT_EQ(m.kernel().line(11).handler, dsp_interrupt);
}

class NoBufferTest : public StartTest {
 protected:
  NoBufferTest() : StartTest(NoBuffers()) {}
  static vb::BoardSettings NoBuffers() {
    vb::BoardSettings s;
    s.pool_buffers = 0;
    return s;
  }
};

TEST_F(NoBufferTest, NoFreeFrameFailsWithEnomem) {
  clear();
  EXPECT_EQ(Start(), -ENOMEM);
  EXPECT_EQ(cmos.pCurFrame, nullptr);
  EXPECT_EQ(cmos.pNextFrame, nullptr);
  // The parameters are stored before the frame is taken, so they stay after this failure, while
  // the hardware is not touched.
  EXPECT_EQ(cmos.sVideoInfo.bitRate, 512);
  EXPECT_EQ(cmos.fSTART, kOff);
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::irq).empty());
}

TEST_F(StartTest, BlockInitialisationFailureGivesMinusOneWithTheTableLoaded) {
  vb::BoardSettings s;
  s.sensor.mode = vb::SensorAckSetting::Mode::never;
  // Made deaf only now: the load in SetUp needs a sensor that answers.
  m.configure(s);
  // Platform calls made dearer, so that the acknowledge wait runs out in few polls.
  m.board.call_cost = 20 * vb::kUs;
  cmos_data d = StartBlock();
  // The load left the 60 Hz table, so finding the 50 Hz one after the failure proves that it is
  // copied before the block initialisation.
  d.tabSelect = CMOS_TAB_50HZ;
  clear();
  EXPECT_EQ(Start(d), -1);
  EXPECT_EQ(Bytes(cmos.CMOS_TAB, sizeof cmos.CMOS_TAB), Bytes(CMOS_TAB50, sizeof CMOS_TAB50));
  EXPECT_EQ(cmos.fSTART, kOff);
  EXPECT_TRUE(stores("ccdc").empty());  // the controller is not reached
  // The bus layer reports the failure; the start adds nothing of its own.
  EXPECT_EQ(printks(), (std::vector<std::string>{"cmos: Init CMOS Sensor failure"}));
  EXPECT_TRUE(events(vb::Ev::irq).empty());
}

class BusyLineTest : public StartTest, public ::testing::WithParamInterface<unsigned int> {
 protected:
  BusyLineTest() : StartTest(Busy(GetParam())) {}
  static vb::BoardSettings Busy(unsigned int line) {
    vb::BoardSettings s;
    s.irq_busy = {line};
    return s;
  }
};

TEST_P(BusyLineTest, AHeldLineFailsWithEnxioAndLeavesNoLineHeld) {
  clear();
  EXPECT_EQ(Start(), -ENXIO);
  EXPECT_EQ(cmos.fSTART, kOff);
  EXPECT_EQ(LastStore("preview", 0x00) & 1, 1);  // the capture path stays on
  for (unsigned int line : {4u, 5u, 11u}) {
    SCOPED_TRACE(line);
    // A line held by the other driver stays requested; the check fails only for one this driver
    // took and kept.
    EXPECT_FALSE(m.kernel().line(line).requested && !m.kernel().line(line).held_by_other);
  }
  // Past line 4 the test phase ran and its handler was removed.
  EXPECT_EQ(cmos.fTestCount, GetParam() == 4 ? 0 : 3);
  EXPECT_TRUE(m.board.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, BusyLineTest, ::testing::Values(4u, 5u, 11u));

TEST_F(StartTest, StopSwitchesThePathOffAndFreesTheLinesLeavingTheRest) {
  ASSERT_EQ(Start(), 0);
  m.board.advance(200 * vb::kMs);
  // Taken before the stop, to show that it leaves the parameters and both frame pointers alone.
  const auto info = VideoInfoBytes();
  FrameHeader *cur = cmos.pCurFrame;
  FrameHeader *next = cmos.pNextFrame;
  clear();
  EXPECT_EQ(Ioctl(CMOS_STOP), 0);
  EXPECT_EQ(cmos.fSTART, kOff);
  EXPECT_EQ(IrqOps(events(vb::Ev::irq)),
            (std::vector<std::string>{"disable:4", "disable:11", "free:4", "free:5", "free:11"}));
  EXPECT_EQ(LastStore("preview", 0x00) & 1, 0);
  EXPECT_EQ(VideoInfoBytes(), info);
  EXPECT_EQ(cmos.pCurFrame, cur);
  EXPECT_EQ(cmos.pNextFrame, next);
  clear();
  m.board.advance(200 * vb::kMs);
  EXPECT_TRUE(events(vb::Ev::frame).empty());
  EXPECT_EQ(Ioctl(CMOS_STOP), -1);  // stopped again: refused like any command
  EXPECT_TRUE(events(vb::Ev::irq).empty());
  EXPECT_TRUE(m.board.faults().empty());
}

TEST_F(StartTest, StartStopStartWaitsForThreeFramesOfItsOwn) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Ioctl(CMOS_STOP), 0);
  clear();
  // Another size than the first start's, so a frame of 160 by 128 can only come from this one; its
  // image is 160 * 128 * 2 = 40960 bytes.
  EXPECT_EQ(Start(StartBlock(CMOS_RES_160x128)), 0);
  // Left over from the first start, a 3 could end the wait before a frame of this one came; the
  // request of the test handler below shows that the phase ran again.
  EXPECT_EQ(cmos.fTestCount, 3);
  const std::vector<std::string> ops = IrqOps(events(vb::Ev::irq));
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front(), "request:4:cmostest");
  clear();
  m.board.advance(200 * vb::kMs);
  const std::vector<vb::json> frames = events(vb::Ev::frame);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()["width"], 160);
  EXPECT_EQ(frames.back()["imageSize"], 40960);
  EXPECT_TRUE(m.board.faults().empty());
}

TEST_F(StartTest, TheLoopRunsOnThroughAStopAndIsStillOnAfterTheNextStart) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(Ioctl(CMOS_AE_START), 0);
  ASSERT_EQ(Ioctl(CMOS_STOP), 0);
  EXPECT_EQ(cmos.fAutoExpSTART, kOn);
  clear();
  // Long enough for at least two steps of the loop with the capture stopped. Only firings are
  // counted, since the trace also holds other timer operations.
  m.board.advance(2100 * vb::kMs);
  int steps = 0;
  for (const vb::json &t : events(vb::Ev::timer))
    if (t["name"] == "autoexp" && t["op"] == "fire") ++steps;
  EXPECT_GE(steps, 2);
  EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));

  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(cmos.fAutoExpSTART, kOn);
  EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));
  EXPECT_EQ(Ioctl(CMOS_AE_START), 0);  // already on: nothing to do
  EXPECT_EQ(Ioctl(CMOS_AE_STOP), 0);
  EXPECT_FALSE(timer_pending(&cmos.autoexp_timer));
  EXPECT_TRUE(m.board.faults().empty());
}

}  // namespace
