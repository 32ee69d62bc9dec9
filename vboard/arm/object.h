// The target object read, checked and linked by the board's 2.4 loader, and
// placed on the ARM core.
#pragma once

#include <memory>
#include <string>

#include "vboard/cmosmod/cmos_module.h"
#include "vboard/core/board.h"

namespace vb::arm {

// Throws std::runtime_error with insmod's message when the loader refuses
// the object.
std::unique_ptr<CmosModule> load_object(Board &board, const std::string &path);

}  // namespace vb::arm
