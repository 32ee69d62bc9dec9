// The integer renderer against the pipeline's law worked in floating point:
// exposure, sensor gains and saturation, pre-gains and global gain, the
// colour matrix and the YCbCr matrix, offsets and clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#ifdef CMOS_WITH_SIMD
#include <hwy/targets.h>
#endif

#include "vboard/soc/preview_engine.h"

namespace {

struct Law {
  vb::SensorFrame sensor;
  double light;
  vb::PreviewSettings p;

  double gained(int c, int code) const {
    const double pre[3] = {p.pre_r / 64.0, p.pre_g / 64.0, p.pre_b / 64.0};
    double s = code / 255.0 * light * sensor.exposure_s() / vb::FrameRenderer::kReferenceExposure *
               sensor.analog_gain * sensor.colour_gain[static_cast<std::size_t>(c)];
    s = std::min(s, 1.0);
    return std::clamp(std::round(255.0 * s * pre[c] * p.global / 256.0), 0.0, 255.0);
  }
  // Y, Cb, Cr of one scene pixel.
  std::array<double, 3> ycc(const std::uint8_t *px) const {
    double g[3], rgb[3];
    for (int c = 0; c < 3; ++c) g[c] = gained(c, px[c]);
    for (int i = 0; i < 3; ++i) {
      rgb[i] = 0;
      for (int k = 0; k < 3; ++k) rgb[i] += p.colour[static_cast<std::size_t>(i * 3 + k)] / 64.0 * g[k];
    }
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k)
        out[static_cast<std::size_t>(i)] += p.ycc[static_cast<std::size_t>(i * 3 + k)] / 64.0 * rgb[k];
      if (i > 0) out[static_cast<std::size_t>(i)] += 128;
      out[static_cast<std::size_t>(i)] = std::clamp(out[static_cast<std::size_t>(i)], 0.0, 255.0);
    }
    return out;
  }
};

struct LawCase {
  const char *name;
  std::uint8_t reg3, reg16, blue;
  double light;
  std::uint8_t pre_r, pre_g, pre_b;
  std::uint16_t global;
  std::array<std::int8_t, 9> colour;
};

class RendererLaw : public testing::TestWithParam<LawCase> {};

TEST_P(RendererLaw, EveryPixelFollowsThePipelineLaw) {
  const LawCase &c = GetParam();
  vb::SensorModel::Registers regs{};
  regs[3] = c.reg3;
  regs[4] = 648 >> 6;
  regs[5] = 648 & 0x3f;
  regs[16] = c.reg16;
  regs[7] = c.blue;
  Law law{vb::SensorModel::derive(regs), c.light, {}};
  law.p.input = true;
  law.p.h_size = 96;  // 96 x 64 at 1:1 from the top left
  law.p.v_size = 64;
  law.p.pre_r = c.pre_r;
  law.p.pre_g = c.pre_g;
  law.p.pre_b = c.pre_b;
  law.p.global = c.global;
  law.p.colour = c.colour;

  // Every code of every channel appears, in changing combinations.
  std::vector<std::uint8_t> scene(640 * 480 * 3);
  std::uint32_t x = 12345;
  for (auto &b : scene) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  vb::FrameRenderer r;
  r.prepare(law.sensor, law.light, law.p);
  ASSERT_EQ(r.width(), 96);
  ASSERT_EQ(r.height(), 64);
  std::vector<std::uint8_t> out(r.bytes() + 4, 0x5a);
  r.render({scene.data(), 640 * 3}, out.data());
  EXPECT_EQ(out[r.bytes()], 0x5a);  // nothing past the frame

  int worst = 0;
  for (int y = 0; y < 64; ++y)
    for (int px = 0; px < 96; px += 2) {
      const std::uint8_t *a = &scene[static_cast<std::size_t>((y * 640 + px) * 3)];
      const std::uint8_t *o = &out[static_cast<std::size_t>((y * 96 + px) * 2)];
      const auto ea = law.ycc(a);
      const auto eb = law.ycc(a + 3);
      const int d[4] = {std::abs(o[0] - static_cast<int>(std::lround(ea[1]))),
                        std::abs(o[1] - static_cast<int>(std::lround(ea[0]))),
                        std::abs(o[2] - static_cast<int>(std::lround(ea[2]))),
                        std::abs(o[3] - static_cast<int>(std::lround(eb[0])))};
      for (int k : d) worst = std::max(worst, k);
    }
  // Integer rounding of the matrices costs at most one code.
  EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RendererLaw,
    testing::Values(
        LawCase{"module_defaults", 64, 8, 0, 1.0, 96, 96, 96, 192, {64, 0, 0, 0, 64, 0, 0, 0, 64}},
        LawCase{"saturating", 64, 22, 15, 6.0, 80, 96, 90, 672, {64, 0, 0, 0, 64, 0, 0, 0, 64}},
        LawCase{"dim_with_mixing_matrix",
                200,
                12,
                3,
                0.4,
                95,
                96,
                96,
                300,
                {80, -10, -6, -12, 84, -8, -4, -20, 88}},
        LawCase{"negative_matrix", 64, 8, 0, 1.0, 96, 96, 96, 256, {-64, 0, 0, 0, 127, 0, 0, 0, -128}}),
    [](const testing::TestParamInfo<LawCase> &i) { return std::string(i.param.name); });

}  // namespace

