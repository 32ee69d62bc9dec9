// The preview engine: frame timing and interrupts, the latched capture
// address, input gating, rendering, resampling and the frame memory bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "tests/vboard/picture/picture_fixture.h"

namespace {

using picture::ExpRowT;
using vb::Nanos;

constexpr std::uint32_t kBuf0 = 32;      // image of a buffer at 0x900000
constexpr std::uint32_t kBuf1 = 614464;  // image of a buffer at 0x996020
constexpr std::size_t kFull = 614400;    // 640 x 480 x 2

class PreviewEngineTest : public picture::PictureTest {
 protected:
  void set_scene(const char *pattern, double light) {
    vb::BoardSettings s = m.settings();
    s.scene.pattern = pattern;
    s.scene.light = light;
    m.configure(s);
  }
  bool all_zero(std::uint32_t off, std::size_t n) const {
    const std::uint8_t *p = frame_at(off);
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
  }
};

// ---- frame timing ---------------------------------------------------------------

struct TimingCase {
  const char *name;
  ExpRowT row;
  Nanos frame_ns;  // lines x (643 + 2 x reg3) clocks at 12 MHz
  Nanos lines480_ns;
};

class PreviewTiming : public PreviewEngineTest, public testing::WithParamInterface<TimingCase> {};

TEST_P(PreviewTiming, Irq4AtFrameStartAndIrq5FourHundredEightyLinesLater) {
  const TimingCase &c = GetParam();
  picture::set_row(m.sensor_regs, c.row);
  init_preview();
  enable_input(true);
  run_frames(3);
  const std::vector<std::pair<unsigned, Nanos>> want = {
      {4, 0},
      {5, c.lines480_ns},
      {4, c.frame_ns},
      {5, c.frame_ns + c.lines480_ns},
      {4, 2 * c.frame_ns},
      {5, 2 * c.frame_ns + c.lines480_ns},
  };
  EXPECT_EQ(irqs(), want);
  EXPECT_EQ(m.preview.frames_started(), 3u);
  EXPECT_EQ(m.preview.frames_written(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PreviewTiming,
    testing::Values(TimingCase{"tab60_row0", picture::kTab60[0], 31'646'250, 31'320'000},
                    TimingCase{"tab60_row9", picture::kTab60[9], 83'252'750, 31'640'000},
                    TimingCase{"tab50_row3", picture::kTab50[3], 40'020'750, 33'880'000}),
    [](const testing::TestParamInfo<TimingCase> &i) { return std::string(i.param.name); });

TEST_F(PreviewEngineTest, LatchedAddressHoldsForTheWholeFrame) {
  init_preview(kBuf0);
  enable_input(true);
  m.board.advance(0);  // frame 1 starts and latches buffer 0
  ASSERT_EQ(m.preview.frames_started(), 1u);
  set_cap_addr(kBuf1);  // what the IRQ 4 handler does for the next frame
  EXPECT_EQ(m.preview.latched_address(), kBuf0);
  m.board.advance(m.sensor.frame().active_ns());
  ASSERT_EQ(m.preview.frames_written(), 1u);
  EXPECT_FALSE(all_zero(kBuf0, kFull));
  EXPECT_TRUE(all_zero(kBuf1, kFull));
  EXPECT_TRUE(all_zero(0, kBuf0));  // nothing before the image either
  run_frames(1);
  EXPECT_EQ(m.preview.latched_address(), kBuf1);
  EXPECT_FALSE(all_zero(kBuf1, kFull));
  EXPECT_EQ(std::memcmp(frame_at(kBuf0), frame_at(kBuf1), kFull), 0);
}

struct GateCase {
  const char *name;
  std::uint16_t input, ccdc;
};

class PreviewGate : public PreviewEngineTest, public testing::WithParamInterface<GateCase> {};

TEST_P(PreviewGate, WithoutInputOnlyFrameStartsAndNothingWritten) {
  init_preview(kBuf0);
  preview().write(0x00, GetParam().input);
  ccdc().write(0x00, GetParam().ccdc);
  run_frames(3);
  EXPECT_EQ(irq_times(4).size(), 3u);
  EXPECT_TRUE(irq_times(5).empty());
  EXPECT_EQ(m.preview.frames_started(), 3u);
  EXPECT_EQ(m.preview.frames_written(), 0u);
  EXPECT_TRUE(all_zero(0, vb::kFrameMemSize));
}

INSTANTIATE_TEST_SUITE_P(Gates, PreviewGate,
                         testing::Values(GateCase{"input_off", 0, 1}, GateCase{"ccdc_off", 1, 0},
                                         GateCase{"input_not_exactly_1", 3, 1},
                                         GateCase{"ccdc_bit0_clear", 1, 2}),
                         [](const testing::TestParamInfo<GateCase> &i) { return std::string(i.param.name); });

TEST_F(PreviewEngineTest, InputSwitchedOnMidwayStartsWithTheNextFrame) {
  init_preview(kBuf0);
  run_frames(1);
  enable_input(true);
  EXPECT_TRUE(irq_times(5).empty());
  run_frames(1);
  EXPECT_EQ(irq_times(5).size(), 1u);
  EXPECT_EQ(m.preview.frames_written(), 1u);
}

// ---- rendering ---------------------------------------------------------------------

// A frame made from the same as the last one is that frame's bytes again;
// any change (scene, light, gains, size) is rendered anew. Each frame is
// compared with a fresh renderer's picture of the same inputs.
TEST_F(PreviewEngineTest, EveryFrameIsTheFreshRenderingOfItsInputs) {
  auto expect_fresh = [&](std::uint32_t addr, const char *what) {
    vb::FrameRenderer r;
    r.prepare(m.sensor.frame(), m.scene.light(), vb::PreviewSettings::from(preview()));
    std::vector<std::uint8_t> want(r.bytes());
    r.render(m.scene.view(m.preview.frames_started() - 1), want.data());
    EXPECT_EQ(std::memcmp(frame_at(addr), want.data(), want.size()), 0) << what;
  };
  set_scene("bars", 1.0);
  init_preview(kBuf0);
  apply_level(picture::kTab60, 30);
  enable_input(true);
  run_frames(1);
  expect_fresh(kBuf0, "first frame");
  set_cap_addr(kBuf1);
  run_frames(1);
  expect_fresh(kBuf1, "the same picture at another address");
  set_cap_addr(kBuf0);
  set_scene("grey", 1.0);
  run_frames(1);
  expect_fresh(kBuf0, "another scene");
  set_scene("grey", 0.5);
  run_frames(1);
  expect_fresh(kBuf0, "another light");
  apply_level(picture::kTab60, 20);
  run_frames(1);
  expect_fresh(kBuf0, "other gains");
  set_size(160);
  run_frames(1);
  expect_fresh(kBuf0, "another size");
  EXPECT_EQ(m.preview.frames_written(), 6u);
}

TEST_F(PreviewEngineTest, FlatGreyGivesUniformLumaAndNeutralChroma) {
  set_scene("grey", 1.0);
  init_preview(kBuf0);
  // The colour balance start leaves at levels 32, 32, 32 is neutral.
  apply_level(picture::kTab60, 30);
  enable_input(true);
  run_frames(1);
  const std::uint8_t *p = frame_at(kBuf0);
  std::set<int> cb, y, cr;
  for (std::size_t i = 0; i < kFull; i += 4) {
    cb.insert(p[i]);
    y.insert(p[i + 1]);
    cr.insert(p[i + 2]);
    y.insert(p[i + 3]);
  }
  ASSERT_EQ(y.size(), 1u);
  ASSERT_EQ(cb.size(), 1u);
  ASSERT_EQ(cr.size(), 1u);
  const int luma = *y.begin();
  EXPECT_GT(luma, 40);
  EXPECT_LT(luma, 250);
  // The programmed chroma rows sum to +1/64 (coefficients truncated toward
  // zero), so grey v carries v/64 of chroma and no more.
  const int residue = (luma + 63) / 64;
  EXPECT_GE(*cb.begin(), 128);
  EXPECT_LE(*cb.begin(), 128 + residue);
  EXPECT_GE(*cr.begin(), 128);
  EXPECT_LE(*cr.begin(), 128 + residue);
}

TEST_F(PreviewEngineTest, ColourBarsCarryTheirChroma) {
  init_preview(kBuf0);
  apply_level(picture::kTab60, 30);
  enable_input(true);
  run_frames(1);
  // Line 0: bar k covers pixels 80k..80k+79, so pixel pair 40k + 20 lies in it.
  const std::uint8_t *line = frame_at(kBuf0);
  auto pair = [&](int bar) { return line + (40 * bar + 20) * 4; };
  // White (bar 0) is near neutral; blue (6) has Cb high, red (5) has Cr high;
  // yellow (1) is low in Cb, cyan (2) low in Cr; black (7) is zero luma.
  EXPECT_NEAR(pair(0)[0], 128, 4);
  EXPECT_NEAR(pair(0)[2], 128, 4);
  EXPECT_GT(pair(6)[0], 150);
  EXPECT_GT(pair(5)[2], 150);
  EXPECT_LT(pair(1)[0], 100);
  EXPECT_LT(pair(2)[2], 100);
  EXPECT_EQ(pair(7)[1], 0);
  EXPECT_EQ(pair(7)[0], 128);
  // Luma falls bar by bar from white to black.
  for (int bar = 1; bar < 8; ++bar) EXPECT_LT(pair(bar)[1], pair(bar - 1)[1]) << "bar " << bar;
}

struct GainCase {
  const char *name;
  int reg, before, after;  // sensor register (>= 0) or preview offset (as -off)
};

class PreviewGain : public PreviewEngineTest, public testing::WithParamInterface<GainCase> {};

// Each of exposure, sensor gain, colour gain and the preview gains raises
// the luma on its own.
TEST_P(PreviewGain, MoreExposureOrGainGivesHigherLuma) {
  const GainCase &c = GetParam();
  set_scene("gradient", 1.0);
  init_preview(kBuf0);
  set_size(160);
  picture::set_row(m.sensor_regs, picture::kTab60[1]);
  m.sensor_regs.set_reg(16, 8);
  enable_input(true);
  auto set = [&](int v) {
    if (c.reg >= 0)
      m.sensor_regs.set_reg(c.reg, static_cast<std::uint8_t>(v));
    else
      preview().write(static_cast<std::uint16_t>(-c.reg), static_cast<std::uint16_t>(v));
  };
  set(c.before);
  run_frames(1);
  const double low = y_value(kBuf0, 40960);
  set(c.after);
  run_frames(1);
  const double high = y_value(kBuf0, 40960);
  EXPECT_GT(low, 5.0);
  EXPECT_GT(high, low * 1.05);
}

INSTANTIATE_TEST_SUITE_P(
    Gains, PreviewGain,
    testing::Values(GainCase{"shutter_shorter", 15, 115, 51},  // 230 -> 102 lines held back
                    GainCase{"sensor_gain", 16, 8, 20}, GainCase{"green_colour", 8, 0, 10},
                    GainCase{"global_gain", -0x18, 192, 480},
                    GainCase{"green_pregains", -0x1a, 0x4060, 0x6060}),
    [](const testing::TestParamInfo<GainCase> &i) { return std::string(i.param.name); });

// Across the brightness levels, as the module programs them: strictly
// brighter level by level while nothing clips.
TEST_F(PreviewEngineTest, LumaRisesWithEveryBrightnessLevel) {
  set_scene("gradient", 0.2);
  init_preview(kBuf0);
  set_size(160);
  enable_input(true);
  for (const auto *tab : {&picture::kTab60, &picture::kTab50}) {
    double prev = -1;
    for (int level = 1; level <= 64; ++level) {
      apply_level(*tab, level);
      run_frames(1);
      const double y = y_value(kBuf0, 40960);
      EXPECT_GT(y, prev) << "level " << level;
      prev = y;
    }
    EXPECT_LT(prev, 127.0);  // the sweep stayed clear of clipping
  }
}

// ---- resampling and the frame memory bound ------------------------------------------

struct SizeCase {
  int width, height;
  std::size_t bytes;
};

class PreviewResample : public PreviewEngineTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(PreviewResample, WritesExactlyTheFrameAndSamplesByDirectIndexing) {
  const SizeCase &c = GetParam();
  init_preview(kBuf0);
  apply_level(picture::kTab60, 30);
  enable_input(true);
  run_frames(1);  // the full frame, for reference
  std::vector<std::uint8_t> full(frame_at(kBuf0), frame_at(kBuf0) + kFull);

  // Every byte of frame memory set to a value the bars never produce.
  std::memset(m.board.memory().frame_mem(), 0xa5, vb::kFrameMemSize);
  set_size(c.width);
  run_frames(1);
  std::size_t changed = 0, first = vb::kFrameMemSize, last = 0;
  for (std::size_t i = 0; i < vb::kFrameMemSize; ++i)
    if (frame_at(0)[i] != 0xa5) {
      ++changed;
      first = std::min(first, i);
      last = i;
    }
  EXPECT_EQ(changed, c.bytes);
  EXPECT_EQ(first, kBuf0);
  EXPECT_EQ(last, kBuf0 + c.bytes - 1);

  // Output pixel (x, y) is input pixel (x * step, y * step) of the full frame.
  const int hstep = 640 * 16 / c.width;
  const int vstep = c.width == 160 ? 60 : hstep;
  const std::uint8_t *out = frame_at(kBuf0);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const int sx = x * hstep / 16, sy = y * vstep / 16;
      const std::uint8_t got = out[(y * c.width + x) * 2 + 1];
      const std::uint8_t want = full[static_cast<std::size_t>((sy * 640 + sx) * 2 + 1)];
      ASSERT_EQ(got, want) << "luma at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PreviewResample,
                         testing::Values(SizeCase{320, 240, 153600}, SizeCase{160, 128, 40960}),
                         [](const testing::TestParamInfo<SizeCase> &i) {
                           return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

TEST_F(PreviewEngineTest, ScaleZeroIsOneToOneOverTheRealSize) {
  init_preview(kBuf0);
  preview().write(0x0e, 320);  // consume only the left half, 1:1
  preview().write(0x12, 100);
  enable_input(true);
  std::memset(m.board.memory().frame_mem(), 0xa5, vb::kFrameMemSize);
  run_frames(1);
  EXPECT_EQ(m.preview.renderer().width(), 320);
  EXPECT_EQ(m.preview.renderer().height(), 100);
  EXPECT_NE(frame_at(kBuf0)[320 * 100 * 2 - 1], 0xa5);
  EXPECT_EQ(frame_at(kBuf0)[320 * 100 * 2], 0xa5);
}

TEST_F(PreviewEngineTest, CaptureAddressLeavingFrameMemoryIsRefusedWithAFault) {
  // The last buffer's image fits exactly; 32 bytes further does not.
  const std::uint32_t last_fit = vb::kFrameMemSize - kFull;
  init_preview(last_fit);
  enable_input(true);
  run_frames(1);
  EXPECT_EQ(m.preview.frames_written(), 1u);
  EXPECT_TRUE(m.board.faults().empty());

  std::memset(m.board.memory().frame_mem(), 0, vb::kFrameMemSize);
  set_cap_addr(last_fit + 32);
  run_frames(1);
  EXPECT_EQ(m.preview.frames_written(), 1u);
  EXPECT_EQ(m.preview.frames_refused(), 1u);
  ASSERT_EQ(m.board.faults().size(), 1u);
  EXPECT_EQ(m.board.faults()[0],
            "preview engine: a 614400-byte frame at capture address 0x12c080 would leave frame memory");
  EXPECT_TRUE(all_zero(0, vb::kFrameMemSize));
  EXPECT_EQ(irq_times(5).size(), 2u);  // the frame's end is still signalled

  // A high part far out of range cannot wrap back into frame memory.
  set_cap_addr(0xffe00000u);
  run_frames(1);
  EXPECT_EQ(m.preview.frames_refused(), 2u);
  EXPECT_TRUE(all_zero(0, vb::kFrameMemSize));
}

}  // namespace
