// Control commands: the entry gate, the parameter block, and every command but
// start and stop, seen through the sensor, the registers and the module state.
#include "ae/ae.h"
#include "capture/capture.h"
#include "tests/module/driver/running_fixture.h"

namespace {

using drivertest::DriverTest;

class IoctlTest : public DriverTest {
 protected:
  // Running, with the exposure loop off, and the trace cleared.
  void StartRunning(const cmos_data &block = StartBlock()) {
    ASSERT_EQ(Start(block), 0);
    clear();
  }
  void TearDown() override {
    if (cmos.fAutoExpSTART == kOn) Ioctl(CMOS_AE_STOP);
  }
  std::uint64_t SensorTransactions() const { return m.sensor_regs.transactions(); }
};

TEST_F(IoctlTest, EveryCommandIsRefusedBeforeTheFirstStartWithoutReadingTheBlock) {
  const unsigned int codes[] = {0,  2,  3,  4,  5,  8,  9,  10, 11, 16, 17,
                                18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 1000};
  cmos_data block = StartBlock();
  block.bitRate = 77;
  clear();
  for (unsigned int code : codes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Ioctl(code, block), -1);
    // A refused address is not even looked at.
    EXPECT_EQ(IoctlBadAddress(code), -1);
  }
  const cmos_data zeroBlock{};
  const VideoInfo zeroInfo{};
  EXPECT_EQ(BlockBytes(), Bytes(&zeroBlock, sizeof zeroBlock));
  EXPECT_EQ(VideoInfoBytes(), Bytes(&zeroInfo, sizeof zeroInfo));
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::irq).empty());
  EXPECT_EQ(cmos.fSTART, kOff);
}

TEST_F(IoctlTest, StartWhileRunningIsRefusedWithBusyAndTheBlockKept) {
  StartRunning();
  const auto info = VideoInfoBytes();
  const auto last = BlockBytes();
  EXPECT_EQ(Ioctl(CMOS_START, StartBlock(CMOS_RES_640x480, 5)), -EBUSY);
  EXPECT_EQ(IoctlBadAddress(CMOS_START), -EBUSY);
  EXPECT_EQ(VideoInfoBytes(), info);
  EXPECT_EQ(BlockBytes(), last);
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::irq).empty());
}

TEST_F(IoctlTest, MinorAboveOneIsRefusedBeforeAnythingElse) {
  StartRunning();
  struct inode node {};
  struct file f {};
  const auto last = BlockBytes();
  node.i_rdev = MKDEV(CMOS_MAJOR, 2);
  EXPECT_EQ(cmos_ioctl(&node, &f, CMOS_SET_BITRATE, vb::UserMemory::kBadAddress), -ENXIO);
  EXPECT_EQ(cmos_ioctl(&node, &f, CMOS_START, vb::UserMemory::kBadAddress), -ENXIO);
  EXPECT_EQ(BlockBytes(), last);
  // Minor 1 is the device too.
  node.i_rdev = MKDEV(CMOS_MAJOR, 1);
  cmos_data d{};
  d.bitRate = 9;
  EXPECT_EQ(cmos_ioctl(&node, &f, CMOS_SET_BITRATE, m.kernel().user().map(&d, sizeof d)), 0);
  EXPECT_EQ(cmos.sVideoInfo.bitRate, 9);
}

TEST_F(IoctlTest, CodesWithoutACommandReturnZeroAndOnlyReplaceTheBlock) {
  StartRunning();
  const auto info = VideoInfoBytes();
  const auto sensorBefore = SensorTransactions();
  for (unsigned int code : {0u, 5u, 7u, 12u, 15u, 20u, 27u, 1000u}) {
    SCOPED_TRACE(code);
    cmos_data d = StartBlock(CMOS_RES_160x128, static_cast<std::uint16_t>(code % 64 + 1));
    d.reserved1 = static_cast<std::uint16_t>(code);
    EXPECT_EQ(Ioctl(code, d), 0);
    EXPECT_EQ(BlockBytes(), Bytes(&d, sizeof d));
  }
  EXPECT_EQ(VideoInfoBytes(), info);
  EXPECT_TRUE(stores().empty());
  EXPECT_EQ(SensorTransactions(), sensorBefore);
}

