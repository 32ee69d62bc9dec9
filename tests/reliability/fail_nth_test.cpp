// Failure-point sweep: for load, start and each control command, count the
// fallible platform calls it makes on a clean run (each byte's acknowledge,
// each interrupt request, each pool get, the user copy, the device
// registration), then make exactly the n-th of each kind fail, check the
// result and what stays stored, check every invariant, and show that the
// driver recovers by repeating the operation.
//
// Acknowledges. A missed acknowledge costs a 50-jiffy time-out, and the
// first three time-outs since load are let pass, so one missed byte on a
// fresh link fails nothing. Two ways make a byte's acknowledge fail the link:
//   - at load, the sensor stops acknowledging from byte n on: bytes n, n+1,
//     n+2 time out and pass, the wait of byte n+3 fails;
//   - for start and the commands, the link has already spent its three
//     let-pass time-outs (fCMOSRetry 3), and exactly byte n goes
//     unacknowledged: its wait fails.
// A failed link stays failed until the module is loaded again, so recovery
// from it is a reload. A coarse call cost keeps a time-out's polls few
// without changing the jiffy accounting.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/state.h"
#include "vboard/check/rig.h"

namespace {

using vb::CheckedBoard;
using vb::FailPoint;

constexpr const char *kLinkMsg = "cmos: Init CMOS Sensor failure";
// One commit: 0x11 <- 0, then registers 2..24 each followed by 0x11 <- 1,
// 47 write transactions of address, register and one data byte.
constexpr std::uint64_t kCommitBytes = 47 * 3;

std::size_t count_lines(const vb::Kernel &k, const std::string &text) {
  std::size_t n = 0;
  for (const std::string &l : k.log()) n += l == text;
  return n;
}

// What one operation made of each kind of fallible call.
struct Counts {
  std::uint64_t ack, irq, pool, copy, chrdev;
};
Counts counts(const vb::FailPoints &f) {
  return {f.calls(FailPoint::ack), f.calls(FailPoint::irq_request), f.calls(FailPoint::pool_get),
          f.calls(FailPoint::user_copy), f.calls(FailPoint::chrdev_register)};
}

#define EXPECT_SETTLED(rig)                                \
  do {                                                     \
    (rig).check.settle();                                  \
    EXPECT_TRUE((rig).check.ok()) << (rig).check.report(); \
  } while (0)

// ---- load ---------------------------------------------------------------------------------------

TEST(FailNth, Load) {
  CheckedBoard r;
  r.m.board.call_cost = 100 * vb::kUs;
  const unsigned long j_clean = jiffies;
  ASSERT_EQ(r.m.load(), 0);
  const unsigned long clean_jiffies = jiffies - j_clean;
  const Counts clean = counts(r.fail);
  EXPECT_EQ(clean.ack, kCommitBytes);
  EXPECT_EQ(clean.chrdev, 1u);
  EXPECT_EQ(clean.irq + clean.pool + clean.copy, 0u);
  ASSERT_EQ(r.m.unload(), 0);
  EXPECT_SETTLED(r);

  // The device registration.
  r.fail.reset_counts();
  r.fail.arm(FailPoint::chrdev_register, 1);
  EXPECT_EQ(r.m.load(), -5);
  EXPECT_FALSE(r.kernel().chrdev_registered(CMOS_MAJOR));
  EXPECT_TRUE(r.m.timer1.running());  // the clock keeps running in the hardware
  EXPECT_SETTLED(r);
  r.fail.disarm_all();
  EXPECT_EQ(r.m.load(), 0);
  EXPECT_EQ(r.m.unload(), 0);

  // The sensor stops acknowledging at byte n: the fourth time-out fails the
  // load, with one message; no byte after the failed one is sent.
  for (std::uint64_t n = 1; n <= clean.ack; ++n) {
    SCOPED_TRACE("sensor silent from byte " + std::to_string(n));
    const std::size_t msgs = count_lines(r.kernel(), kLinkMsg);
    r.fail.reset_counts();
    r.fail.arm(FailPoint::ack, n, vb::FailPoints::kForever);
    const int result = r.m.load();
    if (n + 3 <= clean.ack) {
      EXPECT_EQ(result, -19);
      EXPECT_EQ(r.fail.calls(FailPoint::ack), n + 3);
      EXPECT_EQ(cmos.fCMOSRetry, 4);
      EXPECT_EQ(count_lines(r.kernel(), kLinkMsg), msgs + 1);
      EXPECT_FALSE(r.kernel().chrdev_registered(CMOS_MAJOR));
      EXPECT_FALSE(r.kernel().loaded());
    } else {
      // Fewer than four time-outs are left: they all pass, the count is reset.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(cmos.fCMOSRetry, 0);
      EXPECT_EQ(count_lines(r.kernel(), kLinkMsg), msgs);
      EXPECT_EQ(r.m.unload(), 0);
    }
    EXPECT_SETTLED(r);
    r.fail.disarm_all();
    ASSERT_EQ(r.m.load(), 0);  // a reload brings the link back
    EXPECT_EQ(cmos.fCMOSRetry, 0);
    ASSERT_EQ(r.m.unload(), 0);
    EXPECT_SETTLED(r);
  }

  // Exactly byte n missed on a fresh link: let pass. A missed byte loses the
  // rest of its transaction too, so 1 to 3 time-outs, each 50 jiffies.
  for (std::uint64_t n = 1; n <= clean.ack; ++n) {
    SCOPED_TRACE("byte " + std::to_string(n) + " missed once");
    r.fail.reset_counts();
    r.fail.arm(FailPoint::ack, n);
    const unsigned long j0 = jiffies;
    EXPECT_EQ(r.m.load(), 0);
    // Both counts are whole ticks of runs that start and end between ticks,
    // so each may be one off: the difference two.
    const unsigned long timeouts = 3 - (n - 1) % 3;
    EXPECT_GE(jiffies - j0, clean_jiffies + 50 * timeouts - 2);
    EXPECT_LE(jiffies - j0, clean_jiffies + 50 * timeouts + 2);
    EXPECT_EQ(cmos.fCMOSRetry, 0);
    EXPECT_EQ(r.m.unload(), 0);
    EXPECT_SETTLED(r);
  }
}

// ---- start --------------------------------------------------------------------------------------

class FailNthRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    r.m.board.call_cost = 100 * vb::kUs;
    ASSERT_EQ(r.m.load(), 0);
    fd = r.kernel().open(CMOS_MAJOR, 0);
    ASSERT_GE(fd, 3);
  }
  int start(const cmos_data &b = CheckedBoard::start_block(9, 32)) { return r.ioctl(fd, CMOS_START, b); }
  // A reload as after power-on: the only cure for a failed link.
  void reload() {
    ASSERT_EQ(r.kernel().close(fd), 0);
    ASSERT_EQ(r.m.unload(), 0);
    EXPECT_SETTLED(r);
    ASSERT_EQ(r.m.load(), 0);
    fd = r.kernel().open(CMOS_MAJOR, 0);
  }
  CheckedBoard r;
  int fd = -1;
};

