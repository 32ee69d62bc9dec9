// The chip's DSP side: it raises IRQ 11 every `dsp_period_ms` and reads the
// 32-bit DSP word that the module publishes its millisecond clock through.
//
// The word is plain memory, which the board cannot trap. The DSP side looks
// at it at every delivery point and whenever module code returns to the
// kernel, and emits a `dsp` event when the value has changed since it last
// looked. A store of the value the word already holds is therefore not seen,
// and of several stores between two looks only the last one is.
#pragma once

#include <cstdint>

#include "capture/capture.h"
#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class DspSide {
 public:
  static constexpr unsigned int kIrq = kIrqDsp;

  explicit DspSide(Board &board);
  DspSide(const DspSide &) = delete;
  DspSide &operator=(const DspSide &) = delete;

  // A changed period restarts the interrupt from now; 0 stops it.
  void configure(const BoardSettings &settings);

  std::uint32_t word() const { return *board_.memory().dsp_word(); }
  std::uint64_t interrupts() const { return raised_; }

 private:
  void schedule();
  void look();

  Board &board_;
  double period_ms_ = 0;
  EventId next_ = 0;
  std::uint64_t raised_ = 0;
  std::uint32_t seen_ = 0;
  Subscription looking_;  // the look at every delivery point
};

}  // namespace vb
