// Mean luma of the current frame, the measurement of the exposure loop.
#include "ae/ae.h"
#include "capture/frame_header.h"
#include "driver/state.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "luma bytes are read from little-endian words");

namespace {

// A 4:2:2 group Cb Y Cr Y is one little-endian word with the luma samples in
// bits 8-15 and 24-31; shifted down and masked they form two 16-bit lanes.
typedef std::uint32_t __attribute__((may_alias)) ImageWord;
constexpr std::uint32_t kLumaLanes = 0x00ff00ff;
// Words a block may add before a 16-bit lane could overflow: 256 x 255 < 65536.
constexpr std::uint32_t kBlockWords = 256;

// Luma of `n` words, n at most kBlockWords, as two 16-bit lane sums folded.
inline std::uint32_t SumBlock(const ImageWord *p, std::uint32_t n) {
  std::uint32_t lanes = 0;
  for (std::uint32_t i = 0; i < n; ++i) lanes += (p[i] >> 8) & kLumaLanes;
  return (lanes & 0xffff) + (lanes >> 16);
}

// Sum of bytes 1 and 3 of `words` consecutive 4-byte groups. Whole blocks have
// a constant trip count, which the compiler vectorises without a remainder.
std::uint32_t SumLuma(const ImageWord *p, std::uint32_t words) {
  std::uint32_t sum = 0;
  for (; words >= kBlockWords; words -= kBlockWords, p += kBlockWords) sum += SumBlock(p, kBlockWords);
  return sum + SumBlock(p, words);
}

}  // namespace

// The header's imageSize is written by IRQ 5 and may be any value another
// module left there: the scan is held to the buffer's image area.
std::uint16_t CMOSCalcYValue(void) {
  FrameHeader *frame = cmos.pCurFrame;
  if (frame == nullptr) return 0;
  std::uint32_t n = frame->imageSize;
  if (n > kMaxImageSize) n = kMaxImageSize;
  const std::uint32_t d = cmos.sVideoInfo.imageSize / 2;  // luma samples per frame
  if (d == 0) return 0;

  // Every group that starts below n counts.
  const std::uint32_t words = (n + 3) / 4;
  const std::uint32_t sum = SumLuma(reinterpret_cast<const ImageWord *>(FrameImage(frame)), words);
  return static_cast<std::uint16_t>((sum / d) >> 1);
}
