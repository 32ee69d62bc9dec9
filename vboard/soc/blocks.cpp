#include "vboard/soc/blocks.h"

namespace vb {

VideoBlocks::VideoBlocks(Board &board) : board_(board) {}

void VideoBlocks::configure(const BoardSettings &) {}

}  // namespace vb