TEST_F(IoctlTest, AShortBlockIsAsUnreadableAsNone) {
  StartRunning();
  const auto info = VideoInfoBytes();
  const auto last = BlockBytes();
  cmos_data d{};
  d.bitRate = 999;
  d.brightLevel = 7;
  // Readable for only the first half of the block: the command that reads
  // the bit rate is refused, the stop still stops.
  const unsigned long shortBlock = m.kernel().user().map(&d, 10);
  EXPECT_EQ(m.kernel().ioctl(fd, CMOS_SET_BITRATE, shortBlock), -EFAULT);
  EXPECT_EQ(m.kernel().ioctl(fd, CMOS_SET_BRIGHTNESS, shortBlock), -EFAULT);
  EXPECT_EQ(VideoInfoBytes(), info);
  EXPECT_EQ(BlockBytes(), last);
  EXPECT_TRUE(stores().empty());
  EXPECT_EQ(m.kernel().ioctl(fd, CMOS_STOP, shortBlock), 0);
  EXPECT_EQ(cmos.fSTART, kOff);
  EXPECT_EQ(BlockBytes(), last);
}

TEST_F(IoctlTest, DspCommandsSwitchLineElevenAndClearTheDspWord) {
  StartRunning();
  m.board.advance(100 * vb::kMs);  // the DSP side has written the time by now
  ASSERT_NE(VDSPGetISR(), 0u);
  clear();
  EXPECT_EQ(Ioctl(CMOS_DSP_IRQ_OFF), 0);
  EXPECT_EQ(VDSPGetISR(), 0u);
  EXPECT_EQ(m.kernel().line(kIrqDsp).depth, 1);
  m.board.advance(100 * vb::kMs);
  EXPECT_EQ(VDSPGetISR(), 0u);  // no DSP interrupt reaches the handler
  EXPECT_EQ(Ioctl(CMOS_DSP_IRQ_ON), 0);
  EXPECT_EQ(m.kernel().line(kIrqDsp).depth, 0);
  EXPECT_EQ(VDSPGetISR(), 0u);
  const std::vector<vb::json> irq = events(vb::Ev::irq);
  ASSERT_EQ(irq.size(), 2u);
  EXPECT_EQ(irq[0]["op"], "disable");
  EXPECT_EQ(irq[0]["line"], 11);
  EXPECT_EQ(irq[1]["op"], "enable");
  EXPECT_EQ(irq[1]["line"], 11);
}

TEST_F(IoctlTest, ResolutionCommandReachesTheFollowingFramesHeaders) {
  StartRunning(StartBlock(CMOS_RES_640x480));
  EXPECT_EQ(Ioctl(CMOS_RES_320x240), 0);
  EXPECT_EQ(cmos.sVideoInfo.width, 320);
  EXPECT_EQ(cmos.sVideoInfo.height, 240);
  EXPECT_EQ(cmos.sVideoInfo.imageSize, 153600u);
  EXPECT_FALSE(stores("preview").empty());  // the capture size is reprogrammed
  clear();
  m.board.advance(300 * vb::kMs);
  const std::vector<vb::json> frames = events(vb::Ev::frame);
  ASSERT_GE(frames.size(), 3u);
  for (const vb::json &f : frames) {
    EXPECT_EQ(f["width"], 320);
    EXPECT_EQ(f["height"], 240);
    EXPECT_EQ(f["imageSize"], 153600);
  }
  EXPECT_EQ(Ioctl(CMOS_RES_160x128), 0);
  EXPECT_EQ(cmos.sVideoInfo.imageSize, 40960u);
  EXPECT_EQ(cmos.sVideoInfo.width, 160);
  EXPECT_EQ(cmos.sVideoInfo.height, 128);
  EXPECT_EQ(Ioctl(CMOS_RES_640x480), 0);
  EXPECT_EQ(cmos.sVideoInfo.imageSize, 614400u);
  EXPECT_TRUE(m.board.faults().empty());
}