// The vector line loop against the look-up path, byte for byte, on every
// instruction set the build made and the host runs: capture sizes, uneven
// steps, clamping gains, no light at all; mixing matrices beyond 16 bits
// take the look-ups.
struct PathCase {
  const char *name;
  std::uint16_t h_size, h_scale, v_size, v_scale;
  double light;
  std::uint8_t pre_r, pre_g, pre_b;
  std::uint16_t global;
  std::array<std::int8_t, 9> colour, ycc;
  bool vector = true;    // the frame's law has the vector form
  bool clamped = false;  // a table in it clips before code 255
};

constexpr std::array<std::int8_t, 9> kUnit{64, 0, 0, 0, 64, 0, 0, 0, 64};
constexpr std::array<std::int8_t, 9> kYcc{19, 37, 7, -10, -21, 32, 32, -26, -5};

class RendererPaths : public testing::TestWithParam<PathCase> {};

TEST_P(RendererPaths, VectorLoopWritesTheLookUpPicture) {
  const PathCase &c = GetParam();
  vb::SensorModel::Registers regs{};
  regs[3] = 64;
  regs[4] = 648 >> 6;
  regs[5] = 648 & 0x3f;
  regs[14] = 1;
  regs[16] = 17;
  regs[7] = 3;
  vb::PreviewSettings p;
  p.input = true;
  p.h_size = c.h_size;
  p.h_scale = c.h_scale;
  p.v_size = c.v_size;
  p.v_scale = c.v_scale;
  p.pre_r = c.pre_r;
  p.pre_g = c.pre_g;
  p.pre_b = c.pre_b;
  p.global = c.global;
  p.colour = c.colour;
  p.ycc = c.ycc;
  std::vector<std::uint8_t> scene(640 * 480 * 3);
  std::uint32_t x = 777;
  for (auto &b : scene) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  vb::FrameRenderer r;
  r.prepare(vb::SensorModel::derive(regs), c.light, p);
  // Were the vector form refused where it is expected, both pictures below
  // would come from the same loop.
  ASSERT_EQ(r.vector_law(), c.vector);
  // Both forms of the loop are compared: tables that clip keep their minimums.
  if (c.vector) {
    ASSERT_EQ(r.vector_clamped(), c.clamped);
  }
  ASSERT_GT(r.width(), 16);
  std::vector<std::uint8_t> want(r.bytes() + 4, 0x5a);
  r.render_scalar({scene.data(), 640 * 3}, want.data());
#ifdef CMOS_WITH_SIMD
  const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
  ASSERT_FALSE(targets.empty());
  for (std::int64_t t : targets) {
    hwy::SetSupportedTargetsForTest(t);
    std::vector<std::uint8_t> got(r.bytes() + 4, 0x5a);
    r.render({scene.data(), 640 * 3}, got.data());
    EXPECT_EQ(got, want) << hwy::TargetName(t);
  }
  hwy::SetSupportedTargetsForTest(0);
#else
  std::vector<std::uint8_t> got(r.bytes() + 4, 0x5a);
  r.render({scene.data(), 640 * 3}, got.data());
  EXPECT_EQ(got, want);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RendererPaths,
    testing::Values(PathCase{"at_640x480", 640, 0, 480, 0, 1.0, 95, 96, 96, 360, kUnit, kYcc},
                    PathCase{"at_320x240", 640, 32, 480, 32, 1.0, 95, 96, 96, 360, kUnit, kYcc},
                    PathCase{"at_160x128", 640, 64, 480, 60, 1.0, 95, 96, 96, 360, kUnit, kYcc},
                    PathCase{"uneven_steps", 600, 23, 400, 37, 0.8, 96, 96, 96, 192, kUnit, kYcc},
                    PathCase{"upscaled", 200, 7, 100, 11, 1.0, 96, 96, 96, 192, kUnit, kYcc},
                    // Pairs too far apart for one load a pair: gathered.
                    PathCase{"eight_pixel_steps", 640, 128, 480, 64, 1.0, 95, 96, 96, 360, kUnit, kYcc},
                    // Negative products, the rounding and the chroma offset in one sum.
                    PathCase{"mixing_matrix",
                             640,
                             32,
                             480,
                             32,
                             0.9,
                             95,
                             96,
                             96,
                             300,
                             {80, -10, -6, -12, 84, -8, -4, -20, 88},
                             kYcc},
                    PathCase{"clamping", 640, 32, 480, 32, 6.0, 80, 96, 90, 672, kUnit, kYcc, true, true},
                    PathCase{"dim", 640, 32, 480, 32, 0.05, 96, 96, 96, 192, kUnit, kYcc},
                    PathCase{"no_light", 640, 32, 480, 32, 0.0, 96, 96, 96, 192, kUnit, kYcc},
                    PathCase{"wide_matrices",
                             640,
                             32,
                             480,
                             32,
                             1.5,
                             96,
                             96,
                             96,
                             300,
                             {127, -128, 127, -128, 127, -128, 127, 127, -128},
                             {-128, -128, -128, 127, 127, 127, -128, 127, -128},
                             false}),
    [](const testing::TestParamInfo<PathCase> &i) { return std::string(i.param.name); });

