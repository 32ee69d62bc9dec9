// Module load and unload, open and release of the "cmos" device, the block
// initialisation shared with capture start, and the frame memory clear.
#include "board/gio_services.h"
#include "capture/capture.h"
#include "driver/driver.h"
#include "driver/state.h"
#include "frontend/frontend.h"
#include "hw/regmap.h"
#include "sensor/sensor.h"
#include "settings/settings.h"
#include "uapi/cmos.h"

namespace {
// GIO function-select word 0: load clears bits 0 to 2.
constexpr std::uint16_t kFuncSel0Keep = 0xFFF8;

// Timestamp clock: 27 MHz / 1000 gives 27 counts a millisecond, and a period
// of 27000 counts wraps once a second.
constexpr std::uint16_t kTimerPrescale = 1000;
constexpr std::uint16_t kTimerPeriod = 27000;

constexpr unsigned int kHighestMinor = 1;
}  // namespace

extern "C" {

// Naming the module as owner makes the kernel hold it loaded while a file on
// the device is open.
struct file_operations cmos_fops = {
    .owner = THIS_MODULE,
    .ioctl = cmos_ioctl,
    .open = cmos_open,
    .release = cmos_release,
};

void CMOSClearBuffer(void) { __memzero(reinterpret_cast<void *>(kFrameMemBase), kFrameMemSize); }
EXPORT_SYMBOL(CMOSClearBuffer);

int init_module(void) {
  CMOSClearBuffer();
  __memzero(&cmos.sVideoInfo, sizeof cmos.sVideoInfo);
  SetVCLK();
  GIOSetFunctionSelect0(static_cast<std::uint16_t>(GIOGetFunctionSelect0() & kFuncSel0Keep));
  cmos.pNextFrame = nullptr;
  if (CMOSRegisterInit() != 0) return -ENODEV;

  cmos.fAdjustExpSTART = kOff;
  cmos.fSTART = kOff;
  cmos.fAutoExpSTART = kOff;
  cmos.fCMOSRetry = 0;
  cmos.fTestCount = 0;
  CMOSCopyExpTab(CMOS_TAB60);

  cmos.timer_wrap = 0;
  cmos.last_Tregister = 0;
  cmos.last_Tjiffies = jiffies;  // the clock's wrap count by elapsed time starts here
  CMOSTimerInit();
  CMOSTimerSet(regmap::kTimerModeRun, kTimerPrescale, kTimerPeriod);

  if (register_chrdev(CMOS_MAJOR, CMOS_DEVICE_NAME, &cmos_fops) != 0) return -EIO;
  return 0;
}

void cleanup_module(void) {
  del_timer(&cmos.i2c_timer);
  if (cmos.fAutoExpSTART == kOn) del_timer(&cmos.autoexp_timer);
  cmos.fAutoExpSTART = kOff;
  cmos.fAdjustExpSTART = kOff;
  PreviewDisable();
  // The lines are freed without being disabled: a handler may run up to then.
  if (cmos.fSTART == kOn) {
    free_irq(kIrqFrameStart, nullptr);
    free_irq(kIrqFrameDone, nullptr);
    free_irq(kIrqDsp, nullptr);
  }
  cmos.fSTART = kOff;
  cmos.pNextFrame = nullptr;
  unregister_chrdev(CMOS_MAJOR, CMOS_DEVICE_NAME);
}

int cmos_open(struct inode *inode, struct file *) {
  if (MINOR(inode->i_rdev) > kHighestMinor) return -ENXIO;
  return 0;
}

int cmos_release(struct inode *, struct file *) { return 0; }

}  // extern "C"

int CMOSRegisterInit(void) {
  VENCInit();
  {
    const CommitUnit unit;
    if (CCDTGInit() != 0) return -1;
  }
  CCDCInit();
  PrevInit();
  return 0;
}
