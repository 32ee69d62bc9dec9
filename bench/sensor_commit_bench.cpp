// One sensor commit (47 one-byte write transactions) on the virtual board:
// host wall time against the virtual time it takes, and the virtual time
// accounted for exactly: the bus protocol's busy-waits plus one call cost for
// every platform call the module makes.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "driver/state.h"
#include "sensor/sensor.h"
#include "vboard/machine/machine.h"

namespace {

// Busy-waits of one one-byte write transaction, in microseconds, as the bus
// steps specify them: leading stop 4 + 5, start 5 + 4 + 5, three bytes out
// (address, register, data) of 5 + 8 x (1 + 1) + 5 each, closing stop 4 + 5.
constexpr std::uint64_t kStopUs = 4 + 5;
constexpr std::uint64_t kStartUs = 5 + 4 + 5;
constexpr std::uint64_t kByteOutUs = 5 + 8 * (1 + 1) + 5;
constexpr std::uint64_t kWriteUs = kStopUs + kStartUs + 3 * kByteOutUs + kStopUs;
constexpr std::uint64_t kCommitTransactions = 1 + 2 * 23;
constexpr vb::Nanos kCommitUdelayNs = kCommitTransactions * kWriteUs * vb::kUs;

void BM_SensorCommit(benchmark::State &state) {
  vb::Machine m;
  m.place_module();
  std::uint64_t calls = 0;
  const vb::Subscription counting =
      m.board.add_watch([&calls] { ++calls; });  // run once at every platform call

  vb::Nanos virt = 0;
  std::uint64_t commit_calls = 0;
  for (auto _ : state) {
    const vb::Nanos t0 = m.board.now();
    const std::uint64_t c0 = calls;
    const int r = CCDTGInit();
    virt = m.board.now() - t0;
    commit_calls = calls - c0;
    if (r != 0) {
      state.SkipWithError("commit failed");
      break;
    }
    if (virt - kCommitUdelayNs != commit_calls * m.board.call_cost) {
      state.SkipWithError("virtual time is not the busy-waits plus one call cost a platform call");
      break;
    }
  }
  state.counters["virtual_ns"] = static_cast<double>(virt);
  state.counters["udelay_ns"] = static_cast<double>(kCommitUdelayNs);
  state.counters["virtual_minus_udelay_ns"] = static_cast<double>(virt - kCommitUdelayNs);
  state.counters["platform_calls"] = static_cast<double>(commit_calls);
  state.counters["calls_x_cost_ns"] = static_cast<double>(commit_calls * m.board.call_cost);
  // Virtual seconds simulated per host second.
  state.counters["virtual_rate"] =
      benchmark::Counter(static_cast<double>(virt) * 1e-9 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SensorCommit)->Unit(benchmark::kMillisecond);

}  // namespace

#if CMOS_WITH_ARMCORE
// The same commit run by the target object on the emulated ARM core: every
// one of its platform calls a trap or a register access through the core.
void BM_SensorCommitArm(benchmark::State &state) {
  vb::BoardSettings settings;
  settings.module = vb::ModuleChoice::arm;
  settings.object = CMOS_BENCH_TARGET_OBJECT;
  vb::Machine m(settings);
  m.place_module();
  std::uint64_t calls = 0;
  const vb::Subscription counting = m.board.add_watch([&calls] { ++calls; });
  vb::Nanos virt = 0;
  std::uint64_t commit_calls = 0;
  for (auto _ : state) {
    const vb::Nanos t0 = m.board.now();
    const std::uint64_t c0 = calls;
    const std::uint32_t r = m.module().call("_Z9CCDTGInitv", {});
    virt = m.board.now() - t0;
    commit_calls = calls - c0;
    if (r != 0) {
      state.SkipWithError("commit failed");
      break;
    }
    if (virt - kCommitUdelayNs != commit_calls * m.board.call_cost) {
      state.SkipWithError("virtual time is not the busy-waits plus one call cost a platform call");
      break;
    }
  }
  state.counters["virtual_ns"] = static_cast<double>(virt);
  state.counters["platform_calls"] = static_cast<double>(commit_calls);
  state.counters["virtual_rate"] =
      benchmark::Counter(static_cast<double>(virt) * 1e-9 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SensorCommitArm)->Unit(benchmark::kMillisecond);
#endif
