// PNG scenes: the only user of libpng on the board side, left out of builds
// without it.
#include <png.h>

#include <algorithm>
#include <cstring>

#include "vboard/scene/scene.h"

namespace vb {

namespace {

// Bilinear resampling of an RGB picture to the scene's size, pixel centres
// aligned.
void resample(const std::vector<std::uint8_t> &src, int sw, int sh, std::vector<std::uint8_t> &dst) {
  dst.assign(static_cast<std::size_t>(Scene::kWidth) * Scene::kHeight * 3, 0);
  for (int y = 0; y < Scene::kHeight; ++y) {
    double fy = std::clamp((y + 0.5) * sh / Scene::kHeight - 0.5, 0.0, sh - 1.0);
    int y0 = static_cast<int>(fy);
    int y1 = std::min(y0 + 1, sh - 1);
    double wy = fy - y0;
    for (int x = 0; x < Scene::kWidth; ++x) {
      double fx = std::clamp((x + 0.5) * sw / Scene::kWidth - 0.5, 0.0, sw - 1.0);
      int x0 = static_cast<int>(fx);
      int x1 = std::min(x0 + 1, sw - 1);
      double wx = fx - x0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return src[(static_cast<std::size_t>(yy) * sw + xx) * 3 + c]; };
        double v = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) +
                   (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
        dst[(static_cast<std::size_t>(y) * Scene::kWidth + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
      }
    }
  }
}

// Opens the file and reads its header into `image`; the reason on failure
// (then nothing is left to free).
std::string begin_read(const std::string &path, png_image &image) {
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return "scene: cannot read PNG file '" + path + "': " + image.message;
  if (image.width > kMaxPngSide || image.height > kMaxPngSide) {
    png_image_free(&image);
    return "scene: PNG file '" + path + "' is " + std::to_string(image.width) + " x " +
           std::to_string(image.height) + " pixels, more than " + std::to_string(kMaxPngSide) + " x " +
           std::to_string(kMaxPngSide);
  }
  return {};
}

}  // namespace

std::string check_png_scene(const std::string &path) {
  png_image image;
  std::string why = begin_read(path, image);
  if (why.empty()) png_image_free(&image);
  return why;
}

std::string load_png_scene(const std::string &path, std::vector<std::uint8_t> &rgb) {
  png_image image;
  if (std::string why = begin_read(path, image); !why.empty()) return why;
  // Any colour type or depth comes out as 8-bit RGB, alpha composed on black.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> src(PNG_IMAGE_SIZE(image));
  png_color black{0, 0, 0};
  if (!png_image_finish_read(&image, &black, src.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return "scene: cannot decode PNG file '" + path + "': " + why;
  }
  resample(src, static_cast<int>(image.width), static_cast<int>(image.height), rgb);
  return {};
}

}  // namespace vb
