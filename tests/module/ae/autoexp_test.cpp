// The exposure loop: target bands and distances, stepping bounds, the timer,
// failed set-ups, a missing buffer, and a step that lands inside a commit.
#include <string>
#include <vector>

#include "sensor/sensor.h"
#include "tests/module/ae/ae_fixture.h"

namespace {

using aetest::AeTest;

// Drives the exposure loop one step at a time and checks what each step leaves behind. A test
// paints a uniform picture, sets the level in the global `cmos`, then calls CMOSCheckYValue() or
// lets the autoexp timer fire. The outcome is read from the new level, the re-armed timer and the
// board's trace of stores, sensor traffic and messages. Call clear() after the set-up and before
// the step, or the trace also holds what the set-up did. A derived fixture repeats the step with a
// sensor that never acknowledges.
class AutoExpTest : public AeTest {
 protected:
  explicit AutoExpTest(const vb::BoardSettings &s = {}) : AeTest(s) {}
  // The sensor has seen no transaction and no register was stored.
  void ExpectNothingApplied(std::uint64_t transactionsBefore) const {
    EXPECT_EQ(m.sensor_regs.transactions(), transactionsBefore);
    EXPECT_TRUE(stores().empty());
  }
  int AutoexpFires() const {
    int n = 0;
    // Arming and firing share this event stream, so only "fire" entries count, and only those
    // since the last clear().
    for (const vb::json &t : events(vb::Ev::timer))
      if (t["name"] == "autoexp" && t["op"] == "fire") ++n;
    return n;
  }
};

struct BandCase {
  std::uint16_t level;
  std::uint16_t y;
  std::uint16_t next;  // aeLevel after the step
  long delay;          // jiffies to the next step
};

TEST_F(AutoExpTest, OneStepMovesTheLevelTowardsTheBandAtTheRateOfTheDistance) {
  // With Y 85 at level 30 the distance is 85 - 64 = 21, more than 20, so the level falls by one
  // and the next look comes after 20 jiffies instead of 100. At the ends of the table the distance
  // no longer matters: level 64 with Y 0 cannot rise, so it waits the long 100.
  const BandCase cases[] = {
      // Bounds are in the band.
      {30, 64, 30, 100},
      {30, 48, 30, 100},
      // Too bright: 20 or less above the upper bound is near.
      {30, 65, 29, 100},
      {30, 84, 29, 100},
      {30, 85, 29, 20},
      {30, 100, 29, 20},
      // Too dark: 20 or less below the lower bound is near.
      {30, 28, 31, 100},
      {30, 27, 31, 20},
      {30, 10, 31, 20},
      // Dark levels take a lower bound of 43.
      {5, 45, 5, 100},
      {5, 43, 5, 100},
      {5, 42, 6, 100},
      {6, 45, 7, 100},
      {6, 47, 7, 100},
      // Bright levels take an upper bound of 69.
      {53, 66, 53, 100},
      {53, 69, 53, 100},
      {53, 70, 52, 100},
      {52, 66, 51, 100},
      {52, 65, 51, 100},
      // Nowhere further to go.
      {1, 100, 1, 100},
      {64, 0, 64, 100},
      {64, 70, 63, 100},
      {1, 30, 2, 100},
      {1, 20, 2, 20},
      {63, 0, 64, 20},
  };
  for (const BandCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " Y " << c.y);
    // The previous case left the timer armed; without this, a step that forgot to re-arm could
    // still pass the pending check.
    CMOSStopAE();
    cmos.sVideoInfo.aeLevel = c.level;
    PaintY(c.y);
    // Paint takes 2 * y and the measurement halves the mean, so 64 is painted as 128 and read back
    // as 64. The level checks mean nothing unless this holds.
    ASSERT_EQ(CMOSCalcYValue(), c.y);
    clear();
    const std::uint64_t before = m.sensor_regs.transactions();
    CMOSCheckYValue();
    EXPECT_EQ(cmos.sVideoInfo.aeLevel, c.next);
    EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));
    EXPECT_EQ(Delay(), c.delay);
    if (c.next == c.level) {
      ExpectNothingApplied(before);
    } else {
      EXPECT_EQ(Seen(), Expected(c.next));
      // Levels count from 1 and the table from 0: level 29 uses entry 28, whose expTimeIndex picks
      // the row of the exposure table in force.
      EXPECT_EQ(cmos.sVideoInfo.frameRate, cmos.CMOS_TAB[BRIGHT_TAB[c.next - 1].expTimeIndex].frameRate);
    }
    EXPECT_TRUE(printks().empty());
  }
  EXPECT_TRUE(m.board.faults().empty());
}

