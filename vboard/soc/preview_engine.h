// The preview engine's frame flow: at each sensor frame start it latches its
// capture address and raises IRQ 4; with its input and the CCD/CMOS
// controller enabled it renders the scene through the sensor and its own
// gains and matrices, writes the frame in packed 4:2:2 at the latched
// address, and raises IRQ 5 when the frame's 480 lines are in.
//
// Units (docs/board-model.md):
//   pre-gains (0x1a, 0x1c bytes)  64 = 1.0; the module's 96 is 1.5
//   global gain (0x18)            256 = 1.0; the module's 192..672 is 0.75..2.625
//   matrices (0x28.., 0x3a..)     signed bytes, 64 = 1.0
//   exposure                      relative to kReferenceExposure: a scene value
//                                 of 1.0 exposed that long with unity gains
//                                 reaches the sensor's full scale
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "capture/capture.h"
#include "hw/regmap.h"
#include "vboard/core/board.h"
#include "vboard/machine/settings.h"
#include "vboard/scene/scene.h"
#include "vboard/sensor/sensor_model.h"

namespace vb {

class CmosModule;

class VideoBlocks;
class RegisterBank;

// The preview registers one frame is rendered with.
struct PreviewSettings {
  // Register offsets in the preview block, the module's.
  enum Off : std::uint16_t {
    kInput = regmap::kPrevInputEnable.offset,
    kCapAddrHi = regmap::kPrevCapAddrHi.offset,
    kCapAddrLo = regmap::kPrevCapAddrLo.offset,
    kHSize = regmap::kPrevHSize.offset,
    kVSize = regmap::kPrevVSize.offset,
    kGlobalGain = regmap::kPrevGlobalGain.offset,
    kPreGainGB = regmap::kPrevPreGainGB.offset,  // high byte green, low byte blue
    kPreGainGR = regmap::kPrevPreGainGR.offset,  // high byte green, low byte red
    kHScale = regmap::kPrevHScale.offset,
    kVScale = regmap::kPrevVScale.offset,
    kColourMatrix = regmap::kPrevColour0.offset,  // 9 signed bytes, high byte first, then a zero byte
    kYccMatrix = regmap::kPrevYcc0.offset,        // likewise: rows Y, Cb, Cr
  };
  static constexpr int kInWidth = 640;
  static constexpr int kInHeight = 480;

  bool input = false;
  std::uint32_t cap_addr = 0;  // byte offset from the start of frame memory
  std::uint16_t h_size = kInWidth, h_scale = 0, v_size = kInHeight, v_scale = 0;
  std::uint8_t pre_r = 96, pre_g = 96, pre_b = 96;
  std::uint16_t global = 192;
  std::array<std::int8_t, 9> colour{64, 0, 0, 0, 64, 0, 0, 0, 64};
  std::array<std::int8_t, 9> ycc{19, 37, 7, -10, -21, 32, 32, -26, -5};

  static PreviewSettings from(const RegisterBank &preview);
  bool operator==(const PreviewSettings &) const = default;
  // realSize x 16 / scale (a scale of 0 is 1:1), realSize limited to the
  // input; the width is taken even, 4:2:2 coming in pixel pairs.
  int out_width() const;
  int out_height() const;
  std::size_t out_bytes() const { return static_cast<std::size_t>(out_width()) * out_height() * 2; }
};

// The frame's law in the form the vector line loop computes it: each
// channel's table as min((min(code, cap) x a + b) >> 23, top), checked
// against the table at every code, and the folded matrix (Q12). `exact` is
// false when some table has no such form or a matrix entry needs more than
// 16 bits; the frame is then rendered by look-ups.
struct VectorLaw {
  bool exact = false;
  bool clamped = true;  // some table needs its minimums (else each is (v x a + b) >> 23)
  std::array<std::uint32_t, 3> cap{}, a{}, b{}, top{};
  std::array<std::int32_t, 9> m{};  // rows Y, Cb, Cr; columns red, green, blue
};

// One frame's lines for the vector loop: `pairs` pixel pairs a line, the
// byte offsets in a scene row of each pair's two sources.
struct VectorFrame {
  const VectorLaw *law;
  const std::uint8_t *rgb;
  std::size_t stride;
  const std::uint32_t *y_src;
  int lines;
  const std::int32_t *first_off, *second_off;
  bool adjacent;  // the pixels are next to each other in the row (1:1)
  // Evenly stepped pairs: each pair this many bytes after the one before,
  // its second pixel pair_gap bytes after its first (at most 13); 0 if not.
  std::int32_t pair_step, pair_gap;
  int pairs;
  std::uint8_t *out;
  std::size_t line_bytes;
};

// Renders the leading pairs of every line with the widest vectors the host
// runs and returns how many pairs a line it did (a source word is read four
// bytes wide, so pairs reaching the end of a scene row are left to the
// caller). 0 when the build has no vector loop.
int render_vector_lines(const VectorFrame &f);

// The picture pipeline, prepared once a frame: per-channel lookup tables
// for the exposure and every gain, one integer matrix for both colour
// matrices folded into them, and the resampling indices; the per-pixel work
// is table look-ups by scene code, adds, shifts and clamps, or the same
// arithmetic in vectors (VectorLaw).
class FrameRenderer {
 public:
  // A scene code's share of one output pixel through one channel, Q12 (4096
  // = one output code), after every gain and clamp before the matrices: the
  // luma share, and the two chroma shares packed in biased 32-bit fields so
  // that one 64-bit add sums both.
  struct Share {
    std::int32_t y;
    std::int32_t pad;
    std::uint64_t chroma;
  };