TEST_F(IoctlTest, BrightnessOutOfRangeChangesNothingAndLeavesTheLoopRunning) {
  StartRunning();
  ASSERT_EQ(Ioctl(CMOS_AE_START), 0);
  const unsigned long expires = cmos.autoexp_timer.expires;
  clear();
  for (std::uint16_t level : {0, 65}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(Ioctl(CMOS_SET_BRIGHTNESS, Bright(level)), -EINVAL);
  }
  EXPECT_EQ(cmos.sVideoInfo.brightLevel, 32);
  EXPECT_EQ(cmos.fAutoExpSTART, kOn);
  EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));
  EXPECT_EQ(cmos.autoexp_timer.expires, expires);
  EXPECT_TRUE(stores().empty());
}

TEST_F(IoctlTest, BrightnessWithTheLoopOnStopsLoopAndSteppingAndAppliesTheLevel) {
  StartRunning();
  ASSERT_EQ(Ioctl(CMOS_AE_START), 0);
  ASSERT_EQ(Ioctl(CMOS_ADJEXP_STEP), 0);
  ASSERT_EQ(cmos.fAdjustExpSTART, kOn);
  clear();
  EXPECT_EQ(Ioctl(CMOS_SET_BRIGHTNESS, Bright(50)), 0);
  EXPECT_EQ(cmos.sVideoInfo.brightLevel, 50);
  EXPECT_EQ(cmos.fAutoExpSTART, kOff);
  EXPECT_FALSE(timer_pending(&cmos.autoexp_timer));
  EXPECT_EQ(cmos.fAdjustExpSTART, kOff);
  EXPECT_EQ(cmos.AdjExpLevel, 32);
  EXPECT_EQ(Seen(), Expected(50));
  // No step comes any more.
  clear();
  m.board.advance(2500 * vb::kMs);
  for (const vb::json &t : events(vb::Ev::timer)) EXPECT_NE(t["name"], "autoexp");
}

TEST_F(IoctlTest, BitRateIsStoredUncheckedAndReachesTheHeaders) {
  StartRunning();
  for (std::uint16_t rate : {0, 2000}) {
    SCOPED_TRACE(rate);
    cmos_data d{};
    d.bitRate = rate;
    EXPECT_EQ(Ioctl(CMOS_SET_BITRATE, d), 0);
    EXPECT_EQ(cmos.sVideoInfo.bitRate, rate);
    clear();
    m.board.advance(200 * vb::kMs);
    const std::vector<vb::json> frames = events(vb::Ev::frame);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()["bitRate"], rate);
  }
}

TEST_F(IoctlTest, FlickerRefusesOtherSelectorsWithTheTableUnchanged) {
  StartRunning();
  for (std::uint16_t tab : {0, 3}) {
    SCOPED_TRACE(tab);
    EXPECT_EQ(Ioctl(CMOS_SET_FLICKER, Tab(tab)), -EINVAL);
    EXPECT_EQ(Bytes(cmos.CMOS_TAB, sizeof cmos.CMOS_TAB), Bytes(CMOS_TAB60, sizeof CMOS_TAB60));
  }
  EXPECT_TRUE(stores().empty());
}

