#include "vboard/soc/preview_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capture/capture.h"
#include "driver/state.h"
#include "vboard/cmosmod/cmos_module.h"
#include "vboard/core/mmio.h"
#include "vboard/kernel/kernel.h"
#include "vboard/soc/blocks.h"

namespace vb {

namespace {

constexpr double kPreGainUnity = 64.0;
constexpr double kGlobalGainUnity = 256.0;
constexpr int kChromaOffset = 128;
constexpr std::int32_t kQ12Half = 1 << 11;

// Nine signed bytes from consecutive registers, high byte first.
std::array<std::int8_t, 9> matrix_at(const RegisterBank &b, std::uint16_t off) {
  std::array<std::int8_t, 9> m{};
  for (int i = 0; i < 9; ++i) {
    std::uint16_t word = b.peek(static_cast<std::uint16_t>(off + (i / 2) * 2));
    m[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(i % 2 == 0 ? word >> 8 : word & 0xff);
  }
  return m;
}

int out_count(std::uint16_t size, std::uint16_t scale, int input) {
  const int real = std::min<int>(size, input);
  return scale == 0 ? real : real * 16 / scale;
}

// Source index of output sample i: direct indexing, no filtering.
std::uint32_t src_index(int i, std::uint16_t scale) {
  return scale == 0 ? static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i) * scale / 16;
}

inline std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// ---- PreviewSettings ----------------------------------------------------------------

PreviewSettings PreviewSettings::from(const RegisterBank &p) {
  PreviewSettings s;
  s.input = p.peek(kInput) == 1;
  s.cap_addr = (static_cast<std::uint32_t>(p.peek(kCapAddrHi)) << 21) |
               (static_cast<std::uint32_t>(p.peek(kCapAddrLo)) << 5);
  s.h_size = p.peek(kHSize);
  s.h_scale = p.peek(kHScale);
  s.v_size = p.peek(kVSize);
  s.v_scale = p.peek(kVScale);
  const std::uint16_t gb = p.peek(kPreGainGB);
  const std::uint16_t gr = p.peek(kPreGainGR);
  s.pre_b = static_cast<std::uint8_t>(gb & 0xff);
  s.pre_r = static_cast<std::uint8_t>(gr & 0xff);
  // Both registers carry a green byte, one for each green of the colour
  // filter's 2 x 2 cell; the picture's green is their mean.
  s.pre_g = static_cast<std::uint8_t>(((gb >> 8) + (gr >> 8) + 1) / 2);
  s.global = p.peek(kGlobalGain);
  s.colour = matrix_at(p, kColourMatrix);
  s.ycc = matrix_at(p, kYccMatrix);
  return s;
}

int PreviewSettings::out_width() const { return out_count(h_size, h_scale, kInWidth) & ~1; }

int PreviewSettings::out_height() const { return out_count(v_size, v_scale, kInHeight); }

// ---- FrameRenderer ----------------------------------------------------------------

namespace {

// Each 32-bit chroma field of a share is kept non-negative by this bias, so
// that the two fields add up in one 64-bit sum without borrowing: a share
// is at most 127 x 127 x 3 x 255 < 2^24 in size, with the offset and
// rounding well under 2^26.
constexpr std::int64_t kFieldBias = std::int64_t{1} << 27;

inline std::uint64_t pack_chroma(std::int32_t cb, std::int32_t cr) {
  return static_cast<std::uint64_t>(cb + kFieldBias) | (static_cast<std::uint64_t>(cr + kFieldBias) << 32);
}

// Output code of a Q12 sum of three shares.
inline std::uint8_t out8(std::int32_t q12) {
  const std::int32_t v = q12 >> 12;
  // In range nearly always: a predicted branch is cheaper than two selects.
  if (static_cast<std::uint32_t>(v) <= 255u) [[likely]]
    return static_cast<std::uint8_t>(v);
  return v < 0 ? 0 : 255;
}

// One output line of pixel pairs; `src(i)` is the byte offset in the scene
// row of output pixel i's source. Chroma is taken at the pair's first pixel
// (co-sited, as 4:2:2 samples it).
template <class Src>
inline void render_line(const FrameRenderer::Share *t, const std::uint8_t *row, Src src, int pairs,
                        std::uint8_t *out) {
  const FrameRenderer::Share *tr = t, *tg = t + 256, *tb = t + 512;
  constexpr std::int64_t kBias3 = 3 * kFieldBias;
  for (int i = 0; i < pairs; ++i) {
    const std::uint8_t *a = row + src(2 * i);
    const std::uint8_t *b = row + src(2 * i + 1);
    const FrameRenderer::Share &ar = tr[a[0]], &ag = tg[a[1]], &ab = tb[a[2]];
    const std::uint64_t c = ar.chroma + ag.chroma + ab.chroma;
    const std::int32_t cb = static_cast<std::int32_t>(static_cast<std::int64_t>(c & 0xffffffffu) - kBias3);
    const std::int32_t cr = static_cast<std::int32_t>(static_cast<std::int64_t>(c >> 32) - kBias3);
    std::uint8_t *o = out + 4 * i;
    o[0] = out8(cb);
    o[1] = out8(ar.y + ag.y + ab.y);
    o[2] = out8(cr);
    o[3] = out8(tr[b[0]].y + tg[b[1]].y + tb[b[2]].y);
  }
}

// floor(n / d) and ceil(n / d) for d > 0.
inline std::int64_t floor_div(std::int64_t n, std::int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
inline std::int64_t ceil_div(std::int64_t n, std::int64_t d) { return -floor_div(-n, d); }

// A channel's table as min((min(v, cap) x a + b) >> 23, top), equal to the
// table at every code, if there is one: cap is where the table reaches its
// last value, top; for a given b, each code below cap bounds a from both
// sides, cap itself from below (at least top) and by the 32-bit range (nine
// bits above the fraction hold where the table's slope would take it past
// its clamp). The bounds of the highest codes are taken first, being the
// tightest; the middle of the bounds so far is then checked at every code,
// and the first code it misses adds its bounds, until one fits or the
// bounds cross. A few values of b are tried (the first, half a code, is the
// rounding the table was built with). Each table is first fitted with code
// 255 bounded from above as well (at most top, as cap is from below): where
// that fits, (v x a + b) >> 23 is the table at every code without either
// minimum and `clamped` is false.
bool fit_table(const std::array<std::uint8_t, 256> &lut, std::uint32_t &cap, std::uint32_t &a,
               std::uint32_t &b, std::uint32_t &top_out, bool &clamped) {
  constexpr std::int64_t kOne = std::int64_t{1} << 23;
  constexpr std::int64_t kWord = 0xffffffff;
  const std::int64_t top = lut[255];
  top_out = lut[255];
  int c = 255;
  while (c > 0 && lut[static_cast<std::size_t>(c - 1)] == top) --c;
  cap = static_cast<std::uint32_t>(c);
  const std::int64_t base = lut[0] * kOne;
  auto try_b = [&](std::int64_t bb, bool strict) {
    std::int64_t lo = 0, hi = kWord;
    // Code v (0 < v < c) puts v x a + bb within its output code's span.
    auto bound = [&](int v) {
      const std::int64_t l = lut[static_cast<std::size_t>(v)];
      lo = std::max(lo, ceil_div(l * kOne - bb, v));
      hi = std::min(hi, floor_div((l + 1) * kOne - 1 - bb, v));
    };
    if (c > 0) {
      lo = std::max(lo, ceil_div(top * kOne - bb, c));
      hi = std::min(hi, floor_div(kWord - bb, c));
    }
    if (strict) hi = std::min(hi, floor_div((top + 1) * kOne - 1 - bb, 255));
    if (c >= 2) bound(c - 1);
    while (lo <= hi) {
      const std::int64_t aa = lo + (hi - lo) / 2;
      int miss = -1;
      for (int v = 0; v < c && miss < 0; ++v)
        if (((v * aa + bb) >> 23) != lut[static_cast<std::size_t>(v)]) miss = v;
      if (miss < 0) {
        a = static_cast<std::uint32_t>(aa);
        b = static_cast<std::uint32_t>(bb);
        return true;
      }
      // Code 0 does not depend on a: this b cannot give it.
      if (miss == 0) return false;
      bound(miss);
    }
    return false;
  };
  auto try_all = [&](bool strict) {
    if (try_b(base + kOne / 2, strict)) return true;
    for (std::int64_t j = 0; j < 64; ++j)
      if (try_b(base + j * (kOne / 64) + kOne / 128, strict)) return true;
    return false;
  };
  clamped = false;
  if (try_all(true)) return true;
  clamped = true;
  return try_all(false);
}

}  // namespace

#ifndef CMOS_WITH_SIMD
int render_vector_lines(const VectorFrame &) { return 0; }
#endif

void FrameRenderer::prepare(const SensorFrame &sensor, double light, const PreviewSettings &p) {
  const double exposure = light * sensor.exposure_s() / kReferenceExposure * sensor.analog_gain;
  const double pre[3] = {p.pre_r / kPreGainUnity, p.pre_g / kPreGainUnity, p.pre_b / kPreGainUnity};
  const double global = p.global / kGlobalGainUnity;
  for (std::size_t c = 0; c < 3; ++c) {
    const double sensor_gain = exposure * sensor.colour_gain[c] / 255.0;
    const double digital = 255.0 * pre[c] * global;
    for (int v = 0; v < 256; ++v) {
      // The sensor saturates at its full scale before the digital gains.
      const double s = std::min(1.0, v * sensor_gain);
      lut_[c][static_cast<std::size_t>(v)] = clamp8(static_cast<int>(s * digital + 0.5));
    }
  }
  // RGB to YCbCr after the colour matrix, both 64 = 1.0: one Q12 product.
  std::int32_t m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      std::int32_t sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += p.ycc[static_cast<std::size_t>(i * 3 + k)] * p.colour[static_cast<std::size_t>(k * 3 + j)];
      m[i][j] = sum;
    }
  // Each output's share of each channel by scene code; the red shares carry
  // the rounding and the chroma offset.
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < 256; ++v) {
      const std::int32_t g = lut_[c][v];
      const std::int32_t extra = c == 0 ? kQ12Half : 0;
      const std::int32_t coff = c == 0 ? kChromaOffset << 12 : 0;
      share_[c * 256 + v] = {m[0][c] * g + extra, 0,
                             pack_chroma(m[1][c] * g + extra + coff, m[2][c] * g + extra + coff)};
    }
  w_ = p.out_width();
  h_ = p.out_height();
  x_off_.resize(static_cast<std::size_t>(w_));
  for (int i = 0; i < w_; ++i) x_off_[static_cast<std::size_t>(i)] = src_index(i, p.h_scale) * 3;
  y_src_.resize(static_cast<std::size_t>(h_));
  for (int j = 0; j < h_; ++j) y_src_[static_cast<std::size_t>(j)] = src_index(j, p.v_scale);

