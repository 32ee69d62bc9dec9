// Brightness and sensor timing: the thirteen timing stores, the sensor bytes
// and global gain per level for both mains tables, range checks, rejected
// levels, and a failed commit.
#include "frontend/frontend.h"
#include "tests/module/settings/settings_fixture.h"

namespace {

using settingstest::SettingsTest;
using vbtest::Store;
using vbtest::Stores;

class BrightnessTest : public SettingsTest {
 protected:
  // Level set-ups read the working table in cmos.CMOS_TAB, so a table has to be copied in before a
  // test body runs. Cases for 50 Hz copy CMOS_TAB50 over this one.
  BrightnessTest() { CMOSCopyExpTab(CMOS_TAB60); }

  // The value of one ccdc register among the stores since the last clear.
  int CcdcStored(int off) const {
    // -1 marks a register that was not stored, a value no test here expects. The loop does not
    // stop at a match, so the last of several stores wins. A test that makes more than one set-up
    // must clear first, or a store from an earlier case could answer for a missing one.
    int v = -1;
    for (const Store &s : stores("ccdc"))
      if (std::get<1>(s) == off) v = std::get<2>(s);
    return v;
  }
};

TEST_F(BrightnessTest, PixClkSetupWritesTheThirteenTimingStoresInOrder) {
  // From pixClk 74 come 0x04 = 2 x 74 - 8 = 140 and 0x0c = 2 x 74 = 148. From 1263 lines come 0x06
  // = 1263 - 485 = 778 and 0x0a = 632, half the lines rounded up. 0x08 is the line length of the
  // row before: 643 + 2 x 76 = 795.
  ASSERT_EQ(CMOSPixClkSetup(64), 0);  // row 9: pixClk 74, 1263 lines; row 8: pixClk 76
  EXPECT_EQ(stores(), (Stores{{"ccdc", 0x04, 140},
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
  EXPECT_TRUE(printks().empty());
}

TEST_F(BrightnessTest, Registers0x10And0x12FollowTwoSeparateReadBacksOf0x06) {
  int reads = 0;
  // The hook makes every read differ: the stored 778 reads as 878 the first time and 978 the
  // second. Reading once and reusing the result, or using the computed 778 directly, would give
  // other values in 0x10 and 0x12.
  m.blocks.ccdc().on_read(
      0x06, [&reads](std::uint16_t stored) { return static_cast<std::uint16_t>(stored + 100 * ++reads); });
  ASSERT_EQ(CMOSPixClkSetup(64), 0);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(CcdcStored(0x10), 778 + 100 + 1);
  EXPECT_EQ(CcdcStored(0x12), 778 + 200 + 1);

  // Each read comes right before the store it feeds.
  std::vector<std::string> order;
  for (const vb::json &e : m.board.trace().kept()) {
    // Offsets are written in decimal, so w14, w16 and w18 are stores to 0x0e, 0x10 and 0x12, and
    // r6 is a read of 0x06. Reads are taken from all blocks, so an extra read elsewhere would show
    // up too.
    if (e["ev"] == "reg_read") order.push_back("r" + std::to_string(e["off"].get<int>()));
    if (e["ev"] == "reg" && e["block"] == "ccdc" && e["off"].get<int>() >= 0x0e &&
        e["off"].get<int>() <= 0x12)
      order.push_back("w" + std::to_string(e["off"].get<int>()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"w14", "r6", "w16", "r6", "w18"}));
}

struct TimingCase {
  bool mains50;
  std::uint16_t level;
  int c04, c06, c08, c0a;
};

TEST_F(BrightnessTest, TimingFollowsTheLevelsRowInEitherTable) {
  const TimingCase cases[] = {
      {false, 64, 140, 778, 795, 632},
      {false, 33, 140, 273, 771, 379},  // row 5; 0x08 from row 4's pixClk 64
      {true, 23, 148, 266, 847, 376},   // row 4; 0x08 from row 3's pixClk 102
      {true, 64, 164, 986, 799, 736},
      // Row 0 has no preceding row: 0x08 takes row 0's own line length.
      {false, 1, 132, 0, 783, 243},
      {false, 5, 132, 0, 783, 243},
      {true, 1, 124, 0, 775, 243},
  };
  for (const TimingCase &c : cases) {
    CMOSCopyExpTab(c.mains50 ? CMOS_TAB50 : CMOS_TAB60);
    // CcdcStored and the count of 13 look at everything since the last clear, so each case needs
    // an empty trace.
    clear();
    ASSERT_EQ(CMOSPixClkSetup(c.level), 0);
    const std::string what = (c.mains50 ? "50 Hz level " : "60 Hz level ") + std::to_string(c.level);
    ASSERT_EQ(stores().size(), 13u) << what;
    EXPECT_EQ(CcdcStored(0x04), c.c04) << what;
    EXPECT_EQ(CcdcStored(0x06), c.c06) << what;
    EXPECT_EQ(CcdcStored(0x08), c.c08) << what;
    EXPECT_EQ(CcdcStored(0x0a), c.c0a) << what;
    EXPECT_EQ(CcdcStored(0x0c), c.c04 + 8) << what;
    EXPECT_EQ(CcdcStored(0x10), c.c06 + 1) << what;
    // Eleven ccdc stores come first, so index 11 is the first preview store. It is picked by
    // position because CcdcStored skips the preview block, which has its own offset 0x0c. The
    // value is 2 x pixClk + 8, for example 156 for pixClk 74.
    EXPECT_EQ(stores()[11], (Store{"preview", 0x0c, c.c04 + 16})) << what;
  }
}

// reg3 is pixClk. reg4 and reg5 split the frame lines by 64: 1263 = 19 x 64 + 47. reg14 and reg15
// are the shutter's low bit and its half, so 0 and 179 mean 358. At level 64 the gain is 192 + 20
// x 24 = 672, where 20 is the level's globalGainStep.
TEST_F(BrightnessTest, LevelsGiveTheirSensorBytesGainAndFrameRate) {
  struct Case {
    bool mains50;
    std::uint16_t level;
    std::vector<int> regs;  // reg2, 3, 4, 5, 12, 13, 14, 15, 16
    int gain, frameRate;
  };
  const Case cases[] = {
      {false, 64, {4, 74, 19, 47, 4, 37, 1, 0, 22}, 672, 12},
      {false, 33, {4, 74, 11, 54, 4, 47, 1, 0, 11}, 384, 20},
      {false, 1, {4, 70, 7, 37, 4, 53, 0, 179, 8}, 192, 31},
      {false, 2, {4, 70, 7, 37, 4, 53, 0, 179, 10}, 192, 31},
      {false, 3, {4, 70, 7, 37, 4, 53, 0, 179, 12}, 192, 31},
      {false, 4, {4, 70, 7, 37, 4, 53, 0, 179, 12}, 216, 31},
      {false, 5, {4, 70, 7, 37, 4, 53, 0, 179, 13}, 216, 31},
      {true, 23, {4, 78, 11, 47, 4, 161, 1, 0, 9}, 336, 20},
      {true, 64, {4, 86, 22, 63, 4, 41, 1, 0, 22}, 672, 10},
  };
  for (const Case &c : cases) {
    CMOSCopyExpTab(c.mains50 ? CMOS_TAB50 : CMOS_TAB60);
    clear();
    ExpTimeRegValue r{};
    ASSERT_EQ(CMOSBrightnessRegSetup(&r, c.level), 0) << c.level;
    EXPECT_EQ((std::vector<int>{r.reg2, r.reg3, r.reg4, r.reg5, r.reg12, r.reg13, r.reg14, r.reg15, r.reg16}),
              c.regs)
        << (c.mains50 ? "50 Hz level " : "60 Hz level ") << c.level;
    EXPECT_EQ(r.globalGain, c.gain) << c.level;
    // The frame rate goes straight into the shared state even though this call otherwise only
    // fills the caller's record and stores no register.
    EXPECT_EQ(cmos.sVideoInfo.frameRate, c.frameRate) << c.level;
    EXPECT_TRUE(stores().empty());

    // The setup stores the same bytes into SYS and programs the same gain.
    cmos.sVideoInfo.frameRate = 0;
    clear();
    ASSERT_EQ(CMOSBrightnessSetup(c.level), 0) << c.level;
    EXPECT_EQ(Sys({2, 3, 4, 5, 12, 13, 14, 15, 16}), c.regs) << c.level;
    EXPECT_EQ(stores(), (Stores{{"preview", 0x18, c.gain}})) << c.level;
    EXPECT_EQ(cmos.sVideoInfo.frameRate, c.frameRate) << c.level;
  }
}

// The accepted ranges, ends included, are pixClk 64 to 256, frameLines 485 to 4695, shutter 1 to
// 485 and reg13 12 to 161. With an unsigned difference one comparison covers both ends: -1 - 64
// wraps to 4294967231, far above the allowed span of 192.
TEST(ExpTimeRegValueRanges, EachRowValueIsTestedByUnsignedDifference) {
  struct Case {
    std::int32_t pixClk, frameLines, shutter, reg13;
    int result;
  };
  const Case cases[] = {
      {64, 485, 1, 12, 0},    {256, 4695, 485, 161, 0}, {63, 485, 1, 12, -22},
      {257, 485, 1, 12, -22}, {-1, 485, 1, 12, -22},    {INT32_MIN, 485, 1, 12, -22},
      {64, 484, 1, 12, -22},  {64, 4696, 1, 12, -22},   {64, -485, 1, 12, -22},
      {64, 485, 0, 12, -22},  {64, 485, 486, 12, -22},  {64, 485, -1, 12, -22},
      {64, 485, 1, 11, -22},  {64, 485, 1, 162, -22},   {64, 485, 1, INT32_MAX, -22},
  };
  for (const Case &c : cases) {
    ExpTimeRegValue r;
    // The fill pattern covers the whole record, so the byte comparison below catches a write to
    // any field before a value was refused.
    std::memset(&r, 0xaa, sizeof r);
    EXPECT_EQ(CMOSCalcExpTimeRegValue(&r, c.pixClk, c.frameLines, c.shutter, c.reg13, 1), c.result)
        << c.pixClk << " " << c.frameLines << " " << c.shutter << " " << c.reg13;
    if (c.result != 0) {
      ExpTimeRegValue untouched;
      std::memset(&untouched, 0xaa, sizeof untouched);
      EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0) << "record changed";
    }
  }
}

TEST(ExpTimeRegValueRanges, ABadLevelLeavesTheExposureBytesFilledAndTheGainsNot) {
  ExpTimeRegValue r;
  std::memset(&r, 0xaa, sizeof r);
  // The row values pass and are written before the level is looked at, so a caller must not use
  // the record after -22. Here 4695 = 73 x 64 + 23 and 485 = 2 x 242 + 1.
  EXPECT_EQ(CMOSCalcExpTimeRegValue(&r, 256, 4695, 485, 161, 65), -22);
  EXPECT_EQ((std::vector<int>{r.reg3, r.reg4, r.reg5, r.reg13, r.reg14, r.reg15}),
            (std::vector<int>{0, 73, 23, 161, 1, 242}));  // pixClk 256 keeps its low 8 bits
  EXPECT_EQ((std::vector<int>{r.reg2, r.reg12, r.reg16, r.globalGain}),
            (std::vector<int>{0xaa, 0xaa, 0xaa, 0xaaaa}));
  EXPECT_EQ(CMOSCalcExpTimeRegValue(&r, 256, 4695, 485, 161, 0), -22);
  EXPECT_EQ(r.reg16, 0xaa);
}

TEST_F(BrightnessTest, BrightnessSetupStoresSysCommitsAndSetsTheGlobalGain) {
  WatchCommitUnit([] { return cmos.SYS[16] == 22; });
  ASSERT_EQ(CMOSBrightnessSetup(64), 0);
  EXPECT_EQ(Sys({2, 3, 4, 5}), (std::vector<int>{4, 74, 19, 47}));
  EXPECT_EQ(Sys({12, 13, 14, 15, 16}), (std::vector<int>{4, 37, 1, 0, 22}));
  EXPECT_EQ(cmos.sVideoInfo.frameRate, 12);
  EXPECT_EQ(stores(), (Stores{{"preview", 0x18, 672}}));
  // One whole commit: register 0x11 first, then 2..24 each followed by 0x11.
  EXPECT_EQ(events(vb::Ev::i2c).size(), 47u);
  EXPECT_TRUE(printks().empty());
  ExpectOneCommitUnit();
}

TEST_F(BrightnessTest, RejectedLevelsChangeNothing) {
  // These are the values just outside 1 to 64 and the largest the parameter type can hold. The
  // state comparison also covers frameRate, so the level must be refused before that is written.
  for (std::uint16_t level : {0, 65, 65535}) {
    const std::vector<unsigned char> before = StateBytes();
    EXPECT_EQ(CMOSBrightnessSetup(level), -22) << level;
    EXPECT_EQ(CMOSPixClkSetup(level), -22) << level;
    ExpTimeRegValue r{};
    EXPECT_EQ(CMOSBrightnessRegSetup(&r, level), -22) << level;
    EXPECT_EQ(StateBytes(), before) << level;
  }
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::i2c).empty());
  EXPECT_TRUE(printks().empty());
}

TEST_F(BrightnessTest, RejectedRowValuesAreReportedOnceAndChangeNothing) {
  // Only the working copy is altered, not the constant table. Level 64 uses row 9, and a shutter
  // of 0 is just below the accepted range. The state is saved after this change so that the change
  // itself does not count as a difference.
  cmos.CMOS_TAB[9].shutter = 0;
  const std::vector<unsigned char> before = StateBytes();
  EXPECT_EQ(CMOSBrightnessSetup(64), -22);
  EXPECT_EQ(StateBytes(), before);
  EXPECT_EQ(printks(), (std::vector<std::string>{"Invalid parameters for calculating exposure time."}));
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::i2c).empty());

  // The timing set-up does not check the row.
  clear();
  // The timing stores come from pixClk and frameLines, so the bad shutter has no effect on them.
  EXPECT_EQ(CMOSPixClkSetup(64), 0);
  EXPECT_EQ(stores().size(), 13u);
  EXPECT_TRUE(printks().empty());
}