TEST_F(FailNthRunning, Start) {
  r.fail.reset_counts();
  ASSERT_EQ(start(), 0);
  const Counts clean = counts(r.fail);
  // Block initialisation, full settings update and level application each
  // commit the image; one buffer at set-up and one a test frame; the test
  // handler and the three running handlers.
  EXPECT_EQ(clean.ack, 3 * kCommitBytes);
  EXPECT_EQ(clean.pool, 4u);
  EXPECT_EQ(clean.irq, 4u);
  EXPECT_EQ(clean.copy, 1u);
  EXPECT_EQ(clean.chrdev, 0u);
  ASSERT_EQ(r.ioctl(fd, CMOS_STOP, {}), 0);
  EXPECT_SETTLED(r);

  auto expect_stopped_then_recovers = [&](const char *what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(cmos.fSTART, kOff);
    EXPECT_SETTLED(r);
    r.fail.disarm_all();
    EXPECT_EQ(start(), 0);  // a failed start can simply be repeated
    EXPECT_EQ(cmos.fSTART, kOn);
    r.run(100 * vb::kMs);
    EXPECT_GT(r.check.deliveries(), 0u);
    EXPECT_EQ(r.ioctl(fd, CMOS_STOP, {}), 0);
    EXPECT_SETTLED(r);
  };

  // The user copy: refused as a whole, the start acts on nothing.
  r.fail.reset_counts();
  r.fail.arm(FailPoint::user_copy, 1);
  const VideoInfo before = cmos.sVideoInfo;
  EXPECT_EQ(start(cmos_data(CheckedBoard::start_block(10, 7))), -14);
  EXPECT_EQ(cmos.sVideoInfo.width, before.width);
  EXPECT_EQ(cmos.sVideoInfo.brightLevel, before.brightLevel);
  expect_stopped_then_recovers("user copy");

  // Pool gets: the first is the set-up buffer (-12, no current buffer); later
  // ones are test frames, which then go uncounted: the start still succeeds.
  for (std::uint64_t n = 1; n <= clean.pool; ++n) {
    SCOPED_TRACE("pool get " + std::to_string(n));
    r.fail.reset_counts();
    r.fail.arm(FailPoint::pool_get, n);
    if (n == 1) {
      EXPECT_EQ(start(), -12);
      EXPECT_EQ(cmos.pCurFrame, nullptr);
      EXPECT_EQ(cmos.pNextFrame, nullptr);
      EXPECT_EQ(cmos.sVideoInfo.bitRate, 512);
      expect_stopped_then_recovers("set-up buffer");
    } else {
      EXPECT_EQ(start(), 0);
      EXPECT_EQ(cmos.fTestCount, 3);
      EXPECT_EQ(r.fail.calls(FailPoint::pool_get), clean.pool + 1);
      EXPECT_SETTLED(r);
      EXPECT_EQ(r.ioctl(fd, CMOS_STOP, {}), 0);
      EXPECT_SETTLED(r);
    }
  }

  // Interrupt requests: the test handler's, then the three running ones.
  for (std::uint64_t n = 1; n <= clean.irq; ++n) {
    SCOPED_TRACE("interrupt request " + std::to_string(n));
    r.fail.reset_counts();
    r.fail.arm(FailPoint::irq_request, n);
    EXPECT_EQ(start(), -6);
    EXPECT_EQ(r.fail.calls(FailPoint::irq_request), n);
    if (n == 1) {
      EXPECT_EQ(cmos.fTestCount, 0);
    }  // no handler ever ran
    for (unsigned line : {4u, 5u, 11u}) EXPECT_FALSE(r.kernel().line(line).requested) << line;
    expect_stopped_then_recovers("interrupt request");
  }

  // Acknowledges, the link's allowance spent: byte n's wait fails the start
  // with -1 and one message, whichever of the three commits it falls in.
  for (std::uint64_t n = 1; n <= clean.ack; ++n) {
    SCOPED_TRACE("acknowledge " + std::to_string(n));
    const std::size_t msgs = count_lines(r.kernel(), kLinkMsg);
    cmos.fCMOSRetry = 3;
    r.fail.reset_counts();
    r.fail.arm(FailPoint::ack, n);
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(r.fail.calls(FailPoint::ack), n);
    EXPECT_EQ(count_lines(r.kernel(), kLinkMsg), msgs + 1);
    EXPECT_EQ(cmos.fSTART, kOff);
    EXPECT_EQ(cmos.sVideoInfo.width, 320);  // the checks' recording stays
    EXPECT_SETTLED(r);
    r.fail.disarm_all();
    // The failed link stays failed: the repeat fails at its first byte.
    EXPECT_EQ(start(), -1);
    if (n == 1 || n == clean.ack) {
      reload();
      expect_stopped_then_recovers("after a reload");
    } else {
      // What a reload does to the link, without the rest of a reload; a whole
      // start at the first byte of each commit.
      cmos.fCMOSRetry = 0;
      if (n % kCommitBytes == 1) {
        EXPECT_EQ(start(), 0);
        EXPECT_EQ(r.ioctl(fd, CMOS_STOP, {}), 0);
      }
    }
  }
}

}  // namespace

