// The capture's accepted values as the tool names them, read from the
// module's own tables: the resolutions, the level and bit rate ranges.
#pragma once

#include <string>

#include "driver/params.h"

namespace cmos_sim {

// "640x480" for the 640 x 480 resolution.
inline std::string resolution_name(const Resolution &r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height);
}

// The resolution of that size or name, or null.
inline const Resolution *find_resolution(int width, int height) {
  for (const Resolution &r : kResolutions)
    if (r.width == width && r.height == height) return &r;
  return nullptr;
}
inline const Resolution *find_resolution(const std::string &name) {
  for (const Resolution &r : kResolutions)
    if (resolution_name(r) == name) return &r;
  return nullptr;
}

// "640x480, 320x240, 160x128": the resolutions, in the module's order.
inline std::string resolution_list() {
  std::string s;
  for (const Resolution &r : kResolutions) s += (s.empty() ? "" : ", ") + resolution_name(r);
  return s;
}

// "1..64", "1..1024".
inline std::string level_range() { return std::to_string(kMinLevel) + ".." + std::to_string(kMaxLevel); }
inline std::string bitrate_range() {
  return std::to_string(kMinBitRate) + ".." + std::to_string(kMaxBitRate);
}

}  // namespace cmos_sim
