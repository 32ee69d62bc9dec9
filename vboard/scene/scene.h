// What the sensor looks at: a test pattern or a PNG picture, and a light
// level that scales it.
//
// A scene is 640 x 480 RGB in linear light, 8 bits a channel (255 is 1.0),
// rendered once when it is configured; the per-frame work is the sensor and
// preview pipeline alone. The test patterns are the same for every scene:
// each is drawn once a process and shared (a board made for every fuzz
// input would otherwise spend a tenth of its time drawing bars). A moving checkerboard is a larger picture
// seen through a 640 x 480 window that slides with the frame count, so it too costs nothing per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class Scene {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  static constexpr int kCheckerCell = 80;  // 8 x 6 cells
  static constexpr int kCheckerStep = 4;   // pixels a frame, diagonally, when moving

  // One frame's picture: kWidth x kHeight pixels of 3 bytes (R, G, B), rows
  // `stride` bytes apart.
  struct View {
    const std::uint8_t *rgb;
    std::size_t stride;
  };

  explicit Scene(Board &board);
  // Takes BoardSettings::scene; throws std::invalid_argument with the
  // reason when the scene cannot be had (unknown pattern, unreadable PNG,
  // a build without PNG support), leaving the previous scene in place.
  void configure(const BoardSettings &settings);
  // As configure, but returns the reason (empty on success) instead of throwing.
  std::string set(const SceneSetting &setting);

  // The picture seen at frame `n` (only a moving pattern depends on it).
  View view(std::uint64_t n) const;
  double light() const { return light_; }
  // Counts the pictures drawn: changes whenever the picture may have.
  std::uint64_t picture() const { return pictures_; }
  const std::string &pattern() const { return pattern_; }

  // Linear value 0..1 to the stored 8-bit code, and back.
  static std::uint8_t code(double v);
  static double value(std::uint8_t c) { return c / 255.0; }

 private:
  // A stored picture: `width` x rgb.size() / (3 width) pixels (larger than
  // the view when moving).
  struct Picture {
    int width = kWidth;
    std::vector<std::uint8_t> rgb;
  };
  using Shared = std::shared_ptr<const Picture>;
  // A test pattern, drawn at its first use in the process.
  static Shared bars();
  static Shared gradient();
  static Shared checker(bool moving);
  static Shared grey();

  std::string pattern_ = "bars";
  std::string file_;
  double light_ = 1.0;
  bool moving_ = false;
  Shared picture_;
  std::uint64_t pictures_ = 0;
};

// PNG scenes larger than this either way are refused from their header,
// before anything is decoded.
inline constexpr std::uint32_t kMaxPngSide = 8192;

// Reads a PNG file and resamples it to kWidth x kHeight RGB (bilinear); the
// file's values are taken as the scene's values. Returns the reason on
// failure, empty on success. Defined only in builds with PNG support.
std::string load_png_scene(const std::string &path, std::vector<std::uint8_t> &rgb);
// Reads only the header: the reason load_png_scene would refuse the file for
// its format or size, empty when it would go on to decode it.
std::string check_png_scene(const std::string &path);

}  // namespace vb