  vec_.exact = true;
  vec_.clamped = false;
  for (std::size_t c = 0; c < 3; ++c) {
    bool clamped = true;
    vec_.exact = vec_.exact && fit_table(lut_[c], vec_.cap[c], vec_.a[c], vec_.b[c], vec_.top[c], clamped);
    vec_.clamped = vec_.clamped || clamped;
  }
  for (std::size_t i = 0; i < 9; ++i) {
    vec_.m[i] = m[i / 3][i % 3];
    // The vector loop multiplies in 16 bits.
    vec_.exact = vec_.exact && vec_.m[i] >= INT16_MIN && vec_.m[i] <= INT16_MAX;
  }
  const std::size_t pairs = static_cast<std::size_t>(w_ / 2);
  first_off_.resize(pairs);
  second_off_.resize(pairs);
  adjacent_ = true;
  for (std::size_t i = 0; i < pairs; ++i) {
    first_off_[i] = static_cast<std::int32_t>(x_off_[2 * i]);
    second_off_[i] = static_cast<std::int32_t>(x_off_[2 * i + 1]);
    adjacent_ = adjacent_ && x_off_[2 * i] == x_off_[0] + 6 * i && x_off_[2 * i + 1] == x_off_[2 * i] + 3;
  }
  // One 16-byte load holds a pair whose second pixel is at most 13 bytes on.
  pair_step_ = pairs >= 2 ? first_off_[1] - first_off_[0] : 0;
  pair_gap_ = pairs >= 1 ? second_off_[0] - first_off_[0] : 0;
  bool even = pair_step_ > 0 && pair_gap_ >= 0 && pair_gap_ <= 13;
  for (std::size_t i = 0; even && i < pairs; ++i)
    even = first_off_[i] == first_off_[0] + static_cast<std::int32_t>(i) * pair_step_ &&
           second_off_[i] == first_off_[i] + pair_gap_;
  if (!even) pair_step_ = pair_gap_ = 0;
}

void FrameRenderer::render(const Scene::View &scene, std::uint8_t *out, int line_step) const {
  if (line_step > 1) {
    render_pairs(scene, 0, out, line_step);
    return;
  }
  int done = 0;
  if (vec_.exact)
    done = render_vector_lines({&vec_, scene.rgb, scene.stride, y_src_.data(), h_, first_off_.data(),
                                second_off_.data(), adjacent_, pair_step_, pair_gap_, w_ / 2, out,
                                static_cast<std::size_t>(w_) * 2});
  if (done < w_ / 2) render_pairs(scene, done, out);
}

void FrameRenderer::render_scalar(const Scene::View &scene, std::uint8_t *out) const {
  render_pairs(scene, 0, out);
}

// Pairs `from` onwards of every line by table look-ups; with a line step N
// above 1 (and `from` 0) lines between every N-th copy the one drawn above.
void FrameRenderer::render_pairs(const Scene::View &scene, int from, std::uint8_t *out, int line_step) const {
  const int pairs = w_ / 2 - from;
  const std::size_t line_bytes = static_cast<std::size_t>(w_) * 2;
  const std::uint32_t *xo = x_off_.data() + 2 * from;
  // Whole-pixel steps (every capture size the module sets) need no table.
  const std::uint32_t step = w_ < 2 ? 0 : x_off_[1];
  const bool even_step = w_ < 2 || step * static_cast<std::uint32_t>(w_ - 1) == x_off_.back();
  const std::uint32_t start = w_ < 2 ? 0 : xo[0];
  for (int j = 0; j < h_; ++j) {
    const std::uint8_t *row = scene.rgb + y_src_[static_cast<std::size_t>(j)] * scene.stride;
    std::uint8_t *whole = out + static_cast<std::size_t>(j) * line_bytes;
    if (line_step > 1 && j % line_step != 0) {
      std::memcpy(whole, whole - static_cast<std::size_t>(j % line_step) * line_bytes, line_bytes);
      continue;
    }
    std::uint8_t *line = whole + 4 * static_cast<std::size_t>(from);
    if (even_step)
      render_line(
          share_.data(), row, [step, start](int i) { return start + static_cast<std::uint32_t>(i) * step; },
          pairs, line);
    else
      render_line(
          share_.data(), row, [xo](int i) { return xo[i]; }, pairs, line);
  }
}

// ---- PreviewEngine ----------------------------------------------------------------

PreviewEngine::PreviewEngine(Board &board, VideoBlocks &blocks, SensorModel &sensor, Scene &scene)
    : board_(board),
      blocks_(blocks),
      scene_(scene),
      frames_(sensor.on_frame_start([this](const SensorFrame &f) { frame_start(f); })) {}

void PreviewEngine::configure(const BoardSettings &settings) {
  line_step_ = std::max(1, settings.picture_line_step);
}

void PreviewEngine::frame_start(const SensorFrame &frame) {
  // A frame still in the engine when the next begins (the sensor restarted)
  // is cut short.
  board_.cancel(done_);
  done_ = 0;
  ++started_;
  latched_ = PreviewSettings::from(blocks_.preview());
  sensor_frame_ = frame;
  light_ = scene_.light();
  board_.kernel().raise(kIrqFrameStart);
  const bool ccdc_on = (blocks_.ccdc().peek(kCcdcEnable) & 1) != 0;
  if (latched_.input && ccdc_on)
    done_ = board_.after(frame.active_ns(), kPrioSensor, [this] { frame_done(); });
}

void PreviewEngine::frame_done() {
  done_ = 0;
  Picture pic{latched_,
              sensor_frame_.exposure_s(),
              sensor_frame_.analog_gain,
              light_,
              sensor_frame_.colour_gain,
              scene_.view(started_ - 1),
              scene_.picture(),
              line_step_};
  pic.preview.cap_addr = 0;
  if (!have_prepared_ || !(pic == prepared_)) {
    renderer_.prepare(sensor_frame_, light_, latched_);
    prepared_ = pic;
    have_prepared_ = true;
    last_.clear();
  }
  const std::size_t bytes = renderer_.bytes();
  // Checked on the offset, so that no address arithmetic can wrap.
  if (bytes <= kFrameMemSize && latched_.cap_addr <= kFrameMemSize - bytes) {
    std::uint8_t *out = board_.memory().frame_mem() + latched_.cap_addr;
    if (!last_.empty() && last_.size() == bytes) {
      std::memcpy(out, last_.data(), bytes);
    } else {
      renderer_.render(pic.view, out, line_step_);
      last_.assign(out, out + bytes);
    }
    ++written_;
  } else {
    ++refused_;
    char what[128];
    std::snprintf(what, sizeof what,
                  "preview engine: a %zu-byte frame at capture address 0x%x would leave frame memory", bytes,
                  static_cast<unsigned>(latched_.cap_addr));
    board_.fault(what);
  }
  // A frame that ends with no buffer armed is dropped by the running
  // handler (the next frame overwrites the current buffer): recorded as the
  // board sees it.
  const Kernel::IrqLine &done = board_.kernel().line(kIrqFrameDone);
  if (board_.trace().on(Ev::drop) && module_ && done.requested &&
      module_->handler_on(kIrqFrameDone) == module_->address_of("cmos_interrupt2") &&
      module_->state().pNextFrame == nullptr)
    board_.emit(Ev::drop, {{"frame", started_ - 1}});
  // The end of the frame is signalled whether or not its write was refused.
  board_.kernel().raise(kIrqFrameDone);
}

}  // namespace vb
