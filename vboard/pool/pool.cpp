#include "vboard/pool/pool.h"

namespace vb {

FramePool::FramePool(Board &board) : board_(board) {}

void FramePool::configure(const BoardSettings &) {}

}  // namespace vb
