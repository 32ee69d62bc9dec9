#include "vboard/pool/mean_luma.h"

#include <algorithm>
#include <cstring>

namespace vb {

double mean_luma(const std::uint8_t *uyvy, std::size_t bytes) {
  const std::size_t samples = bytes / 2;
  if (samples == 0) return 0.0;
  // Eight bytes at a time: the four luma bytes of a word summed in 16-bit
  // lanes, folded every 256 words, before a lane can overflow (255 x 256
  // fits). The inner loop is a plain sum of a known length, which the
  // compiler turns into vectors.
  constexpr std::uint64_t kLuma = 0x00ff00ff00ff00ffu;
  const std::size_t words = bytes / 8;
  std::uint64_t sum = 0;
  for (std::size_t start = 0; start < words; start += 256) {
    const std::size_t n = std::min<std::size_t>(256, words - start);
    const std::uint8_t *p = uyvy + 8 * start;
    std::uint64_t lanes = 0;
    for (std::size_t k = 0; k < n; ++k) {
      std::uint64_t w;
      std::memcpy(&w, p + 8 * k, 8);
      lanes += (w >> 8) & kLuma;
    }
    sum += (lanes & 0xffff) + ((lanes >> 16) & 0xffff) + ((lanes >> 32) & 0xffff) + (lanes >> 48);
  }
  for (std::size_t i = 8 * words + 1; i < bytes; i += 2) sum += uyvy[i];
  return static_cast<double>(sum) / static_cast<double>(samples);
}

}  // namespace vb
