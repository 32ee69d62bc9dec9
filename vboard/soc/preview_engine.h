// Preview engine frame flow: frame start, capture address latch, rendering, IRQ 4 and 5.
#pragma once

#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class PreviewEngine {
 public:
  PreviewEngine(Board &board, class VideoBlocks &blocks, class SensorModel &sensor, class Scene &scene);
  void configure(const BoardSettings &settings);

 private:
  Board &board_;
};

}  // namespace vb
