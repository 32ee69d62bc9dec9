// A level application is one commit unit from its first timing store to its
// global gain, so an exposure step can never mix its level into a command's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/state.h"
#include "sensor/sensor.h"
#include "settings/settings.h"
#include "tests/module/settings/settings_fixture.h"

namespace {

class LevelUnitTest : public settingstest::SettingsTest {
 protected:
  LevelUnitTest() { CMOSCopyExpTab(CMOS_TAB60); }
};

TEST_F(LevelUnitTest, UnitsNestAndOnlyTheOutermostEndReleases) {
  EXPECT_EQ(cmos.fCommitSTART, kOff);
  CMOSCommitBegin();
  CMOSCommitBegin();
  EXPECT_EQ(cmos.fCommitSTART, kOn);
  CMOSCommitEnd();
  EXPECT_TRUE(CMOSCommitBusy());
  EXPECT_EQ(cmos.fCommitSTART, kOn);
  CMOSCommitEnd();
  EXPECT_FALSE(CMOSCommitBusy());
  EXPECT_EQ(cmos.fCommitSTART, kOff);
}

TEST_F(LevelUnitTest, EveryStoreOfALevelApplicationIsInsideOneUnit) {
  std::vector<std::pair<std::string, bool>> seen;  // (block, unit held) per store
  m.board.trace().set_sink([&](const vb::json &e) {
    if (e["ev"] == "reg") seen.emplace_back(e["block"].get<std::string>(), CMOSCommitBusy());
  });
  ASSERT_EQ(CMOSLevelSetup(64), 0);
  // Thirteen timing stores, then the global gain after the commit.
  ASSERT_EQ(seen.size(), 14u);
  for (const auto &[block, held] : seen) EXPECT_TRUE(held) << block;
  EXPECT_EQ(seen.back().first, "preview");
  EXPECT_FALSE(CMOSCommitBusy());
  EXPECT_EQ(cmos.fCommitSTART, kOff);
}

TEST_F(LevelUnitTest, ARefusedLevelReleasesTheUnit) {
  EXPECT_EQ(CMOSLevelSetup(0), -EINVAL);
  EXPECT_FALSE(CMOSCommitBusy());
  EXPECT_EQ(cmos.commitDepth, 0);
}

// Every operation that holds a commit unit releases it on each way out: here
// the way out of a commit the sensor does not acknowledge.
class UnitReleaseTest : public settingstest::SettingsTest {
 protected:
  static vb::BoardSettings Deaf() {
    vb::BoardSettings s = vbtest::Quiet();
    s.sensor.mode = vb::SensorAckSetting::Mode::never;
    return s;
  }
  UnitReleaseTest() : SettingsTest(Deaf()) {
    CMOSCopyExpTab(CMOS_TAB60);
    VideoInfo &v = cmos.sVideoInfo;
    v.brightLevel = 64;
    v.colorR = v.colorG = v.colorB = 32;
    cmos.fCMOSRetry = 3;  // the next time-out fails the link
    // Each failed acknowledge polls for 50 jiffies: coarser calls keep the polls few.
    m.board.call_cost = 10 * vb::kUs;
  }
};

TEST_F(UnitReleaseTest, AFailedCommitReleasesTheUnitOfEveryOperation) {
  static const std::uint16_t kLevels[3] = {32, 32, 32};
  struct Case {
    const char *name;
    int (*op)();
  };
  const Case cases[] = {
      {"CMOSRegisterInit", [] { return CMOSRegisterInit(); }},
      {"CMOSBrightnessSetup", [] { return CMOSBrightnessSetup(64); }},
      {"CMOSLevelSetup", [] { return CMOSLevelSetup(64); }},
      {"CMOSColorRGBSetup", [] { return CMOSColorRGBSetup(kLevels); }},
      {"CMOSColorRSetup", [] { return CMOSColorRSetup(40); }},
      {"CMOSColorGSetup", [] { return CMOSColorGSetup(40); }},
      {"CMOSColorBSetup", [] { return CMOSColorBSetup(40); }},
      {"CMOSRegisterUpdate", [] { return CMOSRegisterUpdate(); }},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.op(), -1) << c.name;
    EXPECT_EQ(cmos.commitDepth, 0) << c.name;
    EXPECT_EQ(cmos.fCommitSTART, kOff) << c.name;
    EXPECT_FALSE(CMOSCommitBusy()) << c.name;
  }
}

}  // namespace
