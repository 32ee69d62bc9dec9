// SIGINT and SIGTERM while a StopSignals lives: recorded, not fatal, the
// later one overwriting the earlier; the handlers from before come back when
// it goes, and the next starts from none.
#include <gtest/gtest.h>

#include <signal.h>

#include "tools/cmos-sim/stop_signals.h"

namespace {

volatile sig_atomic_t g_before = 0;
extern "C" void before(int signal) { g_before = signal; }

TEST(StopSignals, RecordsTheLastSignalAndGivesTheHandlersBack) {
  struct sigaction sa {
  }, old_int{}, old_term{};
  sa.sa_handler = before;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &sa, &old_int), 0);
  ASSERT_EQ(sigaction(SIGTERM, &sa, &old_term), 0);
  g_before = 0;
  {
    cmos_sim::StopSignals signals;
    EXPECT_EQ(cmos_sim::StopSignals::caught().load(), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(cmos_sim::StopSignals::caught().load(), SIGINT);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(cmos_sim::StopSignals::caught().load(), SIGTERM);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(cmos_sim::StopSignals::caught().load(), SIGINT);
  }
  EXPECT_EQ(g_before, 0) << "the earlier handler heard nothing while it was replaced";
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(g_before, SIGTERM);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(g_before, SIGINT);
  {
    cmos_sim::StopSignals again;
    EXPECT_EQ(cmos_sim::StopSignals::caught().load(), 0);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
}

}  // namespace
