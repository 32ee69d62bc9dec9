// The preview engine's renderer, one frame per iteration (the per-frame
// lookup tables and the picture), at the three capture sizes, beside a plain
// fill of the same number of bytes. `x_realtime` is how many 30 fps frames
// it renders in a second of its own time: the goals are 30 at 640 x 480, 100
// at 320 x 240 and 300 at 160 x 128.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "vboard/core/board.h"
#include "vboard/scene/scene.h"
#include "vboard/sensor/sensor_model.h"
#include "vboard/soc/preview_engine.h"

namespace {

constexpr double kFramePeriod = 1.0 / 30;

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

vb::Board &board() {
  static vb::Board b;
  return b;
}

void set_realtime(benchmark::State &state, std::size_t bytes) {
  state.counters["x_realtime"] = benchmark::Counter(kFramePeriod, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Render(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  vb::Scene scene(board());
  const vb::PreviewSettings p = settings_for(width);
  const vb::SensorFrame sensor = level30();
  std::vector<std::uint8_t> out(p.out_bytes());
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

void BM_Fill(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> out(settings_for(width).out_bytes());
  std::uint8_t v = 0;
  for (auto _ : state) {
    std::memset(out.data(), v++, out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_realtime(state, out.size());
}

BENCHMARK(BM_Render)->Arg(640)->Arg(320)->Arg(160)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill)->Arg(640)->Arg(320)->Arg(160)->Unit(benchmark::kMicrosecond);

}  // namespace

// The benchmark binary's main is in luma_bench.cpp (one binary for every bench).
