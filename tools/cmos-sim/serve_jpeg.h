// A delivered picture (packed 4:2:2, Cb Y Cr Y) as a baseline JPEG, for the
// live stream.
#pragma once

#include <cstdint>
#include <vector>

namespace cmos_sim {

// Quality 80, 4:2:2 chroma as the picture has it. False if the encoder failed.
bool encode_uyvy_jpeg(const std::uint8_t *uyvy, int width, int height, std::vector<unsigned char> &jpeg);

}  // namespace cmos_sim
