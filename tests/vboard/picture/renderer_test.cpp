// The integer renderer against the pipeline's law worked in floating point:
// exposure, sensor gains and saturation, pre-gains and global gain, the
// colour matrix and the YCbCr matrix, offsets and clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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
