// Scenes: the patterns' content, the moving checkerboard's window, the
// refusals, and PNG files (read where the build has libpng, refused where
// it has not).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vboard/core/board.h"
#include "vboard/scene/scene.h"

namespace {

using vb::Scene;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &) const = default;
};

Rgb at(const Scene::View &v, int x, int y) {
  const std::uint8_t *p = v.rgb + static_cast<std::size_t>(y) * v.stride + static_cast<std::size_t>(x) * 3;
  return {p[0], p[1], p[2]};
}

std::ostream &operator<<(std::ostream &os, const Rgb &c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

class SceneTest : public testing::Test {
 protected:
  std::string set(const std::string &pattern, double light = 1.0, bool moving = false,
                  const std::string &file = "") {
    vb::SceneSetting s;
    s.pattern = pattern;
    s.light = light;
    s.moving = moving;
    s.file = file;
    return scene.set(s);
  }
  vb::Board board;
  Scene scene{board};
};

TEST_F(SceneTest, BarsOverAWhiteStrip) {
  ASSERT_EQ(set("bars", 0.7), "");
  EXPECT_DOUBLE_EQ(scene.light(), 0.7);
  const Scene::View v = scene.view(0);
  const int on = 191;  // 75% of 255
  const Rgb bars[8] = {{on, on, on}, {on, on, 0}, {0, on, on}, {0, on, 0},
                       {on, 0, on},  {on, 0, 0},  {0, 0, on},  {0, 0, 0}};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(at(v, 80 * k, 0), bars[k]) << "bar " << k;
    EXPECT_EQ(at(v, 80 * k + 79, 319), bars[k]) << "bar " << k;
    EXPECT_EQ(at(v, 80 * k + 40, 320), bars[0]) << "strip under bar " << k;
  }
  EXPECT_EQ(at(v, 639, 479), bars[0]);
}

TEST_F(SceneTest, GradientGreyAndChecker) {
  ASSERT_EQ(set("gradient"), "");
  Scene::View v = scene.view(0);
  EXPECT_EQ(at(v, 0, 10), (Rgb{0, 0, 0}));
  EXPECT_EQ(at(v, 639, 10), (Rgb{255, 255, 255}));
  for (int x = 1; x < 640; ++x) ASSERT_GE(at(v, x, 100).r, at(v, x - 1, 100).r);

  ASSERT_EQ(set("grey"), "");
  v = scene.view(0);
  EXPECT_EQ(at(v, 0, 0), (Rgb{128, 128, 128}));
  EXPECT_EQ(at(v, 639, 479), (Rgb{128, 128, 128}));

  ASSERT_EQ(set("checker"), "");
  v = scene.view(5);  // a still board is the same at every frame
  EXPECT_EQ(v.rgb, scene.view(0).rgb);
  EXPECT_EQ(at(v, 0, 0), (Rgb{26, 26, 26}));
  EXPECT_EQ(at(v, 80, 0), (Rgb{230, 230, 230}));
  EXPECT_EQ(at(v, 80, 80), (Rgb{26, 26, 26}));
  EXPECT_EQ(at(v, 79, 479), (Rgb{230, 230, 230}));
}

TEST_F(SceneTest, MovingCheckerSlidesFourPixelsAFrameAndRepeatsEveryTwoCells) {
  ASSERT_EQ(set("checker", 1.0, true), "");
  const Scene::View v0 = scene.view(0);
  const Scene::View v1 = scene.view(1);
  const Scene::View v40 = scene.view(40);  // 160 pixels: two cells
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 5) {
      if (x + 4 < 640 && y + 4 < 480) {
        ASSERT_EQ(at(v1, x, y), at(v0, x + 4, y + 4));
      }
      ASSERT_EQ(at(v40, x, y), at(v0, x, y));
    }
  // The window has moved: the first cell's edge is 4 pixels nearer.
  EXPECT_EQ(at(v0, 79, 0), (Rgb{26, 26, 26}));
  EXPECT_EQ(at(v1, 76, 0), (Rgb{230, 230, 230}));
}

TEST_F(SceneTest, RefusalsNameTheReasonAndKeepThePreviousScene) {
  ASSERT_EQ(set("grey", 0.5), "");
  EXPECT_EQ(set("stripes"), "scene: unknown pattern 'stripes' (bars, gradient, checker, grey or png)");
  EXPECT_EQ(set("bars", -1.0), "scene: light must be a finite number of at least 0");
  EXPECT_EQ(set("png"), "scene: a png scene needs a file");
  EXPECT_EQ(scene.pattern(), "grey");
  EXPECT_DOUBLE_EQ(scene.light(), 0.5);
  EXPECT_EQ(at(scene.view(0), 10, 10), (Rgb{128, 128, 128}));

  vb::BoardSettings bad;
  bad.scene.pattern = "stripes";
  EXPECT_THROW(scene.configure(bad), std::invalid_argument);
  EXPECT_EQ(scene.pattern(), "grey");
}

// ---- PNG files ----------------------------------------------------------------------

