// The whole capture with the exposure loop at 320 x 240 as `cmos-sim capture
// --module arm` runs it: the target object on the emulated ARM core. Its
// `x_realtime` (virtual seconds per wall second) is set beside the host
// build's BM_Capture/320/5 of the same run: the goal is at least half of it.
#include <benchmark/benchmark.h>

#include "tools/cmos-sim/capture.h"
#include "vboard/core/board.h"

#if CMOS_WITH_ARMCORE && defined(CMOS_BENCH_TARGET_OBJECT)
namespace {

void BM_CaptureArm(benchmark::State &state) {
  if (vb::Board::exists()) {
    state.SkipWithError("another benchmark holds the board; run this one alone (--benchmark_filter=Capture)");
    return;
  }
  cmos_sim::CaptureOptions o;
  o.width = static_cast<int>(state.range(0));
  o.height = o.width == 640 ? 480 : o.width == 320 ? 240 : 128;
  o.seconds = static_cast<double>(state.range(1));
  o.module = "arm";
  o.object = CMOS_BENCH_TARGET_OBJECT;
  double board_s = 0;
  for (auto _ : state) {
    const cmos_sim::CaptureResult r = cmos_sim::run_capture(o);
    if (r.status != cmos_sim::kCaptureOk) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    board_s += r.summary.speed * r.summary.wall_s;
    state.counters["frames"] = static_cast<double>(r.frames.size());
  }
  state.counters["x_realtime"] = benchmark::Counter(board_s, benchmark::Counter::kIsRate);
}

// Arguments: width, virtual seconds captured (those of BM_Capture/320/5).
BENCHMARK(BM_CaptureArm)->Args({320, 5})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
#endif
