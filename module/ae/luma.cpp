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

inline std::uint32_t LumaLanes(std::uint32_t word) { return (word >> 8) & kLumaLanes; }

// Luma of `n` words, n at most kBlockWords, as two 16-bit lane sums folded.
#if defined(CMOS_TARGET)
// On the target the scan runs in timer context over every frame. The compiler
// at -Os loads one word an ldr (three instructions a sample); eight words a
// load multiple bring it to about 1.3.
inline std::uint32_t SumBlock(const ImageWord *p, std::uint32_t n) {
  std::uint32_t lanes = 0;
  const ImageWord *const end = p + (n & ~7u);
  while (p != end) {
    register std::uint32_t a asm("r4"), b asm("r5"), c asm("r6"), d asm("r7");
    register std::uint32_t e asm("r8"), f asm("r9"), g asm("r10"), h asm("ip");
    asm("ldmia %0!, {%1, %2, %3, %4, %5, %6, %7, %8}"
        : "+r"(p), "=r"(a), "=r"(b), "=r"(c), "=r"(d), "=r"(e), "=r"(f), "=r"(g), "=r"(h)
        : "m"(*reinterpret_cast<const ImageWord(*)[8]>(p)));
    lanes += LumaLanes(a) + LumaLanes(b) + LumaLanes(c) + LumaLanes(d) + LumaLanes(e) + LumaLanes(f) +
             LumaLanes(g) + LumaLanes(h);
  }
  for (n &= 7u; n != 0; --n) lanes += LumaLanes(*p++);
  return (lanes & 0xffff) + (lanes >> 16);
}
#else
inline std::uint32_t SumBlock(const ImageWord *p, std::uint32_t n) {
  std::uint32_t lanes = 0;
  for (std::uint32_t i = 0; i < n; ++i) lanes += LumaLanes(p[i]);
  return (lanes & 0xffff) + (lanes >> 16);
}
#endif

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
