// Capture size: the preview size and step registers per capture width, and the
// two resampling messages.
#include "frontend/frontend.h"
#include "tests/support/board_test.h"

namespace {

using vbtest::Stores;

class CaptureSizeTest : public vbtest::BoardTest {};

TEST_F(CaptureSizeTest, TheWidthSelectsSizeAndStepsHorizontalFirst) {
  struct Case {
    std::uint16_t width, height;
    // The step is 16 * input / output, from an input of 640 by 480. For a width of 160 it is 16 *
    // 640 / 160 = 64, and for a height of 128 it is 16 * 480 / 128 = 60.
    int hScale, vScale;
  };
  const Case cases[] = {
      {640, 480, 16, 16}, {320, 240, 32, 32},
      {160, 128, 64, 60}, {320, 480, 32, 32},  // the height argument has no effect
      {640, 0, 16, 16},
  };
  for (const Case &c : cases) {
    clear();
    CMOSResolutionSetup(c.width, c.height);
    EXPECT_EQ(stores(), (Stores{{"preview", 0x0e, 640},
                                {"preview", 0x20, c.hScale},
                                {"preview", 0x12, 480},
                                {"preview", 0x22, c.vScale}}))
        << c.width << "x" << c.height;
    EXPECT_TRUE(printks().empty());
  }
}

TEST_F(CaptureSizeTest, AnUnsupportedWidthChangesNothing) {
  // 480 is a height in use but not a width, and 641 is one off a valid width.
  for (std::uint16_t width : {176, 0, 641, 480}) {
    PrevSetCapSize(width, 144);
  }
  EXPECT_TRUE(stores().empty());
  EXPECT_TRUE(printks().empty());
}

TEST_F(CaptureSizeTest, AnInexactRatioIsReportedAndWrittenTruncated) {
  // 16 * 480 / 100 is 76.8, cut to 76. The size then agrees with the cut step, 76 * 100 / 16 =
  // 475, and is written in place of 480.
  PrevSetDSPattern(0, 480, 100);
  EXPECT_EQ(printks(), (std::vector<std::string>{"inSize[480] .ne. realSize[475] - [scale:76]"}));
  EXPECT_EQ(stores(), (Stores{{"preview", 0x12, 475}, {"preview", 0x22, 76}}));
}

TEST_F(CaptureSizeTest, UpscalingIsRefusedWithItsMessage) {
  // 800 out of 640 would need a step below 16; the refusal comes before either store.
  PrevSetDSPattern(1, 640, 800);
  EXPECT_EQ(printks(), (std::vector<std::string>{"No UpScaling in CCD in mode"}));
  EXPECT_TRUE(stores().empty());
}

TEST_F(CaptureSizeTest, TheDirectionFlagCountsByItsLowByte) {
  PrevSetDSPattern(1, 640, 640);
  // A test of the whole value would take 0x100 for horizontal.
  PrevSetDSPattern(0x100, 480, 240);  // low byte 0: vertical
  EXPECT_EQ(
      stores(),
      (Stores{{"preview", 0x0e, 640}, {"preview", 0x20, 16}, {"preview", 0x12, 480}, {"preview", 0x22, 32}}));
  EXPECT_TRUE(printks().empty());
}

}  // namespace
