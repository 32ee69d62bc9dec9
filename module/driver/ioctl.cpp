// The ioctl entry of the "cmos" device: entry tests, the parameter block, and
// every control command but start and stop (start.cpp).
#include "ae/ae.h"
#include "capture/capture.h"
#include "driver/driver.h"
#include "driver/params.h"
#include "driver/state.h"
#include "frontend/frontend.h"
#include "sensor/sensor.h"
#include "settings/settings.h"

namespace {

constexpr unsigned int kMaxMinor = 1;
// The answer to every command but start while capture is stopped.
constexpr int kStopped = -1;

int SetResolution(const Resolution &res) {
  // IRQ 5 copies these into each finished frame's header: a header must never
  // mix the old size with the new.
  unsigned long flags;
  local_irq_save(flags);
  cmos.sVideoInfo.imageSize = res.imageSize;
  cmos.sVideoInfo.width = res.width;
  cmos.sVideoInfo.height = res.height;
  local_irq_restore(flags);
  CMOSResolutionSetup(res.width, res.height);
  return 0;
}

int SetBrightness(void) {
  const std::uint16_t level = cmos.cmos_data.brightLevel;
  if (!IsLevel(level)) return -EINVAL;
  cmos.sVideoInfo.brightLevel = level;
  if (cmos.fAutoExpSTART == kOn) CMOSStopAE();
  cmos.fAutoExpSTART = kOff;
  CMOSStopAdjExp();
  return CMOSLevelSetup(cmos.sVideoInfo.brightLevel);
}

int StartAE(void) {
  if (cmos.fAutoExpSTART == kOn) return 0;
  CMOSStartAE();
  cmos.fAutoExpSTART = kOn;
  CMOSStopAdjExp();
  return 0;
}

int StopAE(void) {
  if (cmos.fAutoExpSTART == kOff) return 0;
  CMOSStopAE();
  cmos.fAutoExpSTART = kOff;
  CMOSStopAdjExp();
  return 0;
}

int SetFlicker(void) {
  switch (cmos.cmos_data.tabSelect) {
    case CMOS_TAB_50HZ:
      CMOSCopyExpTab(CMOS_TAB50);
      break;
    case CMOS_TAB_60HZ:
      CMOSCopyExpTab(CMOS_TAB60);
      break;
    default:
      return -EINVAL;
  }
  return CMOSLevelSetup(CMOSLevelInForce(cmos));
}

int StepExposure(void) {
  CMOSStartAdjExp();
  // With the loop on, it bounds itself by AdjExpLevel at its next step.
  if (cmos.fAutoExpSTART != kOff) return 0;
  return CMOSLevelSetup(cmos.AdjExpLevel);
}

int StopStepping(void) {
  CMOSStopAdjExp();
  if (cmos.fAutoExpSTART != kOff) return 0;
  return CMOSLevelSetup(cmos.sVideoInfo.brightLevel);
}

// The commands that take a field of the parameter block.
bool ReadsBlockFields(unsigned int command) {
  switch (command) {
    case CMOS_START:
    case CMOS_SET_BRIGHTNESS:
    case CMOS_SET_COLOR_RGB:
    case CMOS_SET_COLOR_R:
    case CMOS_SET_COLOR_G:
    case CMOS_SET_COLOR_B:
    case CMOS_SET_BITRATE:
    case CMOS_SET_FLICKER:
      return true;
    default:
      return false;
  }
}

int Dispatch(unsigned int command) {
  switch (command) {
    case CMOS_START:
      return CMOSStart();
    case CMOS_STOP:
      return CMOSStop();
    case CMOS_DSP_IRQ_ON:
      enable_irq(kIrqDsp);
      VDSPSetISR(0);
      return 0;
    case CMOS_DSP_IRQ_OFF:
      disable_irq(kIrqDsp);
      VDSPSetISR(0);
      return 0;
    case CMOS_RES_640x480:
    case CMOS_RES_320x240:
    case CMOS_RES_160x128:
      return SetResolution(*CMOSFindResolution(command));
    case CMOS_SET_BRIGHTNESS:
      return SetBrightness();
    case CMOS_SET_COLOR_RGB:
      return CMOSColorRGBSetup(&cmos.cmos_data.colorR);
    case CMOS_SET_COLOR_R:
      return CMOSColorRSetup(cmos.cmos_data.colorR);
    case CMOS_SET_COLOR_G:
      return CMOSColorGSetup(cmos.cmos_data.colorG);
    case CMOS_SET_COLOR_B:
      return CMOSColorBSetup(cmos.cmos_data.colorB);
    case CMOS_SET_BITRATE:
      return CMOSSetBitRate(cmos.cmos_data.bitRate);
    case CMOS_AE_START:
      return StartAE();
    case CMOS_AE_STOP:
      return StopAE();
    case CMOS_SET_FLICKER:
      return SetFlicker();
    case CMOS_ADJEXP_STEP:
      return StepExposure();
    case CMOS_ADJEXP_STOP:
      return StopStepping();
    default:
      return 0;
  }
}

}  // namespace

// colorR, colorG and colorB are the three consecutive levels the RGB command takes.
static_assert(offsetof(struct cmos_data, colorG) == offsetof(struct cmos_data, colorR) + 2);
static_assert(offsetof(struct cmos_data, colorB) == offsetof(struct cmos_data, colorR) + 4);

extern "C" int cmos_ioctl(struct inode *inode, struct file * /*file*/, unsigned int command,
                          unsigned long argument) {
  if (MINOR(inode->i_rdev) > kMaxMinor) return -ENXIO;
  if (cmos.fSTART == kOff) {
    if (command != CMOS_START) return kStopped;
  } else if (command == CMOS_START) {
    return -EBUSY;
  }

  // Only a complete block replaces the last one. A command that reads fields
  // would act on bytes nobody passed, so it is refused; every other command
  // (a stop called with argument 0 above all) does its work whatever the copy did.
  struct cmos_data block;  // NOLINT(cppcoreguidelines-pro-type-member-init): copy_from_user fills it
  if (__arch_copy_from_user(&block, reinterpret_cast<const void *>(argument), sizeof block) == 0)
    cmos.cmos_data = block;
  else if (ReadsBlockFields(command))
    return -EFAULT;

  return Dispatch(command);
}

int CMOSSetBitRate(std::uint16_t bitRate) {
  cmos.sVideoInfo.bitRate = bitRate;
  return 0;
}

// The timing stores and the brightness unit are held together as one commit
// unit, so that an exposure step cannot leave the controller timing of one
// level with the sensor settings of another.
int CMOSLevelSetup(std::uint16_t level) {
  const CommitUnit unit;
  const int result = CMOSPixClkSetup(level);
  if (result != 0) return result;
  return CMOSBrightnessSetup(level);
}
