// Register blocks of the video front end: encoder, clock, ccdc, preview, osd.
#pragma once

#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class VideoBlocks {
 public:
  VideoBlocks(Board &board);
  void configure(const BoardSettings &settings);

 private:
  Board &board_;
};

}  // namespace vb