TEST_F(IoctlTest, FlickerAppliesTheUsersLevelWithTheLoopOffAndTheLoopsLevelWithItOn) {
  StartRunning(StartBlock(CMOS_RES_320x240, 23));
  EXPECT_EQ(Ioctl(CMOS_SET_FLICKER, Tab(CMOS_TAB_50HZ)), 0);
  EXPECT_EQ(Bytes(cmos.CMOS_TAB, sizeof cmos.CMOS_TAB), Bytes(CMOS_TAB50, sizeof CMOS_TAB50));
  EXPECT_EQ(Seen(), Expected(23));
  EXPECT_EQ(LastStore("ccdc", 0x08), 847);  // row 3's pixClk 102 of the 50 Hz table

  ASSERT_EQ(Ioctl(CMOS_AE_START), 0);
  cmos.sVideoInfo.aeLevel = 40;  // as a step of the loop would leave it
  clear();
  EXPECT_EQ(Ioctl(CMOS_SET_FLICKER, Tab(CMOS_TAB_60HZ)), 0);
  EXPECT_EQ(Bytes(cmos.CMOS_TAB, sizeof cmos.CMOS_TAB), Bytes(CMOS_TAB60, sizeof CMOS_TAB60));
  EXPECT_EQ(Seen(), Expected(40));
  EXPECT_EQ(cmos.fAutoExpSTART, kOn);
  EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));
  EXPECT_EQ(cmos.sVideoInfo.brightLevel, 23);
}

TEST_F(IoctlTest, FlickerOf50HzWithTheLoopOnAppliesAeLevel) {
  StartRunning(StartBlock(CMOS_RES_320x240, 20));
  ASSERT_EQ(Ioctl(CMOS_AE_START), 0);
  cmos.sVideoInfo.aeLevel = 64;
  clear();
  EXPECT_EQ(Ioctl(CMOS_SET_FLICKER, Tab(CMOS_TAB_50HZ)), 0);
  EXPECT_EQ(Seen(), Expected(64));
  EXPECT_EQ(LastStore("ccdc", 0x04), 164);  // the 50 Hz table's row 9
  EXPECT_EQ(LastStore("ccdc", 0x06), 986);
  EXPECT_EQ(cmos.sVideoInfo.frameRate, 10);
}

TEST_F(IoctlTest, StepsDownFromTheUsersLevelAndStopRestoresIt) {
  StartRunning(StartBlock(CMOS_RES_320x240, 10));
  for (std::uint16_t level : {9, 8, 7}) {
    SCOPED_TRACE(level);
    clear();
    EXPECT_EQ(Ioctl(CMOS_ADJEXP_STEP), 0);
    EXPECT_EQ(cmos.AdjExpLevel, level);
    EXPECT_EQ(cmos.fAdjustExpSTART, kOn);
    EXPECT_EQ(Seen(), Expected(level));
  }
  EXPECT_EQ(cmos.sVideoInfo.brightLevel, 10);
  clear();
  EXPECT_EQ(Ioctl(CMOS_ADJEXP_STOP), 0);
  EXPECT_EQ(cmos.fAdjustExpSTART, kOff);
  EXPECT_EQ(cmos.AdjExpLevel, 32);
  EXPECT_EQ(Seen(), Expected(10));
}

TEST_F(IoctlTest, SteppingFromLevelOneStaysAtOne) {
  StartRunning(StartBlock(CMOS_RES_320x240, 1));
  for (int i = 0; i < 2; ++i) {
    clear();
    EXPECT_EQ(Ioctl(CMOS_ADJEXP_STEP), 0);
    EXPECT_EQ(cmos.AdjExpLevel, 1);
    EXPECT_EQ(Seen(), Expected(1));
  }
}

TEST_F(IoctlTest, SteppingWithTheLoopOnAppliesNothingAndLeavesItToTheLoop) {
  StartRunning();
  ASSERT_EQ(Ioctl(CMOS_AE_START), 0);
  cmos.sVideoInfo.aeLevel = 40;
  clear();
  EXPECT_EQ(Ioctl(CMOS_ADJEXP_STEP), 0);
  EXPECT_EQ(cmos.AdjExpLevel, 39);
  EXPECT_EQ(Ioctl(CMOS_ADJEXP_STEP), 0);
  EXPECT_EQ(cmos.AdjExpLevel, 38);
  EXPECT_EQ(Ioctl(CMOS_ADJEXP_STOP), 0);
  EXPECT_EQ(cmos.AdjExpLevel, 32);
  EXPECT_TRUE(stores().empty());
}

