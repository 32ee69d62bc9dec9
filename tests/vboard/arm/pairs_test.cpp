// Same behaviour, same trace: the target object on the ARM core against the
// host build, event for event (every kind, register reads and timers
// included) and frame for frame. A difference names the first diverging
// event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/vboard/arm/pair.h"
#include "uapi/cmos.h"

namespace {

using arm_test::first_divergence;

using arm_test::run_on;
using vb::CheckedBoard;
using vb::ModuleChoice;

std::string read(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> scenario_names() {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(CMOS_SOURCE_DIR "/scenarios"))
    if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- every example scenario ---------------------------------------------------------------

class ScenarioPair : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioPair, SameTraceOnHostAndArm) {
  const std::string text =
      read(std::filesystem::path(CMOS_SOURCE_DIR) / "scenarios" / (GetParam() + ".json"));
  int host_status = -1, arm_status = -1;
  const auto host = arm_test::scenario_trace(text, ModuleChoice::host, host_status);
  const auto arm = arm_test::scenario_trace(text, ModuleChoice::arm, arm_status);
  ASSERT_GT(host.size(), 10u);
  EXPECT_EQ(host_status, 0);
  EXPECT_EQ(arm_status, host_status);
  EXPECT_EQ(first_divergence(host, arm), "");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioPair, ::testing::ValuesIn(scenario_names()),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

// ---- a capture with the exposure loop at each resolution -----------------------------------

struct Resolution {
  const char *name;
  std::uint16_t resCode;
};

class CapturePair : public ::testing::TestWithParam<Resolution> {};

// Five seconds of capture with the loop on, a moving scene whose light
// changes half-way, so that the loop steps the exposure both ways.
TEST_P(CapturePair, FiveSecondsWithTheLoopGiveTheSameTraceAndFrames) {
  const std::uint16_t res = GetParam().resCode;
  vb::BoardSettings settings;
  settings.scene.pattern = "checker";
  settings.scene.moving = true;
  settings.scene.light = 0.4;
  auto script = [res](CheckedBoard &b) {
    ASSERT_EQ(b.m.load(), 0);
    const int fd = b.kernel().open(CMOS_MAJOR, 0);
    ASSERT_EQ(fd, 3);
    ASSERT_EQ(b.ioctl(fd, CMOS_START, CheckedBoard::start_block(res)), 0);
    ASSERT_EQ(b.ioctl(fd, CMOS_AE_START, {}), 0);
    b.run(2500 * vb::kMs);
    vb::BoardSettings brighter = b.m.settings();
    brighter.scene.light = 2.0;
    b.m.configure(brighter);
    b.run(2500 * vb::kMs);
    EXPECT_EQ(b.ioctl(fd, CMOS_AE_STOP, {}), 0);
    EXPECT_EQ(b.ioctl(fd, CMOS_STOP, {}), 0);
    EXPECT_EQ(b.kernel().close(fd), 0);
    EXPECT_EQ(b.m.unload(), 0);
  };
  const arm_test::Run host = run_on(ModuleChoice::host, script, settings);
  const arm_test::Run arm = run_on(ModuleChoice::arm, script, settings);
  EXPECT_GT(host.frames.size(), 40u);
  EXPECT_TRUE(host.violations.empty()) << host.violations.front();
  EXPECT_TRUE(arm.violations.empty()) << arm.violations.front();
  EXPECT_EQ(first_divergence(host, arm), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, CapturePair,
                         ::testing::Values(Resolution{"640x480", CMOS_RES_640x480},
                                           Resolution{"320x240", CMOS_RES_320x240},
                                           Resolution{"160x128", CMOS_RES_160x128}),
                         [](const ::testing::TestParamInfo<Resolution> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
