// The invariant checker itself: a clean capture passes, and each kind of
// broken state it exists for is reported, with what was wrong.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ae/ae.h"
#include "capture/capture.h"
#include "driver/state.h"
#include "vboard/check/rig.h"

namespace {

using vb::CheckedBoard;

// The spoil function gets a board in the middle of a capture and breaks one thing. The text in
// reported is matched as a substring, so it need not hold the whole message.
struct Spoil {
  const char *what;
  std::function<void(CheckedBoard &, int fd)> spoil;
  const char *reported;  // a part of the first violation
};

class InvariantsTest : public ::testing::TestWithParam<Spoil> {
 protected:
  // Capture must be running and without violations before the spoil, or a later violation could
  // not be put down to it.
  void SetUp() override {
    ASSERT_EQ(r.m.load(), 0);
    fd = r.kernel().open(CMOS_MAJOR, 0);
    ASSERT_EQ(r.ioctl(fd, CMOS_START, CheckedBoard::start_block(9, 32)), 0);
    r.run(200 * vb::kMs);
    ASSERT_TRUE(r.check.ok()) << r.check.report();
    ASSERT_GT(r.check.deliveries(), 3u);
  }
  CheckedBoard r;
  int fd = -1;
};

// The spoil itself reports nothing: the 100 ms run after it gives the checker time to come upon
// the broken state. Only the first violation is compared, so a spoil that trips another check
// earlier fails here.
TEST_P(InvariantsTest, ReportsIt) {
  GetParam().spoil(r, fd);
  r.run(100 * vb::kMs);
  ASSERT_FALSE(r.check.ok());
  EXPECT_NE(r.check.violations().front().find(GetParam().reported), std::string::npos) << r.check.report();
}

// The level spoils sit just outside 1 to 64: 65 above it, 0 below it.
INSTANTIATE_TEST_SUITE_P(
    Spoils, InvariantsTest,
    ::testing::Values(
        Spoil{"flag", [](CheckedBoard &, int) { cmos.fAdjustExpSTART = 1; }, "fAdjustExpSTART holds 1"},
        Spoil{"level", [](CheckedBoard &, int) { cmos.AdjExpLevel = 65; }, "AdjExpLevel holds 65"},
        Spoil{"level once set", [](CheckedBoard &, int) { cmos.sVideoInfo.brightLevel = 0; },
              "brightLevel holds 0"},
        Spoil{"lost buffer", [](CheckedBoard &b, int) { b.m.pool.get_free_frame(); },
              "the module holds it nowhere (lost)"},
        Spoil{"header size", [](CheckedBoard &, int) { cmos.sVideoInfo.imageSize = 1234; },
              "header carries 320x240 with imageSize 1234"},
        Spoil{"clock backwards",
              [](CheckedBoard &b, int) {
                // Time has to pass before the zeroing, so that there is a later clock reading to
                // fall back from.
                b.m.board.advance(1500 * vb::kMs);
                cmos.timer_wrap = 0;
              },
              "runs backwards"},
        Spoil{"handler while stopped",
              [](CheckedBoard &b, int fd) {
                // The stop comes first, since a test handler counts as a leftover only once
                // capture is off.
                ASSERT_EQ(b.ioctl(fd, CMOS_STOP, {}), 0);
                ASSERT_EQ(CMOSTestBuffer(), 0);  // as another module might
              },
              "stopped, but the module holds line 4 (cmostest)"},
        Spoil{"timer without the loop", [](CheckedBoard &, int) { AutoExpTimerSet(100); },
              "the exposure timer is pending with automatic exposure off"},
        Spoil{"board fault", [](CheckedBoard &b, int) { b.m.pool.put_raw_frame(cmos.pCurFrame + 1); },
              "board fault: pool: put_raw"}),
    [](const ::testing::TestParamInfo<Spoil> &i) {
      // Test names may not hold spaces: "lost buffer" becomes "lost_buffer".
      std::string n = i.param.what;
      for (char &c : n)
        if (c == ' ') c = '_';
      return n;
    });

// Needs its own board, as the fixture leaves the module loaded. The first settle shows that
// unloading alone leaves nothing behind, so the handler requested afterwards is what gets
// reported.
TEST(InvariantsUnloaded, ALeftoverAfterUnloadIsReported) {
  CheckedBoard r;
  ASSERT_EQ(r.m.load(), 0);
  ASSERT_EQ(r.m.unload(), 0);
  r.check.settle();
  ASSERT_TRUE(r.check.ok()) << r.check.report();
  ASSERT_EQ(r.kernel().request_irq(7, cmos_interrupt1, 0, "late", nullptr), 0);
  r.check.settle();
  ASSERT_FALSE(r.check.ok());
  EXPECT_NE(r.check.report().find("unloaded, but line 7 has a handler"), std::string::npos)
      << r.check.report();
}

}  // namespace