TEST_F(IoctlTest, LoopStartWhileOnAndStopWhileOffChangeNothing) {
  StartRunning();
  ASSERT_EQ(Ioctl(CMOS_AE_START), 0);
  ASSERT_EQ(Ioctl(CMOS_ADJEXP_STEP), 0);  // stepping on, under the loop
  const unsigned long expires = cmos.autoexp_timer.expires;
  const std::uint16_t aeLevel = cmos.sVideoInfo.aeLevel;
  ASSERT_EQ(cmos.AdjExpLevel, aeLevel - 1);
  clear();
  EXPECT_EQ(Ioctl(CMOS_AE_START), 0);
  EXPECT_EQ(cmos.autoexp_timer.expires, expires);
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, aeLevel);
  EXPECT_EQ(cmos.fAdjustExpSTART, kOn);
  EXPECT_EQ(cmos.AdjExpLevel, aeLevel - 1);
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::timer).empty());

  EXPECT_EQ(Ioctl(CMOS_AE_STOP), 0);
  EXPECT_FALSE(timer_pending(&cmos.autoexp_timer));
  ASSERT_EQ(Ioctl(CMOS_ADJEXP_STEP), 0);  // stepping on, loop off
  const std::uint16_t adj = cmos.AdjExpLevel;
  clear();
  EXPECT_EQ(Ioctl(CMOS_AE_STOP), 0);
  EXPECT_EQ(cmos.fAdjustExpSTART, kOn);
  EXPECT_EQ(cmos.AdjExpLevel, adj);
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::timer).empty());
}

// Stepping started while the loop runs ends with the loop: the next step
// starts afresh one below the user's level, not from the loop's.
TEST_F(IoctlTest, LoopStopEndsSteppingStartedUnderTheLoop) {
  StartRunning(StartBlock(CMOS_RES_320x240, 20));
  ASSERT_EQ(Ioctl(CMOS_AE_START), 0);
  cmos.sVideoInfo.aeLevel = 40;  // as a step of the loop would leave it
  ASSERT_EQ(Ioctl(CMOS_ADJEXP_STEP), 0);
  ASSERT_EQ(cmos.fAdjustExpSTART, kOn);
  ASSERT_EQ(cmos.AdjExpLevel, 39);
  EXPECT_EQ(Ioctl(CMOS_AE_STOP), 0);
  EXPECT_EQ(cmos.fAutoExpSTART, kOff);
  EXPECT_EQ(cmos.fAdjustExpSTART, kOff);
  EXPECT_EQ(cmos.AdjExpLevel, 32);
  clear();
  EXPECT_EQ(Ioctl(CMOS_ADJEXP_STEP), 0);
  EXPECT_EQ(cmos.fAdjustExpSTART, kOn);
  EXPECT_EQ(cmos.AdjExpLevel, 19);
  EXPECT_EQ(Seen(), Expected(19));
  EXPECT_EQ(cmos.sVideoInfo.brightLevel, 20);
}

TEST_F(IoctlTest, LoopStopKeepsTheLoopsLastLevelOnTheSensor) {
  StartRunning(StartBlock(CMOS_RES_320x240, 20));
  ASSERT_EQ(Ioctl(CMOS_AE_START), 0);
  cmos.sVideoInfo.aeLevel = 45;
  ASSERT_EQ(CMOSLevelSetup(45), 0);  // as the loop's last step applied it
  clear();
  EXPECT_EQ(Ioctl(CMOS_AE_STOP), 0);
  EXPECT_EQ(cmos.fAutoExpSTART, kOff);
  EXPECT_TRUE(stores().empty());
  EXPECT_EQ(m.sensor_regs.reg(16), Expected(45).sensor.back());
}

