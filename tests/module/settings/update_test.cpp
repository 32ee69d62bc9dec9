// The full settings update of a capture start: one commit for brightness and
// colour, the preview gains, the row's timing, and the header settings.
#include <cstring>

#include "board/pool_services.h"
#include "capture/capture.h"
#include "tests/module/settings/settings_fixture.h"

namespace {

using vbtest::Stores;

class UpdateTest : public settingstest::SettingsTest {
 protected:
  explicit UpdateTest(const vb::BoardSettings &s = {}) : SettingsTest(s) {
    CMOSCopyExpTab(CMOS_TAB60);
    // As the start leaves it: levels recorded, the first buffer current.
    VideoInfo &v = cmos.sVideoInfo;
    v.width = 640;
    v.height = 480;
    v.imageSize = 614400;
    v.brightLevel = 64;
    // CMOSRegisterUpdate reads these fields as levels and replaces them with pre-gains, so 32, 32,
    // 32 becomes 95, 96, 96. They must be set again before each further update.
    v.colorR = v.colorG = v.colorB = 32;
    v.bitRate = 512;
    // The pattern goes into the memory of the first buffer before it becomes current, so header
    // fields that the update does not write can be told apart from those it does.
    std::memset(m.board.memory().frame_mem(), 0xab, 32);
    cmos.pCurFrame = static_cast<FrameHeader *>(sys_GetFreeFrame());
    clear();
  }
  // The untouched header, byte for byte. A test sets the fields it expects to be written and
  // compares the whole record.
  static FrameHeader Filled() {
    FrameHeader h;
    std::memset(&h, 0xab, sizeof h);
    return h;
  }
};

TEST_F(UpdateTest, LevelSixtyFourWithMiddleColoursAppliesEverythingInOnePass) {
  ASSERT_EQ(CMOSRegisterUpdate(), 0);

  EXPECT_EQ(Sys({3, 4, 5, 13, 14, 15, 16}), (std::vector<int>{74, 19, 47, 37, 1, 0, 22}));
  EXPECT_EQ(Sys({7, 8, 9}), (std::vector<int>{3, 0, 0}));
  EXPECT_EQ(Sys({2, 12}), (std::vector<int>{4, 4}));
  // One commit of the whole image, carrying the new bytes.
  const auto tx = events(vb::Ev::i2c);
  ASSERT_EQ(tx.size(), 47u);
  for (int i = 2; i <= 24; ++i) {
    // The transfers are one for register 0x11 and then 23 pairs, 47 in all. Register i is
    // therefore at index 2i - 3: register 2 at 1 and register 24 at 45, with the last 0x11 at 46.
    EXPECT_EQ(tx[static_cast<std::size_t>(2 * i - 3)]["reg"], i);
    EXPECT_EQ(tx[static_cast<std::size_t>(2 * i - 3)]["data"], vb::json::array({cmos.SYS[i]}));
  }
  // Global gain, pre-gains (green high, blue / red low), then the row's timing.
  EXPECT_EQ(stores(), (Stores{{"preview", 0x18, 672},
                              {"preview", 0x1a, (96 << 8) | 96},
                              {"preview", 0x1c, (96 << 8) | 95},
                              {"ccdc", 0x04, 140},
                              {"ccdc", 0x06, 778},
                              {"ccdc", 0x08, 795},
                              {"ccdc", 0x0a, 632},
                              {"ccdc", 0x0c, 148},
                              {"ccdc", 0x0e, 643},
                              {"ccdc", 0x10, 779},
                              {"ccdc", 0x12, 779},
                              {"ccdc", 0x14, 483},
                              {"ccdc", 0x36, 240},
                              {"ccdc", 0x38, 480},
                              {"preview", 0x0c, 156},
                              {"preview", 0x0e, 640}}));
  // The commit comes before the first register store.
  const auto &all = m.board.trace().kept();
  // all.size() means that no register store has been found yet, so only the first one is kept,
  // while last_i2c moves on with each transfer.
  std::size_t last_i2c = 0, first_reg = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i]["ev"] == "i2c") last_i2c = i;
    if (all[i]["ev"] == "reg" && first_reg == all.size()) first_reg = i;
  }
  EXPECT_LT(last_i2c, first_reg);

  const VideoInfo &v = cmos.sVideoInfo;
  EXPECT_EQ((std::vector<int>{v.colorR, v.colorG, v.colorB}), (std::vector<int>{95, 96, 96}));
  EXPECT_EQ(v.frameRate, 12);
  EXPECT_EQ(v.headerSize, 32);
  FrameHeader want = Filled();
  // Only these three fields are written. All other bytes of the header must still hold the fill
  // pattern.
  want.frameRate = 12;
  want.bitRate = 512;
  want.headerSize = 32;
  EXPECT_EQ(std::memcmp(cmos.pCurFrame, &want, sizeof want), 0);
  EXPECT_EQ(cmos.fCommitSTART, kOff);
}

