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

TEST_F(IoctlTest, RefusedAddressGivesEfaultAndChangesNothing) {
  StartRunning();
  const auto info = VideoInfoBytes();
  const auto last = BlockBytes();
  cmos_data d{};
  d.bitRate = 999;
  d.brightLevel = 7;
  // Wholly unreadable, and readable for only the first half of the block.
  const unsigned long shortBlock = m.kernel().user().map(&d, 10);
  for (unsigned int code : {0u + CMOS_SET_BITRATE, 0u + CMOS_SET_BRIGHTNESS, 0u + CMOS_STOP, 5u}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(IoctlBadAddress(code), -EFAULT);
    EXPECT_EQ(m.kernel().ioctl(fd, code, shortBlock), -EFAULT);
  }
  EXPECT_EQ(VideoInfoBytes(), info);
  EXPECT_EQ(BlockBytes(), last);
  EXPECT_EQ(cmos.fSTART, kOn);
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::irq).empty());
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

}  // namespace