TEST_F(IoctlTest, ColourCommandsTakeTheirFieldsOfTheBlock) {
  StartRunning();
  cmos_data d{};
  d.colorR = 10;
  d.colorG = 20;
  d.colorB = 40;
  ColorRegValue rgb{};
  ASSERT_EQ(CMOSCalcColorRGBRegValue(&rgb, 10, 20, 40), 0);
  EXPECT_EQ(Ioctl(CMOS_SET_COLOR_RGB, d), 0);
  EXPECT_EQ(cmos.sVideoInfo.colorR, rgb.preGainR);
  EXPECT_EQ(cmos.sVideoInfo.colorG, rgb.preGainG);
  EXPECT_EQ(cmos.sVideoInfo.colorB, rgb.preGainB);

  d = cmos_data{};
  d.colorG = 50;  // command 18 reads green only
  d.colorR = 0;
  ColorRegValue g{};
  ASSERT_EQ(CMOSCalcColorGRegValue(&g, 50), 0);
  EXPECT_EQ(Ioctl(CMOS_SET_COLOR_G, d), 0);
  EXPECT_EQ(cmos.sVideoInfo.colorG, g.preGainG);
  EXPECT_EQ(cmos.sVideoInfo.colorR, rgb.preGainR);

  d = cmos_data{};
  d.colorB = 65;
  EXPECT_EQ(Ioctl(CMOS_SET_COLOR_B, d), -EINVAL);
  d.colorR = 0;
  EXPECT_EQ(Ioctl(CMOS_SET_COLOR_R, d), -EINVAL);
}

// ---- an unreadable parameter block, command by command --------------------------------------------

// Each case runs on a board of its own from power-on: load, open, start, the
// sensor's frames and the DSP side switched off so that only the command acts,
// then a command run first with a readable block where the case needs one
// (AE stop needs the loop on), then the command under test.
struct UnreadableCase {
  unsigned int code;
  int result;                       // while running, with the block unreadable
  unsigned int before;              // 0: none
  void (*changed)(vb::Machine &m);  // what its work leaves; null: nothing
};

// What a command left behind: its result, the events it caused, the module
// record with the block blanked out, and the block.
struct Outcome {
  int result = 0;
  std::vector<vb::json> events;
  std::vector<unsigned char> record;
  cmos_data block{};
};

// The record's own bytes (a copy would not carry its padding over), with the
// block blanked out, and the timers' links too: they point into the kernel's
// timer list, which lies elsewhere on each board (pending or not is checked
// by the cases that start or stop a timer).
std::vector<unsigned char> RecordWithoutBlock() {
  std::vector<unsigned char> b(sizeof cmos);
  std::memcpy(b.data(), &cmos, sizeof cmos);
  auto blank = [&](std::size_t at, std::size_t n) {
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n),
              0);
  };
  blank(offsetof(CmosState, cmos_data), sizeof(cmos_data));
  blank(offsetof(CmosState, i2c_timer) + offsetof(timer_list, list), sizeof(list_head));
  blank(offsetof(CmosState, autoexp_timer) + offsetof(timer_list, list), sizeof(list_head));
  return b;
}

// A block no command without fields cares about, unlike the start's.
cmos_data MarkedBlock() {
  cmos_data d{};
  d.resCode = 8;
  d.brightLevel = 7;
  d.bitRate = 99;
  d.colorR = 1;
  d.colorG = 2;
  d.colorB = 3;
  d.tabSelect = 2;
  d.reserved1 = 0xA5A5;
  return d;
}

enum class Block { unreadable, readable };

