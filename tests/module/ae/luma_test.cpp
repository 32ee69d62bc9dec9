// The luma measurement: equal to a byte-by-byte reading of bytes 1 and 3 of
// every group, over lengths that are not whole groups, and held inside the
// buffer's image area whatever its header says.
#include <random>

#include "tests/module/ae/ae_fixture.h"

namespace {

using aetest::AeTest;

// Bytes 1 and 3 of every 4-byte group starting below n, one at a time.
std::uint16_t Reference(const std::uint8_t *image, std::uint32_t n, std::uint32_t imageSize) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < n; i += 4) sum += image[i + 1] + image[i + 3];
  return static_cast<std::uint16_t>((sum / (imageSize / 2)) >> 1);
}

TEST_F(AeTest, LumaEqualsTheByteByByteReadingForAnyLength) {
  std::mt19937 rng(42);
  std::uint8_t *image = FrameImage(frame);
  for (std::uint32_t i = 0; i < kMaxImageSize; ++i) image[i] = static_cast<std::uint8_t>(rng());
  struct Case {
    std::uint32_t stamped, current;
  };
  const Case cases[] = {
      {614400, 614400},
      {153600, 153600},
      {40960, 40960},
      // Part groups count whole; lengths round blocks of the scan.
      {1, 2},
      {5, 10},
      {1022, 1024},
      {1023, 1024},
      {1024, 1024},
      {1025, 1024},
      {4100, 4096},
      {40960, 153600},
      {153600, 40960},
      {614399, 614400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.stamped << " of " << c.current);
    UseFrame(0, c.stamped, c.current);
    EXPECT_EQ(CMOSCalcYValue(), Reference(image, c.stamped, c.current));
  }
}

TEST_F(AeTest, AllWhiteReadsTheTopValue) {
  for (std::uint32_t size : {614400u, 153600u, 40960u}) {
    SCOPED_TRACE(size);
    UseFrame(0, size, size);
    Paint(255);
    EXPECT_EQ(CMOSCalcYValue(), 127);
  }
  // Only luma counts: white chroma with black luma reads 0.
  std::uint8_t *p = FrameImage(frame);
  for (std::uint32_t i = 0; i < 40960; i += 4) p[i] = p[i + 2] = 255, p[i + 1] = p[i + 3] = 0;
  UseFrame(0, 40960, 40960);
  EXPECT_EQ(CMOSCalcYValue(), 0);
}

TEST_F(AeTest, ScanStaysInsideTheImageAreaWhateverTheHeaderSays) {
  // The last buffer of frame memory, its header overwritten with nonsense:
  // a scan of that length would run far past the end of frame memory.
  for (std::uint32_t stamped : {614401u, 0x7fffffffu, 0xffffffffu}) {
    SCOPED_TRACE(stamped);
    UseFrame(2, stamped, 614400);
    Paint(200);
    EXPECT_EQ(CMOSCalcYValue(), 100);
  }
}

TEST_F(AeTest, NoSizeInTheSettingsReadsZero) {
  Paint(200);
  for (std::uint32_t current : {0u, 1u}) {
    SCOPED_TRACE(current);
    UseFrame(0, 153600, current);
    EXPECT_EQ(CMOSCalcYValue(), 0);
  }
}

}  // namespace
