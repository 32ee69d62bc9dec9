// The fuzzer's cheap picture: with a line step of N the renderer draws one
// line in N exactly as the full picture has it and copies it to the lines
// below, so the mean luma the exposure loop measures stays about the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vboard/core/board.h"
#include "vboard/scene/scene.h"
#include "vboard/soc/preview_engine.h"

namespace {

double mean_luma(const std::vector<std::uint8_t> &frame) {
  double sum = 0;
  for (std::size_t i = 1; i < frame.size(); i += 2) sum += frame[i];
  return sum / static_cast<double>(frame.size() / 2);
}

TEST(CheapPicture, DrawsEveryNthLineAndCopiesItDown) {
  vb::Board board;
  vb::Scene scene(board);
  for (const char *pattern : {"bars", "gradient", "checker"}) {
    vb::SceneSetting s;
    s.pattern = pattern;
    ASSERT_EQ(scene.set(s), "");
    // Scales (16 = 1:1) for 640x480, 320x240, 160x128 out of the 640x480 input.
    for (auto [h_scale, v_scale] : {std::pair{0, 0}, {32, 32}, {64, 60}}) {
      vb::PreviewSettings p;
      p.h_scale = static_cast<std::uint16_t>(h_scale);
      p.v_scale = static_cast<std::uint16_t>(v_scale);
      vb::FrameRenderer r;
      r.prepare(vb::SensorFrame{}, 1.0, p);
      SCOPED_TRACE(std::string(pattern) + " at " + std::to_string(r.width()) + "x" +
                   std::to_string(r.height()));
      std::vector<std::uint8_t> full(r.bytes()), cheap(r.bytes(), 0xee);
      r.render(scene.view(0), full.data());
      r.render(scene.view(0), cheap.data(), 16);
      const std::size_t line = static_cast<std::size_t>(r.width()) * 2;
      for (int y = 0; y < r.height(); ++y) {
        const int drawn = y - y % 16;
        ASSERT_TRUE(std::equal(cheap.begin() + static_cast<std::ptrdiff_t>(y * line),
                               cheap.begin() + static_cast<std::ptrdiff_t>((y + 1) * line),
                               full.begin() + static_cast<std::ptrdiff_t>(drawn * line)))
            << "line " << y << " is not line " << drawn << " of the full picture";
      }
      // Off only where a pattern's edge falls between drawn lines (the bars'
      // lower strip at 160x128 starts at line 85, drawn from line 80).
      EXPECT_NEAR(mean_luma(cheap), mean_luma(full), 0.08 * mean_luma(full));
    }
  }
}

}  // namespace