class UnreadableRun {
 public:
  UnreadableRun() {
    m.board.trace().enable_all();
    m.board.trace().keep(true);
    m.place_module();
  }
  // Brings the driver up, running or started and stopped again.
  void Prepare(bool running, unsigned int before) {
    ASSERT_EQ(m.load(), 0);
    fd = m.kernel().open(CMOS_MAJOR, 0);
    ASSERT_GE(fd, 3);
    cmos_data start{};
    start.resCode = CMOS_RES_320x240;
    start.brightLevel = 32;
    start.bitRate = 512;
    start.colorR = 30;
    start.colorG = 31;
    start.colorB = 33;
    start.tabSelect = CMOS_TAB_60HZ;
    ASSERT_EQ(Ioctl(CMOS_START, start), 0);
    m.configure(vbtest::Quiet());
    m.board.advance(100 * vb::kMs);
    if (!running) {
      ASSERT_EQ(Ioctl(CMOS_STOP, cmos_data{}), 0);
    }
    if (before) {
      ASSERT_EQ(Ioctl(before, cmos_data{}), 0);
    }
  }
  Outcome Command(unsigned int code, Block block) {
    m.board.trace().clear();
    Outcome o;
    const cmos_data marked = MarkedBlock();
    o.result = block == Block::readable ? Ioctl(code, marked)
                                        : m.kernel().ioctl(fd, code, vb::UserMemory::kBadAddress);
    o.events = m.board.trace().kept();
    o.record = RecordWithoutBlock();
    o.block = cmos.cmos_data;
    return o;
  }
  int Ioctl(unsigned int code, const cmos_data &d) {
    return m.kernel().ioctl(fd, code, m.kernel().user().map(&d, sizeof d));
  }

  vb::Machine m;
  int fd = -1;
};

std::vector<unsigned char> Bytes(const cmos_data &d) {
  std::vector<unsigned char> b(sizeof d);
  std::memcpy(b.data(), &d, sizeof d);
  return b;
}

bool OnlyTheIoctlEvent(const Outcome &o, unsigned int code) {
  return o.events.size() == 1 && o.events[0]["ev"] == "ioctl" && o.events[0]["cmd"] == code &&
         o.events[0]["result"] == o.result;
}

void Stopped(vb::Machine &m) {
  EXPECT_EQ(cmos.fSTART, kOff);
  for (unsigned int line : {4u, 5u, 11u}) EXPECT_FALSE(m.kernel().line(line).requested) << line;
}
void DspOn(vb::Machine &m) { EXPECT_EQ(m.kernel().line(kIrqDsp).depth, 0); }
void DspOff(vb::Machine &m) { EXPECT_EQ(m.kernel().line(kIrqDsp).depth, 1); }
void Size640(vb::Machine &) { EXPECT_EQ(cmos.sVideoInfo.width, 640); }
void Size320(vb::Machine &) { EXPECT_EQ(cmos.sVideoInfo.height, 240); }
void Size160(vb::Machine &) { EXPECT_EQ(cmos.sVideoInfo.imageSize, 40960u); }
void LoopOn(vb::Machine &) {
  EXPECT_EQ(cmos.fAutoExpSTART, kOn);
  EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));
}
void LoopOff(vb::Machine &) {
  EXPECT_EQ(cmos.fAutoExpSTART, kOff);
  EXPECT_FALSE(timer_pending(&cmos.autoexp_timer));
}
void SteppedDown(vb::Machine &m) {
  EXPECT_EQ(cmos.fAdjustExpSTART, kOn);
  EXPECT_EQ(cmos.AdjExpLevel, 31);
  EXPECT_GT(m.sensor_regs.transactions(), 0u);
}
void SteppingOff(vb::Machine &) {
  EXPECT_EQ(cmos.fAdjustExpSTART, kOff);
  EXPECT_EQ(cmos.AdjExpLevel, 32);
}