// The timing is the level application's own, row 0 included.
TEST_F(UpdateTest, TimingStoresAreThoseOfThePixelClockSetUp) {
  for (std::uint16_t level : {1, 5, 6, 33, 64}) {
    cmos.sVideoInfo.brightLevel = level;
    // The update before left pre-gains such as 95 here, which lie outside the levels 1 to 64, so
    // the next round needs fresh levels.
    cmos.sVideoInfo.colorR = cmos.sVideoInfo.colorG = cmos.sVideoInfo.colorB = 32;
    clear();
    ASSERT_EQ(CMOSRegisterUpdate(), 0) << level;
    Stores update = stores();
    ASSERT_EQ(update.size(), 16u) << level;
    // Of the 16 stores the first three are the global gain and the two pre-gain registers, which
    // leaves the 13 that CMOSPixClkSetup makes on its own.
    update.erase(update.begin(), update.begin() + 3);  // the gains
    clear();
    ASSERT_EQ(CMOSPixClkSetup(level), 0);
    EXPECT_EQ(update, stores()) << level;
  }
}

TEST_F(UpdateTest, ColourLevelZeroChangesNothingButTheFrameRate) {
  // The brightness level is still good, so its step runs first and records frame rate 12 before
  // green is refused. The new sensor bytes are not in SYS at that point, which the state
  // comparison shows.
  cmos.sVideoInfo.colorG = 0;
  auto before = StateBytes();
  const FrameHeader header = *cmos.pCurFrame;
  EXPECT_EQ(CMOSRegisterUpdate(), -EINVAL);
  EXPECT_TRUE(events(vb::Ev::i2c).empty());
  EXPECT_TRUE(stores().empty());
  EXPECT_EQ(cmos.sVideoInfo.frameRate, 12);
  cmos.sVideoInfo.frameRate = 0;  // the one change
  EXPECT_EQ(StateBytes(), before);
  EXPECT_EQ(std::memcmp(cmos.pCurFrame, &header, sizeof header), 0);
}

TEST_F(UpdateTest, BrightnessOutOfRangeChangesNothing) {
  for (std::uint16_t level : {0, 65}) {
    cmos.sVideoInfo.brightLevel = level;
    // The bad level is part of the saved state. Unlike a bad colour, it is refused before even the
    // frame rate is written.
    auto before = StateBytes();
    EXPECT_EQ(CMOSRegisterUpdate(), -EINVAL) << level;
    EXPECT_EQ(StateBytes(), before) << level;
  }
  EXPECT_TRUE(events(vb::Ev::i2c).empty());
  EXPECT_TRUE(stores().empty());
}

class UpdateFailingSensorTest : public UpdateTest {
 protected:
  // It is static because its result is passed to the base constructor, before this object's own
  // members exist. Unlike FailingSensorTest, this fixture leaves fCMOSRetry and the call cost as
  // they are.
  static vb::BoardSettings NeverAck() {
    vb::BoardSettings s;
    s.sensor.mode = vb::SensorAckSetting::Mode::never;
    return s;
  }
  UpdateFailingSensorTest() : UpdateTest(NeverAck()) {}
};

TEST_F(UpdateFailingSensorTest, FailedCommitKeepsTheNewBytesAndWritesNoRegisterOrHeader) {
  const FrameHeader header = *cmos.pCurFrame;
  EXPECT_EQ(CMOSRegisterUpdate(), -1);
  EXPECT_EQ(Sys({3, 4, 5, 7, 8, 9, 16}), (std::vector<int>{74, 19, 47, 3, 0, 0, 22}));
  // Here the colour fields take their pre-gains before the commit, whereas CMOSColorRGBSetup
  // changes them only after a good one. After a failure the levels are gone, so a caller that
  // tries again has to set them first.
  EXPECT_EQ((std::vector<int>{cmos.sVideoInfo.colorR, cmos.sVideoInfo.colorG, cmos.sVideoInfo.colorB}),
            (std::vector<int>{95, 96, 96}));
  EXPECT_TRUE(stores().empty());
  EXPECT_EQ(std::memcmp(cmos.pCurFrame, &header, sizeof header), 0);
  // The header settings belong to the part after the commit, so headerSize stays 0 and does not
  // become 32.
  EXPECT_EQ(cmos.sVideoInfo.headerSize, 0);
  EXPECT_EQ(cmos.fCommitSTART, kOff);
}

}  // namespace
