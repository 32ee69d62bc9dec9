// Colour balance: level to register values, the all-colour and single-colour
// setups, rejected levels, and a failed commit.
#include <array>

#include "tests/module/settings/settings_fixture.h"

namespace {

using settingstest::SettingsTest;
using vbtest::Stores;

std::vector<int> Fields(const ColorRegValue &r) {
  return {r.sensorR, r.sensorG, r.sensorB, r.preGainR, r.preGainG, r.preGainB};
}

// All three colours get the same level, yet the results differ because each colour has its own
// table entries: level 32 gives sensor values 0, 0, 3 and pre-gains 95, 96, 96.
TEST(ColorLevels, EachLevelGivesItsSensorValueAndPreGain) {
  struct Case {
    std::uint32_t level;
    std::vector<int> fields;  // sensor R, G, B, pre-gain R, G, B
  };
  const Case cases[] = {
      {1, {0, 0, 0, 80, 80, 80}},  {64, {12, 12, 15, 80, 80, 80}}, {40, {3, 3, 6, 96, 96, 96}},
      {12, {0, 0, 0, 86, 96, 88}},  // green entry 0, not between 10 and 9
      {11, {0, 0, 0, 85, 86, 87}}, {13, {0, 0, 0, 86, 87, 88}},    {32, {0, 0, 3, 95, 96, 96}},
      {25, {0, 0, 1, 92, 94, 96}}, {49, {7, 6, 9, 92, 92, 92}},    {59, {11, 10, 13, 81, 81, 81}},
  };
  for (const Case &c : cases) {
    ColorRegValue r{};
    ASSERT_EQ(CMOSCalcColorRGBRegValue(&r, c.level, c.level, c.level), 0) << c.level;
    EXPECT_EQ(Fields(r), c.fields) << c.level;
  }
}

TEST(ColorLevels, EachOperationFillsOnlyItsOwnColour) {
  // One record is carried through all three calls, so each later check also shows that the colours
  // filled earlier were kept. Sensor values fill one byte (0xaa when untouched) and pre-gains two
  // (0xaaaa).
  ColorRegValue r;
  std::memset(&r, 0xaa, sizeof r);
  ASSERT_EQ(CMOSCalcColorGRegValue(&r, 64), 0);
  EXPECT_EQ(Fields(r), (std::vector<int>{0xaa, 12, 0xaa, 0xaaaa, 80, 0xaaaa}));
  ASSERT_EQ(CMOSCalcColorBRegValue(&r, 40), 0);
  EXPECT_EQ(Fields(r), (std::vector<int>{0xaa, 12, 6, 0xaaaa, 80, 96}));
  ASSERT_EQ(CMOSCalcColorRRegValue(&r, 1), 0);
  EXPECT_EQ(Fields(r), (std::vector<int>{0, 12, 6, 80, 80, 96}));
}

TEST(ColorLevels, LevelsOutside1To64WriteNothing) {
  for (std::uint32_t level : {0u, 65u, 0xffffffffu}) {
    ColorRegValue r;
    std::memset(&r, 0xaa, sizeof r);
    EXPECT_EQ(CMOSCalcColorRRegValue(&r, level), -22);
    EXPECT_EQ(CMOSCalcColorGRegValue(&r, level), -22);
    EXPECT_EQ(CMOSCalcColorBRegValue(&r, level), -22);
    EXPECT_EQ(Fields(r), (std::vector<int>{0xaa, 0xaa, 0xaa, 0xaaaa, 0xaaaa, 0xaaaa})) << level;
  }
}

class ColorTest : public SettingsTest {
 protected:
  // What a start with levels 32, 32, 32 leaves in the colour fields.
  void AfterStart() {
    // At this point the fields hold pre-gains, not levels. The single-colour setups take the two
    // colours they do not change from here.
    cmos.sVideoInfo.colorR = 95;
    cmos.sVideoInfo.colorG = 96;
    cmos.sVideoInfo.colorB = 96;
  }
  std::vector<int> ColourFields() const {
    return {cmos.sVideoInfo.colorR, cmos.sVideoInfo.colorG, cmos.sVideoInfo.colorB};
  }
};

TEST_F(ColorTest, RGBSetupCommitsThenStoresAndProgramsThePreGains) {
  // The order is red, green, blue, while SYS runs the other way: SYS[7] is blue, SYS[8] green and
  // SYS[9] red. Hence blue's sensor value 3 is the one to watch for in SYS[7].
  const std::uint16_t levels[3] = {32, 32, 32};
  WatchCommitUnit([] { return cmos.SYS[7] == 3; });
  ASSERT_EQ(CMOSColorRGBSetup(levels), 0);
  EXPECT_EQ(Sys({7, 8, 9}), (std::vector<int>{3, 0, 0}));
  EXPECT_EQ(ColourFields(), (std::vector<int>{95, 96, 96}));
  // Both registers carry green in the high byte, with blue low in 0x1a and red low in 0x1c: 96 and
  // 95 make 0x605f.
  EXPECT_EQ(stores(), (Stores{{"preview", 0x1a, 0x6060}, {"preview", 0x1c, 0x605f}}));
  EXPECT_EQ(events(vb::Ev::i2c).size(), 47u);
  ExpectOneCommitUnit();
}

// Every single-colour setup writes both registers, with the unchanged colours filled in from
// sVideoInfo. Green sits in both, so level 64 with pre-gain 80 (0x50) changes 0x6060 to 0x5060 and
// 0x605f to 0x505f.
TEST_F(ColorTest, SingleColourSetupsKeepTheOtherColoursPreGains) {
  struct Case {
    char colour;
    std::uint16_t level;
    int sysIndex, sysValue;
    std::vector<int> fields;
    int gb, gr;
  };
  const Case cases[] = {
      {'R', 40, 9, 3, {96, 96, 96}, 0x6060, 0x6060},
      {'G', 12, 8, 0, {95, 96, 96}, 0x6060, 0x605f},
      {'B', 50, 7, 10, {95, 96, 94}, 0x605e, 0x605f},
      {'G', 64, 8, 12, {95, 80, 96}, 0x5060, 0x505f},
  };
  for (const Case &c : cases) {
    AfterStart();
    // 0xee is not an expected sensor value, so a setup that touched another colour's SYS byte
    // would be seen.
    std::memset(cmos.SYS + 7, 0xee, 3);
    clear();
    const int result = c.colour == 'R'   ? CMOSColorRSetup(c.level)
                       : c.colour == 'G' ? CMOSColorGSetup(c.level)
                                         : CMOSColorBSetup(c.level);
    ASSERT_EQ(result, 0) << c.colour << c.level;
    for (int i = 7; i <= 9; ++i)
      EXPECT_EQ(cmos.SYS[i], i == c.sysIndex ? c.sysValue : 0xee) << c.colour << c.level << " SYS " << i;
    EXPECT_EQ(ColourFields(), c.fields) << c.colour << c.level;
    EXPECT_EQ(stores(), (Stores{{"preview", 0x1a, c.gb}, {"preview", 0x1c, c.gr}})) << c.colour << c.level;
  }
}

// 0x15f counts as 0x5f (95) and 0x260 as 0x60 (96). Without the cut to one byte, the extra bit of
// red would spill into green's half of the register.
TEST_F(ColorTest, TheOtherColoursCountByTheLowByteOfTheirFields) {
  cmos.sVideoInfo.colorR = 0x15f;
  cmos.sVideoInfo.colorG = 0x260;
  ASSERT_EQ(CMOSColorBSetup(40), 0);
  EXPECT_EQ(stores(), (Stores{{"preview", 0x1a, 0x6060}, {"preview", 0x1c, 0x605f}}));
  EXPECT_EQ(cmos.sVideoInfo.colorB, 96);
}

TEST_F(ColorTest, RejectedLevelsChangeNoSysByteRegisterOrField) {
  AfterStart();
  const std::vector<unsigned char> before = StateBytes();
  // Each array has one bad level behind at least one good one. All three levels must therefore be
  // checked before the first SYS byte is stored, or the good colours would be left half applied.
  const std::uint16_t greenBad[3] = {32, 0, 32};  // red is not applied either
  const std::uint16_t blueBad[3] = {1, 1, 65};
  EXPECT_EQ(CMOSColorRGBSetup(greenBad), -22);
  EXPECT_EQ(CMOSColorRGBSetup(blueBad), -22);
  for (std::uint16_t level : {0, 65}) {
    EXPECT_EQ(CMOSColorRSetup(level), -22);
    EXPECT_EQ(CMOSColorGSetup(level), -22);
    EXPECT_EQ(CMOSColorBSetup(level), -22);
  }
  EXPECT_EQ(StateBytes(), before);
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(events(vb::Ev::i2c).empty());
  EXPECT_TRUE(printks().empty());
}

class ColorCommitFailureTest : public settingstest::FailingSensorTest {
 protected:
  void SetUp() override {
    cmos.sVideoInfo.colorR = 95;
    cmos.sVideoInfo.colorG = 96;
    cmos.sVideoInfo.colorB = 96;
    // The registers are given the values that match the fields: green 96 over blue 96, and green
    // 96 over red 95. Pokes leave no store in the trace, so ExpectGainsOld can still ask for an
    // empty list.
    m.blocks.preview().poke(0x1a, 0x6060);
    m.blocks.preview().poke(0x1c, 0x605f);
  }
  void ExpectGainsOld() {
    // The colour setups update these fields only after a good commit, so fields and registers keep
    // agreeing with each other when the sensor fails. SYS alone runs ahead.
    EXPECT_EQ((std::vector<int>{cmos.sVideoInfo.colorR, cmos.sVideoInfo.colorG, cmos.sVideoInfo.colorB}),
              (std::vector<int>{95, 96, 96}));
    EXPECT_TRUE(stores().empty());
    EXPECT_EQ(m.blocks.preview().peek(0x1a), 0x6060);
    EXPECT_EQ(m.blocks.preview().peek(0x1c), 0x605f);
  }
};

TEST_F(ColorCommitFailureTest, SingleColourKeepsTheNewSysValueAndTheOldGains) {
  WatchCommitUnit([] { return cmos.SYS[7] == 10; });
  EXPECT_EQ(CMOSColorBSetup(50), -1);
  EXPECT_EQ(cmos.SYS[7], 10);
  ExpectGainsOld();
  EXPECT_EQ(printks(), (std::vector<std::string>{"cmos: Init CMOS Sensor failure"}));
  ExpectOneCommitUnit();
}

TEST_F(ColorCommitFailureTest, AllColoursKeepTheNewSysValuesAndTheOldGains) {
  const std::uint16_t levels[3] = {64, 40, 1};
  EXPECT_EQ(CMOSColorRGBSetup(levels), -1);
  // Red 64 gives 12 in SYS[9], green 40 gives 3 in SYS[8] and blue 1 gives 0 in SYS[7]. Three
  // different levels would reveal swapped colours.
  EXPECT_EQ(Sys({7, 8, 9}), (std::vector<int>{0, 3, 12}));
  ExpectGainsOld();
}

}  // namespace
