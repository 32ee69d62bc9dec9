#include "vboard/scene/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vb {

namespace {

// 75% colour bars, left to right: white, yellow, cyan, green, magenta, red,
// blue, black, over the top two thirds; a 75% white strip below. The mean
// luma is 0.5 of full scale (the exposure calibration is made for it), and
// 0.67 once every channel clips: an overexposed picture reads too bright,
// which bars alone (0.5 when clipped) would not.
constexpr double kBarLevel = 0.75;
constexpr int kBarLines = Scene::kHeight * 2 / 3;
constexpr int kBars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                             {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
constexpr double kCheckerDark = 0.1;
constexpr double kCheckerLight = 0.9;
constexpr double kGrey = 0.5;

}  // namespace

// The board is not needed: a scene is what the sensor looks at, not a part of it.
Scene::Scene(Board &) { render_bars(); }

std::uint8_t Scene::code(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

void Scene::configure(const BoardSettings &settings) {
  std::string why = set(settings.scene);
  if (!why.empty()) throw std::invalid_argument(why);
}

std::string Scene::set(const SceneSetting &s) {
  if (!(s.light >= 0.0) || !std::isfinite(s.light))
    return "scene: light must be a finite number of at least 0";
  // The same picture again (a change of light only) is not drawn anew.
  const bool same =
      s.pattern == pattern_ && s.file == file_ && (s.pattern != "checker" || s.moving == moving_);
  if (same) {
  } else if (s.pattern == "png") {
    if (s.file.empty()) return "scene: a png scene needs a file";
#if defined(CMOS_WITH_PNG)
    std::vector<std::uint8_t> rgb;
    std::string why = load_png_scene(s.file, rgb);
    if (!why.empty()) return why;
    rgb_ = std::move(rgb);
    width_ = kWidth;
#else
    return "scene: png scenes are not available in this build (built without libpng)";
#endif
  } else if (s.pattern == "bars") {
    render_bars();
  } else if (s.pattern == "gradient") {
    render_gradient();
  } else if (s.pattern == "checker") {
    render_checker(s.moving);
  } else if (s.pattern == "grey") {
    render_flat(kGrey);
  } else {
    return "scene: unknown pattern '" + s.pattern + "' (bars, gradient, checker, grey or png)";
  }
  if (!same) ++pictures_;
  pattern_ = s.pattern;
  file_ = s.pattern == "png" ? s.file : std::string();
  light_ = s.light;
  moving_ = s.pattern == "checker" && s.moving;
  return {};
}

Scene::View Scene::view(std::uint64_t n) const {
  const std::size_t stride = static_cast<std::size_t>(width_) * 3;
  if (!moving_) return {rgb_.data(), stride};
  // The picture repeats every two cells, so the window wraps there.
  const std::size_t shift = static_cast<std::size_t>((n * kCheckerStep) % (2 * kCheckerCell));
  return {rgb_.data() + shift * stride + shift * 3, stride};
}

void Scene::fill(int w, int h) {
  width_ = w;
  rgb_.assign(static_cast<std::size_t>(w) * h * 3, 0);
}

void Scene::render_bars() {
  fill(kWidth, kHeight);
  const std::uint8_t on = code(kBarLevel);
  const std::size_t row = static_cast<std::size_t>(kWidth) * 3;
  for (int x = 0; x < kWidth; ++x)
    for (int c = 0; c < 3; ++c) {
      rgb_[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = kBars[x * 8 / kWidth][c] ? on : 0;
      rgb_[kBarLines * row + static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = on;
    }
  repeat_row(0, 1, kBarLines);
  repeat_row(kBarLines, kBarLines + 1, kHeight);
}

void Scene::render_gradient() {
  fill(kWidth, kHeight);
  for (int x = 0; x < kWidth; ++x) {
    const std::uint8_t v = code(static_cast<double>(x) / (kWidth - 1));
    for (std::size_t c = 0; c < 3; ++c) rgb_[static_cast<std::size_t>(x) * 3 + c] = v;
  }
  repeat_row(0, 1, kHeight);
}

void Scene::render_checker(bool moving) {
  // A moving board is drawn two cells larger each way, the window's travel.
  const int margin = moving ? 2 * kCheckerCell : 0;
  const int w = kWidth + margin;
  const int h = kHeight + margin;
  fill(w, h);
  const std::uint8_t dark = code(kCheckerDark);
  const std::uint8_t light = code(kCheckerLight);
  const std::size_t row = static_cast<std::size_t>(w) * 3;
  // Row 0 starts dark, row kCheckerCell light; every other row copies one.
  for (int x = 0; x < w; ++x) {
    const bool odd = (x / kCheckerCell) & 1;
    for (std::size_t c = 0; c < 3; ++c) {
      rgb_[static_cast<std::size_t>(x) * 3 + c] = odd ? light : dark;
      rgb_[kCheckerCell * row + static_cast<std::size_t>(x) * 3 + c] = odd ? dark : light;
    }
  }
  for (int y = 1; y < h; ++y)
    if (y != kCheckerCell) repeat_row((y / kCheckerCell) & 1 ? kCheckerCell : 0, y, y + 1);
}

void Scene::render_flat(double v) {
  fill(kWidth, kHeight);
  std::fill(rgb_.begin(), rgb_.end(), code(v));
}

void Scene::repeat_row(int from, int first, int end) {
  const std::size_t row = static_cast<std::size_t>(width_) * 3;
  for (int y = first; y < end; ++y)
    std::memcpy(&rgb_[static_cast<std::size_t>(y) * row], &rgb_[static_cast<std::size_t>(from) * row], row);
}

}  // namespace vb
