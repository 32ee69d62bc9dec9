// The cmos module as the board's loader sees it.
#pragma once

#include "vboard/kernel/kernel.h"

namespace vb {

// Tag, entry points, and placement: the module's data reset to its initial
// image, its timers named for the trace.
ModuleImage cmos_module_image(Kernel &kernel);

}  // namespace vb
