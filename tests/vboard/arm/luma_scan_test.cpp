// The target object's luma scan (eight words a load multiple, then single
// words) at image sizes that end on a whole block, inside a block, inside an
// eight-word step, inside a word, and past the image area. The result is the
// sum over the capture's samples, halved: each picture puts the sum exactly
// on a step of the result, so that one group missed or one read beyond the
// size moves the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "capture/frame_header.h"
#include "tests/vboard/arm/pair.h"
#include "vboard/machine/machine.h"
#include "vboard/start/start_capture.h"

namespace {

// Luma bytes of the groups below `groups` summing to `total`, the last of
// them at least 1, every other byte 0, and the group after them full.
void fill(std::uint8_t *image, std::uint32_t groups, std::uint32_t total) {
  std::memset(image, 0, kMaxImageSize);
  image[4 * (groups - 1) + 1] = 1;
  std::uint32_t left = total - 1;
  for (std::uint32_t i = 0; i < 2 * groups && left != 0; ++i) {
    std::uint8_t &y = image[4 * (i / 2) + 1 + 2 * (i % 2)];
    const std::uint32_t add = std::min<std::uint32_t>(left, 255u - y);
    y = static_cast<std::uint8_t>(y + add);
    left -= add;
  }
  if (4 * groups + 4 <= kMaxImageSize) image[4 * groups + 1] = image[4 * groups + 3] = 255;
}

TEST(ArmLumaScan, CountsEveryGroupBelowTheImageSizeAndNoneBeyond) {
  vb::BoardSettings s;
  s.module = vb::ModuleChoice::arm;
  s.object = arm_test::target_object();
  vb::Machine m(s);
  const Resolution *res = vb::resolution_of_width(160);
  ASSERT_NE(res, nullptr);
  const vb::CaptureStart started = vb::start_capture(m, *res);
  ASSERT_EQ(started.load, 0);
  ASSERT_EQ(started.start, 0);
  m.board.advance(200 * vb::kMs);
  FrameHeader *frame = m.module().state().pCurFrame;
  ASSERT_NE(frame, nullptr);
  const std::uint32_t step = m.module().state().sVideoInfo.imageSize;  // a result of 1: twice the samples
  ASSERT_EQ(step, 160u * 128u * 2u);
  std::uint8_t *image = reinterpret_cast<std::uint8_t *>(frame) + kFrameHeaderSize;

  constexpr std::uint32_t kBlock = 1024;  // bytes of a block of 256 words
  const std::uint32_t sizes[] = {kMaxImageSize,
                                 kMaxImageSize + 4,
                                 0xfffffffcu,
                                 40 * kBlock,
                                 40 * kBlock + 32 * 5,
                                 40 * kBlock + 32 * 5 + 4 * 3,
                                 40 * kBlock + 32 * 5 + 4 * 3 + 1,
                                 41 * kBlock - 4,
                                 4 * 161 + 2,
                                 4 * 161};
  for (const std::uint32_t n : sizes) {
    const std::uint32_t groups = (std::min(n, kMaxImageSize) + 3) / 4;
    ASSERT_GE(2 * 255 * groups, step) << n;
    frame->imageSize = n;
    fill(image, groups, step);  // exactly 1: a group missed gives 0
    EXPECT_EQ(m.module().call("_Z14CMOSCalcYValuev", {}), 1u) << n << " bytes, the last group counted";
    fill(image, groups, step - 1);  // just below 1: the group after, if read, gives 1
    EXPECT_EQ(m.module().call("_Z14CMOSCalcYValuev", {}), 0u) << n << " bytes, the next group not counted";
  }
}

}  // namespace