class BrightnessCommitFailureTest : public settingstest::FailingSensorTest {
 protected:
  BrightnessCommitFailureTest() { CMOSCopyExpTab(CMOS_TAB60); }
};

TEST_F(BrightnessCommitFailureTest, SysKeepsTheNewBytesAndTheGlobalGainItsOldValue) {
  // A poke is not recorded as a store, so the empty store list below still proves that the set-up
  // wrote nothing. 192 differs from level 64's 672, which would show if the gain were programmed
  // after the failed commit.
  m.blocks.preview().poke(0x18, 192);
  WatchCommitUnit([] { return cmos.SYS[16] == 22; });
  // A bus failure gives -1, while a refused level or row gives -22. Only after -1 have the SYS
  // bytes and the frame rate already changed, because both are written before the commit and the
  // gain register after it.
  EXPECT_EQ(CMOSBrightnessSetup(64), -1);
  EXPECT_EQ(Sys({2, 3, 4, 5, 12, 13, 14, 15, 16}), (std::vector<int>{4, 74, 19, 47, 4, 37, 1, 0, 22}));
  EXPECT_EQ(cmos.sVideoInfo.frameRate, 12);
  EXPECT_TRUE(stores().empty());
  EXPECT_EQ(m.blocks.preview().peek(0x18), 192);
  // Only the bus layer reports the failure.
  EXPECT_EQ(printks(), (std::vector<std::string>{"cmos: Init CMOS Sensor failure"}));
  ExpectOneCommitUnit();
}

}  // namespace