struct SteppingCase {
  const char *what;
  std::uint16_t level, adj, y;
  std::uint16_t next;
  bool steppingAfter;
  std::uint16_t adjAfter;
};

TEST_F(AutoExpTest, SteppingBoundsTheLoop) {
  // While stepping, a dark picture jumps straight to AdjExpLevel, up or down, instead of moving by
  // one. A bright picture still moves by one: from 30 to 29, which is below a stepping level of 30
  // and ends stepping, but not below 25.
  const SteppingCase cases[] = {
      {"too dark goes to the stepping level", 30, 20, 10, 20, true, 20},
      {"too dark goes to the stepping level even above", 30, 40, 10, 40, true, 40},
      {"too bright below the stepping level ends stepping", 30, 30, 100, 29, false, 32},
      {"too bright at or above the stepping level keeps it", 30, 25, 100, 29, true, 25},
      {"in the band above the stepping level stays", 30, 20, 55, 30, true, 20},
  };
  for (const SteppingCase &c : cases) {
    SCOPED_TRACE(c.what);
    CMOSStopAE();
    cmos.sVideoInfo.aeLevel = c.level;
    cmos.fAdjustExpSTART = kOn;
    cmos.AdjExpLevel = c.adj;
    PaintY(c.y);
    clear();
    CMOSCheckYValue();
    EXPECT_EQ(cmos.sVideoInfo.aeLevel, c.next);
    EXPECT_EQ(cmos.fAdjustExpSTART, c.steppingAfter ? kOn : kOff);
    EXPECT_EQ(cmos.AdjExpLevel, c.adjAfter);
    if (c.next != c.level) {
      EXPECT_EQ(Seen(), Expected(c.next));
    }
  }
}

TEST_F(AutoExpTest, StartAdjExpTakesTheLevelInForceAndStepsDownToOne) {
  cmos.fAutoExpSTART = kOff;
  cmos.sVideoInfo.brightLevel = 1;
  CMOSStartAdjExp();
  EXPECT_EQ(cmos.fAdjustExpSTART, kOn);
  EXPECT_EQ(cmos.AdjExpLevel, 1);
  CMOSStartAdjExp();
  EXPECT_EQ(cmos.AdjExpLevel, 1);

  // Stopping resets the stepping level to 32, so the next start takes the level in force again
  // instead of stepping on from 1.
  CMOSStopAdjExp();
  EXPECT_EQ(cmos.fAdjustExpSTART, kOff);
  EXPECT_EQ(cmos.AdjExpLevel, 32);
  cmos.fAutoExpSTART = kOn;
  cmos.sVideoInfo.aeLevel = 40;
  cmos.sVideoInfo.brightLevel = 10;
  CMOSStartAdjExp();
  // With the loop on, the level in force is aeLevel, not brightLevel: 40 - 1 = 39.
  EXPECT_EQ(cmos.AdjExpLevel, 39);
  CMOSStartAdjExp();
  EXPECT_EQ(cmos.AdjExpLevel, 38);
  cmos.fAutoExpSTART = kOff;
}

