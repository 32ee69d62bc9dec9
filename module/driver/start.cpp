// Capture start and stop (commands 1 and 2): the checks and recording of the
// start block, the bring-up of every block and the sensor, the test phase on
// IRQ 4, and the running handlers.
#include "capture/capture.h"
#include "driver/driver.h"
#include "driver/params.h"
#include "driver/state.h"
#include "frontend/frontend.h"
#include "settings/settings.h"

namespace {

// The test phase lets three frames pass while the picture settles, polling
// every 39 ms for at most 10 polls (390 ms).
constexpr std::int32_t kTestFrames = 3;
constexpr int kTestPasses = 10;
constexpr int kDelaysPerPass = 39;
constexpr unsigned long kDelayUs = 1000;

// Ends when the test handler has counted exactly three frames, or after the
// last pass whatever the count; running out is not a failure.
void CMOSWaitTestFrames(void) {
  for (int pass = 0; pass < kTestPasses; ++pass) {
    if (cmos.fTestCount == kTestFrames) return;
    for (int i = 0; i < kDelaysPerPass; ++i) udelay(kDelayUs);
  }
}

}  // namespace

const Resolution *CMOSFindResolution(unsigned int code) {
  for (const Resolution &r : kResolutions)
    if (r.code == code) return &r;
  return nullptr;
}

int CMOSStart(void) {
  const struct cmos_data &d = cmos.cmos_data;

  const Resolution *res = CMOSFindResolution(d.resCode);
  if (res == nullptr) return -EINVAL;
  cmos.sVideoInfo.imageSize = res->imageSize;
  cmos.sVideoInfo.width = res->width;
  cmos.sVideoInfo.height = res->height;

  if (!IsLevel(d.brightLevel)) return -EINVAL;
  cmos.sVideoInfo.brightLevel = d.brightLevel;

  if (!IsLevel(d.colorR) || !IsLevel(d.colorG) || !IsLevel(d.colorB)) return -EINVAL;
  cmos.sVideoInfo.colorR = d.colorR;
  cmos.sVideoInfo.colorG = d.colorG;
  cmos.sVideoInfo.colorB = d.colorB;

  if (d.bitRate < kMinBitRate || d.bitRate > kMaxBitRate) return -EINVAL;
  cmos.sVideoInfo.bitRate = d.bitRate;

  cmos.pNextFrame = nullptr;

  int result = CMOSInitBuffer();
  if (result != 0) return result;

  // Any selector but 50 Hz starts with the 60 Hz table.
  CMOSCopyExpTab(d.tabSelect == CMOS_TAB_50HZ ? CMOS_TAB50 : CMOS_TAB60);

  if (CMOSRegisterInit() != 0) return -1;
  result = CMOSRegisterUpdate();
  if (result != 0) return result;
  result = CMOSLevelSetup(cmos.sVideoInfo.brightLevel);
  if (result != 0) return result;

  CMOSResolutionSetup(res->width, res->height);
  PreviewEnable();

  cmos.fTestCount = 0;
  result = CMOSTestBuffer();
  if (result != 0) return result;
  CMOSWaitTestFrames();
  disable_irq(kIrqFrameStart);
  free_irq(kIrqFrameStart, nullptr);

  result = CMOSInitIRQ();
  if (result != 0) return result;

  cmos.fSTART = kOn;
  return 0;
}

// Leaves the exposure loop, sVideoInfo and the frame pointers as they are.
int CMOSStop(void) {
  PreviewDisable();
  disable_irq(kIrqFrameStart);
  disable_irq(kIrqDsp);
  free_irq(kIrqFrameStart, nullptr);
  free_irq(kIrqFrameDone, nullptr);  // freed without being disabled first
  free_irq(kIrqDsp, nullptr);
  cmos.fSTART = kOff;
  return 0;
}