// A PNG of 8-bit RGB pixels, written with stored (uncompressed) deflate
// blocks: a file any reader accepts, made without the library under test.
void write_png(const std::string &path, int w, int h, const std::vector<std::uint8_t> &rgb) {
  auto crc32 = [](const std::vector<std::uint8_t> &d) {
    std::uint32_t c = 0xffffffffu;
    for (std::uint8_t b : d) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
  };
  auto be32 = [](std::vector<std::uint8_t> &o, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o.push_back(static_cast<std::uint8_t>(v >> s));
  };
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&](const char *type, const std::vector<std::uint8_t> &data) {
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    be32(file, static_cast<std::uint32_t>(data.size()));
    file.insert(file.end(), body.begin(), body.end());
    be32(file, crc32(body));
  };
  std::vector<std::uint8_t> ihdr;
  be32(ihdr, static_cast<std::uint32_t>(w));
  be32(ihdr, static_cast<std::uint32_t>(h));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk("IHDR", ihdr);
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), rgb.begin() + y * w * 3, rgb.begin() + (y + 1) * w * 3);
  }
  std::vector<std::uint8_t> z = {0x78, 0x01, 0x01};  // one final stored block
  const auto len = static_cast<std::uint16_t>(raw.size());
  z.insert(z.end(), {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                     static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)});
  z.insert(z.end(), raw.begin(), raw.end());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  be32(z, (b << 16) | a);
  chunk("IDAT", z);
  chunk("IEND", {});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
}

// Named by the process: the suite's tests run in parallel processes.
std::string temp_path(const char *name) { return testing::TempDir() + std::to_string(getpid()) + "_" + name; }

// A PNG whose header declares w x h 8-bit RGB pixels, followed by a few bytes
// of image data only: enough for a reader to take in the header.
void write_png_header(const std::string &path, std::uint32_t w, std::uint32_t h) {
  auto crc32 = [](const std::vector<std::uint8_t> &d) {
    std::uint32_t c = 0xffffffffu;
    for (std::uint8_t b : d) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
  };
  auto be32 = [](std::vector<std::uint8_t> &o, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o.push_back(static_cast<std::uint8_t>(v >> s));
  };
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&](const char *type, const std::vector<std::uint8_t> &data) {
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    be32(file, static_cast<std::uint32_t>(data.size()));
    file.insert(file.end(), body.begin(), body.end());
    be32(file, crc32(body));
  };
  std::vector<std::uint8_t> ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff});
  chunk("IEND", {});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
}

#if defined(CMOS_WITH_PNG)

TEST_F(SceneTest, PngIsResampledToTheSceneSize) {
  // 4 x 2 pixels: each covers a 160 x 240 block of the scene.
  const std::vector<std::uint8_t> px = {255, 0, 0, 0,  255, 0,  0,   0,   255, 255, 255, 255,
                                        0,   0, 0, 10, 20,  30, 200, 100, 50,  128, 128, 128};
  const std::string path = temp_path("cmos_scene_4x2.png");
  write_png(path, 4, 2, px);
  ASSERT_EQ(set("png", 1.0, false, path), "");
  const Scene::View v = scene.view(0);
  for (int sy = 0; sy < 2; ++sy)
    for (int sx = 0; sx < 4; ++sx) {
      const std::uint8_t *p = &px[static_cast<std::size_t>((sy * 4 + sx) * 3)];
      // The centre of each block is the source pixel, but for the sliver of
      // its neighbour that bilinear weighting takes in half a pixel off centre.
      const Rgb got = at(v, sx * 160 + 80, sy * 240 + 120);
      EXPECT_NEAR(got.r, p[0], 1) << sx << "," << sy;
      EXPECT_NEAR(got.g, p[1], 1) << sx << "," << sy;
      EXPECT_NEAR(got.b, p[2], 1) << sx << "," << sy;
    }
  // Between two pixel centres, bilinear resampling mixes them.
  const Rgb mid = at(v, 160, 120);
  EXPECT_GT(mid.r, 60);
  EXPECT_GT(mid.g, 60);
  std::remove(path.c_str());

  EXPECT_EQ(set("png", 1.0, false, temp_path("cmos_no_such.png")).rfind("scene: cannot read PNG file '", 0),
            0u);
  EXPECT_EQ(scene.pattern(), "png");
}

// A picture larger than 8192 pixels either way is refused from its header,
// before anything is allocated for it; 8192 x 8192 passes the header check.
TEST_F(SceneTest, PngLargerThanTheLimitIsRefusedFromItsHeader) {
  struct Case {
    std::uint32_t w, h;
    const char *size;  // in the message, empty: accepted
  } cases[] = {
      {37837, 37837, "37837 x 37837"}, {8193, 1, "8193 x 1"}, {1, 8193, "1 x 8193"}, {8192, 8192, ""}};
  const std::string path = temp_path("cmos_scene_header.png");
  for (const Case &c : cases) {
    write_png_header(path, c.w, c.h);
    const std::string want =
        *c.size ? "scene: PNG file '" + path + "' is " + c.size + " pixels, more than 8192 x 8192" : "";
    EXPECT_EQ(vb::check_png_scene(path), want) << c.w << " x " << c.h;
    if (*c.size) {
      EXPECT_EQ(set("png", 1.0, false, path), want);
      EXPECT_EQ(scene.pattern(), "bars");  // the previous scene stays
    }
  }
  std::remove(path.c_str());
  EXPECT_EQ(vb::check_png_scene(temp_path("cmos_no_such.png")).rfind("scene: cannot read PNG file '", 0), 0u);
}

#else

TEST_F(SceneTest, PngIsRefusedInABuildWithoutLibpng) {
  const std::string path = temp_path("cmos_scene_1x1.png");
  write_png(path, 1, 1, {1, 2, 3});
  EXPECT_EQ(set("png", 1.0, false, path),
            "scene: png scenes are not available in this build (built without libpng)");
  EXPECT_EQ(scene.pattern(), "bars");
  std::remove(path.c_str());
}

#endif

}  // namespace
