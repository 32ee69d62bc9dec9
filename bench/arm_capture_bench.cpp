// The whole capture with the exposure loop at 320 x 240 as `cmos-sim capture
// --module arm` runs it: the target object on the emulated ARM core. Its
// `x_realtime` (virtual seconds per wall second) is set beside the host
// build's BM_Capture/320/5 of the same run: the goal is at least half of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "bench/capture_bench.h"
#include "vboard/arm/arm_module.h"

#if CMOS_WITH_ARMCORE && defined(CMOS_BENCH_TARGET_OBJECT)
namespace {

// Also counted, a capture: what the core did that costs most on it (stub
// calls, device loads and stores, accesses to the code pages, entries into
// module code), which bench/report sets against the core's cost of each.
void BM_CaptureArm(benchmark::State &state) {
  const vb::arm::CoreTraffic before = vb::arm::core_traffic();
  bench::measure_capture(state,
                         {.module = "arm", .object = CMOS_BENCH_TARGET_OBJECT, .captured_rate = false});
  const vb::arm::CoreTraffic after = vb::arm::core_traffic();
  const auto per = [&](std::uint64_t a, std::uint64_t b) {
    return static_cast<double>(a - b) /
           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  };
  state.counters["stub_calls"] = per(after.stub_calls, before.stub_calls);
  state.counters["device_loads"] = per(after.device_loads, before.device_loads);
  state.counters["device_stores"] = per(after.device_stores, before.device_stores);
  state.counters["memory_accesses"] = per(after.memory_accesses, before.memory_accesses);
  state.counters["entries"] = per(after.entries, before.entries);
}

// Arguments: width, virtual seconds captured (those of BM_Capture/320/5).
BENCHMARK(BM_CaptureArm)->Args({320, 5})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
#endif