TEST_F(AutoExpTest, ResolutionChangeScalesTheReadingByTheSizeRatio) {
  // Stamped 160 x 128 while the settings say 640 x 480: a fifteenth.
  UseFrame(0, 40960, 614400);
  Paint(240);
  EXPECT_EQ(CMOSCalcYValue(), 8);  // mean 240 / 15 = 16, halved
  cmos.sVideoInfo.aeLevel = 30;
  CMOSCheckYValue();
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 31);
  // Y 8 is 40 below the lower bound of 48, so the step counts as far.
  EXPECT_EQ(Delay(), 20);

  // The other way: fifteen times.
  CMOSStopAE();
  UseFrame(0, 614400, 40960);
  Paint(20);
  EXPECT_EQ(CMOSCalcYValue(), 150);  // mean 20 x 15 = 300, halved
  cmos.sVideoInfo.aeLevel = 30;
  CMOSCheckYValue();
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 29);
  EXPECT_EQ(Delay(), 20);
}

TEST_F(AutoExpTest, NeverStampedHeaderReadsZeroAndSteersBrighter) {
  UseFrame(1, 0, 153600);
  Paint(200);
  // The scan length comes from the header, so zero bytes are summed whatever was painted.
  EXPECT_EQ(CMOSCalcYValue(), 0);
  cmos.sVideoInfo.aeLevel = 30;
  CMOSCheckYValue();
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 31);
  EXPECT_EQ(Delay(), 20);
}

TEST_F(AutoExpTest, NoCurrentBufferMeasuresNothingAndLooksAgainLater) {
  cmos.pCurFrame = nullptr;
  cmos.sVideoInfo.aeLevel = 30;
  clear();
  const std::uint64_t before = m.sensor_regs.transactions();
  CMOSCheckYValue();
  // The measurement returns 0 here too, but the loop must not take that for a dark picture: the
  // level stays.
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 30);
  EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));
  EXPECT_EQ(Delay(), 100);
  ExpectNothingApplied(before);
  EXPECT_EQ(CMOSCalcYValue(), 0);
}

TEST_F(AutoExpTest, TimerRunsTheNextStepFromItsOwnCallback) {
  cmos.sVideoInfo.aeLevel = 30;
  PaintY(10);
  clear();
  const unsigned long armed = jiffies;
  AutoExpTimerSet(7);
  EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));
  EXPECT_EQ(Delay(), 7);
  EXPECT_EQ(cmos.autoexp_timer.function, AutoExpTimerOut);
  EXPECT_EQ(cmos.autoexp_timer.data, 0u);
  // A jiffy is 10 ms, so 60 ms cannot reach the seventh tick, while 20 ms more passes it and stays
  // well short of the re-armed step.
  m.board.advance(60 * vb::kMs);
  EXPECT_EQ(AutoexpFires(), 0);
  m.board.advance(20 * vb::kMs);
  EXPECT_EQ(AutoexpFires(), 1);
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 31);
  EXPECT_EQ(Seen(), Expected(31));
  EXPECT_EQ(cmos.autoexp_timer.expires, armed + 7 + 20);  // re-armed from the tick it ran at
  // Stopped, no step comes any more.
  CMOSStopAE();
  EXPECT_FALSE(timer_pending(&cmos.autoexp_timer));
  clear();
  m.board.advance(1000 * vb::kMs);
  EXPECT_EQ(AutoexpFires(), 0);
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 31);
}

TEST_F(AutoExpTest, StartAETakesTheUsersLevelAndStepsAtOnce) {
  cmos.sVideoInfo.brightLevel = 12;
  cmos.sVideoInfo.aeLevel = 50;
  PaintY(100);
  clear();
  CMOSStartAE();
  // The old 50 is dropped for the user's 12, and the immediate step on a bright picture takes one
  // off.
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 11);
  EXPECT_EQ(Seen(), Expected(11));
  EXPECT_EQ(Delay(), 20);
}

TEST_F(AutoExpTest, ALevelThatCannotBeTimedPrintsTheFirstMessage) {
  // A stepping level outside the table, as only corrupt state could hold.
  cmos.sVideoInfo.aeLevel = 30;
  cmos.fAdjustExpSTART = kOn;
  cmos.AdjExpLevel = 0;
  PaintY(10);
  clear();
  CMOSCheckYValue();
  // The dark picture jumps to the stepping level 0. The bad level is kept and the loop still
  // re-arms, but no register is stored.
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 0);
  EXPECT_EQ(printks(), (std::vector<std::string>{"Adjust brightness to level 0 failure"}));
  EXPECT_TRUE(stores().empty());
  EXPECT_EQ(Delay(), 20);
}

