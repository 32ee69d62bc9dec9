#pragma once

namespace cmos_sim {
const char *version();
}  // namespace cmos_sim