const UnreadableCase kUnreadableCases[] = {
    {0, 0, 0, nullptr},
    {CMOS_START, -EBUSY, 0, nullptr},
    {CMOS_STOP, 0, 0, Stopped},
    {CMOS_DSP_IRQ_ON, 0, CMOS_DSP_IRQ_OFF, DspOn},
    {CMOS_DSP_IRQ_OFF, 0, 0, DspOff},
    {5, 0, 0, nullptr},
    {6, 0, 0, nullptr},
    {7, 0, 0, nullptr},
    {CMOS_RES_640x480, 0, 0, Size640},
    {CMOS_RES_320x240, 0, CMOS_RES_160x128, Size320},
    {CMOS_RES_160x128, 0, 0, Size160},
    {CMOS_SET_BRIGHTNESS, -EFAULT, 0, nullptr},
    {12, 0, 0, nullptr},
    {13, 0, 0, nullptr},
    {14, 0, 0, nullptr},
    {15, 0, 0, nullptr},
    {CMOS_SET_COLOR_RGB, -EFAULT, 0, nullptr},
    {CMOS_SET_COLOR_R, -EFAULT, 0, nullptr},
    {CMOS_SET_COLOR_G, -EFAULT, 0, nullptr},
    {CMOS_SET_COLOR_B, -EFAULT, 0, nullptr},
    {20, 0, 0, nullptr},
    {CMOS_SET_BITRATE, -EFAULT, 0, nullptr},
    {CMOS_AE_START, 0, 0, LoopOn},
    {CMOS_AE_STOP, 0, CMOS_AE_START, LoopOff},
    {CMOS_SET_FLICKER, -EFAULT, 0, nullptr},
    {CMOS_ADJEXP_STEP, 0, 0, SteppedDown},
    {CMOS_ADJEXP_STOP, 0, CMOS_ADJEXP_STEP, SteppingOff},
    {27, 0, 0, nullptr},
    {1000, 0, 0, nullptr},
};

void PrintTo(const UnreadableCase &c, std::ostream *os) { *os << "command " << c.code; }

class IoctlUnreadableBlock : public ::testing::TestWithParam<UnreadableCase> {};

// Commands that read fields of the block refuse an unreadable one with -14 and
// change nothing; every other command does its usual work, exactly as with a
// readable block, and keeps the last block. Stopped, the gate answers first.
TEST_P(IoctlUnreadableBlock, OnlyCommandsThatReadFieldsAreRefused) {
  const UnreadableCase &c = GetParam();
  {
    SCOPED_TRACE("stopped");
    UnreadableRun r;
    r.Prepare(false, 0);
    const std::vector<unsigned char> record = RecordWithoutBlock();
    const cmos_data last = cmos.cmos_data;
    const Outcome o = r.Command(c.code, Block::unreadable);
    EXPECT_EQ(o.result, c.code == CMOS_START ? -EFAULT : -1);
    EXPECT_TRUE(OnlyTheIoctlEvent(o, c.code));
    EXPECT_EQ(o.record, record);
    EXPECT_EQ(Bytes(o.block), Bytes(last));
  }
  SCOPED_TRACE("running");
  Outcome unreadable;
  std::vector<unsigned char> record;
  cmos_data last{};
  {
    UnreadableRun r;
    r.Prepare(true, c.before);
    record = RecordWithoutBlock();
    last = cmos.cmos_data;
    unreadable = r.Command(c.code, Block::unreadable);
    EXPECT_EQ(unreadable.result, c.result);
    EXPECT_EQ(Bytes(unreadable.block), Bytes(last));  // only a whole block replaces the last
    if (c.changed) {
      c.changed(r.m);
      EXPECT_FALSE(OnlyTheIoctlEvent(unreadable, c.code));
    } else {
      EXPECT_TRUE(OnlyTheIoctlEvent(unreadable, c.code));
      EXPECT_EQ(unreadable.record, record);
    }
  }
  if (c.result == -EFAULT || c.result == -EBUSY) return;
  // The same command with a readable block, on a board run the same way:
  // the same result, events and record; only the block differs.
  UnreadableRun r;
  r.Prepare(true, c.before);
  const Outcome readable = r.Command(c.code, Block::readable);
  EXPECT_EQ(readable.result, unreadable.result);
  EXPECT_EQ(readable.events, unreadable.events);
  EXPECT_EQ(readable.record, unreadable.record);
  EXPECT_EQ(Bytes(readable.block), Bytes(MarkedBlock()));
}

INSTANTIATE_TEST_SUITE_P(EveryCode, IoctlUnreadableBlock, ::testing::ValuesIn(kUnreadableCases),
                         [](const ::testing::TestParamInfo<UnreadableCase> &i) {
                           return "cmd" + std::to_string(i.param.code);
                         });

}  // namespace
