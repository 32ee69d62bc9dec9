// The module's record `cmos` as the 32-bit target lays it out, and its
// reading into the host's declaration, so that `peek "state"` and the
// invariant checker see the ARM object's state as they see the host build's.
// vboard/arm/target_layout_check.cpp proves each offset against the target
// compiler's own layout.
#pragma once

#include <cstdint>

#include "driver/state.h"

namespace vb::arm {

namespace cmos_off {
inline constexpr std::uint32_t fSTART = 0;
inline constexpr std::uint32_t fAutoExpSTART = 4;
inline constexpr std::uint32_t fAdjustExpSTART = 8;
inline constexpr std::uint32_t AdjExpLevel = 12;
inline constexpr std::uint32_t fTestCount = 16;
inline constexpr std::uint32_t fI2CTimeOut = 20;
inline constexpr std::uint32_t fCMOSRetry = 24;
inline constexpr std::uint32_t fCommitSTART = 28;
inline constexpr std::uint32_t commitDepth = 32;
inline constexpr std::uint32_t pCurFrame = 36;
inline constexpr std::uint32_t pNextFrame = 40;
inline constexpr std::uint32_t pImage = 44;
inline constexpr std::uint32_t timer_wrap = 48;
inline constexpr std::uint32_t last_Tregister = 52;
inline constexpr std::uint32_t last_Tjiffies = 56;
inline constexpr std::uint32_t i2c_timer = 60;
inline constexpr std::uint32_t autoexp_timer = 80;
inline constexpr std::uint32_t sVideoInfo = 100;
inline constexpr std::uint32_t SYS = 124;
inline constexpr std::uint32_t CMOS_TAB = 152;
inline constexpr std::uint32_t cmos_data = 352;
inline constexpr std::uint32_t size = 372;
}  // namespace cmos_off

// `rec` points at the record's first byte (host memory behind the image).
CmosState read_cmos_state(const std::uint8_t *rec);

}  // namespace vb::arm
