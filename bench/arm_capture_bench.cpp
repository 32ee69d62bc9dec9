// The whole capture with the exposure loop at 320 x 240 as `cmos-sim capture
// --module arm` runs it: the target object on the emulated ARM core. Its
// `x_realtime` (virtual seconds per wall second) is set beside the host
// build's BM_Capture/320/5 of the same run: the goal is at least half of it.
#include <benchmark/benchmark.h>

#include "bench/capture_bench.h"

#if CMOS_WITH_ARMCORE && defined(CMOS_BENCH_TARGET_OBJECT)
namespace {

void BM_CaptureArm(benchmark::State &state) {
  bench::measure_capture(state,
                         {.module = "arm", .object = CMOS_BENCH_TARGET_OBJECT, .captured_rate = false});
}

// Arguments: width, virtual seconds captured (those of BM_Capture/320/5).
BENCHMARK(BM_CaptureArm)->Args({320, 5})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
#endif
