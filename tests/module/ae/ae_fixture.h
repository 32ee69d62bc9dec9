// Fixture for the exposure loop and luma tests: the module placed (not
// loaded), the 60 Hz table in force, and a current frame in frame memory whose
// luma samples the test paints.
#pragma once

#include <cstring>

#include "ae/ae.h"
#include "capture/frame_header.h"
#include "tests/module/driver/running_fixture.h"

namespace aetest {

class AeTest : public drivertest::LevelTest {
 protected:
  explicit AeTest(const vb::BoardSettings &s = {}) : LevelTest(s) {
    CMOSCopyExpTab(CMOS_TAB60);
    UseFrame(0, 153600, 153600);
  }
  ~AeTest() override { CMOSStopAE(); }

  // Buffer `index` of frame memory (32 + 614400 bytes each) becomes current;
  // its header says `stamped` bytes, the settings `current` bytes.
  void UseFrame(int index, std::uint32_t stamped, std::uint32_t current) {
    frame = reinterpret_cast<FrameHeader *>(kFrameMemBase + index * (kFrameHeaderSize + kMaxImageSize));
    frame->imageSize = stamped;
    cmos.sVideoInfo.imageSize = current;
    cmos.pCurFrame = frame;
  }
  // Every luma sample of the whole image area `luma`, every chroma sample 128.
  void Paint(std::uint8_t luma) {
    std::uint8_t *p = FrameImage(frame);
    for (std::uint32_t i = 0; i < kMaxImageSize; i += 4) {
      p[i] = 128;
      p[i + 1] = luma;
      p[i + 2] = 128;
      p[i + 3] = luma;
    }
  }
  // A picture whose Y value (half the mean luma) is y.
  void PaintY(std::uint16_t y) { Paint(static_cast<std::uint8_t>(2 * y)); }

  static long Delay() { return static_cast<long>(cmos.autoexp_timer.expires - jiffies); }

  FrameHeader *frame = nullptr;
};

}  // namespace aetest
