// The frame pool: up to three buffers in frame memory, their states, and the consumer.
#pragma once

#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class FramePool {
 public:
  FramePool(Board &board);
  void configure(const BoardSettings &settings);

 private:
  Board &board_;
};

}  // namespace vb
