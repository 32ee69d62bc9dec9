#include "vboard/soc/timer1.h"

namespace vb {

Timer1::Timer1(Board &board) : board_(board) {
  // The count starts from 0 when the mode becomes 2; rewriting 2 while running
  // leaves the count running, any other mode stops it.
  bank_.on_write(kMode, [this](std::uint16_t mode) {
    bool run = mode == kModeRun;
    if (run && !running_) start_ = board_.now();
    running_ = run;
  });
  bank_.on_read(kCount, [this](std::uint16_t) { return count(); });
  board_.mmio().attach(&bank_);
}

void Timer1::configure(const BoardSettings &) {}

std::uint16_t Timer1::count() const {
  if (!running_) return 0;
  const std::uint64_t prescale = std::uint64_t{bank_.peek(kPrescale)} + 1;
  const std::uint64_t period = std::uint64_t{bank_.peek(kPeriod)} + 1;
  const std::uint64_t elapsed = board_.now() - start_;
  // Ticks of the divided clock: elapsed x 27 MHz / prescale, in nanoseconds.
  const std::uint64_t ticks = elapsed * (kInputHz / 1'000'000) / (1000 * prescale);
  return static_cast<std::uint16_t>(ticks % period);
}

}  // namespace vb
