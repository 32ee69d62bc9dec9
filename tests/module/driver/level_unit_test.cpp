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

}  // namespace
