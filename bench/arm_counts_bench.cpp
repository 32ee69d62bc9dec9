// The module's cost on its own core: ARM instructions executed (counted by a
// code hook on the emulated core, so they do not drift with load) for one
// luma scan per sample at each size (goal <= 1.5 at 640x480), for each
// interrupt handler per call, and for one sensor commit. The counters are
// the figures; the time is only that of measuring them.
// tests/vboard/arm/instruction_counts_test.cpp holds each under a ceiling.
#include <benchmark/benchmark.h>

#include <string>

#include "vboard/core/board.h"

#if CMOS_WITH_ARMCORE && defined(CMOS_BENCH_TARGET_OBJECT)
#include "vboard/arm/costs.h"

namespace {

void BM_ArmInstructionCounts(benchmark::State &state) {
  if (vb::Board::exists()) {
    state.SkipWithError("another benchmark holds the board");
    return;
  }
  vb::arm::ModuleCosts costs;
  for (auto _ : state) costs = vb::arm::measure_module_costs(CMOS_BENCH_TARGET_OBJECT);
  for (const auto &[width, per_sample] : costs.luma_per_sample)
    state.counters["luma_" + std::to_string(width)] = per_sample;
  for (const auto &[name, per_call] : costs.handlers) state.counters[name] = per_call;
  state.counters["commit"] = costs.commit;
}
BENCHMARK(BM_ArmInstructionCounts)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
