/*
 * A one-shot event that re-arms itself raises the interrupt; separately, a board watch compares
 * the word with seen_, which starts as its value at construction.
 */
#include "vboard/soc/dsp.h"

#include <cmath>

#include "vboard/kernel/kernel.h"

namespace vb {

DspSide::DspSide(Board &board)
    : board_(board), seen_(*board.memory().dsp_word()), looking_(board_.add_watch([this] { look(); })) {}

void DspSide::configure(const BoardSettings &settings) {
  // An unchanged period keeps the running interrupt's phase.
  if (settings.dsp_period_ms == period_ms_) return;
  period_ms_ = settings.dsp_period_ms;
  if (next_) board_.cancel(next_);
  next_ = 0;
  schedule();
}

void DspSide::schedule() {
  if (period_ms_ <= 0) return;
  auto period = static_cast<Nanos>(std::llround(period_ms_ * static_cast<double>(kMs)));
  // Periods under half a nanosecond round to 0, which would re-arm without time advancing.
  if (period == 0) period = 1;
  next_ = board_.after(period, kPrioDsp, [this] {
    ++raised_;
    board_.kernel().raise(kIrq);
    schedule();
  });
}

void DspSide::look() {
  std::uint32_t v = *board_.memory().dsp_word();
  if (v == seen_) return;
  seen_ = v;
  board_.emit(Ev::dsp, {{"val", v}});
}

}  // namespace vb
