// The preview engine's renderer, one frame per iteration (the per-frame
// lookup tables and the picture), at the three capture sizes, beside a plain
// fill of the same number of bytes and beside libyuv: its scale, matrix and
// pack from the same scene at the same size (BM_LibyuvSameWork, the
// renderer's goal is within twice its time), the same with libyuv's table
// stage, and its shortest chain from a picture already at the output size
// (BM_LibyuvChain). `x_realtime` is how many 30 fps frames it renders in a
// second of its own time: the goals are 30 at 640 x 480, 100 at 320 x 240 and
// 300 at 160 x 128.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "vboard/core/board.h"
#include "vboard/scene/scene.h"
#include "vboard/sensor/sensor_model.h"
#include "vboard/soc/preview_engine.h"

namespace {

constexpr double kFramePeriod = 1.0 / 30;

// Every buffer of these benchmarks starts on a 64-byte boundary: where two
// buffers sit relative to each other otherwise depends on what ran before,
// and this machine's string copies (libyuv's copy of a row at 1:1) run ten
// times slower between some relative offsets than others.
template <class T>
struct Aligned64 {
  using value_type = T;
  Aligned64() = default;
  template <class U>
  explicit Aligned64(const Aligned64<U> &) {}
  T *allocate(std::size_t n) {
    return static_cast<T *>(::operator new (n * sizeof(T), std::align_val_t{64}));
  }
  void deallocate(T *p, std::size_t) { ::operator delete (p, std::align_val_t{64}); }
  bool operator==(const Aligned64 &) const = default;
};
using Bytes = std::vector<std::uint8_t, Aligned64<std::uint8_t>>;

// The preview registers of a capture at `width`, as the module programs them.
vb::PreviewSettings settings_for(int width) {
  vb::PreviewSettings p;
  p.input = true;
  p.h_size = 640;
  p.v_size = 480;
  p.h_scale = static_cast<std::uint16_t>(640 * 16 / width);
  p.v_scale = static_cast<std::uint16_t>(width == 160 ? 60 : 640 * 16 / width);
  p.pre_r = 95;
  p.global = 360;  // level 30
  return p;
}

// Level 30 of the 60 Hz table: row 4, sensor gain 9.
vb::SensorFrame level30() {
  vb::SensorModel::Registers r{};
  r[3] = 64;
  r[4] = 648 >> 6;
  r[5] = 648 & 0x3f;
  r[14] = 1;
  r[16] = 17;
  r[7] = 3;
  return vb::SensorModel::derive(r);
}

// The scene needs a board; one that lives only as long as the benchmark,
// since the other benchmarks of the binary build boards of their own.
std::optional<vb::Board> make_board(benchmark::State &state) {
  if (vb::Board::exists()) {
    state.SkipWithError("another benchmark holds the board");
    return std::nullopt;
  }
  return std::optional<vb::Board>(std::in_place);
}

void set_realtime(benchmark::State &state, std::size_t bytes) {
  state.counters["x_realtime"] =
      benchmark::Counter(kFramePeriod, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Render(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  std::optional<vb::Board> board = make_board(state);
  if (!board) return;
  vb::Scene scene(*board);
  const vb::PreviewSettings p = settings_for(width);
  const vb::SensorFrame sensor = level30();
  Bytes out(p.out_bytes());
  vb::FrameRenderer r;
  std::uint64_t n = 0;
  for (auto _ : state) {
    r.prepare(sensor, 1.0, p);
    r.render(scene.view(n++), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_realtime(state, out.size());
}

// The worst case for the clamps: random pixels at a gain that clips about
// half of them.
void BM_RenderNoise(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  Bytes rgb(static_cast<std::size_t>(vb::Scene::kWidth) * vb::Scene::kHeight * 3);
  std::uint32_t x = 1;
  for (auto &b : rgb) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  const vb::PreviewSettings p = settings_for(width);
  const vb::SensorFrame sensor = level30();
  Bytes out(p.out_bytes());
  vb::FrameRenderer r;
  for (auto _ : state) {
    r.prepare(sensor, 2.5, p);
    r.render({rgb.data(), static_cast<std::size_t>(vb::Scene::kWidth) * 3}, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_realtime(state, out.size());
}

void BM_Fill(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  Bytes out(settings_for(width).out_bytes());
  std::uint8_t v = 0;
  for (auto _ : state) {
    std::memset(out.data(), v++, out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_realtime(state, out.size());
}

// libyuv's shortest chain from 32-bit RGB already at the output size (no
// scaling, no tables, chroma of 2 x 2 pixels): ARGBToI420, then I420ToUYVY
// into the same Cb Y Cr Y layout the renderer writes. The input is the bars
// scene sampled to the output size outside the timed loop.
void BM_LibyuvChain(benchmark::State &state) {
  const vb::PreviewSettings p = settings_for(static_cast<int>(state.range(0)));
  const int w = p.out_width(), h = p.out_height();
  Bytes argb(static_cast<std::size_t>(w) * h * 4);
  {
    std::optional<vb::Board> board = make_board(state);
    if (!board) return;
    const vb::Scene scene(*board);
    const vb::Scene::View v = scene.view(0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t *s = v.rgb + static_cast<std::size_t>(y * vb::Scene::kHeight / h) * v.stride +
                                static_cast<std::size_t>(x * vb::Scene::kWidth / w) * 3;
        std::uint8_t *d = &argb[(static_cast<std::size_t>(y) * w + x) * 4];
        d[0] = s[2];  // libyuv's ARGB is B, G, R, A in memory
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
      }
  }
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Bytes yp(static_cast<std::size_t>(w) * h), up(static_cast<std::size_t>(cw) * ch),
      vp(static_cast<std::size_t>(cw) * ch), out(p.out_bytes());
  for (auto _ : state) {
    libyuv::ARGBToI420(argb.data(), w * 4, yp.data(), w, up.data(), cw, vp.data(), cw, w, h);
    libyuv::I420ToUYVY(yp.data(), w, up.data(), cw, vp.data(), cw, out.data(), w * 2, w, h);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_realtime(state, out.size());
}

// libyuv doing the renderer's stages from the same scene at the same size:
// ARGBScale samples the full-size picture down to the output size (point
// sampling, as the renderer indexes its sources) and ARGBToUYVY applies its
// colour matrix and packs Cb Y Cr Y (averaging each pair's chroma, where the
// renderer takes the first pixel's). With a second argument of 1,
// RGBColorTable puts each channel through the renderer's tables in between
// (exposure, gains, clamps: libyuv's only form of a per-channel law, a scalar
// look-up). libyuv scales 32-bit pixels only: the scene is given to it once
// in that form, outside the timed loop, and its tables are built once, where
// the renderer builds its own every frame.
void BM_LibyuvSameWork(benchmark::State &state) {
  const vb::PreviewSettings p = settings_for(static_cast<int>(state.range(0)));
  const int w = p.out_width(), h = p.out_height();
  constexpr int kW = vb::Scene::kWidth, kH = vb::Scene::kHeight;
  Bytes scene_argb(static_cast<std::size_t>(kW) * kH * 4);
  {
    std::optional<vb::Board> board = make_board(state);
    if (!board) return;
    const vb::Scene scene(*board);
    const vb::Scene::View v = scene.view(0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::uint8_t *s =
            v.rgb + static_cast<std::size_t>(y) * v.stride + static_cast<std::size_t>(x) * 3;
        std::uint8_t *d = &scene_argb[(static_cast<std::size_t>(y) * kW + x) * 4];
        d[0] = s[2];  // libyuv's ARGB is B, G, R, A in memory
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
      }
  }
  // The renderer's own channel tables for this frame.
  vb::FrameRenderer r;
  r.prepare(level30(), 1.0, p);
  Bytes table(256 * 4);
  for (int v = 0; v < 256; ++v) {
    table[static_cast<std::size_t>(v) * 4 + 0] = r.channel(2, static_cast<std::uint8_t>(v));
    table[static_cast<std::size_t>(v) * 4 + 1] = r.channel(1, static_cast<std::uint8_t>(v));
    table[static_cast<std::size_t>(v) * 4 + 2] = r.channel(0, static_cast<std::uint8_t>(v));
    table[static_cast<std::size_t>(v) * 4 + 3] = static_cast<std::uint8_t>(v);
  }
  Bytes argb(static_cast<std::size_t>(w) * h * 4), out(p.out_bytes());
  for (auto _ : state) {
    libyuv::ARGBScale(scene_argb.data(), kW * 4, kW, kH, argb.data(), w * 4, w, h, libyuv::kFilterNone);
    if (state.range(1)) libyuv::RGBColorTable(argb.data(), w * 4, table.data(), 0, 0, w, h);
    libyuv::ARGBToUYVY(argb.data(), w * 4, out.data(), w * 2, w, h);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_realtime(state, out.size());
}

BENCHMARK(BM_Render)->Arg(640)->Arg(320)->Arg(160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderNoise)->Arg(640)->Arg(320)->Arg(160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill)->Arg(640)->Arg(320)->Arg(160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvChain)->Arg(640)->Arg(320)->Arg(160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvSameWork)->ArgsProduct({{640, 320, 160}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

// The benchmark binary's main is in main.cpp (one binary for every bench).
