/*
 * Picks the module build from the settings: the host one on the board's kernel, or an object file
 * for the ARM core, which throws when compiled out.
 */
#include "vboard/machine/module_choice.h"

#include <stdexcept>

#if CMOS_WITH_ARMCORE
#include "vboard/arm/object.h"
#endif

namespace vb {

std::unique_ptr<CmosModule> make_module(Board &board, const BoardSettings &settings) {
  if (settings.module == ModuleChoice::host) return make_host_module(board.kernel());
#if CMOS_WITH_ARMCORE
  return arm::load_object(board, settings.object.empty() ? kDefaultObject : settings.object);
#else
  throw std::runtime_error("this build has no ARM core (configured with CMOS_WITH_ARMCORE off)");
#endif
}

}  // namespace vb
