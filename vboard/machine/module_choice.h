// Making the module a board's settings choose.
#pragma once

#include <memory>
#include <string>

#include "vboard/cmosmod/cmos_module.h"
#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

// The target object `cmos-sim` and the board load when none is named.
inline constexpr const char *kDefaultObject = "build/target/cmos.o";

// The host build, or the target object (settings.object, else the default)
// read, checked and linked by the board's loader and placed on the ARM core.
// Throws std::runtime_error with the loader's message when the object is
// refused, or when this build has no ARM core.
std::unique_ptr<CmosModule> make_module(Board &board, const BoardSettings &settings);

}  // namespace vb
