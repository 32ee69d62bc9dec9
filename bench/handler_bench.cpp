// Host cost of each interrupt handler, called as the interrupt controller
// calls it, on a board with the module loaded and a capture started at each
// size (bench/running_capture.h), interrupts masked throughout. One iteration
// is one frame: the handler under test is timed alone; the handler that
// completes the frame's cycle (IRQ 5 after a timed IRQ 4, IRQ 4 before a
// timed IRQ 5) runs outside the timed span. The per-call figure includes one
// steady-clock reading. Counters: `platform_calls` the handler makes (its
// virtual time over the call cost) and `virtual_ns`. BM_FrameInterrupts times
// one frame's IRQ 4, IRQ 5 and IRQ 11 together without per-call clocks.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/running_capture.h"
#include "capture/capture.h"
#include "driver/state.h"

namespace {

using Clock = std::chrono::steady_clock;
using Handler = void (*)(int, void *, struct pt_regs *);

void no_handler(int, void *, struct pt_regs *) {}

// Times `timed` once a frame, running `rest` after it untimed.
void handler(benchmark::State &state, Handler timed, unsigned int irq, Handler rest, unsigned int rest_irq) {
  bench::RunningCapture run(static_cast<int>(state.range(0)));
  if (!run.error().empty()) {
    state.SkipWithError(run.error().c_str());
    return;
  }
  vb::Board &board = run.machine().board;
  vb::Nanos virt = 0;
  for (auto _ : state) {
    const vb::Nanos v0 = board.now();
    const Clock::time_point t0 = Clock::now();
    timed(static_cast<int>(irq), nullptr, nullptr);
    const Clock::time_point t1 = Clock::now();
    virt = board.now() - v0;
    rest(static_cast<int>(rest_irq), nullptr, nullptr);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["virtual_ns"] = static_cast<double>(virt);
  state.counters["platform_calls"] = static_cast<double>(virt / board.call_cost);
  if (!board.faults().empty()) state.SkipWithError(board.faults().front().c_str());
}

void BM_Handler_cmos_interrupt1(benchmark::State &s) {
  handler(s, cmos_interrupt1, kIrqFrameStart, cmos_interrupt2, kIrqFrameDone);
}
void BM_Handler_cmos_interrupt2(benchmark::State &s) {
  // The IRQ 4 after it arms the buffer that the next timed IRQ 5 delivers
  // (the first finds none armed: one iteration in many).
  handler(s, cmos_interrupt2, kIrqFrameDone, cmos_interrupt1, kIrqFrameStart);
}
void BM_Handler_dsp_interrupt(benchmark::State &s) { handler(s, dsp_interrupt, kIrqDsp, no_handler, 0); }
// The test handler of a start, on the same board: it cycles a free buffer
// through the current one each call.
void BM_Handler_cmos_testinterrupt(benchmark::State &s) {
  handler(s, cmos_testinterrupt, kIrqFrameStart, no_handler, 0);
}

// The frame's IRQ 4, IRQ 5 and IRQ 11 back to back.
void BM_FrameInterrupts(benchmark::State &state) {
  bench::RunningCapture run(static_cast<int>(state.range(0)));
  if (!run.error().empty()) {
    state.SkipWithError(run.error().c_str());
    return;
  }
  for (auto _ : state) {
    cmos_interrupt1(kIrqFrameStart, nullptr, nullptr);
    cmos_interrupt2(kIrqFrameDone, nullptr, nullptr);
    dsp_interrupt(kIrqDsp, nullptr, nullptr);
  }
  if (!run.machine().board.faults().empty())
    state.SkipWithError(run.machine().board.faults().front().c_str());
}

void Sizes(benchmark::internal::Benchmark *b) {
  b->Arg(640)->Arg(320)->Arg(160)->Unit(benchmark::kNanosecond);
}

}  // namespace

BENCHMARK(BM_Handler_cmos_interrupt1)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_Handler_cmos_interrupt2)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_Handler_dsp_interrupt)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_Handler_cmos_testinterrupt)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_FrameInterrupts)->Apply(Sizes);
