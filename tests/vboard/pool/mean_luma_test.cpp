// The mean luma of a packed Cb Y Cr Y image: the bytes at odd offsets below
// the length, whatever the length, with sums that fill the word-wise lanes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vboard/pool/mean_luma.h"

namespace {

// A length that is not whole pixel pairs counts the luma bytes it holds: a
// pair cut after its Y0 gives that Y0, a lone chroma byte gives nothing. The
// image: chroma 255, luma 10, 20, 30, ... in order, so that a luma byte
// dropped, a chroma byte taken or one read past the length moves the mean.
TEST(MeanLuma, LengthsInsideAPixelPair) {
  std::vector<std::uint8_t> image(32, 255);
  for (std::size_t i = 1; i < image.size(); i += 2) image[i] = static_cast<std::uint8_t>(5 * (i + 1));
  struct Case {
    std::size_t bytes;
    double mean;
  };
  const Case cases[] = {
      {0, 0.0},   {1, 0.0},   {2, 10.0},  {3, 10.0},  {4, 15.0},  {5, 15.0},
      {6, 20.0},  {7, 20.0},  {8, 25.0},  {9, 25.0},  {10, 30.0}, {11, 30.0},
      {15, 40.0}, {16, 45.0}, {17, 45.0}, {18, 50.0}, {31, 80.0}, {32, 85.0},
  };
  for (const Case &c : cases) EXPECT_EQ(vb::mean_luma(image.data(), c.bytes), c.mean) << c.bytes << " bytes";
}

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
      EXPECT_DOUBLE_EQ(vb::mean_luma(frame.data(), bytes), want) << bytes << " bytes, fill " << fill;
    }
  }
}

}  // namespace
