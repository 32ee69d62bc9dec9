// Exposure tables: level lookup, the whole-table copy, and the tables checked
// against the sensor timing they were derived from.
#include <cmath>
#include <cstring>

#include "tests/module/settings/settings_fixture.h"

namespace {

TEST(ExposureLevels, LookupGivesTheRowOfTheLevelAndRefusesOthers) {
  struct Case {
    std::uint32_t level;
    int row;
  };
  // The cases sit at the edges where the row changes, for example 5 and 6 or 32 and 33. A refused
  // level returns -22 in place of a row, so a caller has to test for a negative result before
  // indexing.
  const Case cases[] = {{0, -22}, {65, -22}, {65535, -22}, {0xffffffffu, -22},
                        {1, 0},   {5, 0},    {6, 1},       {10, 1},
                        {11, 2},  {15, 2},   {16, 3},      {22, 3},
                        {23, 4},  {32, 4},   {33, 5},      {48, 5},
                        {49, 6},  {52, 6},   {53, 7},      {57, 8},
                        {61, 9},  {64, 9}};
  for (const Case &c : cases) EXPECT_EQ(CMOSGetExpTimeIndexByBrightness(c.level), c.row) << c.level;
}

TEST(ExposureLevels, GainsRiseWithTheLevelWithinEachRow) {
  for (int i = 1; i < kLevels; ++i) {
    const BrightRow &a = BRIGHT_TAB[i - 1], &b = BRIGHT_TAB[i];
    ASSERT_GE(b.expTimeIndex, a.expTimeIndex) << "level " << i + 1;
    // BRIGHT_TAB[i] belongs to level i + 1. Gains are compared only inside a row, since a later
    // row exposes for longer and its gains may start lower again.
    if (a.expTimeIndex == b.expTimeIndex) {
      EXPECT_GE(b.sensorGain, a.sensorGain) << "level " << i + 1;
      EXPECT_GE(b.globalGainStep, a.globalGainStep) << "level " << i + 1;
    }
  }
  EXPECT_EQ(BRIGHT_TAB[63].sensorGain, 14);
  EXPECT_EQ(BRIGHT_TAB[63].globalGainStep, 20);
}

// Each row must reproduce its frame rate and an exposure of n + 1 half mains
// periods with a 12 MHz pixel clock and lines of 643 + 2 x pixClk clocks.
TEST(ExposureTables, RowsFitTheSensorTiming) {
  struct Table {
    const ExpRow *rows;
    double halfPeriodsPerSecond;
  };
  for (const Table &t : {Table{CMOS_TAB60, 120}, Table{CMOS_TAB50, 100}}) {
    for (int n = 0; n < kExpRows; ++n) {
      const ExpRow &r = t.rows[n];
      const double line = (643 + 2 * r.pixClk) / 12e6;
      // Frame rates are stored as whole numbers, hence the wide tolerance: row 0 at 60 Hz works
      // out at 31.6 against a stored 31.
      EXPECT_NEAR(1 / (line * r.frameLines), r.frameRate, 0.7) << t.halfPeriodsPerSecond << " row " << n;
      // The lines exposed are frameLines - shutter. Row 9 at 50 Hz has lines of 815 clocks, so
      // 1470 of them last 99.84 ms, or 9.98 half periods against the expected 10.
      EXPECT_NEAR((r.frameLines - r.shutter) * line * t.halfPeriodsPerSecond, n + 1, 0.02)
          << t.halfPeriodsPerSecond << " row " << n;
    }
  }
  // The timing formulas do not involve reg13, so its value is checked directly for the last row of
  // each table.
  EXPECT_EQ(CMOS_TAB60[9].reg13, 37);
  EXPECT_EQ(CMOS_TAB50[9].reg13, 41);
}

class ExposureCopyTest : public settingstest::SettingsTest {};

TEST_F(ExposureCopyTest, CopyReplacesTheWorkingTableWhole) {
  CMOSCopyExpTab(CMOS_TAB60);
  EXPECT_EQ(std::memcmp(cmos.CMOS_TAB, CMOS_TAB60, 200), 0);
  // The second copy goes over the first, so any byte of the 60 Hz table left behind where the two
  // differ would fail the comparison.
  CMOSCopyExpTab(CMOS_TAB50);
  EXPECT_EQ(std::memcmp(cmos.CMOS_TAB, CMOS_TAB50, 200), 0);
  const ExpRow &r = cmos.CMOS_TAB[9];
  EXPECT_EQ((std::vector<int>{r.pixClk, r.frameLines, r.shutter, r.reg13, r.frameRate}),
            (std::vector<int>{86, 1471, 1, 41, 10}));
  EXPECT_TRUE(stores().empty());
}

}  // namespace