  // Exposure at which a scene value of 1.0 with unity gains reaches the
  // sensor's full scale: calibrated so that the colour bars at light 1.0
  // fall in the automatic exposure band at levels 28 to 32 with either mains
  // table (docs/board-model.md).
  static constexpr double kReferenceExposure = 0.133;

  void prepare(const SensorFrame &sensor, double light, const PreviewSettings &preview);
  int width() const { return w_; }
  int height() const { return h_; }
  std::size_t bytes() const { return static_cast<std::size_t>(w_) * h_ * 2; }
  // Writes bytes() of Cb Y Cr Y to `out`: through the vector loop where the
  // frame's law allows it, the rest by table look-ups. With a line step N
  // above 1 only every N-th line is drawn (by look-ups), the others copy the
  // one drawn above them.
  void render(const Scene::View &scene, std::uint8_t *out, int line_step = 1) const;
  // The same picture by table look-ups alone.
  void render_scalar(const Scene::View &scene, std::uint8_t *out) const;
  // Whether this frame's law has the vector form.
  bool vector_law() const { return vec_.exact; }
  // Whether its tables need their minimums in the vector form.
  bool vector_clamped() const { return vec_.clamped; }

  // Output code of a scene code on channel c (0 red, 1 green, 2 blue) after
  // exposure and gains: what the matrices receive.
  std::uint8_t channel(int c, std::uint8_t scene_code) const {
    return lut_[static_cast<std::size_t>(c)][scene_code];
  }

 private:
  std::array<std::array<std::uint8_t, 256>, 3> lut_{};
  std::array<Share, 3 * 256> share_{};  // red, green, blue, 256 codes each
  int w_ = 0, h_ = 0;
  std::vector<std::uint32_t> x_off_;  // byte offset of each output pixel's source in a row
  std::vector<std::uint32_t> y_src_;  // source row of each output line
  VectorLaw vec_;
  std::vector<std::int32_t> first_off_, second_off_;  // x_off_ of each pair's two pixels
  bool adjacent_ = false;                             // x_off_ steps by one pixel
  std::int32_t pair_step_ = 0, pair_gap_ = 0;         // VectorFrame's

  void render_pairs(const Scene::View &scene, int from, std::uint8_t *out, int line_step = 1) const;
};

class PreviewEngine {
 public:
  static constexpr unsigned int kIrqFrameStart = ::kIrqFrameStart;
  static constexpr unsigned int kIrqFrameDone = ::kIrqFrameDone;
  static constexpr std::uint16_t kCcdcEnable = regmap::kCcdcEnable.offset;  // bit 0: controller on

  PreviewEngine(Board &board, VideoBlocks &blocks, SensorModel &sensor, Scene &scene);
  void configure(const BoardSettings &settings);
  // The module whose running handler and record tell a dropped frame
  // (whichever build it is); none: drops are not recorded.
  void watch_module(CmosModule *module) { module_ = module; }

  std::uint64_t frames_started() const { return started_; }
  std::uint64_t frames_written() const { return written_; }
  std::uint64_t frames_refused() const { return refused_; }
  // Capture address latched at the last frame start.
  std::uint32_t latched_address() const { return latched_.cap_addr; }
  const FrameRenderer &renderer() const { return renderer_; }

 private:
  void frame_start(const SensorFrame &frame);
  void frame_done();

  CmosModule *module_ = nullptr;

  // Everything a frame's picture is made from: a frame with the same as the
  // last one written gets that frame's bytes again, without rendering.
  struct Picture {
    PreviewSettings preview;  // capture address left out
    double exposure_s, analog_gain, light;
    std::array<double, 3> colour_gain;
    Scene::View view;
    std::uint64_t scene_picture;
    int line_step;
    bool operator==(const Picture &o) const {
      return line_step == o.line_step && preview == o.preview && exposure_s == o.exposure_s &&
             analog_gain == o.analog_gain && light == o.light && colour_gain == o.colour_gain &&
             view.rgb == o.view.rgb && view.stride == o.view.stride && scene_picture == o.scene_picture;
    }
  };

  Board &board_;
  VideoBlocks &blocks_;
  Scene &scene_;
  PreviewSettings latched_;
  SensorFrame sensor_frame_;
  double light_ = 1.0;
  FrameRenderer renderer_;
  int line_step_ = 1;   // BoardSettings::picture_line_step
  Picture prepared_{};  // what renderer_ was prepared for
  bool have_prepared_ = false;
  std::vector<std::uint8_t> last_;  // the bytes of the last frame written for prepared_
  std::uint64_t started_ = 0, written_ = 0, refused_ = 0;
  EventId done_ = 0;
  Subscription frames_;  // the sensor's frame starts
};

}  // namespace vb
