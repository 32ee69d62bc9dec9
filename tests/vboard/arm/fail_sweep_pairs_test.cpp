// The fail-point sweep on both builds: for load, start and each command,
// count the fallible calls the operation makes on a clean run, then make
// the n-th of each kind fail (an acknowledge fails with the three after it,
// so that the link's allowance runs out and the failure path runs too), let
// the board run on, repeat the operation, and demand the same trace, frames
// and final state from the host build and the ARM object.
#include <gtest/gtest.h>

#include <array>

#include "tests/vboard/arm/pair.h"
#include "uapi/cmos.h"
#include "vboard/cmosmod/state_json.h"

namespace {

using vb::CheckedBoard;
using vb::FailPoint;
using vb::ModuleChoice;

constexpr std::array<FailPoint, 5> kKinds = {FailPoint::ack, FailPoint::irq_request, FailPoint::pool_get,
                                             FailPoint::user_copy, FailPoint::chrdev_register};

struct Op {
  const char *name;
  enum class Setup { none, loaded, running } setup;
  unsigned int cmd;  // ioctl command; 0 with Setup::none is the load
  cmos_data block;
};

cmos_data with(std::uint16_t cmos_data::*field, std::uint16_t v) {
  cmos_data d = CheckedBoard::start_block(CMOS_RES_160x128);
  d.*field = v;
  return d;
}

// The operation with `kind` failing from its n-th call (n 0: nothing fails);
// `counts` receives the calls of each kind the operation made.
arm_test::Script script(const Op &op, FailPoint kind, std::uint64_t n, std::array<std::uint64_t, 5> *counts) {
  return [op, kind, n, counts](CheckedBoard &b) {
    int fd = -1;
    auto act = [&] {
      if (op.setup == Op::Setup::none) return b.m.load();
      return b.ioctl(fd, op.cmd, op.block);
    };
    if (op.setup != Op::Setup::none) {
      ASSERT_EQ(b.m.load(), 0);
      fd = b.kernel().open(CMOS_MAJOR, 0);
      ASSERT_EQ(fd, 3);
    }
    if (op.setup == Op::Setup::running) {
      // Frames off, as in the host build's sweep: the DSP interrupt, the
      // tick and the timers still land inside the commands.
      vb::BoardSettings quiet = b.m.settings();
      quiet.frames = false;
      b.m.configure(quiet);
      ASSERT_EQ(b.ioctl(fd, CMOS_START, CheckedBoard::start_block(CMOS_RES_160x128)), 0);
      if (op.cmd == CMOS_AE_STOP) {
        ASSERT_EQ(b.ioctl(fd, CMOS_AE_START, {}), 0);
      }
      b.run(100 * vb::kMs);
    }
    b.fail.reset_counts();
    if (n) b.fail.arm(kind, n, kind == FailPoint::ack ? 4 : 1);
    act();
    if (counts)
      for (std::size_t k = 0; k < kKinds.size(); ++k) (*counts)[k] = b.fail.calls(kKinds[k]);
    b.fail.disarm_all();
    b.run(300 * vb::kMs);
    act();
    b.run(100 * vb::kMs);
    b.m.board.emit(vb::Ev::state, vb::dump_state(b.m.module()));
  };
}

class FailSweepPair : public ::testing::TestWithParam<Op> {};

TEST_P(FailSweepPair, EveryFailingCallGivesTheSameTraceOnBothBuilds) {
  const Op &op = GetParam();
  std::array<std::uint64_t, 5> clean{};
  const arm_test::Run host_clean =
      arm_test::run_on(ModuleChoice::host, script(op, FailPoint::ack, 0, &clean));
  const arm_test::Run arm_clean = arm_test::run_on(ModuleChoice::arm, script(op, FailPoint::ack, 0, nullptr));
  ASSERT_EQ(arm_test::first_divergence(host_clean, arm_clean), "") << "clean run";
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < kKinds.size(); ++k) {
    for (std::uint64_t n = 1; n <= clean[k]; ++n, ++total) {
      const auto s = script(op, kKinds[k], n, nullptr);
      const arm_test::Run host = arm_test::run_on(ModuleChoice::host, s);
      const arm_test::Run arm = arm_test::run_on(ModuleChoice::arm, s);
      const std::string d = arm_test::first_divergence(host, arm);
      ASSERT_EQ(d, "") << fail_point_name(kKinds[k]) << " call " << n << " failing";
      ASSERT_EQ(host.violations, arm.violations) << fail_point_name(kKinds[k]) << " call " << n;
    }
  }
  EXPECT_GT(total, 0u) << "the operation makes no fallible call";
}

INSTANTIATE_TEST_SUITE_P(
    Ops, FailSweepPair,
    ::testing::Values(
        Op{"load", Op::Setup::none, 0, {}},
        Op{"start", Op::Setup::loaded, CMOS_START, CheckedBoard::start_block(CMOS_RES_160x128)},
        Op{"stop", Op::Setup::running, CMOS_STOP, {}},
        Op{"dsp_irq_on", Op::Setup::running, CMOS_DSP_IRQ_ON, {}},
        Op{"dsp_irq_off", Op::Setup::running, CMOS_DSP_IRQ_OFF, {}},
        Op{"res_640x480", Op::Setup::running, CMOS_RES_640x480, {}},
        Op{"res_320x240", Op::Setup::running, CMOS_RES_320x240, {}},
        Op{"res_160x128", Op::Setup::running, CMOS_RES_160x128, {}},
        Op{"set_brightness", Op::Setup::running, CMOS_SET_BRIGHTNESS, with(&cmos_data::brightLevel, 20)},
        Op{"set_color_rgb", Op::Setup::running, CMOS_SET_COLOR_RGB, with(&cmos_data::colorR, 20)},
        Op{"set_color_r", Op::Setup::running, CMOS_SET_COLOR_R, with(&cmos_data::colorR, 10)},
        Op{"set_color_g", Op::Setup::running, CMOS_SET_COLOR_G, with(&cmos_data::colorG, 11)},
        Op{"set_color_b", Op::Setup::running, CMOS_SET_COLOR_B, with(&cmos_data::colorB, 12)},
        Op{"set_bitrate", Op::Setup::running, CMOS_SET_BITRATE, with(&cmos_data::bitRate, 300)},
        Op{"set_flicker", Op::Setup::running, CMOS_SET_FLICKER, with(&cmos_data::tabSelect, CMOS_TAB_50HZ)},
        Op{"adjexp_step", Op::Setup::running, CMOS_ADJEXP_STEP, {}},
        Op{"adjexp_stop", Op::Setup::running, CMOS_ADJEXP_STOP, {}},
        Op{"ae_start", Op::Setup::running, CMOS_AE_START, {}},
        Op{"ae_stop", Op::Setup::running, CMOS_AE_STOP, {}}, Op{"unknown_0", Op::Setup::running, 0, {}},
        Op{"unknown_27", Op::Setup::running, 27, {}}),
    [](const ::testing::TestParamInfo<Op> &i) { return std::string(i.param.name); });

}  // namespace
