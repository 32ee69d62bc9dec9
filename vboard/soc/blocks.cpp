#include "vboard/soc/blocks.h"

namespace vb {

VideoBlocks::VideoBlocks(Board &board) : board_(board) {
  for (RegisterBank *bank : {&encoder_, &clock_, &ccdc_, &preview_, &osd_}) board_.mmio().attach(bank);
}

// The blocks have no board settings: they power up with every register 0.
void VideoBlocks::configure(const BoardSettings &) {}

}  // namespace vb
