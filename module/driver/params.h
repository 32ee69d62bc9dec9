// Values carried by the start block and the commands: the three capture
// resolutions, by the code that names them both in the start block's resCode
// and as commands 8, 9 and 10, the range of a brightness or colour level, and
// the range of the bit rate figure.
#pragma once

#include <cstdint>

#include "uapi/cmos.h"

inline constexpr std::uint16_t kMinLevel = 1;
inline constexpr std::uint16_t kMaxLevel = 64;

constexpr bool IsLevel(std::uint16_t level) { return level >= kMinLevel && level <= kMaxLevel; }

inline constexpr std::uint16_t kMinBitRate = 1;
inline constexpr std::uint16_t kMaxBitRate = 1024;

struct Resolution {
  unsigned int code;
  std::uint32_t imageSize;  // width x height x 2 bytes of 4:2:2
  std::uint16_t width;
  std::uint16_t height;
};

// Not inline: an inline table is a COMDAT group in the target object, which
// the 2.4 loader cannot handle. Each file that uses it has its own copy; in
// the module that is start.cpp alone.
constexpr Resolution kResolutions[] = {
    {CMOS_RES_640x480, 614400, 640, 480},
    {CMOS_RES_320x240, 153600, 320, 240},
    {CMOS_RES_160x128, 40960, 160, 128},
};

// The resolution a code names, or null for any other code (start.cpp).
const Resolution *CMOSFindResolution(unsigned int code);
