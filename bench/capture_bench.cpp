// The whole capture as `cmos-sim capture` runs it, automatic exposure on:
// load, start (with its test frames), the run, stop, unload, one capture an
// iteration. `x_realtime` is virtual seconds of the board per wall second
// (goals in a Release build: 200 at 640 x 480, 1000 at 160 x 128, 150 at
// 640 x 480 writing Y4M);
// `x_realtime_capture` counts only the captured span. The renderer alone is
// BM_Render in render_bench.cpp.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "tools/cmos-sim/capture.h"
#include "vboard/core/board.h"

namespace {

void capture(benchmark::State &state, bool video) {
  if (vb::Board::exists()) {
    state.SkipWithError("another benchmark holds the board; run this one alone (--benchmark_filter=Capture)");
    return;
  }
  cmos_sim::CaptureOptions o;
  o.width = static_cast<int>(state.range(0));
  o.height = o.width == 640 ? 480 : o.width == 320 ? 240 : 128;
  o.seconds = static_cast<double>(state.range(1));
  const std::string path =
      (std::filesystem::temp_directory_path() / ("capture_bench_" + std::to_string(o.width) + ".y4m"))
          .string();
  if (video) o.stream_to = path;
  double board_s = 0, captured_s = 0;
  for (auto _ : state) {
    const cmos_sim::CaptureResult r = cmos_sim::run_capture(o);
    if (r.status != cmos_sim::kCaptureOk) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    board_s += r.summary.speed * r.summary.wall_s;
    captured_s += r.summary.virtual_s;
    state.counters["frames"] = static_cast<double>(r.frames.size());
  }
  state.counters["x_realtime"] = benchmark::Counter(board_s, benchmark::Counter::kIsRate);
  state.counters["x_realtime_capture"] = benchmark::Counter(captured_s, benchmark::Counter::kIsRate);
  if (video) std::filesystem::remove(path);
}

void BM_Capture(benchmark::State &state) { capture(state, false); }
void BM_CaptureToY4m(benchmark::State &state) { capture(state, true); }

// Arguments: width, virtual seconds captured.
BENCHMARK(BM_Capture)
    ->Args({640, 2})
    ->Args({320, 5})
    ->Args({160, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CaptureToY4m)->Args({640, 2})->Args({160, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
