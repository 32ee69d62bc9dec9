#include "vboard/soc/timer1.h"

namespace vb {

Timer1::Timer1(Board &board) : board_(board) {}

void Timer1::configure(const BoardSettings &) {}

}  // namespace vb
