// The DSP side: raises IRQ 11 at a set period, watches the DSP word.
#pragma once

#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class DspSide {
 public:
  DspSide(Board &board);
  void configure(const BoardSettings &settings);

 private:
  Board &board_;
};

}  // namespace vb
