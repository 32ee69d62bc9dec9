// The mean luma of a packed Cb Y Cr Y frame: every second byte, whatever the
// length, with sums that fill the word-wise lanes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/cmos-sim/media.h"

namespace {

TEST(MeanLuma, EverySecondByteAtAnyLength) {
  for (std::size_t bytes :
       {0u, 2u, 6u, 8u, 14u, 2048u, 2054u, 4096u + 10u, 3u * 8192u + 31u, 640u * 480u * 2u}) {
    for (int fill : {0, 1, 2}) {
      std::vector<std::uint8_t> frame(bytes);
      std::uint32_t x = static_cast<std::uint32_t>(bytes) + 7;
      for (std::size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        // All 255 luma (the lanes at their limit), 0 chroma; or random.
        frame[i] = fill == 0   ? static_cast<std::uint8_t>(i % 2 ? 255 : 0)
                   : fill == 1 ? static_cast<std::uint8_t>(i % 2 ? 0 : 255)
                               : static_cast<std::uint8_t>(x >> 16);
      }
      std::uint64_t sum = 0;
      for (std::size_t i = 1; i < bytes; i += 2) sum += frame[i];
      const double want = bytes < 2 ? 0.0 : static_cast<double>(sum) / static_cast<double>(bytes / 2);
      EXPECT_DOUBLE_EQ(cmos_sim::mean_luma(frame.data(), bytes), want) << bytes << " bytes, fill " << fill;
    }
  }
}

}  // namespace
