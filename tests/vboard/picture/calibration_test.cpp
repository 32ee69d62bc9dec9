// The light calibration against the automatic exposure loop's band: with
// the colour bars at light 1.0 the loop settles at a middle level with
// either mains table, and a change of light moves it and it settles again.
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "tests/vboard/picture/picture_fixture.h"

namespace {

using Tab = std::array<picture::ExpRowT, 10>;

constexpr std::uint32_t kBuf = 32;
constexpr std::size_t kBytes = 40960;  // 160 x 128: the bars keep their proportions

// The loop's target band for the Y value (mean luma / 2), by level.
std::pair<double, double> band(int level) {
  if (level <= 5) return {43, 64};
  if (level >= 53) return {48, 69};
  return {48, 64};
}

class Calibration : public picture::PictureTest, public testing::WithParamInterface<const Tab *> {
 protected:
  Calibration() {
    init_preview(kBuf);
    set_size(160);
    enable_input(true);
  }
  void set_light(double light) {
    vb::BoardSettings s = m.settings();
    s.scene.light = light;
    m.configure(s);
  }
  double y_at(int level) {
    apply_level(*GetParam(), level);
    run_frames(1);
    return y_value(kBuf, kBytes);
  }
  // One level a frame, as the loop's rule moves it, until the picture is in
  // the band; the level it settles at, or 0 when it never does.
  int settle(int level) {
    for (int step = 0; step < 130; ++step) {
      const double y = y_at(level);
      const auto [lo, hi] = band(level);
      if (y > hi && level > 1)
        --level;
      else if (y < lo && level < 64)
        ++level;
      else
        return y >= lo && y <= hi ? level : 0;
    }
    return 0;
  }
};

TEST_P(Calibration, LumaRisesWithTheLevelFromTooDarkToTooBright) {
  double prev = -1;
  for (int level = 1; level <= 64; ++level) {
    const double y = y_at(level);
    EXPECT_GE(y, prev) << "level " << level;
    prev = y;
  }
  EXPECT_LT(y_at(1), band(1).first);
  EXPECT_GT(y_at(64), band(64).second);  // clipped bars still read too bright
  int in_band_mid = 0;
  for (int level = 25; level <= 35; ++level) {
    const double y = y_at(level);
    if (y >= band(level).first && y <= band(level).second) ++in_band_mid;
  }
  EXPECT_GE(in_band_mid, 3);
}

TEST_P(Calibration, LoopSettlesMidRangeAndFollowsALightStep) {
  // The loop stops at the band's near edge: the first level in it coming
  // up from the dark, the last one coming down from the bright.
  const int from_dark = settle(1);
  const int from_bright = settle(64);
  EXPECT_GE(from_dark, 22);
  EXPECT_LE(from_bright, 40);
  EXPECT_LT(from_dark, from_bright);

  set_light(0.5);  // half the light: too dark at the settled level
  EXPECT_LT(y_at(from_dark), band(from_dark).first);
  const int darker = settle(from_dark);
  EXPECT_GT(darker, from_dark + 5);

  set_light(2.0);  // four times that: too bright
  EXPECT_GT(y_at(darker), band(darker).second);
  const int brighter = settle(darker);
  EXPECT_GT(brighter, 0);
  EXPECT_LT(brighter, from_dark - 5);
}

INSTANTIATE_TEST_SUITE_P(Mains, Calibration, testing::Values(&picture::kTab60, &picture::kTab50),
                         [](const testing::TestParamInfo<const Tab *> &i) {
                           return std::string(i.param == &picture::kTab60 ? "tab60" : "tab50");
                         });

}  // namespace