namespace {

// ---- control commands ---------------------------------------------------------------------------

struct CommandCase {
  unsigned int cmd;
  cmos_data block;
  std::uint64_t acks;  // acknowledges on a clean run: one commit, or none
  int failed_result;   // with an acknowledge failing
  bool reads_fields;   // takes a field of the block: a failed copy refuses it
};

cmos_data with(std::uint16_t cmos_data::*field, std::uint16_t v) {
  cmos_data d{};
  d.*field = v;
  return d;
}

cmos_data rgb(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  cmos_data d{};
  d.colorR = r;
  d.colorG = g;
  d.colorB = b;
  return d;
}

// Capture running with the sensor's frames switched off, so that no frame
// interrupt's pool get lands inside a command. Automatic exposure is off,
// except for command 23, which needs it on to do anything.
class FailNthCommands : public FailNthRunning, public ::testing::WithParamInterface<CommandCase> {
 protected:
  void SetUp() override {
    FailNthRunning::SetUp();
    ASSERT_EQ(start(), 0);
    vb::BoardSettings s;
    s.frames = false;
    r.m.configure(s);
    r.run(100 * vb::kMs);
  }
  // Puts back what the command changed that the next run depends on.
  void restore() {
    const unsigned int cmd = GetParam().cmd;
    if (cmd == CMOS_STOP) {
      ASSERT_EQ(start(), 0);
    }
    if (cmd == CMOS_AE_START) {
      ASSERT_EQ(r.ioctl(fd, CMOS_AE_STOP, {}), 0);
    }
    if (cmd == CMOS_AE_STOP) {
      ASSERT_EQ(r.ioctl(fd, CMOS_AE_START, {}), 0);
    }
  }
};

TEST_P(FailNthCommands, CountsThenFailsEachPoint) {
  const CommandCase &c = GetParam();
  const bool loop_start = c.cmd == CMOS_AE_START;
  // The loop's first step depends on the level it starts from: always 32.
  auto prepare = [&] {
    if (loop_start) {
      ASSERT_EQ(r.ioctl(fd, CMOS_SET_BRIGHTNESS, with(&cmos_data::brightLevel, 32)), 0);
    }
  };
  if (c.cmd == CMOS_AE_STOP) {
    ASSERT_EQ(r.ioctl(fd, CMOS_AE_START, {}), 0);
  }

  prepare();
  r.fail.reset_counts();
  ASSERT_EQ(r.ioctl(fd, c.cmd, c.block), 0);
  const Counts clean = counts(r.fail);
  EXPECT_EQ(clean.copy, 1u);
  EXPECT_EQ(clean.ack, c.acks);
  EXPECT_EQ(clean.irq + clean.pool + clean.chrdev, 0u);
  EXPECT_SETTLED(r);
  restore();

  // The user copy refused. A command that reads fields acts on nothing and
  // the last block stays; any other does its work as on a clean run, the
  // last block kept all the same.
  prepare();
  r.fail.reset_counts();
  r.fail.arm(FailPoint::user_copy, 1);
  const cmos_data last = cmos.cmos_data;
  const VideoInfo info = cmos.sVideoInfo;
  const std::int32_t started = cmos.fSTART, ae = cmos.fAutoExpSTART;
  EXPECT_EQ(r.ioctl(fd, c.cmd, c.block), c.reads_fields ? -14 : 0);
  EXPECT_EQ(std::memcmp(&last, &cmos.cmos_data, sizeof last), 0);
  if (c.reads_fields) {
    EXPECT_EQ(std::memcmp(&info, &cmos.sVideoInfo, sizeof info), 0);
    EXPECT_EQ(cmos.fSTART, started);
    EXPECT_EQ(cmos.fAutoExpSTART, ae);
    EXPECT_EQ(r.fail.calls(FailPoint::ack), 0u);
  } else {
    EXPECT_EQ(r.fail.calls(FailPoint::ack), clean.ack);
    EXPECT_EQ(cmos.fSTART, c.cmd == CMOS_STOP ? kOff : kOn);
  }
  EXPECT_SETTLED(r);
  r.fail.disarm_all();
  if (!c.reads_fields) restore();
  prepare();
  EXPECT_EQ(r.ioctl(fd, c.cmd, c.block), 0);  // the repeat acts
  restore();

  // Acknowledges, the link's allowance spent: the commit's byte n fails.
  for (std::uint64_t n = 1; n <= clean.ack; ++n) {
    SCOPED_TRACE("acknowledge " + std::to_string(n));
    const std::size_t msgs = count_lines(r.kernel(), kLinkMsg);
    prepare();
    const VideoInfo before = cmos.sVideoInfo;
    cmos.fCMOSRetry = 3;
    r.fail.reset_counts();
    r.fail.arm(FailPoint::ack, n);
    EXPECT_EQ(r.ioctl(fd, c.cmd, c.block), c.failed_result);
    EXPECT_EQ(r.fail.calls(FailPoint::ack), n);  // nothing sent after the failed byte
    EXPECT_EQ(count_lines(r.kernel(), kLinkMsg), msgs + 1);
    if (loop_start) {
      // The loop reports the failed application, keeps its level, runs on.
      EXPECT_EQ(r.kernel().log().back(),
                "Adjust pixel clock to level " + std::to_string(cmos.sVideoInfo.aeLevel) + " failure");
      EXPECT_EQ(cmos.fAutoExpSTART, kOn);
      restore();
    }
    if (c.cmd == CMOS_SET_BRIGHTNESS) {
      EXPECT_EQ(cmos.sVideoInfo.brightLevel, 20);  // stored before the application
      EXPECT_EQ(cmos.fAutoExpSTART, kOff);
    }
    if (c.cmd >= CMOS_SET_COLOR_RGB && c.cmd <= CMOS_SET_COLOR_B) {
      EXPECT_EQ(cmos.sVideoInfo.colorR, before.colorR);  // colour fields change only on success
      EXPECT_EQ(cmos.sVideoInfo.colorG, before.colorG);
      EXPECT_EQ(cmos.sVideoInfo.colorB, before.colorB);
    }
    EXPECT_EQ(cmos.fSTART, kOn);
    EXPECT_SETTLED(r);
    r.fail.disarm_all();
    // The failed link fails the repeat too; a reload cures it.
    if (n == 1) {
      if (!loop_start) {
        EXPECT_EQ(r.ioctl(fd, c.cmd, c.block), -1);
      }
      reload();
      ASSERT_EQ(start(), 0);
      r.m.configure([] {
        vb::BoardSettings s;
        s.frames = false;
        return s;
      }());
    }
    cmos.fCMOSRetry = 0;  // the link as a reload leaves it
    prepare();
    EXPECT_EQ(r.ioctl(fd, c.cmd, c.block), 0);
    EXPECT_SETTLED(r);
    restore();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FailNthCommands,
    ::testing::Values(
        CommandCase{CMOS_DSP_IRQ_ON, {}, 0, 0, false}, CommandCase{CMOS_DSP_IRQ_OFF, {}, 0, 0, false},
        CommandCase{CMOS_RES_640x480, {}, 0, 0, false}, CommandCase{CMOS_RES_160x128, {}, 0, 0, false},
        CommandCase{CMOS_RES_320x240, {}, 0, 0, false},
        CommandCase{CMOS_SET_BRIGHTNESS, with(&cmos_data::brightLevel, 20), kCommitBytes, -1, true},
        CommandCase{CMOS_SET_COLOR_RGB, rgb(20, 40, 50), kCommitBytes, -1, true},
        CommandCase{CMOS_SET_COLOR_R, with(&cmos_data::colorR, 10), kCommitBytes, -1, true},
        CommandCase{CMOS_SET_COLOR_G, with(&cmos_data::colorG, 11), kCommitBytes, -1, true},
        CommandCase{CMOS_SET_COLOR_B, with(&cmos_data::colorB, 12), kCommitBytes, -1, true},
        CommandCase{CMOS_SET_BITRATE, with(&cmos_data::bitRate, 300), 0, 0, true},
        CommandCase{CMOS_SET_FLICKER, with(&cmos_data::tabSelect, CMOS_TAB_50HZ), kCommitBytes, -1, true},
        CommandCase{CMOS_ADJEXP_STEP, {}, kCommitBytes, -1, false},
        CommandCase{CMOS_ADJEXP_STOP, {}, kCommitBytes, -1, false},
        // The loop's first step finds the still picture out of its band and applies
        // the next level; a failure there is the loop's to report, not the command's.
        CommandCase{CMOS_AE_START, {}, kCommitBytes, 0, false}, CommandCase{CMOS_AE_STOP, {}, 0, 0, false},
        CommandCase{0, {}, 0, 0, false}, CommandCase{27, {}, 0, 0, false},
        CommandCase{CMOS_STOP, {}, 0, 0, false}),
    [](const ::testing::TestParamInfo<CommandCase> &i) { return "cmd" + std::to_string(i.param.cmd); });

}  // namespace