// Over many frames' gains the tables nearly always take the vector form,
// and a frame that does not is still rendered by look-ups.
TEST(RendererPaths, TablesTakeTheVectorFormAcrossGains) {
  std::vector<std::uint8_t> scene(640 * 480 * 3);
  std::uint32_t x = 99;
  for (auto &b : scene) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  int vector_frames = 0, frames = 0;
  for (int reg3 : {40, 64, 120, 200})
    for (int reg16 : {8, 12, 17, 22})
      for (double light : {0.3, 1.0, 2.2, 7.0})
        for (std::uint16_t global : {192, 360, 672}) {
          vb::SensorModel::Registers regs{};
          regs[3] = static_cast<std::uint8_t>(reg3);
          regs[4] = 648 >> 6;
          regs[5] = 648 & 0x3f;
          regs[16] = static_cast<std::uint8_t>(reg16);
          regs[7] = static_cast<std::uint8_t>(reg3 % 7);
          vb::PreviewSettings p;
          p.input = true;
          p.h_size = 96;
          p.v_size = 8;
          p.pre_r = static_cast<std::uint8_t>(80 + reg16);
          p.global = global;
          vb::FrameRenderer r;
          r.prepare(vb::SensorModel::derive(regs), light, p);
          ++frames;
          vector_frames += r.vector_law() ? 1 : 0;
          std::vector<std::uint8_t> want(r.bytes()), got(r.bytes());
          r.render_scalar({scene.data(), 640 * 3}, want.data());
          r.render({scene.data(), 640 * 3}, got.data());
          ASSERT_EQ(got, want) << reg3 << " " << reg16 << " " << light << " " << global;
        }
  EXPECT_GE(vector_frames * 100, frames * 95) << vector_frames << " of " << frames;
}
