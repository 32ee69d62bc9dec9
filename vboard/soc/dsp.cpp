#include "vboard/soc/dsp.h"

namespace vb {

DspSide::DspSide(Board &board) : board_(board) {}

void DspSide::configure(const BoardSettings &) {}

}  // namespace vb
