/*
 * Returns the version as a string literal, which callers must not free.
 */
#include "tools/cmos-sim/version.h"

namespace cmos_sim {
const char *version() { return "0.1.0"; }
}  // namespace cmos_sim
