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

// A test pattern being drawn.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), rgb_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0) {}
  std::uint8_t &at(int x, int y, int c) {
    return rgb_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)) *
                    3 +
                static_cast<std::size_t>(c)];
  }
  // Copies row `from` into rows first..end-1.
  void repeat_row(int from, int first, int end) {
    const std::size_t row = static_cast<std::size_t>(w_) * 3;
    for (int y = first; y < end; ++y)
      std::memcpy(&rgb_[static_cast<std::size_t>(y) * row], &rgb_[static_cast<std::size_t>(from) * row], row);
  }
  std::vector<std::uint8_t> &rgb() { return rgb_; }
  int width() const { return w_; }

 private:
  int w_;
  std::vector<std::uint8_t> rgb_;
};

}  // namespace

// The board is not needed: a scene is what the sensor looks at, not a part of it.
Scene::Scene(Board &) : picture_(bars()) {}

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
    auto png = std::make_shared<Picture>();
    std::string why = load_png_scene(s.file, png->rgb);
    if (!why.empty()) return why;
    picture_ = std::move(png);
#else
    return "scene: png scenes are not available in this build (built without libpng)";
#endif
  } else if (s.pattern == "bars") {
    picture_ = bars();
  } else if (s.pattern == "gradient") {
    picture_ = gradient();
  } else if (s.pattern == "checker") {
    picture_ = checker(s.moving);
  } else if (s.pattern == "grey") {
    picture_ = grey();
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
  const std::size_t stride = static_cast<std::size_t>(picture_->width) * 3;
  const std::uint8_t *rgb = picture_->rgb.data();
  if (!moving_) return {rgb, stride};
  // The picture repeats every two cells, so the window wraps there.
  const std::size_t shift = static_cast<std::size_t>((n * kCheckerStep) % (2 * kCheckerCell));
  return {rgb + shift * stride + shift * 3, stride};
}

Scene::Shared Scene::bars() {
  static const Shared picture = [] {
    Canvas c(kWidth, kHeight);
    const std::uint8_t on = code(kBarLevel);
    for (int x = 0; x < kWidth; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        c.at(x, 0, ch) = kBars[x * 8 / kWidth][ch] ? on : 0;
        c.at(x, kBarLines, ch) = on;
      }
    c.repeat_row(0, 1, kBarLines);
    c.repeat_row(kBarLines, kBarLines + 1, kHeight);
    return std::make_shared<const Picture>(Picture{c.width(), std::move(c.rgb())});
  }();
  return picture;
}

Scene::Shared Scene::gradient() {
  static const Shared picture = [] {
    Canvas c(kWidth, kHeight);
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t v = code(static_cast<double>(x) / (kWidth - 1));
      for (int ch = 0; ch < 3; ++ch) c.at(x, 0, ch) = v;
    }
    c.repeat_row(0, 1, kHeight);
    return std::make_shared<const Picture>(Picture{c.width(), std::move(c.rgb())});
  }();
  return picture;
}

Scene::Shared Scene::checker(bool moving) {
  // A moving board is drawn two cells larger each way, the window's travel.
  const auto draw = [](int margin) {
    Canvas c(kWidth + margin, kHeight + margin);
    const std::uint8_t dark = code(kCheckerDark);
    const std::uint8_t light = code(kCheckerLight);
    // Row 0 starts dark, row kCheckerCell light; every other row copies one.
    for (int x = 0; x < c.width(); ++x) {
      const bool odd = (x / kCheckerCell) & 1;
      for (int ch = 0; ch < 3; ++ch) {
        c.at(x, 0, ch) = odd ? light : dark;
        c.at(x, kCheckerCell, ch) = odd ? dark : light;
      }
    }
    for (int y = 1; y < kHeight + margin; ++y)
      if (y != kCheckerCell) c.repeat_row((y / kCheckerCell) & 1 ? kCheckerCell : 0, y, y + 1);
    return std::make_shared<const Picture>(Picture{c.width(), std::move(c.rgb())});
  };
  if (moving) {
    static const Shared travelling = draw(2 * kCheckerCell);
    return travelling;
  }
  static const Shared still = draw(0);
  return still;
}

Scene::Shared Scene::grey() {
  static const Shared picture = [] {
    Canvas c(kWidth, kHeight);
    std::fill(c.rgb().begin(), c.rgb().end(), code(kGrey));
    return std::make_shared<const Picture>(Picture{c.width(), std::move(c.rgb())});
  }();
  return picture;
}

}  // namespace vb