class FailingSensorAutoExpTest : public AutoExpTest {
 protected:
  FailingSensorAutoExpTest() : AutoExpTest(NeverAck()) { m.board.call_cost = 20 * vb::kUs; }
  // Static because its result is passed to the base constructor, before the object exists.
  static vb::BoardSettings NeverAck() {
    vb::BoardSettings s;
    s.sensor.mode = vb::SensorAckSetting::Mode::never;
    return s;
  }
};

TEST_F(FailingSensorAutoExpTest, AFailedCommitPrintsTheSecondMessageAndKeepsTheNewLevel) {
  cmos.sVideoInfo.aeLevel = 30;
  PaintY(100);
  clear();
  CMOSCheckYValue();
  // The level is not rolled back when the commit fails.
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 29);
  const std::vector<std::string> log = printks();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Adjust pixel clock to level 29 failure");
  EXPECT_EQ(LastStore("preview", 0x18), -1);  // the global gain is not reached
  // The frame lines are stored before the commit fails, so the registers are left partly at level
  // 29.
  EXPECT_EQ(LastStore("ccdc", 0x06), Expected(29).ccdcFrameLines);
  EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));
  EXPECT_EQ(Delay(), 20);
}

TEST_F(FailingSensorAutoExpTest, AFailedCommitFromTheTimerEndsAndTheLoopGoesOn) {
  cmos.sVideoInfo.aeLevel = 30;
  PaintY(100);
  AutoExpTimerSet(1);
  clear();
  // Long enough for the one-jiffy timer, too short for the step re-armed 20 jiffies later, so
  // exactly one fire is expected.
  m.board.advance(20 * vb::kMs);
  EXPECT_EQ(AutoexpFires(), 1);
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 29);
  const std::vector<std::string> log = printks();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Adjust pixel clock to level 29 failure");
  EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));
}

TEST_F(AutoExpTest, AStepLandingInsideACommitPutsItselfOffInsteadOfInterleaving) {
  cmos.sVideoInfo.aeLevel = 30;
  PaintY(10);
  // The step is due at the next tick; the commit below starts 2 ms before it
  // and takes longer than that.
  AutoExpTimerSet(1);
  const vb::Nanos tick = static_cast<vb::Nanos>(jiffies + 1) * 10 * vb::kMs;
  m.board.run_until(tick - 2 * vb::kMs);
  ASSERT_EQ(AutoexpFires(), 0);
  clear();
  const std::uint64_t commits = m.sensor_commits.commits();
  ASSERT_EQ(CMOSColorRSetup(40), 0);
  // Proves that the commit really ran across the tick; otherwise the checks below would not test
  // the overlap.
  ASSERT_GT(m.board.now(), tick);
  // The step fired inside the commit and only re-armed itself.
  EXPECT_EQ(AutoexpFires(), 1);
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 30);
  EXPECT_EQ(m.sensor_commits.commits(), commits + 1);
  EXPECT_TRUE(timer_pending(&cmos.autoexp_timer));
  EXPECT_EQ(cmos.autoexp_timer.expires, tick / (10 * vb::kMs) + 1);
  // A whole step stores the frame lines in "ccdc", so an empty list shows that none of it ran.
  EXPECT_TRUE(stores("ccdc").empty());
  // One jiffy later it runs whole.
  m.board.advance(15 * vb::kMs);
  EXPECT_EQ(AutoexpFires(), 2);
  EXPECT_EQ(cmos.sVideoInfo.aeLevel, 31);
  EXPECT_EQ(m.sensor_commits.commits(), commits + 2);
  EXPECT_EQ(Seen(), Expected(31));
  EXPECT_TRUE(m.board.faults().empty());
}

}  // namespace
